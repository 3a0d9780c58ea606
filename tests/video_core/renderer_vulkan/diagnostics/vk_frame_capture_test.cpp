// Frame captures driven as the rasterizer drives them, read back through a parser of the capture file's format.
#include "common/switches.h"
#include "video_core/renderer_vulkan/diagnostics/vk_frame_capture.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/file_size_limit.h"
#include "tests/support/temp_path.h"
#include "video_core/texture_cache/image_info.h"

namespace {

namespace Capture = Vulkan::FrameCapture;
namespace fs = std::filesystem;

// The cases compare against these addresses as the file prints them, for example "0x100000000", so
// changing a value here means changing the expected strings too.
constexpr uint64_t kDisplay = 0x1'0000'0000;
constexpr uint64_t kSecondDisplay = 0x1'0100'0000;
constexpr uint64_t kTarget = 0x2'0000'0000;
constexpr uint64_t kDepth = 0x3'0000'0000;

// Sets the address, format and size, which are what the expected image strings show ("0x200000000
// R16G16B16A16Sfloat 640x360"). The other fields keep the defaults of ImageInfo.
VideoCore::ImageInfo Info(uint64_t address, vk::Format format = vk::Format::eR8G8B8A8Unorm, uint32_t width = 1280,
                          uint32_t height = 720) {
    VideoCore::ImageInfo info;
    info.guest_address = address;
    info.format = format;
    info.width = width;
    info.height = height;
    return info;
}

const VideoCore::ImageInfo kDisplayInfo = Info(kDisplay, vk::Format::eB8G8R8A8Unorm);
const VideoCore::ImageInfo kTargetInfo = Info(kTarget, vk::Format::eR16G16B16A16Sfloat, 640, 360);
const VideoCore::ImageInfo kDepthInfo = Info(kDepth, vk::Format::eD32Sfloat, 640, 360);

// A null pointer in `colors` stands for an empty colour slot, and a null `depth` for a pass
// without a depth target. The array is the local vector's storage, so its pointer is valid only
// during the BeginPass call.
void Pass(std::vector<const VideoCore::ImageInfo*> colors, const VideoCore::ImageInfo* depth = nullptr,
          std::string description = {}) {
    Capture::BeginPass(colors.data(), uint32_t(colors.size()), depth, std::move(description));
}
// A pass into the display buffer alone: a display-buffer boundary.
void Boundary() {
    // While a pass with this same target is still open, the call continues that pass and counts as
    // no boundary. Callers that need a boundary put a dispatch or another pass before it.
    Pass({&kDisplayInfo});
}
// 0xA5 and 0xB6 are the vertex and pixel shader hashes. They appear in the file as 16 hex digits,
// and the buffer dumps name their stage by the same values.
void Draw(uint32_t count = 3, uint32_t instances = 1) {
    Capture::Draw(0xA5, 0xB6, count, instances);
}

// ---- The file format ---------------------------------------------------------------------------------------------

struct Entry {
    std::string kind;  // "PASS" or "COMPUTE"
    // Draws for a PASS, dispatches for a COMPUTE entry.
    uint32_t count = 0;
    // The sum over the draws of index count times instance count. It stays 0 for COMPUTE entries,
    // whose header has no such field.
    uint64_t indices = 0;
    std::vector<std::string> shaders;
    std::vector<std::string> colors;
    std::string depth;  // passes only
    std::string description;
    std::vector<std::string> images;  // "samples X" or "writes  X"
    std::string note;                 // continuation lines joined with '\n'
    struct Dump {
        std::string heading;
        std::vector<std::string> values;  // the printed fields, in order
        // Number of value lines, kept apart from the value count so that a test can check the
        // wrapping: 256 values on 32 lines is 8 a line.
        uint32_t lines = 0;
    };
    std::vector<Dump> dumps;
    // A marker has the header of an ordinary pass with no draws, so the text of its note is what
    // tells it apart.
    bool IsMarker() const { return kind == "PASS" && note == "---- display buffer boundary ----"; }
};

struct File {
    std::string name;
    std::string presented;
    std::vector<Entry> entries;
};

// Parses and checks a capture file: every line must be one of the forms the format allows, in its place.
File Parse(const fs::path& path) {
    // Works as a small state machine: `place` holds how far into an entry the parser has come, and
    // each line is matched against the forms still allowed there. Mismatches are reported as test
    // failures while parsing goes on, so one bad line does not hide later ones.
    File file;
    file.name = path.filename().string();
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    std::smatch m;
    // A file that could not be opened leaves `line` empty, which fails this match, so no separate
    // check for opening is needed. `presented` is then empty as well.
    if (!std::regex_match(line, m, std::regex("presented buffer (0|0x[0-9a-f]+)")))
        ADD_FAILURE() << "first line: " << line;
    file.presented = m[1];
    // The shader hashes are captured as one group, leading spaces included, and split into words
    // later, because a repeated regex group would keep just its last repetition.
    const std::regex pass_header("#(\\d+) PASS draws (\\d+) \\(indices (\\d+)\\), vs/ps((?: [0-9a-f]{16})*)");
    const std::regex compute_header("#(\\d+) COMPUTE dispatches (\\d+), cs((?: [0-9a-f]{16})*)");
    const std::regex color("  color(\\d+) (.+)");
    const std::regex depth("  depth  (.+)");
    // "writes " carries a padding space to line up with "samples", which is why the stored strings
    // read "writes  X" with two spaces.
    const std::regex image("  (samples|writes ) (.+)");
    const std::regex note("  note: (.*)");
    const std::regex dump_heading("  buffer stage [0-9a-f]{16} slot \\d+ at 0x[0-9a-f]+ size \\d+:");
    // Each value takes 13 characters: a separating space and a field 12 wide. The field may
    // contain spaces because short numbers are padded on the left.
    const std::regex dump_values("    \\[([ \\d]{3,})\\]((?: {1}[ \\S]{12})+)");
    // The order of the enumerators matters: `place <= kImages` below means that neither a note nor
    // a dump has been seen yet in this entry.
    enum { kHeader, kColors, kAfterDepth, kImages, kNote, kDumps } place = kHeader;
    bool blank = false;
    while (std::getline(in, line)) {
        if (line.empty()) {
            // An empty line ends an entry wherever it stands, so the next line has to be a header.
            // `blank` starts out false, which makes the empty line between the first line and
            // entry 0 required too.
            blank = true;
            place = kHeader;
            continue;
        }
        if (place == kHeader) {
            EXPECT_TRUE(blank) << "no empty line before " << line;
            blank = false;
            Entry entry;
            std::string shaders;
            if (std::regex_match(line, m, pass_header)) {
                entry.kind = "PASS";
                entry.count = uint32_t(std::stoul(m[2]));
                entry.indices = std::stoull(m[3]);
                shaders = m[4];
            } else if (std::regex_match(line, m, compute_header)) {
                entry.kind = "COMPUTE";
                entry.count = uint32_t(std::stoul(m[2]));
                shaders = m[3];
            } else {
                ADD_FAILURE() << "not an entry header: " << line;
                // `place` stays at kHeader, so the lines after a bad header are reported as bad
                // headers as well, until one matches.
                continue;
            }
            // The entry is not in the list yet, so the list's size is the number it should carry:
            // 0 for the first one.
            EXPECT_EQ(std::stoul(m[1]), file.entries.size()) << "entries are numbered from 0";
            std::istringstream words(shaders);
            for (std::string word; words >> word;) entry.shaders.push_back(word);
            file.entries.push_back(entry);
            place = kColors;
            continue;
        }
        // The list has an element here, since `place` leaves kHeader only after an entry was
        // pushed. Body lines edit that stored entry, not the local one it was copied from.
        Entry& entry = file.entries.back();
        if (place == kColors && std::regex_match(line, m, color)) {
            EXPECT_EQ(std::stoul(m[1]), entry.colors.size());
            entry.colors.push_back(m[2]);
        } else if (place == kColors && entry.kind == "PASS" && std::regex_match(line, m, depth)) {
            // Reaching the depth line ends the colours. For a pass it is also what allows a
            // description, so a pass with free text straight after its colours is reported as out
            // of place.
            entry.depth = m[1];
            place = kAfterDepth;
        } else if (place <= kImages && std::regex_match(line, m, image)) {
            entry.images.push_back(std::string(m[1]) + " " + std::string(m[2]));
            place = kImages;
        } else if (place <= kImages && std::regex_match(line, m, note)) {
            entry.note = m[1];
            place = kNote;
        } else if (std::regex_match(line, dump_heading)) {
            // A heading is accepted anywhere in the body. It is tested before the note
            // continuation below, or the dumps after a note would be swallowed as part of that
            // note.
            entry.dumps.push_back({line, {}, 0});
            place = kDumps;
        } else if (place == kDumps && std::regex_match(line, m, dump_values)) {
            Entry::Dump& dump = entry.dumps.back();
            EXPECT_EQ(std::stoul(m[1]), dump.values.size()) << "a value line starts with its first index";
            const std::string fields = m[2];
            EXPECT_EQ(fields.size() % 13, 0u);
            // Skips the separating space and keeps the padded field: 26 characters give substr(1,
            // 12) and substr(14, 12).
            for (size_t at = 0; at < fields.size(); at += 13) dump.values.push_back(fields.substr(at + 1, 12));
            ++dump.lines;
        } else if (place == kNote) {
            // The indentation is kept, so a note of "blend" followed by "\n  blend ps ..." reads
            // back exactly as it was passed in.
            entry.note += "\n" + line;  // a note that continues on lines of its own
        } else if ((place == kColors && entry.kind == "COMPUTE") || place == kAfterDepth) {
            // A description is free text with no form of its own, so it is tried after the fixed
            // forms. One that looked like an image or a note line would be parsed as that instead.
            EXPECT_EQ(line.rfind("  ", 0), 0u) << line;
            entry.description = line.substr(2);
            place = kImages;
        } else {
            ADD_FAILURE() << "line out of place: " << line;
        }
    }
    return file;
}

// ---- Running captures ----------------------------------------------------------------------------------------------

class FrameCaptureTest : public testing::Test {
protected:
    void SetUp() override {
        // The directory carries the test's name, so the tests do not see each other's files, and
        // what an earlier run left there is removed. The switches must be read again after setenv,
        // as the capture directory is one of them.
        dir = test_support::process_temp_path("frame_capture") + "/" +
              testing::UnitTest::GetInstance()->current_test_info()->name();
        fs::remove_all(dir);
        setenv("ZELTOR_CAPTURE_DIR", dir.c_str(), 1);
        Common::RereadSwitches();
        Capture::AddDisplayBuffer(kDisplay);
        Capture::AddDisplayBuffer(kSecondDisplay);
    }

    void TearDown() override {
        // With an error code these calls report failure without throwing. Removing the parent
        // fails, and is meant to, while something else is still in it.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
        fs::remove(fs::path(dir).parent_path(), ignored);  // once empty
    }

    // Requests a capture, flips, runs `frames` from the first boundary on and then boundaries until the capture
    // is written; returns the file.
    File Run(const std::function<void()>& frames) {
        // The order is the protocol of a capture: a request alone changes no state, the next flip
        // arms it, and the first boundary after that starts it. That boundary's pass is still open
        // when `frames` runs, so draws made first thing there land in entry 0.
        Capture::Request();
        Capture::OnFlip(kDisplay);
        EXPECT_EQ(Capture::state.load(), Capture::kArmed);
        Boundary();
        EXPECT_EQ(Capture::state.load(), Capture::kCapturing);
        frames();
        // Each round ends one window. 16 is the largest window count WindowsFromText gives, so the
        // limit is enough for any setting and still ends the loop if the capture never finishes.
        for (int i = 0; i < 16 && Capture::state.load() != Capture::kIdle; ++i) {
            Capture::Dispatch(0xFE, 1, 1, 1);  // closes an open pass, so the boundary is no continuation
            Boundary();
        }
        EXPECT_EQ(Capture::state.load(), Capture::kIdle);
        std::vector<fs::path> files;
        for (const auto& item : fs::directory_iterator(dir)) files.push_back(item.path());
        // Captures written within one tick of the file clock have equal times, so the name
        // decides: the shorter first, then alphabetical. This puts "_9.txt" before "_10.txt",
        // which plain string order would not.
        std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) {
            return fs::last_write_time(a) < fs::last_write_time(b) ||
                   (fs::last_write_time(a) == fs::last_write_time(b) && a.string().size() < b.string().size()) ||
                   (fs::last_write_time(a) == fs::last_write_time(b) && a.string().size() == b.string().size() &&
                    a < b);
        });
        if (files.empty()) {
            ADD_FAILURE() << "no capture file";
            // The result has no entries, so callers assert that the list is not empty before they
            // index it.
            return {};
        }
        return Parse(files.back());
    }

    // Has no trailing slash: the expected status texts are built as dir + "/" + file name.
    std::string dir;
};

// The entries of the frames the case ran, from the first boundary's pass to the last window's trailing dispatch.
struct Case {
    const char* what;
    std::function<void()> frames;
    // Gets the parsed entries once the capture is written. Entry 0 is the boundary pass that Run
    // opened, so a case's own passes start at 1 unless they continue that one.
    std::function<void(const std::vector<Entry>&)> check;
};

TEST_F(FrameCaptureTest, EdgeCases) {
    std::vector<uint8_t> floats(2000);
    for (size_t i = 0; i < floats.size(); ++i) floats[i] = uint8_t(i * 7);
    const Case kCases[] = {
        {"three windows, two markers, the boundary pass recorded after each",
         [] { Draw(); },
         [](const std::vector<Entry>& e) {
             // With three windows the entries are: 0 pass, 1 dispatch, 2 marker, 3 pass, 4
             // dispatch, 5 marker, 6 pass, 7 dispatch. The boundary that ends the last window
             // writes neither a marker nor a pass.
             ASSERT_EQ(e.size(), 8u);
             EXPECT_EQ(e[0].count, 1u);
             for (size_t marker : {2u, 5u}) {
                 EXPECT_TRUE(e[marker].IsMarker());
                 EXPECT_EQ(e[marker].count, 0u);
                 EXPECT_EQ(e[marker].indices, 0u);
                 EXPECT_TRUE(e[marker].shaders.empty());
                 EXPECT_TRUE(e[marker].colors.empty());
                 EXPECT_EQ(e[marker].depth, "-");
                 EXPECT_EQ(e[marker + 1].colors, std::vector<std::string>{"0x100000000 B8G8R8A8Unorm 1280x720"});
             }
         }},
        {"two colour targets with a display buffer, and depth alone, are no boundaries",
         [] {
             // A boundary takes a display buffer as the single colour target. Here one pass has a
             // second target and the other has no colour target at all.
             Pass({&kTargetInfo, &kDisplayInfo});
             Pass({}, &kDepthInfo);
         },
         [](const std::vector<Entry>& e) {
             ASSERT_GE(e.size(), 3u);
             EXPECT_EQ(e[1].colors.size(), 2u);
             EXPECT_TRUE(e[2].colors.empty());
             EXPECT_EQ(e[2].depth, "0x300000000 D32Sfloat 640x360");
             EXPECT_FALSE(e[3].IsMarker()) << "the first marker follows the closing dispatch";
             EXPECT_TRUE(e[4].IsMarker());
         }},
        {"a pass with the open pass's targets continues it; a dispatch between closes it",
         [] {
             Pass({&kTargetInfo}, &kDepthInfo, "first");
             Draw();
             // Continues entry 1, whose count becomes 2. The entry keeps the description it was
             // opened with, so "second" appears nowhere.
             Pass({&kTargetInfo}, &kDepthInfo, "second");
             Draw();
             Capture::Dispatch(0xC1, 2, 2, 1);
             Pass({&kTargetInfo}, &kDepthInfo, "third");
             Draw();
             // The colour target is the same but the depth target is gone. Both have to match for
             // a pass to be continued, so this opens a new entry.
             Pass({&kTargetInfo}, nullptr, "other depth");
         },
         [](const std::vector<Entry>& e) {
             ASSERT_GE(e.size(), 5u);
             EXPECT_EQ(e[1].description, "first");
             EXPECT_EQ(e[1].count, 2u);
             EXPECT_EQ(e[2].kind, "COMPUTE");
             EXPECT_EQ(e[3].description, "third");
             EXPECT_EQ(e[3].count, 1u);
             EXPECT_EQ(e[4].description, "other depth");
             EXPECT_EQ(e[4].depth, "-");
         }},
        {"a boundary pass that continues the open display pass is no boundary",
         [] {
             Draw();
             // Entry 0 is still open with this same target, so both draws are counted there. The
             // first marker is entry 2, after Run's closing dispatch.
             Boundary();
             Draw();
         },
         [](const std::vector<Entry>& e) {
             ASSERT_GE(e.size(), 3u);
             EXPECT_EQ(e[0].count, 2u);
             EXPECT_TRUE(e[2].IsMarker()) << "only the boundary after the dispatch counts";
         }},
        {"dispatches of one shader in a row share an entry with the first group counts",
         [] {
             Capture::Dispatch(0xC1, 4, 2, 1);
             Capture::Dispatch(0xC1, 8, 8, 8);
             Capture::Dispatch(0xC1, 1, 1, 1);
             // Another shader ends the run of three, so the 0xC1 dispatch after it starts an entry
             // of its own with count 1. Run's closing dispatch uses 0xFE and joins neither.
             Capture::Dispatch(0xC2, 1, 1, 1);
             Capture::Dispatch(0xC1, 1, 1, 1);
         },
         [](const std::vector<Entry>& e) {
             ASSERT_GE(e.size(), 4u);
             EXPECT_EQ(e[1].kind, "COMPUTE");
             EXPECT_EQ(e[1].count, 3u);
             EXPECT_EQ(e[1].note, "groups 4x2x1");
             EXPECT_EQ(e[1].shaders, std::vector<std::string>{"00000000000000c1"});
             EXPECT_TRUE(e[1].colors.empty());
             EXPECT_EQ(e[2].shaders, std::vector<std::string>{"00000000000000c2"});
             EXPECT_EQ(e[3].count, 1u);
         }},
        {"an instance count of 0 counts the indices once",
         [] {
             // 6 x 1 for the instance count of 0, plus 6 x 3, makes the 24 indices expected.
             Draw(6, 0);
             Draw(6, 3);
         },
         [](const std::vector<Entry>& e) { EXPECT_EQ(e[0].indices, 24u); }},
        {"dumps of 6 and 2,000 bytes: one value, and 256 values on 32 lines",
         [&floats] {
             // Buffers are handed over before the draw they belong to. Of the 6 bytes one whole
             // float is printed and 2 bytes are left over; of the 2,000 the first 1,024 are
             // printed, which is 256 floats. The null pointer after them gives no dump.
             Capture::Buffer(0xA5, 0, 0x5000, floats.data(), 6);
             Capture::Buffer(0xB6, 3, 0x6000, floats.data(), floats.size());
             Capture::Buffer(0xB6, 4, 0x7000, nullptr, 64);
             Draw();
         },
         [](const std::vector<Entry>& e) {
             ASSERT_EQ(e[0].dumps.size(), 2u);
             EXPECT_EQ(e[0].dumps[0].heading, "  buffer stage 00000000000000a5 slot 0 at 0x5000 size 6:");
             EXPECT_EQ(e[0].dumps[0].values.size(), 1u);
             EXPECT_EQ(e[0].dumps[1].heading, "  buffer stage 00000000000000b6 slot 3 at 0x6000 size 2000:");
             EXPECT_EQ(e[0].dumps[1].values.size(), 256u);
             EXPECT_EQ(e[0].dumps[1].lines, 32u);
         }},
        {"the fifth and later draws of a pass keep no dumps",
         [&floats] {
             for (int i = 0; i < 6; ++i) {
                 // The slot number is the draw's index, so finding slot 3 in the last dump shows
                 // that the first four draws were kept and not the last four.
                 Capture::Buffer(0xA5, uint32_t(i), 0x5000, floats.data(), 16);
                 Draw();
             }
         },
         [](const std::vector<Entry>& e) {
             EXPECT_EQ(e[0].count, 6u);
             ASSERT_EQ(e[0].dumps.size(), 4u);
             EXPECT_NE(e[0].dumps[3].heading.find("slot 3 "), std::string::npos);
         }},
        {"an empty colour slot and a pass without depth print -; images once each, notes appended",
         [] {
             Pass({&kTargetInfo, nullptr});
             // The second argument chooses the wording: false gives "samples", true gives
             // "writes". The repeated call must not add a second line.
             Capture::Sampled(kTargetInfo, false);
             Capture::Sampled(kTargetInfo, false);
             Capture::Sampled(kDepthInfo, true);
             Draw();
             Capture::Note("blend");
             Capture::Note("\n  blend ps 000000b6 idx 1");
         },
         [](const std::vector<Entry>& e) {
             ASSERT_GE(e.size(), 2u);
             EXPECT_EQ(e[1].colors, (std::vector<std::string>{"0x200000000 R16G16B16A16Sfloat 640x360", "-"}));
             EXPECT_EQ(e[1].depth, "-");
             EXPECT_EQ(e[1].images, (std::vector<std::string>{"samples 0x200000000 R16G16B16A16Sfloat 640x360",
                                                              "writes  0x300000000 D32Sfloat 640x360"}));
             EXPECT_EQ(e[1].note, "blend\n  blend ps 000000b6 idx 1");
         }},
        {"at most 8 shaders and 32 images an entry, 64 pending images",
         [] {
             std::vector<VideoCore::ImageInfo> images;
             // 70 distinct addresses exceed both image limits, though the file shows just the
             // entry's 32. The six draws below bring 12 distinct shader hashes, of which 8 are
             // kept.
             for (uint64_t i = 0; i < 70; ++i) images.push_back(Info(0x4'0000'0000 + i * 0x1000));
             for (const VideoCore::ImageInfo& image : images) Capture::Sampled(image, false);
             for (uint64_t i = 0; i < 6; ++i) Capture::Draw(0x100 + i, 0x200 + i, 3, 1);
         },
         [](const std::vector<Entry>& e) {
             EXPECT_EQ(e[0].shaders.size(), 8u);
             EXPECT_EQ(e[0].images.size(), 32u);
         }},
        {"an invalid format is named by its value",
         [] {
             // `odd` is gone when the file is written, so the capture must not depend on the
             // pointer after the pass has begun. The expected text is how Vulkan-Hpp's to_string
             // spells a value without an enumerator.
             const VideoCore::ImageInfo odd = Info(kTarget, vk::Format(0x7fff1234), 8, 8);
             Pass({&odd});
         },
         [](const std::vector<Entry>& e) {
             ASSERT_GE(e.size(), 2u);
             EXPECT_EQ(e[1].colors, std::vector<std::string>{"0x200000000 invalid ( 7fff1234 ) 8x8"});
         }},
    };
    uint32_t sequence = 0;
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        const File file = Run(c.frames);
        ++sequence;
        // The number in the file name has to go up by one with each case, starting at 1.
        EXPECT_TRUE(file.name.ends_with("_" + std::to_string(sequence) + ".txt")) << file.name;
        EXPECT_EQ(file.presented, "0x100000000");
        ASSERT_FALSE(file.entries.empty());
        // The status counts all entries as passes, dispatches and markers included.
        EXPECT_EQ(Capture::LastResult(),
                  "Frame captured (" + std::to_string(file.entries.size()) + " passes): " + dir + "/" + file.name);
        // An ASSERT inside a check returns from that lambda alone, so the remaining cases still
        // run after one fails.
        c.check(file.entries);
    }
}

// The dumped values as Python prints the same bytes read as little-endian floats.
TEST_F(FrameCaptureTest, BufferDumpsMatchPythonStruct) {
    // 257 floats and 2 bytes, just past the 1,024 bytes a dump prints, so both the limit and the
    // leftover bytes are covered.
    std::vector<uint8_t> bytes(1030);
    uint32_t seed = 27;
    // Unsigned arithmetic wraps, so the fixed seed gives the same bytes on each run. The lowest 8
    // bits after the shift are taken.
    for (uint8_t& byte : bytes) byte = uint8_t((seed = seed * 1103515245 + 12345) >> 16);
    // Values of every kind: zero, negative zero, denormal, infinity, NaN, large and small.
    const float specials[] = {0.0f, -0.0f, 1e-40f, INFINITY, -INFINITY, NAN, 123456789.0f, 1.5e-7f, -2.25f, 1.0f};
    // Overwrites the first 40 bytes; the rest stay pseudo-random.
    std::memcpy(bytes.data(), specials, sizeof specials);
    // Beside the capture directory and not in it, because Run takes the newest file in there for
    // the capture.
    const std::string data_path = dir + ".bin";
    fs::create_directories(fs::path(dir).parent_path());
    std::ofstream(data_path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    const File file = Run([&] {
        Capture::Buffer(0xA5, 1, 0x5000, bytes.data(), bytes.size());
        Draw();
    });
    ASSERT_FALSE(file.entries.empty());
    ASSERT_EQ(file.entries[0].dumps.size(), 1u);
    // The script repeats the dump's rules: at most 1,024 bytes, whole floats only, each printed
    // with %12.6g. Both the padding and the spelling of nan and inf have to agree.
    const std::string command = std::string(ZELTOR_PYTHON) +
                                " -c \"import struct,sys; d=open(sys.argv[1],'rb').read()[:1024]; "
                                "print('\\n'.join('%12.6g' % v for (v,) in struct.iter_unpack('<f', "
                                "d[:len(d)//4*4])))\" " + data_path;
    std::string expected;
    // If the interpreter cannot be started, `expected` stays empty and the comparison fails. fgets
    // keeps the line ends, so `got` adds one after each value.
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[64];
        while (std::fgets(buffer, sizeof buffer, pipe)) expected += buffer;
        pclose(pipe);
    }
    std::string got;
    for (const std::string& value : file.entries[0].dumps[0].values) got += value + "\n";
    EXPECT_EQ(got, expected);
    EXPECT_EQ(file.entries[0].dumps[0].values.size(), 256u);
    // TearDown removes the parent directory only when it is empty, so this file has to go first.
    fs::remove(data_path);
}

// The windows of a capture follow ZELTOR_CAPTURE_WINDOWS (read once; ctest runs this under several values).
TEST_F(FrameCaptureTest, WindowsFollowTheEnvironment) {
    const uint32_t windows = Capture::WindowsFromText(std::getenv("ZELTOR_CAPTURE_WINDOWS"));
    const File file = Run([] {});
    size_t markers = 0;
    for (const Entry& entry : file.entries) markers += entry.IsMarker();
    // Markers stand between windows: the first boundary opens the capture and the last one closes
    // it, so 3 windows have 2 markers and 1 window has none.
    EXPECT_EQ(markers, windows - 1);
}

// Unset gives the default of 3, while text that is set is clamped to 1 to 16. Text without a
// number counts as 0 and so becomes 1, not the default.
TEST(FrameCaptureWindows, FromText) {
    const struct {
        const char* text;
        uint32_t windows;
    } kCases[] = {{nullptr, 3}, {"1", 1}, {"0", 1}, {"-4", 1}, {"many", 1}, {"5", 5}, {"16", 16}, {"40", 16}};
    for (const auto& c : kCases)
        EXPECT_EQ(Capture::WindowsFromText(c.text), c.windows) << (c.text ? c.text : "unset");
}

TEST_F(FrameCaptureTest, AnUnwritableDirectoryIsReported) {
    fs::create_directories(fs::path(dir).parent_path());
    std::ofstream(dir).put('x');  // a file where the directory should be
    Capture::Request();
    Capture::OnFlip(kDisplay);
    Boundary();
    // Run cannot be used, as it expects a file. Three rounds end the default three windows, and
    // the capture must return to idle even though its write fails.
    for (int i = 0; i < 3; ++i) {
        Capture::Dispatch(0xFE, 1, 1, 1);
        Boundary();
    }
    EXPECT_EQ(Capture::state.load(), Capture::kIdle);
    EXPECT_TRUE(Capture::LastResult().starts_with("Capture failed: cannot write " + dir + "/frame_"));
    fs::remove(dir);
}

// A disk that fills during the write: no capture file is left, and the status names the reason.
TEST_F(FrameCaptureTest, AWriteCutShortLeavesNoFileAndSaysWhy) {
    // Created up front so that the check at the end has a directory to look into.
    fs::create_directories(dir);
    Capture::Request();
    Capture::OnFlip(kDisplay);
    Boundary();
    // A draw's buffer dump makes the file a few KiB, more than the limit, which the captured output stays below.
    const std::vector<float> values(256, 1.5f);
    Pass({&kTargetInfo});
    Capture::Buffer(0xA5, 0, 0x5000, values.data(), values.size() * sizeof(float));
    Draw();
    testing::internal::CaptureStdout();
    {
        // The limit ends with this block, so it covers the capture's write but not reading back
        // the output or what the test prints afterwards.
        const test_support::file_size_limit limit(1024);
        for (int i = 0; i < 3; ++i) {
            Capture::Dispatch(0xFE, 1, 1, 1);
            Boundary();
        }
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(Capture::state.load(), Capture::kIdle);
    const std::string result = Capture::LastResult();
    EXPECT_TRUE(result.starts_with("Capture failed: cannot write " + dir + "/frame_")) << result;
    EXPECT_TRUE(result.ends_with(".txt (File too large)")) << result;
    // Both lines: the failed write, then the status text.
    const std::string path = result.substr(std::string("Capture failed: cannot write ").size());
    // `path` still carries the reason in brackets, so this checks that the first line names it
    // too.
    EXPECT_EQ(out, "Frame capture: cannot write " + path + "\nFrame capture: " + result + "\n");
    EXPECT_TRUE(fs::is_empty(dir));
}

// Arming: only a request or the trigger file arms, and a trigger file arms only once it is gone.
TEST_F(FrameCaptureTest, TriggerFileArmsOnlyWhenRemoved) {
    // The test entry points ZELTOR_CAPTURE_TRIGGER at a path of its own (read at the process's first flip).
    const char* const trigger_env = std::getenv("ZELTOR_CAPTURE_TRIGGER");
    if (trigger_env == nullptr)
        GTEST_SKIP() << "ZELTOR_CAPTURE_TRIGGER is not set";
    const std::string trigger = trigger_env;
    fs::remove_all(trigger);
    // The address is no registered display buffer, yet it is remembered: LastFlipped follows each
    // flip, armed or not.
    Capture::OnFlip(0x1234);
    EXPECT_EQ(Capture::state.load(), Capture::kIdle) << "no file, no request";
    EXPECT_EQ(Capture::LastFlipped(), 0x1234u);

    // A trigger that cannot be removed (a directory with something in it) arms nothing, flip after flip.
    fs::create_directories(trigger + "/kept");
    // Several flips, because the file is looked for again at each one and a failed removal must
    // not arm on a later try either.
    for (int flip = 0; flip < 3; ++flip) {
        Capture::OnFlip(kDisplay);
        EXPECT_EQ(Capture::state.load(), Capture::kIdle);
    }
    EXPECT_TRUE(fs::exists(trigger + "/kept"));
    fs::remove_all(trigger);

    std::ofstream(trigger).put('1');
    testing::internal::CaptureStdout();
    Capture::OnFlip(kDisplay);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Frame capture: armed\n");
    EXPECT_TRUE(Capture::IsArmed());
    EXPECT_FALSE(fs::exists(trigger));

    // A request while armed stays pending and arms the next capture after this one ends.
    testing::internal::CaptureStdout();
    Capture::Request();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Frame capture: Capturing the next frame...\n");
    Boundary();
    for (int i = 0; i < 3; ++i) {
        Capture::Dispatch(0xFE, 1, 1, 1);
        Boundary();
    }
    ASSERT_EQ(Capture::state.load(), Capture::kIdle);
    // No new request is made here. The one made while armed was left waiting through the capture,
    // and this flip picks it up.
    Capture::OnFlip(kDisplay);
    EXPECT_TRUE(Capture::IsArmed());
}

// A game whose passes never draw into a display buffer alone keeps a capture armed: after 60 flips it says so, once
// per arming, with the passes it saw since; a capture that starts says nothing of the kind.
TEST_F(FrameCaptureTest, AnArmedCaptureThatNeverStartsSaysWhyOnce) {
    const std::string why = "Frame capture: still armed after 60 flips: a capture starts at a pass whose only colour "
                            "target is a display buffer, and none of the 2 passes since it was armed was one\n";
    // Two armings that wait show that the message comes again for a new arming and that its pass
    // count starts over. The third starts at once and must stay silent.
    for (const bool starts : {false, false, true}) {
        SCOPED_TRACE(starts);
        Capture::Request();
        Capture::OnFlip(kDisplay);
        ASSERT_TRUE(Capture::IsArmed());
        Pass({&kTargetInfo});
        Pass({&kDisplayInfo, &kTargetInfo});  // the display buffer, but not alone
        if (starts)
            Boundary();
        testing::internal::CaptureStdout();
        // More than three times the 60 flips, so a message repeated at that interval would show up
        // in the output.
        for (int flip = 0; flip < 200; ++flip) Capture::OnFlip(kDisplay);
        const std::string out = testing::internal::GetCapturedStdout();
        EXPECT_EQ(out, starts ? "" : why);
        // The status text is the printed line without its "Frame capture: " prefix, which is 15
        // characters long, and without the line end.
        EXPECT_EQ(Capture::LastResult() + "\n", starts ? "Capturing the next frame...\n" : why.substr(15));
        // The waiting capture still starts when such a pass comes.
        if (!starts)
            Boundary();
        ASSERT_EQ(Capture::state.load(), Capture::kCapturing);
        for (int i = 0; i < 16 && Capture::state.load() != Capture::kIdle; ++i) {
            Capture::Dispatch(0xFE, 1, 1, 1);
            Boundary();
        }
        ASSERT_EQ(Capture::state.load(), Capture::kIdle);
    }
}

// Registers 20 buffers, so lookups have to work on both sides of the sixteenth.
TEST(FrameCaptureRegistry, DisplayBuffersPastTheFirstSixteen) {
    for (uint64_t i = 0; i < 20; ++i) Capture::AddDisplayBuffer(0x9'0000'0000 + i * 0x100000);
    Capture::AddDisplayBuffer(0x9'0000'0000);  // no duplicate
    for (uint64_t i = 0; i < 20; ++i) EXPECT_TRUE(Capture::IsDisplayBuffer(0x9'0000'0000 + i * 0x100000)) << i;
    // The address one step after the last registered one must not match, and neither must 0, so an
    // unused place in the registry may not count as a buffer.
    EXPECT_FALSE(Capture::IsDisplayBuffer(0x9'0000'0000 + 20 * 0x100000));
    EXPECT_FALSE(Capture::IsDisplayBuffer(0));
}

}  // namespace
