/*
 * Records the passes, draws and dispatches of a few display-buffer windows and writes them as one
 * text file. OnFlip, on the present thread, moves the state from idle to armed after a request or
 * a trigger file. BeginPass, on the recording thread, starts the capture at a pass into a display
 * buffer and ends it some boundaries later by writing the entries and going idle. Sampled and
 * Buffer must come before the Draw or Dispatch they belong to, since they only fill pending lists
 * which that call empties into its entry. The entries need no lock because they stay on the
 * recording thread; what crosses threads is atomic or guarded by a mutex.
 */
#include "video_core/renderer_vulkan/diagnostics/vk_frame_capture.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "common/switches.h"
#include "video_core/renderer_vulkan/diagnostics/vk_dump_files.h"
#include "video_core/texture_cache/image_info.h"

namespace Vulkan::FrameCapture {

namespace {

// Address 0 stands for an unbound slot. All four fields take part in the comparison, so the same
// memory bound with another format or size is a different target.
struct Target {
    uint64_t address = 0;
    vk::Format format = vk::Format::eUndefined;
    uint32_t width = 0;
    uint32_t height = 0;
    bool operator==(const Target&) const = default;
};

Target TargetOf(const VideoCore::ImageInfo* info) {
    if (info == nullptr)
        return {};
    return {info->guest_address, info->format, info->width, info->height};
}

// The written flag is part of equality, so an image both sampled and written by one entry is
// listed twice.
struct Image {
    Target target;
    bool written = false;
    bool operator==(const Image&) const = default;
};

enum class Kind : uint8_t { Pass = 0, Compute = 1 };

// One block of the report: a run of draws with the same targets, a run of dispatches of one
// shader, or a boundary marker, which is a pass entry with only a note.
struct Entry {
    Kind kind = Kind::Pass;
    std::vector<Target> colors;
    Target depth;
    uint32_t count = 0;
    uint64_t indices = 0;
    std::vector<uint64_t> shaders;
    std::vector<Image> images;
    std::string description;
    std::string note;
    std::vector<std::string> lines;
};

constexpr size_t kMaxShaders = 8;
constexpr size_t kMaxImages = 32;
constexpr size_t kMaxPendingImages = 64;
constexpr uint32_t kDumpedUses = 4;  // draws or dispatches of an entry whose buffer dumps are kept
constexpr uint64_t kDumpBytes = 1024;
constexpr uint32_t kListed = 16;  // display buffers readable without the lock

// An armed capture that has seen this many flips without its start says, once, what it waits for.
constexpr uint32_t kArmedPatience = 60;

// Requests and flips.
std::atomic<bool> requested{false};
uint32_t armed_flips = 0;                     // the present thread's alone
std::atomic<uint32_t> passes_while_armed{0};  // counted by the recording thread
std::atomic<uint64_t> last_presented{0};
std::atomic<uint64_t> flip_count{0};
std::mutex result_mutex;
std::string result;

// The display-buffer registry.
std::mutex display_mutex;
// The complete registry, guarded by display_mutex; display_list mirrors its first 32 addresses for
// readers without the lock.
std::vector<uint64_t> display_buffers;
std::array<std::atomic<uint64_t>, kListed> display_list{};
std::atomic<uint32_t> display_count{0};

// The recording thread's alone.
std::vector<Entry> entries;
std::vector<Image> pending_sampled;
std::vector<std::string> pending_buffers;
// True while the last entry is a pass that another BeginPass with the same targets may continue.
bool pass_open = false;
// Display-buffer boundaries met since the capture started, compared with Windows().
uint32_t boundaries = 0;
// Goes into the file name, so two captures within the same second do not overwrite each other.
uint32_t sequence = 0;

void Print(const std::string& text) {
    std::printf("Frame capture: %s\n", text.c_str());
    std::fflush(stdout);
}

void SetResult(std::string text) {
    Print(text);
    std::lock_guard lock{result_mutex};
    result = std::move(text);
}

const std::string& Trigger() {
    static const std::string trigger = [] {
        const char* value = Common::Switch("ZELTOR_CAPTURE_TRIGGER");
        return std::string(value ? value : "");
    }();
    return trigger;
}

// The trigger file exists and was removed. A file that stays would arm one capture after another, each stalling
// the recording thread with a file write, so one that cannot be removed arms nothing (and is reported once).
bool TakeTriggerFile() {
    const std::string& trigger = Trigger();
    if (trigger.empty())
        return false;
    std::error_code error;
    if (!std::filesystem::exists(trigger, error) || error)
        return false;
    if (std::filesystem::remove(trigger, error) && !error)
        return true;
    static std::atomic<bool> reported{false};
    if (!reported.exchange(true))
        Print(fmt::format("cannot remove the trigger file {} ({}); no capture is armed by it", trigger,
                          error ? error.message() : "not removed"));
    return false;
}

uint32_t Windows() {
    static const uint32_t windows = WindowsFromText(Common::Switch("ZELTOR_CAPTURE_WINDOWS"));
    return windows;
}

// The caller must hold display_mutex.
bool IsRegistered(uint64_t address) {
    return std::find(display_buffers.begin(), display_buffers.end(), address) != display_buffers.end();
}

void ClearPending() {
    pending_sampled.clear();
    pending_buffers.clear();
}

// Keeps the first eight distinct hashes in order of first use; later ones are dropped.
void AddShader(Entry& entry, uint64_t hash) {
    if (entry.shaders.size() >= kMaxShaders ||
        std::find(entry.shaders.begin(), entry.shaders.end(), hash) != entry.shaders.end())
        return;
    entry.shaders.push_back(hash);
}

void AddSampled(Entry& entry) {
    for (const Image& image : pending_sampled) {
        if (entry.images.size() >= kMaxImages)
            break;
        if (std::find(entry.images.begin(), entry.images.end(), image) == entry.images.end())
            entry.images.push_back(image);
    }
    // Cleared even when the entry is full, or the leftovers would be credited to the next draw or
    // dispatch.
    pending_sampled.clear();
}

// The draw's or dispatch's buffer dumps go to the entry's first few uses only.
void TakeBuffers(Entry& entry) {
    // The caller has already counted this use, so uses 1 to 4 keep their dumps and from the 5th on
    // they are discarded.
    if (entry.count <= kDumpedUses)
        for (std::string& line : pending_buffers) entry.lines.push_back(std::move(line));
    pending_buffers.clear();
}

std::string Describe(const Target& target) {
    if (target.address == 0)
        return "-";
    return fmt::format("{:#x} {} {}x{}", target.address, vk::to_string(target.format), target.width,
                       target.height);
}

std::filesystem::path CaptureDirectory() {
    if (const char* dir = Common::Switch("ZELTOR_CAPTURE_DIR"); dir && *dir)
        return dir;
    const char* user = Common::Switch("ZELTOR_GPU_USER_DIR");
    return std::filesystem::path(user && *user ? user : "user") / "captures";
}

void WriteEntry(std::FILE* file, uint32_t number, const Entry& entry) {
    if (entry.kind == Kind::Compute)
        std::fprintf(file, "\n#%u COMPUTE dispatches %u, cs", number, entry.count);
    else
        std::fprintf(file, "\n#%u PASS draws %u (indices %llu), vs/ps", number, entry.count,
                     static_cast<unsigned long long>(entry.indices));
    for (uint64_t shader : entry.shaders) std::fprintf(file, " %016llx", static_cast<unsigned long long>(shader));
    std::fputc('\n', file);
    for (size_t slot = 0; slot < entry.colors.size(); ++slot)
        std::fprintf(file, "  color%zu %s\n", slot, Describe(entry.colors[slot]).c_str());
    if (entry.kind == Kind::Pass)
        std::fprintf(file, "  depth  %s\n", Describe(entry.depth).c_str());
    if (!entry.description.empty())
        std::fprintf(file, "  %s\n", entry.description.c_str());
    for (const Image& image : entry.images)
        std::fprintf(file, "  %s %s\n", image.written ? "writes " : "samples", Describe(image.target).c_str());
    if (!entry.note.empty())
        std::fprintf(file, "  note: %s\n", entry.note.c_str());
    for (const std::string& line : entry.lines) std::fprintf(file, "%s\n", line.c_str());
}

void CannotWrite(const std::string& path, int reason) {
    // A reason of 0 would read as success in the message, so it is reported as a general I/O
    // error. The text is copied because strerror may reuse its buffer.
    const std::string why = std::strerror(reason != 0 ? reason : EIO);
    std::printf("Frame capture: cannot write %s (%s)\n", path.c_str(), why.c_str());
    SetResult("Capture failed: cannot write " + path + " (" + why + ")");
}

void Write(uint64_t presented) {
    const std::filesystem::path dir = CaptureDirectory();
    std::error_code ignored;
    // A failure here needs no handling of its own: the file write below then fails and reports the
    // reason.
    std::filesystem::create_directories(dir, ignored);
    const std::string stamp = fmt::format("{:%Y%m%d-%H%M%S}", fmt::localtime(std::time(nullptr)));
    const std::string path = (dir / fmt::format("frame_{}_{}.txt", stamp, ++sequence)).string();
    // Formed in memory and written whole: a capture cut short (a full disk) would read as a frame with fewer passes
    // than it had, so a failed write leaves no file.
    char* text = nullptr;
    size_t size = 0;
    std::FILE* file = open_memstream(&text, &size);
    if (file == nullptr) {
        CannotWrite(path, ENOMEM);
        return;
    }
    std::fprintf(file, "presented buffer %#llx\n", static_cast<unsigned long long>(presented));
    for (size_t i = 0; i < entries.size(); ++i) WriteEntry(file, static_cast<uint32_t>(i), entries[i]);
    // The stream must be closed before text and size are used, since open_memstream only brings
    // them up to date on a flush or close. The buffer it leaves comes from malloc, hence the
    // release with free.
    const bool formed = std::fclose(file) == 0;
    const std::unique_ptr<char, void (*)(void*)> owned{text, std::free};
    const int reason = formed ? WriteWholeFile(path, owned.get(), size) : ENOMEM;
    if (reason != 0) {
        CannotWrite(path, reason);
        return;
    }
    std::printf("Frame capture: %zu passes written to %s\n", entries.size(), path.c_str());
    SetResult(fmt::format("Frame captured ({} passes): {}", entries.size(), path));
}

// A capture starts only at a pass into a display buffer: a game whose frames never draw one would keep it armed
// without a word.
void NoteArmedFlip() {
    // The count advances only while armed, and the test for equality makes the message appear once
    // per arming, on the 60th flip after it.
    if (state.load() != kArmed || ++armed_flips != kArmedPatience)
        return;
    const uint32_t passes = passes_while_armed.load(std::memory_order_relaxed);
    const std::string seen = display_count.load(std::memory_order_acquire) == 0
                                 ? std::string("the game has registered no display buffer")
                                 : fmt::format("none of the {} passes since it was armed was one", passes);
    SetResult(fmt::format("still armed after {} flips: a capture starts at a pass whose only colour target is a "
                          "display buffer, and {}",
                          kArmedPatience, seen));
}

}  // namespace

// No text gives 3 windows. Anything else is clamped to 1 to 16: "0" or text without a number gives
// 1, and "40" gives 16.
uint32_t WindowsFromText(const char* text) {
    if (text == nullptr)
        return 3;
    const long value = std::strtol(text, nullptr, 10);
    return static_cast<uint32_t>(std::clamp(value, 1L, 16L));
}

void Request() {
    // Set before the flag is raised; the other way round, this text could replace the result of a
    // capture that had already finished.
    SetResult("Capturing the next frame...");
    requested.store(true, std::memory_order_release);
}

void OnFlip(uint64_t address) {
    last_presented.store(address);
    flip_count.fetch_add(1, std::memory_order_relaxed);
    // The returned path is not needed here; the call makes sure the switch is read by the first
    // flip.
    Trigger();
    // A request made while a capture is armed or running is not lost: its flag stays set until a
    // flip finds the state idle.
    if (state.load() != kIdle) {
        NoteArmedFlip();
        return;
    }
    // The exchange consumes the request, so it arms one capture. When it was set, the trigger file
    // is not looked at and stays for a later idle flip.
    const bool was_requested = requested.exchange(false, std::memory_order_acq_rel);
    if (!was_requested && !TakeTriggerFile())
        return;
    // Both counters are reset before the state changes, because the recording thread starts
    // counting passes as soon as it sees the capture armed.
    armed_flips = 0;
    passes_while_armed.store(0, std::memory_order_relaxed);
    state.store(kArmed);
    Print("armed");
}

std::string LastResult() {
    std::lock_guard lock{result_mutex};
    return result;
}

uint64_t LastFlipped() {
    return last_presented.load();
}

uint64_t FlipCount() {
    return flip_count.load(std::memory_order_relaxed);
}

bool IsArmed() {
    return state.load() == kArmed;
}

void AddDisplayBuffer(uint64_t address) {
    std::lock_guard lock{display_mutex};
    if (IsRegistered(address))
        return;
    display_buffers.push_back(address);
    const uint32_t count = display_count.load(std::memory_order_relaxed);
    if (count < kListed) {
        display_list[count].store(address, std::memory_order_relaxed);
        // The release store comes after the slot is filled, so a reader that acquires the new
        // count also sees the address. From the 33rd buffer on, only the locked list grows.
        display_count.store(count + 1, std::memory_order_release);
    }
}

bool IsDisplayBuffer(uint64_t address) {
    const uint32_t count = display_count.load(std::memory_order_acquire);
    for (uint32_t i = 0; i < count; ++i)
        if (display_list[i].load(std::memory_order_relaxed) == address)
            return true;
    // Below 32 the lock-free list holds every registered buffer, so a miss is final. At 32 there
    // may be more, and the full list has to be searched under the lock.
    if (count < kListed)
        return false;
    std::lock_guard lock{display_mutex};
    return IsRegistered(address);
}

void BeginPass(const VideoCore::ImageInfo* const* colors, uint32_t count, const VideoCore::ImageInfo* depth,
               std::string description) {
    // An idle capture records nothing, whatever the caller checked.
    if (state.load() == kIdle)
        return;
    if (state.load() == kArmed)
        passes_while_armed.fetch_add(1, std::memory_order_relaxed);
    std::vector<Target> targets;
    targets.reserve(count);
    for (uint32_t i = 0; i < count; ++i) targets.push_back(TargetOf(colors ? colors[i] : nullptr));
    bool shows_display = false;
    {
        std::lock_guard lock{display_mutex};
        for (const Target& target : targets)
            shows_display = shows_display || (target.address != 0 && IsRegistered(target.address));
    }
    // A pass resumed on the same colour targets, with no dispatch in between, is not a new
    // boundary, even when its target is a display buffer.
    const bool continuation = pass_open && !entries.empty() && entries.back().kind == Kind::Pass &&
                              entries.back().colors == targets;
    // With 3 windows, the first boundary while armed starts the capture, the next two raise the
    // count to 1 and 2 and add markers, and the fourth reaches 3 and writes the file. The pass
    // that ends the capture is not recorded, while the one that starts it falls through and
    // becomes the first entry.
    if (!continuation && shows_display && targets.size() == 1) {
        if (state.load() == kCapturing && ++boundaries < Windows()) {
            Entry marker;
            marker.note = "---- display buffer boundary ----";
            entries.push_back(std::move(marker));
            pass_open = false;
        } else {
            boundaries = 0;
            if (state.load() == kCapturing) {
                Write(last_presented.load());
                entries.clear();
                ClearPending();
                state.store(kIdle);
                return;
            }
            entries.clear();
            ClearPending();
            pass_open = false;
            state.store(kCapturing);
        }
    }
    // Reached while still waiting for a display buffer. What was sampled or dumped so far belongs
    // to no entry and must not leak into the first one recorded.
    if (state.load() != kCapturing) {
        ClearPending();
        return;
    }
    const Target depth_target = TargetOf(depth);
    // With the depth target unchanged as well, further draws simply add to the existing entry. A
    // different depth target opens a new one, though the colours match.
    if (continuation && entries.back().depth == depth_target)
        return;
    Entry entry;
    entry.colors = std::move(targets);
    entry.depth = depth_target;
    entry.description = std::move(description);
    entries.push_back(std::move(entry));
    pass_open = true;
}

void Draw(uint64_t vs_hash, uint64_t ps_hash, uint32_t index_count, uint32_t instance_count) {
    if (state.load() != kCapturing || entries.empty() || entries.back().kind != Kind::Pass)
        return;
    Entry& entry = entries.back();
    ++entry.count;
    // An instance count of 0 is taken as 1: 36 indices add 36, and with 10 instances 360. Widening
    // to 64 bits first keeps the product from overflowing.
    entry.indices += uint64_t{index_count} * std::max(instance_count, 1u);
    AddShader(entry, vs_hash);
    AddShader(entry, ps_hash);
    AddSampled(entry);
    TakeBuffers(entry);
}

void Dispatch(uint64_t cs_hash, uint32_t groups_x, uint32_t groups_y, uint32_t groups_z) {
    if (state.load() != kCapturing) {
        ClearPending();
        return;
    }
    // Only back-to-back dispatches of the same shader are merged, and the note keeps the group
    // counts of the first. Reading front() is valid because every compute entry is created with
    // its shader.
    if (!entries.empty() && entries.back().kind == Kind::Compute && entries.back().shaders.front() == cs_hash) {
        ++entries.back().count;
    } else {
        Entry entry;
        entry.kind = Kind::Compute;
        entry.count = 1;
        entry.shaders.push_back(cs_hash);
        entry.note = fmt::format("groups {}x{}x{}", groups_x, groups_y, groups_z);
        entries.push_back(std::move(entry));
    }
    AddSampled(entries.back());
    TakeBuffers(entries.back());
    // A following pass on the same targets then gets its own entry, which keeps the report in
    // execution order.
    pass_open = false;
}

void Buffer(uint64_t stage_hash, uint32_t slot, uint64_t address, const void* data, uint64_t size) {
    if (data == nullptr)
        return;
    std::string line = fmt::format("  buffer stage {:016x} slot {} at {:#x} size {}:", stage_hash, slot, address, size);
    // At most 1024 bytes, or 256 floats, are printed, although the heading gives the full size. An
    // incomplete float at the end is left out: 10 bytes give 2 values.
    const uint64_t values = std::min(size, kDumpBytes) / sizeof(float);
    const auto* bytes = static_cast<const uint8_t*>(data);
    for (uint64_t i = 0; i < values; ++i) {
        float value;
        // Copying the bytes avoids any demand on the alignment of the source.
        std::memcpy(&value, bytes + i * sizeof(float), sizeof value);
        // Starts a new row after every eight values, labelled with the index of its first float.
        if (i % 8 == 0)
            line += fmt::format("\n    [{:3}]", i);
        char text[32];
        std::snprintf(text, sizeof text, " %12.6g", static_cast<double>(value));
        line += text;
    }
    pending_buffers.push_back(std::move(line));
}

void Sampled(const VideoCore::ImageInfo& image, bool written) {
    // Bounds the list between two draws; images beyond the 64th are dropped.
    if (pending_sampled.size() >= kMaxPendingImages)
        return;
    pending_sampled.push_back({TargetOf(&image), written});
}

void Note(std::string_view text) {
    // The text is appended as it stands, without a separator, to the latest entry; with nothing
    // recorded it is dropped.
    if (!entries.empty())
        entries.back().note += text;
}

}  // namespace Vulkan::FrameCapture
