/*
 * Takes the process from its command line to the game's entry point. runtime_main goes through
 * numbered steps in a fixed order: options, processor check, mounts, boot metadata, placement and
 * image, GPU layer, import binding, code patches, final protections, module initialisers, entry.
 * The helpers above it carry out single steps and share the global boot description and the image
 * pointer, which must be filled before they are used. Changes to guest code belong before the
 * final protections. A step that cannot go on prints a reason and ends the run, with code 20 when
 * the processor lacks instructions that cannot be made up for.
 */
#include "runtime/startup.h"

#include <cerrno>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "gpu/shim/zeltorgpu.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/memory.h"
#include "runtime/boot_file.h"
#include "runtime/content.h"
#include "runtime/cpu_features.h"
#include "runtime/dynamic_modules.h"
#include "runtime/faults.h"
#include "runtime/files.h"
#include "runtime/game_hooks.h"
#include "runtime/gpu_calls.h"
#include "runtime/host_stack.h"
#include "runtime/isa_rewrite.h"
#include "runtime/loader.h"
#include "runtime/mounts.h"
#include "runtime/memory.h"
#include "runtime/patch_file.h"
#include "runtime/profiler.h"
#include "runtime/runtime_core.h"
#include "runtime/savedata.h"
#include "runtime/single_modes.h"
#include "runtime/tcb_patch.h"
#include "runtime/threads.h"
#include "runtime/tsc.h"

extern char** environ;

namespace {

// POSIX putenv keeps the pointer it is given and makes no copy, so these strings need static
// storage that lasts as long as the process.
constexpr size_t alias_count = 32, alias_size = 1024;
char aliases[alias_count][alias_size];

constexpr size_t content_profile_size = 28;
// A longer param.sfo is parsed from its first 65536 bytes; entries that point past them fail the
// bounds checks in sfo_value.
constexpr size_t sfo_read_limit = 64 * 1024;
constexpr uint32_t sfo_magic = 0x46535000;
// What ZELTOR_ISA_REWRITE=1 selects, so the rewrite can be exercised on a processor that has all
// these sets.
constexpr unsigned all_rewrite_sets = cpu_set_movbe | cpu_set_bmi1 | cpu_set_lzcnt | cpu_set_f16c;

const char usage[] =
    "Usage: %s boot.bin [--cpu-only] [--strict-imports] [--check-imports] [--content-profile file] [--app0 dir] "
    "[--user dir] [--patches file] [--isa-rewrite file] [--mount guest=host]... [--timeout seconds] | "
    "--vulkan-only | --cpu-features | --gamepad | --help\n";

// The console's argument block for the entry: {argc, argv[0], terminator}.
const char eboot_path[] = "/app0/eboot.bin";
const uint64_t entry_arguments[3] = {1, reinterpret_cast<uint64_t>(eboot_path), 0};

// Little-endian, put together byte by byte, so p needs no alignment: the bytes 00 50 53 46 give
// 0x46535000, which is sfo_magic.
uint32_t read_u32(const unsigned char* p) {
    return uint32_t(p[0]) | uint32_t(p[1]) << 8 | uint32_t(p[2]) << 16 | uint32_t(p[3]) << 24;
}
uint16_t read_u16(const unsigned char* p) {
    return uint16_t(p[0] | p[1] << 8);
}

// Ends start-up with the reader's message, the file and what the host said about it.
[[noreturn]] void fail_boot_file(const char* message, const boot_file_source& file, const char* path) {
    // The string is held in a local because fail_file receives a pointer into it; an empty reason
    // is passed as null.
    const std::string reason = file.failure();
    fail_file(message, path, reason.empty() ? nullptr : reason.c_str());
}

int unknown_option(const char* argument) {
    std::fprintf(stderr, "Unknown option: %s\n", argument);
    return 1;
}

// Splits at the first '=' and wants text on both sides: "/data=dir" passes, "=dir" and "/data=" do
// not. Any later '=' belongs to the host path. make_mounts relies on this check and does not test
// for a missing '='.
bool valid_mount(const char* value) {
    const char* eq = std::strchr(value, '=');
    return eq && eq != value && eq[1] != '\0';
}

// Reads the 28-byte content profile and hands its parameters to the app-content module.
void read_content_profile(const char* path) {
    const int fd = platform::file_open(path, platform::file_mode::read);
    if (fd < 0) fail_file("cannot open content profile", path, platform::error_text(errno).c_str());
    const platform::unique_fd closer(fd);
    // One byte larger than a valid profile, so a longer file reads as 29 bytes and is refused
    // instead of passing on its first 28.
    unsigned char bytes[content_profile_size + 1];
    const int64_t n = platform::file_read(fd, bytes, sizeof bytes);
    // A directory opens but cannot be read.
    if (n < 0) fail_file("invalid content profile", path, platform::error_text(errno).c_str());
    if (n != int64_t(content_profile_size)) {
        const std::string size = "file of " + std::to_string(platform::file_size(fd)) + " bytes, not 28";
        fail_file("invalid content profile", path, size.c_str());
    }
    if (std::memcmp(bytes, "QXCONT01", 8) != 0) fail_file("invalid content profile", path, "no QXCONT01 magic");
    uint32_t parameters[5];
    // After the 8-byte magic come five little-endian words at offsets 8, 12, 16, 20 and 24, which
    // ends at byte 28.
    for (int i = 0; i < 5; ++i) parameters[i] = read_u32(bytes + 8 + 4 * i);
    runtime_content_configure(parameters);
}

// Without --app0 this looks below the current directory. start_gpu_layer can get here that way;
// make_mounts runs with app0 set.
std::string sfo_path(const startup_options& options) {
    return std::string(options.app0 ? options.app0 : ".") + "/sce_sys/param.sfo";
}

// Why a host directory cannot be mounted, or "" when it can: the mount opens it once, by this path.
std::string unmountable(const char* directory) {
    const int fd = platform::root_open(directory);
    if (fd < 0) return platform::error_text(errno);
    platform::file_close(fd);
    return "";
}

// Needs options.app0. Sets up the game and user directories first, then the extra mounts in
// command-line order, and last the save-data id. A directory that cannot be opened stops the run
// here, with the option named, and not later inside the game.
void make_mounts(const startup_options& options) {
    // The length is tested before the directory is opened, so an overlong path gets this message
    // and not whatever the host would report.
    std::string reason = std::strlen(options.app0) > max_host_directory ? "longer than 511 characters"
                                                                          : unmountable(options.app0);
    if (!reason.empty()) {
        std::fprintf(stderr, "Bad --app0 %s: %s\n", options.app0, reason.c_str());
        runtime_terminate(1);
    }
    runtime_file_configure(options.app0, options.user ? options.user : "user");
    for (int i = 0; i < options.mount_count; ++i) {
        const char* value = options.mounts[i];
        const char* eq = std::strchr(value, '=');
        const std::string guest(value, eq), host(eq + 1);
        if (guest.size() > 63) {
            std::fprintf(stderr, "Cannot mount %s: guest path longer than 63 characters\n", value);
            runtime_terminate(1);
        }
        if (runtime_file_mount(guest.c_str(), host.c_str()) != 0) {
            std::fprintf(stderr, "Cannot mount %s: too many mounts or host path longer than 511 characters\n", value);
            runtime_terminate(1);
        }
        reason = unmountable(host.c_str());
        if (!reason.empty()) {
            std::fprintf(stderr, "Cannot mount %s: %s\n", value, reason.c_str());
            runtime_terminate(1);
        }
        std::printf("Runtime: mount %s -> %s\n", guest.c_str(), host.c_str());
    }
    // The save-data id comes from the first source that has one: the environment switch,
    // INSTALL_DIR_SAVEDATA, then TITLE_ID. A refused switch value is set to null so that the
    // search goes on with param.sfo. With no source left, the save-data module is not configured
    // here.
    const std::string sfo = sfo_path(options);
    char id[16] = {};
    const char* env = zeltorgpu_switch("ZELTOR_SAVEDATA_ID");
    if (env && *env && !savedata_valid_title(env)) {
        // A directory name the save calls would refuse: every save would fail.
        std::fprintf(stderr, "ZELTOR_SAVEDATA_ID: value \"%s\" not taken (1 to 15 letters, digits, _ or -); the "
                             "game's own id applies\n", env);
        env = nullptr;
    }
    if (env && *env) {
        std::snprintf(id, sizeof id, "%s", env);
    } else if (!sfo_value(sfo.c_str(), "INSTALL_DIR_SAVEDATA", id, sizeof id, nullptr)) {
        if (!sfo_value(sfo.c_str(), "TITLE_ID", id, sizeof id, nullptr)) return;
    }
    runtime_savedata_configure(id);
}

// The offset is compared by subtraction, after the check that it is not below the segment, because
// s.offset + s.size could wrap for extreme values. A segment at 0x4000 of size 0x1000 accepts
// 0x4fff and refuses 0x5000.
bool in_executable_segment(uint64_t offset) {
    for (uint64_t i = 0; i < boot.segment_count; ++i) {
        const boot_segment& s = boot.segments[i];
        if ((s.flags & boot_segment_execute) && offset >= s.offset && offset - s.offset < s.size) return true;
    }
    return false;
}

// Works in two passes. The first checks each initialiser's offset and registers the thread-local
// blocks; then the main thread is attached, and the second pass runs the initialisers in table
// order. So no module code runs before all offsets are accepted and the thread's own setup is
// done.
void run_linked_modules() {
    for (uint64_t i = 0; i < boot.module_count; ++i) {
        const linked_module& m = boot.modules[i];
        if (!in_executable_segment(m.init)) fail("module init is not executable");
        // tls_id 0 marks a module without a thread-local block.
        if (m.tls_id != 0)
            runtime_set_module_tls(m.tls_id, image + m.tls_offset, m.tls_init, m.tls_total);
    }
    runtime_set_main_tls(reinterpret_cast<uintptr_t>(image) + boot.tls.offset, boot.tls.init, boot.tls.total,
                         boot.tls.align);
    runtime_thread_attach_main();
    runtime_set_procparam(image + boot.procparam);
    // Comes after the host-side setup and directly before the first guest code runs on this
    // thread.
    runtime_set_guest_fpu();
    for (uint64_t i = 0; i < boot.module_count; ++i) {
        const linked_module& m = boot.modules[i];
        std::printf("Starting linked module %llu at image offset 0x%llx; native bindings=%llu\n",
                    (unsigned long long)i, (unsigned long long)m.init, (unsigned long long)boot.binding_count);
        // init is an offset from the image base, so it becomes callable only by adding image. The
        // initialiser gets two zero arguments, and any result other than 0 ends start-up.
        auto init = reinterpret_cast<int (*)(uint64_t, uint64_t)>(image + m.init);
        const int result = init(0, 0);
        std::printf("Module %llu initializer returned %d\n", (unsigned long long)i, result);
        if (result != 0) fail("module initializer failed");
    }
}

// start_gpu_layer sets gpu_enabled, and --cpu-only and --check-imports do not call it; those runs
// get just the mouse hook from here. The hooks receive the image's segments and size, so the boot
// metadata and the image must have been read.
void install_game_hooks() {
    const boot_segment* s = boot.segments.get();
    const uint64_t n = boot.segment_count, size = boot.image_size;
    if (gpu_enabled) {
        install_orb_multiplier(s, n, size);
        install_cheats(s, n, size);
        install_actor_watch(s, n, size);
        install_stat_multipliers(s, n, size);
    }
    install_mouse_look(s, n, size);
    if (gpu_enabled) {
        install_fov(s, n, size);
        install_post_effects(s, n, size);
        install_scene_resolution(s, n, size);
        install_prompts(s, n, size);
    }
}

void start_gpu_layer(const startup_options& options) {
    const std::string sfo = sfo_path(options);
    // Static because config carries plain pointers to them, which stay valid after this function
    // returns. The initial texts stand when param.sfo or the key is absent, since sfo_value writes
    // only on a match.
    static char title[128] = "Brannikor", title_id[16] = "UNKNOWN";
    sfo_value(sfo.c_str(), "TITLE", title, sizeof title, nullptr);
    sfo_value(sfo.c_str(), "TITLE_ID", title_id, sizeof title_id, nullptr);
    uint32_t attributes = 0;
    sfo_value(sfo.c_str(), "ATTRIBUTE", nullptr, 0, &attributes);
    ZeltorGpuConfig config{};
    config.title = title;
    config.title_id = title_id;
    config.user_dir = options.user ? options.user : "user";
    // Read from the image itself, so the image must be loaded by now. Without linked modules the
    // process parameters are not consulted and the version is 0.
    config.sdk_version = boot.module_count ? read_u32(image + boot.procparam + boot_procparam_sdk_version) : 0;
    config.attributes = attributes;
    window_size(&config.window_width, &config.window_height);
    // Set before the init call, so code reached from inside it already sees the flag.
    gpu_enabled = 1;
    if (zeltorgpu_init(&config) != 0) fail("GPU initialization failed");
    runtime_register_report(report_pipeline_cache, zeltorgpu_report_pipeline_cache);
    runtime_register_report(report_video_out, zeltorgpu_report_video_out);
    std::printf("GPU: window and Vulkan presenter ready; SDK 0x%08x, %u HLE symbols\n", config.sdk_version,
                zeltorgpu_symbol_count());
}

// The metadata reader calls on_capabilities with the capabilities alone, so the option travels
// through this variable and must be set before boot_read_metadata. Strict imports start the
// runtime with capabilities 0, in line with native_mode being off for them.
bool strict_imports_for_capabilities = false;
void on_capabilities(uint64_t capabilities) {
    runtime_start(strict_imports_for_capabilities ? 0 : capabilities);
}

// what is a printf format with exactly one %s, for the list of missing sets. Its result is
// returned from runtime_main, which is done only before the GPU layer starts; later stops use
// runtime_terminate.
int stop_missing(const char* what, const char* missing) {
    std::printf(what, missing);
    return 20;
}

}  // namespace

void alias_old_environment() {
    std::vector<std::string> old;
    // Matches are copied out first: putenv below may move the environment array, which would break
    // a loop still walking it. At most 32 entries are taken.
    for (char** e = environ; e && *e && old.size() < alias_count; ++e)
        if (std::strncmp(*e, "BRANNIK_", 8) == 0) old.emplace_back(*e);
    size_t used = 0;
    for (const std::string& entry : old) {
        // Leaves out an entry that would not fit its buffer with the terminating zero.
        if (entry.size() > alias_size - 1) continue;
        const size_t eq = entry.find('=');
        if (eq == std::string::npos) continue;
        // "BRANNIK_" has 8 characters, so for BRANNIK_WINDOW_SIZE=1280x720, with '=' at index 19,
        // the 11 characters from index 8 give ZELTOR_WINDOW_SIZE. If that name is already set, its
        // value wins and the old one is ignored.
        const std::string name = "ZELTOR_" + entry.substr(8, eq - 8);
        if (std::getenv(name.c_str())) continue;
        // "ZELTOR_" is one character shorter than "BRANNIK_", so the new entry fits the same buffer.
        std::snprintf(aliases[used], alias_size, "%s=%s", name.c_str(), entry.c_str() + eq + 1);
        putenv(aliases[used++]);
    }
    if (used) zeltorgpu_reread_switches();
}

// Returns 0 to go on, or 1 as the exit code once a message is printed. The options hold pointers
// into argv, not copies. A repeated option keeps its last value, except --mount, which adds up.
// --help ends the parsing at once, so nothing after it is checked.
int parse_options(int argc, char** argv, startup_options& options) {
    for (int i = 1; i < argc; ++i) {
        const char* a = argv[i];
        // An option that takes a value; false when the value is missing (the message is printed).
        const auto value = [&](const char*& slot, const char* what) {
            // i is captured by reference, so taking the value also moves the outer loop past it;
            // otherwise the value would be parsed as an argument of its own.
            if (i + 1 < argc) {
                slot = argv[++i];
                return true;
            }
            std::fprintf(stderr, "Unknown option: %s: missing its value (%s %s)\n", a, a, what);
            return false;
        };
        if (std::strcmp(a, "--help") == 0 || std::strcmp(a, "-h") == 0) {
            options.help = true;
            return 0;
        } else if (std::strcmp(a, "--cpu-only") == 0) {
            options.cpu_only = true;
        } else if (std::strcmp(a, "--strict-imports") == 0) {
            options.strict_imports = true;
        } else if (std::strcmp(a, "--check-imports") == 0) {
            options.check_imports = true;
        } else if (std::strcmp(a, "--content-profile") == 0) {
            if (!value(options.content_profile, "file")) return 1;
        } else if (std::strcmp(a, "--app0") == 0) {
            if (!value(options.app0, "dir")) return 1;
        } else if (std::strcmp(a, "--user") == 0) {
            if (!value(options.user, "dir")) return 1;
        } else if (std::strcmp(a, "--patches") == 0) {
            if (!value(options.patches, "file")) return 1;
        } else if (std::strcmp(a, "--isa-rewrite") == 0) {
            if (!value(options.isa_rewrite, "file")) return 1;
        } else if (std::strcmp(a, "--timeout") == 0) {
            const char* text = nullptr;
            if (!value(text, "seconds")) return 1;
            options.timeout = std::strtod(text, nullptr);
        } else if (std::strcmp(a, "--mount") == 0) {
            const char* mount = nullptr;
            if (!value(mount, "guest=host")) return 1;
            if (!valid_mount(mount) || options.mount_count == max_mounts_on_command_line) {
                std::fprintf(stderr, "Bad --mount (guest=host, at most 8): %s\n", mount);
                return 1;
            }
            options.mounts[options.mount_count++] = mount;
        } else if (a[0] != '-' && !options.boot_file) {
            // The boot file may stand before, between or after the options.
            options.boot_file = a;
        } else {
            // A second argument without a dash ends here too, because the boot file is already
            // set.
            return unknown_option(a);
        }
    }
    return 0;
}

// Looks a key up in a param.sfo: a 20-byte header, then 16-byte index entries pointing into a key
// table and a data table. Returns 1 when the key is found and 0 when the file or key is not
// usable. The outputs are written only on a match of the fitting kind, so callers can preset
// defaults.
int sfo_value(const char* path, const char* key, char* text, size_t text_size, uint32_t* integer) {
    const int fd = platform::file_open(path, platform::file_mode::read);
    if (fd < 0) return 0;
    std::vector<unsigned char> bytes(sfo_read_limit);
    const int64_t got = platform::file_read(fd, bytes.data(), bytes.size());
    platform::file_close(fd);
    // The header fields read below end at byte 20.
    if (got < 20) return 0;
    const uint64_t size = uint64_t(got);
    const unsigned char* b = bytes.data();
    if (read_u32(b) != sfo_magic) return 0;
    // Held in 64 bits so that sums of 32-bit numbers from the file cannot wrap and slip past the
    // bounds checks.
    const uint64_t key_table = read_u32(b + 8), data_table = read_u32(b + 12), count = read_u32(b + 16);
    const size_t key_length = std::strlen(key);
    for (uint64_t i = 0; i < count; ++i) {
        // Entry 2 starts at 20 + 32 = 52. The count comes from the file, so the loop also ends at
        // the first entry that does not fit in the bytes read.
        const uint64_t entry = 20 + 16 * i;
        if (entry + 16 > size) break;
        const uint64_t key_offset = key_table + read_u16(b + entry);
        const uint16_t format = read_u16(b + entry + 2);
        const uint64_t length = read_u32(b + entry + 4), data_offset = read_u32(b + entry + 12);
        // Key and data must both lie within the bytes read before either is touched. A bad entry
        // is skipped, as later ones may still be good.
        if (key_offset + key_length + 1 > size || data_table + length + data_offset > size) continue;
        // The comparison includes the terminating zero, so "TITLE" does not match an entry named
        // "TITLE_ID".
        if (std::memcmp(b + key_offset, key, key_length + 1) != 0) continue;
        const unsigned char* data = b + data_table + data_offset;
        // Format 0x0404 is read as a 32-bit integer if the caller asked for one. Other data goes
        // to the text buffer; with no buffer, as for ATTRIBUTE, the caller's default stays.
        if (integer && format == 0x0404 && length >= 4) {
            *integer = read_u32(data);
        } else if (text && text_size > 0) {
            // Cuts the value to leave room for the zero: in a 16-byte buffer, 20 bytes of data
            // keep their first 15.
            const size_t n = std::min<uint64_t>(length, text_size - 1);
            std::memcpy(text, data, n);
            text[n] = '\0';
        }
        return 1;
    }
    return 0;
}

void window_size(uint32_t* width, uint32_t* height) {
    *width = 1920;
    *height = 1080;
    // The defaults are already stored, so a refused value changes nothing. "1280x720" is taken;
    // "1280" gives one number and "320x200" is under the minimum, so both print the message and
    // leave 1920x1080.
    const char* value = zeltorgpu_switch("ZELTOR_WINDOW_SIZE");
    unsigned w = 0, h = 0;
    if (value && std::sscanf(value, "%ux%u", &w, &h) == 2 && w >= 640 && w <= 7680 && h >= 360 && h <= 4320) {
        *width = w;
        *height = h;
    } else if (value) {
        std::fprintf(stderr, "ZELTOR_WINDOW_SIZE: value \"%s\" not taken (WIDTHxHEIGHT within 640x360 to 7680x4320); "
                             "1920x1080 applies\n", value);
    }
}

// Returns an exit code only until the GPU layer is started: 0 for help, 1 for bad usage, 20 for
// the processor. After that, stops go through fail or runtime_terminate.
int runtime_main(int argc, char** argv) {
    // 1. Unbuffered status lines; the older environment names. UTF-8 text (window titles, paths) is passed to
    // the host as it stands, whatever the user's locale; number formatting stays the C locale's.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    std::setlocale(LC_CTYPE, "C.UTF-8");
    // Has to precede the first zeltorgpu_switch lookup, or settings under the old names would have
    // no effect.
    alias_old_environment();
    // The GPU side's calls up reach the runtime from here on.
    runtime_connect_gpu();

    // 2. The single-argument modes.
    if (argc == 2) {
        // These modes count only as the sole argument; together with others, parse_options refuses
        // them as unknown options.
        if (std::strcmp(argv[1], "--vulkan-only") == 0) return vulkan_smoke();
        if (std::strcmp(argv[1], "--cpu-features") == 0) return cpu_features_mode();
        // The mode succeeds whether or not a gamepad is found: the description line says which.
        if (std::strcmp(argv[1], "--gamepad") == 0) return runtime_pad_describe(), 0;
    }

    // 3. The guest address ranges and the thread-pointer slot.
    runtime_memory_reserve();
    runtime_thread_tcb_offset();

    // 4. Options.
    static startup_options options;
    if (const int code = parse_options(argc, argv, options)) return code;
    if (options.help) {
        std::printf(usage, argv[0]);
        return 0;
    }
    if (!options.boot_file) {
        std::fprintf(stderr, usage, argv[0]);
        return 1;
    }

    // 5-6. The processor, and how the instruction sets it lacks are made up for.
    char missing[cpu_list_size];
    if (!cpu_supported(missing)) return 20;
    if (cpu_missing_sets) std::printf("CPU: missing %s\n", missing);
    const char* rewrite = zeltorgpu_switch("ZELTOR_ISA_REWRITE");
    // The mask of instruction sets to rewrite: "0" gives none, "1" gives all four, and an unset or
    // other value gives just what this processor lacks, which is 0 on a complete one.
    const unsigned rewrite_mode = rewrite && std::strcmp(rewrite, "0") == 0   ? 0
                                  : rewrite && std::strcmp(rewrite, "1") == 0 ? all_rewrite_sets
                                                                              : cpu_missing_sets;
    const char* no_table = "STOP: this CPU lacks %s and no rewrite table matches the image\n";
    if (cpu_missing_sets && rewrite_mode == 0)
        return stop_missing("STOP: this CPU lacks %s and the rewrite is disabled (ZELTOR_ISA_REWRITE=0)\n", missing);
    // Stops before the boot file is opened. A complete processor passes this and the test above,
    // and for it a table is optional.
    if (cpu_missing_sets && !options.isa_rewrite) return stop_missing(no_table, missing);

    // 7. Content profile.
    if (options.content_profile) read_content_profile(options.content_profile);

    // 8. Mounts and the save-data title id, only for a game data directory.
    if (options.app0) {
        make_mounts(options);
    } else {
        for (int i = 0; i < options.mount_count; ++i)
            std::fprintf(stderr, "Warning: --mount %s ignored: mounts are made only with --app0\n", options.mounts[i]);
    }

    // 9. The GPU layer's kernel libraries, also with --cpu-only.
    zeltorgpu_register_kernel();

    // 10. Host page size, fault handlers, strict handle checks (none on this host).
    const size_t page = platform::page_size();
    (void)page;
    runtime_faults_install();
    if (zeltorgpu_switch("ZELTOR_STRICT_HANDLES"))
        std::fprintf(stderr, "ZELTOR_STRICT_HANDLES: policy not set (%lu)\n", 38ul);

    // 11. The boot file's metadata; the capabilities reach the runtime as soon as they are read.
    boot_file_source file;
    // The file stays open until the image is read in step 14. The metadata comes first because
    // boot_read_image works from the description it fills.
    if (const char* err = file.open(options.boot_file)) fail_boot_file(err, file, options.boot_file);
    strict_imports_for_capabilities = options.strict_imports;
    if (const char* err = boot_read_metadata(file, boot, platform::page_size(), on_capabilities))
        fail_boot_file(err, file, options.boot_file);

    // 12. The rewrite table. One that is given is read even when nothing is rewritten, so that a bad table is
    // reported on any processor (the loader prints why); it is then let go once it was matched against the image.
    isa_table* table = nullptr;
    if (options.isa_rewrite) table = isa_table_load(options.isa_rewrite);
    if (cpu_missing_sets && !table) return stop_missing(no_table, missing);
    // On a complete processor without ZELTOR_ISA_REWRITE=1 the mode is 0, so a given table is
    // checked but not applied.
    const bool rewriting = table && rewrite_mode != 0;

    // 13. The time-stamp counter.
    const bool tsc_calibrated = !options.cpu_only && runtime_tsc_calibrate();

    // 14. The placement and the image.
    loader_place(rewriting ? isa_table_sites(table) : 0, tsc_calibrated);
    if (const char* err = boot_read_image(file, boot, image)) fail_boot_file(err, file, options.boot_file);
    file.close();
    // The placement needed the table's number of sites, so the table was loaded before it, but it
    // can be compared only now that the image is in memory. A mismatch is fatal just when the
    // processor lacks sets; otherwise the run goes on without the table.
    if (table && isa_table_matches(table, image, boot.image_size) != 0) {
        if (cpu_missing_sets) return stop_missing(no_table, missing);
        std::fprintf(stderr, "ISA: rewrite table %s was made for another image; not used\n", options.isa_rewrite);
        isa_table_free(table);
        table = nullptr;
    }
    // After this, a table that is not null means that rewriting is on, which step 22 relies on.
    if (table && !rewriting) {
        isa_table_free(table);
        table = nullptr;
    }

    // 15. The GPU layer. A run that only lists the imports needs its libraries' entry points, not its window.
    if (!options.cpu_only && options.check_imports)
        zeltorgpu_register_symbols();
    else if (!options.cpu_only)
        start_gpu_layer(options);

    // 16. Thunks, host stacks and the binding pass.
    const bool native_mode = !options.strict_imports && boot.version >= 3 && (boot.capabilities & 1);
    // native_mode, chosen above, needs all three conditions: version 3 with capabilities 5 has bit
    // 0 set and is native, with capabilities 6 it is not. The same flag later decides whether the
    // linked modules are run.
    loader_build_thunks();
    runtime_hoststack_init();
    loader_bind(native_mode);

    // 17. Only list what stays unbound.
    if (options.check_imports) loader_list_missing(native_mode);

    // 18-20. Code patches: the patch file, the game hooks, the thread-pointer loads.
    if (options.patches)
        apply_patches(options.patches, boot.segments.get(), boot.segment_count, boot.relocations.get(),
                      boot.relocation_count);
    // Runs after the patch file, so the hooks meet code that those patches may already have
    // changed.
    install_game_hooks();
    std::printf("Guest TCB loads redirected to the TEB TLS slot: %llu\n",
                (unsigned long long)patch_tcb_loads(image, boot.segments.get(), boot.segment_count));

    // 21. The counter's rdtsc instructions, while the image is still writable.
    if (tsc_calibrated) {
        tsc_patch_stats stats{};
        // Carried across all executable segments, because they share one trampoline area; starting
        // again at 0 for each segment would reuse space already taken.
        size_t fill = 0;
        for (uint64_t i = 0; i < boot.segment_count; ++i) {
            const boot_segment& s = boot.segments[i];
            if (s.flags & boot_segment_execute)
                tsc_patch_segment(&stats, image, s.offset, s.size, placement.tsc_trampolines, &fill,
                                  runtime_tsc_multiplier());
        }
        tsc_print_summary(stats, fill);
        // The trampolines are complete now, so they lose write access and become executable.
        protect(placement.tsc_trampolines, placement.tsc_trampoline_bytes, boot_segment_read | boot_segment_execute);
    }
    // 22. The instructions the processor lacks (or all of the table's, when forced).
    if (table) {
        isa_rewrite_stats stats;
        isa_rewrite_apply(&stats, table, image, placement.rewrite_stubs, rewrite_mode);
        // Such a site would raise an illegal-instruction fault when the game reached it, so the
        // run stops before the entry.
        if (stats.cannot_emulate) {
            std::printf("STOP: this CPU lacks %s and %u sites use encodings the rewrite cannot emulate\n", missing,
                        stats.cannot_emulate);
            // The GPU layer runs by now: not through main's return, whose exit handlers would tear the statics
            // down under its threads.
            runtime_terminate(20);
        }
        if (rewrite && std::strcmp(rewrite, "1") == 0)
            std::printf("ISA: forced rewrite of all %u sites (ZELTOR_ISA_REWRITE=1), %u skipped\n", stats.rewritten,
                        stats.skipped);
        else
            std::printf("ISA: CPU lacks %s: %u sites rewritten (%u jmp, %u relocated, %u int3), %u skipped\n",
                        missing, stats.rewritten, stats.jump, stats.relocated, stats.breakpoint, stats.skipped);
        if (placement.rewrite_stub_bytes)
            protect(placement.rewrite_stubs, placement.rewrite_stub_bytes, boot_segment_read | boot_segment_execute);
        runtime_set_report_hook(isa_report_hook);
    }

    // 23. Final protections.
    loader_protect_final();
    std::printf("Mapped %llu bytes, %llu segments; applied %llu relocations at %p\n",
                (unsigned long long)boot.image_size, (unsigned long long)boot.segment_count,
                (unsigned long long)boot.relocation_count, static_cast<void*>(image));
    // The end is exclusive: an image at 0x10000 of size 0x3000 covers addresses up to 0x12fff, and
    // the end is 0x13000.
    runtime_image_start = reinterpret_cast<uintptr_t>(image);
    runtime_image_end = runtime_image_start + boot.image_size;

    // 24. Dynamic modules.
    for (uint64_t i = 0; i < boot.dynamic_count; ++i) runtime_module_register(boot.dynamic[i], image);

    // 25. TLS, the main thread, the process parameters and the linked modules' initialisers.
    if (native_mode) run_linked_modules();

    // 26. Profiler; the image base.
    profiler_start(describe_address);
    std::printf("Guest image base %p\n", static_cast<void*>(image));
    if (gpu_enabled) zeltorgpu_set_guest_image(image);

    // 27. The game's entry, on this thread, never to return.
    std::printf("Entering original x86-64 code at guest offset 0x%llx\n", (unsigned long long)boot.entry);
    entered_game = 1;
    // The game gets its argument block and guest_exit, the function it can call to finish. Coming
    // back from the entry by a plain return is therefore treated as an error.
    auto entry = reinterpret_cast<void (*)(const void*, void (*)())>(image + boot.entry);
    entry(entry_arguments, guest_exit);
    fail("entry unexpectedly returned");
}
