// Save data over the user tree. Every host operation is made beneath the user directory, with title ids and
// directory names checked first, and every file the module writes is written whole under another name and renamed
// over the old one, so a killed process leaves either the old or the new file.
#include "runtime/savedata.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/file.h"
#include "runtime/files.h"
#include "runtime/memory.h"
#include "runtime/module_resolvers.h"
#include "runtime/mounts.h"
#include "runtime/resolve.h"
#include "runtime/runtime_core.h"

namespace {

// Every code has its top bit set, so as an int32_t each is negative and cannot be confused with
// the 0 that means success.
constexpr int32_t error_parameter = int32_t(0x809F0000), error_not_initialized = int32_t(0x809F0001),
                  error_not_mounted = int32_t(0x809F0004), error_exists = int32_t(0x809F0007),
                  error_not_found = int32_t(0x809F0008), error_io = int32_t(0x809F000B),
                  error_no_slot = int32_t(0x809F000C), error_busy = int32_t(0x809F000D),
                  error_user = int32_t(0x809F0011), error_no_memory = int32_t(0x809F0012);

// Bounds both the slots array and the numbers slot_of accepts, so mount points run from /savedata0
// to /savedata15.
constexpr int slot_count = 16;
// mode_create demands a new save and fails on an existing one, while mode_create_if_missing takes
// either. With both bits set (0x24) an existing save is still refused, because do_mount tests
// mode_create first.
constexpr uint32_t mode_create = 0x4, mode_create_if_missing = 0x20, mode_read_only = 0x1;
// Byte offset in the param record of an int64 time. write_param stamps it, read_param overwrites
// it with the file's modification time, and the search sorts by it under key 3.
constexpr size_t time_offset = 1288;
constexpr const char* param_name = "param.bin";
constexpr const char* icon_name = "icon0.png";
constexpr const char* memory_name = "memory.dat";

// One mounted save. `save` holds the game's files, and `system` is its sibling directory with the
// suffix .sce_sys, holding param.bin and icon0.png. Because they are siblings, the mount of `save`
// does not contain the system files.
struct mount_slot {
    bool in_use = false;
    std::string save, system;  // beneath the user directory
};

// Guards configured_title, slots, memory_directory and memory_size, and is held across the file
// writes of the calls below. It is not recursive, so title_directory, which locks it for the
// configured title, has to be called before a function takes it. damage_mutex may be taken while
// this one is held, and never the other way round.
std::mutex savedata_mutex;
std::string configured_title = "UNKNOWN";
// Atomic because the calls test it before they take savedata_mutex; it is written with the mutex
// held.
std::atomic<bool> initialized{false};
mount_slot slots[slot_count];
std::string memory_directory;  // beneath the user directory; empty until set up
// The size given to the last successful set-up, not the file's length, which may be larger or
// smaller. Zero means no memory has been set up, and reads and writes then return error_no_memory.
uint64_t memory_size = 0;
std::atomic<uint64_t> mount_count, memory_write_count;

// The title becomes one path component, so no slash or dot gets through. Refusing the dot also
// keeps a title from naming another title's ".memory" directory, which sits beside the title
// directories.
bool valid_title(const std::string& title) {
    if (title.empty() || title.size() > 15) return false;
    for (const char c : title)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

// A save name is one path component of 1 to 31 bytes, which leaves room for the terminating zero
// in the 32-byte name cells of the search result. Null is refused here, so callers need not test
// it first.
bool valid_name(const char* name) {
    if (!name) return false;
    const size_t length = std::strlen(name);
    if (length < 1 || length > 31 || name[0] == '.' || name[0] == '/' || name[0] == '\\') return false;
    return !std::strpbrk(name, "/\\") && !std::strstr(name, "..");
}

// The title directory of a call's title (the configured one when null or empty); empty when the title is invalid.
std::string title_directory(int32_t user_id, const char* title) {
    std::string id;
    if (title && *title) {
        id = title;
    } else {
        std::lock_guard lock(savedata_mutex);
        id = configured_title;
    }
    return valid_title(id) ? "savedata/" + std::to_string(user_id) + "/" + id : std::string();
}

// The user directory's root, kept open while the module uses it (start-up opens it once).
int user_root() {
    static std::mutex held_mutex;
    static std::shared_ptr<mount_root> held;
    std::lock_guard lock(held_mutex);
    held = runtime_file_user_root();
    return held ? held->fd : -1;
}

// The caller owns the returned descriptor; a negative value means the directory could not be
// opened.
int open_directory(const std::string& path) {
    return platform::open_beneath(user_root(), path.c_str(), platform::open_path_only | platform::open_directory);
}

// Damaged files already named, so that searches over a damaged save do not repeat themselves; a rewrite that
// mends a file forgets it.
std::mutex damage_mutex;
std::set<std::string> damage_said;

// "Runtime: save data file <host path> <problem>: <action>". `once`: not again for the same file until it is
// rewritten.
void say_damaged(const std::string& path, const std::string& problem, const char* action, bool once) {
    // Only `once` messages enter the set, under the file's path beneath the user directory.
    // write_whole erases the same directory/name string, so the two spellings must stay identical
    // for a mended file to be forgotten.
    if (once) {
        std::lock_guard lock(damage_mutex);
        if (!damage_said.insert(path).second) return;
    }
    std::printf("Runtime: save data file %s/%s %s: %s\n", runtime_file_user_dir(), path.c_str(), problem.c_str(),
                action);
}

// All files of the module are written through here. The damage record is erased only after the
// replacement succeeded, so a failed write leaves the file marked as already reported.
bool write_whole(const std::string& directory, const char* name, const void* data, size_t size) {
    const platform::unique_fd dir(open_directory(directory));
    if (dir.fd < 0 || !platform::write_file_replace_at(dir.fd, name, data, size)) return false;
    std::lock_guard lock(damage_mutex);
    damage_said.erase(directory + "/" + name);
    return true;
}

// Temporaries that a killed writer left behind.
void remove_leftovers(const std::string& directory, std::initializer_list<const char*> names) {
    for (const char* name : names)
        platform::unlink_beneath(user_root(), (directory + "/" + platform::replace_temporary_name(name)).c_str());
}

// The module's own temporaries, and nothing else, in every save's system directory and every memory directory of
// the user tree. A mount removes those of its save; a save that is never mounted again would keep them for good.
void remove_all_leftovers() {
    // The listing's result is ignored, so a directory that cannot be listed simply contributes
    // whatever entries were filled in. Plain files and names starting with a dot are dropped.
    const auto subdirectories = [](const std::string& path) {
        std::vector<platform::directory_entry> entries;
        platform::list_directory_beneath(user_root(), path.c_str(), &entries);
        std::erase_if(entries, [](const platform::directory_entry& e) {
            return e.kind != platform::entry_kind::directory || e.name.empty() || e.name[0] == '.';
        });
        return entries;
    };
    for (const platform::directory_entry& user : subdirectories("savedata")) {
        const std::string user_dir = "savedata/" + user.name;
        for (const platform::directory_entry& title : subdirectories(user_dir)) {
            const std::string title_dir = user_dir + "/" + title.name;
            // A memory directory holds its files directly and has no saves beneath it, hence the
            // `continue` past the inner loop.
            if (title.name.ends_with(".memory")) {
                remove_leftovers(title_dir, {memory_name, param_name});
                continue;
            }
            for (const platform::directory_entry& save : subdirectories(title_dir))
                if (save.name.ends_with(".sce_sys"))
                    remove_leftovers(title_dir + "/" + save.name, {param_name, icon_name});
        }
    }
}

// Works on a copy because the caller's record is const and its time field is replaced by the
// current time. Whatever time the game supplied is therefore not kept. The record must hold
// savedata_param_size bytes.
bool write_param(const std::string& directory, const unsigned char* record) {
    unsigned char bytes[savedata_param_size];
    std::memcpy(bytes, record, sizeof bytes);
    const int64_t now = int64_t(std::time(nullptr));
    std::memcpy(bytes + time_offset, &now, sizeof now);
    return write_whole(directory, param_name, bytes, sizeof bytes);
}

// Reads param.bin into `record`, zero where the file has no bytes: the bytes the file holds (at most one more than
// the record), or -1 when it is missing or cannot be read. The record is whole from savedata_param_size bytes on.
int64_t read_param(const std::string& directory, void* record) {
    // Cleared before anything can fail, so a caller that ignores the -1 still has a defined,
    // all-zero record.
    std::memset(record, 0, savedata_param_size);
    const platform::unique_fd fd(
        platform::open_beneath(user_root(), (directory + "/" + param_name).c_str(), platform::open_read));
    if (fd.fd < 0) return -1;
    // The extra byte lets an oversized file be told from an exact one without reading it all: the
    // count returned is then savedata_param_size + 1.
    unsigned char bytes[savedata_param_size + 1];
    const int64_t got = platform::file_read(fd.fd, bytes, sizeof bytes);
    if (got < 0) return -1;
    savedata_param_from_bytes(bytes, size_t(got), record);
    platform::file_status status;
    // The file's modification time replaces the stored one, even for a record cut short before
    // that field, so sorting by time still works on a damaged save.
    if (platform::status_of(fd.fd, &status) == 0)
        std::memcpy(static_cast<unsigned char*>(record) + time_offset, &status.modify_time, sizeof(int64_t));
    return got;
}

// A param.bin that is there but cut short is named with what is done with it.
void param_damaged(const std::string& directory, int64_t got, const char* action, bool once) {
    // Stays silent for a missing or unreadable file (-1) and for a whole or oversized one. A count
    // of 0, an empty file, is reported.
    if (got < 0 || got >= int64_t(savedata_param_size)) return;
    say_damaged(directory + "/" + param_name,
                "is damaged (" + std::to_string(got) + " of " + std::to_string(savedata_param_size) + " bytes)",
                action, once);
}

// An icon0.png that is there but does not begin as a PNG image does (an empty one included).
bool icon_damaged(const std::string& path) {
    const platform::unique_fd fd(platform::open_beneath(user_root(), path.c_str(), platform::open_read));
    if (fd.fd < 0) return false;
    char magic[4];
    return platform::file_read(fd.fd, magic, sizeof magic) != int64_t(sizeof magic) ||
           std::memcmp(magic, "\x89PNG", sizeof magic) != 0;
}

bool is_directory(const std::string& path) {
    platform::file_status status;
    return platform::status_beneath(user_root(), path.c_str(), &status) == 0 && status.directory;
}

// The slot of "/savedata<n>" when mounted, else -1. Called under the mutex.
int slot_of(const char* mount_point) {
    if (!mount_point || std::strncmp(mount_point, "/savedata", 9) != 0) return -1;
    const char* digits = mount_point + 9;
    if (!*digits || std::strlen(digits) > 2) return -1;
    int n = 0;
    for (const char* p = digits; *p; ++p) {
        if (*p < '0' || *p > '9') return -1;
        n = n * 10 + (*p - '0');
    }
    return n < slot_count && slots[n].in_use ? n : -1;
}

// The function-local static makes registration happen once, however often and from however many
// threads the module is initialised.
void report_once() {
    [[maybe_unused]] static const bool registered =
        (runtime_register_report(report_savedata, runtime_savedata_report), true);
}

// Shared by both mount calls. It validates, decides from the mode whether the save may exist or be
// created, reserves a slot, prepares the directories, and finally attaches the directory to the
// guest's mount table. The title is resolved before savedata_mutex is taken because
// title_directory locks the same mutex.
int32_t do_mount(int32_t user_id, const char* title, const char* name, uint32_t mode, unsigned char* result) {
    if (!initialized) return error_not_initialized;
    if (user_id < 0) return error_user;
    if (!name || !result || !valid_name(name)) return error_parameter;
    const std::string title_dir = title_directory(user_id, title);
    if (title_dir.empty()) return error_parameter;
    // For user 1, title ABC and name SAVE01 these are savedata/1/ABC/SAVE01 and
    // savedata/1/ABC/SAVE01.sce_sys. The search, the deletion and the host-side lookups rebuild
    // the second path with the same suffix, so it has to change everywhere at once.
    const std::string save = title_dir + "/" + name, system = save + ".sce_sys";
    const bool exists = is_directory(save);
    if (exists && (mode & mode_create)) return error_exists;
    if (!exists && !(mode & (mode_create | mode_create_if_missing))) return error_not_found;

    int slot = -1;
    {
        std::lock_guard lock(savedata_mutex);
        // A save may occupy one slot at a time, so all slots are compared before a free one is
        // chosen. This also means the clean-up of leftovers below cannot hit a save that is
        // mounted.
        for (int i = 0; i < slot_count; ++i)
            if (slots[i].in_use && slots[i].save == save) return error_busy;
        // The lowest free number is taken, so a mount point is reused after its unmount.
        for (int i = 0; i < slot_count && slot < 0; ++i)
            if (!slots[i].in_use) slot = i;
        if (slot < 0) return error_no_slot;
        if (exists) {
            remove_leftovers(system, {param_name, icon_name});
        } else {
            // A new save gets a zeroed param.bin with the current time at once, so a later
            // read_param finds a whole record rather than a missing file.
            const unsigned char zeros[savedata_param_size] = {};
            if (platform::make_directories_beneath(user_root(), save.c_str()) != 0 ||
                platform::make_directories_beneath(user_root(), system.c_str()) != 0 || !write_param(system, zeros))
                return error_io;
        }
        // The slot is filled before the mount is attempted, so the failure paths below must empty
        // it again, or the save would stay busy with nothing mounted.
        slots[slot] = {true, save, system};
        // The result must have room for 64 bytes: the mount point text at offset 0 and, at offset
        // 28, a word that is 1 for a newly created save and 0 for an existing one. The longest
        // text, "/savedata15", is 11 characters and fits the 16 allowed.
        std::memset(result, 0, 64);
        std::snprintf(reinterpret_cast<char*>(result), 16, "/savedata%d", slot);
        const uint32_t status = exists ? 0 : 1;
        std::memcpy(result + 28, &status, sizeof status);
        // Mounted on the directory opened beneath the user directory, never reopened by its path text.
        // With the mount table full the save would be unreachable, so that is no free slot either.
        const int root = open_directory(save);
        if (root < 0) {
            slots[slot] = {};
            return error_io;
        }
        if (mount_opened(reinterpret_cast<char*>(result), (std::string(runtime_file_user_dir()) + "/" + save).c_str(),
                         root) != 0) {
            slots[slot] = {};
            return error_no_slot;
        }
        mount_count.fetch_add(1, std::memory_order_relaxed);
    }
    std::printf("Runtime: save data '%s' mounted at %s (%s%s)\n", name, reinterpret_cast<char*>(result),
                exists ? "existing" : "created", (mode & mode_read_only) ? ", read-only" : "");
    return 0;
}

template <typename T>
T field(const void* record, size_t offset) {
    // Copying the bytes allows any offset and alignment in the guest's structures, which a cast
    // pointer would not. Nothing is checked: the record must be readable up to offset + sizeof(T).
    T value;
    std::memcpy(&value, static_cast<const unsigned char*>(record) + offset, sizeof value);
    return value;
}

// Leftovers are cleared only on the step from uninitialised to initialised; a repeated call
// changes nothing and also returns 0.
int32_t guest_initialize() {
    report_once();
    std::lock_guard lock(savedata_mutex);
    // At the start of a use of the module; every write of it holds the mutex, so none is under way.
    if (!initialized) remove_all_leftovers();
    initialized = true;
    return 0;
}

int32_t guest_terminate() {
    std::lock_guard lock(savedata_mutex);
    if (!initialized) return error_not_initialized;
    initialized = false;
    return 0;
}

// The initialisation and null checks come before do_mount because the request's fields are read to
// build its arguments.
int32_t guest_mount(const void* request, unsigned char* result) {
    if (!initialized) return error_not_initialized;
    if (!request) return error_parameter;
    return do_mount(field<int32_t>(request, 0), field<const char*>(request, 8), field<const char*>(request, 16),
                    field<uint32_t>(request, 40), result);
}

// This request carries no title, so null is passed and the configured title is used. The name and
// mode also lie at other offsets than in guest_mount's request, 8 and 24 instead of 16 and 40.
int32_t guest_mount2(const void* request, unsigned char* result) {
    if (!initialized) return error_not_initialized;
    if (!request) return error_parameter;
    return do_mount(field<int32_t>(request, 0), nullptr, field<const char*>(request, 8), field<uint32_t>(request, 24),
                    result);
}

// The slot is emptied after the unmount and under the same lock, so no new mount can take the
// number in between.
int32_t guest_umount(const char* mount_point) {
    if (!initialized) return error_not_initialized;
    std::lock_guard lock(savedata_mutex);
    const int slot = slot_of(mount_point);
    if (slot < 0) return error_not_found;
    runtime_file_unmount(mount_point);
    slots[slot] = {};
    return 0;
}

// Reads the current record, changes the part `type` selects and writes the whole record back. The
// mutex is held throughout, so two changes to one save cannot overwrite each other's fields.
int32_t guest_set_param(const char* mount_point, uint32_t type, const void* buffer, uint64_t size) {
    if (!initialized) return error_not_initialized;
    if (!buffer) return error_parameter;
    std::lock_guard lock(savedata_mutex);
    const int slot = slot_of(mount_point);
    if (slot < 0) return error_not_mounted;
    unsigned char record[savedata_param_size];
    const int64_t got = read_param(slots[slot].system, record);
    // Offset and width of the text fields for types 1, 2 and 3. They lie end to end: 0 + 128 =
    // 128, 128 + 128 = 256, 256 + 1024 = 1280, which is where type 4's four bytes begin.
    const size_t text_fields[][2] = {{0, 128}, {128, 128}, {256, 1024}};
    if (type == 0) {
        if (size < savedata_param_size) return error_parameter;
        std::memcpy(record, buffer, savedata_param_size);
    } else if (type >= 1 && type <= 3) {
        const auto [offset, width] = text_fields[type - 1];
        const char* text = static_cast<const char*>(buffer);
        // One byte of the field is kept for the terminating zero: type 1 with size 200 examines at
        // most min(200, 127) = 127 bytes. The text need not be terminated within `size`, and the
        // field is cleared first so no tail of a longer old text remains.
        const size_t n = strnlen(text, std::min<size_t>(size_t(size), width - 1));
        std::memset(record + offset, 0, width);
        std::memcpy(record + offset, text, n);
    } else if (type == 4) {
        if (size < 4) return error_parameter;
        std::memcpy(record + 1280, buffer, 4);
    } else {
        return error_parameter;
    }
    // A param.bin that cannot be written is reported: the game would otherwise believe the change was kept.
    if (!write_param(slots[slot].system, record)) return error_io;
    // Reported only after the write succeeded, since the message says the file was rewritten.
    // `got` was taken before the change and still describes the old file.
    param_damaged(slots[slot].system, got, "rewritten with the game's change, the fields it lacked zero", false);
    return 0;
}

int32_t guest_save_icon(const char* mount_point, const void* request) {
    if (!initialized) return error_not_initialized;
    if (!request || !field<const void*>(request, 0)) return error_parameter;
    std::lock_guard lock(savedata_mutex);
    const int slot = slot_of(mount_point);
    if (slot < 0) return error_not_mounted;
    const auto* data = field<const unsigned char*>(request, 0);
    // Copied by the processor first: a host write from guest pages the GPU layer watches would fail instead.
    const std::vector<unsigned char> bytes(data, data + field<uint64_t>(request, 16));
    return write_whole(slots[slot].system, icon_name, bytes.data(), bytes.size()) ? 0 : error_io;
}

// The title is resolved without holding the mutex, as title_directory may take it. The save's
// directory goes first and its system directory second; a save without a system directory is still
// deleted.
int32_t guest_delete(const void* request) {
    if (!initialized) return error_not_initialized;
    if (!request) return error_parameter;
    const char* name = field<const char*>(request, 16);
    if (!valid_name(name)) return error_parameter;
    const std::string title_dir = title_directory(field<int32_t>(request, 0), field<const char*>(request, 8));
    if (title_dir.empty()) return error_parameter;
    if (!is_directory(title_dir + "/" + name)) return error_not_found;
    // Removed beneath the title directory itself, so nothing outside it can go.
    const platform::unique_fd title(open_directory(title_dir));
    if (title.fd >= 0) {
        platform::remove_tree_beneath(title.fd, name);
        platform::remove_tree_beneath(title.fd, (std::string(name) + ".sce_sys").c_str());
    }
    std::printf("Runtime: save data '%s' deleted\n", name);
    return 0;
}

// The pattern's "%" matches any run of characters, "_" exactly one.
bool like(const char* pattern, const char* name) {
    if (*pattern == '\0') return *name == '\0';
    // "%" is tried against ever shorter remainders, the empty one included, so "SAVE%" matches
    // both "SAVE" and "SAVE01". The loop returns on every path, so a "%" never reaches the
    // single-character comparison below.
    if (*pattern == '%') {
        for (const char* rest = name;; ++rest) {
            if (like(pattern + 1, rest)) return true;
            if (*rest == '\0') return false;
        }
    }
    return *name != '\0' && (*pattern == '_' || *pattern == *name) && like(pattern + 1, name + 1);
}

// A name paired with its param record, so that sorting moves both together.
struct search_hit {
    std::string name;
    unsigned char param[savedata_param_size];
};

bool listed(const std::string& name, const char* pattern) {
    // Longer names would not fit a 32-byte result cell with its terminating zero.
    if (name.size() >= 32 || name[0] == '.') return false;
    // Skips the system directories that sit beside the saves. The least length of 9 asks for at
    // least one character before the eight of the suffix. A null or empty pattern lists everything
    // else.
    if (name.size() >= 9 && name.compare(name.size() - 8, 8, ".sce_sys") == 0) return false;
    return !pattern || !*pattern || like(pattern, name.c_str());
}

// Collects the matching saves with their param records, sorts them and fills the game's arrays up
// to their capacity. The result structure is input as well as output: its capacity and array
// pointers are read, and only the two counts are written back.
int32_t guest_dir_name_search(const void* condition, void* result) {
    if (!initialized) return error_not_initialized;
    if (!condition || !result) return error_parameter;
    const std::string title_dir = title_directory(field<int32_t>(condition, 0), field<const char*>(condition, 8));
    if (title_dir.empty()) return error_parameter;
    const char* pattern = field<const char*>(condition, 16);
    const uint32_t key = field<uint32_t>(condition, 24), descending = field<uint32_t>(condition, 28);

    std::vector<platform::directory_entry> entries;
    std::vector<search_hit> hits;
    hits.reserve(16);
    if (platform::list_directory_beneath(user_root(), title_dir.c_str(), &entries) == 0) {
        for (const platform::directory_entry& e : entries) {
            if (!listed(e.name, pattern)) continue;
            hits.emplace_back();
            hits.back().name = e.name;
            const std::string system = title_dir + "/" + e.name + ".sce_sys";
            // The record is read before the damage check uses its count. A save without param.bin
            // is still listed, with a zeroed record.
            param_damaged(system, read_param(system, hits.back().param), "listed with the fields it lacks zero",
                          true);
        }
    }
    // This search's own key and order: two searches at once never sort by each other's.
    std::sort(hits.begin(), hits.end(), [key, descending](const search_hit& a, const search_hit& b) {
        // Swapping the operands reverses the order while keeping the comparison strict, as
        // std::sort requires; negating the result would make equal elements compare as less. Saves
        // with equal keys come in no particular order.
        const search_hit& x = descending ? b : a;
        const search_hit& y = descending ? a : b;
        if (key == 3) return field<int64_t>(x.param, time_offset) < field<int64_t>(y.param, time_offset);
        if (key == 1) return field<uint32_t>(x.param, 1280) < field<uint32_t>(y.param, 1280);
        return x.name < y.name;
    });
    const uint32_t capacity = field<uint32_t>(result, 16);
    // With 6 matches and room for 4, the game gets 6 at offset 0, 4 at offset 20 and four filled
    // entries, so it can tell that the list was cut.
    const uint32_t count = std::min<uint32_t>(uint32_t(hits.size()), capacity);
    auto* out = static_cast<unsigned char*>(result);
    const uint32_t hit_count = uint32_t(hits.size());
    std::memcpy(out + 0, &hit_count, 4);
    std::memcpy(out + 20, &count, 4);
    auto* names = field<unsigned char*>(result, 8);
    auto* params = field<unsigned char*>(result, 24);
    auto* infos = field<unsigned char*>(result, 32);
    for (uint32_t i = 0; i < count; ++i) {
        // Each of the three output arrays is optional and skipped when its pointer is null.
        // Clearing the cell first supplies the terminating zero, as listed() lets at most 31 bytes
        // through.
        if (names) {
            std::memset(names + 32 * size_t(i), 0, 32);
            std::memcpy(names + 32 * size_t(i), hits[i].name.data(), hits[i].name.size());
        }
        if (params) std::memcpy(params + savedata_param_size * size_t(i), hits[i].param, savedata_param_size);
        if (infos) {
            unsigned char* info = infos + 48 * size_t(i);
            std::memset(info, 0, 48);
            const uint64_t blocks = 0x8000, free_blocks = 0x4000;
            std::memcpy(info, &blocks, 8);
            std::memcpy(info + 8, &free_blocks, 8);
        }
    }
    return 0;
}

// `held` is what the file contains and `size` what the game was promised; both appear in the
// message.
void memory_short(const std::string& directory, uint64_t held, uint64_t size, const char* action, bool once) {
    say_damaged(directory + "/" + memory_name,
                "holds " + std::to_string(held) + " of the save-data memory's " + std::to_string(size) + " bytes",
                action, once);
}

// The whole of memory.dat, at least `size` bytes (zero-filled past its end); `held`, when given, gets the file's
// length.
bool read_memory_file(const std::string& directory, uint64_t size, std::vector<unsigned char>* bytes,
                      uint64_t* held = nullptr) {
    const platform::unique_fd fd(
        platform::open_beneath(user_root(), (directory + "/" + memory_name).c_str(), platform::open_read));
    // Stays 0 for a missing file, which is read as empty. Any other failure to open returns false,
    // so that callers do not take an unreadable file for an empty one and write zeros over it.
    int64_t length = 0;
    if (fd.fd >= 0) {
        length = platform::file_size(fd.fd);
        if (length < 0) return false;
    } else if (errno != ENOENT) {
        return false;
    }
    if (held) *held = uint64_t(length);
    // With a 100-byte file and size 200 the buffer is 200 bytes, the last 100 zero. With a
    // 300-byte file it is 300, so a caller that writes the buffer back keeps the tail.
    bytes->assign(size_t(std::max<uint64_t>(uint64_t(length), size)), 0);
    return fd.fd < 0 || platform::file_read(fd.fd, bytes->data(), size_t(length)) == length;
}

// Must succeed before the memory can be read or written. The memory belongs to the configured
// title, in a directory beside the title's own named with the suffix ".memory". One such area is
// current at a time, and a later set-up replaces it.
int32_t guest_setup_memory(int32_t user_id, uint64_t size, const void* param) {
    if (!initialized) return error_not_initialized;
    if (size == 0) return error_parameter;
    const std::string title_dir = title_directory(user_id, nullptr);
    if (title_dir.empty()) return error_parameter;
    const std::string directory = title_dir + ".memory";
    if (platform::make_directories_beneath(user_root(), directory.c_str()) != 0) return error_io;
    {
        std::lock_guard lock(savedata_mutex);
        memory_directory = directory;
        remove_leftovers(directory, {memory_name, param_name});
        std::vector<unsigned char> bytes;
        if (!read_memory_file(directory, size, &bytes)) return error_io;
        platform::file_status status;
        const bool present =
            platform::status_beneath(user_root(), (directory + "/" + memory_name).c_str(), &status) == 0;
        // Only a missing or shorter file is written; one of the right size or longer stays as it
        // is. After a set-up of 200 bytes over a 300-byte file, memory_size is 200 and the rest is
        // out of the game's reach.
        if ((!present || status.size < size) && !write_whole(directory, memory_name, bytes.data(), bytes.size()))
            return error_io;
        // Cut short, or set up smaller by an earlier run: either way the game finds zeros past the old end.
        if (present && status.size < size) memory_short(directory, status.size, size, "extended with zeros", false);
        memory_size = size;
        if (param && !write_param(directory, static_cast<const unsigned char*>(param))) return error_io;
    }
    std::printf("Runtime: save data memory ready (%llu bytes)\n", (unsigned long long)size);
    return 0;
}

// The user id is ignored: reads come from the directory that guest_setup_memory chose.
int32_t guest_get_memory(int32_t, void* buffer, uint64_t size, int64_t offset) {
    if (!initialized) return error_not_initialized;
    if (!buffer || offset < 0) return error_parameter;
    std::lock_guard lock(savedata_mutex);
    if (memory_size == 0) return error_no_memory;
    // Compared by subtraction so that offset + size cannot overflow. With 100 bytes of memory and
    // offset 90, 10 bytes pass and 20 fail. The first test must precede the subtraction, or that
    // would wrap round.
    if (uint64_t(offset) > memory_size || size > memory_size - uint64_t(offset)) return error_parameter;
    const platform::unique_fd fd(
        platform::open_beneath(user_root(), (memory_directory + "/" + memory_name).c_str(), platform::open_read));
    if (fd.fd < 0) return error_io;
    const int64_t got = runtime_memory_call_into(
        buffer, size_t(size), [&](void* into, size_t n) { return platform::file_pread(fd.fd, into, n, offset); });
    if (got == int64_t(size)) return 0;
    // The length is looked up only to explain a failed read, naming the file when it is shorter
    // than the memory. The call fails either way.
    const int64_t held = platform::file_size(fd.fd);
    if (held >= 0 && uint64_t(held) < memory_size)
        memory_short(memory_directory, uint64_t(held), memory_size, "reads past its end fail", true);
    return error_io;
}

int32_t guest_set_memory(int32_t, const void* buffer, uint64_t size, int64_t offset) {
    if (!initialized) return error_not_initialized;
    if (!buffer || offset < 0) return error_parameter;
    std::lock_guard lock(savedata_mutex);
    if (memory_size == 0) return error_no_memory;
    if (uint64_t(offset) > memory_size || size > memory_size - uint64_t(offset)) return error_parameter;
    // The file is rewritten whole, so it only ever holds one generation.
    std::vector<unsigned char> bytes;
    uint64_t held = 0;
    // The buffer has at least memory_size bytes even when the file is shorter, so the range check
    // above also bounds the copy into it.
    if (!read_memory_file(memory_directory, memory_size, &bytes, &held)) return error_io;
    std::memcpy(bytes.data() + offset, buffer, size_t(size));
    if (!write_whole(memory_directory, memory_name, bytes.data(), bytes.size())) return error_io;
    if (held < memory_size)
        memory_short(memory_directory, held, memory_size, "rewritten whole, the bytes it lacked zero", false);
    memory_write_count.fetch_add(1, std::memory_order_relaxed);
    return 0;
}

template <typename function>
const void* procedure(function* f) {
    // Turns functions of differing signatures into the one pointer type the export table stores.
    return reinterpret_cast<const void*>(f);
}

const export_entry exports[] = {
    {"sceSaveDataInitialize", procedure(guest_initialize)},
    {"sceSaveDataInitialize2", procedure(guest_initialize)},
    {"sceSaveDataInitialize3", procedure(guest_initialize)},
    {"sceSaveDataTerminate", procedure(guest_terminate)},
    {"sceSaveDataMount", procedure(guest_mount)},
    {"sceSaveDataMount2", procedure(guest_mount2)},
    {"sceSaveDataUmount", procedure(guest_umount)},
    {"sceSaveDataSetParam", procedure(guest_set_param)},
    {"sceSaveDataSaveIcon", procedure(guest_save_icon)},
    {"sceSaveDataDelete", procedure(guest_delete)},
    {"sceSaveDataDirNameSearch", procedure(guest_dir_name_search)},
    {"sceSaveDataSetupSaveDataMemory", procedure(guest_setup_memory)},
    {"sceSaveDataGetSaveDataMemory", procedure(guest_get_memory)},
    {"sceSaveDataSetSaveDataMemory", procedure(guest_set_memory)},
};
// Makes a change to the table deliberate: adding or removing an entry fails to compile until this
// count is changed too.
static_assert(std::size(exports) == 14);

}  // namespace

bool savedata_valid_title(const char* title_id) {
    return title_id != nullptr && valid_title(title_id);
}

void runtime_savedata_configure(const char* title_id) {
    if (!title_id || !*title_id) return;
    std::lock_guard lock(savedata_mutex);
    // Cut to the 15 characters valid_title allows. The characters themselves are not checked here;
    // with an unsuitable title, title_directory returns an empty string and the calls relying on
    // the configured title fail.
    configured_title = std::string(title_id).substr(0, 15);
}

// `record` must have savedata_param_size bytes and is cleared before any check. A damaged file
// returns -1 but leaves the fields it did hold in the record. Works without the module being
// initialised.
int runtime_savedata_param(int32_t user_id, const char* directory_name, void* record) {
    std::memset(record, 0, savedata_param_size);
    if (!valid_name(directory_name)) return -1;
    const std::string title_dir = title_directory(user_id, nullptr);
    if (title_dir.empty()) return -1;
    const std::string system = title_dir + "/" + directory_name + ".sce_sys";
    const int64_t got = read_param(system, record);
    param_damaged(system, got, "the save is shown by its directory name", true);
    return got >= int64_t(savedata_param_size) ? 0 : -1;
}

// Writes the icon's host path, cut to `size` bytes by snprintf. A missing icon does not count as
// damaged, so 0 promises a path and not that a file is there.
int runtime_savedata_icon(int32_t user_id, const char* directory_name, char* out, size_t size) {
    if (!valid_name(directory_name)) return -1;
    const std::string title_dir = title_directory(user_id, nullptr);
    if (title_dir.empty()) return -1;
    const std::string icon = title_dir + "/" + directory_name + ".sce_sys/" + icon_name;
    if (icon_damaged(icon)) {
        say_damaged(icon, "is damaged (not a PNG image)", "the save is listed without its icon", true);
        return -1;
    }
    std::snprintf(out, size, "%s/%s", runtime_file_user_dir(), icon.c_str());
    return 0;
}

const void* runtime_savedata_resolve(const char* nid) { return runtime_lookup(exports, std::size(exports), nid); }

void runtime_savedata_report() {
    // The counters are atomics, so the report can read them without taking savedata_mutex.
    std::printf("Runtime: save data mounts=%zu, memory writes=%zu\n", size_t(mount_count.load()),
                size_t(memory_write_count.load()));
}
