// The library's entry points as the game reaches them: the 26 NIDs through the bridge, the answers to null and bad
// arguments, the extended init record, and GetSourceType with its case-blind comparison.
#include <gtest/gtest.h>

#include <map>
#include <sstream>
#include <thread>

#include "core/libraries/avplayer/avplayer.h"
#include "core/libraries/avplayer/avplayer_impl.h"
#include "core/loader/symbols_resolver.h"
#include "gpu/shim/zeltorgpu.h"
#include "tests/core/libraries/avplayer/avplayer_test_support.h"

namespace {

using namespace avplayer_test;

// The library's functions by name, as the bridge resolves them.
std::map<std::string, const void*> Resolved() {
    // The local static registers once per process, however often Resolved is called. The resolver
    // is gone before the first lookup, so lookups depend on zeltorgpu_resolve alone.
    static const bool registered = [] {
        Core::Loader::SymbolsResolver resolver;
        Libraries::AvPlayer::RegisterLib(&resolver);
        return true;
    }();
    (void)registered;
    std::map<std::string, const void*> by_name;
    // The macro is text of whitespace-separated pairs, NID first and name second; the library
    // suffix is added to form the key.
    std::istringstream lines(ZELTOR_AVPLAYER_NIDS);
    std::string nid, name;
    while (lines >> nid >> name) by_name[name] = zeltorgpu_resolve((nid + "#libSceAvPlayer").c_str());
    return by_name;
}

// A name missing from the table makes at() throw and fails the test. The cast checks nothing, so F
// must spell out the exact signature, AVPLAYER_ABI included.
template <typename F>
F Fn(const char* name) {
    return reinterpret_cast<F>(Resolved().at(name));
}

TEST(AvPlayerLibrary, TheNidsResolveThroughTheBridge) {
    const std::map<std::string, const void*> by_name = Resolved();
    // Names are map keys, so a duplicate in the list would shrink the map below 26. Equal counts
    // plus the lookup of each export below show that the two lists agree.
    ASSERT_EQ(by_name.size(), 26u);
    ASSERT_EQ(Libraries::AvPlayer::Exports().size(), 26u);
    for (const Libraries::AvPlayer::Export& e : Libraries::AvPlayer::Exports()) {
        ASSERT_TRUE(by_name.contains(std::string(e.name))) << e.name;
        EXPECT_EQ(by_name.at(std::string(e.name)), e.function) << e.name;
    }
}

using Handle = AvPlayer*;
// The top bit is set, so these are negative once cast to int32_t.
constexpr int32_t invalid = int32_t(0x806A0001), failed = int32_t(0x806A0002), unsupported = int32_t(0x806A0004);

TEST(AvPlayerLibrary, NullAndBadArguments) {
    using HandleCall = int32_t AVPLAYER_ABI (*)(Handle);
    for (const char* name : {"sceAvPlayerClose", "sceAvPlayerPause", "sceAvPlayerResume", "sceAvPlayerStart",
                             "sceAvPlayerStop", "sceAvPlayerStreamCount"})
        EXPECT_EQ(Fn<HandleCall>(name)(nullptr), invalid) << name;
    using IdCall = int32_t AVPLAYER_ABI (*)(Handle, uint32_t);
    for (const char* name : {"sceAvPlayerEnableStream", "sceAvPlayerDisableStream", "sceAvPlayerSetAvSyncMode",
                             "sceAvPlayerSetLooping", "sceAvPlayerSetTrickSpeed"})
        EXPECT_EQ(Fn<IdCall>(name)(nullptr, 0), invalid) << name;
    // The return type is 64 bits wide, so the negative 32-bit code arrives sign-extended:
    // 0x806A0001 gains FFFFFFFF in its upper half.
    EXPECT_EQ(Fn<uint64_t AVPLAYER_ABI (*)(Handle)>("sceAvPlayerCurrentTime")(nullptr), 0xFFFFFFFF806A0001u);
    EXPECT_EQ(Fn<int32_t AVPLAYER_ABI (*)(Handle, uint64_t)>("sceAvPlayerJumpToTime")(nullptr, 5), invalid);
    EXPECT_EQ(Fn<int32_t AVPLAYER_ABI (*)(Handle, const char*)>("sceAvPlayerAddSource")(nullptr, "a.mp4"), invalid);
    EXPECT_EQ(Fn<int32_t AVPLAYER_ABI (*)(Handle, uint32_t, void*)>("sceAvPlayerGetStreamInfo")(nullptr, 0, nullptr),
              invalid);
    EXPECT_EQ(Fn<int32_t AVPLAYER_ABI (*)(Handle, void*)>("sceAvPlayerPostInit")(nullptr, nullptr), invalid);
    // Functions returning bool have no room for an error code; a null handle is plain false.
    for (const char* name : {"sceAvPlayerGetVideoData", "sceAvPlayerGetVideoDataEx", "sceAvPlayerGetAudioData"})
        EXPECT_FALSE(Fn<bool AVPLAYER_ABI (*)(Handle, void*)>(name)(nullptr, nullptr)) << name;
    EXPECT_FALSE(Fn<bool AVPLAYER_ABI (*)(Handle)>("sceAvPlayerIsActive")(nullptr));
    EXPECT_EQ(Fn<int32_t AVPLAYER_ABI (*)()>("sceAvPlayerChangeStream")(), 0);
    EXPECT_EQ(Fn<int32_t AVPLAYER_ABI (*)(void*, void*)>("sceAvPlayerSetLogCallback")(nullptr, nullptr), 0);
    EXPECT_EQ(Fn<int32_t AVPLAYER_ABI (*)(const char*, void*)>("sceAvPlayerVprintf")(nullptr, nullptr), 0);

    using Init = Handle AVPLAYER_ABI (*)(const AvPlayerInitData*);
    using InitEx = int32_t AVPLAYER_ABI (*)(const AvPlayerInitDataEx*, Handle*);
    HostAllocator allocator;
    EXPECT_EQ(Fn<Init>("sceAvPlayerInit")(nullptr), nullptr);
    AvPlayerInitData data{};
    data.memory_replacement = allocator.Record();
    // One missing function in an otherwise complete allocator record is enough for Init to refuse.
    data.memory_replacement.deallocate_texture = nullptr;
    EXPECT_EQ(Fn<Init>("sceAvPlayerInit")(&data), nullptr);
    AvPlayerInitDataEx ex{};
    Handle handle = nullptr;
    EXPECT_EQ(Fn<InitEx>("sceAvPlayerInitEx")(&ex, nullptr), invalid);
    EXPECT_EQ(Fn<InitEx>("sceAvPlayerInitEx")(nullptr, &handle), invalid);
    EXPECT_EQ(Fn<InitEx>("sceAvPlayerInitEx")(&ex, &handle), invalid);  // no allocator
    EXPECT_EQ(handle, nullptr);

    // A live player without a source.
    data.memory_replacement = allocator.Record();
    handle = Fn<Init>("sceAvPlayerInit")(&data);
    ASSERT_NE(handle, nullptr);
    EXPECT_EQ(Fn<int32_t AVPLAYER_ABI (*)(Handle, const char*)>("sceAvPlayerAddSource")(handle, nullptr), invalid);
    using AddEx = int32_t AVPLAYER_ABI (*)(Handle, uint32_t, const AvPlayerSourceDetails*);
    AvPlayerSourceDetails details{};
    details.uri = "/app0/movie.mp4";
    // Both this path and the .m3u8 one below are 15 characters long, so the length stays right
    // when uri is swapped.
    details.uri_length = 15;
    // The details are valid here; the second argument, 1 instead of 0, is what gets refused.
    EXPECT_EQ(Fn<AddEx>("sceAvPlayerAddSourceEx")(handle, 1, &details), invalid);
    EXPECT_EQ(Fn<AddEx>("sceAvPlayerAddSourceEx")(handle, 0, nullptr), invalid);
    // source_type is still 0, so the refusal follows from the extension.
    details.uri = "/app0/list.m3u8";
    EXPECT_EQ(Fn<AddEx>("sceAvPlayerAddSourceEx")(handle, 0, &details), unsupported);
    // The reverse case: an explicit type 8, the value GetSourceType gives for .m3u8, is refused
    // despite the .mp4 path.
    details.source_type = 8;
    details.uri = "/app0/movie.mp4";
    EXPECT_EQ(Fn<AddEx>("sceAvPlayerAddSourceEx")(handle, 0, &details), unsupported);
    // Without a source, looping and the stream count fail, while trick speed, disabling a stream
    // and jumping below still answer 0.
    EXPECT_EQ(Fn<IdCall>("sceAvPlayerSetLooping")(handle, 1), failed);
    EXPECT_EQ(Fn<HandleCall>("sceAvPlayerStreamCount")(handle), failed);
    EXPECT_EQ(Fn<IdCall>("sceAvPlayerSetTrickSpeed")(handle, 2), 0);
    EXPECT_EQ(Fn<IdCall>("sceAvPlayerDisableStream")(handle, 0), 0);
    EXPECT_EQ(Fn<int32_t AVPLAYER_ABI (*)(Handle, uint64_t)>("sceAvPlayerJumpToTime")(handle, 5), 0);
    AvPlayerFrameInfo frame{};
    EXPECT_FALSE(Fn<bool AVPLAYER_ABI (*)(Handle, void*)>("sceAvPlayerGetVideoData")(handle, &frame));
    EXPECT_FALSE(Fn<bool AVPLAYER_ABI (*)(Handle, void*)>("sceAvPlayerGetVideoData")(handle, nullptr));
    EXPECT_EQ(Fn<HandleCall>("sceAvPlayerClose")(handle), 0);
    // live rises with each allocation of either kind and falls with each free, so 0 means Close
    // gave everything back.
    EXPECT_EQ(allocator.live, 0);
}

TEST(AvPlayerLibrary, InitExCarriesTheRecordOver) {
    struct Events {
        std::atomic<int> ready{0};
        // Counts only event 2 and ignores the rest. The counter is atomic because the callback may
        // run on another thread while the test polls it.
        static void AVPLAYER_ABI Callback(void* self, int32_t id, int32_t, void*) {
            if (id == 2) static_cast<Events*>(self)->ready++;
        }
    } events;
    HostAllocator allocator;
    MemoryFile file(ReadFile(Media("clip.mp4")));
    AvPlayerInitDataEx ex{};
    ex.this_size = sizeof ex;
    ex.memory_replacement = allocator.Record();
    ex.file_replacement = file.Record();
    ex.event_replacement = {&events, &Events::Callback};
    ex.num_output_video_framebuffers = 5;
    Handle handle = nullptr;
    ASSERT_EQ(Fn<int32_t AVPLAYER_ABI (*)(const AvPlayerInitDataEx*, Handle*)>("sceAvPlayerInitEx")(&ex, &handle), 0);
    ASSERT_NE(handle, nullptr);
    // A URI read by its length, without a terminating NUL.
    const char uri[] = {'c', 'l', 'i', 'p', '.', 'm', 'p', '4', 'X'};
    AvPlayerSourceDetails details{};
    details.uri = uri;
    // Eight characters cover clip.mp4; reading further would take in the X and then run off the
    // array.
    details.uri_length = 8;
    ASSERT_EQ(Fn<int32_t AVPLAYER_ABI (*)(Handle, uint32_t, const AvPlayerSourceDetails*)>("sceAvPlayerAddSourceEx")(
                  handle, 0, &details),
              0);
    // Waits up to 5000 sleeps of 1 ms, about five seconds at least, and stops early once the event
    // arrives. A timeout shows up as a failed check on the next line.
    for (int i = 0; i < 5000 && events.ready == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_EQ(events.ready, 1);  // the listener came over, and auto-start 0 left StateReady to the game
    EXPECT_EQ(file.opens, 1);     // the file functions came over
    // The handle is the player object itself, so its methods can be called directly. The stream is
    // enabled before Start, and the texture count is checked after it.
    ASSERT_EQ(handle->EnableStream(0), 0);
    ASSERT_EQ(handle->Start(), 0);
    EXPECT_EQ(allocator.textures, 5);  // the buffer count came over
    EXPECT_EQ(Fn<int32_t AVPLAYER_ABI (*)(Handle)>("sceAvPlayerClose")(handle), 0);
    EXPECT_EQ(allocator.live, 0);
}

TEST(AvPlayerLibrary, SourceTypesByExtension) {
    // Only the last extension counts, in any case, and a dot in a directory name does not:
    // clip.mp4.bak and dir.old/clip give 0. A query or fragment is dropped from the http
    // addresses, but clip.m3u8?x has no scheme, keeps its tail and gives 0.
    struct Case {
        const char* path;
        uint32_t type;
    } cases[] = {
        {"clip.M4V", 1}, {"/app0/movie/intro.MP4", 1}, {"a.m3d", 1}, {"a.m4a", 1}, {"a.mov", 1}, {"clip.mp4.bak", 0},
        {"dir.old/clip", 0}, {"clip", 0}, {"", 0}, {"http://host/list.m3u8?x=1", 8}, {"http://host/a.m3u8#t", 8},
        {"clip.m3u8?x", 0}, {"?://a.m3u8", 0}, {"list.M3U8", 8},
    };
    for (const Case& c : cases) EXPECT_EQ(GetSourceType(c.path), c.type) << c.path;
    EXPECT_TRUE(iequals(".MOV", ".mov"));
    // The lengths must match too; a shared prefix is not enough.
    EXPECT_FALSE(iequals(".mp4", ".mp4 "));
    EXPECT_FALSE(iequals(".mp4", ".mp5"));
}

TEST(AvPlayerLibrary, FileRecordWithoutSizeOpensByPath) {
    HostAllocator allocator;
    MemoryFile file({});
    AvPlayerInitData data{};
    data.memory_replacement = allocator.Record();
    data.file_replacement = file.Record();
    // The other functions and the object pointer stay set, so the size function is the only thing
    // lacking.
    data.file_replacement.size = nullptr;
    AvPlayer player(data);
    const AvPlayerInitData redirected = player.StubInitData(data);
    // Compares raw bytes to cover the whole record at once: an object pointer and four function
    // pointers of 8 bytes each make 40. All zero means none of the game's file functions is passed
    // on.
    const auto* bytes = reinterpret_cast<const uint8_t*>(&redirected.file_replacement);
    EXPECT_TRUE(std::all_of(bytes, bytes + 40, [](uint8_t b) { return b == 0; }));
    // The allocator record is redirected, not cleared: its callbacks receive the player in place
    // of the HostAllocator.
    EXPECT_EQ(redirected.memory_replacement.object_ptr, &player);
}

}  // namespace
