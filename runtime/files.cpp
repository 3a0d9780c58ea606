// The console's file calls over host files: a table of console descriptors, each guest path resolved through the
// mounts and every host operation made beneath the mount's root.
#include "runtime/files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "gpu/shim/zeltorgpu.h"
#include "platform/file.h"
#include "runtime/kernel.h"
#include "runtime/memory.h"
#include "runtime/module_resolvers.h"
#include "runtime/mounts.h"
#include "runtime/resolve.h"
#include "runtime/runtime_core.h"

namespace {

// Carries out the guest's file calls and hands back their results in two guest conventions. The
// core functions return zero or more on success and a negated host errno on failure; kernel_form
// and libc_form turn that into what the exported names return, while the runtime_file_* calls pass
// it on unchanged. Path calls go through translate to a mount root and a relative path. Descriptor
// calls go through the slot table, which is read and changed under file_module_mutex(). An open
// directory is a slot with a listing taken at open time and no host descriptor.
constexpr int slot_count = 1024, first_slot = 3;
// Upper limit for one sequential host read and for one host write. read_into loops past it, while
// write_from does not, so a larger write comes back short.
constexpr uint64_t max_transfer = 0x7FFFF000;
// Consecutive failed reads after which read_into gives up; any successful read starts the count
// again.
constexpr int read_attempts = 9;

// Console open flags.
constexpr int console_access = 0x3, console_append = 0x8, console_create = 0x200, console_truncate = 0x400,
              console_exclusive = 0x800, console_directory = 0x20000, console_write_intent = 0xE0B;

// A host descriptor shared by its slot and the calls in flight on it: closing the slot while another thread reads
// keeps the descriptor open until that read ends, so its number cannot be reused for another file meanwhile.
struct open_file {
    // The host's descriptor number, which is unrelated to the guest's number, the index of the
    // slot.
    int fd;
    // False for the three standard streams, which must stay open when the object goes away.
    bool owned;
    // Kept for the error messages of read_into.
    std::string guest_path;
    open_file(int descriptor, bool owns, std::string path) : fd(descriptor), owned(owns), guest_path(std::move(path)) {}
    // A copy would close the same host descriptor twice, so sharing goes through shared_ptr.
    open_file(const open_file&) = delete;
    open_file& operator=(const open_file&) = delete;
    ~open_file() {
        if (owned) platform::file_close(fd);
    }
};

// The contents of a directory as they were when it was opened. The two vectors run in parallel:
// names[i] and types[i] describe the same entry, so they must grow together.
struct listing {
    std::vector<std::string> names;
    std::vector<uint8_t> types;  // 4 directory, 8 regular file, 0 anything else
};

// One guest descriptor, whose number is its index in the table. A used slot holds either a file or
// entries, and which of them is null tells the calls below what kind of descriptor they have.
struct slot {
    bool in_use = false;
    std::shared_ptr<open_file> file;  // null for a directory
    // Null for a file.
    std::unique_ptr<listing> entries;
    // For a directory, the index of the next listing entry to hand out. Files leave it at 0,
    // because the host keeps their position.
    uint64_t position = 0;
    // do_fstat needs this for a directory, which has no host descriptor to ask and is looked up by
    // path again.
    std::string guest_path;
};

// Indices 0 to 2 stay unused, because those numbers are answered from standard_streams.
slot slots[slot_count];
// The array never changes after start-up, so it is read without the lock. The objects do not own
// their descriptors, so a guest close leaves the host's streams open.
const std::shared_ptr<open_file> standard_streams[first_slot] = {std::make_shared<open_file>(0, false, "?"),
                                                                 std::make_shared<open_file>(1, false, "?"),
                                                                 std::make_shared<open_file>(2, false, "?")};

// Totals for the report. They order nothing between threads, so relaxed increments are enough.
std::atomic<uint64_t> opened_count, read_count, read_bytes, write_count;
std::atomic<uint64_t> not_found_count;

// The first do_open registers the report. The function-local static makes that happen once even
// when several threads open files at the same moment.
void register_report() {
    // The comma expression supplies a value for the static, whatever the registration call
    // returns.
    [[maybe_unused]] static const bool registered = (runtime_register_report(report_files, runtime_file_report), true);
}

// The switch is read at the first call and kept, so a later change to it has no effect.
bool audio_trace_on() {
    static const bool on = [] {
        const char* value = zeltorgpu_switch("ZELTOR_AUDIO_TRACE");
        return value && value[0] == '1';
    }();
    return on;
}

// Joins text only: "." and ".." stay in the result and links are not followed. With no current
// directory to be had, the path comes back as it was.
std::string absolute_text(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    const std::string cwd = platform::current_directory();
    return cwd.empty() ? path : cwd + "/" + path;
}

// Names files that come from the mods directory; it changes nothing about the open.
void mods_trace(const char* guest, const std::string& host) {
    static std::atomic<int> printed{0};
    const char* on = zeltorgpu_switch("ZELTOR_MOD_TRACE");
    const char* mods = zeltorgpu_switch("ZELTOR_MODS_DIR");
    if (!on || on[0] != '1' || !mods || !*mods) return;
    // Made absolute as text: the trace must not touch the host's files by a path the game chose.
    const std::string full = absolute_text(host).substr(0, 260), dir = absolute_text(mods).substr(0, 260);
    // The character after the prefix must be a separator, so with the directory /a/mods the file
    // /a/mods2/x does not match. When both texts are equal, the index reads the string's
    // terminating zero and the function returns.
    if (full.compare(0, dir.size(), dir) != 0 || (full[dir.size()] != '/' && full[dir.size()] != '\\')) return;
    // The counter is shared by all threads and stops the trace after 32 lines.
    if (printed.fetch_add(1) < 32) std::printf("Mods: open %s -> %s\n", guest, full.c_str());
}

void note_not_found(const char* guest) {
    not_found_count.fetch_add(1, std::memory_order_relaxed);
    std::printf("Runtime: open(%s) -> not found\n", guest);
}

// The descriptor of a byte-stream call; null with *error set for a bad, free or directory descriptor.
std::shared_ptr<open_file> file_of(int fd, int* error) {
    if (fd >= 0 && fd < first_slot) return standard_streams[fd];
    *error = EBADF;
    if (fd < first_slot || fd >= slot_count) return nullptr;
    std::lock_guard lock(file_module_mutex());
    const slot& s = slots[fd];
    // A directory slot has a null file, so byte-stream calls on a directory end in EBADF just as
    // on a free slot.
    return s.in_use ? s.file : nullptr;
}

// Fills the whole listing at once, so later getdents calls do not touch the host directory.
// Returns -1 when the host cannot list it.
int list_directory(const translated_path& path, listing* out) {
    try {
        std::vector<platform::directory_entry> entries;
        if (platform::list_directory_beneath(path.root->fd, path.relative.c_str(), &entries) != 0) return -1;
        for (platform::directory_entry& e : entries) {
            // An allocation failure between the two push_back calls would leave the vectors
            // unequal, but the handler below ends the process, so no caller sees that.
            out->types.push_back(e.kind == platform::entry_kind::directory ? 4
                                 : e.kind == platform::entry_kind::regular ? 8
                                                                           : 0);
            out->names.push_back(std::move(e.name));
        }
    } catch (const std::bad_alloc&) {
        std::fprintf(stderr, "Out of memory listing directory\n");
        // Not the host's exit(): its handlers would tear the statics down under the GPU and present threads.
        runtime_terminate(1);
    }
    return 0;
}

// Translates the console's flag bits into the platform's. Access 0 is read and 1 is write; 2 and
// also 3 become read-write. For example, 0x601 gives write, create and truncate.
unsigned host_flags(int flags) {
    const int access = flags & console_access;
    unsigned host = access == 0 ? platform::open_read : access == 1 ? platform::open_write : platform::open_read_write;
    if (flags & console_append) host |= platform::open_append;
    if (flags & console_create) host |= platform::open_create;
    if (flags & console_truncate) host |= platform::open_truncate;
    if (flags & console_exclusive) host |= platform::open_exclusive;
    return host;
}

// Hands out the lowest free number from 3 up, or -EMFILE when all 1021 slots are taken. Both
// pointers are moved from only once a slot is found; otherwise they are destroyed on return, which
// closes the file or frees the listing.
int take_slot(std::shared_ptr<open_file> file, std::unique_ptr<listing> entries, const char* guest) {
    std::lock_guard lock(file_module_mutex());
    for (int fd = first_slot; fd < slot_count; ++fd) {
        slot& s = slots[fd];
        if (s.in_use) continue;
        s.in_use = true;
        s.file = std::move(file);
        s.entries = std::move(entries);
        s.position = 0;
        // Stored paths are cut to 511 characters.
        s.guest_path = std::string(guest).substr(0, 511);
        opened_count.fetch_add(1, std::memory_order_relaxed);
        return fd;
    }
    return -EMFILE;
}

// Returns a guest descriptor or a negated errno. The order matters: read-only paths are refused
// before anything touches the host, and the status is taken before the open because directories
// follow a different route from files.
int do_open(const char* guest, int flags) {
    register_report();
    // The mask 0xE0B joins the access bits with append, create, truncate and exclusive. A
    // read-only open with the create flag is therefore refused here too, since it could still
    // change the directory.
    if ((flags & console_write_intent) && guest_path_read_only(guest)) return -EROFS;
    translated_path path;
    if (const int error = translate(guest, &path)) return -error;
    const int root = path.root->fd;
    const char* relative = path.relative.c_str();

    platform::file_status status;
    const bool exists = platform::status_beneath(root, relative, &status) == 0;
    // A refused path ends here. Other status failures go on, because a missing file may still be
    // made by the create flag.
    if (!exists && errno == EACCES) return -EACCES;
    if (exists && status.directory) {
        // Directories open for reading only; any access bit that asks for writing is refused.
        if (flags & console_access) return -EISDIR;
        auto entries = std::make_unique<listing>();
        // Whatever made the listing fail, the caller gets EACCES.
        if (list_directory(path, entries.get()) != 0) return -EACCES;
        return take_slot(nullptr, std::move(entries), guest);
    }
    if (flags & console_directory) {
        // The caller demanded a directory, and an existing one has already returned above, so what
        // exists here is something else.
        if (exists) return -ENOTDIR;
        note_not_found(guest);
        return -ENOENT;
    }
    const int host_fd = platform::open_beneath(root, relative, host_flags(flags));
    if (host_fd < 0) {
        // Saved first, because the print in note_not_found may change errno.
        const int error = errno;
        if (error == ENOENT) note_not_found(guest);
        return -error;
    }
    // The size is needed for the trace line alone, so the host is not asked when the trace is off.
    const int64_t size = audio_trace_on() ? platform::file_size(host_fd) : 0;
    const int fd =
        take_slot(std::make_shared<open_file>(host_fd, true, std::string(guest).substr(0, 511)), nullptr, guest);
    if (fd < 0) return fd;  // the shared descriptor closed with its last owner
    if (audio_trace_on() && std::strstr(guest, "sound/"))
        std::printf("Audio trace: open(%s) -> fd %d, %lld bytes\n", guest, fd, (long long)std::max<int64_t>(size, 0));
    mods_trace(guest, path.host);
    return fd;
}

// Closing a standard stream reports success and does nothing. For other numbers the slot becomes
// free at once, while the host descriptor closes when the last call using it lets go.
int do_close(int fd) {
    if (fd >= 0 && fd < first_slot) return 0;
    if (fd < first_slot || fd >= slot_count) return -EBADF;
    // These two outlive the locked block below, so closing the host file and freeing a long
    // listing happen after the mutex is released.
    std::shared_ptr<open_file> file;
    std::unique_ptr<listing> entries;
    {
        std::lock_guard lock(file_module_mutex());
        slot& s = slots[fd];
        if (!s.in_use) return -EBADF;
        file = std::move(s.file);
        entries = std::move(s.entries);
        // Resets the position, the path and in_use together, so the next owner of the number
        // starts from a fresh slot.
        s = slot{};
    }
    return 0;
}

// Reads into guest memory at the file position (offset < 0) or at offset + what is done so far.
int64_t read_into(int fd, void* buffer, uint64_t count, int64_t offset) {
    int error = 0;
    const std::shared_ptr<open_file> file = file_of(fd, &error);
    if (!file) return -error;
    auto* out = static_cast<unsigned char*>(buffer);
    uint64_t done = 0;
    int failures = 0;
    while (done < count) {
        // Sequential reads are split at max_transfer; positioned reads ask for all that is left.
        const size_t chunk = size_t(offset < 0 ? std::min(count - done, max_transfer) : count - done);
        // The host read happens inside the callback and fills the pointer it is given, which need
        // not be the guest's own address.
        const int64_t got = runtime_memory_call_into(out + done, chunk, [&](void* into, size_t n) {
            return offset < 0 ? platform::file_read_some(file->fd, into, n)
                              : platform::file_pread(file->fd, into, n, offset + int64_t(done));
        });
        if (got > 0) {
            done += uint64_t(got);
            failures = 0;
            // A standard stream returns what it has after one successful read; looping on would
            // wait for more input than was typed.
            if (fd < first_slot) break;
            continue;
        }
        if (got == 0) break;
        // Eight failures in a row are retried and the ninth gives up.
        if (++failures < read_attempts) continue;
        // Bytes already delivered count as success, since an error return would hide from the
        // caller that they were read.
        if (done > 0) break;
        // Saved before the message, because fprintf may change errno.
        const int saved = errno;
        if (offset < 0)
            std::fprintf(stderr, "Runtime: read(%s, %llu bytes, buffer %p) failed: errno %d\n",
                         file->guest_path.c_str(), (unsigned long long)count, buffer, saved);
        else  // the host keeps no second error code beside errno for positioned reads, so there is none to add
            std::fprintf(stderr, "Runtime: pread(%s, %llu bytes @0x%llx, buffer %p) failed: errno %d\n",
                         file->guest_path.c_str(), (unsigned long long)count, (unsigned long long)offset, buffer,
                         saved);
        return -saved;
    }
    read_count.fetch_add(1, std::memory_order_relaxed);
    read_bytes.fetch_add(done, std::memory_order_relaxed);
    return int64_t(done);
}

// Makes one host write and returns what it took, so the caller must be ready for a short count. A
// negative offset means the file's own position, which is why callers with an explicit offset must
// rule out negative values first.
int64_t write_from(int fd, const void* data, uint64_t count, int64_t offset) {
    int error = 0;
    const std::shared_ptr<open_file> file = file_of(fd, &error);
    if (!file) return -error;
    const size_t n = size_t(std::min(count, max_transfer));
    const int64_t put = runtime_memory_call_from(data, n, [&](const void* from, size_t size) {
        return offset < 0 ? platform::file_write_some(file->fd, from, size)
                          : platform::file_pwrite(file->fd, from, size, offset);
    });
    if (put < 0) return -errno;
    // Positioned writes are not part of the count.
    if (offset < 0) write_count.fetch_add(1, std::memory_order_relaxed);
    return put;
}

// Files are moved by the host. For a directory the offset is an entry index, not bytes, and only
// an absolute seek to 0 or more is accepted. Standard streams give EBADF.
int64_t do_lseek(int fd, int64_t offset, int origin) {
    if (fd < first_slot || fd >= slot_count) return -EBADF;
    if (origin < 0 || origin > 2) return -EINVAL;
    std::shared_ptr<open_file> file;
    {
        std::lock_guard lock(file_module_mutex());
        slot& s = slots[fd];
        if (!s.in_use) return -EBADF;
        if (!s.file) {
            if (origin != 0 || offset < 0) return -EINVAL;
            // An index past the end is accepted; the next getdents then finds no entries and
            // returns 0.
            s.position = uint64_t(offset);
            return offset;
        }
        // The shared pointer is copied under the lock and the host seek is made after it is
        // released.
        file = s.file;
    }
    const int64_t position = platform::file_seek(file->fd, offset, origin);
    return position < 0 ? -errno : position;
}

// These go through memcpy because the record fields are written into a byte buffer with no
// alignment promise. The bytes land in host order.
void put16(unsigned char* p, uint16_t v) { std::memcpy(p, &v, 2); }
void put32(unsigned char* p, uint32_t v) { std::memcpy(p, &v, 4); }
void put64(unsigned char* p, uint64_t v) { std::memcpy(p, &v, 8); }

// The console's 120-byte status record.
void fill_record(const platform::file_status& status, void* record) {
    // Starts as zeros, so the fields not set below reach the guest as 0 and not as stack contents.
    unsigned char bytes[120] = {};
    put32(bytes + 0, uint32_t(status.device));
    put32(bytes + 4, uint32_t(status.inode));
    // In octal these are 040755, a directory, and 0100644, a regular file. The host's own
    // permission bits are not passed on.
    put16(bytes + 8, status.directory ? 0x41ED : 0x81A4);
    put16(bytes + 10, uint16_t(status.links));
    put64(bytes + 24, uint64_t(status.access_time));
    put64(bytes + 40, uint64_t(status.modify_time));
    put64(bytes + 56, uint64_t(status.change_time));
    put64(bytes + 72, status.size);
    // The size in 512-byte blocks, rounded up: 0 bytes give 0, 512 give 1 and 513 give 2.
    put64(bytes + 80, (status.size + 511) / 512);
    put32(bytes + 88, 4096);
    put64(bytes + 104, uint64_t(status.change_time));
    // The record is built whole and copied last, so the guest's buffer needs no alignment.
    std::memcpy(record, bytes, sizeof bytes);
}

// Status by guest path for the callers inside the runtime, which need no console record.
int stat_translated(const char* guest, platform::file_status* status) {
    translated_path path;
    if (const int error = translate(guest, &path)) return -error;
    return platform::status_beneath(path.root->fd, path.relative.c_str(), status) == 0 ? 0 : -errno;
}

// The path is translated before the record pointer is tested, so a path no mount covers reports
// its own error even with a null record.
int do_stat(const char* guest, void* record) {
    translated_path path;
    if (const int error = translate(guest, &path)) return -error;
    if (!record) return -EFAULT;
    platform::file_status status;
    if (platform::status_beneath(path.root->fd, path.relative.c_str(), &status) != 0) return -errno;
    fill_record(status, record);
    return 0;
}

// Files and standard streams are asked through their host descriptor, so they answer even after a
// rename. A directory is looked up again by the guest path it was opened with.
int do_fstat(int fd, void* record) {
    std::shared_ptr<open_file> file;
    std::string directory;
    if (fd >= 0 && fd < first_slot) {
        file = standard_streams[fd];
    } else {
        if (fd < first_slot || fd >= slot_count) return -EBADF;
        std::lock_guard lock(file_module_mutex());
        const slot& s = slots[fd];
        if (!s.in_use || (!s.file && !s.entries)) return -EBADF;
        file = s.file;
        // Copied under the lock, because the slot may be closed and reused before the lookup
        // below.
        if (!file) directory = s.guest_path;
    }
    if (!record) return -EFAULT;
    platform::file_status status;
    if (file) {
        if (platform::status_of(file->fd, &status) != 0) return -errno;
    } else if (stat_translated(directory.c_str(), &status) != 0) {
        // A directory that can no longer be found by its path makes the descriptor count as bad,
        // whatever the lookup's error was.
        return -EBADF;
    }
    fill_record(status, record);
    return 0;
}

// Appends the records of listing entries from `position` while each whole record fits in `size` bytes.
size_t write_dirents(const listing& entries, uint64_t* position, unsigned char* out, size_t size) {
    size_t used = 0;
    while (*position < entries.names.size()) {
        const std::string& name = entries.names[*position];
        // The length field is one byte, so longer names are cut to 255 characters.
        const size_t length = std::min<size_t>(name.size(), 255);
        // Eight header bytes, the name and its terminating zero, rounded up to a multiple of 8.
        // The name "a.txt" needs 14 bytes and takes 16; the longest name takes 264.
        const size_t record = (8 + length + 1 + 7) & ~size_t(7);
        if (used + record > size) break;
        unsigned char* p = out + used;
        // Clears the padding and supplies the zero after the name.
        std::memset(p, 0, record);
        // The index of the entry after this one, which is the value do_lseek takes to go on behind
        // this record.
        put32(p, uint32_t(*position + 1));
        put16(p + 4, uint16_t(record));
        p[6] = entries.types[*position];
        p[7] = uint8_t(length);
        std::memcpy(p + 8, name.data(), length);
        used += record;
        ++*position;
    }
    return used;
}

// Hands out the next part of a directory's listing; 0 means the end. The lock is held throughout,
// so two threads reading one descriptor do not get the same entries.
int64_t do_getdents(int fd, void* buffer, uint64_t size, int64_t* position_out) {
    if (fd < first_slot || fd >= slot_count) return -EBADF;
    std::lock_guard lock(file_module_mutex());
    slot& s = slots[fd];
    if (!s.in_use) return -EBADF;
    if (!s.entries) return -EINVAL;
    if (!buffer) return -EFAULT;
    // The longest record takes 264 bytes, so with at least 512 one always fits and an empty result
    // can only mean the end.
    if (size < 512) return -EINVAL;
    // Reports the position before this call, not the one after it.
    if (position_out) *position_out = int64_t(s.position);
    // The records are built in host memory first and then copied. One call gives at most 1 MiB,
    // even if the guest offers more.
    std::vector<unsigned char> records(size_t(std::min<uint64_t>(size, 1 << 20)));
    uint64_t position = s.position;
    const size_t used = write_dirents(*s.entries, &position, records.data(), records.size());
    const int64_t copied = runtime_memory_call_into(buffer, used, [&](void* into, size_t n) {
        std::memcpy(into, records.data(), n);
        return int64_t(n);
    });
    if (copied < 0) return -errno;
    // The position moves only after the copy succeeded, so a failed call can be repeated without
    // losing entries.
    s.position = position;
    return copied;
}

// The path calls that change a path: EROFS under the read-only prefixes, then translation.
int writable_path(const char* guest, translated_path* path) {
    if (guest_path_read_only(guest)) return -EROFS;
    const int error = translate(guest, path);
    return error ? -error : 0;
}

using path_call = int (*)(int root, const char* relative);

// Shared by the calls that make or remove one path; the platform function decides which.
int change_path(const char* guest, path_call call) {
    translated_path path;
    if (const int error = writable_path(guest, &path)) return error;
    return call(path.root->fd, path.relative.c_str()) == 0 ? 0 : -errno;
}

// Both paths must be writable and translate before the host is asked. Each keeps its own root,
// since they may lie under different mounts.
int do_rename(const char* from, const char* to) {
    translated_path source, target;
    if (const int error = writable_path(from, &source)) return error;
    if (const int error = writable_path(to, &target)) return error;
    return platform::rename_beneath(source.root->fd, source.relative.c_str(), target.root->fd,
                                    target.relative.c_str()) == 0
               ? 0
               : -errno;
}

// Opens without the create flag, so a missing file is an error and is not made. The temporary host
// descriptor takes no slot.
int do_truncate(const char* guest, int64_t length) {
    translated_path path;
    if (const int error = writable_path(guest, &path)) return error;
    const int fd = platform::open_beneath(path.root->fd, path.relative.c_str(), platform::open_read_write);
    if (fd < 0) return -errno;
    // The result takes errno before the close below, which could overwrite it.
    const int result = platform::truncate_file(fd, length) == 0 ? 0 : -errno;
    platform::file_close(fd);
    return result;
}

// Runs a host call that needs nothing but the descriptor, holding the file open until it returns.
int on_descriptor(int fd, int (*call)(int)) {
    int error = 0;
    const std::shared_ptr<open_file> file = file_of(fd, &error);
    if (!file) return -error;
    return call(file->fd) == 0 ? 0 : -errno;
}

int do_ftruncate(int fd, int64_t length) {
    int error = 0;
    const std::shared_ptr<open_file> file = file_of(fd, &error);
    if (!file) return -error;
    return platform::truncate_file(file->fd, length) == 0 ? 0 : -errno;
}

int do_access(const char* guest, int mode) {
    translated_path path;
    if (const int error = translate(guest, &path)) return -error;
    // Keeps the read and write bits (4 and 2) and drops execute (1): mode 7 is asked as 6, and
    // mode 1 as 0.
    return platform::access_beneath(path.root->fd, path.relative.c_str(), mode & 6) == 0 ? 0 : -errno;
}

// Stands behind the exported chmod, utimes and reachability calls: they succeed when the path
// exists and change nothing.
int must_exist(const char* guest) {
    platform::file_status status;
    return stat_translated(guest, &status);
}

// ---- The console's forms of a core result ---------------------------------------------------------------------------

int64_t kernel_form(int64_t result) {
    return result >= 0 ? result : int64_t(kernel_error(runtime_guest_errno(int(-result))));
}

// The C library form: a failure stores the guest's errno number and returns -1.
int64_t libc_form(int64_t result) {
    if (result >= 0) return result;
    *runtime_errno() = runtime_guest_errno(int(-result));
    return -1;
}

// From here on, each pair wraps one core function in the two forms. The creation mode arguments of
// open and mkdir are accepted and ignored.
int32_t kernel_open(const char* path, int flags, int) { return int32_t(kernel_form(do_open(path, flags))); }
int32_t libc_open(const char* path, int flags, int) { return int32_t(libc_form(do_open(path, flags))); }
int32_t kernel_close(int fd) { return int32_t(kernel_form(do_close(fd))); }
int32_t libc_close(int fd) { return int32_t(libc_form(do_close(fd))); }
int64_t kernel_read(int fd, void* buffer, uint64_t count) { return kernel_form(read_into(fd, buffer, count, -1)); }
int64_t libc_read(int fd, void* buffer, uint64_t count) { return libc_form(read_into(fd, buffer, count, -1)); }
int64_t kernel_pread(int fd, void* buffer, uint64_t count, int64_t offset) {
    return kernel_form(read_into(fd, buffer, count, offset));
}
int64_t libc_pread(int fd, void* buffer, uint64_t count, int64_t offset) {
    return libc_form(read_into(fd, buffer, count, offset));
}
int64_t kernel_write(int fd, const void* data, uint64_t count) { return kernel_form(write_from(fd, data, count, -1)); }
int64_t libc_write(int fd, const void* data, uint64_t count) { return libc_form(write_from(fd, data, count, -1)); }
// write_from takes a negative offset to mean the current position, so it has to be refused here,
// or the data would land in the wrong place.
int64_t positioned_write(int fd, const void* data, uint64_t count, int64_t offset) {
    return offset < 0 ? -EINVAL : write_from(fd, data, count, offset);
}
int64_t kernel_pwrite(int fd, const void* data, uint64_t count, int64_t offset) {
    return kernel_form(positioned_write(fd, data, count, offset));
}
int64_t libc_pwrite(int fd, const void* data, uint64_t count, int64_t offset) {
    return libc_form(positioned_write(fd, data, count, offset));
}
int64_t kernel_lseek(int fd, int64_t offset, int origin) { return kernel_form(do_lseek(fd, offset, origin)); }
int64_t libc_lseek(int fd, int64_t offset, int origin) { return libc_form(do_lseek(fd, offset, origin)); }
int32_t kernel_fstat(int fd, void* record) { return int32_t(kernel_form(do_fstat(fd, record))); }
int32_t libc_fstat(int fd, void* record) { return int32_t(libc_form(do_fstat(fd, record))); }
int32_t kernel_stat(const char* path, void* record) { return int32_t(kernel_form(do_stat(path, record))); }
int32_t libc_stat(const char* path, void* record) { return int32_t(libc_form(do_stat(path, record))); }
int64_t kernel_getdirentries(int fd, void* buffer, uint64_t size, int64_t* position) {
    return kernel_form(do_getdents(fd, buffer, size, position));
}
int64_t libc_getdirentries(int fd, void* buffer, uint64_t size, int64_t* position) {
    return libc_form(do_getdents(fd, buffer, size, position));
}
int64_t kernel_getdents(int fd, void* buffer, uint64_t size) {
    return kernel_form(do_getdents(fd, buffer, size, nullptr));
}
int32_t kernel_must_exist(const char* path) { return int32_t(kernel_form(must_exist(path))); }
int32_t kernel_rename(const char* from, const char* to) { return int32_t(kernel_form(do_rename(from, to))); }
int32_t libc_rename(const char* from, const char* to) { return int32_t(libc_form(do_rename(from, to))); }
int32_t kernel_ftruncate(int fd, int64_t length) { return int32_t(kernel_form(do_ftruncate(fd, length))); }
int32_t libc_ftruncate(int fd, int64_t length) { return int32_t(libc_form(do_ftruncate(fd, length))); }
int32_t kernel_truncate(const char* path, int64_t length) { return int32_t(kernel_form(do_truncate(path, length))); }
int32_t libc_truncate(const char* path, int64_t length) { return int32_t(libc_form(do_truncate(path, length))); }
int32_t kernel_fsync(int fd) { return int32_t(kernel_form(on_descriptor(fd, platform::sync_file))); }
int32_t libc_fsync(int fd) { return int32_t(libc_form(on_descriptor(fd, platform::sync_file))); }
int32_t libc_access(const char* path, int mode) { return int32_t(libc_form(do_access(path, mode))); }
int32_t kernel_mkdir(const char* path, int) {
    return int32_t(kernel_form(change_path(path, platform::make_directory_beneath)));
}
int32_t libc_mkdir(const char* path, int) {
    return int32_t(libc_form(change_path(path, platform::make_directory_beneath)));
}
int32_t kernel_rmdir(const char* path) {
    return int32_t(kernel_form(change_path(path, platform::remove_directory_beneath)));
}
int32_t libc_rmdir(const char* path) {
    return int32_t(libc_form(change_path(path, platform::remove_directory_beneath)));
}
int32_t kernel_unlink(const char* path) { return int32_t(kernel_form(change_path(path, platform::unlink_beneath))); }
int32_t libc_unlink(const char* path) { return int32_t(libc_form(change_path(path, platform::unlink_beneath))); }

// Turns functions of any signature into the untyped pointers the export table holds.
template <typename function>
const void* procedure(function* f) {
    return reinterpret_cast<const void*>(f);
}

const export_entry exports[] = {
    {"sceKernelOpen", procedure(kernel_open)},
    {"open", procedure(libc_open)},
    {"_open", procedure(libc_open)},
    {"sceKernelClose", procedure(kernel_close)},
    {"close", procedure(libc_close)},
    {"_close", procedure(libc_close)},
    {"sceKernelRead", procedure(kernel_read)},
    {"read", procedure(libc_read)},
    {"_read", procedure(libc_read)},
    {"sceKernelPread", procedure(kernel_pread)},
    {"pread", procedure(libc_pread)},
    {"sceKernelWrite", procedure(kernel_write)},
    {"write", procedure(libc_write)},
    {"_write", procedure(libc_write)},
    {"sceKernelPwrite", procedure(kernel_pwrite)},
    {"pwrite", procedure(libc_pwrite)},
    {"sceKernelLseek", procedure(kernel_lseek)},
    {"lseek", procedure(libc_lseek)},
    {"sceKernelFstat", procedure(kernel_fstat)},
    {"fstat", procedure(libc_fstat)},
    {"sceKernelStat", procedure(kernel_stat)},
    {"stat", procedure(libc_stat)},
    {"sceKernelGetdirentries", procedure(kernel_getdirentries)},
    {"getdirentries", procedure(libc_getdirentries)},
    {"sceKernelGetdents", procedure(kernel_getdents)},
    {"sceKernelChmod", procedure(kernel_must_exist)},
    {"sceKernelUtimes", procedure(kernel_must_exist)},
    {"sceKernelRename", procedure(kernel_rename)},
    {"rename", procedure(libc_rename)},
    {"sceKernelFtruncate", procedure(kernel_ftruncate)},
    {"ftruncate", procedure(libc_ftruncate)},
    {"sceKernelTruncate", procedure(kernel_truncate)},
    {"truncate", procedure(libc_truncate)},
    {"sceKernelFsync", procedure(kernel_fsync)},
    {"fsync", procedure(libc_fsync)},
    {"access", procedure(libc_access)},
    {"sceKernelCheckReachability", procedure(kernel_must_exist)},
    {"sceKernelMkdir", procedure(kernel_mkdir)},
    {"mkdir", procedure(libc_mkdir)},
    {"sceKernelRmdir", procedure(kernel_rmdir)},
    {"rmdir", procedure(libc_rmdir)},
    {"sceKernelUnlink", procedure(kernel_unlink)},
    {"unlink", procedure(libc_unlink)},
};
// Must be raised together with the table, so that an entry lost or added by accident stops the
// build.
static_assert(std::size(exports) == 43);

}  // namespace

int runtime_file_open(const char* path, int console_flags) { return do_open(path, console_flags); }
int runtime_file_close(int fd) { return do_close(fd); }
int64_t runtime_file_read(int fd, void* buffer, uint64_t count) { return read_into(fd, buffer, count, -1); }
int64_t runtime_file_pread(int fd, void* buffer, uint64_t count, int64_t offset) {
    return read_into(fd, buffer, count, offset);
}
int64_t runtime_file_write(int fd, const void* data, uint64_t count) { return write_from(fd, data, count, -1); }
int64_t runtime_file_lseek(int fd, int64_t offset, int origin) { return do_lseek(fd, offset, origin); }
int runtime_file_stat(const char* path, void* record) { return do_stat(path, record); }
int runtime_file_fstat(int fd, void* record) { return do_fstat(fd, record); }
int64_t runtime_file_getdents(int fd, void* buffer, uint64_t size, int64_t* position) {
    return do_getdents(fd, buffer, size, position);
}

// Encodes a listing supplied by the caller through the same write_dirents that serves the guest.
// The names are copied into a temporary listing, so the caller's arrays are left alone.
size_t runtime_file_dirent_records(const char* const* names, const uint8_t* types, size_t count, uint64_t* position,
                                   void* out, size_t size) {
    listing entries;
    for (size_t i = 0; i < count; ++i) {
        entries.names.emplace_back(names[i]);
        entries.types.push_back(types[i]);
    }
    return write_dirents(entries, position, static_cast<unsigned char*>(out), size);
}

const void* runtime_file_resolve(const char* nid) { return runtime_lookup(exports, std::size(exports), nid); }

void runtime_file_report() {
    // Each counter is loaded on its own, so a line printed while files are in use may mix slightly
    // different moments.
    std::printf("Runtime: files opened=%zu, reads=%zu (%llu bytes), writes=%zu, not found=%zu\n",
                size_t(opened_count.load()), size_t(read_count.load()), (unsigned long long)read_bytes.load(),
                size_t(write_count.load()), size_t(not_found_count.load()));
}
