/*
 * Stands between the library's calls and the player state. The constructor makes a second init
 * record whose callbacks lead back into this object, and the state is built from that one; when
 * playback code allocates or reads, the static functions recover the object from the handle and
 * call the game's own function with the game's own object pointer. The remaining methods forward
 * to the state and turn its booleans and counts into result codes. Sources are sorted by extension
 * first, so that playlists are refused before the state sees them.
 */
#include "core/libraries/avplayer/avplayer_impl.h"

#include <cctype>

#include "common/logging/log.h"

namespace Libraries::AvPlayer {

// The casts to unsigned char are needed because std::tolower is undefined for negative values,
// which a plain char above 127 can be.
bool iequals(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

AvPlayerSourceType GetSourceType(std::string_view path) {
    if (path.empty()) return AvPlayerSourceType::Unknown;
    std::string_view name = path;
    if (name.find("://") != std::string_view::npos) {
        // Only a URL loses its query and fragment; in a plain path, '?' and '#' are ordinary
        // characters of the name.
        name = name.substr(0, name.find_first_of("?#"));
        if (name.empty()) return AvPlayerSourceType::Unknown;
    }
    const size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return AvPlayerSourceType::Unknown;
    const size_t slash = name.find('/', dot);
    // The extension ends at the next slash, not at the end of the name: "a.mp4/b" gives ".mp4" and
    // counts as FileMp4. Without a slash, substr takes all that is left.
    const std::string_view extension = name.substr(dot, slash == std::string_view::npos ? slash : slash - dot);
    for (std::string_view mp4 : {".mp4", ".m4v", ".m3d", ".m4a", ".mov"})
        if (iequals(extension, mp4)) return AvPlayerSourceType::FileMp4;
    if (iequals(extension, ".m3u8")) return AvPlayerSourceType::Hls;
    return AvPlayerSourceType::Unknown;
}

// ---- The game's functions, reached through this object ----

void* AVPLAYER_ABI AvPlayer::Allocate(void* handle, uint32_t alignment, uint32_t size) {
    // The handle is this object, put there by StubInitData. The game's function must get the
    // game's object_ptr instead, so the untouched record is read.
    const AvPlayerMemAllocator& game = static_cast<AvPlayer*>(handle)->init_data_original.memory_replacement;
    return game.allocate(game.object_ptr, alignment, size);
}

void AVPLAYER_ABI AvPlayer::Deallocate(void* handle, void* memory) {
    const AvPlayerMemAllocator& game = static_cast<AvPlayer*>(handle)->init_data_original.memory_replacement;
    game.deallocate(game.object_ptr, memory);
}

void* AVPLAYER_ABI AvPlayer::AllocateTexture(void* handle, uint32_t alignment, uint32_t size) {
    const AvPlayerMemAllocator& game = static_cast<AvPlayer*>(handle)->init_data_original.memory_replacement;
    return game.allocate_texture(game.object_ptr, alignment, size);
}

void AVPLAYER_ABI AvPlayer::DeallocateTexture(void* handle, void* memory) {
    const AvPlayerMemAllocator& game = static_cast<AvPlayer*>(handle)->init_data_original.memory_replacement;
    game.deallocate_texture(game.object_ptr, memory);
}

int32_t AVPLAYER_ABI AvPlayer::OpenFile(void* handle, const char* filename) {
    auto* self = static_cast<AvPlayer*>(handle);
    // The game's file functions work on one open file and may be called from different threads, so
    // open, close, read and size take turns under this mutex.
    std::lock_guard lock(self->file_io_mutex);
    const AvPlayerFileReplacement& game = self->init_data_original.file_replacement;
    return game.open(game.object_ptr, filename);
}

int32_t AVPLAYER_ABI AvPlayer::CloseFile(void* handle) {
    auto* self = static_cast<AvPlayer*>(handle);
    std::lock_guard lock(self->file_io_mutex);
    const AvPlayerFileReplacement& game = self->init_data_original.file_replacement;
    return game.close(game.object_ptr);
}

int32_t AVPLAYER_ABI AvPlayer::ReadOffsetFile(void* handle, uint8_t* buffer, uint64_t position, uint32_t length) {
    auto* self = static_cast<AvPlayer*>(handle);
    std::lock_guard lock(self->file_io_mutex);
    const AvPlayerFileReplacement& game = self->init_data_original.file_replacement;
    return game.read_offset(game.object_ptr, buffer, position, length);
}

uint64_t AVPLAYER_ABI AvPlayer::SizeFile(void* handle) {
    auto* self = static_cast<AvPlayer*>(handle);
    std::lock_guard lock(self->file_io_mutex);
    const AvPlayerFileReplacement& game = self->init_data_original.file_replacement;
    return game.size(game.object_ptr);
}

// Runs while the constructor is still filling the members, so it may only store the address of
// this object and read its argument.
AvPlayerInitData AvPlayer::StubInitData(const AvPlayerInitData& data) {
    AvPlayerInitData result = data;
    result.memory_replacement = {this, &Allocate, &Deallocate, &AllocateTexture, &DeallocateTexture};
    const AvPlayerFileReplacement& file = data.file_replacement;
    // All four file functions or none: with one missing, the whole record is emptied, and the
    // source, finding no open function, translates the path to a host file instead.
    if (file.open && file.close && file.read_offset && file.size)
        result.file_replacement = {this, &OpenFile, &CloseFile, &ReadOffsetFile, &SizeFile};
    else
        result.file_replacement = {};
    return result;
}

// The state receives the redirected record. Both records are declared before it in the class and
// are therefore complete when it is built and may call back.
AvPlayer::AvPlayer(const AvPlayerInitData& data)
    : init_data(StubInitData(data)), init_data_original(data),
      state(std::make_unique<AvPlayerState>(init_data)) {}

AvPlayer::~AvPlayer() {
    // The state goes while the original record and the file mutex still exist, because freeing
    // buffers and closing the file come back through this object.
    state.reset();
}

// ---- Forwarding ----

namespace {
int32_t Result(bool ok) {
    return ok ? ORBIS_OK : ORBIS_AVPLAYER_ERROR_OPERATION_FAILED;
}
}  // namespace

int32_t AvPlayer::PostInit(const AvPlayerPostInitData& data) {
    state->PostInit(data);
    return ORBIS_OK;
}

int32_t AvPlayer::AddSource(std::string_view path) {
    return AddSourceEx(path, AvPlayerSourceType::Unknown);
}

int32_t AvPlayer::AddSourceEx(std::string_view path, uint32_t source_type) {
    // A type given by the caller wins over the extension. An unknown extension is no refusal: only
    // Hls stops here, everything else goes on to the state.
    const uint32_t type = source_type == AvPlayerSourceType::Unknown ? GetSourceType(path) : source_type;
    if (type == AvPlayerSourceType::Hls) {
        LOG_ERROR("Lib.AvPlayer", "HTTP Live Streaming is not implemented");
        return ORBIS_AVPLAYER_ERROR_NOT_SUPPORTED;
    }
    if (!state) return ORBIS_AVPLAYER_ERROR_OPERATION_FAILED;
    return Result(state->AddSource(path));
}

int32_t AvPlayer::GetStreamCount() {
    if (!state) return ORBIS_AVPLAYER_ERROR_OPERATION_FAILED;
    const int32_t count = state->GetStreamCount();
    // Any negative count becomes the one error code, while 0 is passed on as a valid count.
    return count < 0 ? ORBIS_AVPLAYER_ERROR_OPERATION_FAILED : count;
}

int32_t AvPlayer::GetStreamInfo(uint32_t stream_index, AvPlayerStreamInfo& info) {
    return Result(state->GetStreamInfo(stream_index, info));
}

int32_t AvPlayer::EnableStream(uint32_t stream_index) {
    return Result(state && state->EnableStream(stream_index));
}

int32_t AvPlayer::Start() {
    return Result(state && state->Start());
}

int32_t AvPlayer::Stop() {
    return Result(state && state->Stop());
}

int32_t AvPlayer::Pause() {
    return Result(state && state->Pause());
}

int32_t AvPlayer::Resume() {
    return Result(state && state->Resume());
}

int32_t AvPlayer::SetAvSyncMode(AvPlayerAvSyncMode mode) {
    // The mode is simply passed on; the caller gets ORBIS_OK whether or not there is a state.
    if (state) state->SetAvSyncMode(mode);
    return ORBIS_OK;
}

bool AvPlayer::GetVideoData(AvPlayerFrameInfo& info) {
    return state && state->GetVideoData(info);
}

bool AvPlayer::GetVideoData(AvPlayerFrameInfoEx& info) {
    return state && state->GetVideoData(info);
}

bool AvPlayer::GetAudioData(AvPlayerFrameInfo& info) {
    return state && state->GetAudioData(info);
}

bool AvPlayer::IsActive() {
    return state && state->IsActive();
}

uint64_t AvPlayer::CurrentTime() {
    // Without a state the time is 0, the same value as before playback starts.
    return state ? state->CurrentTime() : 0;
}

bool AvPlayer::SetLooping(bool is_looping) {
    return state && state->SetLooping(is_looping);
}

}  // namespace Libraries::AvPlayer
