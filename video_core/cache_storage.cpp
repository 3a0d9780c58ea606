/*
 * Keeps one game's blobs on disk through a queue that a single I/O thread drains. Save frames the
 * record on the calling thread and queues it, ProcessIO takes it off and Perform writes it, while
 * the calls that hand out records read the directory directly and check the trailer through
 * ReadChecked. Reads do not look into the queue, so a blob just saved is certain to be found only
 * after Flush. The mutex m_request guards the queue, in_flight and the failure counters;
 * `directory` and `open` lie outside it, so Open and Close must not overlap other calls.
 */
#include "video_core/cache_storage.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <system_error>
#include <utility>

#include "common/assert.h"
#include "common/elf_info.h"
#include "common/io_file.h"
#include "common/logging/log.h"
#include "common/path_util.h"
#include "common/thread.h"

namespace Storage {

namespace fs = std::filesystem;

std::string_view GetBlobFileExtension(BlobType type) {
    switch (type) {
    case BlobType::ShaderMeta:
        return "meta";
    case BlobType::ShaderBinary:
        return "spv";
    case BlobType::PipelineKey:
        return "key";
    case BlobType::ShaderProfile:
        return "bin";
    }
    UNREACHABLE();
}

namespace {

// The extension after the last dot ends with the type's extension; temporary files never match.
bool IsOfType(const fs::path& file, BlobType type) {
    std::string ext = file.extension().string();
    if (ext.empty())
        return false;
    ext.erase(0, 1);
    if (ext == "tmp")
        return false;
    return ext.ends_with(GetBlobFileExtension(type));
}

// Appends instead of replacing an extension, so a name with a dot survives: "a.b" becomes
// "a.b.spv", where replace_extension would give "a.spv".
fs::path FileOf(const fs::path& base, BlobType type) {
    fs::path file = base;
    file += ".";
    file += GetBlobFileExtension(type);
    return file;
}

std::vector<uint8_t> ReadWholeFile(const fs::path& file, bool& opened) {
    std::vector<uint8_t> bytes;
    // A blob not stored yet (every one, on a first run) is no error; a file that is there but cannot be opened is
    // reported by the open.
    std::error_code ec;
    opened = false;
    if (fs::symlink_status(file, ec).type() == fs::file_type::not_found)
        return bytes;
    Common::FS::IOFile in{file, Common::FS::FileAccessMode::Read};
    opened = in.IsOpen();
    if (!opened)
        return bytes;
    bytes.resize(in.GetSize());
    // Cuts the buffer to what was really read. If 60 of 100 bytes arrive, 60 remain, and the
    // trailer check decides about them.
    bytes.resize(in.ReadRaw(bytes.data(), bytes.size()));
    return bytes;
}

}  // namespace

std::string SafeGameSerial(std::string_view serial) {
    // The serial becomes a directory name. Dots and slashes are not accepted, so "../X" gives
    // "UNKNOWN", as do lower-case letters and 17 characters; games refused here share that one
    // directory.
    const bool safe = !serial.empty() && serial.size() <= 16 && std::all_of(serial.begin(), serial.end(), [](char c) {
        return (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    });
    return safe ? std::string(serial) : std::string("UNKNOWN");
}

DataBase& DataBase::Instance() {
    static DataBase instance;
    return instance;
}

DataBase::~DataBase() {
    // Needed although a jthread joins by itself: io_thread is declared first and so destroyed
    // last, when the mutex and the queue it uses would already be gone.
    StopThread();
}

void DataBase::Open() {
    if (open)
        return;
    const Common::ElfInfo& info = Common::ElfInfo::Instance();
    // Without a filled ElfInfo the serial is empty, which SafeGameSerial turns into "UNKNOWN".
    Open(Common::FS::GetUserPath(Common::FS::PathType::CacheDir), info.IsFilled() ? info.GameSerial() : "");
}

void DataBase::Open(const fs::path& cache_dir, std::string_view serial) {
    if (open)
        return;
    fs::path dir = cache_dir / SafeGameSerial(serial);
    fs::create_directories(dir);
    // Runs before the I/O thread starts, so a temporary file this store is writing cannot be swept
    // away.
    RemoveTemporaries(dir);
    directory = std::move(dir);
    io_thread = std::jthread([this](std::stop_token stop) { ProcessIO(stop); });
    open = true;
}

void DataBase::StopThread() {
    // Makes the call harmless for a store that was never opened and for the destructor after
    // Close, when the thread is already joined.
    if (!io_thread.joinable())
        return;
    // The thread performs what is queued before it ends: the newest records of a run are not dropped at exit.
    io_thread.request_stop();
    io_thread.join();
}

void DataBase::Close() {
    if (!open)
        return;
    // The join comes first: the queue is then drained and the failure count is final when it is
    // reported.
    StopThread();
    open = false;
    ReportFailedWrites();
    LOG_INFO("Render", "Cache dumped");
}

bool DataBase::Queue(BlobType type, const std::string& name, std::span<const uint8_t> record) {
    if (!open)
        return false;
    // The copy and the checksum are made before the lock is taken, so the I/O thread is held up
    // just for the push, and the caller's bytes need not outlive the call.
    Request request{directory / name, type, FrameBlob(record)};
    {
        std::scoped_lock lock{m_request};
        req_queue.push_back(std::move(request));
    }
    request_cv.notify_one();
    return true;
}

bool DataBase::Save(BlobType type, const std::string& name, std::vector<uint8_t>&& bytes) {
    // The vector is viewed and copied into the frame, not moved from, despite the rvalue
    // parameter.
    return Queue(type, name, bytes);
}

bool DataBase::Save(BlobType type, const std::string& name, std::vector<uint32_t>&& words) {
    // Little-endian host: the words' bytes are their stored form.
    return Queue(type, name, std::span(reinterpret_cast<const uint8_t*>(words.data()), words.size() * 4));
}

void DataBase::Flush() {
    std::unique_lock lock{m_request};
    // An empty queue is not enough: the last request leaves it before its file is written, and
    // in_flight covers that gap. Writes that other threads add meanwhile are waited for too.
    idle_cv.wait(lock, [this] { return req_queue.empty() && in_flight == 0; });
}

void DataBase::ReportFailedWrites() {
    uint64_t failed;
    int reason;
    {
        std::scoped_lock lock{m_request};
        // Taking and resetting under one lock puts a failure into exactly one report; the printing
        // then runs without holding up the I/O thread.
        failed = std::exchange(failed_writes, 0);
        reason = std::exchange(failed_reason, 0);
    }
    // Each failure was logged as it happened; on a full disk that is every write, so the run says it once more
    // where the player looks.
    if (failed == 0)
        return;
    std::printf("Pipeline cache: %llu cache files could not be written to %s (%s)\n",
                static_cast<unsigned long long>(failed), directory.string().c_str(), std::strerror(reason));
    std::fflush(stdout);
}

int DataBase::Perform(const Request& request) {
    const fs::path final_path = FileOf(request.path, request.type);
    fs::path temp_path = final_path;
    temp_path += ".tmp";
    // The profile decides whether the whole store is kept, so it must survive a power loss whole; the other blobs
    // are guarded by their trailers and rebuilt when damaged.
    const bool durable = request.type == BlobType::ShaderProfile;
    bool written = false;
    int reason = 0;
    {
        // This block ends the life of `out` before the rename below, so the file is no longer held
        // by it when it gets its final name.
        Common::FS::IOFile out;
        if (const int error = out.Open(temp_path, Common::FS::FileAccessMode::Create); error != 0)
            return error;
        // Cleared so that a value left by an earlier call is not taken for this write's reason. A
        // short write that sets no errno is reported as EIO.
        errno = 0;
        written = out.WriteRaw(request.bytes.data(), request.bytes.size()) == request.bytes.size() &&
                  (durable ? out.Commit() : out.Flush());
        reason = written ? 0 : errno != 0 ? errno : EIO;
    }
    std::error_code ec;
    if (written)
        fs::rename(temp_path, final_path, ec);
    // The reason is taken from `ec` before the removal, which overwrites `ec` with its own result.
    if (!written || ec) {
        if (ec)
            reason = ec.value();
        // The old blob stays; what was written of the new one goes (on a full disk it would pile up).
        fs::remove(temp_path, ec);
        return reason;
    }
    // The rename changes the directory, not the file, so committing the file's data alone would
    // not make the new name survive a power loss.
    if (durable)
        Common::FS::SyncDirectory(final_path.parent_path());
    return 0;
}

void DataBase::RemoveTemporaries(const fs::path& dir) {
    std::error_code ec;
    for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
        // A separate code for the entry: a file that cannot be removed must not end the walk,
        // which stops on `ec`.
        std::error_code entry_ec;
        if (it->path().extension() == ".tmp" && it->is_regular_file(entry_ec))
            fs::remove(it->path(), entry_ec);
    }
}

void DataBase::ProcessIO(std::stop_token stop) {
    Common::SetCurrentThreadName("Halvane:PipelineCacheIO");
    std::unique_lock lock{m_request};
    for (;;) {
        // Wakes for a request or for the stop. The loop ends when both hold, stop requested and
        // queue empty, so a stop with three requests queued still performs the three.
        request_cv.wait(lock, stop, [this] { return !req_queue.empty(); });
        if (req_queue.empty() && stop.stop_requested())
            break;
        while (!req_queue.empty()) {
            Request request = std::move(req_queue.front());
            req_queue.pop_front();
            // Raised under the same lock as the pop, so Flush cannot see the request in neither
            // place.
            ++in_flight;
            lock.unlock();
            int reason = 0;
            // An exception that leaves a thread's function ends the process; caught here, it costs
            // one blob and the loop goes on.
            try {
                reason = Perform(request);
            } catch (const std::exception& e) {
                LOG_WARNING("Render", "Pipeline cache: write of {} failed: {}", request.path.string(), e.what());
            }
            lock.lock();
            // The post-increment lets the first failure alone set the reason; later ones just
            // raise the count.
            if (reason != 0 && failed_writes++ == 0)
                failed_reason = reason;
            --in_flight;
        }
        idle_cv.notify_all();
    }
    idle_cv.notify_all();
}

std::optional<std::vector<uint8_t>> DataBase::ReadChecked(const fs::path& file) {
    bool opened = false;
    std::vector<uint8_t> bytes = ReadWholeFile(file, opened);
    // Tells a file that could not be opened from one that is empty: the empty one goes on to
    // UnframeBlob and is refused as shorter than its trailer.
    if (!opened)
        return std::nullopt;
    UnframedBlob blob = UnframeBlob(std::move(bytes));
    if (!blob.refusal.empty()) {
        LOG_WARNING("Render", "Pipeline cache: damaged {} refused ({}); rebuilding it", file.filename().string(),
                    blob.refusal);
        std::error_code ec;
        fs::remove(file, ec);
        return std::nullopt;
    }
    return std::move(blob.record);
}

void DataBase::Load(BlobType type, const std::string& name, std::vector<uint8_t>& out) {
    if (!open)
        return;
    out = ReadChecked(FileOf(directory / name, type)).value_or(std::vector<uint8_t>{});
}

void DataBase::Load(BlobType type, const std::string& name, std::vector<uint32_t>& out) {
    if (!open)
        return;
    const std::vector<uint8_t> bytes = ReadChecked(FileOf(directory / name, type)).value_or(std::vector<uint8_t>{});
    // The division drops the remainder: a record of 10 bytes gives two words and its last two
    // bytes are ignored.
    out.assign(bytes.size() / 4, 0);
    if (!out.empty())
        std::memcpy(out.data(), bytes.data(), out.size() * 4);
}

uint64_t DataBase::CountBlobs(BlobType type) const {
    std::error_code ec;
    uint64_t count = 0;
    // An error ends the walk without raising, so the result is what was counted so far, or 0 when
    // the directory cannot be opened.
    for (fs::directory_iterator it{directory, ec}, end; !ec && it != end; it.increment(ec))
        if (!it->is_directory() && IsOfType(it->path(), type))
            ++count;
    return count;
}

void DataBase::ForEachNamedBlob(BlobType type, const NamedBlobCallback& callback, const StopPredicate& stop) {
    for (const fs::directory_entry& entry : fs::directory_iterator{directory}) {
        if (stop && stop())
            return;
        if (entry.is_directory() || !IsOfType(entry.path(), type))
            continue;
        std::optional<std::vector<uint8_t>> record = ReadChecked(entry.path());
        // stem() takes off the last extension alone, which undoes FileOf: "a.b.spv" is reported as
        // "a.b".
        if (record)
            callback(entry.path().stem().string(), std::move(*record));
    }
}

void DataBase::ForEachBlob(BlobType type, const BlobCallback& callback, const StopPredicate& stop) {
    ForEachNamedBlob(type, [&](std::string_view, std::vector<uint8_t> bytes) { callback(std::move(bytes)); }, stop);
}

// Goes by file names and opens nothing, so damaged blobs are listed too. The view passed to the
// callback points into a string of this loop pass; a callback that keeps the name must copy it.
void DataBase::ForEachBlobName(BlobType type, const NameCallback& callback) const {
    const std::string suffix = "." + std::string(GetBlobFileExtension(type));
    std::error_code ec;
    for (fs::directory_iterator it{directory, ec}, end; !ec && it != end; it.increment(ec)) {
        const std::string file = it->path().filename().string();
        // The strict size comparison leaves out a file called just ".spv", whose name would be
        // empty.
        if (!it->is_directory() && file.size() > suffix.size() && file.ends_with(suffix))
            callback(std::string_view(file).substr(0, file.size() - suffix.size()));
    }
}

void DataBase::Remove(BlobType type, std::string_view name) {
    if (!open)
        return;
    std::error_code ec;
    fs::remove(FileOf(directory / name, type), ec);
}

void DataBase::Clear() {
    if (!open)
        return;
    std::error_code ec;
    uint64_t removed = 0;
    for (fs::directory_iterator it{directory, ec}, end; !ec && it != end; it.increment(ec)) {
        // As in RemoveTemporaries, one file that cannot be deleted does not stop the rest; it is
        // merely not counted.
        std::error_code file_ec;
        if (it->is_regular_file(file_ec) && fs::remove(it->path(), file_ec))
            ++removed;
    }
    LOG_WARNING("Render", "Pipeline cache cleared ({} files): it is rebuilt for this build", removed);
}

}  // namespace Storage
