// The boot-file reader against files made by the packer from a real guest: every version read back, and every
// check reached through a malformed copy, both through the reader and through the zeltor executable.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "runtime/boot_file.h"
#include "tests/support/run_process.h"

namespace {

using test_support::process_result;
using test_support::read_whole_file;
using test_support::run_process;

const std::string guest_dir = ZELTOR_GUEST_DIR;
const std::string packer = ZELTOR_PACKER_PATH;
const std::string python = ZELTOR_PYTHON;
const std::string zeltor = ZELTOR_EXECUTABLE;
// The page size handed to the reader. Cases below are built from it, such as a data addend of
// 4096, which is refused, and 4095, which is accepted.
constexpr uint64_t page = 4096;

// The packer's knobs take numbers in this form: 4096 becomes "0x1000". The cast makes the argument
// match %llx on platforms where uint64_t is unsigned long.
std::string hex(uint64_t v) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%llx", (unsigned long long)v);
    return text;
}

// What one read gives. The image stays empty when the metadata was refused, and good() moves the
// metadata out to keep it.
struct read_result {
    // Null means that the file was accepted, otherwise it is the reader's message.
    const char* error = nullptr;
    std::unique_ptr<boot_metadata> meta = std::make_unique<boot_metadata>();
    std::string image;
};

// Both steps use the same source, because the image is read from where the metadata ended. The
// image buffer is sized from image_size only after the metadata passed its checks, so a malformed
// size is never allocated here. An error of the second step is reported in the same field as one
// of the first.
read_result read_boot(const std::string& bytes) {
    read_result r;
    boot_memory_source source(bytes.data(), bytes.size());
    r.error = boot_read_metadata(source, *r.meta, page);
    if (r.error) return r;
    r.image.assign(r.meta->image_size, '\0');
    r.error = boot_read_image(source, *r.meta, r.image.data());
    return r;
}

std::string versions_file(unsigned v) {
    return guest_dir + "/versions.v" + std::to_string(v) + ".bin";
}

// Facts of the well-formed file of one version, from which the malformed copies are made.
struct good_file {
    std::unique_ptr<boot_metadata> meta;
    uint64_t file_size;
    // Lets a case cut the file inside the names: 100 bytes past this point is a cut there.
    uint64_t names_offset;  // file offset of the import names

    // The flags must match exactly, so asking for a read-only segment does not find the code,
    // which can be read and executed. When nothing matches, the failure is recorded and the first
    // segment is returned, which keeps the reference valid and lets the run go on.
    const boot_segment& segment(uint64_t flags) const {
        for (uint64_t i = 0; i < meta->segment_count; ++i)
            if (meta->segments[i].flags == flags) return meta->segments[i];
        ADD_FAILURE() << "no segment with flags " << flags;
        return meta->segments[0];
    }
    const boot_segment& text() const { return segment(boot_segment_execute | boot_segment_read); }
    const boot_segment& rodata() const { return segment(boot_segment_read); }
    const boot_segment& data() const { return segment(boot_segment_read | boot_segment_write); }
    // One past the segment's last byte, as an image offset. An eight-byte relocation at end - 8
    // just fits, while one at end - 7 runs over by a byte.
    uint64_t end(const boot_segment& s) const { return s.offset + s.size; }
    // An image offset inside the linked module that no segment maps: the gap after the code.
    uint64_t gap() const { return end(text()) + 16; }
    // The kinds are indexed by import, and zero means that the import has no native binding. The
    // case with two bindings for one import needs an index that is already bound.
    uint64_t first_binding() const {
        for (uint64_t i = 0; i < meta->import_count; ++i)
            if (meta->native_kinds[i]) return i;
        ADD_FAILURE() << "no native binding";
        return 0;
    }
};

// Reads the file of a version at its first use and keeps the facts for the rest of the process, so
// many cases share one read. The returned reference stays valid because the array is static.
const good_file& good(unsigned version) {
    // Indexed by the version itself, 1 to 6, so entry 0 stays unused.
    static good_file files[7];
    good_file& g = files[version];
    if (!g.meta) {
        const std::string bytes = read_whole_file(versions_file(version));
        read_result r = read_boot(bytes);
        EXPECT_EQ(r.error, nullptr) << "version " << version << ": " << (r.error ? r.error : "");
        g.meta = std::move(r.meta);
        g.file_size = bytes.size();
        // Counted back from the end of the file, where the names, the relocations of 32 bytes each
        // and the image follow one another. With a file of 10000 bytes, an image of 4096 and 10
        // relocations, the names end at 10000 - 4096 - 320 = 5584 and begin one name size per
        // import before that. Reading from the end spares the test the sizes of the versions'
        // different heads.
        g.names_offset = g.file_size - g.meta->image_size - g.meta->relocation_count * 32 -
                         g.meta->import_count * boot_import_name_size;
    }
    return g;
}

class BootFile : public ::testing::Test {
protected:
    // Each test gets its own directory, so the packed copies of different tests do not meet.
    test_support::scratch_directory scratch{"boot-file"};

    // Packs the guest's ELF again with the given knobs added and returns the path of the result.
    // Each call within a test writes the same case.bin, so a file must be read or run before the
    // next call. A failing packer is recorded as a test failure, but the path is returned all the
    // same.
    std::string pack(unsigned version, const std::vector<std::string>& knobs) {
        const std::string out = scratch.path() + "/case.bin";
        std::vector<std::string> argv = {python, packer, "--imports", ZELTOR_GUEST_IMPORTS, "--version",
                                         std::to_string(version)};
        // Dynamic modules are given for version 6 alone, in the form path=prefix. Their order
        // matters: dynamic[0] in a knob is libalpha and dynamic[1] is libbeta, and knob values
        // worked out from the good version 6 file must fit the copy packed here.
        if (version == 6)
            for (const char* module : {"/app0/sce_module/libalpha.prx=alpha_", "libbeta.prx=beta_"})
                argv.insert(argv.end(), {"--dynamic-module", module});
        argv.insert(argv.end(), knobs.begin(), knobs.end());
        argv.insert(argv.end(), {guest_dir + "/versions.elf", "-o", out});
        const process_result r = run_process(argv, scratch.path());
        EXPECT_EQ(r.status, 0) << r.err;
        return out;
    }
};

TEST_F(BootFile, EveryVersionReadsBack) {
    // The expected values step up with the version: capabilities from 2, linked modules, bindings
    // and procparam from 3, a TLS block of the main program from 4, and dynamic modules in 6.
    for (unsigned v = 1; v <= 6; ++v) {
        SCOPED_TRACE("version " + std::to_string(v));
        const read_result r = read_boot(read_whole_file(versions_file(v)));
        ASSERT_EQ(r.error, nullptr) << r.error;
        const boot_metadata& m = *r.meta;
        EXPECT_EQ(m.version, v);
        EXPECT_EQ(m.capabilities, v == 1 ? 0u : 1u);
        EXPECT_EQ(m.segment_count, 3u);
        EXPECT_EQ(m.module_count, v >= 3 ? 1u : 0u);
        EXPECT_EQ(m.binding_count, v >= 3 ? 2u : 0u);  // one function, one data
        EXPECT_EQ(m.dynamic_count, v == 6 ? 2u : 0u);
        if (v == 3 || v == 4) {
            EXPECT_EQ(m.modules[0].tls_id, 2u);
        }
        EXPECT_EQ(m.tls.total != 0, v >= 4);
        if (v >= 3) {
            // The block's SDK version is whatever the guest declared; it must at least be inside the image.
            EXPECT_LE(m.procparam + boot_procparam_size, m.image_size);
        }

        bool stack_guard = false;
        for (uint64_t i = 0; i < m.import_count; ++i)
            stack_guard |= std::strcmp(m.names[i].text, "f7uOxY9mM1U#libkernel") == 0;
        EXPECT_TRUE(stack_guard) << "the stack protector's data import";

        bool element_of_data_import = false;
        // Counts the relocations by kind. The reader refuses a kind of 3 or more, so the index
        // stays inside the array once the read has succeeded.
        unsigned kinds[3] = {};
        for (uint64_t i = 0; i < m.relocation_count; ++i) {
            const boot_relocation& rel = m.relocations[i];
            ++kinds[rel.kind];
            element_of_data_import |= rel.kind == boot_relocation_data && rel.addend == 16;
        }
        // An addend of 16 shows that a reference into the middle of a data import comes through,
        // not just one to its start. It also proves that the data kind occurs, so only kinds 0 and
        // 1 are counted below.
        EXPECT_TRUE(element_of_data_import) << "a data import with an addend";
        EXPECT_GT(kinds[0], 0u);
        EXPECT_GT(kinds[1], 0u);

        // The thread-pointer loads were redirected to the gs form.
        const std::string fs_load("\x64\x48\x8B\x04\x25\0\0\0\0", 9), gs_load("\x65\x48\x8B\x04\x25\0\0\0\0", 9);
        // The two patterns differ in their first byte alone, 0x64 for fs and 0x65 for gs. Their
        // length is given as 9 because the four zero bytes of the address would otherwise end the
        // string early. Finding the gs form as well rules out an image that simply has no such
        // loads.
        EXPECT_EQ(r.image.find(fs_load), std::string::npos);
        EXPECT_NE(r.image.find(gs_load), std::string::npos);

        // The count is 0 below version 6, so the loop has work only there.
        for (uint64_t d = 0; d < m.dynamic_count; ++d) {
            const dynamic_module& dm = m.dynamic[d];
            EXPECT_STREQ(dm.path, d == 0 ? "/app0/sce_module/libalpha.prx" : "libbeta.prx");
            EXPECT_GT(dm.export_count, 0u);
            for (uint64_t e = 0; e < dm.export_count; ++e) {
                // A NID has 11 characters before its NUL. Each must be strictly greater than the
                // one before it, which rules out duplicates as well as a wrong order.
                EXPECT_EQ(std::strlen(dm.exports[e].nid), 11u);
                if (e) {
                    EXPECT_LT(std::strcmp(dm.exports[e - 1].nid, dm.exports[e].nid), 0);
                }
            }
        }
    }
}

struct malformed_case {
    const char* name;
    // The format version to pack. It matters where a field exists only from some version on, or
    // where the same check has to work with an older layout.
    unsigned version;
    // Builds the packer arguments from the well-formed file of the same version. It is a function
    // so that the guest file is read when the test runs and not while the table is built at
    // program start. Cases with fixed values ignore the argument.
    std::function<std::vector<std::string>(const good_file&)> knobs;
    const char* error;  // nullptr: the file must be accepted
};

// Overrides one numeric field: set("tls.align", 3) gives "--set" and "tls.align=0x3".
std::vector<std::string> set(const std::string& field, uint64_t value) {
    return {"--set", field + "=" + hex(value)};
}
// The same for fields that hold characters, whose text is passed on as it is.
std::vector<std::string> set_text(const std::string& field, const std::string& text) {
    return {"--set", field + "=" + text};
}
// Joins the knobs of one case, as when an offset is wrong only together with a size. It must stay
// in a scope that encloses its uses, because lookup through the argument types would search only
// namespace std.
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}
// The fields go in the order offset, kind, value, addend. For kinds 1 and 2 the value is an import
// index. An offset of 0x2000 with kind 2, import 0 and addend 0xfff gives
// "relocation=0x2000,0x2,0x0,0xfff".
std::vector<std::string> add_relocation(uint64_t offset, uint64_t kind, uint64_t value, uint64_t addend) {
    return {"--add", "relocation=" + hex(offset) + "," + hex(kind) + "," + hex(value) + "," + hex(addend)};
}

// Many rows sit right at a limit, such as 65 segments or an image one byte over 512 MiB, and some
// come in pairs with the last accepted value beside the first refused one. Rows with a null error
// guard against a check that is too strict. A new row should break one rule only, since the reader
// reports the first failure it meets.
const malformed_case malformed_cases[] = {
    {"wrong magic digit", 6, [](auto&) { return set_text("magic", "QXVANTO7"); }, "bad boot file signature"},
    {"version zero", 6, [](auto&) { return set_text("magic", "QXVANTO0"); }, "bad boot file signature"},
    {"shorter than a magic", 6, [](auto&) { return std::vector<std::string>{"--truncate", "7"}; },
     "bad boot file signature"},
    {"cut inside the head", 6, [](auto&) { return std::vector<std::string>{"--truncate", "20"}; },
     "truncated boot file"},
    {"cut before capabilities", 2, [](auto&) { return std::vector<std::string>{"--truncate", "50"}; },
     "truncated boot file"},
    {"cut inside the relocations", 6,
     [](const good_file& g) {
         // The relocations end where the image begins, at file_size - image_size. Stopping 20
         // bytes earlier leaves the last 32-byte record with just 12 bytes.
         return std::vector<std::string>{"--truncate", std::to_string(g.file_size - g.meta->image_size - 20)};
     },
     "truncated boot file"},
    {"capabilities 2", 2, [](auto&) { return set("capabilities", 2); }, "unknown runtime capabilities"},
    {"capabilities all bits", 6, [](auto&) { return set("capabilities", ~0ull); }, "unknown runtime capabilities"},
    {"no segments", 6, [](auto&) { return set("segment_count", 0); }, "boot file limits exceeded"},
    {"65 segments", 6, [](auto&) { return set("segment_count", 65); }, "boot file limits exceeded"},
    {"empty image", 6, [](auto&) { return set("image_size", 0); }, "boot file limits exceeded"},
    {"image over 512 MiB", 1, [](auto&) { return set("image_size", 0x20000001); }, "boot file limits exceeded"},
    {"entry at the image end", 6, [](const good_file& g) { return set("entry", g.meta->image_size); },
     "boot file limits exceeded"},
    {"too many relocations", 6, [](auto&) { return set("relocation_count", 1000001); }, "boot file limits exceeded"},
    {"too many imports", 6, [](auto&) { return set("import_count", 100001); }, "boot file limits exceeded"},
    {"no linked module", 5, [](auto&) { return set("module_count", 0); }, "invalid module count"},
    {"33 linked modules", 5, [](auto&) { return set("module_count", 33); }, "invalid module count"},
    {"TLS init above total", 4, [](const good_file& g) { return set("tls.init", g.meta->tls.total + 1); },
     "invalid eboot TLS metadata"},
    {"TLS over 1 MiB", 5, [](auto&) { return set("tls.total", 0x100001); }, "invalid eboot TLS metadata"},
    {"TLS past the image", 5, [](const good_file& g) { return set("tls.offset", g.meta->image_size + 1); },
     "invalid eboot TLS metadata"},
    {"TLS init past the image", 6,
     [](const good_file& g) {
         // Initial data of 5 bytes placed 4 bytes before the image's end runs over by one. The
         // total is raised to 8 so that init stays below it, because init above total gives the
         // same message and would hide which check answered.
         return set("tls.offset", g.meta->image_size - 4) + set("tls.init", 5) + set("tls.total", 8);
     },
     "invalid eboot TLS metadata"},
    {"TLS alignment 3", 4, [](auto&) { return set("tls.align", 3); }, "invalid eboot TLS metadata"},
    {"TLS alignment 8192", 6, [](auto&) { return set("tls.align", 8192); }, "invalid eboot TLS metadata"},
    {"TLS alignment 0", 6, [](auto&) { return set("tls.align", 0); }, nullptr},
    {"module at the image end", 6, [](const good_file& g) { return set("module[0].base", g.meta->image_size); },
     "invalid linked module metadata"},
    {"empty module", 3, [](auto&) { return set("module[0].size", 0); }, "invalid linked module metadata"},
    {"module past the image", 5, [](const good_file& g) { return set("module[0].size", g.meta->image_size + 1); },
     "invalid linked module metadata"},
    {"init outside its module", 6,
     [](const good_file& g) { return set("module[0].size", g.meta->modules[0].init); },
     "invalid linked module metadata"},
    {"module TLS id 1", 5, [](auto&) { return set("module[0].tls_id", 1); }, "invalid linked module metadata"},
    {"module TLS id 8", 6, [](auto&) { return set("module[0].tls_id", 8); }, "invalid linked module metadata"},
    {"module TLS past the image", 3,
     [](const good_file& g) { return set("module[0].tls_offset", g.meta->image_size); },
     "invalid linked module metadata"},
    {"module TLS init above total", 4, [](auto&) { return set("module[0].tls_init", 1); },
     "invalid linked module metadata"},
    {"module without TLS id is not TLS-checked", 6,
     [](const good_file& g) {
         // Each of these values breaks a TLS rule: the offset lies at twice the image size, the
         // total is 2 MiB and init is above the total. The file must still be accepted.
         return set("module[0].tls_offset", g.meta->image_size * 2) + set("module[0].tls_total", 0x200000) +
                set("module[0].tls_init", 0x300000);
     },
     nullptr},
    {"more bindings than imports", 6, [](const good_file& g) { return set("binding_count", g.meta->import_count + 1); },
     "invalid binding count"},
    {"two bindings for one import", 6,
     [](const good_file& g) {
         // The added binding repeats the offset of the existing one, so its place in the image is
         // a valid one and what is left to refuse is the import being bound twice.
         const uint64_t i = g.first_binding();
         return std::vector<std::string>{"--add", "binding=" + hex(i) + "," + hex(g.meta->native_offsets[i]) + ",1"};
     },
     "invalid native binding"},
    {"binding kind 3", 5, [](auto&) { return set("binding[0].kind", 3); }, "invalid native binding"},
    {"binding of no import", 4, [](const good_file& g) { return set("binding[0].import_index", g.meta->import_count); },
     "invalid native binding"},
    {"binding outside the modules", 6,
     [](const good_file& g) { return set("module[0].size", g.meta->modules[0].init + 1) + set("binding[0].offset",
                                                                                                g.end(g.data()) - 1); },
     "invalid native binding"},
    {"nine dynamic modules", 6, [](auto&) { return set("dynamic_count", 9); }, "invalid dynamic module count"},
    {"dynamic path without NUL", 6, [](auto&) { return set_text("dynamic[0].path", std::string(64, 'p')); },
     "truncated dynamic module path"},
    {"empty dynamic module", 6, [](auto&) { return set("dynamic[1].size", 0); }, "invalid dynamic module metadata"},
    {"dynamic module past the image", 6,
     [](const good_file& g) { return set("dynamic[0].base", g.meta->image_size); }, "invalid dynamic module metadata"},
    {"too many dynamic exports", 6, [](auto&) { return set("dynamic[0].export_count", 100001); },
     "invalid dynamic module metadata"},
    {"export NID without NUL", 6, [](auto&) { return set_text("dynamic[0].export[0].nid", std::string(16, 'N')); },
     "truncated dynamic export"},
    {"export past its module", 6,
     [](const good_file& g) { return set("dynamic[0].export[0].offset", g.meta->dynamic[0].base + g.meta->dynamic[0].size); },
     "dynamic export outside its module"},
    {"exports out of NID order", 6, [](auto&) { return set_text("dynamic[0].export[0].nid", "zzzzzzzzzzz"); },
     "dynamic exports not sorted by NID"},
    {"segment flags 8", 6, [](auto&) { return set("segment[0].flags", 8); }, "bad segment"},
    {"segment off a page boundary", 6,
     [](const good_file& g) { return set("segment[1].offset", g.meta->segments[1].offset + 1); }, "bad segment"},
    {"segment past the image", 6,
     [](const good_file& g) {
         // One byte more than what remains of the image from the segment's start. In an image of
         // 0x5000 bytes a segment at 0x4000 would get size 0x1001.
         return set("segment[2].size", g.meta->image_size - g.meta->segments[2].offset + 1);
     },
     "bad segment"},
    {"segment starting past the image", 1,
     [](const good_file& g) { return set("segment[0].offset", g.meta->image_size + page); }, "bad segment"},
    {"empty segment", 6, [](auto&) { return std::vector<std::string>{"--add", "segment=0,0,4"}; }, nullptr},
    {"cut inside the names", 6,
     [](const good_file& g) { return std::vector<std::string>{"--truncate", std::to_string(g.names_offset + 100)}; },
     "truncated import names"},
    {"name without NUL", 6, [](auto&) { return set_text("import[0]", std::string(128, 'A')); },
     "unterminated import name"},
    {"relocation kind 3", 6, [](auto&) { return set("relocation[0].kind", 3); }, "bad relocation"},
    {"relocation ending one byte past its segment", 6,
     [](const good_file& g) { return add_relocation(g.end(g.data()) - 7, 0, 0, 0); }, "bad relocation"},
    {"relocation ending on its segment's last byte", 6,
     [](const good_file& g) { return add_relocation(g.end(g.data()) - 8, 0, 0, 0); }, nullptr},
    {"image relocation with an addend", 6, [](const good_file& g) { return add_relocation(g.data().offset, 0, 0, 1); },
     "bad relocation"},
    {"function relocation of no import", 2,
     [](const good_file& g) { return add_relocation(g.data().offset, 1, g.meta->import_count, 0); }, "bad relocation"},
    {"data relocation with a page-size addend", 6,
     [](const good_file& g) { return add_relocation(g.data().offset, 2, 0, page); }, "bad relocation"},
    {"data relocation with addend page size - 1", 6,
     [](const good_file& g) { return add_relocation(g.data().offset, 2, 0, page - 1); }, nullptr},
    {"module init in no segment", 6, [](const good_file& g) { return set("module[0].init", g.gap()); },
     "unmapped module metadata"},
    {"module TLS in no segment", 3, [](const good_file& g) { return set("module[0].tls_offset", g.gap()); },
     "unmapped module metadata"},
    {"procparam across a segment end", 5,
     [](const good_file& g) { return set("procparam", g.end(g.rodata()) - 63); }, "unmapped procparam"},
    {"native export in no segment", 6, [](const good_file& g) { return set("binding[0].offset", g.gap()); },
     "unmapped native export"},
    {"native function in data", 6, [](const good_file& g) { return set("binding[0].offset", g.rodata().offset); },
     "native function is not executable"},
    {"one byte after the image", 6, [](auto&) { return std::vector<std::string>{"--append", "1"}; },
     "incorrect memory image size"},
    {"image one byte short", 1, [](auto&) { return std::vector<std::string>{"--truncate", "-1"}; },
     "incorrect memory image size"},
};

// Each case goes through the reader in this process and then through the executable, so a check
// that works in the reader but is not reported by the program fails here too.
TEST_F(BootFile, MalformedFilesAreRefusedWithTheirMessage) {
    for (const malformed_case& c : malformed_cases) {
        SCOPED_TRACE(c.name);
        const std::string path = pack(c.version, c.knobs(good(c.version)));
        const read_result r = read_boot(read_whole_file(path));
        if (c.error) {
            // The string comparison accepts a null pointer, so a file that was wrongly accepted is
            // reported as a failed case and the remaining cases still run.
            EXPECT_STREQ(r.error, c.error);
        } else {
            EXPECT_EQ(r.error, nullptr) << r.error;
        }
        // The program itself: exit code 1 and exactly the error line, which names the file. An accepted file goes
        // on to be placed and bound, which "--check-imports" ends with its listing.
        const process_result run = run_process({zeltor, path, "--cpu-only", "--check-imports"}, scratch.path());
        if (c.error) {
            EXPECT_EQ(run.status, 1);
            // The whole error output is compared, so an additional warning or a second message
            // would also fail.
            EXPECT_EQ(run.err, std::string("ERROR: ") + c.error + ": " + path + "\n");
        } else {
            // For an accepted file, success is read from the empty error output and the import
            // listing, and the exit code is left unchecked.
            EXPECT_EQ(run.err, "");
            EXPECT_NE(run.out.find("Imports: "), std::string::npos) << run.out;
        }
    }
}

TEST_F(BootFile, MissingFileNamesThePreparationTool) {
    const process_result run = run_process({zeltor, scratch.path() + "/no-such.bin"}, scratch.path());
    EXPECT_EQ(run.status, 1);
    // The last part is the system's own text for a missing file, added after the path.
    EXPECT_EQ(run.err, "ERROR: cannot open boot file; run prepare.py first: " + scratch.path() +
                           "/no-such.bin: No such file or directory\n");
}

TEST_F(BootFile, CapabilitiesReachTheRuntimeBeforeTheLimits) {
    // Static, so that the lambda below can write to it without a capture and can be passed as a
    // plain function.
    static uint64_t seen;
    // Neither 0 nor 1, so the final check fails if the callback did not run. It is set here and
    // not at the definition because a static keeps its value when the test is repeated in one
    // process.
    seen = 99;
    // The bytes get a name of their own because the source is given a pointer into them and reads
    // it later.
    const std::string bytes = read_whole_file(pack(2, set("segment_count", 0)));
    boot_memory_source source(bytes.data(), bytes.size());
    auto meta = std::make_unique<boot_metadata>();
    // The file is refused for its segment count, yet the callback must already have received the
    // capabilities, which are 1 in a version 2 file.
    EXPECT_STREQ(boot_read_metadata(source, *meta, page, [](uint64_t c) { seen = c; }), "boot file limits exceeded");
    EXPECT_EQ(seen, 1u);
}

// A file source and a memory source agree, including the buffered path over many small fields.
TEST_F(BootFile, FileAndMemorySourcesAgree) {
    // Version 6 has the most kinds of record, down to the exports of the dynamic modules, so it
    // takes the file source through the longest run of small reads.
    const std::string path = versions_file(6);
    boot_file_source file;
    ASSERT_EQ(file.open(path.c_str()), nullptr);
    auto meta = std::make_unique<boot_metadata>();
    ASSERT_EQ(boot_read_metadata(file, *meta, page), nullptr);
    std::string image(meta->image_size, '\0');
    ASSERT_EQ(boot_read_image(file, *meta, image.data()), nullptr);
    // Only the images are compared directly. A field misread from the file would show here if it
    // changed the image's size or its position.
    EXPECT_EQ(image, read_boot(read_whole_file(path)).image);
}

}  // namespace
