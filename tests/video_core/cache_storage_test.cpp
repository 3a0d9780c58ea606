/*
 * Drives a blob store through real files in the temporary directory and checks what it returns,
 * what it logs and what it leaves on disk. A save is queued and written by an I/O thread, so most
 * tests go save, then flush or close, then read back through the store or as raw bytes. The
 * fixture opens a store on a directory of its own, while the plain tests build theirs by hand to
 * cover stores that are unopened, closed or reopened. Failures are staged with damaged files, a
 * directory or dangling link in a file's place, a file size limit and a killed child process.
 * Captured output is compared as well, because the wording and number of messages are part of what
 * is tested.
 */
#include "video_core/cache_storage.h"

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "common/logging/log.h"
#include "tests/support/file_size_limit.h"

namespace {

namespace fs = std::filesystem;
using Storage::BlobType;
using Storage::DataBase;

// Returns the whole file, trailer included. A file that cannot be opened gives an empty vector
// rather than an error, so callers notice it through a size or content check.
std::vector<uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in{path, std::ios::binary};
    return {std::istreambuf_iterator<char>(in), {}};
}

// Puts the bytes on disk exactly as given, going round the store: no trailer is added and no I/O
// thread is involved. The stream closes on return, so the file can be read at once.
void WriteFile(const fs::path& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out{path, std::ios::binary | std::ios::trunc};
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Gives a test an open store in a directory named after the process and the test, so tests running
// side by side do not share files.
class BlobStore : public testing::Test {
protected:
    void SetUp() override {
        Common::Log::SetRepeatCap(0);
        root = fs::temp_directory_path() / ("zeltor_blobs_" + std::to_string(::getpid()) + "_" +
                                            testing::UnitTest::GetInstance()->current_test_info()->name());
        // Process ids are reused, so a run that ended early may have left this directory behind.
        fs::remove_all(root);
        store.Open(root, "CUSA00001");
        dir = store.Directory();
    }
    void TearDown() override {
        // Closing comes first because it drains the queue; a write still pending could otherwise
        // run into the directory while it is being deleted.
        store.Close();
        fs::remove_all(root);
    }
    fs::path root, dir;
    DataBase store;
};

TEST_F(BlobStore, SavesThroughTheIoThreadAndLoadsTheRecordBack) {
    EXPECT_EQ(dir, root / "CUSA00001");
    ASSERT_TRUE(store.Save(BlobType::PipelineKey, "g_0x1", std::vector<uint8_t>{1, 2, 3}));
    ASSERT_TRUE(store.Save(BlobType::PipelineKey, "g_0x1", std::vector<uint8_t>{4, 5, 6, 7}));
    ASSERT_TRUE(store.Save(BlobType::ShaderBinary, "0x2_0", std::vector<uint32_t>{0x07230203, 0x10000}));
    ASSERT_TRUE(store.Save(BlobType::ShaderMeta, "empty", std::vector<uint8_t>{}));
    // Ten bytes make two 32-bit words with two bytes over, which the load into `words` further
    // down relies on.
    ASSERT_TRUE(store.Save(BlobType::ShaderMeta, "ten", std::vector<uint8_t>(10, 9)));
    // Save only queues, so the reads below need this wait to see the files.
    store.Flush();

    std::vector<uint8_t> bytes;
    store.Load(BlobType::PipelineKey, "g_0x1", bytes);
    EXPECT_EQ(bytes, (std::vector<uint8_t>{4, 5, 6, 7}));  // the second save wins
    // On disk: the record, then its length and XXH3-64, little-endian.
    const std::vector<uint8_t> file = ReadFile(dir / "g_0x1.key");
    // The size is checked before file[4] is read, since that index is past the end of a shorter
    // file.
    ASSERT_EQ(file.size(), 4 + Storage::kBlobTrailerSize);
    EXPECT_EQ(file, Storage::FrameBlob(bytes));
    // The record takes bytes 0 to 3, so byte 4 is the lowest byte of the stored length, here 4.
    EXPECT_EQ(file[4], 4);

    std::vector<uint32_t> words;
    store.Load(BlobType::ShaderBinary, "0x2_0", words);
    EXPECT_EQ(words, (std::vector<uint32_t>{0x07230203, 0x10000}));
    store.Load(BlobType::ShaderMeta, "ten", words);
    EXPECT_EQ(words.size(), 2u);  // a remainder is ignored
    // The vector starts with a byte in it, so an empty result shows that the load cleared it and
    // did not just leave it alone.
    bytes = {1};
    store.Load(BlobType::ShaderMeta, "empty", bytes);
    EXPECT_TRUE(bytes.empty());
    // A saved empty record and a missing one both load as an empty vector; the file on disk is
    // what tells them apart.
    EXPECT_TRUE(fs::exists(dir / "empty.meta"));
    bytes = {1};
    store.Load(BlobType::ShaderMeta, "missing", bytes);
    EXPECT_TRUE(bytes.empty());

    std::set<std::string> names;
    // Names arrive without their extension. They are gathered in a set, so the test does not
    // depend on the order in which the directory is walked.
    store.ForEachNamedBlob(BlobType::ShaderMeta, [&](std::string_view name, std::vector<uint8_t> b) {
        names.insert(std::string(name) + ":" + std::to_string(b.size()));
    });
    EXPECT_EQ(names, (std::set<std::string>{"empty:0", "ten:10"}));
    int calls = 0;
    // The last argument is a stop condition; as it is true from the start, not even the first blob
    // is handed over.
    store.ForEachBlob(BlobType::ShaderMeta, [&](std::vector<uint8_t>) { ++calls; }, [] { return true; });
    EXPECT_EQ(calls, 0);
}

// A first run finds no blob at all: each load of one is quiet. A blob that is there but cannot be opened is still
// reported.
TEST(BlobStoreFirstRun, AMissingBlobIsQuietAnUnopenableOneIsNot) {
    Common::Log::SetRepeatCap(0);
    const fs::path root = fs::temp_directory_path() / ("zeltor_blobs_first_" + std::to_string(::getpid()));
    fs::remove_all(root);
    DataBase store;
    store.Open(root, "");
    const struct {
        const char* name;
        BlobType type;
        bool dangling_link;
        size_t lines;
    } cases[] = {
        {"profile", BlobType::ShaderProfile, false, 0},
        {"0x1_0", BlobType::ShaderBinary, false, 0},
        {"0x1", BlobType::ShaderMeta, false, 0},
        {"linked", BlobType::PipelineKey, true, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The extension is added with += because /= would put in a separator and make it a file
        // inside a directory called c.name.
        fs::path file = store.Directory() / c.name;
        file += std::string(".") + std::string(Storage::GetBlobFileExtension(c.type));
        // The link has a directory entry but its target does not exist, so the name is found while
        // the open fails. That is what separates this case from a blob that is simply missing.
        if (c.dangling_link)
            fs::create_symlink(root / "nowhere", file);
        std::vector<uint8_t> out{1};
        testing::internal::CaptureStderr();
        store.Load(c.type, c.name, out);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(out.empty());
        // Each log line ends in a newline, so counting newlines counts messages.
        EXPECT_EQ(static_cast<size_t>(std::count(log.begin(), log.end(), '\n')), c.lines) << log;
        if (c.lines > 0) {
            EXPECT_NE(log.find("Failed to open the file"), std::string::npos) << log;
        }
    }
    store.Close();
    fs::remove_all(root);
}

TEST(BlobStoreClosed, SavesNothingAndLeavesOutputsAlone) {
    DataBase store;
    EXPECT_FALSE(store.Save(BlobType::PipelineKey, "x", std::vector<uint8_t>{1}));
    // On a store that was never opened, Load returns without touching its output, so the 7
    // survives. An open store that lacks the blob empties the output instead.
    std::vector<uint8_t> out{7};
    store.Load(BlobType::PipelineKey, "x", out);
    EXPECT_EQ(out, std::vector<uint8_t>{7});
    EXPECT_EQ(store.CountBlobs(BlobType::PipelineKey), 0u);
    store.Close();  // nothing to do, no line
}

TEST(BlobStoreClosed, CloseWritesEveryQueuedBlobBeforeItSaysSo) {
    const fs::path root = fs::temp_directory_path() / ("zeltor_blobs_close_" + std::to_string(::getpid()));
    fs::remove_all(root);
    {
        DataBase store;
        store.Open(root, "GAME");
        // There is no Flush after these saves, so Close has to write whatever is still queued.
        for (int i = 0; i < 500; ++i)
            ASSERT_TRUE(store.Save(BlobType::ShaderMeta, "s" + std::to_string(i), std::vector<uint8_t>(512, 1)));
        // The closing message is looked for in the log, so the threshold is set to let Info lines
        // through; ReloadSettings below ends that override.
        Common::Log::SetThreshold(static_cast<int>(Common::Log::Level::Info));
        testing::internal::CaptureStderr();
        store.Close();
        const std::string log = testing::internal::GetCapturedStderr();
        Common::Log::ReloadSettings();
        EXPECT_NE(log.find("Cache dumped"), std::string::npos) << log;
        // Counting still works after Close, while Save is refused until the store is opened again.
        EXPECT_EQ(store.CountBlobs(BlobType::ShaderMeta), 500u);
        EXPECT_FALSE(store.Save(BlobType::ShaderMeta, "late", std::vector<uint8_t>{1}));
        store.Open(root, "GAME");  // a new I/O thread on the same directory
        ASSERT_TRUE(store.Save(BlobType::ShaderMeta, "again", std::vector<uint8_t>{1}));
    }  // destruction drains as well
    EXPECT_TRUE(fs::exists(root / "GAME" / "again.meta"));
    fs::remove_all(root);
}

TEST_F(BlobStore, RefusesDamagedTruncatedAndForeignFilesWithOneLineAndRemovesThem) {
    // A five-byte record, so its trailer starts at index 5.
    const std::vector<uint8_t> good = Storage::FrameBlob(std::vector<uint8_t>{10, 20, 30, 40, 50});
    std::vector<uint8_t> flipped = good;
    // Turns the record's 30 into 31. The length still agrees, which leaves the checksum to catch
    // it.
    flipped[2] ^= 0x01;
    std::vector<uint8_t> long_length = good;
    // Index 5 is the low byte of the length: the file now claims six bytes where there are five,
    // and is refused for that before its checksum matters.
    long_length[5] = 6;
    // With the last byte gone, the trailer is read one byte early, beginning at the record's 50.
    // The length then comes out as 50 + 5 * 256 = 1330 instead of 4.
    const std::vector<uint8_t> truncated(good.begin(), good.end() - 1);
    const struct {
        const char* name;
        std::vector<uint8_t> file;
        const char* reason;
    } cases[] = {
        {"flipped", flipped, "checksum does not match"},
        {"length", long_length, "length does not match"},
        {"truncated", truncated, "length does not match"},
        {"tiny", {1, 2, 3}, "shorter than its trailer"},
        {"nothing", {}, "shorter than its trailer"},
        {"foreign", std::vector<uint8_t>(64, 0x41), "length does not match"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path file = dir / (std::string(c.name) + ".key");
        WriteFile(file, c.file);
        std::vector<uint8_t> out{1};
        testing::internal::CaptureStderr();
        store.Load(BlobType::PipelineKey, c.name, out);
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(out.empty());
        const std::string line = std::string("Pipeline cache: damaged ") + c.name + ".key refused (" + c.reason +
                                 "); rebuilding it";
        EXPECT_NE(log.find(line), std::string::npos) << log;
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        // Removing the refused file lets a later load find the name merely missing, without a
        // second complaint.
        EXPECT_FALSE(fs::exists(file));
    }

    // Enumerations skip and remove a refused file and go on with the rest.
    WriteFile(dir / "bad.meta", flipped);
    // The intact neighbour shows that a refusal does not end the walk, whichever of the two files
    // is met first.
    WriteFile(dir / "ok.meta", good);
    std::vector<std::string> seen;
    testing::internal::CaptureStderr();
    store.ForEachNamedBlob(BlobType::ShaderMeta,
                           [&](std::string_view name, std::vector<uint8_t>) { seen.emplace_back(name); });
    EXPECT_NE(testing::internal::GetCapturedStderr().find("damaged bad.meta refused"), std::string::npos);
    EXPECT_EQ(seen, std::vector<std::string>{"ok"});
    EXPECT_FALSE(fs::exists(dir / "bad.meta"));
}

TEST_F(BlobStore, AFailedWriteLeavesTheOldBlobWhole) {
    ASSERT_TRUE(store.Save(BlobType::ShaderProfile, "profile", std::vector<uint8_t>(64, 1)));
    store.Flush();
    const std::vector<uint8_t> old_file = ReadFile(dir / "profile.bin");
    // A directory in the temporary file's place makes the write fail before anything reaches the blob.
    fs::create_directory(dir / "profile.bin.tmp");
    testing::internal::CaptureStderr();
    // Save still returns true, because it reports that the blob was queued; the write fails later
    // on the I/O thread.
    ASSERT_TRUE(store.Save(BlobType::ShaderProfile, "profile", std::vector<uint8_t>(64, 2)));
    store.Flush();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(ReadFile(dir / "profile.bin"), old_file);
    std::vector<uint8_t> out;
    store.Load(BlobType::ShaderProfile, "profile", out);
    EXPECT_EQ(out, std::vector<uint8_t>(64, 1));
    fs::remove(dir / "profile.bin.tmp");
    // The same name can be written again once the obstacle is gone, so one failure does not block
    // later saves.
    ASSERT_TRUE(store.Save(BlobType::ShaderProfile, "profile", std::vector<uint8_t>(64, 3)));
    store.Flush();
    store.Load(BlobType::ShaderProfile, "profile", out);
    EXPECT_EQ(out, std::vector<uint8_t>(64, 3));
}

// Writes cut short as on a full disk (a file size limit with SIGXFSZ ignored gives EFBIG): the old blob stays, and
// neither the failed writes nor an earlier run's leftovers keep a temporary file past the next start.
TEST_F(BlobStore, WritesCutShortLeaveNoTemporaryFiles) {
    ASSERT_TRUE(store.Save(BlobType::ShaderBinary, "old", std::vector<uint8_t>(100, 1)));
    store.Flush();
    const std::vector<uint8_t> old_file = ReadFile(dir / "old.spv");
    rlimit before{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
    // Only the soft limit is lowered. The hard limit keeps its value, because an unprivileged
    // process could not raise it again afterwards.
    const rlimit small{4096, before.rlim_max};
    ::signal(SIGXFSZ, SIG_IGN);
    // The signal has to be ignored before this point, as SIGXFSZ ends the process by default. The
    // limit covers the whole process, so it reaches the store's I/O thread too.
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    for (const char* name : {"old", "new", "newer"})
        ASSERT_TRUE(store.Save(BlobType::ShaderBinary, name, std::vector<uint8_t>(8192, 2)));
    // The queue must drain while the limit holds; writes left for later would succeed and the test
    // would prove nothing.
    store.Flush();
    ::setrlimit(RLIMIT_FSIZE, &before);
    ::signal(SIGXFSZ, SIG_DFL);
    std::set<std::string> files;
    for (const auto& entry : fs::directory_iterator(dir)) files.insert(entry.path().filename());
    EXPECT_EQ(files, std::set<std::string>{"old.spv"});
    EXPECT_EQ(ReadFile(dir / "old.spv"), old_file);

    // These stand for files left by a run that died between writing and renaming. Reopening the
    // store has to clear them and keep the finished blob.
    WriteFile(dir / "killed.key.tmp", {1, 2});
    WriteFile(dir / "killed.spv.tmp", {});
    store.Close();
    store.Open(root, "CUSA00001");
    EXPECT_FALSE(fs::exists(dir / "killed.key.tmp"));
    EXPECT_FALSE(fs::exists(dir / "killed.spv.tmp"));
    EXPECT_TRUE(fs::exists(dir / "old.spv"));
}

// However many writes fail, the run says so once on standard output, with their count, the store's directory and the
// first reason: a disk that fills midway (a file size limit), and temporary files whose place a directory takes.
TEST_F(BlobStore, FailedWritesAreSaidOnceWithTheirCountPlaceAndReason) {
    const struct {
        const char* name;
        bool limited;
        int blobs;
        const char* reason;
    } cases[] = {
        {"full midway", true, 3, "File too large"},
        {"temporary in the way", false, 2, "Is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        {
            // Optional because one case alone needs it. It lives until the end of this block, past
            // the Flush, so the queued writes run while it is held.
            std::optional<test_support::file_size_limit> limit;
            if (c.limited)
                limit.emplace(4096);
            for (int i = 0; i < c.blobs; ++i) {
                const std::string name = std::string(c.limited ? "big" : "blocked") + std::to_string(i);
                if (!c.limited)
                    fs::create_directory(dir / (name + ".spv.tmp"));
                ASSERT_TRUE(store.Save(BlobType::ShaderBinary, name, std::vector<uint8_t>(8192, 1)));
            }
            store.Flush();
        }
        // A write that succeeds after the failures must not wipe out their count.
        ASSERT_TRUE(store.Save(BlobType::ShaderBinary, "fine", std::vector<uint8_t>(16, 1)));
        store.Flush();
        store.ReportFailedWrites();
        // The second call has nothing new to tell. The whole of standard output is compared below,
        // so a repeated line would fail the test, as would a count carried over from the first
        // case (5 instead of 2).
        store.ReportFailedWrites();
        testing::internal::GetCapturedStderr();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Pipeline cache: " + std::to_string(c.blobs) +
                                                              " cache files could not be written to " + dir.string() +
                                                              " (" + c.reason + ")\n");
    }
    // With nothing failed since the last report, closing says nothing.
    testing::internal::CaptureStdout();
    store.Close();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
}

TEST_F(BlobStore, TemporaryFilesAreNeverCountedOrVisitedAndClearKeepsSubdirectories) {
    for (const char* name : {"a", "b", "c"})
        ASSERT_TRUE(store.Save(BlobType::PipelineKey, name, std::vector<uint8_t>{1}));
    store.Flush();
    // The name contains .key but ends in .tmp, so matching on the final extension leaves it out of
    // the counts and walks below.
    WriteFile(dir / "d.key.tmp", {1, 2});
    fs::create_directory(dir / "pipeline-binaries");
    WriteFile(dir / "pipeline-binaries" / "x.bin", {1});
    EXPECT_EQ(store.CountBlobs(BlobType::PipelineKey), 3u);
    std::set<std::string> names;
    store.ForEachBlobName(BlobType::PipelineKey, [&](std::string_view n) { names.emplace(n); });
    EXPECT_EQ(names, (std::set<std::string>{"a", "b", "c"}));
    int visited = 0;
    store.ForEachBlob(BlobType::PipelineKey, [&](std::vector<uint8_t>) { ++visited; });
    EXPECT_EQ(visited, 3);

    testing::internal::CaptureStderr();
    store.Clear();
    const std::string log = testing::internal::GetCapturedStderr();
    // The four are a, b, c and the temporary file, which Clear deletes although it is never
    // counted as a blob. The file in the subdirectory is neither counted nor deleted.
    EXPECT_NE(log.find("Pipeline cache cleared (4 files): it is rebuilt for this build"), std::string::npos) << log;
    EXPECT_EQ(store.CountBlobs(BlobType::PipelineKey), 0u);
    EXPECT_TRUE(fs::exists(dir / "pipeline-binaries" / "x.bin"));
}

TEST(BlobStoreFraming, ReadsTrailersWrittenByAnIndependentXxh3) {
    // The seeds were framed with python3-xxhash; their first byte selects the fuzz target's path.
    for (const char* seed : {"framed_compute", "framed_graphics"}) {
        std::vector<uint8_t> file = ReadFile(fs::path(ZELTOR_RECORD_SEEDS) / seed);
        // Guards the erase below and also catches a seed that could not be read, since ReadFile
        // returns nothing for it.
        ASSERT_GT(file.size(), 1u) << seed;
        file.erase(file.begin());
        // Kept because UnframeBlob is given the original by move.
        const std::vector<uint8_t> framed = file;
        Storage::UnframedBlob blob = Storage::UnframeBlob(std::move(file));
        EXPECT_TRUE(blob.refusal.empty()) << seed << ": " << blob.refusal;
        // Framing the record again must give the same bytes, so reading and writing are both held
        // to the outside implementation. A round trip through this code alone would miss an error
        // common to both.
        EXPECT_EQ(Storage::FrameBlob(blob.record), framed) << seed;
    }
}

// Accepted serials use capitals, digits, underscore and hyphen, up to 16 characters: the 16
// letters A to P are kept, while the 17 from A to Q give UNKNOWN. A dot, slash or lower-case
// letter does the same, so the result stays a single directory name.
TEST(BlobStoreDirectory, AcceptsOnlyASafeSerial) {
    const struct {
        const char* serial;
        const char* directory;
    } cases[] = {
        {"CUSA00001", "CUSA00001"}, {"A_B-9", "A_B-9"},         {"", "UNKNOWN"},
        {"..", "UNKNOWN"},          {"/etc", "UNKNOWN"},        {"cusa00001", "UNKNOWN"},
        {"A/../B", "UNKNOWN"},      {"ABCDEFGHIJKLMNOPQ", "UNKNOWN"}, {"ABCDEFGHIJKLMNOP", "ABCDEFGHIJKLMNOP"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Storage::SafeGameSerial(c.serial), c.directory) << c.serial;
}

TEST(BlobStoreDirectory, MissingDirectoryCountsNothingAndTheNamedWalkRaises) {
    DataBase store;
    EXPECT_EQ(store.CountBlobs(BlobType::ShaderMeta), 0u);
    int calls = 0;
    store.ForEachBlobName(BlobType::ShaderMeta, [&](std::string_view) { ++calls; });
    EXPECT_EQ(calls, 0);
    // Unlike the count and the walk over names, the walk that reads blobs throws when there is no
    // directory, so its callers have to expect filesystem_error.
    EXPECT_THROW(store.ForEachBlob(BlobType::ShaderMeta, [](std::vector<uint8_t>) {}), fs::filesystem_error);
}

}  // namespace

namespace {

// A child saves A and B (about 1 MiB, different lengths) in turn under one name and is killed at random moments:
// the blob read back is always exactly A or B, leftover temporary files are never counted or visited, and Clear
// deletes them.
TEST_F(BlobStore, KilledWriterLeavesAWholeBlob) {
    // The two blobs differ in both fill and length (1048576 and 1052669 bytes), so a mixture or a
    // cut-off write equals neither.
    const std::vector<uint8_t> a(1 << 20, 0xAA);
    const std::vector<uint8_t> b((1 << 20) + 4093, 0xBB);
    std::srand(static_cast<unsigned>(::getpid()));
    // Closed before forking, because fork copies just the calling thread: a child would inherit
    // the store without its I/O thread.
    store.Close();
    int seen_a = 0, seen_b = 0;
    for (int round = 0; round < 50; ++round) {
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            DataBase writer;
            writer.Open(root, "CUSA00001");
            // The loop has no exit, so the child never returns into the test framework; the
            // parent's SIGKILL ends it.
            for (uint32_t i = 0;; ++i) {
                std::vector<uint8_t> copy = i % 2 == 0 ? a : b;
                writer.Save(BlobType::ShaderBinary, "blob", std::move(copy));
                writer.Flush();
            }
        }
        ::usleep(static_cast<useconds_t>(2000 + std::rand() % 30000));
        ::kill(child, SIGKILL);
        // The child is killed 2 to about 32 ms after the fork, then reaped before the reader
        // opens, so no writer is at work during the checks.
        int status = 0;
        ::waitpid(child, &status, 0);
        DataBase reader;
        reader.Open(root, "CUSA00001");
        std::vector<uint8_t> out;
        reader.Load(BlobType::ShaderBinary, "blob", out);
        // The blob outlives its round, so a child killed before its own first rename still leaves
        // an earlier round's blob to be read.
        if (out.empty())
            continue;  // killed before the first rename
        ASSERT_TRUE(out == a || out == b) << "round " << round << ": " << out.size() << " bytes";
        (out == a ? seen_a : seen_b) += 1;
        EXPECT_EQ(reader.CountBlobs(BlobType::ShaderBinary), 1u);
        int visited = 0;
        reader.ForEachBlobName(BlobType::ShaderBinary, [&](std::string_view) { ++visited; });
        EXPECT_EQ(visited, 1);
    }
    // Requires a blob in more than half of the 50 rounds; otherwise the test could pass with
    // hardly anything checked.
    EXPECT_GT(seen_a + seen_b, 25) << "most rounds wrote a blob";
    store.Open(root, "CUSA00001");
    testing::internal::CaptureStderr();
    store.Clear();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(fs::is_empty(dir)) << "Clear deletes temporary files too";
}

}  // namespace
