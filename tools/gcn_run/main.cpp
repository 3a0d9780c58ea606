// zeltor-gcn-run: recompiles raw GCN code as a compute shader, dispatches it on the Vulkan device with buffers the
// command line describes, and writes the buffers' final bytes to files. For running shaders by hand and for the
// execution tables.
#include <array>
#include <charconv>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/gcn_run/gcn_run_core.h"
#include "video_core/renderer_vulkan/device/vk_instance.h"

namespace {

constexpr const char* kUsage =
    "usage: zeltor-gcn-run CODE.bin --local X,Y,Z --groups X,Y,Z [--buffer ID=FILE | --buffer ID=@BYTES]...\n"
    "       [--sgpr N=VALUE]... [--sgpr-vsharp N=ID]... [--sgpr-table N=ID,ID,...]... [--dump ID=FILE]...\n"
    "       [--spirv OUT.spv] [--buffer-cache]\n"
    "--buffer-cache serves the buffers through the buffer cache and reads the written ones back through it.\n";

using GcnRun::kNumUserSgprs;

// The command line after parsing. File contents are already loaded into buffers, and the register
// lists keep the order they were given in.
struct Options {
    std::string code_path;
    std::array<uint32_t, 3> local{};
    std::array<uint32_t, 3> groups{};
    bool has_local = false;
    bool has_groups = false;
    std::map<uint32_t, std::vector<uint8_t>> buffers;
    std::vector<std::pair<uint32_t, uint32_t>> sgprs;
    std::vector<std::pair<uint32_t, uint32_t>> vsharps;
    std::vector<std::pair<uint32_t, std::vector<uint32_t>>> tables;
    std::vector<std::pair<uint32_t, std::string>> dumps;
    std::string spirv_path;
    bool buffer_cache = false;
};

// Exits the process with code 1. Because it does not return, callers can use an optional right
// after the check that calls it.
[[noreturn]] void Usage(const std::string& problem) {
    std::fprintf(stderr, "zeltor-gcn-run: %s\n%s", problem.c_str(), kUsage);
    std::exit(1);
}

// Takes decimal, or hexadecimal after 0x: "0x10" is 16 and "010" is 10. Signs, trailing characters
// and values above 32 bits give nullopt. A bare "0x" is too short for the prefix test, is read as
// decimal and fails at the x.
std::optional<uint32_t> ParseNumber(std::string_view text) {
    int base = 10;
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        text.remove_prefix(2);
        base = 16;
    }
    uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    // The end test is what refuses "12k", of which from_chars would accept the 12.
    if (text.empty() || error != std::errc{} || end != text.data() + text.size())
        return std::nullopt;
    return value;
}

// Cuts at each comma, so "1,0x2,3" gives 1, 2 and 3. An empty piece, as in "1,,2" or after a
// trailing comma, is a bad number and ends in Usage, so the list has at least one value.
std::vector<uint32_t> ParseList(std::string_view text, const std::string& what) {
    std::vector<uint32_t> values;
    while (true) {
        const size_t comma = text.find(',');
        // Without a comma the count is npos, and substr then takes all that is left.
        const auto value = ParseNumber(text.substr(0, comma));
        if (!value)
            Usage("bad number in " + what);
        values.push_back(*value);
        if (comma == std::string_view::npos)
            return values;
        text.remove_prefix(comma + 1);
    }
}

std::array<uint32_t, 3> ParseSize(std::string_view text, const std::string& what) {
    const std::vector<uint32_t> values = ParseList(text, what);
    if (values.size() != 3 || values[0] == 0 || values[1] == 0 || values[2] == 0)
        Usage(what + " takes three positive numbers X,Y,Z");
    return {values[0], values[1], values[2]};
}

// Splits "N=REST" into a number and the rest.
std::pair<uint32_t, std::string> ParseAssignment(std::string_view text, const std::string& what) {
    // Splits at the first equals sign, so a path may contain more of them: "1=a=b" gives 1 and
    // "a=b". A text without one leaves key empty, and the test below then stops before it uses
    // equals.
    const size_t equals = text.find('=');
    const auto key = equals == std::string_view::npos ? std::nullopt : ParseNumber(text.substr(0, equals));
    if (!key || equals + 1 == text.size())
        Usage(what + " takes N=VALUE");
    // The rest is not empty here, which lets the caller look at its first character.
    return {*key, std::string{text.substr(equals + 1)}};
}

// An empty file gives an empty vector, not nullopt; callers that need content test for it.
std::optional<std::vector<uint8_t>> ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    return std::vector<uint8_t>{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool WriteFile(const std::string& path, const void* data, size_t size) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out);
}

void CheckSgprs(uint32_t first, uint32_t count, const std::string& what) {
    // Written as a subtraction because first + count could wrap for a large first. Four registers
    // from 12 pass (4 > 4 is false), while from 13 they do not (4 > 3).
    if (first >= kNumUserSgprs || count > kNumUserSgprs - first)
        Usage(what + " must fit in s0 to s15");
}

// "N=NUMBER" for an option that writes `count` SGPRs from N.
std::pair<uint32_t, uint32_t> ParseRegisterNumber(std::string_view text, const std::string& what, uint32_t count) {
    // The number is a register value for --sgpr and a buffer id for --sgpr-vsharp. Whether the id
    // exists is checked at the end of ParseOptions.
    const auto [n, rest] = ParseAssignment(text, what);
    const auto number = ParseNumber(rest);
    if (!number)
        Usage("bad " + what + " value " + rest);
    CheckSgprs(n, count, what);
    return {n, *number};
}

// Reads the arguments in one pass and checks buffer ids only afterwards, so a --dump or
// --sgpr-table may come before the --buffer it names. Any problem ends in Usage, so what is
// returned is complete.
Options ParseOptions(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!arg.starts_with("--")) {
            if (!options.code_path.empty())
                Usage("more than one code file");
            options.code_path = arg;
            continue;
        }
        // Handled before the test for a following argument, since this option takes no value.
        if (arg == "--buffer-cache") {
            options.buffer_cache = true;
            continue;
        }
        if (i + 1 >= argc)
            Usage(std::string{arg} + " needs a value");
        // The next argument is taken as the value whatever it looks like, even if it starts with
        // dashes.
        const std::string_view value = argv[++i];
        if (arg == "--local") {
            options.local = ParseSize(value, "--local");
            options.has_local = true;
        } else if (arg == "--groups") {
            options.groups = ParseSize(value, "--groups");
            options.has_groups = true;
        } else if (arg == "--buffer") {
            const auto [id, source] = ParseAssignment(value, "--buffer");
            if (options.buffers.contains(id))
                Usage("buffer " + std::to_string(id) + " given twice");
            if (source[0] == '@') {
                const auto bytes = ParseNumber(std::string_view{source}.substr(1));
                if (!bytes)
                    Usage("--buffer ID=@BYTES takes a byte count");
                // The bytes start as zero: 5=@64 makes buffer 5 with 64 zero bytes.
                options.buffers[id] = std::vector<uint8_t>(*bytes);
            } else {
                auto bytes = ReadFile(source);
                if (!bytes)
                    Usage("cannot read " + source);
                options.buffers[id] = std::move(*bytes);
            }
        } else if (arg == "--sgpr") {
            options.sgprs.push_back(ParseRegisterNumber(value, "--sgpr", 1));
        } else if (arg == "--sgpr-vsharp") {
            options.vsharps.push_back(ParseRegisterNumber(value, "--sgpr-vsharp", 4));
        } else if (arg == "--sgpr-table") {
            const auto [n, text] = ParseAssignment(value, "--sgpr-table");
            // A table's address takes two registers, so the last possible N is 14.
            CheckSgprs(n, 2, "--sgpr-table");
            options.tables.emplace_back(n, ParseList(text, "--sgpr-table"));
        } else if (arg == "--dump") {
            const auto [id, path] = ParseAssignment(value, "--dump");
            options.dumps.emplace_back(id, path);
        } else if (arg == "--spirv") {
            options.spirv_path = value;
        } else {
            Usage("unknown option " + std::string{arg});
        }
    }
    if (options.code_path.empty() || !options.has_local || !options.has_groups)
        Usage("CODE.bin, --local and --groups are required");
    // Run looks the ids up with at(), which would throw an exception that main does not catch;
    // testing them here gives a readable message instead.
    const auto known = [&](uint32_t id, const char* what) {
        if (!options.buffers.contains(id))
            Usage(std::string{what} + " names buffer " + std::to_string(id) + ", which no --buffer makes");
    };
    for (const auto& [n, id] : options.vsharps)
        known(id, "--sgpr-vsharp");
    for (const auto& [n, ids] : options.tables)
        for (const uint32_t id : ids)
            known(id, "--sgpr-table");
    for (const auto& [id, path] : options.dumps)
        known(id, "--dump");
    return options;
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = ParseOptions(argc, argv);
    const auto code_bytes = ReadFile(options.code_path);
    // The size must be a multiple of 4, because the bytes are copied as they are into 32-bit code
    // words.
    if (!code_bytes || code_bytes->empty() || code_bytes->size() % 4 != 0)
        Usage("cannot read " + options.code_path + " as whole code words");
    GcnRun::Job job;
    job.code.resize(code_bytes->size() / 4);
    std::memcpy(job.code.data(), code_bytes->data(), code_bytes->size());
    job.local = options.local;
    job.groups = options.groups;
    job.buffers = options.buffers;
    job.sgprs = options.sgprs;
    job.vsharps = options.vsharps;
    job.tables = options.tables;
    job.buffer_cache = options.buffer_cache;

    try {
        // The device extensions of an X11 window, as the presenter's instance has them; no surface is made.
        Vulkan::Instance instance(Frontend::WindowSystemInfo{.type = Frontend::WindowSystemType::X11}, -1, false,
                                  false);
        // The job is moved away here; what is needed later, such as the dumps and the SPIR-V path,
        // comes from options.
        GcnRun::Run run(instance, std::move(job));
        const std::vector<uint32_t>& spirv = run.Recompile();
        // Written before the dispatch, so the module is there to look at even if the dispatch
        // fails.
        if (!options.spirv_path.empty() && !WriteFile(options.spirv_path, spirv.data(), spirv.size() * 4))
            Usage("cannot write " + options.spirv_path);
        run.Dispatch();
        // The buffers hold their final bytes only after Dispatch, so the dumps come last. A failed
        // write ends the tool with code 1 and skips the remaining dumps.
        for (const auto& [id, path] : options.dumps) {
            const std::span<const uint8_t> bytes = run.Buffer(id);
            if (!WriteFile(path, bytes.data(), bytes.size())) {
                std::fprintf(stderr, "zeltor-gcn-run: cannot write %s\n", path.c_str());
                return 1;
            }
        }
    } catch (const GcnRun::Error& error) {
        // Jobs that break a device limit get the usage text and code 1; other errors print their
        // message and return the code they carry, such as 2 for a failed Vulkan call.
        if (error.usage)
            Usage(error.what());
        std::fprintf(stderr, "zeltor-gcn-run: %s\n", error.what());
        return error.exit_code;
    }
    return 0;
}
