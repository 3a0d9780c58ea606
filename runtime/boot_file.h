// The boot file: the prepared game image with its loader metadata ("QXVANTO1" to "QXVANTO6").
//
// The reader takes the file once, front to back, and checks every field before anything uses it. Each check
// returns the error text that start-up prints through fail(); nothing here ends the process, so tests and the
// fuzz target call it directly.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

// Segment flags.
enum : uint64_t {
    boot_segment_execute = 1,
    boot_segment_write = 2,
    boot_segment_read = 4,
};

// Relocation kinds.
enum : uint64_t {
    boot_relocation_image = 0,     // image address of image offset `value`
    boot_relocation_function = 1,  // address serving function import `value`
    boot_relocation_data = 2,      // address of data import `value` plus `addend`
};

// Native binding kinds.
enum : uint64_t {
    boot_binding_function = 1,
    boot_binding_data = 2,
};

constexpr uint64_t boot_max_image_size = 0x20000000;
constexpr uint64_t boot_max_segments = 64;
constexpr uint64_t boot_max_relocations = 1000000;
constexpr uint64_t boot_max_imports = 100000;
constexpr uint64_t boot_max_modules = 32;
constexpr uint64_t boot_max_dynamic_modules = 8;
constexpr uint64_t boot_max_dynamic_exports = 100000;
constexpr uint64_t boot_max_tls_size = 0x100000;
constexpr uint64_t boot_max_tls_align = 4096;
constexpr size_t boot_import_name_size = 128;
constexpr size_t boot_dynamic_path_size = 64;
constexpr size_t boot_export_nid_size = 16;
constexpr uint64_t boot_procparam_size = 64;
constexpr uint64_t boot_procparam_sdk_version = 16;  // offset of the u32 SDK version in the block

struct boot_segment {
    uint64_t offset, size, flags;
};

struct boot_relocation {
    uint64_t offset, kind, value, addend;
};

struct linked_module {
    uint64_t base, size, init, tls_offset, tls_total, tls_init, tls_id;
};

struct boot_tls {
    uint64_t offset, init, total, align;
};

struct dynamic_export {
    char nid[boot_export_nid_size];
    uint64_t offset;
};

struct dynamic_module {
    char path[boot_dynamic_path_size];
    uint64_t base, size, export_count;
    std::unique_ptr<dynamic_export[]> exports;
};

struct import_name {
    char text[boot_import_name_size];
};

struct boot_metadata {
    unsigned version = 0;
    uint64_t image_size = 0;
    uint64_t entry = 0;
    uint64_t segment_count = 0;
    uint64_t relocation_count = 0;
    uint64_t import_count = 0;
    uint64_t capabilities = 0;
    uint64_t procparam = 0;
    boot_tls tls{};
    uint64_t module_count = 0;
    linked_module modules[boot_max_modules]{};
    uint64_t binding_count = 0;
    // Per import: the image offset and kind of its native binding (kind 0: none).
    std::unique_ptr<uint64_t[]> native_offsets;
    std::unique_ptr<uint64_t[]> native_kinds;
    uint64_t dynamic_count = 0;
    dynamic_module dynamic[boot_max_dynamic_modules];
    std::unique_ptr<boot_segment[]> segments;
    std::unique_ptr<boot_relocation[]> relocations;
    std::unique_ptr<import_name[]> names;
};

// Where the boot file's bytes come from.
class boot_source {
public:
    virtual ~boot_source() = default;
    // Reads up to `size` bytes; fewer only at the end of the data or on a read error.
    virtual uint64_t read(void* buffer, uint64_t size) = 0;
};

// A boot file on disk, read through a buffer (the image itself goes straight into place).
class boot_file_source final : public boot_source {
public:
    ~boot_file_source() override;
    // nullptr, or the error text when the file cannot be opened (a directory cannot).
    const char* open(const char* path);
    void close();
    uint64_t read(void* buffer, uint64_t size) override;
    // The host's errno of the failed open or of the last failed read; 0 when none failed.
    int error() const { return error_; }
    // The file's size in bytes, or -1 when it is not open.
    int64_t size() const;
    // Why the file could not be read, to follow its path in a message: the host's text for error(), "empty file",
    // or "" when neither applies.
    std::string failure() const;

private:
    int fd_ = -1;
    int error_ = 0;
    std::unique_ptr<unsigned char[]> buffer_;
    uint64_t begin_ = 0, end_ = 0;
};

// A boot file held in memory.
class boot_memory_source final : public boot_source {
public:
    boot_memory_source(const void* data, uint64_t size) : data_(static_cast<const unsigned char*>(data)), size_(size) {}
    uint64_t read(void* buffer, uint64_t size) override;
    uint64_t remaining() const { return size_ - position_; }

private:
    const unsigned char* data_;
    uint64_t size_;
    uint64_t position_ = 0;
};

// Called with the capabilities right after that field is read and checked (version 1: 0).
using boot_capabilities_hook = void (*)(uint64_t capabilities);

// Reads and checks everything up to the memory image. `page_size` is the host page size that segment offsets
// must be multiples of. Returns nullptr, or the error text.
const char* boot_read_metadata(boot_source& source, boot_metadata& meta, uint64_t page_size,
                               boot_capabilities_hook on_capabilities = nullptr);

// Reads the memory image into `destination` (image_size bytes) in one read, then requires the end of the file.
const char* boot_read_image(boot_source& source, const boot_metadata& meta, void* destination);
