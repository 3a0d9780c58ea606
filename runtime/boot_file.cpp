/*
 * Parses a boot file: a signature that gives the version, metadata tables, then the raw memory
 * image. boot_read_metadata pulls the fields in file order from a boot_source through field_reader
 * and checks counts and ranges before they serve as sizes or indexes. boot_read_image must follow
 * on the same source, since it starts at the current position and expects the source to end with
 * the image. The bytes come from boot_file_source, which buffers a file, or from
 * boot_memory_source. A failure is returned as a message, success as null.
 */
#include "runtime/boot_file.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#include "platform/error.h"
#include "platform/file.h"

namespace {

constexpr const char* magics[] = {"QXVANTO1", "QXVANTO2", "QXVANTO3", "QXVANTO4", "QXVANTO5", "QXVANTO6"};
constexpr uint64_t file_buffer_size = 64 * 1024;

const char* const err_truncated = "truncated boot file";
const char* const err_allocation = "allocation failed";

// A count of 0 is raised to 1, so null means that memory ran out and never that a table is empty.
template <class T>
std::unique_ptr<T[]> allocate(uint64_t count, bool zeroed = false) {
    if (count == 0) count = 1;
    return std::unique_ptr<T[]>(zeroed ? new (std::nothrow) T[count]() : new (std::nothrow) T[count]);
}

// Reads one field, failing the whole file on a short read.
class field_reader {
public:
    explicit field_reader(boot_source& source) : source_(source) {}

    bool u64(uint64_t& value) { return u64s(value); }
    // Reads consecutive fields in one read.
    template <class... T>
    bool u64s(T&... values) {
        unsigned char bytes[8 * sizeof...(T)];
        if (!raw(bytes, sizeof bytes)) return false;
        // The comma fold below runs left to right, so callers must list their arguments in file
        // order.
        const unsigned char* p = bytes;
        ((values = decode(p), p += 8), ...);
        return true;
    }
    bool raw(void* buffer, uint64_t size) { return source_.read(buffer, size) == size; }

private:
    // Fields are little-endian whatever the host: the bytes 34 12 followed by six zeros give
    // 0x1234.
    static uint64_t decode(const unsigned char* p) {
        uint64_t v = 0;
        for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
        return v;
    }
    boot_source& source_;
};

bool has_nul(const char* text, size_t size) {
    return std::memchr(text, '\0', size) != nullptr;
}

// [offset, offset + size) lies inside [base, base + limit), without overflow.
bool range_inside(uint64_t offset, uint64_t size, uint64_t base, uint64_t limit) {
    // `size <= limit` must come before `limit - size`, which could wrap otherwise. With base
    // 0x1000 and limit 0x100, an 8-byte range may start at 0x10F8 (0xF8 <= 0xF8) but not at
    // 0x10F9.
    return offset >= base && size <= limit && offset - base <= limit - size;
}

// A point lies inside a segment: segment offset at most the value and the value below offset + size.
bool point_in_segment(const boot_segment& s, uint64_t value) {
    return s.offset <= value && value - s.offset < s.size;
}

// The required flags must all be on one segment that holds the point; the default 0 asks for none.
bool point_in_any_segment(const boot_metadata& meta, uint64_t value, uint64_t required_flags = 0) {
    for (uint64_t i = 0; i < meta.segment_count; ++i) {
        const boot_segment& s = meta.segments[i];
        if (s.size != 0 && point_in_segment(s, value) && (s.flags & required_flags) == required_flags) return true;
    }
    return false;
}

// A range that runs across two adjoining segments fails. An empty one passes from a segment's
// start up to and including its end.
bool range_in_one_segment(const boot_metadata& meta, uint64_t offset, uint64_t size) {
    for (uint64_t i = 0; i < meta.segment_count; ++i) {
        const boot_segment& s = meta.segments[i];
        if (range_inside(offset, size, s.offset, s.size)) return true;
    }
    return false;
}

bool read_linked_module(field_reader& in, linked_module& m, bool with_tls_id) {
    if (!in.u64s(m.base, m.size, m.init, m.tls_offset, m.tls_total, m.tls_init)) return false;
    if (!with_tls_id) {
        // Versions 3 and 4 store no id for their single module, so it gets a fixed one.
        m.tls_id = 2;
        return true;
    }
    return in.u64(m.tls_id);
}

// The init bytes must lie inside the image, but the total is held to its own limit alone. An
// alignment of 0 passes the power-of-two test, so the zeroed block of a version 3 file is valid;
// 24 fails, since 24 & 23 = 16.
bool tls_valid(const boot_tls& t, uint64_t image_size) {
    return t.init <= t.total && t.total <= boot_max_tls_size && t.offset <= image_size &&
           t.init <= image_size - t.offset && t.align <= boot_max_tls_align && (t.align & (t.align - 1)) == 0;
}

bool module_valid(const linked_module& m, uint64_t image_size) {
    // The base is compared first, so that image_size - m.base cannot wrap.
    if (m.base >= image_size || m.size < 1 || m.size > image_size - m.base) return false;
    if (m.init < m.base || m.init - m.base >= m.size) return false;
    // Id 0 means no TLS, and the module's TLS fields are then not checked. Otherwise ids 2 to 7
    // are accepted.
    if (m.tls_id == 0) return true;
    return m.tls_offset < image_size && m.tls_total <= image_size - m.tls_offset && m.tls_total <= boot_max_tls_size &&
           m.tls_id <= 7 && m.tls_id != 1 && m.tls_init <= m.tls_total;
}

bool inside_some_module(const boot_metadata& meta, uint64_t offset) {
    for (uint64_t i = 0; i < meta.module_count; ++i) {
        const linked_module& m = meta.modules[i];
        if (offset >= m.base && offset - m.base < m.size) return true;
    }
    return false;
}

const char* read_bindings(field_reader& in, boot_metadata& meta) {
    if (meta.binding_count > meta.import_count) return "invalid binding count";
    for (uint64_t i = 0; i < meta.binding_count; ++i) {
        uint64_t import_index, offset, kind;
        if (!in.u64s(import_index, offset, kind)) return err_truncated;
        // The order of the tests matters: import_index is bounded before it indexes native_kinds.
        // That table starts zeroed, 0 meaning unbound, so a nonzero entry shows a second binding
        // for the same import, which is refused.
        const bool valid = meta.module_count > 0 && inside_some_module(meta, offset) &&
                           import_index < meta.import_count &&
                           (kind == boot_binding_function || kind == boot_binding_data) &&
                           meta.native_kinds[import_index] == 0;
        if (!valid) return "invalid native binding";
        meta.native_offsets[import_index] = offset;
        meta.native_kinds[import_index] = kind;
    }
    return nullptr;
}

const char* read_dynamic_modules(field_reader& in, boot_metadata& meta) {
    if (!in.u64(meta.dynamic_count)) return err_truncated;
    // Bounds the index into meta.dynamic before the loop writes there.
    if (meta.dynamic_count > boot_max_dynamic_modules) return "invalid dynamic module count";
    for (uint64_t i = 0; i < meta.dynamic_count; ++i) {
        dynamic_module& d = meta.dynamic[i];
        if (!in.raw(d.path, sizeof d.path)) return err_truncated;
        if (!has_nul(d.path, sizeof d.path)) return "truncated dynamic module path";
        if (!in.u64s(d.base, d.size, d.export_count)) return err_truncated;
        if (d.base >= meta.image_size || d.size < 1 || d.size > meta.image_size - d.base ||
            d.export_count > boot_max_dynamic_exports)
            return "invalid dynamic module metadata";
        d.exports = allocate<dynamic_export>(d.export_count);
        if (!d.exports) return err_allocation;
        for (uint64_t e = 0; e < d.export_count; ++e) {
            dynamic_export& x = d.exports[e];
            if (!in.raw(x.nid, sizeof x.nid)) return err_truncated;
            if (!has_nul(x.nid, sizeof x.nid)) return "truncated dynamic export";
            if (!in.u64(x.offset)) return err_truncated;
            if (x.offset < d.base || x.offset - d.base >= d.size) return "dynamic export outside its module";
            // Lookups binary-search the table, so an unsorted one would silently miss exports.
            if (e > 0 && std::strcmp(d.exports[e - 1].nid, x.nid) > 0) return "dynamic exports not sorted by NID";
        }
    }
    return nullptr;
}

const char* read_segments(field_reader& in, boot_metadata& meta, uint64_t page_size) {
    for (uint64_t i = 0; i < meta.segment_count; ++i) {
        boot_segment& s = meta.segments[i];
        if (!in.u64s(s.offset, s.size, s.flags)) return err_truncated;
        // The first test keeps the subtraction in the second from wrapping. An empty segment may
        // sit at the very end of the image. page_size must not be 0.
        if (s.offset > meta.image_size || s.size > meta.image_size - s.offset || s.offset % page_size != 0 ||
            s.flags >= 8)
            return "bad segment";
    }
    return nullptr;
}

const char* read_names(field_reader& in, boot_metadata& meta) {
    if (!in.raw(meta.names.get(), meta.import_count * boot_import_name_size)) return "truncated import names";
    // The names arrive as raw fixed-size slots, so a terminator has to be found before one can be
    // used as a C string.
    for (uint64_t i = 0; i < meta.import_count; ++i)
        if (!has_nul(meta.names[i].text, boot_import_name_size)) return "unterminated import name";
    return nullptr;
}

// The 8 bytes at the offset must lie within one segment. For functions and data, value is an index
// into the imports; a nonzero addend is allowed for data alone, and must stay below one page.
bool relocation_valid(const boot_metadata& meta, const boot_relocation& r, uint64_t page_size) {
    if (!range_in_one_segment(meta, r.offset, 8)) return false;
    switch (r.kind) {
    case boot_relocation_image:
        return r.addend == 0;
    case boot_relocation_function:
        return r.value < meta.import_count && r.addend == 0;
    case boot_relocation_data:
        return r.value < meta.import_count && r.addend < page_size;
    default:
        return false;
    }
}

const char* read_relocations(field_reader& in, boot_metadata& meta, uint64_t page_size) {
    for (uint64_t i = 0; i < meta.relocation_count; ++i) {
        boot_relocation& r = meta.relocations[i];
        if (!in.u64s(r.offset, r.kind, r.value, r.addend)) return err_truncated;
        if (!relocation_valid(meta, r, page_size)) return "bad relocation";
    }
    return nullptr;
}

// Metadata that points into the image must point at mapped bytes.
const char* check_mapped(const boot_metadata& meta) {
    // These checks need the segments, which come after the modules and bindings in the file, so
    // they run last. Version 1 and 2 files have no modules, and their procparam is not looked at.
    if (meta.module_count > 0) {
        for (uint64_t i = 0; i < meta.module_count; ++i) {
            const linked_module& m = meta.modules[i];
            if (!point_in_any_segment(meta, m.init)) return "unmapped module metadata";
            if (m.tls_id != 0 && !range_in_one_segment(meta, m.tls_offset, m.tls_total))
                return "unmapped module metadata";
        }
        if (!range_in_one_segment(meta, meta.procparam, boot_procparam_size)) return "unmapped procparam";
    }
    for (uint64_t i = 0; i < meta.import_count; ++i) {
        const uint64_t kind = meta.native_kinds[i];
        if (kind == 0) continue;
        const uint64_t offset = meta.native_offsets[i];
        if (!point_in_any_segment(meta, offset)) return "unmapped native export";
        // A function must lie in a segment with the execute flag; for data a mapped address is
        // enough.
        if (kind == boot_binding_function && !point_in_any_segment(meta, offset, boot_segment_execute))
            return "native function is not executable";
    }
    return nullptr;
}

}  // namespace

boot_file_source::~boot_file_source() {
    close();
}

const char* boot_file_source::open(const char* path) {
    close();
    error_ = 0;
    fd_ = platform::file_open(path, platform::file_mode::read);
    platform::file_status status{};
    // A directory can open for reading on some platforms, so it is turned into a failed open.
    // errno is set after close(), which could change it, and the next block picks it up because
    // close() leaves fd_ at -1.
    if (fd_ >= 0 && platform::status_of(fd_, &status) == 0 && status.directory) {
        close();
        errno = EISDIR;
    }
    if (fd_ < 0) {
        error_ = errno;
        return "cannot open boot file; run prepare.py first";
    }
    buffer_ = allocate<unsigned char>(file_buffer_size);
    if (!buffer_) {
        close();
        return err_allocation;
    }
    begin_ = end_ = 0;
    return nullptr;
}

int64_t boot_file_source::size() const {
    return fd_ < 0 ? -1 : platform::file_size(fd_);
}

// close() leaves error_ alone, so the reason for a failed open can still be asked for. With no
// error recorded and a file that is not empty, the text is empty.
std::string boot_file_source::failure() const {
    if (error_ != 0) return platform::error_text(error_);
    return size() == 0 ? "empty file" : "";
}

void boot_file_source::close() {
    if (fd_ >= 0) platform::file_close(fd_);
    fd_ = -1;
}

// A short count means end of file or an error, and error_ tells them apart. Asked for 100 bytes
// with 40 buffered, it copies the 40, refills the buffer and copies 60 more.
uint64_t boot_file_source::read(void* buffer, uint64_t size) {
    if (fd_ < 0) return 0;
    auto* out = static_cast<unsigned char*>(buffer);
    uint64_t done = 0;
    while (done < size) {
        if (begin_ == end_) {
            // Large reads (the image) go straight to their destination.
            if (size - done >= file_buffer_size) {
                // Reached with the buffer drained, so no bytes already taken from the file are
                // passed over. Whatever this one call delivers ends the read.
                const int64_t n = platform::file_read(fd_, out + done, size - done);
                if (n < 0) error_ = errno;
                return n > 0 ? done + static_cast<uint64_t>(n) : done;
            }
            const int64_t n = platform::file_read(fd_, buffer_.get(), file_buffer_size);
            if (n < 0) error_ = errno;
            if (n <= 0) return done;
            begin_ = 0;
            end_ = static_cast<uint64_t>(n);
        }
        const uint64_t take = std::min(size - done, end_ - begin_);
        std::memcpy(out + done, buffer_.get() + begin_, take);
        begin_ += take;
        done += take;
    }
    return done;
}

uint64_t boot_memory_source::read(void* buffer, uint64_t size) {
    // position_ never passes size_, so the difference cannot wrap. At the end it is 0, and memcpy
    // is skipped.
    const uint64_t take = std::min(size, size_ - position_);
    if (take) std::memcpy(buffer, data_ + position_, take);
    position_ += take;
    return take;
}

// Success leaves the source at the first byte of the image. After an error meta may be partly
// filled and must not be used.
const char* boot_read_metadata(boot_source& source, boot_metadata& meta, uint64_t page_size,
                               boot_capabilities_hook on_capabilities) {
    field_reader in(source);

    char magic[8];
    if (!in.raw(magic, sizeof magic)) return "bad boot file signature";
    meta.version = 0;
    for (unsigned v = 0; v < 6; ++v)
        if (std::memcmp(magic, magics[v], sizeof magic) == 0) meta.version = v + 1;
    if (meta.version == 0) return "bad boot file signature";
    const unsigned version = meta.version;

    if (!in.u64s(meta.image_size, meta.entry, meta.segment_count, meta.relocation_count, meta.import_count))
        return err_truncated;
    meta.capabilities = 0;
    if (version >= 2) {
        if (!in.u64(meta.capabilities)) return err_truncated;
        if (meta.capabilities >= 2) return "unknown runtime capabilities";
    }
    // Called before the limits and tables are checked, so the hook must not take the file as valid
    // yet. Version 1 files pass 0.
    if (on_capabilities) on_capabilities(meta.capabilities);

    // These counts size the allocations and loops below, so they are bounded first.
    if (meta.image_size < 1 || meta.image_size > boot_max_image_size || meta.entry >= meta.image_size ||
        meta.segment_count < 1 || meta.segment_count > boot_max_segments ||
        meta.relocation_count > boot_max_relocations || meta.import_count > boot_max_imports)
        return "boot file limits exceeded";

    meta.native_offsets = allocate<uint64_t>(meta.import_count, true);
    meta.native_kinds = allocate<uint64_t>(meta.import_count, true);
    if (!meta.native_offsets || !meta.native_kinds) return err_allocation;

    // Versions 1 and 2 store none of these, and a reused meta must not keep those of an earlier
    // file.
    meta.module_count = meta.binding_count = meta.procparam = meta.dynamic_count = 0;
    meta.tls = {};
    // The layouts differ in order as well as content. Version 5 and up put procparam and TLS ahead
    // of a counted module list, with the binding count after it. Versions 3 and 4 start with a
    // single module, then binding count and procparam, and version 4 adds TLS.
    if (version >= 5) {
        if (!in.u64s(meta.procparam, meta.tls.offset, meta.tls.init, meta.tls.total, meta.tls.align,
                     meta.module_count))
            return err_truncated;
        if (meta.module_count < 1 || meta.module_count > boot_max_modules) return "invalid module count";
        for (uint64_t i = 0; i < meta.module_count; ++i)
            if (!read_linked_module(in, meta.modules[i], true)) return err_truncated;
        if (!in.u64(meta.binding_count)) return err_truncated;
    } else if (version >= 3) {
        meta.module_count = 1;
        if (!read_linked_module(in, meta.modules[0], false)) return err_truncated;
        if (!in.u64s(meta.binding_count, meta.procparam)) return err_truncated;
        if (version == 4 && !in.u64s(meta.tls.offset, meta.tls.init, meta.tls.total, meta.tls.align))
            return err_truncated;
    }

    if (version >= 3) {
        if (!tls_valid(meta.tls, meta.image_size)) return "invalid eboot TLS metadata";
        for (uint64_t i = 0; i < meta.module_count; ++i)
            if (!module_valid(meta.modules[i], meta.image_size)) return "invalid linked module metadata";
        if (const char* err = read_bindings(in, meta)) return err;
    }
    if (version == 6)
        if (const char* err = read_dynamic_modules(in, meta)) return err;

    meta.segments = allocate<boot_segment>(meta.segment_count);
    meta.relocations = allocate<boot_relocation>(meta.relocation_count);
    meta.names = allocate<import_name>(meta.import_count);
    if (!meta.segments || !meta.relocations || !meta.names) return err_allocation;

    // The segments must be in place before the relocations, because relocation_valid searches
    // them.
    if (const char* err = read_segments(in, meta, page_size)) return err;
    if (const char* err = read_names(in, meta)) return err;
    if (const char* err = read_relocations(in, meta, page_size)) return err;
    return check_mapped(meta);
}

// The destination must hold image_size bytes.
const char* boot_read_image(boot_source& source, const boot_metadata& meta, void* destination) {
    if (source.read(destination, meta.image_size) != meta.image_size) return "incorrect memory image size";
    unsigned char extra;
    // One byte more must not be there: a source longer than the image is refused just like a
    // shorter one.
    if (source.read(&extra, 1) != 0) return "incorrect memory image size";
    return nullptr;
}
