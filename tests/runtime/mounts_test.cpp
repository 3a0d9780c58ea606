// Mounts and the translation of guest paths, over real directories.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "platform/file.h"
#include "runtime/files.h"
#include "tests/support/run_process.h"

namespace {

// Fixture for the tests below: each test gets its own scratch directory, whose app and user
// subdirectories become the host side of the start-up mounts. The mount table belongs to the
// runtime and outlives the fixture object, so TearDown has to take out what a test added, or a
// later test would find fewer free records.
class Mounts : public ::testing::Test {
protected:
    test_support::scratch_directory scratch{"mounts"};
    // Both initialisers call scratch.path(), so scratch must stay declared above them: members are
    // initialised in declaration order.
    std::string app = scratch.path() + "/app", user = scratch.path() + "/user";

    void SetUp() override {
        platform::make_directories((app + "/sub").c_str());
        runtime_file_configure(app.c_str(), user.c_str());
    }
    void TearDown() override {
        // The list is the same after each test, mounted or not, which relies on unmounting an
        // unknown name being harmless.
        for (const char* m : {"/app0/movies", "/data/x", "/m1", "/m2", "/m3"}) runtime_file_unmount(m);
        for (int i = 0; i < 16; ++i) runtime_file_unmount(("/extra" + std::to_string(i)).c_str());
    }

    // Returns the error and the host path. The buffer has exactly the size passed on, and c_str()
    // cuts the result at its terminator. After an error the buffer is ignored and the path is
    // empty.
    std::pair<int, std::string> translated(const char* guest, size_t size = 4096) {
        std::string out(size, '\0');
        const int error = runtime_file_translate(guest, out.data(), size);
        return {error, error == 0 ? std::string(out.c_str()) : std::string()};
    }
};

TEST_F(Mounts, TranslatesThroughTheLongestPrefix) {
    platform::make_directories((scratch.path() + "/movies").c_str());
    ASSERT_EQ(runtime_file_mount("/app0/movies", (scratch.path() + "/movies").c_str()), 0);
    // A prefix matches only at a component boundary: /app0/moviesX stays in /app0, and /database
    // is not /data. Only a whole component of two dots is refused, so a..b and ..x pass, while a
    // backslash also counts as a separator.
    const struct {
        const char* guest;
        int error;
        std::string host;
    } cases[] = {
        {"a/b", 0, app + "/a/b"},
        {"sce_sys/param.sfo", 0, app + "/sce_sys/param.sfo"},
        {"/app0/movies/a.bk2", 0, scratch.path() + "/movies/a.bk2"},
        {"/app0/moviesX/a", 0, app + "/moviesX/a"},
        {"/app0", 0, app},
        {"/app0/a..b", 0, app + "/a..b"},
        {"/app0/...", 0, app + "/..."},
        {"/app0/..x", 0, app + "/..x"},
        {"/hostapp/a", 0, app + "/a"},
        {"/data", 0, user + "/data"},
        {"/data/x", 0, user + "/data/x"},
        {"/temp0/t", 0, user + "/temp0/t"},
        {"/download0/d", 0, user + "/download0/d"},
        {"/database/x", ENOENT, ""},
        {"/app0x/a", ENOENT, ""},
        {"/etc/passwd", ENOENT, ""},
        {"", ENOENT, ""},
        {nullptr, ENOENT, ""},
        {"..", EACCES, ""},
        {"../x", EACCES, ""},
        {"/app0/..", EACCES, ""},
        {"/app0/../x", EACCES, ""},
        {"/app0/..\\x", EACCES, ""},
        {"/app0\\..\\x", EACCES, ""},
        {"/app0/a\\..", EACCES, ""},
    };
    for (const auto& c : cases) {
        const auto [error, host] = translated(c.guest);
        EXPECT_EQ(error, c.error) << (c.guest ? c.guest : "(null)");
        EXPECT_EQ(host, c.host) << (c.guest ? c.guest : "(null)");
    }
}

TEST_F(Mounts, ABufferOneCharacterShortIsTooSmall) {
    const std::string host = app + "/abc";
    // The size includes the terminating null, so the length plus one just fits.
    EXPECT_EQ(translated("/app0/abc", host.size() + 1).first, 0);
    EXPECT_EQ(translated("/app0/abc", host.size()).first, ENAMETOOLONG);
}

TEST_F(Mounts, APathLongerThanTheWorkingLimitIsRefusedNotCut) {
    // "/app0/" is 6 characters, which makes the guest path 1023 long; the appended b makes it 1024
    // and is refused.
    const std::string fits = "/app0/" + std::string(1023 - 6, 'a');
    EXPECT_EQ(translated(fits.c_str()).first, 0);
    EXPECT_EQ(translated((fits + "b").c_str()).first, ENAMETOOLONG);
}

TEST_F(Mounts, TheTableHoldsSixteenAndRemountsReplace) {
    // The five start-up mounts are there; fill up to sixteen.
    for (int i = 0; i < 11; ++i)
        ASSERT_EQ(runtime_file_mount(("/extra" + std::to_string(i)).c_str(), app.c_str()), 0) << i;
    EXPECT_EQ(runtime_file_mount("/extra11", app.c_str()), -1);
    EXPECT_EQ(runtime_file_mount("/extra0", (app + "/sub").c_str()), 0) << "a remount needs no free record";
    EXPECT_EQ(translated("/extra0/f").second, app + "/sub/f");
    EXPECT_EQ(runtime_file_mount(std::string(64, 'p').c_str(), app.c_str()), -1);
}

TEST_F(Mounts, UnmountingKeepsTheOthers) {
    ASSERT_EQ(runtime_file_mount("/m1", app.c_str()), 0);
    ASSERT_EQ(runtime_file_mount("/m2", user.c_str()), 0);
    ASSERT_EQ(runtime_file_mount("/m3", (app + "/sub").c_str()), 0);
    runtime_file_unmount("/m1");
    // Removing an unknown name must leave the remaining records alone.
    runtime_file_unmount("/not-mounted");
    EXPECT_EQ(translated("/m1/a").first, ENOENT);
    EXPECT_EQ(translated("/m2/a").second, user + "/a");
    EXPECT_EQ(translated("/m3/a").second, app + "/sub/a");
}

TEST_F(Mounts, LinksThatLeaveTheMountAreRefused) {
    ASSERT_EQ(symlink("/", (app + "/to_root").c_str()), 0);
    // Resolved from app, this climbs to the parent of the scratch directory.
    ASSERT_EQ(symlink("../..", (app + "/to_up").c_str()), 0);
    ASSERT_EQ(symlink("sub", (app + "/to_sub").c_str()), 0);
    EXPECT_EQ(translated("/app0/to_root/etc/passwd").first, EACCES);
    EXPECT_EQ(translated("/app0/to_root").first, EACCES);
    EXPECT_EQ(translated("/app0/to_up/x").first, EACCES);
    EXPECT_EQ(translated("/app0/to_up/new_file").first, EACCES) << "a file to be made under a leaving link";
    // The result keeps the link's own name and is not rewritten to app/sub/x.
    EXPECT_EQ(translated("/app0/to_sub/x").second, app + "/to_sub/x");
}

}  // namespace
