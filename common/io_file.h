// The file wrapper GPU-layer code uses for cache files and dumps: explicit access modes, 64-bit positions and logged
// failures. A closed file makes every operation a no-op that returns false, 0 or empty.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

namespace Common::FS {

enum class FileAccessMode : uint32_t {
    Read = 1,           // existing file
    Write = 2,          // existing file, read and write
    ReadWrite = 3,      // existing file, read and write; GetFileMapping gives a mapping of it
    Append = 4,         // created if missing, every write at the end
    ReadAppend = 5,     // as Append, and readable
    Create = 8,         // created or emptied, write only
};

enum class FileType : uint32_t { BinaryFile = 0, TextFile = 1 };

// Windows' sharing modes; they have no meaning on this host and are accepted for the callers' sake.
enum class FileShareFlag : uint32_t { ShareNone = 0, ShareReadOnly = 1, ShareWriteOnly = 2, ShareReadWrite = 3 };

enum class SeekOrigin : uint32_t { SetOrigin = 0, CurrentPosition = 1, End = 2 };

class IOFile {
public:
    IOFile() = default;
    explicit IOFile(const char* path, FileAccessMode mode, FileType type = FileType::BinaryFile,
                    FileShareFlag flag = FileShareFlag::ShareReadOnly);
    explicit IOFile(const std::string& path, FileAccessMode mode, FileType type = FileType::BinaryFile,
                    FileShareFlag flag = FileShareFlag::ShareReadOnly);
    explicit IOFile(std::string_view path, FileAccessMode mode, FileType type = FileType::BinaryFile,
                    FileShareFlag flag = FileShareFlag::ShareReadOnly);
    explicit IOFile(const std::filesystem::path& path, FileAccessMode mode, FileType type = FileType::BinaryFile,
                    FileShareFlag flag = FileShareFlag::ShareReadOnly);
    ~IOFile();

    IOFile(const IOFile&) = delete;
    IOFile& operator=(const IOFile&) = delete;
    IOFile(IOFile&& other) noexcept;
    // Exchanges the two files: the source closes this one's former file when it goes.
    IOFile& operator=(IOFile&& other) noexcept;

    // Closes any open file, then opens. 0 on success, otherwise the errno value (logged).
    int Open(const std::filesystem::path& path, FileAccessMode mode, FileType type = FileType::BinaryFile,
             FileShareFlag flag = FileShareFlag::ShareReadOnly);
    void Close();

    bool IsOpen() const { return file != nullptr; }
    const std::filesystem::path& GetPath() const { return file_path; }
    FileAccessMode GetAccessMode() const { return access_mode; }
    FileType GetType() const { return file_type; }

    // Removes the file's name when it is closed.
    bool Unlink();

    // A descriptor to map the file with; -1 is a failed assertion.
    int GetFileMapping();

    // Bytes read; a stream error is a failed assertion.
    size_t ReadRaw(void* data, size_t size);
    // Bytes written; failures are logged.
    size_t WriteRaw(const void* data, size_t size);

    // Counted in objects of T: ReadRaw<uint32_t>(words, 4) reads up to 16 bytes and returns the words read.
    template <typename T>
    size_t ReadRaw(void* data, size_t count) {
        static_assert(std::is_trivially_copyable_v<T>);
        return ReadRaw(data, count * sizeof(T)) / sizeof(T);
    }
    template <typename T>
    size_t WriteRaw(const void* data, size_t count) {
        static_assert(std::is_trivially_copyable_v<T>);
        return WriteRaw(data, count * sizeof(T)) / sizeof(T);
    }

    template <typename T>
    size_t Read(std::span<T> items) {
        static_assert(std::is_trivially_copyable_v<T>);
        return ReadRaw(items.data(), items.size_bytes()) / sizeof(T);
    }
    template <typename T>
    bool ReadObject(T& object) {
        static_assert(std::is_trivially_copyable_v<T>);
        return ReadRaw(&object, sizeof(T)) == sizeof(T);
    }
    template <typename T>
    size_t Write(std::span<const T> items) {
        static_assert(std::is_trivially_copyable_v<T>);
        return WriteRaw(items.data(), items.size_bytes()) / sizeof(T);
    }
    template <typename T>
    bool WriteObject(const T& object) {
        static_assert(std::is_trivially_copyable_v<T>);
        return WriteRaw(&object, sizeof(T)) == sizeof(T);
    }

    // Up to `length` bytes as text.
    std::string ReadString(size_t length);
    size_t WriteString(std::string_view text) { return WriteRaw(text.data(), text.size()); }

    bool Flush() const;
    // Flushes and forces the data to the disk.
    bool Commit() const;
    bool SetSize(uint64_t size) const;
    // Flushes, then the file system's size of the file; 0 (logged) on failure.
    uint64_t GetSize() const;
    bool Seek(int64_t offset, SeekOrigin origin = SeekOrigin::SetOrigin) const;
    int64_t Tell() const;

private:
    std::FILE* file = nullptr;
    std::filesystem::path file_path;
    FileAccessMode access_mode{};
    FileType file_type{};
    bool unlink_on_close = false;
};

// Writes `data` to a temporary file beside `path`, forces it to the disk and renames it over `path`, so readers see
// the old file or the whole new one, never a part. False (logged) on failure, with `path` untouched.
bool WriteFileAtomically(const std::filesystem::path& path, std::span<const uint8_t> data);
bool WriteFileAtomically(const std::filesystem::path& path, std::string_view text);

// Writes the bytes as the whole file at `path`, in place: 0, or the host's error number, and then no file of the
// failed write is left at the path (a full disk leaves empty or partial ones). A device at the path is left as is.
int WriteWholeFile(const std::filesystem::path& path, const void* data, size_t size);

// Forces a directory's entries (a rename into it) to the disk; false on failure.
bool SyncDirectory(const std::filesystem::path& directory);

}  // namespace Common::FS
