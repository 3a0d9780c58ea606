// The zeltor executable from its command line to the guest's exit: the command-line errors of start-up, the
// single-argument modes, and the test guests (tests/guests) booted with --cpu-only until they end through the
// console's exit, the unresolved-import trap or the import listing.
//
// Guest output is told apart from the runtime's by the prefix of each guest's own lines ("core: " ...); a guest
// with a native build must print the same lines booted as it prints as a Linux program.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "platform/memory.h"
#include "runtime/boot_file.h"
#include "tests/support/run_process.h"
#include "tests/support/text_lines.h"

namespace {

using test_support::split_lines;
using test_support::starts_with;
using test_support::find_line;

using test_support::process_result;
using test_support::run_process;

const std::string guest_dir = ZELTOR_GUEST_DIR;
const std::string zeltor = ZELTOR_EXECUTABLE;

const char* const usage_tail =
    " boot.bin [--cpu-only] [--strict-imports] [--check-imports] [--content-profile file] [--app0 dir] "
    "[--user dir] [--patches file] [--isa-rewrite file] [--mount guest=host]... [--timeout seconds] | "
    "--vulkan-only | --cpu-features | --gamepad | --help\n";
const char* const entered_line = "Original guest entry instructions executed; game initialization is incomplete.";
const char* const not_entered_line = "Native libc initialization is incomplete; game entry has not run.";
const char* const unnamed = "name not resolved; see analysis.json import_name_hints";

// The names the reports give the guests' imports: the console's name table has most of them; the others are
// reported as unnamed.
const std::map<std::string, std::string> import_names = {
    {"bzQExy189ZI#libc", "_init_env"},
    {"8G2LB+A3rzg#libc", "atexit"},
    {"tsvEmnenz48#libc", "__cxa_atexit"},
    {"uMei1W9uyNo#libc", "exit"},
    {"H2e8t5ScQGc#libc", unnamed},  // __cxa_finalize
    {"3GPpjQdAMTw#libc", "__cxa_guard_acquire"},
    {"9rAeANT2tyE#libc", "__cxa_guard_release"},
    {"2emaaluWzUw#libc", unnamed},  // __cxa_guard_abort
    {"8zTFvBIAIN8#libc", "memset"},
    {"Q3VBxCXhUHs#libc", "memcpy"},
    {"+P6FRGH4LfA#libc", "memmove"},
    {"DfivPArhucg#libc", "memcmp"},
    {"j4ViWNHEgww#libc", "strlen"},
    {"Ou3iL1abvng#libkernel", "__stack_chk_fail"},
    {"f7uOxY9mM1U#libkernel", "__stack_chk_guard"},
    {"djxxOmW6-aw#libkernel", "__progname"},
    {"959qrazPIrg#libkernel", "sceKernelGetProcParam"},
    {"p5EcQeEeJAE#libkernel", "_sceKernelRtldSetApplicationHeapAPI"},
    {"4wSze92BhLI#libkernel", "sceKernelWrite"},
    {"XKRegsFpEpk#libc", "catchReturnFromMain"},
    {"ZT4ODD2Ts9o#libSceLibcInternal", "Need_sceLibcInternal"},
};

std::string hex(uint64_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", (unsigned long long)v);
    return text;
}

std::vector<std::string> lines_with_prefix(const std::string& text, const std::string& prefix) {
    std::vector<std::string> selected;
    for (const std::string& line : split_lines(text))
        if (starts_with(line, prefix)) selected.push_back(line);
    return selected;
}

// Index of the first line equal to `line`, or -1.
long find_prefix(const std::vector<std::string>& lines, const std::string& prefix) {
    for (size_t i = 0; i < lines.size(); ++i)
        if (starts_with(lines[i], prefix)) return long(i);
    return -1;
}

// The hexadecimal number after `prefix` in the first line that begins with it, or 0.
uint64_t hex_after(const std::vector<std::string>& lines, const std::string& prefix) {
    const long i = find_prefix(lines, prefix);
    if (i < 0) {
        ADD_FAILURE() << "no line beginning \"" << prefix << "\"";
        return 0;
    }
    return std::strtoull(lines[size_t(i)].c_str() + prefix.size(), nullptr, 16);
}

// A packed guest's metadata, read with the loader's own reader.
struct boot_facts {
    std::unique_ptr<boot_metadata> meta = std::make_unique<boot_metadata>();

    explicit boot_facts(const std::string& path) {
        boot_file_source file;
        const char* error = file.open(path.c_str());
        if (!error) error = boot_read_metadata(file, *meta, platform::page_size());
        EXPECT_EQ(error, nullptr) << path << ": " << error;
    }
    uint64_t import_index(const std::string& nid_string) const {
        for (uint64_t i = 0; i < meta->import_count; ++i)
            if (nid_string == meta->names[i].text) return i;
        ADD_FAILURE() << "the boot file does not import " << nid_string;
        return 0;
    }
    // The imports that function and data relocations name, in the order of their first mention.
    std::vector<std::string> mentioned_imports() const {
        std::vector<std::string> names;
        std::vector<bool> seen(meta->import_count);
        for (uint64_t i = 0; i < meta->relocation_count; ++i) {
            const boot_relocation& r = meta->relocations[i];
            if (r.kind == boot_relocation_image || seen[r.value]) continue;
            seen[r.value] = true;
            names.push_back(meta->names[r.value].text);
        }
        return names;
    }
};

std::string missing_line(const std::string& nid_string) {
    const auto name = import_names.find(nid_string);
    EXPECT_NE(name, import_names.end()) << "add " << nid_string << " to the test's import names";
    return "MISSING: " + nid_string + " (" + (name == import_names.end() ? "?" : name->second) + ")";
}

class Startup : public ::testing::Test {
protected:
    test_support::scratch_directory scratch{"startup"};

    // zeltor with `args`, without the variables that steer import binding unless `env` sets them; with `env_alone`
    // the environment holds nothing but `env`.
    process_result run(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
                       bool env_alone = false) {
        std::vector<std::string> argv = {zeltor};
        argv.insert(argv.end(), args.begin(), args.end());
        return run_process(
            test_support::with_environment(argv, {"ZELTOR_NATIVE_LIBS", "BRANNIK_NATIVE_LIBS"}, env, env_alone),
            scratch.path());
    }

    // A guest's native build: the lines a booted run of the same guest must print, and its status.
    process_result run_native(const std::string& guest) {
        return run_process({guest_dir + "/" + guest + ".native"}, scratch.path());
    }

    void write_file(const std::string& name, const std::string& bytes) {
        std::FILE* f = std::fopen((scratch.path() + "/" + name).c_str(), "wb");
        ASSERT_NE(f, nullptr);
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
        std::fclose(f);
    }
};

// What the unresolved-import trap must report for one run.
struct trap_report {
    std::string nid_string;
    uint64_t index;
    bool caller_in_module;    // the image has linked modules (module 0 spans it from offset 0)
    bool entered;             // the game's entry had been called
    std::string report_line;  // the runtime report's first line
};

struct trap_seen {
    uint64_t return_offset = 0;
    uint64_t first_argument = 0;
};

// Checks the trap report on standard output and exit 20; gives back the caller's return offset and argument.
trap_seen expect_trap(const process_result& r, const trap_report& want) {
    trap_seen seen;
    EXPECT_EQ(r.status, 20) << r.err;
    const std::vector<std::string> out = split_lines(r.out);
    const long stop =
        find_line(out, "STOP: first unsupported PS4 import: " + want.nid_string + " (index " +
                           std::to_string(want.index) + ")");
    if (stop < 0 || size_t(stop) + 3 > out.size()) {
        ADD_FAILURE() << "no trap report for " << want.nid_string << " on standard output:\n" << r.out;
        return seen;
    }
    const size_t at = size_t(stop);
    const auto name = import_names.find(want.nid_string);
    EXPECT_EQ(out[at + 1], "API: " + (name == import_names.end() ? std::string("?") : name->second));
    unsigned long long offset = 0, argument = 0;
    int used = 0;
    EXPECT_EQ(std::sscanf(out[at + 2].c_str(), "Caller return offset: 0x%llx; first argument: 0x%llx%n", &offset,
                          &argument, &used),
              2)
        << out[at + 2];
    EXPECT_EQ(size_t(used), out[at + 2].size()) << out[at + 2];
    seen.return_offset = offset;
    seen.first_argument = argument;

    const long module_line = find_prefix(out, "Caller in linked module");
    if (want.caller_in_module) {
        EXPECT_EQ(module_line, stop + 3);
        if (at + 3 < out.size()) {
            EXPECT_EQ(out[at + 3], "Caller in linked module 0 (libc.prx): +" + hex(offset));
        }
    } else {
        EXPECT_EQ(module_line, -1) << r.out;
    }
    // The counters report, then the closing line as the very last output.
    const long report = find_line(out, want.report_line);
    EXPECT_GT(report, stop) << "no \"" << want.report_line << "\" after the trap:\n" << r.out;
    EXPECT_EQ(out.back(), want.entered ? entered_line : not_entered_line);
    EXPECT_EQ(find_prefix(out, "Runtime: guest requested exit"), -1);
    return seen;
}

std::string report_line(int init_env, int atexit, int cxa_atexit, int handlers) {
    return "Runtime: _init_env=" + std::to_string(init_env) + ", atexit=" + std::to_string(atexit) +
           ", __cxa_atexit=" + std::to_string(cxa_atexit) + ", registered handlers=" + std::to_string(handlers);
}

// ---------------------------------------------------------------------------------------------------------------
// The command line.

// One run. "{dir}" stands for the test's scratch directory and "{guest}" for the test guests' directory, in the
// arguments and in the expected output alike. The processor check is off (ZELTOR_CPU_CHECK=0), so that no
// processor needs a rewrite table.
struct command_line_case {
    const char* name;
    std::vector<std::string> args;
    std::string err;  // all of standard error
    int status = 1;
    std::string out = "";  // all of standard output
    bool boots = false;    // the guest's image is loaded, and perhaps run: standard output is not compared
};

// The boot-file error of a run that gets as far as the boot file, which does not exist.
std::string no_boot_file() {
    return "ERROR: cannot open boot file; run prepare.py first: {dir}/missing.bin: No such file or directory\n";
}

std::vector<std::string> nine_mounts() {
    std::vector<std::string> args = {"{dir}/missing.bin"};
    for (int i = 1; i <= 9; ++i) args.insert(args.end(), {"--mount", "/mnt" + std::to_string(i) + "=host"});
    return args;
}

std::vector<std::string> eight_mounts() {
    std::vector<std::string> args = nine_mounts();
    args.resize(args.size() - 2);
    return args;
}

std::string eight_ignored_mounts() {
    std::string err;
    for (int i = 1; i <= 8; ++i)
        err += "Warning: --mount /mnt" + std::to_string(i) + "=host ignored: mounts are made only with --app0\n";
    return err + no_boot_file();
}

const std::string long_directory = "{dir}/" + std::string(5000, 'd');

const command_line_case command_line_cases[] = {
    {"no arguments", {}, "Usage: " + zeltor + usage_tail},
    {"an option alone names no boot file", {"--cpu-only"}, "Usage: " + zeltor + usage_tail},
    {"--help", {"--help"}, "", 0, "Usage: " + zeltor + usage_tail},
    {"-h after a boot file and an option", {"{dir}/missing.bin", "--cpu-only", "-h"}, "", 0,
     "Usage: " + zeltor + usage_tail},
    {"unknown option", {"{dir}/missing.bin", "--bogus"}, "Unknown option: --bogus\n"},
    {"a stray word", {"{dir}/missing.bin", "--cpu-only", "extra"}, "Unknown option: extra\n"},
    {"--timeout last", {"{dir}/missing.bin", "--timeout"},
     "Unknown option: --timeout: missing its value (--timeout seconds)\n"},
    {"--content-profile last", {"{dir}/missing.bin", "--content-profile"},
     "Unknown option: --content-profile: missing its value (--content-profile file)\n"},
    {"--app0 last", {"{dir}/missing.bin", "--app0"}, "Unknown option: --app0: missing its value (--app0 dir)\n"},
    {"--user last", {"{dir}/missing.bin", "--user"}, "Unknown option: --user: missing its value (--user dir)\n"},
    {"--patches last", {"{dir}/missing.bin", "--patches"},
     "Unknown option: --patches: missing its value (--patches file)\n"},
    {"--isa-rewrite last", {"{dir}/missing.bin", "--isa-rewrite"},
     "Unknown option: --isa-rewrite: missing its value (--isa-rewrite file)\n"},
    {"--mount last", {"{dir}/missing.bin", "--mount"},
     "Unknown option: --mount: missing its value (--mount guest=host)\n"},
    {"--mount without =", {"{dir}/missing.bin", "--mount", "/data"}, "Bad --mount (guest=host, at most 8): /data\n"},
    {"--mount with = first", {"{dir}/missing.bin", "--mount", "=host"}, "Bad --mount (guest=host, at most 8): =host\n"},
    {"--mount without host", {"{dir}/missing.bin", "--mount", "/data="},
     "Bad --mount (guest=host, at most 8): /data=\n"},
    {"a ninth --mount", nine_mounts(), "Bad --mount (guest=host, at most 8): /mnt9=host\n"},
    {"--vulkan-only after a boot file", {"{dir}/missing.bin", "--vulkan-only"}, "Unknown option: --vulkan-only\n"},
    {"--cpu-features after a boot file", {"{dir}/missing.bin", "--cpu-features"},
     "Unknown option: --cpu-features\n"},
    {"--gamepad after a boot file", {"{dir}/missing.bin", "--gamepad"}, "Unknown option: --gamepad\n"},
    {"content profile that cannot be opened", {"{dir}/missing.bin", "--content-profile", "{dir}/none.profile"},
     "ERROR: cannot open content profile: {dir}/none.profile: No such file or directory\n"},
    {"content profile that is a directory", {"{dir}/missing.bin", "--content-profile", "{dir}"},
     "ERROR: invalid content profile: {dir}: Is a directory\n"},
    {"content profile of 29 bytes", {"{dir}/missing.bin", "--content-profile", "{dir}/long.profile"},
     "ERROR: invalid content profile: {dir}/long.profile: file of 29 bytes, not 28\n"},
    {"content profile of 27 bytes", {"{dir}/missing.bin", "--content-profile", "{dir}/short.profile"},
     "ERROR: invalid content profile: {dir}/short.profile: file of 27 bytes, not 28\n"},
    {"content profile with the wrong magic", {"{dir}/missing.bin", "--content-profile", "{dir}/magic.profile"},
     "ERROR: invalid content profile: {dir}/magic.profile: no QXCONT01 magic\n"},
    // The boot file, before or after the options.
    {"a boot file that does not exist", {"{dir}/missing.bin", "--timeout", "5"}, no_boot_file()},
    {"options before the boot file", {"--cpu-only", "--timeout", "5", "{dir}/missing.bin"}, no_boot_file()},
    {"a boot file between options", {"--cpu-only", "{dir}/missing.bin", "--strict-imports"}, no_boot_file()},
    {"a directory as the boot file", {"{dir}"}, "ERROR: cannot open boot file; run prepare.py first: {dir}: Is a directory\n"},
    {"an empty boot file", {"{dir}/empty.bin"}, "ERROR: bad boot file signature: {dir}/empty.bin: empty file\n"},
    {"a boot file of another kind", {"{dir}/long.profile"}, "ERROR: bad boot file signature: {dir}/long.profile\n"},
    {"a truncated boot file", {"{dir}/short.bin"}, "ERROR: truncated boot file: {dir}/short.bin\n"},
    {"a valid content profile", {"{dir}/missing.bin", "--cpu-only", "--content-profile", "{dir}/good.profile"},
     no_boot_file()},
    // Mounts: only with --app0, which must name a directory that can be mounted, as must every --mount.
    {"a mount without --app0", {"--mount", "/data2=host", "{dir}/missing.bin"},
     "Warning: --mount /data2=host ignored: mounts are made only with --app0\n" + no_boot_file()},
    {"eight mounts without --app0", eight_mounts(), eight_ignored_mounts()},
    {"--app0 naming a file", {"{dir}/missing.bin", "--app0", "{dir}/good.profile"},
     "Bad --app0 {dir}/good.profile: Not a directory\n"},
    {"--app0 naming a missing directory", {"{dir}/missing.bin", "--app0", "{dir}/none"},
     "Bad --app0 {dir}/none: No such file or directory\n"},
    {"--app0 of 5000 characters", {"{dir}/missing.bin", "--app0", long_directory},
     "Bad --app0 " + long_directory + ": longer than 511 characters\n"},
    {"a mount of a missing directory", {"{dir}/missing.bin", "--app0", "{dir}", "--mount", "/data2={dir}/none"},
     "Cannot mount /data2={dir}/none: No such file or directory\n"},
    {"a mount of a file", {"{dir}/missing.bin", "--app0", "{dir}", "--mount", "/data2={dir}/good.profile"},
     "Cannot mount /data2={dir}/good.profile: Not a directory\n"},
    // A rewrite table is read even where the processor needs none (ZELTOR_CPU_CHECK=0 here): a bad one is
    // reported and the run goes on.
    {"a rewrite table that does not exist", {"{guest}/core.v6.bin", "--cpu-only", "--isa-rewrite", "{dir}/none.isa"},
     "ISA: cannot open rewrite table {dir}/none.isa: No such file or directory\n", 0, "", true},
    {"a rewrite table that is no table", {"--isa-rewrite", "{dir}/long.profile", "--cpu-only", "{guest}/core.v6.bin"},
     "ISA: not a QXISA1 table: {dir}/long.profile\n", 0, "", true},
    {"a rewrite table that is a directory", {"{guest}/core.v6.bin", "--cpu-only", "--isa-rewrite", "{dir}"},
     "ISA: not a QXISA1 table: {dir}: Is a directory\n", 0, "", true},
    {"a rewrite table of another image", {"{guest}/core.v6.bin", "--cpu-only", "--isa-rewrite", "{dir}/other.isa"},
     "ISA: rewrite table {dir}/other.isa was made for another image; not used\n", 0, "", true},
    // Patch files are applied to the loaded image.
    {"a patch file that does not exist", {"{guest}/core.v6.bin", "--cpu-only", "--patches", "{dir}/none.patch"},
     "ERROR: invalid patch file: {dir}/none.patch: No such file or directory\n", 1, "", true},
    {"a patch file that is a directory", {"{guest}/core.v6.bin", "--cpu-only", "--patches", "{dir}"},
     "ERROR: invalid patch file: {dir}: Is a directory\n", 1, "", true},
    {"an empty patch file", {"{guest}/core.v6.bin", "--cpu-only", "--patches", "{dir}/empty.bin"},
     "ERROR: invalid patch file: {dir}/empty.bin: empty file\n", 1, "", true},
    {"a patch file of another kind", {"{guest}/core.v6.bin", "--cpu-only", "--patches", "{dir}/long.profile"},
     "ERROR: invalid patch file: {dir}/long.profile: no QXPATCH2 magic\n", 1, "", true},
    {"a truncated patch file", {"{guest}/core.v6.bin", "--cpu-only", "--patches", "{dir}/short.patch"},
     "ERROR: truncated boot file: {dir}/short.patch: the patch file ends early\n", 1, "", true},
};

std::string with_paths(std::string text, const std::string& dir) {
    for (const auto& [name, path] : {std::pair<std::string, std::string>{"{dir}", dir}, {"{guest}", guest_dir}})
        for (size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + path.size()))
            text.replace(at, name.size(), path);
    return text;
}

TEST_F(Startup, CommandLineErrorsEndStartUpWithTheirMessage) {
    const std::string params("\1\0\0\0\2\0\0\0\3\0\0\0\4\0\0\0\5\0\0\0", 20);
    write_file("good.profile", "QXCONT01" + params);
    write_file("long.profile", "QXCONT01" + params + "x");
    write_file("short.profile", "QXCONT01" + params.substr(1));
    write_file("magic.profile", "QXCONT02" + params);
    write_file("empty.bin", "");
    write_file("short.bin", "QXVANTO6" + std::string(8, '\0'));
    write_file("short.patch", "QXPATCH2" + std::string(12, '\0'));
    // A table without sites for an image of one byte.
    std::string table("QXISA1\0\0\1\0\0\0\0\0\0\0", 16);
    table.resize(64, '\0');
    write_file("other.isa", table);

    for (const command_line_case& c : command_line_cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> args = c.args;
        for (std::string& arg : args) arg = with_paths(arg, scratch.path());
        const process_result r = run(args, {"ZELTOR_CPU_CHECK=0"});
        EXPECT_EQ(r.status, c.status) << r.out;
        EXPECT_EQ(r.err, with_paths(c.err, scratch.path()));
        // Nothing else reaches standard output, not even a mount of the accepted "--mount" options.
        if (!c.boots) {
            EXPECT_EQ(r.out, with_paths(c.out, scratch.path()));
        }
    }
}

// The line names the rewritable sets this processor lacks, as the compiler's own processor probe sees them.
TEST_F(Startup, CpuFeaturesAloneReportsTheMissingSets) {
    std::string missing;
    __builtin_cpu_init();
    const std::pair<const char*, bool> sets[] = {{"MOVBE", __builtin_cpu_supports("movbe") != 0},
                                                 {"F16C", __builtin_cpu_supports("f16c") != 0},
                                                 {"BMI1", __builtin_cpu_supports("bmi") != 0},
                                                 {"LZCNT", __builtin_cpu_supports("lzcnt") != 0}};
    for (const auto& [name, present] : sets)
        if (!present) missing += (missing.empty() ? "" : ", ") + std::string(name);
    const process_result r = run({"--cpu-features"}, {"ZELTOR_CPU_CHECK="});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_EQ(r.out, missing.empty() ? "CPU: complete\n" : "CPU: missing " + missing + "\n");
    EXPECT_EQ(r.err, "");
}

// The Vulkan smoke test fills a buffer on the device and reads it back, here on lavapipe.
TEST_F(Startup, VulkanOnlyFillsAndReadsBackABuffer) {
    const process_result r = run({"--vulkan-only"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> out = split_lines(r.out);
    ASSERT_EQ(out.size(), 1u) << r.out;
    EXPECT_TRUE(starts_with(out[0], "Vulkan: ")) << out[0];
    EXPECT_NE(out[0].find("; command submission + 4096-byte readback PASS"), std::string::npos) << out[0];
}

// Without any Vulkan driver the first call fails: its text and result are printed and the mode ends with 1.
TEST_F(Startup, VulkanOnlyWithoutADriverNamesTheFailedCall) {
    const std::string nowhere = scratch.path() + "/no_driver.json";
    const process_result r = run({"--vulkan-only"}, {"VK_ICD_FILENAMES=" + nowhere, "VK_DRIVER_FILES=" + nowhere});
    EXPECT_EQ(r.status, 1) << r.out << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_NE(r.err.find("Vulkan: vkCreateInstance(&ici, NULL, &instance) returned -9\n"), std::string::npos) << r.err;
}

// ---------------------------------------------------------------------------------------------------------------
// Booted guests.

TEST_F(Startup, CoreGuestRunsLikeItsNativeBuild) {
    const process_result native = run_native("core");
    ASSERT_EQ(native.status, 0) << native.out << native.err;
    const std::vector<std::string> guest_lines = lines_with_prefix(native.out, "core: ");
    ASSERT_FALSE(guest_lines.empty());

    for (const int version : {4, 5, 6}) {
        SCOPED_TRACE("version " + std::to_string(version));
        const std::string path = guest_dir + "/core.v" + std::to_string(version) + ".bin";
        const boot_facts facts(path);
        const process_result r = run({path, "--cpu-only"});
        EXPECT_EQ(r.status, native.status) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(lines_with_prefix(r.out, "core: "), guest_lines) << r.out;

        const std::vector<std::string> out = split_lines(r.out);
        // Start-up, in its order, before the first guest line.
        const long mapped = find_prefix(out, "Mapped " + std::to_string(facts.meta->image_size) + " bytes, " +
                                                 std::to_string(facts.meta->segment_count) + " segments; applied " +
                                                 std::to_string(facts.meta->relocation_count) + " relocations at 0x");
        const long init = find_line(out, "Starting linked module 0 at image offset " +
                                             hex(facts.meta->modules[0].init) + "; native bindings=" +
                                             std::to_string(facts.meta->binding_count));
        const long init_done = find_line(out, "Module 0 initializer returned 0");
        const long base = find_prefix(out, "Guest image base 0x");
        const long entry = find_line(out, "Entering original x86-64 code at guest offset " + hex(facts.meta->entry));
        const long first_guest = find_prefix(out, "core: ");
        EXPECT_GE(mapped, 0) << r.out;
        EXPECT_GT(init, mapped);
        EXPECT_GT(init_done, init);
        EXPECT_GT(base, init_done);
        EXPECT_GT(entry, base);
        EXPECT_GT(first_guest, entry);
        if (mapped >= 0 && base >= 0) {
            EXPECT_EQ(out[size_t(mapped)].substr(out[size_t(mapped)].rfind(" at ") + 4),
                      out[size_t(base)].substr(17));
        }

        // What the guest's calls print, then exit: its request, the handlers left active, the counters.
        EXPECT_GE(find_line(out, "Runtime: _init_env returned (verified libc implementation: RET)"), 0);
        EXPECT_GE(find_line(out, "Runtime: application heap API registered"), 0);
        EXPECT_GE(find_line(out, "Runtime: process finalizer callback reached"), 0);
        const long passed = find_line(out, "core: all checks passed");
        const long exit_request = find_line(out, "Runtime: guest requested exit(0)");
        const long first_handler = find_line(out, "core: __cxa_atexit handler two");
        const long last_handler = find_line(out, "core: atexit handler A");
        const long report = find_line(out, report_line(1, 4, 3, 6));
        EXPECT_GT(exit_request, passed);
        EXPECT_GT(first_handler, exit_request);
        EXPECT_GT(last_handler, first_handler);
        EXPECT_GT(report, last_handler) << r.out;
        EXPECT_EQ(find_line(out, "Runtime: static guards acquired=3, released=2"), report + 1);
        EXPECT_GT(find_line(out, "Runtime: memory operations=7"), report);
    }
}

// A function import that nothing serves stops the process at its first call, from the game's code or from a
// linked module's initialiser.
TEST_F(Startup, UnservedImportStopsAtItsFirstCall) {
    struct unserved_case {
        const char* guest;
        const char* from;
        bool entered;
    };
    for (const unserved_case c : {unserved_case{"unsupported", "_start", true},
                                  unserved_case{"unsupported_init", "module_init", false}}) {
        SCOPED_TRACE(c.guest);
        const std::string path = guest_dir + "/" + c.guest + ".bin";
        const boot_facts facts(path);
        const process_result r = run({path, "--cpu-only"});
        const std::vector<std::string> out = split_lines(r.out);

        const std::string announce = "unsupported: calling catchReturnFromMain(0x5a7) from " + std::string(c.from) +
                                     ", returning to 0x";
        const uint64_t return_address = hex_after(out, announce);
        const long mapped = find_prefix(out, "Mapped ");
        ASSERT_GE(mapped, 0) << r.out;
        const uint64_t image_base = std::strtoull(
            out[size_t(mapped)].substr(out[size_t(mapped)].rfind(" at ") + 4).c_str(), nullptr, 16);

        const trap_seen seen = expect_trap(r, {"XKRegsFpEpk#libc", facts.import_index("XKRegsFpEpk#libc"),
                                               true, c.entered, report_line(0, 0, 0, 0)});
        EXPECT_EQ(seen.return_offset, return_address - image_base);
        EXPECT_EQ(seen.first_argument, 0x5a7u);
        EXPECT_GT(find_prefix(out, "STOP: "), find_prefix(out, announce));
        EXPECT_EQ(find_prefix(out, "Entering original") >= 0, c.entered);
        if (!c.entered) {
            EXPECT_EQ(find_prefix(out, "Module 0 initializer returned"), -1);
        }
    }
}

// Outside native mode no native binding is used, so the core guest traps at its first unbound call: with nothing
// bound (a version-1 file, --strict-imports) at _init_env, with only the runtime's symbols bound (version 2, which
// carries no bindings) at its first print. Linked modules exist only from version 3 on, and their initialisers
// run only in native mode.
TEST_F(Startup, WithoutNativeModeTheFirstUnboundCallTraps) {
    struct mode_case {
        const char* name;
        int version;
        std::vector<std::string> options;
        const char* nid_string;
        int init_env_calls;
    };
    const mode_case cases[] = {
        {"version 1", 1, {}, "bzQExy189ZI#libc", 0},
        {"--strict-imports", 6, {"--strict-imports"}, "bzQExy189ZI#libc", 0},
        {"--strict-imports, version 4", 4, {"--strict-imports"}, "bzQExy189ZI#libc", 0},
    };
    for (const mode_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = guest_dir + "/core.v" + std::to_string(c.version) + ".bin";
        const boot_facts facts(path);
        std::vector<std::string> args = {path, "--cpu-only"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const process_result r = run(args);
        expect_trap(r, {c.nid_string, facts.import_index(c.nid_string), c.version >= 3, true,
                        report_line(c.init_env_calls, 0, 0, 0)});
        const std::vector<std::string> out = split_lines(r.out);
        EXPECT_EQ(find_prefix(out, "Starting linked module"), -1);
        EXPECT_EQ(find_prefix(out, "core: "), -1);
        EXPECT_EQ(find_line(out, "Runtime: _init_env returned (verified libc implementation: RET)") >= 0,
                  c.init_env_calls == 1);
    }
}

// With --strict-imports the data imports stay unbound too: the sample's first read of the stack-protector word
// stops the process with that import's name, as an unbound function import does at its first call.
TEST_F(Startup, AnUnboundDataImportStopsAtItsFirstUse) {
    const std::string path = guest_dir + "/sample.bin";
    const boot_facts facts(path);
    const process_result r = run({"--strict-imports", "--cpu-only", path});
    EXPECT_EQ(r.status, 20) << r.err;
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> out = split_lines(r.out);
    const long stop = find_line(out, "STOP: first unsupported PS4 import: f7uOxY9mM1U#libkernel (index " +
                                         std::to_string(facts.import_index("f7uOxY9mM1U#libkernel")) + ")");
    ASSERT_GE(stop, 0) << r.out;
    ASSERT_GT(out.size(), size_t(stop) + 2) << r.out;
    EXPECT_EQ(out[size_t(stop) + 1], "API: __stack_chk_guard");
    EXPECT_TRUE(starts_with(out[size_t(stop) + 2], "Data import used by the instruction at guest offset 0x"))
        << out[size_t(stop) + 2];
    EXPECT_GT(find_line(out, report_line(0, 0, 0, 0)), stop) << r.out;
    EXPECT_EQ(out.back(), entered_line);
}

TEST_F(Startup, CheckImportsListsTheUnboundImports) {
    struct listing_case {
        const char* name;
        const char* guest;
        std::vector<std::string> options;
        std::vector<std::string> missing;  // "all": every import the relocations name
    };
    const listing_case cases[] = {
        {"nothing missing", "core.v6", {}, {}},
        {"an unserved import", "unsupported", {}, {"XKRegsFpEpk#libc"}},
        {"--strict-imports", "unsupported", {"--strict-imports"}, {"all"}},
        {"version 1", "core.v1", {}, {"all"}},
    };
    for (const listing_case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = guest_dir + "/" + c.guest + ".bin";
        const boot_facts facts(path);
        const std::vector<std::string> nids =
            c.missing == std::vector<std::string>{"all"} ? facts.mentioned_imports() : c.missing;
        std::vector<std::string> expected;
        for (const std::string& nid_string : nids) expected.push_back(missing_line(nid_string));

        std::vector<std::string> args = {path, "--cpu-only", "--check-imports"};
        args.insert(args.end(), c.options.begin(), c.options.end());
        const process_result r = run(args);
        EXPECT_EQ(r.status, nids.empty() ? 0 : 1) << r.err;
        EXPECT_EQ(lines_with_prefix(r.out, "MISSING: "), expected) << r.out;
        const std::vector<std::string> out = split_lines(r.out);
        ASSERT_FALSE(out.empty());
        EXPECT_EQ(out.back(), "Imports: " + std::to_string(nids.size()) + " missing");
        // The listing ends start-up: no code of the guest runs.
        EXPECT_EQ(find_prefix(out, "Starting linked module"), -1);
        EXPECT_EQ(find_prefix(out, "Entering original"), -1);
    }
}

// Without --cpu-only the GPU layer comes up (it needs a display for its window) before the image is bound.
TEST_F(Startup, WithoutCpuOnlyTheGpuLayerStartsFirst) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs an X display (ctest runs under scripts/with-display)";
    const process_result r = run({guest_dir + "/core.v6.bin"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    const std::vector<std::string> lines = split_lines(r.out);
    const int ready = find_prefix(lines, "GPU: window and Vulkan presenter ready; SDK 0x");
    EXPECT_NE(ready, -1) << r.out;
    EXPECT_LT(ready, find_prefix(lines, "Mapped ")) << "the GPU layer starts before the imports are bound";
    EXPECT_EQ(lines_with_prefix(r.out, "core: "), lines_with_prefix(run_native("core").out, "core: "));
}

// Native bindings: the fallback guest's own zeltor_mix and zeltor_words always serve; a library named in
// ZELTOR_NATIVE_LIBS (or in its older name BRANNIK_NATIVE_LIBS, which never overrides the new one) is left to the
// bindings entirely, so strlen comes from the image and exit, which has no binding, traps.
TEST_F(Startup, NativeLibsLeaveALibraryToTheImage) {
    const process_result native = run_native("fallback");
    ASSERT_EQ(native.status, 42) << native.out << native.err;
    const std::vector<std::string> image_lines = lines_with_prefix(native.out, "fallback: ");
    std::vector<std::string> runtime_lines = image_lines;
    for (std::string& line : runtime_lines)
        if (line == "fallback: strlen served by the image") line = "fallback: strlen served by the runtime";
    ASSERT_NE(runtime_lines, image_lines);

    // Older-prefix entries: `count` of them in an environment of their own, BRANNIK_NATIVE_LIBS=libc last,
    // padded to `length` characters.
    const auto older_entries = [](int count, size_t length) {
        std::vector<std::string> env;
        for (int i = 1; i < count; ++i) env.push_back("BRANNIK_UNUSED_" + std::to_string(i) + "=1");
        std::string libc = "BRANNIK_NATIVE_LIBS=libc,";
        libc.resize(length, 'x');
        env.push_back(libc);
        return env;
    };
    struct env_case {
        const char* name;
        std::vector<std::string> env;
        bool libc_to_image;
        bool env_alone = false;
    };
    const env_case cases[] = {
        {"no list", {}, false},
        {"an empty list", {"ZELTOR_NATIVE_LIBS="}, false},
        {"libc", {"ZELTOR_NATIVE_LIBS=libc"}, true},
        {"libc among others", {"ZELTOR_NATIVE_LIBS=libSceNet,libc,libSceHttp"}, true},
        {"a name that only begins with libc", {"ZELTOR_NATIVE_LIBS=libcore"}, false},
        {"the older name", {"BRANNIK_NATIVE_LIBS=libc"}, true},
        {"the older name beside the new one", {"BRANNIK_NATIVE_LIBS=libc", "ZELTOR_NATIVE_LIBS=libSceNet"}, false},
        {"the older name beside an empty new one", {"BRANNIK_NATIVE_LIBS=libc", "ZELTOR_NATIVE_LIBS="}, false},
        // Only the first 32 older entries of at most 1023 characters each are copied.
        {"the 32nd older entry", older_entries(32, 40), true, true},
        {"the 33rd older entry", older_entries(33, 40), false, true},
        {"an older entry of 1023 characters", older_entries(1, 1023), true, true},
        {"an older entry of 1024 characters", older_entries(1, 1024), false, true},
    };
    const std::string path = guest_dir + "/fallback.bin";
    const boot_facts facts(path);
    for (const env_case& c : cases) {
        SCOPED_TRACE(c.name);
        const process_result r = run({path, "--cpu-only"}, c.env, c.env_alone);
        EXPECT_EQ(lines_with_prefix(r.out, "fallback: "), c.libc_to_image ? image_lines : runtime_lines) << r.out;
        if (c.libc_to_image) {
            const trap_seen seen = expect_trap(
                r, {"uMei1W9uyNo#libc", facts.import_index("uMei1W9uyNo#libc"), true, true, report_line(0, 0, 0, 0)});
            EXPECT_EQ(seen.first_argument, 42u);
        } else {
            EXPECT_EQ(r.status, 42) << r.err;
            EXPECT_GE(find_line(split_lines(r.out), "Runtime: guest requested exit(42)"), 0) << r.out;
        }

        // The listing agrees: with libc left to the image only exit is missing.
        std::vector<std::string> args = {path, "--cpu-only", "--check-imports"};
        const process_result listing = run(args, c.env, c.env_alone);
        EXPECT_EQ(lines_with_prefix(listing.out, "MISSING: "),
                  c.libc_to_image ? std::vector<std::string>{missing_line("uMei1W9uyNo#libc")}
                                  : std::vector<std::string>{})
            << listing.out;
        EXPECT_EQ(listing.status, c.libc_to_image ? 1 : 0);
    }
}

}  // namespace
