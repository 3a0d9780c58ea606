// The services module: user and system services, the shared id counter, the offline network, online, trophy,
// mouse and PlayGo rows, with PlayGo reading a playgo-chunk.dat through the /app0 mount.
#include "common/switches.h"
#include "tests/support/temp_path.h"
#include "runtime/services.h"

#include <gtest/gtest.h>
#include <time.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "runtime/files.h"
#include "runtime/module_resolvers.h"
#include "tests/runtime/served.h"

namespace {

// Sets the time zone for the whole process and calls tzset so the C library picks it up. The
// destructor sets UTC0 and does not restore the earlier value, so scopes must not be nested.
struct zone_scope {
    explicit zone_scope(const char* tz) { setenv("TZ", tz, 1), tzset(); }
    ~zone_scope() { setenv("TZ", "UTC0", 1), tzset(); }
};

TEST(Services, UserService) {
    char name[16] = {};
    // "Player" is 6 characters plus the terminator, so 7 bytes is the smallest buffer accepted and
    // 6 is refused.
    EXPECT_EQ(guest_user_get_user_name(1, name, 7), 0);
    EXPECT_STREQ(name, "Player");
    EXPECT_EQ(guest_user_get_user_name(1, name, 6), int32_t(0x8096000A));
    EXPECT_EQ(guest_user_get_user_name(2, name, 16), int32_t(0x80960005));
    EXPECT_EQ(guest_user_get_user_name(1, nullptr, 16), int32_t(0x80960005));
    // Filled with -1 so that the type 0 and user 1 checked below must have been written by the
    // call.
    guest_user_event event{-1, -1};
    EXPECT_EQ(guest_user_get_event(&event), 0);
    EXPECT_EQ(event.type, 0);
    EXPECT_EQ(event.user_id, 1);
    // The login event is delivered once; asking again gives an error code instead of repeating it.
    EXPECT_EQ(guest_user_get_event(&event), int32_t(0x80960007));
    auto* login_list = served<int32_t(int32_t*)>(runtime_services_resolve, "sceUserServiceGetLoginUserIdList",
                                                 "libSceUserService");
    ASSERT_NE(login_list, nullptr);
    int32_t ids[4] = {};
    EXPECT_EQ(login_list(ids), 0);
    EXPECT_EQ(ids[0], 1);
    // The array started as zeros, so -1 here shows that unused slots are filled in and not
    // skipped.
    EXPECT_EQ(ids[3], -1);
}

TEST(Services, SystemParameters) {
    setenv("ZELTOR_LANGUAGE", "9", 1);
    // Changing the environment is not enough: the switches have to be read again, both here and
    // after the variable is removed.
    Common::RereadSwitches();
    testing::internal::CaptureStdout();
    int32_t value = 0;
    EXPECT_EQ(guest_system_param_get_int(1, &value), 0);
    EXPECT_EQ(value, 9);
    EXPECT_EQ(guest_system_param_get_int(1, &value), 0);
    std::fflush(stdout);
    const std::string printed = testing::internal::GetCapturedStdout();
    // Two reads may print at most one line between them, so a message repeated on every call would
    // fail here.
    EXPECT_LE(std::count(printed.begin(), printed.end(), '\n'), 1) << printed;
    unsetenv("ZELTOR_LANGUAGE");
    Common::RereadSwitches();
    EXPECT_EQ(guest_system_param_get_int(1, &value), 0);
    EXPECT_EQ(value, 1);

    struct param_case {
        const char* tz;
        int32_t id, value;
    };
    // In TZ strings the sign is reversed: "UTC-05:30" is ahead of UTC and gives 5 * 60 + 30 = 330
    // minutes, while "3:30" is behind and gives -(3 * 60 + 30) = -210.
    const param_case table[] = {
        {"UTC0", 2, 1},           {"UTC0", 3, 1},           {"UTC0", 5, 0},
        {"UTC0", 7, 0},           {"UTC0", 1000, 1},        {"UTC-05:30", 4, 330},
        {"<-0330>3:30", 4, -210}, {"UTC0", 4, 0},
    };
    for (const param_case& c : table) {
        SCOPED_TRACE(testing::Message() << c.tz << " " << c.id);
        zone_scope zone(c.tz);
        // A value no row expects, so a call that reports success without writing is caught.
        value = 12345;
        EXPECT_EQ(guest_system_param_get_int(c.id, &value), 0);
        EXPECT_EQ(value, c.value);
    }
    EXPECT_EQ(guest_system_param_get_int(4, nullptr), int32_t(0x80A10003));
    // An unknown parameter id ends the process, so the call runs in a child of the test.
    EXPECT_EXIT(guest_system_param_get_int(6, &value), testing::ExitedWithCode(21),
                "STOP: unsupported system parameter 6");
}

TEST(Services, SocketsTakeIdsFromTheSharedCounter) {
    const uint32_t before = runtime_services_new_id();
    const int32_t stream = guest_net_socket("s", 2, 1, 0);
    // Bit 0 marks a stream socket and the counter value sits above it. If before is 10, the stream
    // gets 256 + 2 * 11 + 1 = 279 and the datagram 256 + 2 * 12 = 280.
    EXPECT_EQ(stream, int32_t(256 + 2 * (before + 1) + 1));
    const int32_t datagram = guest_net_socket("d", 2, 2, 0);
    EXPECT_EQ(datagram, int32_t(256 + 2 * (before + 2)));
    EXPECT_EQ(runtime_services_new_id(), before + 3);
    int32_t* net_errno = guest_net_errno_loc();
    *net_errno = 0;
    // The returned code is 0x80410100 plus the errno value: 51 is 0x33, and below 47 is 0x2F and
    // 22 is 0x16. Connecting a datagram socket succeeds even with no address.
    EXPECT_EQ(guest_net_connect(stream, nullptr, 0), int32_t(0x80410133));
    EXPECT_EQ(*net_errno, 51);
    EXPECT_EQ(guest_net_connect(datagram, nullptr, 0), 0);
    EXPECT_EQ(guest_net_socket("x", 28, 1, 0), int32_t(0x8041012F));
    EXPECT_EQ(*net_errno, 47);

    unsigned char address[16];
    // The length goes in as the buffer size and comes out as the bytes used. 8 is too small for
    // the 16-byte address, and 32 is cut down to 16.
    uint32_t length = 8;
    EXPECT_EQ(guest_net_getsockname(stream, address, &length), int32_t(0x80410116));
    EXPECT_EQ(*net_errno, 22);
    std::memset(address, 0x55, sizeof address);
    length = 32;
    EXPECT_EQ(guest_net_getsockname(stream, address, &length), 0);
    EXPECT_EQ(length, 16u);
    EXPECT_EQ(address[0], 16);
    EXPECT_EQ(address[1], 2);
    for (int i = 2; i < 16; ++i) EXPECT_EQ(address[i], 0);

    const auto start = std::chrono::steady_clock::now();
    // A timeout of -1 does not block forever here: the wait returns zero events after a short
    // pause. The bound of 99 ms leaves a little room for clock rounding.
    EXPECT_EQ(guest_net_epoll_wait(1, nullptr, 1, -1), 0);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, std::chrono::milliseconds(99));
    EXPECT_LT(waited, std::chrono::seconds(2));
}

TEST(Services, OnlineTrophyAndMouseRows) {
    unsigned char a[20] = {1, 2, 3}, b[20] = {1, 2, 3};
    // A difference at index 17 is ignored, while one at index 15 makes the ids unequal.
    b[17] = 9;
    EXPECT_EQ(guest_np_cmp_online_id(a, b), 0);
    b[15] = 9;
    EXPECT_EQ(guest_np_cmp_online_id(a, b), int32_t(0x80550609));
    EXPECT_EQ(guest_np_cmp_online_id(a, nullptr), int32_t(0x80550003));

    struct sized_case {
        uint64_t size;
        bool zeroed;
    };
    // The record's first 8 bytes state its size. With 100, bytes 8 to 99 are cleared and byte 100
    // is left alone; with 8 or 4096 nothing after the size is touched.
    for (const sized_case c : {sized_case{8, false}, sized_case{4096, false}, sized_case{100, true}}) {
        SCOPED_TRACE(c.size);
        // Larger than the biggest size tried, so clearing all 4096 bytes by mistake would fail a
        // check and not overrun the array.
        unsigned char record[4200];
        std::memset(record, 0x55, sizeof record);
        std::memcpy(record, &c.size, 8);
        EXPECT_EQ(guest_trophy_get_game_info(1, 1, record, nullptr), 0);
        EXPECT_EQ(record[8], c.zeroed ? 0 : 0x55);
        EXPECT_EQ(record[99], c.zeroed ? 0 : 0x55);
        EXPECT_EQ(record[100], 0x55);
    }
    unsigned char mouse[200];
    std::memset(mouse, 0x55, sizeof mouse);
    // Four records are asked for and one comes back, so only the first 40 bytes may change.
    EXPECT_EQ(guest_mouse_read(1, mouse, 4), 1);
    EXPECT_EQ(mouse[39], 0);
    EXPECT_EQ(mouse[40], 0x55);
    EXPECT_EQ(guest_mouse_read(1, mouse, 0), int32_t(0x80DF0001));

    // Signed-out and do-nothing rows through the table.
    auto* signed_out = served<int32_t()>(runtime_services_resolve, "sceNpGetOnlineId", "libSceNpManager");
    auto* nothing = served<int32_t()>(runtime_services_resolve, "sceHttpTerm", "libSceHttp");
    ASSERT_TRUE(signed_out && nothing);
    EXPECT_EQ(signed_out(), int32_t(0x80550006));
    EXPECT_EQ(nothing(), 0);
}

TEST(Services, PlayGoReadsItsChunkCount) {
    const std::filesystem::path app = test_support::process_temp_path("playgo_app"),
                                user = test_support::process_temp_path("playgo_user");
    // A chunk file left by an earlier run would spoil the first half, which needs the file to be
    // absent.
    std::filesystem::remove_all(app);
    std::filesystem::create_directories(app / "sce_sys");
    std::filesystem::create_directories(user);
    // The mount has to be configured before PlayGo is initialized, since the chunk file is read
    // through it.
    runtime_file_configure(app.c_str(), user.c_str());
    // Without the file the game has one chunk.
    EXPECT_EQ(guest_playgo_initialize(nullptr), 0);
    int32_t handle = 0;
    uint32_t count = 0;
    ASSERT_EQ(guest_playgo_open(&handle, nullptr), 0);
    // A null list with size 0 asks only for the number of chunks.
    EXPECT_EQ(guest_playgo_get_chunk_id(handle, nullptr, 0, &count), 0);
    EXPECT_EQ(count, 1u);
    // Ends the one-chunk session so that the next initialize reads the file written below.
    EXPECT_EQ(guest_playgo_terminate(), 0);

    unsigned char chunk_file[32] = {};
    chunk_file[10] = 5;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // initialize opens the file.
    std::ofstream(app / "sce_sys/playgo-chunk.dat", std::ios::binary)
        .write(reinterpret_cast<const char*>(chunk_file), sizeof chunk_file);
    EXPECT_EQ(guest_playgo_initialize(nullptr), 0);
    uint16_t ids[8] = {9, 9, 9, 9};
    EXPECT_EQ(guest_playgo_get_chunk_id(1, ids, 3, &count), int32_t(0x80B20009));  // not open yet
    ASSERT_EQ(guest_playgo_open(&handle, nullptr), 0);
    EXPECT_EQ(handle, 1);
    EXPECT_EQ(guest_playgo_get_chunk_id(2, ids, 3, &count), int32_t(0x80B20009));
    EXPECT_EQ(guest_playgo_get_chunk_id(handle, ids, 3, &count), 0);
    // With a list, the count is the number of ids written, 3 of the 5, and ids[3] keeps its 9.
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(ids[0], 0);
    EXPECT_EQ(ids[2], 2);
    EXPECT_EQ(ids[3], 9);
    EXPECT_EQ(guest_playgo_get_chunk_id(handle, nullptr, 0, &count), 0);
    EXPECT_EQ(count, 5u);
    // Size 0 is accepted only together with a null list.
    EXPECT_EQ(guest_playgo_get_chunk_id(handle, ids, 0, &count), int32_t(0x80B2000B));

    // Five chunks make 0 to 4 valid, so 5 is the first bad id. The valid 0 after it shows that the
    // call stops there, leaving loci[2] at 7.
    const uint16_t asked[3] = {4, 5, 0};
    uint8_t loci[3] = {7, 7, 7};
    EXPECT_EQ(guest_playgo_get_locus(handle, asked, 3, loci), int32_t(0x80B2000C));
    EXPECT_EQ(loci[0], 3);  // loci written before the bad id stay
    EXPECT_EQ(loci[2], 7);
    uint64_t progress[2] = {};
    EXPECT_EQ(guest_playgo_get_progress(handle, asked, 1, progress), 0);
    EXPECT_EQ(progress[0], 1u);
    EXPECT_EQ(progress[1], 1u);
    EXPECT_EQ(guest_playgo_get_progress(handle, asked, 2, progress), int32_t(0x80B2000C));
    // Of the loci tried, 1 and 4 are refused and 3 is accepted, the same value get_locus reported
    // for chunk 4.
    EXPECT_EQ(guest_playgo_prefetch(handle, asked, 1, 1), int32_t(0x80B2000D));
    EXPECT_EQ(guest_playgo_prefetch(handle, asked, 1, 4), int32_t(0x80B2000D));
    EXPECT_EQ(guest_playgo_prefetch(handle, asked, 1, 3), 0);
    EXPECT_EQ(guest_playgo_prefetch(handle, asked, 0, 0), int32_t(0x80B2000B));
    EXPECT_EQ(guest_playgo_close(handle), 0);
    // A closed handle gets the same error as one that was never opened.
    EXPECT_EQ(guest_playgo_get_locus(handle, asked, 1, loci), int32_t(0x80B20009));
}

}  // namespace
