/*
 * Tests the user directory tree, the path helpers and the IOFile wrapper against real files,
 * mostly inside a temporary directory. Expected failures are checked by the return value and often
 * by the text on stderr, so a capture is opened just before the calls and collected after them.
 * Two user tree tests work on the process-wide tree instead, and the one that changes a path puts
 * it back. Where written data is read back through another handle, the writer is closed first so
 * that its buffer has reached the file.
 */
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "common/io_file.h"
#include "common/path_util.h"
#include "test_util.h"
#include "tests/support/file_size_limit.h"

namespace fs = std::filesystem;
using namespace Common::FS;
using common_test::ReadFile;
using common_test::TempDir;
using common_test::WriteFile;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

TEST(UserTree, BuildsEveryDirectoryAndTheNotice) {
    TempDir temp;
    const fs::path base = temp / "deep/er/user";  // missing parents are created
    const UserPathMap paths = BuildUserTree(base);
    ASSERT_EQ(paths.size(), kPathTypeCount);
    // Listed in the order of the PathType values from 1 on; value 0 is the base directory and has
    // no name here. A new path type needs its name at the matching place, or the loop below
    // compares the wrong entry or indexes past the array.
    const char* names[] = {"log",       "screenshots",   "shader",         "temp",  "data",   "sys_modules",
                           "download",  "captures",      "cheats",         "patches", "game_data",
                           "custom_trophy", "custom_configs", "cache", "fonts",  "trophy", "home",
                           "custom_modules"};
    EXPECT_EQ(paths.at(PathType::UserDir), base);
    for (uint32_t i = 1; i < kPathTypeCount; ++i) {
        const fs::path expected = base / names[i - 1];
        EXPECT_EQ(paths.at(static_cast<PathType>(i)), expected);
        EXPECT_TRUE(fs::is_directory(expected)) << expected;
    }
    const std::string notice = ReadFile(base / "custom_trophy/Notice.txt");
    // The exact length of the notice. A change to its text has to be followed here and in the two
    // tests below that use the same number.
    EXPECT_EQ(notice.size(), 615u);
    EXPECT_EQ(notice.substr(0, 33), "++++++++++++++++++++++++++++++++\n");
    EXPECT_NE(notice.find("In this folder ('user\\custom_trophy'), add"), std::string::npos);
    // Eleven characters are a newline and "trophy.mp3", so the text ends without a trailing
    // newline.
    EXPECT_EQ(notice.substr(notice.size() - 11), "\ntrophy.mp3");
}

TEST(UserTree, RebuildingKeepsFilesAndRewritesOnlyTheNotice) {
    TempDir temp;
    const fs::path base = temp / "user";
    BuildUserTree(base);
    ASSERT_TRUE(WriteFile(base / "shader/cache.bin", "keep me"));
    // Two files in the same directory, of which the rebuild replaces just the notice: the edited
    // one must get its full text back, while gold.png beside it is left alone.
    ASSERT_TRUE(WriteFile(base / "custom_trophy/Notice.txt", "edited"));
    ASSERT_TRUE(WriteFile(base / "custom_trophy/gold.png", "png"));
    BuildUserTree(base);
    EXPECT_EQ(ReadFile(base / "shader/cache.bin"), "keep me");
    EXPECT_EQ(ReadFile(base / "custom_trophy/gold.png"), "png");
    EXPECT_EQ(ReadFile(base / "custom_trophy/Notice.txt").size(), 615u);
}

// A disk that fills while the notice is written (writes past 100 bytes fail) leaves no notice, empty or cut short,
// in a fresh tree or in place of an old one, and the tree is still built; with room again the notice is back.
TEST(UserTree, ANoticeThatCannotBeWrittenLeavesNoFile) {
    TempDir temp;
    for (const char* name : {"fresh", "rebuilt"}) {
        SCOPED_TRACE(name);
        const fs::path base = temp / name;
        // Puts a complete notice in place first, so the failed write has an old file to deal with,
        // not just an absent one.
        if (std::string(name) == "rebuilt")
            BuildUserTree(base);
        UserPathMap paths;
        {
            // The notice needs 615 bytes, so its write fails partway. The inner scope ends the
            // limit before the checks and before the second build, which must succeed.
            test_support::file_size_limit limit(100);
            paths = BuildUserTree(base);
        }
        EXPECT_EQ(paths.size(), kPathTypeCount);
        EXPECT_TRUE(fs::is_directory(base / "custom_trophy"));
        EXPECT_FALSE(fs::exists(base / "custom_trophy/Notice.txt"));
        BuildUserTree(base);
        EXPECT_EQ(ReadFile(base / "custom_trophy/Notice.txt").size(), 615u);
    }
}

TEST(UserTree, AFileInTheWayIsAnError) {
    TempDir temp;
    ASSERT_TRUE(WriteFile(temp / "user", "not a directory"));
    // The base path itself is taken by a regular file. Unlike the notice, a directory that can't
    // be made is not passed over: the build throws.
    EXPECT_THROW(BuildUserTree(temp / "user"), fs::filesystem_error);
}

TEST(UserTree, TheProcessTreeFollowsTheEnvironment) {
    // Follows the same choice as the code under test, so the test holds whether or not the
    // variable is set. The directories it checks are real ones outside any temporary directory.
    const char* configured = std::getenv("ZELTOR_GPU_USER_DIR");
    const fs::path base = configured ? fs::path(configured) : fs::current_path() / "user";
    EXPECT_EQ(GetUserPath(PathType::UserDir), base);
    EXPECT_EQ(GetUserPath(PathType::CacheDir), base / "cache");
    EXPECT_EQ(GetUserPathString(PathType::LogDir), (base / "log").string());
    EXPECT_TRUE(fs::is_directory(GetUserPath(PathType::CustomModulesDir)));
}

TEST(UserTree, SetUserPathAcceptsOnlyDirectories) {
    TempDir temp;
    // The path table is shared by the whole process, so the old value is kept to be put back on
    // the last line. That goes through SetUserPath as well and works because the old path is a
    // directory.
    const fs::path before = GetUserPath(PathType::CapturesDir);
    ASSERT_TRUE(WriteFile(temp / "file", "x"));
    CaptureStderr();
    SetUserPath(PathType::CapturesDir, temp / "file");
    EXPECT_NE(GetCapturedStderr().find("GPU [Common.Filesystem] <Error> path_util.cpp"), std::string::npos);
    // The refused call must leave the earlier path in force, not clear it.
    EXPECT_EQ(GetUserPath(PathType::CapturesDir), before);
    SetUserPath(PathType::CapturesDir, temp.path());
    EXPECT_EQ(GetUserPath(PathType::CapturesDir), temp.path());
    SetUserPath(PathType::CapturesDir, before);
}

// The limit is counted in UTF-16 units, not bytes: 259 pass and 260 fail. A null message means the
// path is accepted and nothing at all may be printed.
TEST(Paths, ValidatePath) {
    const struct {
        std::string path;
        bool valid;
        const char* message;
    } cases[] = {
        {"", false, "Input path is empty, path="},
        {std::string(259, 'a'), true, nullptr},
        {std::string(260, 'a'), false, "Input path is too long, path=aaa"},
        // 200 two-byte characters: 400 bytes but 200 UTF-16 units.
        {[] { std::string s; for (int i = 0; i < 200; ++i) s += "\xC3\xA9"; return s; }(), true, nullptr},
        // 130 four-byte characters: 520 bytes and 260 UTF-16 units.
        {[] { std::string s; for (int i = 0; i < 130; ++i) s += "\xF0\x9F\x98\x80"; return s; }(), false,
         "too long"},
    };
    for (const auto& c : cases) {
        CaptureStderr();
        EXPECT_EQ(ValidatePath(c.path), c.valid) << c.path.size() << " bytes";
        const std::string out = GetCapturedStderr();
        if (c.message) {
            EXPECT_NE(out.find(c.message), std::string::npos) << out;
        } else {
            EXPECT_EQ(out, "");
        }
    }
}

TEST(Paths, DirectorySize) {
    TempDir temp;
    // A missing directory counts as empty instead of throwing.
    EXPECT_EQ(GetDirectorySize(temp / "missing"), 0u);
    fs::create_directories(temp / "a/b");
    ASSERT_TRUE(WriteFile(temp / "one", "12345"));
    ASSERT_TRUE(WriteFile(temp / "a/two", "123"));
    ASSERT_TRUE(WriteFile(temp / "a/b/three", std::string(1000, 'x')));
    fs::create_symlink(temp / "a", temp / "link");  // not followed: a link is not a regular file to count twice
    // 5 + 3 + 1000 bytes; directories add nothing. Following the link would count "two" and
    // "three" again and give 2011.
    EXPECT_EQ(GetDirectorySize(temp.path()), 1008u);
}

namespace {
// Lays out the smallest directory the lookup tests take for a game: the parameter file and the
// executable, with dummy contents.
void MakeGame(const fs::path& dir) {
    fs::create_directories(dir / "sce_sys");
    WriteFile(dir / "sce_sys/param.sfo", "sfo");
    WriteFile(dir / "eboot.bin", "elf");
}
}  // namespace

TEST(Paths, FindGameByID) {
    TempDir temp;
    MakeGame(temp / "CUSA00001");
    // A directory whose name carries the .zar suffix is found by the bare id.
    MakeGame(temp / "CUSA00002.zar");
    MakeGame(temp / "nested/CUSA00003");
    MakeGame(temp / "nested/deeper/CUSA00004");
    fs::create_directories(temp / "CUSA00005/sce_sys");  // no eboot.bin: not a game
    WriteFile(temp / "CUSA00005/sce_sys/param.sfo", "sfo");

    const struct {
        const char* id;
        // How many levels of subdirectories are searched below the root. CUSA00004 lies two levels
        // down, so depth 1 misses it and depth 2 finds it. A negative depth finds nothing, not
        // even a game directly under the root.
        int depth;
        std::optional<std::string> found;  // relative to the root
    } cases[] = {
        {"CUSA00001", 0, "CUSA00001/eboot.bin"},
        {"CUSA00002", 0, "CUSA00002.zar/eboot.bin"},
        {"CUSA00003", 0, std::nullopt},  // depth 0 looks at no subdirectory
        {"CUSA00003", 1, "nested/CUSA00003/eboot.bin"},
        {"CUSA00004", 1, std::nullopt},
        {"CUSA00004", 2, "nested/deeper/CUSA00004/eboot.bin"},
        {"CUSA00005", 3, std::nullopt},
        {"CUSA00001", -1, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto result = FindGameByID(temp.path(), c.id, c.depth);
        if (c.found) {
            ASSERT_TRUE(result.has_value()) << c.id << " depth " << c.depth;
            EXPECT_EQ(*result, temp / *c.found);
        } else {
            // The message reads through `result`, which is fine: gtest evaluates it only when the
            // check fails, and then there is a value.
            EXPECT_FALSE(result.has_value()) << c.id << " depth " << c.depth << ": " << result->string();
        }
    }
    // The directory itself, when named after the game.
    EXPECT_EQ(FindGameByID(temp / "CUSA00001", "CUSA00001", 0), temp / "CUSA00001/eboot.bin");
}

TEST(IOFile, WriteReadSeekAndSize) {
    TempDir temp;
    const fs::path path = temp / "data.bin";
    {
        // The inner scope closes the writer before the same path is opened for reading.
        IOFile out(path, FileAccessMode::Create);
        ASSERT_TRUE(out.IsOpen());
        const uint32_t words[] = {1, 2, 3, 4};
        // The return value counts elements, not bytes. These 4 words are 16 bytes; with the 8-byte
        // object and the 4 characters of "tail" the file reaches the 28 bytes checked below.
        EXPECT_EQ(out.Write(std::span<const uint32_t>(words)), 4u);
        EXPECT_TRUE(out.WriteObject(uint64_t{0x1122334455667788}));
        EXPECT_EQ(out.WriteString("tail"), 4u);
        EXPECT_EQ(out.GetSize(), 28u);  // flushed before asking
        EXPECT_EQ(out.Tell(), 28);
    }
    IOFile in(path.c_str(), FileAccessMode::Read);
    ASSERT_TRUE(in.IsOpen());
    uint32_t words[4] = {};
    EXPECT_EQ(in.Read(std::span<uint32_t>(words)), 4u);
    EXPECT_EQ(words[3], 4u);
    uint64_t value = 0;
    EXPECT_TRUE(in.ReadObject(value));
    EXPECT_EQ(value, 0x1122334455667788u);
    // Asking for more than is left gives what there is, here 4 characters, and is no error.
    EXPECT_EQ(in.ReadString(100), "tail");
    // Moves to offset 24 of 28. Reading 2 characters leads to 26, and stepping back 2 returns to
    // 24, so the next read sees "tail" from its start again.
    EXPECT_TRUE(in.Seek(-4, SeekOrigin::End));
    EXPECT_EQ(in.ReadString(2), "ta");
    EXPECT_TRUE(in.Seek(-2, SeekOrigin::CurrentPosition));
    EXPECT_EQ(in.ReadString(4), "tail");
    // Without an origin the offset counts from the start of the file.
    EXPECT_TRUE(in.Seek(4));
    EXPECT_EQ(in.Tell(), 4);
    EXPECT_TRUE(in.Seek(0));
    uint32_t two[2] = {};
    // Counts elements like Write does. After the seek to 0 these are the first two words, 1 and 2.
    EXPECT_EQ(in.ReadRaw<uint32_t>(two, 2), 2u);
    EXPECT_EQ(two[1], 2u);
    // Writing to a read-only stream writes nothing.
    CaptureStderr();
    EXPECT_EQ(in.WriteString("x"), 0u);
    EXPECT_NE(GetCapturedStderr().find("Failed to write the file"), std::string::npos);
}

TEST(IOFile, SizesAndPositionsBeyondFourGiB) {
    TempDir temp;
    IOFile file(temp / "big.bin", FileAccessMode::Create);
    // 5 GiB does not fit in 32 bits: a size cut to 32 bits would come back as 1 GiB. The file is
    // extended without writing data.
    const uint64_t size = 5ull << 30;  // sparse
    ASSERT_TRUE(file.SetSize(size));
    EXPECT_EQ(file.GetSize(), size);
    EXPECT_TRUE(file.Seek(0, SeekOrigin::End));
    EXPECT_EQ(file.Tell(), static_cast<int64_t>(size));
    // SetSize also shrinks, and GetSize must report the new length although the position was left
    // far beyond it.
    ASSERT_TRUE(file.SetSize(10));
    EXPECT_EQ(file.GetSize(), 10u);
}

TEST(IOFile, AccessModes) {
    TempDir temp;
    const fs::path path = temp / "modes.txt";
    // Read, Write and ReadWrite need an existing file, while the append modes and Create make one.
    // Modes 6 and 7 and type 2 lie outside the values used elsewhere here; they must fail like a
    // missing file, type 2 even together with Create.
    const struct {
        FileAccessMode mode;
        FileType type;
        bool opens_missing;  // opens when the file does not exist yet
    } cases[] = {
        {FileAccessMode::Read, FileType::BinaryFile, false},       {FileAccessMode::Write, FileType::BinaryFile, false},
        {FileAccessMode::ReadWrite, FileType::TextFile, false},    {FileAccessMode::Append, FileType::BinaryFile, true},
        {FileAccessMode::ReadAppend, FileType::TextFile, true},    {FileAccessMode::Create, FileType::TextFile, true},
        {static_cast<FileAccessMode>(6), FileType::BinaryFile, false},
        {static_cast<FileAccessMode>(7), FileType::BinaryFile, false},
        {FileAccessMode::Create, static_cast<FileType>(2), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "mode " << static_cast<int>(c.mode) << " type " << static_cast<int>(c.type));
        // The modes that open leave a file behind, so it is removed to let each case start from a
        // missing one.
        fs::remove(path);
        IOFile file;
        CaptureStderr();
        // Open reports failure twice: by a nonzero error code and by a file that stays closed. The
        // log line must carry the path as well.
        const int error = file.Open(path, c.mode, c.type);
        const std::string out = GetCapturedStderr();
        EXPECT_EQ(file.IsOpen(), c.opens_missing);
        EXPECT_EQ(error == 0, c.opens_missing);
        if (!c.opens_missing) {
            EXPECT_NE(out.find("Failed to open the file at path=" + path.string() + ", error_message="),
                      std::string::npos)
                << out;
        }
    }
    // Append writes at the end of what is there.
    ASSERT_TRUE(WriteFile(path, "ab"));
    {
        IOFile file(path.string(), FileAccessMode::Append);
        // Passed as an array with a count, so no terminating zero ends up in the file.
        const char tail[] = {'c', 'd'};
        EXPECT_EQ(file.WriteRaw<char>(tail, 2), 2u);
    }
    EXPECT_EQ(ReadFile(path), "abcd");
}

TEST(IOFile, ClosedFilesDoNothingQuietly) {
    IOFile file;
    // One capture spans all the calls: operations on a file that was never opened answer with
    // zero, false or an empty string and must log nothing.
    CaptureStderr();
    EXPECT_FALSE(file.IsOpen());
    EXPECT_EQ(file.GetSize(), 0u);
    EXPECT_EQ(file.Tell(), 0);
    EXPECT_FALSE(file.Seek(3));
    EXPECT_FALSE(file.Flush());
    EXPECT_FALSE(file.Commit());
    EXPECT_FALSE(file.SetSize(1));
    EXPECT_EQ(file.ReadString(4), "");
    EXPECT_EQ(file.WriteString("x"), 0u);
    EXPECT_FALSE(file.Unlink());
    file.Close();
    EXPECT_EQ(GetCapturedStderr(), "");
}

TEST(IOFile, MovesTransferTheOpenFile) {
    TempDir temp;
    IOFile a(temp / "a", FileAccessMode::Create);
    IOFile b(std::move(a));
    // The moved-from object must end up closed, so that the file has a single owner and is closed
    // once.
    EXPECT_FALSE(a.IsOpen());
    EXPECT_TRUE(b.IsOpen());
    EXPECT_EQ(b.GetPath(), temp / "a");
    b.WriteString("moved");

    IOFile c(temp / "c", FileAccessMode::Create);
    // Because the two objects trade files, c's former file stays open in b until b itself is
    // closed or destroyed.
    c = std::move(b);  // exchanged: b now holds c's former file
    EXPECT_EQ(c.GetPath(), temp / "a");
    EXPECT_EQ(b.GetPath(), temp / "c");
    EXPECT_TRUE(b.IsOpen());
    // Closing writes out the buffered "moved", which ReadFile then sees through its own handle.
    c.Close();
    EXPECT_EQ(ReadFile(temp / "a"), "moved");
}

TEST(IOFile, UnlinkRemovesTheFileWhenClosed) {
    TempDir temp;
    const fs::path path = temp / "scratch";
    {
        IOFile file(path, FileAccessMode::Create);
        file.WriteString("gone soon");
        // Success means the removal is arranged, not done: the name stays until the file closes at
        // the end of the scope.
        EXPECT_TRUE(file.Unlink());
        EXPECT_TRUE(fs::exists(path));  // still there while open
    }
    EXPECT_FALSE(fs::exists(path));
}

TEST(IOFile, MappingDescriptorSharesTheFile) {
    TempDir temp;
    IOFile file(temp / "map", FileAccessMode::Create);
    file.WriteString("mapped");
    // fstat sees just what has reached the system. Without the flush, the 6 bytes could still sit
    // in the stream's buffer and the size would be 0.
    file.Flush();
    const int fd = file.GetFileMapping();
    struct stat status {};
    ASSERT_EQ(fstat(fd, &status), 0);
    EXPECT_EQ(status.st_size, 6);
}

TEST(IOFile, AtomicReplacement) {
    TempDir temp;
    const fs::path path = temp / "settings.ini";
    ASSERT_TRUE(WriteFile(path, "old contents"));
    // A reader that opened the old file keeps seeing all of it.
    IOFile reader(path, FileAccessMode::Read);
    ASSERT_TRUE(WriteFileAtomically(path, std::string_view("new contents, longer")));
    EXPECT_EQ(reader.ReadString(100), "old contents");
    EXPECT_EQ(ReadFile(path), "new contents, longer");
    // Nothing is left beside it.
    int entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(temp.path()))
        ++entries;
    // Just settings.ini. The old file that `reader` still holds has no directory entry any more,
    // and a leftover temporary file would make this 2.
    EXPECT_EQ(entries, 1);

    // A replacement that cannot be written leaves the target as it was.
    CaptureStderr();
    // Here the parent directory is missing, so there is nowhere to put the new file.
    EXPECT_FALSE(WriteFileAtomically(temp / "missing-dir/file", std::string_view("x")));
    fs::create_directory(temp / "dir-in-the-way");
    // Here the new contents could be written, but a regular file can't take the place of a
    // directory.
    EXPECT_FALSE(WriteFileAtomically(temp / "dir-in-the-way", std::string_view("x")));
    // Ends the capture; the error text itself is not checked.
    GetCapturedStderr();
    EXPECT_TRUE(fs::is_directory(temp / "dir-in-the-way"));
    entries = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(temp.path()))
        ++entries;
    // settings.ini and the directory in the way. A temporary file left over from the failed
    // replacement would be a third entry.
    EXPECT_EQ(entries, 2);
}

// The suite name ends in DeathTest, which makes gtest run it ahead of the ordinary suites.
TEST(IOFileDeathTest, FatalMisuse) {
    common_test::UseThreadsafeDeathTests();
    TempDir temp;
    const fs::path path = temp / "f";
    ASSERT_TRUE(WriteFile(path, "data"));
    // The block runs in a child process, which must end with code 23 and print text matching the
    // pattern. Origin 3 is none of the SeekOrigin values, and `(.|\n)*` spans whatever lines are
    // printed between the message and STOP.
    EXPECT_EXIT(
        {
            IOFile file(path, FileAccessMode::Read);
            file.Seek(0, static_cast<SeekOrigin>(3));
        },
        testing::ExitedWithCode(23), "Unreachable code!\nImpossible SeekOrigin 3\n(.|\n)*STOP");
    EXPECT_EXIT(
        {
            IOFile file(path, FileAccessMode::Create);  // write only: reading is a stream error
            char buffer[4];
            file.ReadRaw(buffer, sizeof(buffer));
        },
        testing::ExitedWithCode(23), "Assertion Failed!\nFailed to read file, error = Bad file descriptor");
}
