// The console's file calls over real files: results in the console's forms, records byte for byte, descriptors, and
// hostile paths that must never reach outside the mounts.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "common/switches.h"
#include "platform/file.h"
#include "runtime/files.h"
#include "runtime/import_names.h"
#include "runtime/kernel.h"
#include "runtime/module_resolvers.h"
#include "tests/runtime/served.h"
#include "tests/support/run_process.h"

namespace {

// Looks a call up by its readable name and asks the runtime for the function behind its NID. Null
// comes back for a name the table lacks, and also when the resolver does not serve that NID.
const void* row(const char* name) {
    for (size_t i = 0; i < import_name_count; ++i)
        if (std::strcmp(import_names[i].name, name) == 0) return runtime_file_resolve(import_names[i].nid);
    return nullptr;
}

// Calls a row through a pointer type built from the arguments as they are passed. Their C++ types
// therefore have to match the row's parameters exactly, which is why callers write uint64_t(4) or
// (void*)buffer. A missing row is a test failure and gives -1 instead of a call through null.
template <typename R, typename... A>
R call(const char* name, A... args) {
    const void* p = row(name);
    EXPECT_NE(p, nullptr) << name;
    return p ? reinterpret_cast<R (*)(A...)>(const_cast<void*>(p))(args...) : R(-1);
}

// Goes from the host's errno to the guest's number and then to the kernel's error form. The result
// is 64 bits wide so that it can be compared with 32-bit and 64-bit rows alike.
int64_t kernel_code(int host_errno) { return int64_t(kernel_error(runtime_guest_errno(host_errno))); }

// The count includes the descriptor that opendir itself holds. That one is there in each count, so
// it drops out when two counts are compared, which is the only use made of them.
size_t open_host_descriptors() {
    size_t n = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.') ++n;
    closedir(dir);
    return n;
}

// How many of the process's descriptors name `path`.
size_t descriptors_naming(const std::string& path) {
    // Compares the target of each descriptor's link with the path. Unlike a plain count, this
    // tells whether one particular file is still held open.
    size_t n = 0;
    DIR* dir = opendir("/proc/self/fd");
    while (dirent* e = readdir(dir)) {
        // Zeroed and read one byte short, because readlink does not terminate what it writes.
        char target[4096] = {};
        const std::string link = std::string("/proc/self/fd/") + e->d_name;
        if (e->d_name[0] != '.' && readlink(link.c_str(), target, sizeof target - 1) > 0 && path == target) ++n;
    }
    closedir(dir);
    return n;
}

// The stream is a temporary, so the file is complete and closed when the statement ends and the
// next call can read it.
void write_text(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Copies the value out instead of casting the pointer, since a byte buffer promises neither the
// alignment nor the type of T.
template <typename T>
T at(const unsigned char* bytes, size_t offset) {
    T v;
    std::memcpy(&v, bytes + offset, sizeof v);
    return v;
}

// Builds a small tree for each test: app is served as /app0, user holds temp0, and save is mounted
// as /savedata0. The file "outside" lies next to them and must stay out of the guest's reach.
class Files : public ::testing::Test {
protected:
    test_support::scratch_directory scratch{"files"};
    // Members are initialised in the order they are declared, so scratch has to stay above these
    // paths, and user above save.
    std::string app = scratch.path() + "/app", user = scratch.path() + "/user";
    std::string save = user + "/save";

    void SetUp() override {
        platform::make_directories((app + "/dir/inner").c_str());
        platform::make_directories(save.c_str());
        write_text(app + "/data.bin", "0123456789");
        write_text(app + "/dir/a.txt", "a");
        write_text(scratch.path() + "/outside", "secret");
        // Points the runtime at this test's fresh directories. Nothing here creates user/temp0 by
        // hand, yet tests write straight into it, so it has to exist once set-up is done.
        runtime_file_configure(app.c_str(), user.c_str());
        ASSERT_EQ(runtime_file_mount("/savedata0", save.c_str()), 0);
    }
    // The mount is kept by the runtime and not by the fixture. It has to go before the next test
    // mounts its own directory under the same name.
    void TearDown() override { runtime_file_unmount("/savedata0"); }
};

TEST_F(Files, DescriptorsStartAtThreeAndAreReused) {
    // The number 3 is exact because 0 to 2 are the standard streams and the table is otherwise
    // empty. A test that left a descriptor open would make this one fail.
    const int first = call<int32_t>("sceKernelOpen", "/app0/data.bin", 0, 0);
    EXPECT_EQ(first, 3);
    EXPECT_EQ(call<int32_t>("sceKernelClose", first), 0);
    EXPECT_EQ(call<int32_t>("sceKernelOpen", "/app0/data.bin", 0, 0), 3);
    EXPECT_EQ(call<int32_t>("sceKernelClose", 3), 0);
    EXPECT_EQ(call<int32_t>("sceKernelClose", 3), kernel_code(EBADF));
    EXPECT_EQ(call<int32_t>("sceKernelClose", 1), 0) << "standard streams close without effect";
}

TEST_F(Files, TheTableHolds1021AndLeaksNothingWhenFull) {
    const size_t before = open_host_descriptors();
    std::vector<int> fds;
    // 1021 descriptors and the three standard streams make 1024.
    for (int i = 0; i < 1021; ++i) {
        const int fd = runtime_file_open("/app0/data.bin", 0);
        ASSERT_GE(fd, 3) << i;
        fds.push_back(fd);
    }
    // Taken with the table full. The two refused opens below, one of a file and one of a
    // directory, must leave this count as it is, so no host descriptor may stay behind on the
    // failing path.
    const size_t full = open_host_descriptors();
    // The direct call answers with a negated errno, not with the kernel error form that the
    // console's rows return.
    EXPECT_EQ(runtime_file_open("/app0/data.bin", 0), -EMFILE);
    EXPECT_EQ(runtime_file_open("/app0/dir", 0), -EMFILE);
    EXPECT_EQ(open_host_descriptors(), full);
    for (int fd : fds) EXPECT_EQ(runtime_file_close(fd), 0);
    EXPECT_EQ(open_host_descriptors(), before);
}

// Follows one position through "0123456789". The first read leaves it at 4, and the read at offset
// 7 does not move it, as the one with offset -1 shows by returning "45". Seeking to one before the
// end gives 9, so the next read finds a single byte and the one after it none.
TEST_F(Files, ReadsSeeksAndWrites) {
    char buffer[16] = {};
    const int fd = runtime_file_open("/app0/data.bin", 0);
    EXPECT_EQ(call<int64_t>("sceKernelRead", fd, (void*)buffer, uint64_t(4)), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    EXPECT_EQ(call<int64_t>("sceKernelPread", fd, (void*)buffer, uint64_t(3), int64_t(7)), 3);
    EXPECT_EQ(std::string(buffer, 3), "789");
    EXPECT_EQ(call<int64_t>("sceKernelPread", fd, (void*)buffer, uint64_t(2), int64_t(-1)), 2) << "at the position";
    EXPECT_EQ(std::string(buffer, 2), "45");
    EXPECT_EQ(call<int64_t>("sceKernelLseek", fd, int64_t(-1), 2), 9);
    EXPECT_EQ(call<int64_t>("sceKernelLseek", fd, int64_t(0), 3), kernel_code(EINVAL));
    EXPECT_EQ(call<int64_t>("sceKernelRead", fd, (void*)buffer, uint64_t(16)), 1);
    EXPECT_EQ(call<int64_t>("sceKernelRead", fd, (void*)buffer, uint64_t(16)), 0) << "end of file";
    EXPECT_EQ(call<int64_t>("sceKernelWrite", fd, (const void*)"x", uint64_t(1)), kernel_code(EBADF));
    runtime_file_close(fd);
    // Descriptor 1 is a standard stream. It can be closed without error but has no position to
    // seek.
    EXPECT_EQ(call<int64_t>("sceKernelLseek", 1, int64_t(0), 0), kernel_code(EBADF));

    // Read-write, create and truncate in the console's flag values, which are not Linux's: there,
    // create is 0x40 and not 0x200.
    const int out = call<int32_t>("sceKernelOpen", "/temp0/new.bin", 0x2 | 0x200 | 0x400, 0);
    ASSERT_GE(out, 3);
    EXPECT_EQ(call<int64_t>("sceKernelWrite", out, (const void*)"hello", uint64_t(5)), 5);
    // Replaces the first byte, which turns "hello" into "Jello". Cutting the file to 4 bytes then
    // gives the "Jell" expected below.
    EXPECT_EQ(call<int64_t>("sceKernelPwrite", out, (const void*)"J", uint64_t(1), int64_t(0)), 1);
    EXPECT_EQ(call<int32_t>("sceKernelFtruncate", out, int64_t(4)), 0);
    EXPECT_EQ(call<int32_t>("sceKernelFsync", out), 0);
    EXPECT_EQ(call<int32_t>("sceKernelClose", out), 0);
    std::ifstream in(user + "/temp0/new.bin", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "Jell");
    struct stat info;
    ASSERT_EQ(stat((user + "/temp0/new.bin").c_str(), &info), 0);
    // The mode passed to the open was 0, yet the host file is readable and writable for its owner.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(Files, OpensFailInTheConsolesForms) {
    // The rows run in order, and the last two depend on it: the first creates /temp0/data and the
    // second, with the same exclusive flag, must find it there. Missing files opened for reading
    // give ENOENT, while write access to the read-only prefixes or to a relative path gives EROFS.
    const struct {
        const char* path;
        int flags;
        int error;
    } cases[] = {
        {"/app0/x", 0x201, EROFS},
        {"relative", 0x1, EROFS},
        {"/hostapp/data.bin", 0x2, EROFS},
        {"/app0/missing", 0, ENOENT},
        {"/temp0", 0x2, EISDIR},
        {"/app0/data.bin", 0x20000, ENOTDIR},
        {"/app0/missing", 0x20000, ENOENT},
        {"/temp0/data", 0x201 | 0x800, 0},
        {"/temp0/data", 0x201 | 0x800, EEXIST},
    };
    for (const auto& c : cases) {
        const int32_t result = call<int32_t>("sceKernelOpen", c.path, c.flags, 0);
        // Zero in the table stands for success, where the call returns a descriptor and not 0.
        if (c.error == 0) {
            EXPECT_GE(result, 3) << c.path;
            runtime_file_close(result);
        } else {
            EXPECT_EQ(result, kernel_code(c.error)) << c.path;
        }
    }
    *runtime_errno() = 0;
    EXPECT_EQ(call<int32_t>("sceKernelOpen", "/app0/missing", 0, 0), kernel_code(ENOENT));
    EXPECT_EQ(call<int64_t>("sceKernelWrite", 77, (const void*)"x", uint64_t(1)), kernel_code(EBADF));
}

TEST_F(Files, StatRecordsMatchTheHost) {
    unsigned char record[120];
    // A pattern that is not zero, so a field the call forgets to write fails the zero checks
    // below.
    std::memset(record, 0xCC, sizeof record);
    ASSERT_EQ(call<int32_t>("sceKernelStat", "/app0/data.bin", (void*)record), 0);
    struct stat info;
    ASSERT_EQ(stat((app + "/data.bin").c_str(), &info), 0);
    EXPECT_EQ(at<uint32_t>(record, 0), uint32_t(info.st_dev));
    EXPECT_EQ(at<uint32_t>(record, 4), uint32_t(info.st_ino));
    // 0x81A4 is octal 100644, a regular file with mode 0644. For the directory, 0x41ED is octal
    // 040755.
    EXPECT_EQ(at<uint16_t>(record, 8), 0x81A4);
    EXPECT_EQ(at<uint16_t>(record, 10), info.st_nlink);
    // Offsets 32, 48 and 64 follow the seconds of the three times at 24, 40 and 56. The record is
    // expected to carry whole seconds only.
    for (size_t zero : {12, 16, 20, 32, 48, 64, 92, 96, 100, 112}) EXPECT_EQ(at<uint32_t>(record, zero), 0u) << zero;
    EXPECT_EQ(at<int64_t>(record, 24), info.st_atim.tv_sec);
    EXPECT_EQ(at<int64_t>(record, 40), info.st_mtim.tv_sec);
    EXPECT_EQ(at<int64_t>(record, 56), info.st_ctim.tv_sec);
    EXPECT_EQ(at<int64_t>(record, 72), 10);
    // Blocks are 512 bytes and round up, so 10 bytes take one block, and the 513 bytes of the
    // later file take two.
    EXPECT_EQ(at<int64_t>(record, 80), 1);
    EXPECT_EQ(at<uint32_t>(record, 88), 4096u);
    // The last time in the record is expected to equal the status change time, the same value as
    // at offset 56.
    EXPECT_EQ(at<int64_t>(record, 104), info.st_ctim.tv_sec);

    ASSERT_EQ(call<int32_t>("sceKernelStat", "/app0/dir", (void*)record), 0);
    EXPECT_EQ(at<uint16_t>(record, 8), 0x41ED);
    EXPECT_EQ(call<int32_t>("sceKernelStat", "/app0/data.bin", (void*)nullptr), kernel_code(EFAULT));

    const int dir = runtime_file_open("/app0/dir", 0);
    std::memset(record, 0, sizeof record);
    ASSERT_EQ(call<int32_t>("sceKernelFstat", dir, (void*)record), 0);
    EXPECT_EQ(at<uint16_t>(record, 8), 0x41ED);
    runtime_file_close(dir);
    write_text(user + "/temp0/big", std::string(513, 'b'));
    ASSERT_EQ(call<int32_t>("sceKernelStat", "/temp0/big", (void*)record), 0);
    EXPECT_EQ(at<int64_t>(record, 80), 2) << "blocks round up";
}

// Walks the console's directory records.
std::vector<std::pair<std::string, int>> parse_dirents(const unsigned char* bytes, size_t size) {
    // Steps from record to record by the length stored in each, and checks the layout on the way:
    // length at byte 4, type at 6, name length at 7, and the name from 8 on with a terminating
    // zero.
    std::vector<std::pair<std::string, int>> out;
    for (size_t at_ = 0; at_ < size;) {
        const uint16_t length = at<uint16_t>(bytes, at_ + 4);
        EXPECT_EQ(length % 8, 0);
        // Header, name and terminator are rounded up to a multiple of 8. For "a.txt" that is 8 + 5
        // + 1 = 14, so the record takes 16 bytes.
        EXPECT_EQ(length, (8 + bytes[at_ + 7] + 1 + 7) & ~7);
        out.emplace_back(std::string(reinterpret_cast<const char*>(bytes + at_ + 8), bytes[at_ + 7]), bytes[at_ + 6]);
        EXPECT_EQ(bytes[at_ + 8 + bytes[at_ + 7]], 0);
        at_ += length;
    }
    return out;
}

TEST_F(Files, DirectoriesListWholeRecords) {
    // These names need 40 bytes a record, so the 40 files alone take 1600 bytes. A 512-byte buffer
    // cannot hold them, and the listing has to continue over several calls.
    for (int i = 0; i < 40; ++i) write_text(app + "/dir/file_with_a_longish_name_" + std::to_string(i), "");
    // One link stays inside the mount and is listed with the type of its target, a directory. The
    // other leads out of the mount and is listed with type 0.
    ASSERT_EQ(symlink("inner", (app + "/dir/link").c_str()), 0);
    ASSERT_EQ(symlink("/", (app + "/dir/escape").c_str()), 0);
    const int fd = call<int32_t>("sceKernelOpen", "/app0/dir", 0x20000, 0);
    ASSERT_GE(fd, 3);
    unsigned char buffer[512];
    // 512 is the smallest buffer accepted, one byte less is an error even if a record would fit.
    EXPECT_EQ(call<int64_t>("sceKernelGetdents", fd, (void*)buffer, uint64_t(511)), kernel_code(EINVAL));
    std::vector<std::pair<std::string, int>> all;
    // Starts at a value the call cannot give, so the first comparison proves that the position was
    // written. Positions count entries, not bytes, and each call reports the one it began at.
    int64_t position = -1, expected_position = 0;
    for (;;) {
        const int64_t n = call<int64_t>("sceKernelGetdirentries", fd, (void*)buffer, uint64_t(512), &position);
        EXPECT_EQ(position, expected_position);
        ASSERT_GE(n, 0);
        // The position has been compared before this exit, so the final empty call must report it
        // too, as the total number of entries.
        if (n == 0) break;
        const auto part = parse_dirents(buffer, size_t(n));
        // The first field numbers entries from 1, so it is one more than the position the call
        // started at.
        EXPECT_EQ(at<uint32_t>(buffer, 0), uint32_t(expected_position + 1));
        expected_position += int64_t(part.size());
        all.insert(all.end(), part.begin(), part.end());
    }
    EXPECT_EQ(all.size(), 2u + 1 + 1 + 40 + 2) << "., .., inner, a.txt, 40 files, two links";
    for (const auto& [name, type] : all) {
        const int expected = name == "." || name == ".." || name == "inner" || name == "link" ? 4
                             : name == "escape"                                              ? 0
                                                                                             : 8;
        EXPECT_EQ(type, expected) << name;
    }
    // Going back to the start is allowed on a directory. The relative seek two lines down is
    // refused.
    EXPECT_EQ(call<int64_t>("sceKernelLseek", fd, int64_t(0), 0), 0);
    EXPECT_GT(call<int64_t>("sceKernelGetdents", fd, (void*)buffer, uint64_t(512)), 0) << "the listing restarts";
    EXPECT_EQ(call<int64_t>("sceKernelLseek", fd, int64_t(0), 1), kernel_code(EINVAL));
    EXPECT_EQ(call<int64_t>("sceKernelRead", fd, (void*)buffer, uint64_t(1)), kernel_code(EBADF));
    EXPECT_EQ(call<int64_t>("sceKernelGetdents", fd, (void*)nullptr, uint64_t(512)), kernel_code(EFAULT));
    runtime_file_close(fd);
    const int file = runtime_file_open("/app0/data.bin", 0);
    EXPECT_EQ(call<int64_t>("sceKernelGetdents", file, (void*)buffer, uint64_t(512)), kernel_code(EINVAL));
    runtime_file_close(file);
}

// Calls the record writer directly, since a host file system would not normally accept a name of
// 300 characters.
TEST_F(Files, LongNamesAreCutTo255InTheirRecords) {
    const std::string long_name(300, 'n');
    const char* names[] = {long_name.c_str(), "b"};
    const uint8_t types[] = {8, 4};
    unsigned char out[600];
    uint64_t position = 0;
    const size_t used = runtime_file_dirent_records(names, types, 2, &position, out, sizeof out);
    // The long name takes 8 + 255 + 1 = 264 bytes, already a multiple of 8. For "b", 8 + 1 + 1 =
    // 10 rounds up to 16.
    EXPECT_EQ(used, 264u + 16u);
    EXPECT_EQ(position, 2u);
    EXPECT_EQ(at<uint16_t>(out, 4), 264);
    EXPECT_EQ(out[7], 255);
    EXPECT_EQ(out[6], 8);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out + 8), 255), long_name.substr(0, 255));
    EXPECT_EQ(at<uint32_t>(out, 264), 2u);
    position = 0;
    // After the first record only 6 of the 270 bytes are left and the second needs 16. It is left
    // out whole, and the position stops at 1 so that a later call can go on with it.
    EXPECT_EQ(runtime_file_dirent_records(names, types, 2, &position, out, 270), 264u);
    EXPECT_EQ(position, 1u);
}

TEST_F(Files, PathCalls) {
    write_text(save + "/f", "12345");
    EXPECT_EQ(call<int32_t>("sceKernelRename", "/savedata0/f", "/savedata0/g"), 0);
    EXPECT_EQ(call<int32_t>("sceKernelTruncate", "/savedata0/g", int64_t(2)), 0);
    EXPECT_EQ(call<int32_t>("sceKernelMkdir", "/savedata0/d", 0777), 0);
    EXPECT_EQ(call<int32_t>("sceKernelMkdir", "/savedata0/d", 0777), kernel_code(EEXIST));
    EXPECT_EQ(call<int32_t>("sceKernelRmdir", "/savedata0/d"), 0);
    EXPECT_EQ(call<int32_t>("sceKernelChmod", "/savedata0/g"), 0);
    EXPECT_EQ(call<int32_t>("sceKernelUtimes", "/savedata0/missing"), kernel_code(ENOENT));
    // Only the existence of the file seems to count here: a path under the read-only /app0
    // succeeds, while the missing one above fails.
    EXPECT_EQ(call<int32_t>("sceKernelUtimes", "/app0/data.bin"), 0);
    struct stat info;
    ASSERT_EQ(stat((save + "/g").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 2);
    EXPECT_EQ(call<int32_t>("sceKernelUnlink", "/savedata0/g"), 0);
    EXPECT_NE(stat((save + "/g").c_str(), &info), 0);
    EXPECT_EQ(call<int32_t>("sceKernelRename", "/app0/data.bin", "/temp0/x"), kernel_code(EROFS));
    // Opening this path gives EACCES because it climbs out. Renaming gives EROFS, so the read-only
    // prefix is tested before the path is resolved.
    EXPECT_EQ(call<int32_t>("sceKernelRename", "/app0/../x", "/temp0/x"), kernel_code(EROFS)) << "before translation";
    EXPECT_EQ(call<int32_t>("sceKernelTruncate", "/app0/data.bin", int64_t(0)), kernel_code(EROFS));
}

// The same operations under their libc names return -1 and leave the guest's number in errno,
// where the sceKernel rows return the error itself.
TEST_F(Files, LibcFormsSetTheGuestErrno) {
    *runtime_errno() = 0;
    unsigned char record[120];
    EXPECT_EQ(call<int32_t>("stat", "/app0/missing", (void*)record), -1);
    EXPECT_EQ(*runtime_errno(), runtime_guest_errno(ENOENT));
    EXPECT_EQ(call<int32_t>("close", 900), -1);
    EXPECT_EQ(*runtime_errno(), runtime_guest_errno(EBADF));
    EXPECT_EQ(call<int32_t>("mkdir", "/app0/new", 0777), -1);
    EXPECT_EQ(*runtime_errno(), runtime_guest_errno(EROFS));
    const int fd = runtime_file_open("/app0/data.bin", 0);
    char buffer[4];
    EXPECT_EQ(call<int64_t>("_read", fd, (void*)buffer, uint64_t(4)), 4);
    EXPECT_EQ(call<int32_t>("fstat", fd, (void*)record), 0);
    EXPECT_EQ(call<int32_t>("close", fd), 0);
}

// The libc rows whose names the console name table lacks, bound by their NIDs, each in its libc form.
TEST_F(Files, LibcRowsBoundByTheirNids) {
    // Shortens the lookup of a row by library and name. The loop below asserts that all of them
    // exist first, so the casts and calls after it do not go through null.
    auto libc = [](const char* name) { return served<void>(runtime_file_resolve, name, "libkernel"); };
    for (const char* name : {"open", "_open", "_close", "read", "write", "pread", "pwrite", "lseek", "ftruncate",
                             "truncate", "fsync", "getdirentries", "access", "unlink", "sceKernelCheckReachability"})
        ASSERT_NE(libc(name), nullptr) << name;
    using open_row = int32_t (*)(const char*, int, int);
    using read_row = int64_t (*)(int, void*, uint64_t);
    using write_row = int64_t (*)(int, const void*, uint64_t);
    using pread_row = int64_t (*)(int, void*, uint64_t, int64_t);
    using pwrite_row = int64_t (*)(int, const void*, uint64_t, int64_t);
    using seek_row = int64_t (*)(int, int64_t, int);
    using dirent_row = int64_t (*)(int, void*, uint64_t, int64_t*);
    using path_row = int32_t (*)(const char*);
    // Opens the file read-write and creates it. The content then goes from "abcdef" to "aXYdef"
    // with the write at offset 1, and is cut to 3 bytes through the descriptor and to 2 through
    // the path.
    const int fd = reinterpret_cast<open_row>(libc("open"))("/savedata0/n", 0x202, 0);
    ASSERT_GE(fd, 3);
    EXPECT_EQ(reinterpret_cast<write_row>(libc("write"))(fd, "abcdef", 6), 6);
    EXPECT_EQ(reinterpret_cast<pwrite_row>(libc("pwrite"))(fd, "XY", 2, 1), 2);
    EXPECT_EQ(reinterpret_cast<seek_row>(libc("lseek"))(fd, 0, 0), 0);
    char buffer[8] = {};
    EXPECT_EQ(reinterpret_cast<read_row>(libc("read"))(fd, buffer, 6), 6);
    EXPECT_EQ(std::string(buffer, 6), "aXYdef");
    EXPECT_EQ(reinterpret_cast<pread_row>(libc("pread"))(fd, buffer, 2, 4), 2);
    EXPECT_EQ(std::string(buffer, 2), "ef");
    EXPECT_EQ(reinterpret_cast<int32_t (*)(int, int64_t)>(libc("ftruncate"))(fd, 3), 0);
    EXPECT_EQ(reinterpret_cast<int32_t (*)(int)>(libc("fsync"))(fd), 0);
    EXPECT_EQ(reinterpret_cast<int32_t (*)(int)>(libc("_close"))(fd), 0);
    EXPECT_EQ(reinterpret_cast<int32_t (*)(const char*, int64_t)>(libc("truncate"))("/savedata0/n", 2), 0);
    struct stat info;
    ASSERT_EQ(stat((save + "/n").c_str(), &info), 0);
    EXPECT_EQ(info.st_size, 2);

    const int dir = reinterpret_cast<open_row>(libc("_open"))("/app0/dir", 0, 0);
    ASSERT_GE(dir, 3);
    unsigned char records[512];
    int64_t position = -1;
    EXPECT_GT(reinterpret_cast<dirent_row>(libc("getdirentries"))(dir, records, sizeof records, &position), 0);
    // The listing has just been opened, so the position reported is that of the first entry.
    EXPECT_EQ(position, 0);
    runtime_file_close(dir);

    auto access_row = reinterpret_cast<int32_t (*)(const char*, int)>(libc("access"));
    EXPECT_EQ(access_row("/app0/data.bin", 2), 0) << "the host is asked; the read-only prefix does not answer";
    *runtime_errno() = 0;
    EXPECT_EQ(access_row("/app0/missing", 0), -1);
    EXPECT_EQ(*runtime_errno(), runtime_guest_errno(ENOENT));
    auto unlink_row = reinterpret_cast<path_row>(libc("unlink"));
    EXPECT_EQ(unlink_row("/savedata0/n"), 0);
    EXPECT_EQ(unlink_row("/app0/data.bin"), -1);
    EXPECT_EQ(*runtime_errno(), runtime_guest_errno(EROFS));
    // Found in the same way as the libc rows, but it answers in the kernel's form: the error is
    // the result itself and not -1.
    auto reachable = reinterpret_cast<path_row>(libc("sceKernelCheckReachability"));
    EXPECT_EQ(reachable("/app0/data.bin"), 0);
    EXPECT_EQ(reachable("/app0/missing"), kernel_code(ENOENT));
}

// The standard input is read with one host call: a read returns what is there instead of waiting for the rest.
TEST_F(Files, StandardInputIsReadOnce) {
    // The pipe holds 3 bytes and its write end stays open. A read that tried to fill all 16 would
    // therefore block here for good.
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    const int saved = dup(0);
    dup2(pipe_fds[0], 0);
    ASSERT_EQ(write(pipe_fds[1], "abc", 3), 3);
    char buffer[16];
    const int64_t got = runtime_file_read(0, buffer, sizeof buffer);
    // The real standard input comes back before anything is checked, so a failure leaves it intact
    // for later tests.
    dup2(saved, 0);
    close(saved);
    close(pipe_fds[0]);
    close(pipe_fds[1]);
    EXPECT_EQ(got, 3);
}

TEST_F(Files, TheReportCountsOpensReadsWritesAndMisses) {
    // The counters cover the whole process, so the test captures the report twice and compares the
    // differences.
    auto counters = [] {
        testing::internal::CaptureStdout();
        runtime_file_report();
        return testing::internal::GetCapturedStdout();
    };
    // Parses the number right behind the first occurrence of the key. The key "(" works for the
    // bytes read because the first parenthesis in the report holds them.
    auto number_after = [](const std::string& text, const std::string& key) {
        return std::stoull(text.substr(text.find(key) + key.size()));
    };
    const std::string before = counters();
    const int fd = runtime_file_open("/app0/data.bin", 0);
    char buffer[16];
    runtime_file_read(fd, buffer, 16);
    runtime_file_read(fd, buffer, 16);  // at the end: counted, no bytes
    runtime_file_close(fd);
    runtime_file_open("/app0/missing", 0);
    const int out = runtime_file_open("/temp0/w", 0x201);
    runtime_file_write(out, "x", 1);
    runtime_file_close(out);
    const std::string after = counters();
    // Three opens were made. The one that missed counts under "not found" and not here.
    EXPECT_EQ(number_after(after, "opened=") - number_after(before, "opened="), 2u);
    EXPECT_EQ(number_after(after, "reads=") - number_after(before, "reads="), 2u);
    EXPECT_EQ(number_after(after, "(") - number_after(before, "("), 10u);
    EXPECT_EQ(number_after(after, "writes=") - number_after(before, "writes="), 1u);
    EXPECT_EQ(number_after(after, "not found=") - number_after(before, "not found="), 1u);
}

TEST_F(Files, TheModsTraceNamesFilesFromTheModsDirectory) {
    setenv("ZELTOR_MOD_TRACE", "1", 1);
    setenv("ZELTOR_MODS_DIR", (app + "/dir").c_str(), 1);
    // Setting the variables is not enough, since the switches keep the values they read earlier.
    // The second reread at the end puts them back for the tests that follow.
    Common::RereadSwitches();
    testing::internal::CaptureStdout();
    runtime_file_close(runtime_file_open("/app0/dir/a.txt", 0));
    // This file lies outside the mods directory, so it must add no line to the trace.
    runtime_file_close(runtime_file_open("/app0/data.bin", 0));
    const std::string out = testing::internal::GetCapturedStdout();
    unsetenv("ZELTOR_MOD_TRACE");
    unsetenv("ZELTOR_MODS_DIR");
    Common::RereadSwitches();
    EXPECT_EQ(out, "Mods: open /app0/dir/a.txt -> " + app + "/dir/a.txt\n");
}

// Marks in a system-call trace where the hostile table's calls begin and end.
constexpr const char* trace_begin = "/zeltor-trace-begin";
// The marks need not exist as files. Passing them to access is enough to put them into the trace.
constexpr const char* trace_end = "/zeltor-trace-end";

// Each hostile path through six calls, with the answer each must give; nothing outside the mounts changes.
TEST_F(Files, HostilePathsNeverLeaveTheirMounts) {
    ASSERT_EQ(symlink("/", (app + "/to_root").c_str()), 0);
    ASSERT_EQ(symlink("../..", (app + "/to_up").c_str()), 0);
    ASSERT_EQ(symlink("dir", (app + "/to_dir").c_str()), 0);
    // Two levels up from save is the scratch directory itself, so /savedata0/up/outside would name
    // the real file with "secret" if the link were followed.
    ASSERT_EQ(symlink("../..", (save + "/up").c_str()), 0);
    // The prefix takes 6 characters, the filler 1014 and "/.." 3, which makes 1023 in all. The
    // climb stands at the very end, so a path that was cut short would lose it.
    const std::string long_up = "/app0/" + std::string(1023 - 6 - 3, 'a') + "/..";
    ASSERT_EQ(long_up.size(), 1023u);
    constexpr int ok = 0;
    // Each row gives the answers of the six calls in the order they are made. Under /app0 the
    // three changing calls give EROFS whatever the rest of the path says. Climbing gives EACCES,
    // also with backslashes as separators, and an unknown mount gives ENOENT. Names like "a..b"
    // and "..." merely contain dots and are ordinary.
    const struct {
        std::string path;
        int open, stat, mkdir, rename, unlink, directory;
    } cases[] = {
        {"..", EACCES, EACCES, EROFS, EROFS, EROFS, EACCES},
        {"../x", EACCES, EACCES, EROFS, EROFS, EROFS, EACCES},
        {"/app0/..", EACCES, EACCES, EROFS, EROFS, EROFS, EACCES},
        {"/app0/../x", EACCES, EACCES, EROFS, EROFS, EROFS, EACCES},
        {"/app0/a/../../x", EACCES, EACCES, EROFS, EROFS, EROFS, EACCES},
        {"/app0//../x", EACCES, EACCES, EROFS, EROFS, EROFS, EACCES},
        {"/app0/..\\x", EACCES, EACCES, EROFS, EROFS, EROFS, EACCES},
        {"/savedata0/../../x", EACCES, EACCES, EACCES, EACCES, EACCES, EACCES},
        {"/savedata0/..\\..\\x", EACCES, EACCES, EACCES, EACCES, EACCES, EACCES},
        {"/savedata0/up/outside", EACCES, EACCES, EACCES, EACCES, EACCES, EACCES},
        {"/etc/passwd", ENOENT, ENOENT, ENOENT, ENOENT, ENOENT, ENOENT},
        {"//etc/passwd", ENOENT, ENOENT, ENOENT, ENOENT, ENOENT, ENOENT},
        {long_up, EACCES, EACCES, EROFS, EROFS, EROFS, EACCES},
        {"", ENOENT, ENOENT, EROFS, EROFS, EROFS, ENOENT},
        {"/app0/to_root/etc/passwd", EACCES, EACCES, EROFS, EROFS, EROFS, EACCES},
        {"/app0/to_up/outside", EACCES, EACCES, EROFS, EROFS, EROFS, EACCES},
        {"/app0/to_dir/a.txt", ok, ok, EROFS, EROFS, EROFS, ENOTDIR},
        {"/app0/to_dir", ok, ok, EROFS, EROFS, EROFS, ok},
        {"/app0/a..b", ENOENT, ENOENT, EROFS, EROFS, EROFS, ENOENT},
        {"/savedata0/a..b", ENOENT, ENOENT, ok, ENOENT, ENOENT, ENOENT},
        {"/savedata0/...", ENOENT, ENOENT, ok, ENOENT, ENOENT, ENOENT},
    };
    // Success is any result from 0 up, because an open returns a descriptor. Failures must match
    // the exact code.
    auto check = [](int64_t result, int expected, const std::string& what) {
        if (expected == ok)
            EXPECT_GE(result, 0) << what;
        else
            EXPECT_EQ(result, kernel_code(expected)) << what;
    };
    unsigned char record[120];
    for (const auto& c : cases) {
        const char* p = c.path.c_str();
        // Each row is bracketed by the two marks, so the trace test looks only at what these calls
        // do and not at the set-up.
        access(trace_begin, F_OK);
        const int32_t fd = call<int32_t>("sceKernelOpen", p, 0, 0);
        check(fd, c.open, "open " + c.path);
        if (fd >= 3) runtime_file_close(fd);
        check(call<int32_t>("sceKernelStat", p, (void*)record), c.stat, "stat " + c.path);
        const int32_t made = call<int32_t>("sceKernelMkdir", p, 0777);
        check(made, c.mkdir, "mkdir " + c.path);
        // The directory is taken away again at once. Otherwise the rename and unlink below would
        // find it, where the table expects ENOENT.
        if (made == 0) call<int32_t>("sceKernelRmdir", p);
        // The target lies in the writable mount, so the answer depends on the source path alone.
        check(call<int32_t>("sceKernelRename", p, "/savedata0/target"), c.rename, "rename " + c.path);
        check(call<int32_t>("sceKernelUnlink", p), c.unlink, "unlink " + c.path);
        const int32_t dir = call<int32_t>("sceKernelOpen", p, 0x20000, 0);
        check(dir, c.directory, "directory " + c.path);
        if (dir >= 3) runtime_file_close(dir);
        access(trace_end, F_OK);
    }
    std::ifstream in(scratch.path() + "/outside", std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "secret");
    struct stat info;
    // Several rows would resolve to this file next to the mounts if ".." were followed on the
    // host.
    EXPECT_NE(stat((scratch.path() + "/x").c_str(), &info), 0);
    EXPECT_NE(stat((scratch.path() + "/target").c_str(), &info), 0);
}

// The same table under strace: between the marks every file system call names a path relative to a mount's root,
// never an absolute one, and none climbs with "..".
TEST(FilesTrace, NoHostPathOutsideTheMounts) {
    if (access("/usr/bin/strace", X_OK) != 0) GTEST_SKIP() << "strace is not installed";
    test_support::scratch_directory scratch{"files-trace"};
    const std::string log = scratch.path() + "/trace";
    // Traces this same test program, found through /proc, with a filter that runs just the test
    // above.
    char self[4096] = {};
    ASSERT_GT(readlink("/proc/self/exe", self, sizeof self - 1), 0);
    // Follows child processes and threads, keeps to the calls that take a file name, and writes to
    // a log file so that the program's own output stays separate.
    const test_support::process_result r = test_support::run_process(
        {"/usr/bin/strace", "-f", "-qq", "-e", "trace=%file", "-o", log, self,
         "--gtest_filter=Files.HostilePathsNeverLeaveTheirMounts"},
        scratch.path());
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    std::ifstream in(log);
    bool inside = false;
    size_t traced = 0, confined = 0;
    for (std::string line; std::getline(in, line);) {
        // The line with the opening mark is skipped because it holds an absolute path itself. The
        // closing mark's line clears the flag first and is dropped for the same reason.
        if (line.find(trace_begin) != std::string::npos) {
            inside = true;
            continue;
        }
        if (line.find(trace_end) != std::string::npos) inside = false;
        if (!inside) continue;
        ++traced;
        if (line.find("openat2(") != std::string::npos) ++confined;
        // Goes through the quoted strings of the line in pairs and treats each one as a path
        // argument.
        for (size_t quote = line.find('"'); quote != std::string::npos;) {
            const size_t end = line.find('"', quote + 1);
            const std::string argument = line.substr(quote + 1, end - quote - 1);
            quote = end == std::string::npos ? end : line.find('"', end + 1);
            EXPECT_NE(argument[0], '/') << line;
            // Slashes at both ends let one search find ".." at the start, in the middle or at the
            // end. A name like "a..b" does not match.
            EXPECT_EQ(("/" + argument + "/").find("/../"), std::string::npos) << line;
        }
    }
    // Guards against passing on an empty log: without enough traced lines, the checks in the loop
    // would have proved nothing.
    EXPECT_GT(traced, 50u);
    EXPECT_GT(confined, 20u);
}

// A descriptor closed while another thread reads it keeps its host descriptor until the read ends, so the read
// finishes on its own file even when the number is reused meanwhile.
TEST_F(Files, CloseDuringAReadKeepsTheReadOnItsFile) {
    // A FIFO keeps the reader waiting until the test writes to it, so the close is sure to meet an
    // unfinished read.
    const std::string fifo = user + "/temp0/fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int fd = runtime_file_open("/temp0/fifo", 0x2);  // read-write: the open does not wait for a writer
    ASSERT_GE(fd, 3);
    char buffer[8] = {};
    int64_t got = -1;
    std::thread reader([&] { got = runtime_file_read(fd, buffer, 4); });
    // Gives the reader time to enter its read. If the close came first, the read would find the
    // number closed or already reused.
    usleep(50 * 1000);
    EXPECT_EQ(runtime_file_close(fd), 0);
    // Takes the number just freed while the old read still waits. A read that looked its
    // descriptor up again would now end in data.bin.
    const int other = runtime_file_open("/app0/data.bin", 0);
    EXPECT_EQ(other, fd) << "the console number is free again";
    EXPECT_EQ(descriptors_naming(fifo), 1u) << "the read in flight still holds its host descriptor";
    // Opened only after the descriptors have been counted, since this one names the FIFO as well.
    // The open does not block because the pending read still holds the other end.
    const int writer = open(fifo.c_str(), O_WRONLY);
    ASSERT_GE(writer, 0);
    ASSERT_EQ(write(writer, "ping", 4), 4);
    // The reader's result and buffer may be looked at only after the join, as nothing else orders
    // the two threads.
    reader.join();
    close(writer);
    EXPECT_EQ(got, 4);
    EXPECT_EQ(std::string(buffer, 4), "ping");
    EXPECT_EQ(runtime_file_read(other, buffer, 4), 4);
    EXPECT_EQ(std::string(buffer, 4), "0123");
    runtime_file_close(other);
    EXPECT_EQ(descriptors_naming(fifo), 0u) << "and lets it go when the read ends";
}

}  // namespace
