// Reading values from a param.sfo file, including files whose tables point outside what was read.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "common/switches.h"
#include "platform/file.h"
#include "runtime/startup.h"
#include "tests/support/run_process.h"

namespace {

// The data bytes go into the file as given, so a text entry brings its own closing NUL and an
// integer its bytes lowest first.
struct sfo_entry {
    const char* key;
    uint16_t format;
    std::string data;
};

void put16(std::string& s, size_t at, uint16_t v) {
    s[at] = char(v), s[at + 1] = char(v >> 8);
}
// Writes the lowest byte first over bytes that must already exist: 0x46535000 at 0 becomes 00 50
// 53 46.
void put32(std::string& s, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = char(v >> (8 * i));
}

// Lays the file out as a 20-byte header, 16 bytes per entry, the keys, then the data. Header
// positions count from the start of the file, entry offsets from the start of the key or data
// table.
std::string make_sfo(const std::vector<sfo_entry>& entries) {
    std::string keys, data;
    std::string file(20 + 16 * entries.size(), '\0');
    put32(file, 0, 0x46535000);
    for (size_t i = 0; i < entries.size(); ++i) {
        const size_t e = 20 + 16 * i;
        // Taken before this entry is appended, the sizes so far are its offsets: after TITLE with
        // 11 data bytes, the next entry gets key offset 6 and data offset 11.
        put16(file, e, uint16_t(keys.size()));
        put16(file, e + 2, entries[i].format);
        put32(file, e + 4, uint32_t(entries[i].data.size()));
        put32(file, e + 8, uint32_t(entries[i].data.size()));
        put32(file, e + 12, uint32_t(data.size()));
        keys += entries[i].key;
        keys += '\0';
        data += entries[i].data;
    }
    // The file still ends after the entries here, so its size is where the keys begin: 20 + 16 * 3
    // = 68 for three entries.
    put32(file, 8, uint32_t(file.size()));
    put32(file, 12, uint32_t(file.size() + keys.size()));
    put32(file, 16, uint32_t(entries.size()));
    return file + keys + data;
}

class Sfo : public ::testing::Test {
protected:
    test_support::scratch_directory dir{"sfo"};
    std::string write(const std::string& bytes) {
        const std::string path = dir.path() + "/param.sfo";
        const int fd = platform::file_open(path.c_str(), platform::file_mode::write_truncate);
        platform::file_write(fd, bytes.data(), bytes.size());
        platform::file_close(fd);
        return path;
    }
};

TEST_F(Sfo, TextAndIntegerValues) {
    // The lengths are explicit because a string built from a bare literal would stop at the first
    // NUL and lose it.
    const std::string path = write(make_sfo({{"TITLE", 0x0204, std::string("Brave Game\0", 11)},
                                             {"ATTRIBUTE", 0x0404, std::string("\x21\x43\x65\x07", 4)},
                                             {"TITLE_ID", 0x0204, std::string("CUSA01234\0", 10)}}));
    char text[64];
    uint32_t value = 0;
    EXPECT_EQ(sfo_value(path.c_str(), "TITLE", text, sizeof text, nullptr), 1);
    EXPECT_STREQ(text, "Brave Game");
    EXPECT_EQ(sfo_value(path.c_str(), "ATTRIBUTE", nullptr, 0, &value), 1);
    EXPECT_EQ(value, 0x07654321u);
    char small[5];
    EXPECT_EQ(sfo_value(path.c_str(), "TITLE_ID", small, sizeof small, nullptr), 1);
    EXPECT_STREQ(small, "CUSA") << "cut to the buffer";
    EXPECT_EQ(sfo_value(path.c_str(), "TITLE_I", text, sizeof text, nullptr), 0) << "keys match whole";
    EXPECT_EQ(sfo_value(path.c_str(), "APP_VER", text, sizeof text, nullptr), 0);
}

TEST_F(Sfo, BrokenFilesFindNothing) {
    std::string wrong_magic = make_sfo({{"TITLE", 0x0204, "x"}});
    wrong_magic[0] = 'X';
    std::string data_outside = make_sfo({{"TITLE", 0x0204, "abc"}});
    put32(data_outside, 20 + 12, 0x7FFFFFFF);
    std::string count_past_end = make_sfo({{"TITLE", 0x0204, "abc"}});
    // A million entries would need 16,000,020 bytes, while this file has 45. The one real entry
    // points outside as well, so matching its key must not yield a value either.
    put32(count_past_end, 16, 1000000);
    put32(count_past_end, 20 + 12, 0x7FFFFFFF);
    char text[16];
    // The first case is the right magic with nothing after it.
    for (const std::string& bytes : {std::string("\x00\x50\x53\x46", 4), wrong_magic, data_outside, count_past_end})
        EXPECT_EQ(sfo_value(write(bytes).c_str(), "TITLE", text, sizeof text, nullptr), 0);
    EXPECT_EQ(sfo_value((dir.path() + "/missing.sfo").c_str(), "TITLE", text, sizeof text, nullptr), 0);
}

TEST(WindowSize, LimitsOfTheRequestedSize) {
    struct {
        const char* value;
        uint32_t width, height;
    } const cases[] = {
        {"1280x720", 1280, 720}, {"639x480", 1920, 1080}, {"640x360", 640, 360}, {"7680x4320", 7680, 4320},
        {"7681x4320", 1920, 1080}, {"800", 1920, 1080}, {"x", 1920, 1080}, {"banana", 1920, 1080},
    };
    for (const auto& c : cases) {
        setenv("ZELTOR_WINDOW_SIZE", c.value, 1);
        Common::RereadSwitches();
        uint32_t w, h;
        testing::internal::CaptureStderr();
        window_size(&w, &h);
        const std::string warning = testing::internal::GetCapturedStderr();
        EXPECT_EQ(w, c.width) << c.value;
        EXPECT_EQ(h, c.height) << c.value;
        // A size not taken says so, with the size that applies.
        const bool taken = w != 1920 || h != 1080;
        // No case asks for 1920x1080 itself, so that result means the request was refused; such a
        // case would need a different test for the warning.
        EXPECT_EQ(warning, taken ? std::string()
                                 : std::string("ZELTOR_WINDOW_SIZE: value \"") + c.value +
                                       "\" not taken (WIDTHxHEIGHT within 640x360 to 7680x4320); 1920x1080 applies\n")
            << c.value;
    }
    // Later tests in this process must not see the last case's value.
    unsetenv("ZELTOR_WINDOW_SIZE");
    Common::RereadSwitches();
}

}  // namespace
