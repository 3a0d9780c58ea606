// App content, add-ons and system modules. The module keeps no locks: the game calls it from its start-up code.
#include "runtime/content.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "gpu/shim/zeltorgpu.h"
#include "runtime/files.h"
#include "runtime/module_resolvers.h"
#include "runtime/resolve.h"
#include "runtime/runtime_core.h"

namespace {

// Result codes handed to the guest as they stand; with the top bit set they are negative as
// int32_t, while success is 0.
constexpr int32_t sysmodule_id_zero = int32_t(0x805A1000);
constexpr int32_t sysmodule_not_loaded = int32_t(0x805A1001);
constexpr int32_t content_bad_parameter = int32_t(0x80D90002);
constexpr int32_t content_already_initialised = int32_t(0x80D90003);
constexpr int32_t content_addon_unavailable = int32_t(0x80D90005);

constexpr uint32_t app_content_module = 0xB4;
constexpr int max_addons = 32;
// A label takes at most 16 characters plus its terminator, so 17 bytes. content_addon_info::label
// has the same size, and the add-on list copies the whole array at once, so the two sizes must
// change together.
constexpr size_t max_label = 16;
constexpr size_t max_directory = 511;

uint32_t parameters[5];
bool profile_given = false;
bool initialised = false;
// One count per 16-bit module index. The load, query and unload routines mask the id to its low 16
// bits, so no id can index past the array.
uint32_t module_references[65536];
uint32_t parameter_queries = 0, list_queries = 0;

// An empty directory means the add-on is listed but cannot be mounted. mount_index stays -1 until
// the first successful mount, then holds the add-on's own position in the table.
struct addon {
    char label[max_label + 1];
    std::string directory;
    int32_t mount_index;
};
addon addons[max_addons];
uint32_t addon_count = 0;

void report_counters() {
    // The static's initialiser runs once however often modules are loaded, so the report is
    // registered a single time; the comma expression only supplies the value true.
    [[maybe_unused]] static const bool registered =
        (runtime_register_report(report_content, runtime_content_report), true);
}

[[noreturn]] void stop(const char* message) {
    std::fputs(message, stderr);
    runtime_terminate(21);
}

// These states end the process rather than return an error to the guest. The order matters for the
// message: a missing profile is reported before a missing load, and that before a missing
// initialisation.
void require_loaded(bool needs_initialise) {
    if (!profile_given) stop("STOP: AppContent needs --content-profile\n");
    if (module_references[app_content_module] == 0) stop("STOP: AppContent called before module load\n");
    if (needs_initialise && !initialised) stop("STOP: AppContent query before initialization\n");
}

// Reads ZELTOR_ADDONS: items separated by "|", each "label=directory" or a bare label.
void read_addons() {
    // The table is rebuilt from its start at each initialisation, so mount indices from an earlier
    // one are forgotten.
    addon_count = 0;
    const char* value = zeltorgpu_switch("ZELTOR_ADDONS");
    if (!value) return;
    const std::string text(value);
    // For "A=x|B" the first pass takes [0, 3) and moves start to 4; the second finds no separator,
    // takes "B" and ends. Items after the 32nd accepted one are ignored.
    for (size_t start = 0; start <= text.size() && addon_count < max_addons;) {
        size_t end = text.find('|', start);
        if (end == std::string::npos) end = text.size();
        const std::string item = text.substr(start, end - start);
        start = end + 1;
        const size_t equals = item.find('=');
        // Without "=" the position is npos, and substr then yields the whole item as the label.
        const std::string label = item.substr(0, equals);
        // A rejected item uses no table slot, so the numbers in /addcont<n> count accepted items
        // only.
        if (label.empty() || label.size() > max_label) continue;
        addon& a = addons[addon_count++];
        std::snprintf(a.label, sizeof a.label, "%s", label.c_str());
        const std::string directory = equals == std::string::npos ? std::string() : item.substr(equals + 1);
        // An over-long directory is dropped, not cut: the add-on stays listed but its mount is
        // refused.
        a.directory = directory.size() <= max_directory ? directory : std::string();
        a.mount_index = -1;
        std::printf("Runtime: AppContent add-on %s (%s)\n", a.label,
                    a.directory.empty() ? "no folder" : a.directory.c_str());
        if (end == text.size()) break;
    }
}

}  // namespace

void runtime_content_configure(const uint32_t values[5]) {
    // The parameters may not change once the guest could have read them. Before the module is
    // loaded, a second call simply replaces the first profile.
    if (initialised || module_references[app_content_module] != 0) {
        std::fprintf(stderr, "ERROR: invalid or late content profile\n");
        std::exit(1);
    }
    std::memcpy(parameters, values, sizeof parameters);
    profile_given = true;
}

void runtime_content_report() {
    std::printf("Runtime: AppContent references=%u, initialized=%d, parameter queries=%u, list queries=%u, "
                "add-ons=%u\n",
                module_references[app_content_module], initialised ? 1 : 0, parameter_queries, list_queries,
                addon_count);
}

// Loading only raises a count, since the modules are implemented by the host. Each successful load
// needs its own unload before the count returns to zero.
int32_t guest_sysmodule_load(uint32_t id) {
    if (id == 0) return sysmodule_id_zero;
    report_counters();
    // The high half of the id is ignored: 0x800000B4 and 0xB4 both address index 0xB4.
    const uint32_t index = id & 0xFFFF;
    if (index == app_content_module && !profile_given) stop("STOP: AppContent needs --content-profile\n");
    // Checked before the increment; a count wrapping to 0 would make a loaded module look
    // unloaded.
    if (module_references[index] == UINT32_MAX) stop("STOP: module reference overflow\n");
    ++module_references[index];
    if (index == app_content_module)
        std::printf("Runtime: AppContent host provider loaded; references=%u\n", module_references[index]);
    else
        std::printf("Runtime: system module 0x%x loaded (host implementation)\n", index);
    return 0;
}

int32_t guest_sysmodule_is_loaded(uint32_t id) {
    if (id == 0) return sysmodule_id_zero;
    return module_references[id & 0xFFFF] == 0 ? sysmodule_not_loaded : 0;
}

int32_t guest_sysmodule_unload(uint32_t id) {
    if (id == 0) return sysmodule_id_zero;
    const uint32_t index = id & 0xFFFF;
    if (module_references[index] == 0) return sysmodule_not_loaded;
    // Dropping the last AppContent reference also ends its initialised state, so after a reload
    // the guest must initialise again before any query.
    if (--module_references[index] == 0 && index == app_content_module) initialised = false;
    return 0;
}

// Checks run in a fixed order: null pointers, then repeated initialisation, then the reserved
// bytes. A call that fails leaves boot_parameter untouched.
int32_t guest_content_initialize(const void* parameter, void* boot_parameter) {
    require_loaded(false);
    if (!parameter || !boot_parameter) return content_bad_parameter;
    if (initialised) return content_already_initialised;
    const auto* reserved = static_cast<const unsigned char*>(parameter);
    // The first 32 bytes of the parameter block must all be zero; a single set byte refuses the
    // call.
    for (int i = 0; i < 32; ++i)
        if (reserved[i]) return content_bad_parameter;
    // The caller must supply at least 40 writable bytes; they are returned all zero.
    std::memset(boot_parameter, 0, 40);
    initialised = true;
    read_addons();
    std::printf("Runtime: AppContent initialized; offline base-game profile, %u add-on(s)\n", addon_count);
    return 0;
}

int32_t guest_content_param_get_int(uint32_t id, int32_t* value) {
    require_loaded(true);
    // Valid ids are 0 to 4, the indices of the five profile values. Values are stored unsigned and
    // returned with the same bits, so 0xFFFFFFFF arrives as -1.
    if (id > 4 || !value) return content_bad_parameter;
    *value = int32_t(parameters[id]);
    ++parameter_queries;
    std::printf("Runtime: AppContent parameter %u = %d\n", id, *value);
    return 0;
}

int32_t guest_content_temporary_mount(const void*, char* mount_point) {
    require_loaded(true);
    if (!mount_point) return content_bad_parameter;
    // Seven bytes are the six characters of "/temp0" and the terminator.
    std::memcpy(mount_point, "/temp0", 7);
    std::printf("Runtime: AppContent temporary data mounted at /temp0\n");
    return 0;
}

// Reports a fixed 1048576 KiB, which is 1 GiB, whatever the mount point's text says; the pointer
// is only checked for null.
int32_t guest_content_temporary_space(const char* mount_point, uint64_t* kib) {
    require_loaded(true);
    if (!mount_point || !kib) return content_bad_parameter;
    *kib = 1048576;
    return 0;
}

// Mounts on first request and returns the same path on later ones. Service labels above 7 are a
// bad parameter, 1 to 7 are valid but hold no add-ons, and only 0 searches the table.
int32_t guest_content_addon_mount(uint32_t service_label, const char* entitlement_label, char* mount_point) {
    require_loaded(true);
    if (service_label > 7 || !entitlement_label || !mount_point) return content_bad_parameter;
    if (service_label != 0) return content_addon_unavailable;
    for (uint32_t i = 0; i < addon_count; ++i) {
        addon& a = addons[i];
        // The comparison stops after 16 characters, so the guest's label needs no terminator when
        // it fills the field. With duplicate labels the first entry wins.
        if (std::strncmp(a.label, entitlement_label, max_label) != 0) continue;
        if (a.directory.empty()) return content_addon_unavailable;
        char path[24];  // "/addcont" and at most two digits, with room for the compiler's wider count
        std::snprintf(path, sizeof path, "/addcont%u", i);
        // mount_index is set only after the mount succeeded, so a failed mount is tried again on
        // the next call.
        if (a.mount_index < 0) {
            if (runtime_file_mount(path, a.directory.c_str()) != 0) return content_addon_unavailable;
            a.mount_index = int32_t(i);
            std::printf("Runtime: AppContent add-on %s mounted at %s\n", a.label, path);
        }
        std::memcpy(mount_point, path, std::strlen(path) + 1);
        return 0;
    }
    return content_addon_unavailable;
}

int32_t guest_content_addon_list(uint32_t service_label, content_addon_info* list, uint32_t capacity,
                                 uint32_t* hit_count) {
    require_loaded(true);
    // Either a list with room or a hit count is required; a call with neither has nowhere to put
    // its answer.
    if ((!list || capacity == 0) && !hit_count) return content_bad_parameter;
    const uint32_t available = service_label == 0 ? addon_count : 0;
    uint32_t hits = available;
    if (list && capacity) {
        // With a list, the hit count is the number of entries written; without one, it is the
        // number available. For 5 add-ons and a capacity of 3 the first gives 3 and the second 5.
        hits = available < capacity ? available : capacity;
        for (uint32_t i = 0; i < hits; ++i) {
            list[i] = {};
            std::memcpy(list[i].label, addons[i].label, sizeof list[i].label);
            list[i].status = 4;
        }
    }
    if (hit_count) *hit_count = hits;
    // Only the first four queries are logged, while the counter goes on for the final report.
    if (++list_queries <= 4) std::printf("Runtime: AppContent add-on list (service %u): %u\n", service_label, hits);
    return 0;
}

const void* runtime_content_resolve(const char* nid) {
    // Each key joins an identifier and its library with "#", so a new routine needs a row carrying
    // its own library's suffix.
    static const nid_export table[] = {
        {"buYbeLOGWmA#libSceAppContent", host_procedure(guest_content_temporary_mount)},
        {"SaKib2Ug0yI#libSceAppContent", host_procedure(guest_content_temporary_space)},
        {"VANhIWcqYak#libSceAppContent", host_procedure(guest_content_addon_mount)},
        {"g8cM39EUZ6o#libSceSysmodule", host_procedure(guest_sysmodule_load)},
        {"fMP5NHUOaMk#libSceSysmodule", host_procedure(guest_sysmodule_is_loaded)},
        {"eR2bZFAAU0Q#libSceSysmodule", host_procedure(guest_sysmodule_unload)},
        {"R9lA82OraNs#libSceAppContent", host_procedure(guest_content_initialize)},
        {"99b82IKXpH4#libSceAppContent", host_procedure(guest_content_param_get_int)},
        {"xnd8BJzAxmk#libSceAppContent", host_procedure(guest_content_addon_list)},
    };
    return runtime_match_nid(table, std::size(table), nid);
}
