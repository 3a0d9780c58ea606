// The miscellaneous module: the URI escaper against Python's urllib, the time-zone conversions in POSIX TZ zones,
// and the rows' fixed answers through the module's table.
#include "runtime/stubs.h"

#include <gtest/gtest.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <cstdio>
#include <sstream>
#include <string>
#include <thread>

#include "runtime/module_resolvers.h"
#include "tests/runtime/served.h"

namespace {

// Decodes two hex digits at a time, so "412f" gives "A/"; a lone last digit is ignored. "-" stands
// for the empty string, because reading words with >> cannot deliver an empty one.
std::string bytes_of_hex(const std::string& hex) {
    std::string out;
    if (hex == "-") return out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(char(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// The script prints pairs of words: the input in hex and the escaped text expected for it. Each
// input goes through two calls, one that only asks for the size and one that writes into a buffer
// of exactly that size.
TEST(Stubs, UriEscapingMatchesUrllib) {
    const std::string command = std::string(ZELTOR_PYTHON) + " " + ZELTOR_SOURCE_DIR + "/tests/runtime/uri_cases.py";
    FILE* pipe = popen(command.c_str(), "r");
    ASSERT_NE(pipe, nullptr);
    std::string text;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) text.append(buffer, n);
    pclose(pipe);
    std::istringstream lines(text);
    std::string hex, want;
    int count = 0;
    while (lines >> hex >> want) {
        if (want == "-") want.clear();
        const std::string input = bytes_of_hex(hex);
        SCOPED_TRACE(hex);
        uint64_t required = 0;
        // With no buffer and a size of 0 the call still succeeds and reports the size needed,
        // which counts the terminating zero.
        ASSERT_EQ(guest_http_uri_escape(nullptr, &required, 0, input.c_str()), 0);
        EXPECT_EQ(required, want.size() + 1);
        // The four extra '#' are a guard. The string comparison stops at the terminating zero, so
        // only out[required] shows whether the call wrote past the size it was given.
        std::string out(required + 4, '#');
        ASSERT_EQ(guest_http_uri_escape(out.data(), nullptr, required, input.c_str()), 0);
        EXPECT_STREQ(out.c_str(), want.c_str());
        EXPECT_EQ(out[required], '#');
        ++count;
    }
    // A script that fails to start or stops early yields fewer pairs, and with none at all the
    // loop above would check nothing and pass.
    EXPECT_EQ(count, 400);

    char small[16];
    uint64_t required = 0;
    // The space and the slash grow to three characters each, so the text takes 4 + 3 + 3 = 10 and
    // the zero makes 11. A size of 10 is one short: the call fails but still reports 11, and the
    // next call fits exactly.
    EXPECT_EQ(guest_http_uri_escape(small, &required, 10, "a b/x~"), int32_t(0x80431104));
    EXPECT_EQ(required, 11u);
    EXPECT_EQ(guest_http_uri_escape(small, &required, 11, "a b/x~"), 0);
    EXPECT_STREQ(small, "a%20b%2Fx~");
    EXPECT_EQ(guest_http_uri_escape(small, &required, 16, ""), 0);
    EXPECT_EQ(required, 1u);
    EXPECT_STREQ(small, "");
    EXPECT_EQ(guest_http_uri_escape(small, &required, 16, nullptr), int32_t(0x804311FE));
}

// TZ belongs to the whole process, and tzset makes the C library read it again. The destructor
// sets UTC0 rather than the earlier value, so later code in this process sees UTC.
struct zone_scope {
    explicit zone_scope(const char* tz) { setenv("TZ", tz, 1), tzset(); }
    ~zone_scope() { setenv("TZ", "UTC0", 1), tzset(); }
};

TEST(Stubs, TimeZoneConversions) {
    struct zone_case {
        const char* tz;
        int64_t at;  // seconds since 1970
        // Both are seconds to add to UTC. A POSIX TZ string counts the other way, west of UTC, so
        // "UTC-05:30" is 5 * 3600 + 30 * 60 = 19800 and "<-0330>3:30" is -12600.
        int32_t standard, daylight;
    };
    const int64_t summer = 1719835200;  // 2024-07-01 12:00 UTC
    const int64_t winter = 1704110400;  // 2024-01-01 12:00 UTC
    const zone_case table[] = {
        {"CET-1CEST,M3.5.0,M10.5.0/3", summer, 3600, 3600},
        {"CET-1CEST,M3.5.0,M10.5.0/3", winter, 3600, 0},
        {"<-0330>3:30", summer, -12600, 0},
        {"UTC-05:30", winter, 19800, 0},
        {"UTC0", summer, 0, 0},
    };
    for (const zone_case& c : table) {
        SCOPED_TRACE(c.tz);
        zone_scope zone(c.tz);
        int64_t utc = 0;
        guest_zone_record record{};
        // No row expects -1, so a call that leaves this unwritten fails the check.
        int32_t daylight = -1;
        ASSERT_EQ(guest_convert_localtime_to_utc(c.at, 0, &utc, &record, &daylight), 0);
        // The same number is read as local time here and as UTC in the second conversion, so the
        // offsets are subtracted here and added there. In the first row 7200 seconds come off.
        // Both instants lie months away from a clock change, so either reading falls in the same
        // season.
        EXPECT_EQ(utc, c.at - c.standard - c.daylight);
        // This field counts minutes west and leaves daylight time out: 3600 gives -60 in summer
        // and winter alike, and -12600 gives 210.
        EXPECT_EQ(record.minutes_west, -c.standard / 60);
        EXPECT_EQ(record.daylight_minutes, c.daylight / 60);
        EXPECT_EQ(daylight, c.daylight);
        int64_t local = 0;
        guest_local_zone_record back{};
        ASSERT_EQ(guest_convert_utc_to_localtime(c.at, &local, &back, &daylight), 0);
        EXPECT_EQ(local, c.at + c.standard + c.daylight);
        EXPECT_EQ(back.utc, c.at);
        EXPECT_EQ(back.standard_offset, c.standard);
        EXPECT_EQ(back.daylight_offset, c.daylight);
    }
    EXPECT_EQ(guest_convert_localtime_to_utc(0, 0, nullptr, nullptr, nullptr), int32_t(0x80020016));
}

TEST(Stubs, KernelQueries) {
    EXPECT_EQ(guest_kernel_error(2), int32_t(0x80020002));
    EXPECT_EQ(guest_kernel_error(0), 0);
    // The flags asked for below sit in the second word, where bits 57 and 3 are set. Asking for 57
    // finds a set bit and asking for 4 a clear one, next to the set bit 3. 58 is refused, so 57 is
    // the last number accepted.
    uint64_t record[2] = {0, 1ull << 57 | 1ull << 3};
    // Starts at 9, neither of the two answers, so the first check also proves that the call writes
    // it.
    uint32_t out = 9;
    EXPECT_EQ(guest_title_workaround_is_enabled(record, 57, &out), 0);
    EXPECT_EQ(out, 1u);
    EXPECT_EQ(guest_title_workaround_is_enabled(record, 4, &out), 0);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(guest_title_workaround_is_enabled(record, 58, &out), int32_t(0x80020016));
    EXPECT_EQ(guest_title_workaround_is_enabled(nullptr, 1, &out), int32_t(0x8002000E));

    unsigned char info[80];
    // The fill makes untouched bytes visible: byte 71 must become 0 while byte 72 keeps 0x55, so
    // the call may write no further than the first 72 bytes.
    std::memset(info, 0x55, sizeof info);
    EXPECT_EQ(guest_get_app_info(2, info), int32_t(0x80020001));
    EXPECT_EQ(guest_get_app_info(-1, info), 0);
    EXPECT_STREQ(reinterpret_cast<char*>(info + 16), "CUSA00000");
    EXPECT_EQ(info[44], 1);
    EXPECT_EQ(info[71], 0);
    EXPECT_EQ(info[72], 0x55);

    // Each thread keeps the id it was first given; ids count from where the process is.
    const uint32_t mine = guest_pthread_getthreadid();
    EXPECT_EQ(guest_pthread_getthreadid(), mine);
    uint32_t other = 0;
    // The join comes before the comparison, so the new thread's write to other is complete. The
    // expected mine + 1 needs that no further thread asks for its first id in between.
    std::thread([&] { other = guest_pthread_getthreadid(); }).join();
    EXPECT_EQ(other, mine + 1);

    unsigned char unwind[304];
    std::memset(unwind, 0x55, sizeof unwind);
    EXPECT_EQ(guest_get_module_info_for_unwind(0, 3, unwind), int32_t(0x80020016));
    // The call was refused, yet the last of the 304 bytes changed from 0x55 to 0: the record is
    // cleared even when an error is returned.
    EXPECT_EQ(unwind[303], 0);
    EXPECT_EQ(guest_get_module_info_for_unwind(0, 0, nullptr), int32_t(0x8002000E));
}

TEST(Stubs, FixedAnswersThroughTheTable) {
    struct fixed_case {
        const char* name;
        const char* library;
        int32_t result;
    };
    const fixed_case table[] = {
        {"sceKernelIsNeoMode", "libkernel", 0},
        {"sceKernelInternalMemoryGetModuleSegmentInfo", "libkernel", int32_t(0x80020003)},
        {"sceSslGetNotAfter", "libSceSsl", int32_t(0x8095F00D)},
        {"sceContentExportInit", "libSceContentExport", int32_t(0x809D3FFF)},
        {"sceShareUtilityOpenShareMenu", "libSceShareUtility", int32_t(0x80A90002)},
        {"sceJpegEncEncode", "libSceJpegEnc", int32_t(0x80650108)},
        {"sceContentDeleteById", "libSceContentDelete", int32_t(0x80A80004)},
        {"sceContentSearchInit", "libSceContentSearch", int32_t(0x80AA0002)},
        {"sceShareUtilityTerminate", "libSceShareUtility", 0},
    };
    for (const fixed_case& c : table) {
        SCOPED_TRACE(c.name);
        // Looks the function up by name and library, as an import would be, and calls it without
        // arguments, since its answer is fixed.
        auto* row = served<int32_t()>(runtime_zeltor_resolve, c.name, c.library);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row(), c.result);
    }
    // The JPEG decoding message is printed once, however many decoding rows are called.
    testing::internal::CaptureStdout();
    for (int i = 0; i < 3; ++i) EXPECT_EQ(guest_jpeg_dec_create(), int32_t(0x80650001));
    std::fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout();
    // At most one line rather than exactly one: an earlier call in the same process may already
    // have printed the message.
    EXPECT_LE(std::count(printed.begin(), printed.end(), '\n'), 1);
    auto* is_nan = served<int32_t(double)>(runtime_zeltor_resolve, "__isnan", "libSceLibcInternal");
    auto* is_finite = served<int32_t(double)>(runtime_zeltor_resolve, "__isfinite", "libSceLibcInternal");
    ASSERT_TRUE(is_nan && is_finite);
    EXPECT_EQ(is_nan(std::nan("")), 1);
    EXPECT_EQ(is_nan(1.0), 0);
    EXPECT_EQ(is_finite(HUGE_VAL), 0);
    EXPECT_EQ(is_finite(-0.0), 1);
}

}  // namespace
