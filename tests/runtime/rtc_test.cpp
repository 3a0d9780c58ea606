// The real-time clock against Python's datetime and email.utils, and the edge cases of its parser and formatter.
#include "tests/support/temp_path.h"
#include "runtime/rtc.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "runtime/module_resolvers.h"

namespace {

const std::string cases_script = std::string(ZELTOR_SOURCE_DIR) + "/tests/runtime/rtc_cases.py";

// Captures only the command's standard output. If popen fails, the result is empty and *status
// stays untouched, so a caller that checks the status must preset it to something other than 0.
// The status is the raw value from pclose, not the exit code, so it is only fit for comparison
// with 0.
std::string run(const std::string& command, int* status = nullptr) {
    std::string out;
    FILE* pipe = popen(command.c_str(), "r");
    if (!pipe) return out;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, n);
    const int s = pclose(pipe);
    if (status) *status = s;
    return out;
}

// The zone is state of the whole process. tzset makes the C library take up the new TZ, which
// localtime_r need not do by itself.
void set_zone(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
}

// The destructor goes back to UTC0, not to the zone that was set before. Scopes therefore must not
// nest: the end of an inner one would leave the rest of the outer one in UTC.
struct zone_scope {
    explicit zone_scope(const char* tz) { set_zone(tz); }
    ~zone_scope() { set_zone("UTC0"); }
};

// Expected ticks come from the function under test itself; the comparison with Python in
// InstantsAgreeWithPython is what ties them to an outside source. A tick is one microsecond,
// counted from 0001-01-01 00:00:00, which is tick 0. EXPECT is used because ASSERT cannot return
// from a function with a result.
uint64_t tick_of(uint16_t y, uint16_t mo, uint16_t d, uint16_t h = 0, uint16_t mi = 0, uint16_t s = 0,
                 uint32_t us = 0) {
    const rtc_datetime r{y, mo, d, h, mi, s, us};
    uint64_t t = 0;
    EXPECT_EQ(guest_rtc_get_tick(&r, &t), 0);
    return t;
}

TEST(Rtc, InstantsAgreeWithPython) {
    std::istringstream lines(run(std::string(ZELTOR_PYTHON) + " " + cases_script + " cases"));
    std::string line;
    int instants = 0, parsed = 0;
    while (std::getline(lines, line)) {
        std::istringstream in(line);
        std::string kind;
        in >> kind;
        SCOPED_TRACE(line);
        if (kind == "I") {
            unsigned y, mo, d, h, mi, s, us, weekday;
            uint64_t tick, time_t_value, file_time;
            in >> y >> mo >> d >> h >> mi >> s >> us >> tick >> weekday >> time_t_value >> file_time;
            const rtc_datetime record{uint16_t(y), uint16_t(mo), uint16_t(d), uint16_t(h), uint16_t(mi),
                                      uint16_t(s), us};
            uint64_t got = 0;
            ASSERT_EQ(guest_rtc_get_tick(&record, &got), 0);
            EXPECT_EQ(got, tick);
            rtc_datetime back{};
            ASSERT_EQ(guest_rtc_set_tick(&back, &tick), 0);
            EXPECT_EQ(std::memcmp(&back, &record, sizeof record), 0);
            EXPECT_EQ(guest_rtc_get_day_of_week(int32_t(y), int32_t(mo), int32_t(d)), int32_t(weekday));
            // Dates before 1970 are expected to give 0, so the variable starts at another value; a
            // call that wrote nothing would otherwise pass.
            int64_t seconds = -1;
            ASSERT_EQ(guest_rtc_get_time_t(&record, &seconds), 0);
            EXPECT_EQ(uint64_t(seconds), time_t_value);
            uint64_t ft = 1;
            ASSERT_EQ(guest_rtc_get_win32_file_time(&record, &ft), 0);
            EXPECT_EQ(ft, file_time);
            // A result of 0 may stand for an instant before 1970, which cannot be turned back.
            // Only later instants make the round trip, and they lose their fraction because time_t
            // counts whole seconds.
            if (time_t_value > 0) {
                rtc_datetime from_seconds{};
                ASSERT_EQ(guest_rtc_set_time_t(&from_seconds, seconds), 0);
                EXPECT_EQ(rtc_tick_of(from_seconds), tick - tick % 1000000);
            }
            ++instants;
        } else if (kind == "P") {
            uint64_t tick;
            in >> tick;
            std::string text;
            std::getline(in, text);
            // Extracting the tick stops at the separating space, which getline then takes as the
            // first character of the text.
            text.erase(0, 1);
            uint64_t got = 0;
            ASSERT_EQ(guest_rtc_parse_date_time(&got, text.c_str()), 0);
            EXPECT_EQ(got, tick);
            ++parsed;
        }
    }
    // A script that failed to start would give no lines and the loop would check nothing, so the
    // counts are what makes such a run fail.
    EXPECT_EQ(instants, 2000);
    EXPECT_EQ(parsed, 800);
}

TEST(Rtc, FormattedTextReadsBackInPython) {
    // Zones without tzdata: a fixed half-hour zone, one west of UTC, and one with daylight saving.
    for (const char* tz : {"UTC-05:30", "<-0330>3:30", "CET-1CEST,M3.5.0,M10.5.0/3", "UTC0"}) {
        SCOPED_TRACE(tz);
        zone_scope zone(tz);
        const std::string path = test_support::process_temp_path("rtc_format.txt");
        std::ofstream out(path);
        uint64_t t = tick_of(1000, 1, 1);
        // About nine years per step. The added i * 7777 microseconds vary the time of day and the
        // fraction; over the whole loop they add up to little more than an hour, so the last
        // instant stays well before the end of 9998.
        const uint64_t step = (tick_of(9998, 12, 31) - t) / 997;
        for (int i = 0; i < 997; ++i, t += step + uint64_t(i) * 7777) {
            char text[64];
            ASSERT_EQ(guest_rtc_format_rfc2822_local_time(text, &t), 0);
            // The text carries no fraction of a second, so both readers are held to the tick
            // rounded down to the second.
            out << t - t % 1000000 << ' ' << text << '\n';
            uint64_t again = 0;
            ASSERT_EQ(guest_rtc_parse_date_time(&again, text), 0) << text;
            EXPECT_EQ(again, t - t % 1000000) << text;
        }
        // Flushes the lines to the file before another process opens it.
        out.close();
        int status = -1;
        const std::string mismatches = run(std::string(ZELTOR_PYTHON) + " " + cases_script + " check " + path, &status);
        EXPECT_EQ(status, 0) << mismatches;
    }
}

struct parse_case {
    const char* text;
    int32_t result;
    uint64_t tick;
};

TEST(Rtc, ParserEdges) {
    // The zone is subtracted to reach UTC: 12:30:45 at +05:30 is 07:00:45, and 10:00 at -0130 is
    // 11:30. Of the fraction .1234567 six digits count and the seventh is dropped. At the upper
    // end the instant may pass the year 9999: its last microsecond at -14:00 is fourteen hours
    // further on.
    const parse_case table[] = {
        {"2024-02-29T12:30:45.1234567+05:30", 0, tick_of(2024, 2, 29, 7, 0, 45, 123456)},
        {"2023-02-29T00:00:00Z", int32_t(0x80B5000A), 0},
        {"2024-01-01 00:00:00", rtc_bad_value, 0},
        {"2024-01-01T00:00:00.", rtc_bad_value, 0},
        {"2024-01-01T00:00:00+0100", rtc_bad_value, 0},
        {"2024-13-01T00:00:00Z", int32_t(0x80B50009), 0},
        {"2024-01-01T24:00:00Z", int32_t(0x80B5000B), 0},
        {"2024-01-01T00:60:00Z", int32_t(0x80B5000C), 0},
        {"2024-01-01T00:00:60Z", int32_t(0x80B5000D), 0},
        {"0000-12-31T23:00:00Z", int32_t(0x80B50008), 0},
        {"Tue, 05 Mar 2024 10:00:00 GMT", 0, tick_of(2024, 3, 5, 10)},
        {"Tue, 05 Mar 2024 10:00:00 -0130", 0, tick_of(2024, 3, 5, 11, 30)},
        {"05 Mar 2024 10:00:00 +0100", 0, tick_of(2024, 3, 5, 9)},
        {"Tue, 05 mar 2024 10:00:00 GMT", int32_t(0x80B50009), 0},
        {"Tue, 05 Mar 2024 10:00", rtc_bad_value, 0},
        {"", rtc_bad_value, 0},
        {"0001-01-01T00:00:00Z", 0, 0},
        {"0001-01-01T00:30:00-00:30", 0, tick_of(1, 1, 1, 1)},
        {"9999-12-31T23:59:59.999999-14:00", 0, tick_of(9999, 12, 31, 23, 59, 59, 999999) + 14 * 3600000000ull},
        // Instants before the first tick have none; they are refused rather than wrapped to the far future.
        {"0001-01-01T00:00:00+00:01", rtc_bad_value, 0},
        {"0001-01-01T00:59:59.999999+01:00", rtc_bad_value, 0},
        {"Mon, 01 Jan 0001 00:00:00 +0100", rtc_bad_value, 0},
        // The scan reads a signed zone field as a huge number; the instant it names has no tick.
        {"2024-01-01T00:00:00+-1:00", rtc_bad_value, 0},
        {"9999-12-31T23:59:59+-1:-1", rtc_bad_value, 0},
    };
    for (const parse_case& c : table) {
        SCOPED_TRACE(c.text);
        // A non-zero start, so that the row that expects tick 0 passes only if the parser stored
        // it.
        uint64_t got = 0x5555;
        EXPECT_EQ(guest_rtc_parse_date_time(&got, c.text), c.result);
        if (c.result == 0) {
            EXPECT_EQ(got, c.tick);
        }
    }
    // The text is malformed as well, so this also pins that the null output is noticed first.
    EXPECT_EQ(guest_rtc_parse_date_time(nullptr, "x"), rtc_null_pointer);
}

TEST(Rtc, ConversionsAndFormatEdges) {
    const rtc_datetime y1601{1601, 1, 1, 0, 0, 0, 0}, y1970{1970, 1, 1, 0, 0, 0, 0}, before{1969, 12, 31, 23, 59, 59, 0};
    uint64_t ft = 9;
    EXPECT_EQ(guest_rtc_get_win32_file_time(&y1601, &ft), 0);
    EXPECT_EQ(ft, 0u);
    EXPECT_EQ(guest_rtc_get_win32_file_time(&y1970, &ft), 0);
    // File time counts units of 100 ns from 1601. Up to 1970 there are 134774 days, or 11644473600
    // seconds, times 10000000.
    EXPECT_EQ(ft, 116444736000000000ull);
    int64_t seconds = 9;
    // An instant before 1970 succeeds with 0 instead of a negative count, while the opposite call
    // refuses -1 below.
    EXPECT_EQ(guest_rtc_get_time_t(&before, &seconds), 0);
    EXPECT_EQ(seconds, 0);
    EXPECT_EQ(guest_rtc_get_tick(&y1970, &ft), 0);
    EXPECT_EQ(ft, rtc_tick_1970);
    // A Saturday, so the days count from Sunday as 0.
    EXPECT_EQ(guest_rtc_get_day_of_week(2000, 1, 1), 6);
    EXPECT_EQ(guest_rtc_get_day_of_week(2001, 2, 29), int32_t(0x80B5000A));
    rtc_datetime r{};
    EXPECT_EQ(guest_rtc_set_time_t(&r, -1), rtc_bad_value);
    const rtc_datetime bad_us{2000, 1, 1, 0, 0, 0, 1000000};
    EXPECT_EQ(guest_rtc_get_tick(&bad_us, &ft), int32_t(0x80B5000E));
    EXPECT_EQ(guest_rtc_get_tick_resolution(), 1000000u);

    const uint64_t t = tick_of(2024, 7, 1, 12);
    uint64_t moved = 0;
    EXPECT_EQ(guest_rtc_tick_add_minutes(&moved, &t, -90), 0);
    EXPECT_EQ(moved, tick_of(2024, 7, 1, 10, 30));

    struct zone_case {
        const char* tz;
        const char* text;  // of 2024-07-01 12:00 UTC
        int64_t offset_seconds;
    };
    // POSIX zone strings give the offset west of UTC, so 3:30 means -0330, or -(3 * 3600 + 30 *
    // 60) = -12600 seconds. The last zone is 30 seconds west: the clock time shows it, but the
    // zone field holds only hours and minutes and reads +0000.
    const zone_case zones[] = {
        {"<-0330>3:30", "Mon, 01 Jul 2024 08:30:00 -0330", -12600},
        {"UTC0", "Mon, 01 Jul 2024 12:00:00 +0000", 0},
        {"CET-1CEST,M3.5.0,M10.5.0/3", "Mon, 01 Jul 2024 14:00:00 +0200", 7200},
        {"<-00>0:00:30", "Mon, 01 Jul 2024 11:59:30 +0000", -30},
    };
    for (const zone_case& z : zones) {
        SCOPED_TRACE(z.tz);
        zone_scope zone(z.tz);
        char text[64];
        ASSERT_EQ(guest_rtc_format_rfc2822_local_time(text, &t), 0);
        EXPECT_STREQ(text, z.text);
        uint64_t local = 0, utc = 0;
        EXPECT_EQ(guest_rtc_convert_utc_to_local_time(&t, &local), 0);
        // West of UTC the unsigned difference wraps; the cast turns it back into the negative
        // offset.
        EXPECT_EQ(int64_t(local - t), z.offset_seconds * 1000000);
        EXPECT_EQ(guest_rtc_convert_local_time_to_utc(&local, &utc), 0);
        EXPECT_EQ(utc, t);
    }
    EXPECT_EQ(guest_rtc_format_rfc2822_local_time(nullptr, &t), rtc_null_pointer);
}

TEST(Rtc, CurrentTimeIsTheHostClock) {
    // In POSIX notation this is 5 hours 30 minutes east of UTC, the same as the 330 minutes passed
    // to guest_rtc_get_current_clock. Both local readings must therefore fall into the same
    // window.
    zone_scope zone("UTC-05:30");
    const uint64_t before = rtc_tick_1970 + uint64_t(time(nullptr)) * 1000000;
    uint64_t now = 0;
    ASSERT_EQ(guest_rtc_get_current_tick(&now), 0);
    rtc_datetime local{}, shifted{};
    ASSERT_EQ(guest_rtc_get_current_clock_local_time(&local), 0);
    ASSERT_EQ(guest_rtc_get_current_clock(&shifted, 330), 0);
    // time() drops the fraction, which is right for the lower bound; the upper bound needs one
    // second more to lie after all three readings.
    const uint64_t after = rtc_tick_1970 + uint64_t(time(nullptr) + 1) * 1000000;
    EXPECT_LE(before, now);
    EXPECT_LE(now, after);
    const uint64_t offset = 330ull * 60000000;
    EXPECT_LE(before + offset, rtc_tick_of(local));
    EXPECT_LE(rtc_tick_of(local), after + offset);
    EXPECT_LE(before + offset, rtc_tick_of(shifted));
    EXPECT_LE(rtc_tick_of(shifted), after + offset);
}

TEST(Rtc, ResolverServesTheNamedRows) {
    EXPECT_NE(runtime_rtc_resolve("18B2NS1y9UU#libSceRtc"), nullptr);
}

}  // namespace
