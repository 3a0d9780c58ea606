// The pipeline cache's persistent records for one game: one small file per record ("blob") in one directory.
// Writers queue a copy and go on; one I/O thread writes each blob to "<file>.tmp" and renames it into place, so a
// reader sees the old whole file or the new whole file. Reads, enumerations and removal run on the caller.
//
// Every file is the record's bytes followed by a 16-byte trailer: u64 LE record length, u64 LE XXH3-64 of the
// record. Reads check and strip it; a file that fails is refused with one line, removed, and reads as absent.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <condition_variable>
#include <deque>

namespace Storage {

enum class BlobType : uint32_t {
    ShaderMeta = 0,  // "meta"
    ShaderBinary = 1,  // "spv"
    PipelineKey = 2,  // "key"
    ShaderProfile = 3,  // "bin"
};

// The file extension of a type; an unknown type stops the process.
std::string_view GetBlobFileExtension(BlobType type);

inline constexpr size_t kBlobTrailerSize = 16;

// The record followed by its trailer.
std::vector<uint8_t> FrameBlob(std::span<const uint8_t> record);
// The record of a framed file, or the reason it is refused.
struct UnframedBlob {
    std::vector<uint8_t> record;
    std::string_view refusal;  // empty when the file is whole
};
UnframedBlob UnframeBlob(std::vector<uint8_t> file);

// The serial itself when it matches [A-Z0-9_-]{1,16}, else "UNKNOWN": the store's directory and Clear never reach
// outside the cache directory, whatever the game's parameters say.
std::string SafeGameSerial(std::string_view serial);

class DataBase {
public:
    using NamedBlobCallback = std::function<void(std::string_view name, std::vector<uint8_t> bytes)>;
    using BlobCallback = std::function<void(std::vector<uint8_t> bytes)>;
    using NameCallback = std::function<void(std::string_view name)>;
    using StopPredicate = std::function<bool()>;

    // The process-wide store, created closed on first use.
    static DataBase& Instance();

    DataBase() = default;
    // Drains the queued writes, then joins the I/O thread.
    ~DataBase();
    DataBase(const DataBase&) = delete;
    DataBase& operator=(const DataBase&) = delete;

    // The user cache directory joined with the running game's serial. A second call while open does nothing; a
    // directory that cannot be created raises std::filesystem::filesystem_error and leaves the store closed.
    // Temporary files an earlier run left there (killed, or on a full disk) are removed.
    void Open();
    void Open(const std::filesystem::path& cache_dir, std::string_view serial);
    // Performs every queued write, stops the I/O thread, reports the writes that failed, then logs "Cache dumped".
    void Close();
    bool IsOpen() const { return open; }
    const std::filesystem::path& Directory() const { return directory; }

    // Queue a write of the blob; false when the store is closed.
    bool Save(BlobType type, const std::string& name, std::vector<uint8_t>&& bytes);
    bool Save(BlobType type, const std::string& name, std::vector<uint32_t>&& words);

    // The record of the blob, or an empty vector when it is absent or refused. A closed store leaves `out` as is.
    void Load(BlobType type, const std::string& name, std::vector<uint8_t>& out);
    // Whole words; a remainder of the record is ignored.
    void Load(BlobType type, const std::string& name, std::vector<uint32_t>& out);

    // Files of the type, refused ones included (they are only looked at when read).
    uint64_t CountBlobs(BlobType type) const;
    // Every blob of the type that reads whole, with its name; raises a filesystem error when the directory cannot
    // be walked. `stop` (may be empty) is asked before each entry.
    void ForEachNamedBlob(BlobType type, const NamedBlobCallback& callback, const StopPredicate& stop = {});
    void ForEachBlob(BlobType type, const BlobCallback& callback, const StopPredicate& stop = {});
    void ForEachBlobName(BlobType type, const NameCallback& callback) const;

    void Remove(BlobType type, std::string_view name);
    // Deletes every regular file of the directory (temporary files included) and keeps subdirectories.
    void Clear();

    // Reads and enumerations may run on several threads at once, beside the I/O thread.
    static constexpr bool ConcurrentReads() { return true; }
    // Called when a warm-up has finished reading; nothing to do in this store.
    void FinishPreload() {}

    // Blocks until every write queued so far has been performed (tests and orderly shutdown).
    void Flush();
    // One line on standard output for the writes that failed since the last report: "Pipeline cache: <n> cache files
    // could not be written to <directory> (<first reason>)". Nothing when none failed.
    void ReportFailedWrites();

private:
    struct Request {
        std::filesystem::path path;  // directory joined with the name, without the extension
        BlobType type;
        std::vector<uint8_t> bytes;  // record and trailer
    };

    bool Queue(BlobType type, const std::string& name, std::span<const uint8_t> record);
    void ProcessIO(std::stop_token stop);
    // A write that fails or cannot be renamed removes its temporary file and leaves the old blob: 0, or the host's
    // error number.
    static int Perform(const Request& request);
    static void RemoveTemporaries(const std::filesystem::path& dir);
    std::optional<std::vector<uint8_t>> ReadChecked(const std::filesystem::path& file);
    void StopThread();

    std::jthread io_thread;
    std::filesystem::path directory;
    bool open = false;

    std::mutex m_request;
    std::condition_variable_any request_cv;
    std::condition_variable idle_cv;
    std::deque<Request> req_queue;
    uint32_t in_flight = 0;  // requests taken by the I/O thread and not yet done
    uint64_t failed_writes = 0;  // since the last report; guarded by m_request
    int failed_reason = 0;       // the first of them
};

}  // namespace Storage
