/*
 * Exposes the video player to the game as a set of C-style entry points. Each one logs the call,
 * checks its pointers and passes the work to the AvPlayer object behind the handle, turning the
 * outcome into the return type the game expects. Init or InitEx creates that object and Close
 * destroys it, so the other calls on a handle belong between the two. The table at the end ties
 * each function to its NID, and RegisterLib feeds it to the symbol resolver.
 */
#include "core/libraries/avplayer/avplayer.h"

#include <array>
#include <cstring>
#include <exception>
#include <string_view>

#include "common/logging/log.h"
#include "core/libraries/avplayer/avplayer_impl.h"
#include "core/loader/symbols_resolver.h"

namespace Libraries::AvPlayer {

namespace {

constexpr const char* log_class = "Lib.AvPlayer";
using Handle = AvPlayer*;

AVPLAYER_ABI int32_t sceAvPlayerAddSource(Handle handle, const char* filename) {
    // Logged before the check, so a null name needs a substitute text here.
    LOG_TRACE(log_class, "filename = {}", filename ? filename : "(null)");
    if (!handle || !filename) return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    return handle->AddSource(std::string_view(filename, std::strlen(filename)));
}

AVPLAYER_ABI int32_t sceAvPlayerAddSourceEx(Handle handle, AvPlayerUriType uri_type, const AvPlayerSourceDetails* details) {
    LOG_TRACE(log_class, "called");
    // Only URI type 0 is accepted.
    if (!handle || uri_type != 0 || !details) return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    // The length comes from the caller, so the URI needs no terminating zero. A null pointer
    // becomes an empty URI and is left for AddSourceEx to judge.
    const std::string_view uri = details->uri ? std::string_view(details->uri, details->uri_length) : "";
    return handle->AddSourceEx(uri, details->source_type);
}

// Reports success without touching any player, so the game carries on; the error-level log line is
// the only trace of the call.
AVPLAYER_ABI int32_t sceAvPlayerChangeStream() {
    LOG_ERROR(log_class, "(STUBBED) called");
    return ORBIS_OK;
}

AVPLAYER_ABI int32_t sceAvPlayerClose(Handle handle) {
    LOG_TRACE(log_class, "called");
    if (!handle) return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    // From the game's event callback the controller thread is on the player's own stack: it lets the player go once
    // the callback has returned.
    if (handle->State()->OnControllerThread()) {
        // The delete is handed over as a callback, so OK here means the player will be destroyed,
        // not that it already is.
        handle->State()->DestroyFromController([handle] { delete handle; });
        return ORBIS_OK;
    }
    delete handle;
    return ORBIS_OK;
}

AVPLAYER_ABI uint64_t sceAvPlayerCurrentTime(Handle handle) {
    LOG_TRACE(log_class, "called");
    // The time and the error share one unsigned 64-bit result. Going through int64_t sign-extends
    // a negative code: -1 would become 0xffffffffffffffff.
    if (!handle) return uint64_t(int64_t(ORBIS_AVPLAYER_ERROR_INVALID_PARAMS));
    return handle->CurrentTime();
}

// Does nothing to the stream, yet a valid handle gets OK.
AVPLAYER_ABI int32_t sceAvPlayerDisableStream(Handle handle, uint32_t) {
    LOG_ERROR(log_class, "(STUBBED) called");
    return handle ? ORBIS_OK : ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
}

AVPLAYER_ABI int32_t sceAvPlayerEnableStream(Handle handle, uint32_t stream_id) {
    LOG_TRACE(log_class, "stream_id = {}", stream_id);
    if (!handle) return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    return handle->EnableStream(stream_id);
}

// With a bool result there is no room for an error code: a null handle or info gives the same
// false as a failed fetch.
AVPLAYER_ABI bool sceAvPlayerGetAudioData(Handle handle, AvPlayerFrameInfo* info) {
    LOG_TRACE(log_class, "called");
    return handle && info && handle->GetAudioData(*info);
}

AVPLAYER_ABI int32_t sceAvPlayerGetStreamInfo(Handle handle, uint32_t stream_id, AvPlayerStreamInfo* info) {
    LOG_TRACE(log_class, "stream_id = {}", stream_id);
    if (!handle || !info) return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    return handle->GetStreamInfo(stream_id, *info);
}

AVPLAYER_ABI bool sceAvPlayerGetVideoData(Handle handle, AvPlayerFrameInfo* info) {
    LOG_TRACE(log_class, "called");
    return handle && info && handle->GetVideoData(*info);
}

AVPLAYER_ABI bool sceAvPlayerGetVideoDataEx(Handle handle, AvPlayerFrameInfoEx* info) {
    LOG_TRACE(log_class, "called");
    // Same method name as in the plain variant; the type of info selects the overload that fills
    // the extended structure.
    return handle && info && handle->GetVideoData(*info);
}

// Shared by both init calls, which test it before constructing a player. A single missing callback
// of the four is enough to refuse.
bool HasAllocators(const AvPlayerMemAllocator& allocator) {
    if (allocator.allocate && allocator.deallocate && allocator.allocate_texture && allocator.deallocate_texture)
        return true;
    LOG_ERROR(log_class, "All allocators are required for AvPlayer Initialisation.");
    return false;
}

// Failure is reported only as a null handle. The caller owns the returned player and gives it up
// through sceAvPlayerClose.
AVPLAYER_ABI Handle sceAvPlayerInit(const AvPlayerInitData* data) {
    LOG_TRACE(log_class, "called");
    if (!data || !HasAllocators(data->memory_replacement)) return nullptr;
    return new AvPlayer(*data);
}

// Reduces the extended data to the plain form so that one constructor serves both calls. The
// handle is written only on success; on an error *out keeps its old content.
AVPLAYER_ABI int32_t sceAvPlayerInitEx(const AvPlayerInitDataEx* data, Handle* out) {
    LOG_TRACE(log_class, "called");
    if (!data || !out) return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    if (!HasAllocators(data->memory_replacement)) return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    // Value-initialised, so a field that is not copied below keeps its default. Whatever else the
    // extended data holds has no effect, and a newly supported field has to be copied here too.
    AvPlayerInitData converted{};
    converted.memory_replacement = data->memory_replacement;
    converted.file_replacement = data->file_replacement;
    converted.event_replacement = data->event_replacement;
    converted.default_language = data->default_language;
    converted.num_output_video_framebuffers = data->num_output_video_framebuffers;
    converted.auto_start = data->auto_start;
    *out = new AvPlayer(converted);
    return ORBIS_OK;
}

AVPLAYER_ABI bool sceAvPlayerIsActive(Handle handle) {
    LOG_TRACE(log_class, "called");
    return handle && handle->IsActive();
}

// Playback position does not change; the requested time is only logged.
AVPLAYER_ABI int32_t sceAvPlayerJumpToTime(Handle handle, uint64_t time) {
    LOG_ERROR(log_class, "(STUBBED) called, time (msec) = {}", time);
    return handle ? ORBIS_OK : ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
}

AVPLAYER_ABI int32_t sceAvPlayerPause(Handle handle) {
    LOG_TRACE(log_class, "called");
    return handle ? handle->Pause() : ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
}

AVPLAYER_ABI int32_t sceAvPlayerPostInit(Handle handle, const AvPlayerPostInitData* data) {
    LOG_TRACE(log_class, "called");
    if (!handle || !data) return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    return handle->PostInit(*data);
}

AVPLAYER_ABI int32_t sceAvPlayerResume(Handle handle) {
    LOG_TRACE(log_class, "called");
    return handle ? handle->Resume() : ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
}

AVPLAYER_ABI int32_t sceAvPlayerSetAvSyncMode(Handle handle, AvPlayerAvSyncMode mode) {
    LOG_TRACE(log_class, "called");
    return handle ? handle->SetAvSyncMode(mode) : ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
}

AVPLAYER_ABI int32_t sceAvPlayerSetLogCallback(void*, void*) {
    LOG_ERROR(log_class, "(STUBBED) called");
    return ORBIS_OK;
}

// SetLooping answers with a success flag, which is translated here: false becomes
// OPERATION_FAILED, distinct from the code for a null handle.
AVPLAYER_ABI int32_t sceAvPlayerSetLooping(Handle handle, bool looping) {
    LOG_TRACE(log_class, "called, looping = {}", looping ? "true" : "false");
    if (!handle) return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    return handle->SetLooping(looping) ? ORBIS_OK : ORBIS_AVPLAYER_ERROR_OPERATION_FAILED;
}

// The speed is logged and otherwise ignored, so playback goes on at its current rate.
AVPLAYER_ABI int32_t sceAvPlayerSetTrickSpeed(Handle handle, int32_t speed) {
    LOG_ERROR(log_class, "(STUBBED) called speed = {}", speed);
    return handle ? ORBIS_OK : ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
}

AVPLAYER_ABI int32_t sceAvPlayerStart(Handle handle) {
    LOG_TRACE(log_class, "called");
    return handle ? handle->Start() : ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
}

AVPLAYER_ABI int32_t sceAvPlayerStop(Handle handle) {
    LOG_TRACE(log_class, "called");
    if (!handle) return ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
    // An exception from Stop ends here as an error code, so it does not unwind into the game's own
    // frames.
    try {
        return handle->Stop();
    } catch (const std::exception& e) {
        LOG_ERROR(log_class, "Stop failed: {}", e.what());
        return ORBIS_AVPLAYER_ERROR_OPERATION_FAILED;
    }
}

// Count and error code share the return value, so a caller has to rule out the error before using
// it as a count.
AVPLAYER_ABI int32_t sceAvPlayerStreamCount(Handle handle) {
    LOG_TRACE(log_class, "called");
    return handle ? handle->GetStreamCount() : ORBIS_AVPLAYER_ERROR_INVALID_PARAMS;
}

AVPLAYER_ABI int32_t sceAvPlayerVprintf(const char*, void*) {
    LOG_ERROR(log_class, "(STUBBED) called");
    return ORBIS_OK;
}

// Not registered (the console's list has no NID for it); kept with the other stubs.
[[maybe_unused]] AVPLAYER_ABI int32_t sceAvPlayerPrintf(const char*, ...) {
    LOG_ERROR(log_class, "(STUBBED) called");
    return ORBIS_OK;
}

// Name and address both come from the one function argument and cannot drift apart; only the NID
// is matched by hand.
#define AVPLAYER_EXPORT(nid, function) Export{nid, #function, reinterpret_cast<const void*>(&function)}

// The size has to follow the list: one entry too many does not compile, while one too few leaves a
// blank entry at the end that RegisterLib would register as well.
const std::array<Export, 26> exports{{
    AVPLAYER_EXPORT("KMcEa+rHsIo", sceAvPlayerAddSource),
    AVPLAYER_EXPORT("x8uvuFOPZhU", sceAvPlayerAddSourceEx),
    AVPLAYER_EXPORT("buMCiJftcfw", sceAvPlayerChangeStream),
    AVPLAYER_EXPORT("NkJwDzKmIlw", sceAvPlayerClose),
    AVPLAYER_EXPORT("wwM99gjFf1Y", sceAvPlayerCurrentTime),
    AVPLAYER_EXPORT("BOVKAzRmuTQ", sceAvPlayerDisableStream),
    AVPLAYER_EXPORT("ODJK2sn9w4A", sceAvPlayerEnableStream),
    AVPLAYER_EXPORT("Wnp1OVcrZgk", sceAvPlayerGetAudioData),
    AVPLAYER_EXPORT("d8FcbzfAdQw", sceAvPlayerGetStreamInfo),
    AVPLAYER_EXPORT("o3+RWnHViSg", sceAvPlayerGetVideoData),
    AVPLAYER_EXPORT("JdksQu8pNdQ", sceAvPlayerGetVideoDataEx),
    AVPLAYER_EXPORT("aS66RI0gGgo", sceAvPlayerInit),
    AVPLAYER_EXPORT("o9eWRkSL+M4", sceAvPlayerInitEx),
    AVPLAYER_EXPORT("UbQoYawOsfY", sceAvPlayerIsActive),
    AVPLAYER_EXPORT("XC9wM+xULz8", sceAvPlayerJumpToTime),
    AVPLAYER_EXPORT("9y5v+fGN4Wk", sceAvPlayerPause),
    AVPLAYER_EXPORT("HD1YKVU26-M", sceAvPlayerPostInit),
    AVPLAYER_EXPORT("w5moABNwnRY", sceAvPlayerResume),
    AVPLAYER_EXPORT("k-q+xOxdc3E", sceAvPlayerSetAvSyncMode),
    AVPLAYER_EXPORT("eBTreZ84JFY", sceAvPlayerSetLogCallback),
    AVPLAYER_EXPORT("OVths0xGfho", sceAvPlayerSetLooping),
    AVPLAYER_EXPORT("av8Z++94rs0", sceAvPlayerSetTrickSpeed),
    AVPLAYER_EXPORT("ET4Gr-Uu07s", sceAvPlayerStart),
    AVPLAYER_EXPORT("ZC17w3vB5Lo", sceAvPlayerStop),
    AVPLAYER_EXPORT("hdTyRzCXQeQ", sceAvPlayerStreamCount),
    AVPLAYER_EXPORT("yN7Jhuv8g24", sceAvPlayerVprintf),
}};

}  // namespace

// The span refers to the static table, so it stays valid while the program runs and nobody has to
// free it.
std::span<const Export> Exports() {
    return exports;
}

// Symbols are registered under their NID; the readable name in the table is not passed on.
void RegisterLib(Core::Loader::SymbolsResolver* sym) {
    for (const Export& entry : exports)
        sym->AddSymbol(entry.nid, "libSceAvPlayer", "libSceAvPlayer", Core::Loader::SymbolType::Function,
                       entry.function);
}

}  // namespace Libraries::AvPlayer
