/*
 * Runs the platform file calls on real files and checks the effect by another route, such as
 * reading the file back, lstat, mincore, errno or the exit status of a child. Each file_test case
 * has its own fixture object with a scratch directory, builds its files there and then makes the
 * calls. Set-up steps use ASSERT, since later checks mean nothing without them. The tests for
 * paths beneath a root first open that directory and pass its descriptor to each call.
 */
#include "platform/file.h"

#include <stdlib.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "scratch_directory.h"

namespace {

// Uses lstat, so a link counts by itself, even when its target is missing; stat would report a
// dangling link as gone.
bool path_is_there(const std::string& path) {
    struct stat info;
    return lstat(path.c_str(), &info) == 0;
}

class file_test : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running without a directory.
    void SetUp() override { ASSERT_TRUE(dir.valid()); }
    scratch_directory dir;
};

TEST_F(file_test, read_stops_at_the_end_of_the_file) {
    const std::string path = dir / "ten";
    ASSERT_TRUE(write_whole_file(path, "0123456789"));
    const int fd = platform::file_open(path.c_str(), platform::file_mode::read);
    ASSERT_GE(fd, 0);
    char buffer[100];
    // A count below the 100 asked for means the end was reached, not an error; the next read then
    // gives 0.
    EXPECT_EQ(platform::file_read(fd, buffer, sizeof buffer), 10);
    EXPECT_EQ(std::string(buffer, 10), "0123456789");
    EXPECT_EQ(platform::file_read(fd, buffer, sizeof buffer), 0);
    EXPECT_EQ(platform::file_size(fd), 10);
    EXPECT_EQ(platform::file_close(fd), 0);
}

// A plain read on a pipe returns what is there, perhaps 1000 bytes. file_read has to go on until
// the buffer is full or the input ends, here at 3000 of 5000 bytes.
TEST_F(file_test, read_collects_partial_transfers) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    std::thread writer([&] {
        const std::string chunk(1000, 'x');
        for (int i = 0; i < 3; ++i) {
            platform::file_write(ends[1], chunk.data(), chunk.size());
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        // Closing the write end is what ends the input; without it the reader would wait forever
        // for the other 2000 bytes.
        platform::file_close(ends[1]);
    });
    std::string buffer(5000, '\0');
    EXPECT_EQ(platform::file_read(ends[0], buffer.data(), buffer.size()), 3000);
    writer.join();
    platform::file_close(ends[0]);
}

TEST_F(file_test, positioned_transfers_leave_the_position_alone) {
    const std::string path = dir / "positioned";
    ASSERT_TRUE(write_whole_file(path, "abcdefghij"));
    const int fd = platform::file_open(path.c_str(), platform::file_mode::read_write);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(platform::file_seek(fd, 3, SEEK_SET), 3);

    char buffer[8];
    // Takes the last four bytes, 6 to 9; offset 10 is the end and gives 0.
    EXPECT_EQ(platform::file_pread(fd, buffer, 4, 6), 4);
    EXPECT_EQ(std::string(buffer, 4), "ghij");
    EXPECT_EQ(platform::file_pread(fd, buffer, 4, 10), 0);
    EXPECT_EQ(platform::file_pwrite(fd, "XY", 2, 0), 2);
    EXPECT_EQ(platform::file_seek(fd, 0, SEEK_CUR), 3);
    platform::file_close(fd);
    EXPECT_EQ(read_whole_file(path), "XYcdefghij");
}

TEST_F(file_test, modes_create_truncate_keep_and_append_as_named) {
    const std::string path = dir / "modes";
    errno = 0;
    EXPECT_EQ(platform::file_open(path.c_str(), platform::file_mode::read), -1);
    EXPECT_EQ(errno, ENOENT);
    EXPECT_EQ(platform::file_open(path.c_str(), platform::file_mode::read_write), -1);

    ASSERT_TRUE(write_whole_file(path, "first"));
    // This mode creates a missing file but must not empty an existing one.
    int fd = platform::file_open(path.c_str(), platform::file_mode::create_read_write);
    ASSERT_GE(fd, 0);
    platform::file_close(fd);
    EXPECT_EQ(read_whole_file(path), "first");

    fd = platform::file_open(path.c_str(), platform::file_mode::append);
    ASSERT_GE(fd, 0);
    // The seek must have no effect: in append mode each write goes to the end, whatever the
    // position.
    platform::file_seek(fd, 0, SEEK_SET);
    platform::file_write(fd, "+more", 5);
    platform::file_close(fd);
    EXPECT_EQ(read_whole_file(path), "first+more");

    // Shorter than the ten bytes already there, so leftovers would show if the file were not
    // truncated.
    ASSERT_TRUE(write_whole_file(path, "new"));
    EXPECT_EQ(read_whole_file(path), "new");
}

TEST_F(file_test, opened_files_are_not_inherited) {
    const std::string path = dir / "cloexec";
    const int fd = platform::file_open(path.c_str(), platform::file_mode::write_truncate);
    ASSERT_GE(fd, 0);
    // With this flag the descriptor closes on exec, so a started program does not get it.
    EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
    platform::file_close(fd);
}

TEST_F(file_test, remove_tree_removes_everything_but_never_follows_a_link) {
    // Lies beside the tree and is reachable from it only through links; keep.txt shows whether one
    // was followed.
    const std::string outside = dir / "outside";
    ASSERT_EQ(platform::make_directories(outside.c_str()), 0);
    ASSERT_TRUE(write_whole_file(outside + "/keep.txt", "keep"));

    const std::string root = dir / "tree";
    ASSERT_EQ(platform::make_directories((root + "/a/b/c").c_str()), 0);
    ASSERT_TRUE(write_whole_file(root + "/a/b/c/deep.txt", "deep"));
    ASSERT_TRUE(write_whole_file(root + "/read_only.txt", "ro"));
    ASSERT_EQ(chmod((root + "/read_only.txt").c_str(), 0444), 0);
    ASSERT_EQ(platform::make_directories((root + "/read_only_dir/inner").c_str()), 0);
    ASSERT_TRUE(write_whole_file(root + "/read_only_dir/file.txt", "x"));
    // Modes are tightened only after the contents exist. An ordinary user can list this directory
    // but remove nothing from it until the mode is changed.
    ASSERT_EQ(chmod((root + "/read_only_dir").c_str(), 0555), 0);
    ASSERT_EQ(platform::make_directories((root + "/closed_dir").c_str()), 0);
    ASSERT_TRUE(write_whole_file(root + "/closed_dir/file.txt", "x"));
    // Mode 0 forbids even listing, so the directory has to be opened up before its contents can be
    // found.
    ASSERT_EQ(chmod((root + "/closed_dir").c_str(), 0), 0);
    ASSERT_EQ(symlink(outside.c_str(), (root + "/link_to_dir").c_str()), 0);
    ASSERT_EQ(symlink((outside + "/keep.txt").c_str(), (root + "/a/link_to_file").c_str()), 0);
    ASSERT_EQ(symlink("nowhere", (root + "/dangling").c_str()), 0);

    EXPECT_EQ(platform::remove_tree(root.c_str()), 0);
    EXPECT_FALSE(path_is_there(root));
    EXPECT_TRUE(platform::is_directory(outside.c_str()));
    EXPECT_EQ(read_whole_file(outside + "/keep.txt"), "keep");
}

TEST_F(file_test, remove_tree_on_a_link_removes_only_the_link) {
    const std::string target = dir / "target";
    ASSERT_EQ(platform::make_directories(target.c_str()), 0);
    ASSERT_TRUE(write_whole_file(target + "/file.txt", "stays"));
    const std::string link = dir / "link";
    // A trailing slash makes the kernel resolve the link to its directory, so the slashes have to
    // be dropped before the name is looked at. Each round creates the link anew, which works only
    // if the round before removed it.
    for (const std::string& name : {link, link + "/", link + "//"}) {
        ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
        EXPECT_EQ(platform::remove_tree(name.c_str()), 0) << name;
        EXPECT_FALSE(path_is_there(link)) << name;
        EXPECT_EQ(read_whole_file(target + "/file.txt"), "stays") << name;
    }
}

TEST_F(file_test, remove_tree_takes_a_file_and_accepts_a_missing_path) {
    const std::string path = dir / "single";
    ASSERT_TRUE(write_whole_file(path, "x"));
    EXPECT_EQ(platform::remove_tree(path.c_str()), 0);
    EXPECT_FALSE(path_is_there(path));
    // Removing what is already gone is a success, even when the parent is missing too.
    EXPECT_EQ(platform::remove_tree(path.c_str()), 0);
    EXPECT_EQ(platform::remove_tree((dir / "missing/deeper").c_str()), 0);
}

TEST_F(file_test, make_directories_creates_parents_and_accepts_existing_ones) {
    const std::string path = dir / "x/y/z";
    EXPECT_EQ(platform::make_directories(path.c_str()), 0);
    EXPECT_TRUE(platform::is_directory(path.c_str()));
    EXPECT_EQ(platform::make_directories(path.c_str()), 0);
    EXPECT_EQ(platform::make_directories((path + "/").c_str()), 0);

    ASSERT_TRUE(write_whole_file(dir / "plain", "x"));
    errno = 0;
    // A plain file in the middle of the path cannot hold a directory, hence ENOTDIR.
    EXPECT_EQ(platform::make_directories((dir / "plain/below").c_str()), -1);
    EXPECT_EQ(errno, ENOTDIR);
    // An existing last name is accepted only if it is a directory.
    EXPECT_EQ(platform::make_directories((dir / "plain").c_str()), -1);
}

TEST_F(file_test, rename_replaces_the_target) {
    ASSERT_TRUE(write_whole_file(dir / "from", "new"));
    ASSERT_TRUE(write_whole_file(dir / "to", "old"));
    EXPECT_TRUE(platform::rename_replace((dir / "from").c_str(), (dir / "to").c_str()));
    EXPECT_EQ(read_whole_file(dir / "to"), "new");
    EXPECT_FALSE(platform::file_exists((dir / "from").c_str()));
    // The first rename used up the source, so the same call now fails.
    EXPECT_FALSE(platform::rename_replace((dir / "from").c_str(), (dir / "to").c_str()));
}

TEST_F(file_test, exists_and_is_directory) {
    ASSERT_TRUE(write_whole_file(dir / "file", ""));
    EXPECT_TRUE(platform::file_exists((dir / "file").c_str()));
    EXPECT_FALSE(platform::is_directory((dir / "file").c_str()));
    EXPECT_TRUE(platform::file_exists(dir.path().c_str()));
    EXPECT_TRUE(platform::is_directory(dir.path().c_str()));
    EXPECT_FALSE(platform::file_exists((dir / "none").c_str()));
}

// Pages of the file that the host holds in memory, by mincore over a mapping of it.
size_t resident_pages(int fd, size_t size) {
    // Mapping alone loads no pages, so the measurement does not change what it counts.
    void* map = mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED) return size_t(-1);
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> in_core((size + page - 1) / page);
    // On failure the count starts at size_t(-1), so it cannot pass for an empty cache.
    size_t resident = mincore(map, size, in_core.data()) == 0 ? 0 : size_t(-1);
    // Only the lowest bit of each mincore byte is defined.
    for (unsigned char c : in_core) resident += c & 1;
    munmap(map, size);
    return resident;
}

TEST_F(file_test, dropping_cached_pages_leaves_none_in_memory) {
    struct statfs fs;
    ASSERT_EQ(statfs(dir.path().c_str(), &fs), 0);
    // On tmpfs the cached pages are the only copy of the data, so they cannot be dropped.
    if (fs.f_type == TMPFS_MAGIC) GTEST_SKIP() << "a memory file system keeps its pages";
    const std::string path = dir / "cached";
    const std::string bytes(1 << 20, 'x');
    ASSERT_TRUE(write_whole_file(path, bytes));
    const int fd = platform::file_open(path.c_str(), platform::file_mode::read);
    ASSERT_GE(fd, 0);
    std::string read_back(bytes.size(), '\0');
    ASSERT_EQ(platform::file_read(fd, read_back.data(), read_back.size()), int64_t(bytes.size()));
    EXPECT_GT(resident_pages(fd, bytes.size()), 0u) << "just written and read";
    // Linux does not drop pages that still wait to be written to disk, so a count of 0 afterwards
    // means that these were written out first.
    ASSERT_EQ(platform::drop_cached_pages(fd), 0);
    EXPECT_EQ(resident_pages(fd, bytes.size()), 0u);
    EXPECT_EQ(platform::file_close(fd), 0);
    EXPECT_EQ(platform::drop_cached_pages(fd), -1);
    EXPECT_EQ(errno, EBADF);
}

TEST(temp_directory, follows_tmpdir) {
    const char* saved = getenv("TMPDIR");
    // Copied at once, because the setenv calls below may invalidate the pointer. The pointer
    // itself is later used only to tell whether the variable was set.
    const std::string saved_value = saved ? saved : "";
    setenv("TMPDIR", "/somewhere/else", 1);
    EXPECT_EQ(platform::temp_directory(), "/somewhere/else");
    // An empty value counts as unset and gives the default.
    setenv("TMPDIR", "", 1);
    EXPECT_EQ(platform::temp_directory(), "/tmp");
    unsetenv("TMPDIR");
    EXPECT_EQ(platform::temp_directory(), "/tmp");
    if (saved) setenv("TMPDIR", saved_value.c_str(), 1);
}

// Paths beneath a root: the calls on names act on the name itself, the rest follow only links that stay inside.
TEST_F(file_test, beneath_a_root_paths_and_links_stay_inside) {
    ASSERT_EQ(platform::make_directories((dir / "root/a/b").c_str()), 0);
    ASSERT_TRUE(write_whole_file(dir / "root/a/f", "12345"));
    ASSERT_TRUE(write_whole_file(dir / "outside", "x"));
    // A link target is resolved from the directory that holds the link, so this one leaves root
    // and the next one stays inside.
    ASSERT_EQ(symlink("../outside", (dir / "root/up").c_str()), 0);
    ASSERT_EQ(symlink("a/f", (dir / "root/inside").c_str()), 0);
    const int root = platform::root_open((dir / "root").c_str());
    ASSERT_GE(root, 0);

    platform::file_status status;
    // The leading slash means the root descriptor's directory, not that of the host. The size 5 is
    // that of a/f, so the inner link was followed.
    EXPECT_EQ(platform::status_beneath(root, "/inside", &status), 0);
    EXPECT_EQ(status.size, 5u);
    EXPECT_EQ(platform::status_beneath(root, "", &status), 0);
    EXPECT_TRUE(status.directory);
    // Leaving the root gives EACCES, whether by a link, a leading .. or one further in; a name
    // that is merely absent gives ENOENT.
    const struct {
        const char* path;
        int error;
    } refused[] = {{"up", EACCES}, {"../outside", EACCES}, {"a/../../outside", EACCES}, {"missing", ENOENT}};
    for (const auto& c : refused) {
        errno = 0;
        EXPECT_EQ(platform::status_beneath(root, c.path, &status), -1) << c.path;
        EXPECT_EQ(errno, c.error) << c.path;
        EXPECT_EQ(platform::open_beneath(root, c.path, platform::open_read), -1) << c.path;
    }
    // The modes are those of access: 4 asks for read permission, 0 only whether the file exists.
    EXPECT_EQ(platform::access_beneath(root, "a/f", 4), 0);
    EXPECT_EQ(platform::access_beneath(root, "up", 0), -1);
    EXPECT_EQ(platform::open_beneath(root, "up", platform::open_write | platform::open_create), -1)
        << "creating through a link that leaves";
    EXPECT_EQ(platform::make_directories_beneath(root, "x/y/z"), 0);
    EXPECT_EQ(platform::make_directories_beneath(root, "x/y/z"), 0);
    // a/f is a file, so nothing can be created below it.
    EXPECT_EQ(platform::make_directories_beneath(root, "a/f/g"), -1);
    EXPECT_EQ(platform::rename_beneath(root, "inside", root, "x/moved"), 0) << "the link moves, not its target";
    EXPECT_TRUE(path_is_there(dir / "root/a/f"));
    // Allowed although the link points outside, because removal acts on the name and never on the
    // target.
    EXPECT_EQ(platform::remove_tree_beneath(root, "up"), 0);
    EXPECT_TRUE(path_is_there(dir / "outside"));
    EXPECT_EQ(platform::remove_tree_beneath(root, "x"), 0);
    EXPECT_FALSE(path_is_there(dir / "root/x"));
    EXPECT_EQ(platform::unlink_beneath(root, "a/../.."), -1);
    EXPECT_EQ(platform::file_close(root), 0);
}

TEST_F(file_test, replacing_writes_leave_no_temporary) {
    const int directory = platform::root_open(dir.path().c_str());
    ASSERT_TRUE(write_whole_file(dir / "f", "old"));
    EXPECT_TRUE(platform::write_file_replace_at(directory, "f", "new!", 4));
    EXPECT_EQ(read_whole_file(dir / "f"), "new!");
    EXPECT_FALSE(path_is_there(dir / ".f.tmp"));
    // A file cannot be renamed over a directory, so this takes the failure path, which has to
    // clean up its temporary as well.
    ASSERT_EQ(mkdir((dir / "d").c_str(), 0700), 0);
    EXPECT_FALSE(platform::write_file_replace_at(directory, "d", "x", 1)) << "a directory is not replaced";
    EXPECT_FALSE(path_is_there(dir / ".d.tmp"));
    platform::file_close(directory);
}

// A write that fails half-way (here the file-size limit of a child process) leaves the old file as it was.
TEST_F(file_test, a_failed_write_keeps_the_old_file) {
    ASSERT_TRUE(write_whole_file(dir / "f", "old"));
    const std::string data(8192, 'n');
    // The limit is set in a child because an ordinary process cannot raise a lowered hard limit
    // again.
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Half of the 8192 bytes: the first 4096 fit and the rest is refused, so the failure comes
        // after data was written.
        const struct rlimit limit{4096, 4096};
        // By default this signal ends the process; ignored, it lets the write fail with EFBIG.
        signal(SIGXFSZ, SIG_IGN);
        const int directory = platform::root_open(dir.path().c_str());
        // _exit leaves out the exit handlers and stream flushing that the child inherited from the
        // test program.
        if (directory < 0 || setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(3);
        if (platform::write_file_replace_at(directory, "f", data.data(), data.size())) _exit(1);
        // errno has to survive whatever clean-up write_file_replace_at does before it returns.
        _exit(errno == EFBIG ? 0 : 2);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: reported success, 2: another error than EFBIG, 3: no set-up";
    const std::string kept = read_whole_file(dir / "f");
    // Compares inside EXPECT_TRUE, so a failure prints the size and not up to 8192 bytes of
    // content.
    EXPECT_TRUE(kept == "old") << "the file holds " << kept.size() << " bytes";
    EXPECT_FALSE(path_is_there(dir / ".f.tmp"));
}

}  // namespace
