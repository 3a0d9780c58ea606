// Assembled GCN compute shaders run by zeltor-gcn-run on lavapipe. Each table is one shader: every lane reads its
// input word from buffer 0 and writes a record of result words to buffer 1, and every column of the record is
// compared with a C++ reference of the same computation. Each table runs twice, with the tool's own buffers and with
// its buffers served through the buffer cache, and both give the same bytes. The tool runs under the validation
// layer, whose log the test environment checks.
#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <algorithm>
#include <limits>
#include <functional>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/shader_recompiler/execution_inputs.h"
#include "tests/support/vulkan_test_env.h"

namespace {

namespace fs = std::filesystem;
using namespace gcn_run_test;

// Starts an external tool through the shell and checks the files and messages it leaves. For a
// table test, ExpectTable writes the input words to disk, RunBothWays starts the tool twice
// through RunTool, and the dump is read back and compared bit for bit with the reference
// functions. These steps share fixed file names in WorkDir, so they must run one after another,
// and a later run overwrites the files of an earlier one. The argument, refusal and atomics tests
// call RunTool themselves, because they need a failing exit code or check two runs separately.
float AsFloat(uint32_t bits) {
    return std::bit_cast<float>(bits);
}

struct ToolResult {
    // Stays -1 for a run that did not exit normally, which no expected code in these tests equals.
    int code = -1;
    std::string output;  // standard error
};

// The process id in the name keeps test processes that run side by side out of each other's files.
// Creating a directory that exists does nothing, so callers ask for the path afresh each time
// instead of storing it.
fs::path WorkDir() {
    const fs::path dir = fs::temp_directory_path() / ("zeltor-gcn-run-test-" + std::to_string(getpid()));
    fs::create_directories(dir);
    return dir;
}

// Runs the tool with the validation layer on and collects the layer's log before the next run truncates it.
ToolResult RunTool(const std::string& args) {
    const fs::path err = WorkDir() / "stderr.txt";
    // The shell splits this string into arguments and sets the layer variable for this one
    // command. Standard error goes to a file because std::system returns nothing but a status;
    // standard output is dropped.
    const std::string command = "VK_INSTANCE_LAYERS=VK_LAYER_KHRONOS_validation " + std::string(GCN_RUN_TOOL) + " " +
                                args + " 2>" + err.string() + " >/dev/null";
    const int status = std::system(command.c_str());
    ToolResult result;
    // std::system returns a wait status, not an exit code: an exit with 23 has to be unpacked
    // before it can be compared with 23.
    result.code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::ifstream in(err);
    result.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    vulkan_test::ValidationErrors();
    return result;
}

std::string ReadBytes(const fs::path& path) {
    // A file that cannot be opened reads as an empty string, so a dump that was not written shows
    // up as a difference in the caller and not as an error here.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Runs the tool twice, with its own buffers and with the buffers served through the buffer cache (read back by its
// readback path); both runs succeed and dump identical bytes. The dumps are left as the second run wrote them.
void RunBothWays(const std::string& args, const std::vector<fs::path>& dumps) {
    // ASSERT_EQ returns from this function alone, so a caller has to ask HasFatalFailure before it
    // uses the dumps.
    const ToolResult plain = RunTool(args);
    ASSERT_EQ(plain.code, 0) << plain.output;
    std::vector<std::string> first;
    for (const fs::path& dump : dumps) {
        first.push_back(ReadBytes(dump));
        // Without the removal, a second run that wrote no dump would be compared with the first
        // run's file and pass.
        fs::remove(dump);
    }
    const ToolResult cached = RunTool(args + " --buffer-cache");
    ASSERT_EQ(cached.code, 0) << "--buffer-cache\n" << cached.output;
    // The comparison is wrapped in EXPECT_TRUE so that a mismatch prints the path and not two
    // whole binary dumps.
    for (size_t i = 0; i < dumps.size(); ++i)
        EXPECT_TRUE(ReadBytes(dumps[i]) == first[i]) << dumps[i] << " differs with --buffer-cache";
}

void WriteWords(const fs::path& path, const std::vector<uint32_t>& words) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    // Words go out in the host's byte order, four bytes each: 128 input words make a file of 512
    // bytes.
    out.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(words.size() * 4));
}

// One result word of a lane's record, from the lane's global id and input word.
struct Column {
    // Names the column in failure messages; it takes no part in the comparison.
    const char* what;
    // Returns the raw 32 bits expected in the buffer. Float results are turned into bits first, so
    // a wrong sign of zero or a last-bit rounding difference counts as a failure.
    std::function<uint32_t(uint32_t id, uint32_t in)> reference;
};

struct Table {
    const char* shader;
    uint32_t local;   // lanes per workgroup (x)
    uint32_t groups;  // workgroups (x)
    // Gives the input word of a lane from its global id. It must return the same word on repeated
    // calls, since some references call it again for a neighbour's word.
    std::function<uint32_t(uint32_t id)> input;
    // The order is the order of words in the record, and the number of columns sets the record's
    // size in the output buffer.
    std::vector<Column> columns;
    // How the shader finds its buffers: V#s of buffer 0 in s[0:3] and buffer 1 in s[4:7] unless given.
    std::string registers = "--sgpr-vsharp 0=0 --sgpr-vsharp 4=1";
};

void ExpectTable(const Table& table) {
    const uint32_t lanes = table.local * table.groups;
    std::vector<uint32_t> input(lanes);
    for (uint32_t id = 0; id < lanes; ++id)
        input[id] = table.input(id);
    const fs::path in = WorkDir() / "in.bin";
    const fs::path out = WorkDir() / "out.bin";
    const fs::path spv = WorkDir() / "shader.spv";
    WriteWords(in, input);
    // Buffer 1 gets exactly one record per lane. With 64 lanes, 2 groups and 4 columns that is 128
    // * 4 * 4 = 2048 bytes.
    const size_t record = table.columns.size();
    RunBothWays(Fixture(table.shader) + " --local " + std::to_string(table.local) + ",1,1 --groups " +
                    std::to_string(table.groups) + ",1,1 --buffer 0=" + in.string() + " --buffer 1=@" +
                    std::to_string(lanes * record * 4) + " " + table.registers + " --dump 1=" + out.string() +
                    " --spirv " + spv.string(),
                {out});
    // A failed assertion inside RunBothWays does not leave this function, and the files read below
    // might then be absent or left over from an earlier table.
    if (::testing::Test::HasFatalFailure())
        return;
    // The text equals "valid" and a newline only if the validator exits with success and prints
    // nothing, so a mere warning fails too. Both runs write the same path, so the module checked
    // is the one from the buffer cache run.
    EXPECT_EQ(vulkan_test::RunCommand("spirv-val " + spv.string() + " 2>&1 && echo valid"), "valid\n");

    const std::vector<uint32_t> words = ReadWords(out);
    // The size is asserted before the loop because the loop indexes words without a check of its
    // own.
    ASSERT_EQ(words.size(), lanes * record);
    for (uint32_t id = 0; id < lanes; ++id) {
        for (size_t c = 0; c < record; ++c) {
            const uint32_t want = table.columns[c].reference(id, input[id]);
            // Records lie one after another by global id: with 4 columns, lane 3's column 2 is
            // word 3 * 4 + 2 = 14.
            const uint32_t got = words[id * record + c];
            EXPECT_EQ(got, want) << table.shader << " lane " << id << " " << table.columns[c].what << ": got "
                                 << AsFloat(got) << " want " << AsFloat(want);
        }
    }
}

TEST(GcnRun, VectorArithmeticOnBufferLoadsAndStores) {
    // The v_mad_f32 reference uses the first column's sum as its addend: x = 3 gives 3 * 2 + (1 +
    // 3) = 10. The integer column stays well inside 24 bits, since the largest id, 127, gives 127
    // * 127 + 7 = 16136.
    ExpectTable({"vector_alu", 64, 2, VectorAluInput,
                 {
                     {"v_add_f32 1.0", [](uint32_t, uint32_t x) { return F(1.0f + AsFloat(x)); }},
                     {"v_mul_f32", [](uint32_t, uint32_t x) { return F(AsFloat(x) * AsFloat(x)); }},
                     {"v_mad_f32", [](uint32_t, uint32_t x) { return F(AsFloat(x) * 2.0f + (1.0f + AsFloat(x))); }},
                     {"v_mad_u32_u24", [](uint32_t id, uint32_t) { return id * id + 7; }},
                 }});
}

}  // namespace

namespace {

// The SOPK compares of scalar_alu.s, bit n set where compare n holds: the _U32 forms take the immediate
// zero-extended, the _I32 forms sign-extended.
uint32_t SopkCompareBits(uint32_t s8) {
    // The value of a decides bits 2, 3 and 4 alone. With s8 = 10 it is 1000, below 0x8000, so of
    // those three bits only bit 4 is set and the whole result is 0xD1.
    const uint32_t a = s8 * 100;
    // This value tells the two extensions apart. It equals the immediate 0xFFFF only if that is
    // zero-extended, and it is greater than the same immediate in a signed compare only if that is
    // sign-extended to -1.
    const uint32_t b = 0xFFFF;
    const int32_t c = -0x8000;
    // The position in this array is the bit number, so the order has to match the order in which
    // the shader collects its compares.
    const bool holds[] = {b == 0xFFFFu, b != 0xFFFFu, a > 0x8000u,        a >= 0xFFFFu,
                          a < 0x8000u,  b <= 0x8000u, Signed(b) > -1, c == -0x8000};
    uint32_t bits = 0;
    for (size_t n = 0; n < std::size(holds); ++n)
        bits |= uint32_t{holds[n]} << n;
    return bits;
}

TEST(GcnRun, ScalarAluFeedsVectorOperations) {
    // Being constexpr, the value can be used in the lambdas below without a capture, and the same
    // constant is passed to the tool as s8.
    constexpr uint32_t s8 = kScalarAluS8;
    Table table{"scalar_alu", 64, 2, ScalarAluInput,
                {
                    {"s_add_u32 to v_mov", [](uint32_t, uint32_t) { return s8 + 100; }},
                    {"s_lshl_b32 + x", [](uint32_t, uint32_t x) { return (s8 << 3) + x; }},
                    {"s_mul_i32 by group id", [](uint32_t id, uint32_t) { return s8 * (id / 64); }},
                    {"s_xor_b32 - id", [](uint32_t id, uint32_t) { return (s8 ^ 0xFF) - id; }},
                    {"s_cmpk compares", [](uint32_t, uint32_t) { return SopkCompareBits(s8); }},
                }};
    // Appended, not assigned, so that the default buffer descriptors in s[0:7] stay in place. The
    // group id column is 0 for lanes 0 to 63 and s8 for lanes 64 to 127.
    table.registers += " --sgpr 8=" + std::to_string(s8);
    ExpectTable(table);
}

TEST(GcnRun, ComparesDriveSelectsExecAndLoops) {
    // Traced for x = -3: the select keeps x, the write under EXEC gives 0, five trips give -15
    // modulo 2^32, and -3 & 7 is 5, so the lane loop gives 15. For x = 12 the columns are 64, 1,
    // 60 and 12.
    ExpectTable({"compare_branch", 64, 2, CompareBranchInput,
                 {
                     {"v_cndmask on x < 10", [](uint32_t, uint32_t x) { return Signed(x) < 10 ? x : 64u; }},
                     {"write under EXEC of x > 0", [](uint32_t, uint32_t x) { return Signed(x) > 0 ? 1u : 0u; }},
                     {"scalar loop of 5 trips", [](uint32_t, uint32_t x) { return 5 * x; }},
                     {"lane loop of x & 7 trips", [](uint32_t, uint32_t x) { return 3 * (x & 7); }},
                 }});
}

// Float to integer, saturating: NaN gives 0.
template <typename Int>
uint32_t Saturate(double value) {
    // NaN has to leave before the clamp: it compares false with both bounds, would pass through
    // unchanged, and its conversion to an integer is undefined in C++.
    if (std::isnan(value))
        return 0;
    // A double holds both limits of a 32-bit type exactly. A float would round 2147483647 up to
    // 2147483648, which no longer fits the type.
    const double low = static_cast<double>(std::numeric_limits<Int>::min());
    const double high = static_cast<double>(std::numeric_limits<Int>::max());
    // After the clamp the cast is in range: 3e9 as int32_t becomes 0x7FFFFFFF, and -1 as uint32_t
    // becomes 0. The outer cast keeps the bits of a negative result, so -5 becomes 0xFFFFFFFB.
    return static_cast<uint32_t>(static_cast<Int>(std::clamp(value, low, high)));
}

TEST(GcnRun, ConversionsAtEdgeValues) {
    // One workgroup with a lane for each edge value. The same word serves as a float in some
    // columns and as an integer in others. For -1.5 truncation gives -1, the floor form gives -2
    // and the unsigned form gives 0.
    ExpectTable({"conversions", static_cast<uint32_t>(kConversionInputs.size()), 1,
                 ConversionInput,
                 {
                     {"v_cvt_i32_f32", [](uint32_t, uint32_t x) { return Saturate<int32_t>(std::trunc(AsFloat(x))); }},
                     {"v_cvt_u32_f32", [](uint32_t, uint32_t x) { return Saturate<uint32_t>(std::trunc(AsFloat(x))); }},
                     {"v_cvt_f32_i32", [](uint32_t, uint32_t x) { return F(static_cast<float>(Signed(x))); }},
                     {"v_cvt_f32_u32", [](uint32_t, uint32_t x) { return F(static_cast<float>(x)); }},
                     {"v_cvt_flr_i32_f32",
                      [](uint32_t, uint32_t x) { return Saturate<int32_t>(std::floor(AsFloat(x))); }},
                 }});
}

TEST(GcnRun, SharedMemoryAcrossABarrier) {
    // A reference receives its own lane's word alone, so the lambdas capture the input function to
    // compute the word of the lane they read from. Lane 70 starts from group base 64 and mirrors
    // to 64 + 63 - 6 = 121; its other partner is 70 ^ 1 = 71, in the same group.
    const auto input = LdsInput;
    ExpectTable({"lds", 64, 2, input,
                 {
                     {"word 63 - local x", [input](uint32_t id, uint32_t) { return input(id / 64 * 64 + 63 - id % 64); }},
                     {"word local x ^ 1", [input](uint32_t id, uint32_t) { return input(id ^ 1); }},
                 }});
}

TEST(GcnRun, SharedMemoryAtomicAddAcrossTheWorkgroup) {
    const auto input = LdsAtomicInput;
    ExpectTable({"lds_atomic", 64, 2, input,
                 {
                     {"sum over the workgroup",
                      [input](uint32_t id, uint32_t) {
                          // The sum wraps modulo 2^32 and does not depend on the order of the
                          // adds, so the two runs can be compared byte for byte although lanes may
                          // reach the atomic in a different order.
                          uint32_t sum = 0;
                          // The bounds are those of the lane's own workgroup: lane 70 sums lanes
                          // 64 to 127, and each lane of that group expects the same total.
                          for (uint32_t lane = id / 64 * 64; lane < id / 64 * 64 + 64; ++lane)
                              sum += input(lane);
                          return sum;
                      }},
                 }});
}

TEST(GcnRun, HalfwordSharedMemoryAcrossABarrier) {
    const auto input = LdsHalvesInput;
    // The whole result word is compared with the masked value, so the upper 16 bits must be zero
    // after the load. Lane 3 expects the low half of lane 60's input.
    ExpectTable({"lds_halves", 64, 2, input,
                 {
                     {"halfword 63 - local x",
                      [input](uint32_t id, uint32_t) { return input(id / 64 * 64 + 63 - id % 64) & 0xFFFF; }},
                 }});
}

TEST(GcnRun, FloatCarriedAroundALoop) {
    ExpectTable({"float_loop", 64, 2, VectorAluInput,
                 {
                     {"x * 0.5 + 4 adds of x",
                      [](uint32_t, uint32_t x) {
                          // The additions are repeated one by one, not folded into x * 4.5,
                          // because each float add rounds and the bits must match. For x = 2 the
                          // sum goes 1, 3, 5, 7, 9.
                          float sum = AsFloat(x) * 0.5f;
                          for (int trip = 0; trip < 4; ++trip)
                              sum += AsFloat(x);
                          return F(sum);
                      }},
                 }});
}

TEST(GcnRun, LanesWrittenAndReadBack) {
    // The references ignore both id and input: a value read from one lane is a scalar, so the
    // lanes of both groups have to store the same 77 and 99.
    ExpectTable({"lane_select", 64, 2, ScalarAluInput,
                 {
                     {"v_readlane of lane 2", [](uint32_t, uint32_t) { return 77u; }},
                     {"v_readlane of lane 5", [](uint32_t, uint32_t) { return 99u; }},
                 }});
}

TEST(GcnRun, DescriptorsThroughATablePointer) {
    Table table{"table_walk", 64, 2, TableWalkInput,
                {
                    {"x + id", [](uint32_t id, uint32_t x) { return x + id; }},
                    {"x * 3", [](uint32_t, uint32_t x) { return x * 3; }},
                }};
    // Replaces the default, so the shader gets no descriptors directly in registers and has to
    // reach buffers 0 and 1, in that order, through the table.
    table.registers = "--sgpr-table 0=0,1";
    ExpectTable(table);
}

}  // namespace

namespace {

TEST(GcnRun, BadArgumentsGiveUsageAndExitOne) {
    const std::string code = Fixture("vector_alu");
    const std::string odd = (WorkDir() / "odd.bin").string();
    // The temporary stream closes at the end of this statement, so the three bytes are on disk
    // before the tool opens the file. Three bytes are not a whole number of 32-bit words.
    std::ofstream(odd, std::ios::binary) << "abc";
    // A complete set of arguments with a trailing space, so that a case built on it differs from a
    // good call by the piece it appends.
    const std::string run = code + " --local 64,1,1 --groups 1,1,1 --buffer 0=@256 ";
    // Some cases depend on the prefix: buffer 0 is given a second time, and buffers 3 and 5 are
    // named but not given. A descriptor takes four registers, so one at s13 would need s16, which
    // is refused on its own as well.
    const std::vector<std::string> cases = {
        "",
        code + " --local 64,1,1",
        code + " --groups 1,1,1",
        code + " --local 0,1,1 --groups 1,1,1",
        code + " --local 64,1 --groups 1,1,1",
        code + " --local 64,1,1,1 --groups 1,1,1",
        code + " --local 64,1,1 --groups 1,x,1",
        code + " --local 64,1,1 --groups",
        code + " --local 2048,1,1 --groups 1,1,1",
        code + " --local 64,64,1 --groups 1,1,1",
        code + " --local 64,1,1 --groups 1,1,4294967295",
        run + "--buffer 1=@abc",
        run + "--buffer 1=" + (WorkDir() / "missing.bin").string(),
        run + "--buffer 0=@16",
        run + "--sgpr 16=1",
        run + "--sgpr 0=zz",
        run + "--sgpr 0",
        run + "--sgpr-vsharp 13=0",
        run + "--sgpr-vsharp 0=5",
        run + "--sgpr-table 15=0",
        run + "--sgpr-table 0=0,,1",
        run + "--dump 3=" + (WorkDir() / "x.bin").string(),
        run + "--frobnicate 1",
        run + code,
        (WorkDir() / "missing.bin").string() + " --local 64,1,1 --groups 1,1,1",
        odd + " --local 64,1,1 --groups 1,1,1",
    };
    for (const std::string& args : cases) {
        const ToolResult result = RunTool(args);
        // Exit code 1 marks a bad command line, as distinct from the 23 of a refused shader, and
        // the usage text must come with it on standard error.
        EXPECT_EQ(result.code, 1) << args << "\n" << result.output;
        EXPECT_NE(result.output.find("usage: zeltor-gcn-run CODE.bin"), std::string::npos) << args;
    }
}

TEST(GcnRun, ARefusedShaderEndsAsTheSystemEndsIt) {
    // The arguments themselves are valid here, so the run gets as far as translation. The messages
    // are checked along with the code, since 23 alone would not show which opcode was refused.
    const ToolResult result = RunTool(Fixture("refused") + " --local 1,1,1 --groups 1,1,1");
    EXPECT_EQ(result.code, 23) << result.output;
    EXPECT_NE(result.output.find("Unknown opcode S_LSHR_B64"), std::string::npos) << result.output;
    EXPECT_NE(result.output.find("Shader translation has failed"), std::string::npos) << result.output;
}

}  // namespace

namespace {

// Every lane applies one atomic of each kind to a single accumulator word per kind.
TEST(GcnRun, BufferAtomicsFromEveryLaneOnOneWord) {
    using namespace atomics;
    std::vector<uint32_t> input(kLanes);
    for (uint32_t id = 0; id < kLanes; ++id)
        input[id] = Input(id);
    const fs::path in = WorkDir() / "in.bin";
    const fs::path acc = WorkDir() / "acc.bin";
    const fs::path out = WorkDir() / "out.bin";
    // The final accumulators go to a file of their own, so acc.bin keeps its initial values and
    // the second way starts from the same state as the first.
    const fs::path acc_out = WorkDir() / "acc_out.bin";
    const fs::path spv = WorkDir() / "shader.spv";
    WriteWords(in, input);
    WriteWords(acc, kInitial);
    // The lanes' order differs from run to run, so each way is checked on its own.
    for (const char* way : {"", " --buffer-cache"}) {
        // Two groups of 64 lanes share the accumulators in buffer 2, while buffer 1 has room for
        // three words, 12 bytes, per lane.
        const ToolResult result = RunTool(Fixture("buffer_atomic") + " --local 64,1,1 --groups 2,1,1 --buffer 0=" +
                                          in.string() + " --buffer 1=@" + std::to_string(kLanes * 12) +
                                          " --buffer 2=" + acc.string() +
                                          " --sgpr-vsharp 0=0 --sgpr-vsharp 4=1 --sgpr-vsharp 8=2" + " --dump 1=" +
                                          out.string() + " --dump 2=" + acc_out.string() + " --spirv " +
                                          spv.string() + way);
        ASSERT_EQ(result.code, 0) << way << "\n" << result.output;
        EXPECT_EQ(vulkan_test::RunCommand("spirv-val " + spv.string() + " 2>&1 && echo valid"), "valid\n");
        // Adds the way to failures reported from ExpectResults, which is not told which of the two
        // runs it is looking at.
        SCOPED_TRACE(way);
        ExpectResults(ReadWords(acc_out), ReadWords(out));
    }
}

}  // namespace
