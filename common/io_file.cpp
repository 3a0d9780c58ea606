/*
 * Wraps a stdio stream in a movable owner and adds helpers that write whole files. The
 * constructors go through Open, which closes any earlier stream first, and Close also carries out
 * a removal that Unlink asked for. Operations clear errno before the host call so that the logged
 * text belongs to that call. WriteFileAtomically builds on IOFile, using Commit before the rename
 * and Unlink to drop a failed temporary, while WriteWholeFile uses stdio directly and reports an
 * error number.
 */
#include "common/io_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <system_error>
#include <utility>

#include "common/assert.h"
#include "common/error.h"
#include "common/path_util.h"

namespace fs = std::filesystem;

namespace Common::FS {

namespace {

// Gives the fopen mode. The empty string, returned for a type or mode outside the enums, makes
// Open fail with EINVAL without calling fopen.
const char* ModeText(FileAccessMode mode, FileType type) {
    const bool text = type == FileType::TextFile;
    if (type != FileType::BinaryFile && !text)
        return "";
    switch (mode) {
    case FileAccessMode::Read:
        return text ? "r" : "rb";
    case FileAccessMode::Write:
    case FileAccessMode::ReadWrite:
        // "r+" neither creates nor empties the file, so opening a missing one fails.
        return text ? "r+" : "r+b";
    case FileAccessMode::Append:
        return text ? "a" : "ab";
    case FileAccessMode::ReadAppend:
        return text ? "a+" : "a+b";
    case FileAccessMode::Create:
        return text ? "w" : "wb";
    }
    return "";
}

}  // namespace

IOFile::IOFile(const char* path, FileAccessMode mode, FileType type, FileShareFlag flag) {
    Open(fs::path(path), mode, type, flag);
}

IOFile::IOFile(const std::string& path, FileAccessMode mode, FileType type, FileShareFlag flag) {
    Open(fs::path(path), mode, type, flag);
}

IOFile::IOFile(std::string_view path, FileAccessMode mode, FileType type, FileShareFlag flag) {
    Open(fs::path(path), mode, type, flag);
}

IOFile::IOFile(const fs::path& path, FileAccessMode mode, FileType type, FileShareFlag flag) {
    Open(path, mode, type, flag);
}

IOFile::~IOFile() {
    Close();
}

// Leaves the source closed and without its pending removal, so its destructor touches neither the
// stream nor the name now owned here.
IOFile::IOFile(IOFile&& other) noexcept
    : file(std::exchange(other.file, nullptr)), file_path(std::move(other.file_path)),
      access_mode(other.access_mode), file_type(other.file_type),
      unlink_on_close(std::exchange(other.unlink_on_close, false)) {}

IOFile& IOFile::operator=(IOFile&& other) noexcept {
    std::swap(file, other.file);
    std::swap(file_path, other.file_path);
    std::swap(access_mode, other.access_mode);
    std::swap(file_type, other.file_type);
    // The pending removal travels with its stream and path; left behind, it would delete the wrong
    // file.
    std::swap(unlink_on_close, other.unlink_on_close);
    return *this;
}

int IOFile::Open(const fs::path& path, FileAccessMode mode, FileType type, FileShareFlag /*flag*/) {
    // Has to run before file_path changes, because a pending removal uses the path stored there.
    Close();
    file_path = path;
    access_mode = mode;
    file_type = type;
    errno = 0;
    const char* mode_text = ModeText(mode, type);
    int error = EINVAL;
    if (*mode_text != '\0') {
        file = std::fopen(path.c_str(), mode_text);
        error = errno;
    }
    if (file == nullptr) {
        // 0 means success to the caller, so a failure without an errno value is reported as
        // EINVAL.
        if (error == 0)
            error = EINVAL;
        LOG_ERROR("Common.Filesystem", "Failed to open the file at path={}, error_message={}",
                  PathToUTF8String(path), NativeErrorToString(error));
        return error;
    }
    // Descriptors are not handed to child processes.
    ::fcntl(::fileno(file), F_SETFD, FD_CLOEXEC);
    return 0;
}

void IOFile::Close() {
    if (file == nullptr)
        return;
    errno = 0;
    if (std::fclose(file) != 0) {
        LOG_ERROR("Common.Filesystem", "Failed to close the file at path={}, ec_message={}",
                  PathToUTF8String(file_path), GetLastErrorMsg());
    }
    // fclose ends the stream even when it reports an error, so the pointer is dropped either way
    // and not closed twice.
    file = nullptr;
    if (unlink_on_close) {
        unlink_on_close = false;
        ::unlink(file_path.c_str());
    }
}

bool IOFile::Unlink() {
    if (file == nullptr)
        return false;
    // Only notes the wish: the name stays until Close runs, be it called directly, by Open or by
    // the destructor.
    unlink_on_close = true;
    return true;
}

int IOFile::GetFileMapping() {
    const int fd = file != nullptr ? ::fileno(file) : -1;
    ASSERT_MSG(fd >= 0, "no file to map: {}", GetLastErrorMsg());
    return fd;
}

size_t IOFile::ReadRaw(void* data, size_t size) {
    if (file == nullptr || size == 0)
        return 0;
    errno = 0;
    const size_t read = std::fread(data, 1, size, file);
    // A short count alone may just be the end of the file; ferror tells a real failure apart.
    if (read < size && std::ferror(file)) {
        const int error = errno;
        ASSERT_MSG(false, "Failed to read file, error = {}", NativeErrorToString(error));
    }
    return read;
}

size_t IOFile::WriteRaw(const void* data, size_t size) {
    if (file == nullptr || size == 0)
        return 0;
    errno = 0;
    const size_t written = std::fwrite(data, 1, size, file);
    if (written < size) {
        LOG_ERROR("Common.Filesystem", "Failed to write the file at path={}, ec_message={}",
                  PathToUTF8String(file_path), GetLastErrorMsg());
        // Clears the stream's error mark, which would otherwise make a later short ReadRaw fail
        // its assertion.
        std::clearerr(file);
    }
    return written;
}

std::string IOFile::ReadString(size_t length) {
    std::string text(length, '\0');
    // The string is allocated at full length, then cut to what was read: 10 asked with 4 left in
    // the file gives 4 characters.
    text.resize(ReadRaw(text.data(), length));
    return text;
}

bool IOFile::Flush() const {
    if (file == nullptr)
        return false;
    errno = 0;
    if (std::fflush(file) != 0) {
        LOG_ERROR("Common.Filesystem", "Failed to flush the file at path={}, ec_message={}",
                  PathToUTF8String(file_path), GetLastErrorMsg());
        return false;
    }
    return true;
}

bool IOFile::Commit() const {
    if (file == nullptr)
        return false;
    errno = 0;
    // fsync covers only what the kernel already has, so the stdio buffer goes first. If that
    // fails, fsync is skipped and errno still describes the flush.
    if (std::fflush(file) != 0 || ::fsync(::fileno(file)) != 0) {
        LOG_ERROR("Common.Filesystem", "Failed to commit the file at path={}, ec_message={}",
                  PathToUTF8String(file_path), GetLastErrorMsg());
        return false;
    }
    return true;
}

bool IOFile::SetSize(uint64_t size) const {
    if (file == nullptr)
        return false;
    errno = 0;
    // Buffered bytes go out before the resize; written afterwards, they could lengthen a file just
    // cut short.
    if (std::fflush(file) != 0 || ::ftruncate(::fileno(file), static_cast<off_t>(size)) != 0) {
        LOG_ERROR("Common.Filesystem", "Failed to resize the file at path={}, size={}, ec_message={}",
                  PathToUTF8String(file_path), size, GetLastErrorMsg());
        return false;
    }
    return true;
}

uint64_t IOFile::GetSize() const {
    if (file == nullptr)
        return 0;
    // Without this, bytes still in the stdio buffer would not count: 10 bytes just written to a
    // new file could show as size 0.
    std::fflush(file);
    struct stat status {};
    errno = 0;
    if (::fstat(::fileno(file), &status) != 0) {
        LOG_ERROR("Common.Filesystem", "Failed to retrieve the file size of path={}, ec_message={}",
                  PathToUTF8String(file_path), GetLastErrorMsg());
        return 0;
    }
    return static_cast<uint64_t>(status.st_size);
}

bool IOFile::Seek(int64_t offset, SeekOrigin origin) const {
    if (file == nullptr)
        return false;
    int whence = SEEK_SET;
    switch (origin) {
    case SeekOrigin::SetOrigin:
        whence = SEEK_SET;
        break;
    case SeekOrigin::CurrentPosition:
        whence = SEEK_CUR;
        break;
    case SeekOrigin::End:
        whence = SEEK_END;
        break;
    default:
        UNREACHABLE_MSG("Impossible SeekOrigin {}", static_cast<uint32_t>(origin));
    }
    errno = 0;
    if (::fseeko(file, static_cast<off_t>(offset), whence) != 0) {
        LOG_ERROR("Common.Filesystem", "Failed to seek the file at path={}, offset={}, origin={}, ec_message={}",
                  PathToUTF8String(file_path), offset, static_cast<uint32_t>(origin), GetLastErrorMsg());
        return false;
    }
    return true;
}

int64_t IOFile::Tell() const {
    if (file == nullptr)
        return 0;
    // A failing ftello gives -1, which is passed on; a closed file gives 0.
    return static_cast<int64_t>(::ftello(file));
}

int WriteWholeFile(const fs::path& path, const void* data, size_t size) {
    errno = 0;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr)
        return errno != 0 ? errno : EIO;
    bool written = std::fwrite(data, 1, size, file) == size;
    // Saved at once, since fclose may change errno.
    int reason = errno;
    // Buffered data may reach the disk only here, so a failed close counts as a failed write. An
    // earlier write error keeps its own reason.
    if (std::fclose(file) != 0 && written) {
        written = false;
        reason = errno;
    }
    if (written)
        return 0;
    // What was written of it goes: a file cut short reads as something it is not.
    std::error_code ignored;
    // The check keeps a device or other special file at the path from being removed.
    if (fs::is_regular_file(path, ignored))
        fs::remove(path, ignored);
    return reason != 0 ? reason : EIO;
}

bool WriteFileAtomically(const fs::path& path, std::span<const uint8_t> data) {
    // Unique per process and call, so concurrent writers of one file never share a temporary.
    static std::atomic<uint64_t> serial{0};
    fs::path temporary = path;
    // The suffix is added to the full path, keeping the temporary in the same directory, as rename
    // cannot cross file systems. Process 12's first call for "a.bin" uses "a.bin.tmp.12.0".
    temporary += ".tmp." + std::to_string(::getpid()) + "." + std::to_string(serial.fetch_add(1));
    {
        // The inner scope closes the file before the rename, and on an early return its destructor
        // removes the temporary marked by Unlink.
        IOFile out(temporary, FileAccessMode::Create);
        if (!out.IsOpen())
            return false;
        if (out.WriteRaw(data.data(), data.size()) != data.size() || !out.Commit()) {
            out.Unlink();
            return false;
        }
    }
    if (::rename(temporary.c_str(), path.c_str()) != 0) {
        // Logged before the unlink below, which may change errno.
        LOG_ERROR("Common.Filesystem", "Failed to replace the file at path={}, ec_message={}",
                  PathToUTF8String(path), GetLastErrorMsg());
        ::unlink(temporary.c_str());
        return false;
    }
    return true;
}

bool WriteFileAtomically(const fs::path& path, std::string_view text) {
    return WriteFileAtomically(path, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

bool SyncDirectory(const fs::path& directory) {
    // O_DIRECTORY makes the open fail when the path is something other than a directory.
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // The result is kept so that the descriptor is closed on failure too.
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    return synced;
}

}  // namespace Common::FS
