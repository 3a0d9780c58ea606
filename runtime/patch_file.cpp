/*
 * Applies a patch file to the game image in memory, entry by entry as it is read. The outer
 * function opens the file and turns an error into a start-up failure; the reader checks the
 * header, then hands each entry to the patcher, which tests it against segments and relocations
 * before writing. Pointers that an entry writes over relocated places are shifted from the link
 * base named in the file to the image's real address. An entry is checked completely before its
 * first byte is written, but earlier entries stay in place when a later one fails.
 */
#include "runtime/patch_file.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "platform/error.h"
#include "runtime/loader.h"
#include "runtime/runtime_core.h"

namespace {

constexpr char patch_magic[8] = {'Q', 'X', 'P', 'A', 'T', 'C', 'H', '2'};
// Also the size of the buffer in patch_apply, so the length check there must keep using this
// limit.
constexpr uint64_t max_entry_length = 4096;
constexpr uint64_t pointer_size = 8;

const char* const err_invalid = "invalid patch file";
const char* const err_truncated = "truncated boot file";
const char* const err_entry = "bad patch entry";
const char* const err_overlap = "patch overlaps a relocation";
const char* const err_outside = "patch writes a pointer outside the image";
const char* const err_trailing = "trailing data in patch file";

// Assembles the value byte by byte, so p needs no alignment: bytes 10 20 followed by six zeros
// (hex) give 0x2010.
uint64_t load_u64(const unsigned char* p) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i) v = v << 8 | p[i];
    return v;
}

void store_u64(unsigned char* p, uint64_t v) {
    for (int i = 0; i < 8; ++i) p[i] = static_cast<unsigned char>(v >> (8 * i));
}

bool read_u64(boot_source& source, uint64_t& value) {
    unsigned char bytes[8];
    if (source.read(bytes, sizeof bytes) != sizeof bytes) return false;
    value = load_u64(bytes);
    return true;
}

// Ordered by offset, then kind, so a search for {from, 0} lands on the first relocation at or
// after from, whatever its kind.
struct relocation_place {
    uint64_t offset, kind;
    bool operator<(const relocation_place& other) const {
        return offset != other.offset ? offset < other.offset : kind < other.kind;
    }
};

class patcher {
public:
    patcher(unsigned char* image_base, const boot_segment* segments, uint64_t segment_count,
            const boot_relocation* relocations, uint64_t relocation_count, uint64_t link_base)
        : image_(image_base),
          segments_(segments),
          segment_count_(segment_count),
          relocations_(relocations),
          relocation_count_(relocation_count),
          link_base_(link_base) {}

    // Checks one entry against the segments and the relocations, then writes it and rebases the pointers it holds.
    const char* apply(uint64_t offset, const unsigned char* bytes, uint64_t length, patch_summary& summary) {
        if (!inside_one_segment(offset, length)) return err_entry;
        // Kept as a member and only cleared, so its storage is reused from entry to entry.
        rebase_.clear();
        if (relocation_count_ != 0) {
            index_relocations();
            // The first relocation whose 8 bytes can reach the entry's first byte.
            const uint64_t from = offset >= pointer_size - 1 ? offset - (pointer_size - 1) : 0;
            // For an entry at 0x100 the search starts at 0xF9: a pointer there covers 0xF9 to
            // 0x100 and touches the entry, while one at 0xF8 ends at 0xFF and does not.
            auto it = std::lower_bound(places_.begin(), places_.end(), relocation_place{from, 0});
            for (; it != places_.end() && it->offset < offset + length; ++it) {
                if (it->kind != boot_relocation_image) return err_overlap;
                // A relocated pointer must lie wholly inside the entry, or half of it would be old
                // and half new. With 16 bytes at 0x100, a pointer at 0x108 fits (8 > 8 is false)
                // and one at 0x109 is refused. The length test comes first so that the subtraction
                // cannot wrap.
                if (it->offset < offset || length < pointer_size || it->offset - offset > length - pointer_size)
                    return err_overlap;
                // With link base 0x400000, a stored 0x401000 becomes image offset 0x1000. A value
                // below the link base wraps to a huge offset, which the segment test then has to
                // reject.
                const uint64_t target = load_u64(bytes + (it->offset - offset)) - link_base_;
                if (!inside_a_segment(target)) return err_outside;
                // The boot file may relocate one place twice; the pointer moves once.
                if (rebase_.empty() || rebase_.back() != it->offset) rebase_.push_back(it->offset);
            }
        }
        std::memcpy(image_ + offset, bytes, length);
        // Unsigned arithmetic wraps, so the same addition also works when the image sits below its
        // link base.
        const uint64_t delta = reinterpret_cast<uintptr_t>(image_) - link_base_;
        for (const uint64_t place : rebase_) store_u64(image_ + place, load_u64(image_ + place) + delta);
        ++summary.writes;
        summary.bytes += length;
        summary.rebased += rebase_.size();
        return nullptr;
    }

private:
    // The range must fit in a single segment; one that runs across two adjoining segments is
    // refused. Testing the size before subtracting keeps s.size - length from wrapping.
    bool inside_one_segment(uint64_t offset, uint64_t length) const {
        for (uint64_t i = 0; i < segment_count_; ++i) {
            const boot_segment& s = segments_[i];
            if (s.offset <= offset && s.size >= length && offset - s.offset <= s.size - length) return true;
        }
        return false;
    }

    bool inside_a_segment(uint64_t position) const {
        for (uint64_t i = 0; i < segment_count_; ++i) {
            const boot_segment& s = segments_[i];
            if (s.offset <= position && position - s.offset < s.size) return true;
        }
        return false;
    }

    // The relocations by image offset, made once for the first entry.
    void index_relocations() {
        // An empty list means not built yet, which holds because apply calls this only when there
        // are relocations.
        if (!places_.empty()) return;
        places_.reserve(relocation_count_);
        for (uint64_t i = 0; i < relocation_count_; ++i) places_.push_back({relocations_[i].offset, relocations_[i].kind});
        std::sort(places_.begin(), places_.end());
    }

    unsigned char* image_;
    const boot_segment* segments_;
    uint64_t segment_count_;
    const boot_relocation* relocations_;
    uint64_t relocation_count_;
    uint64_t link_base_;
    std::vector<relocation_place> places_;
    std::vector<uint64_t> rebase_;
};

}  // namespace

// The layout is the magic, the link base and the entry count, then for each entry its offset,
// length and bytes, with the numbers as little-endian 64-bit values.
const char* patch_apply(boot_source& source, unsigned char* image_base, const boot_segment* segments,
                        uint64_t segment_count, const boot_relocation* relocations, uint64_t relocation_count,
                        patch_summary& summary) {
    summary = {};
    char magic[sizeof patch_magic];
    if (source.read(magic, sizeof magic) != sizeof magic || std::memcmp(magic, patch_magic, sizeof magic) != 0)
        return err_invalid;
    uint64_t link_base, entry_count;
    if (!read_u64(source, link_base) || !read_u64(source, entry_count)) return err_truncated;
    patcher patch(image_base, segments, segment_count, relocations, relocation_count, link_base);
    unsigned char bytes[max_entry_length];
    for (uint64_t e = 0; e < entry_count; ++e) {
        uint64_t offset, length;
        if (!read_u64(source, offset) || !read_u64(source, length)) return err_truncated;
        // Must stay ahead of the read, since it keeps the read within the buffer.
        if (length == 0 || length > max_entry_length) return err_entry;
        if (source.read(bytes, length) != length) return err_entry;
        if (const char* error = patch.apply(offset, bytes, length, summary)) return error;
    }
    unsigned char extra;
    // The entry count must account for the whole file, so even one byte more is an error, reported
    // after all entries have been applied.
    if (source.read(&extra, 1) != 0) return err_trailing;
    return nullptr;
}

void apply_patches(const char* path, const boot_segment* segments, uint64_t segment_count,
                   const boot_relocation* relocations, uint64_t relocation_count) {
    boot_file_source file;
    if (file.open(path)) fail_file(err_invalid, path, platform::error_text(file.error()).c_str());
    patch_summary summary;
    if (const char* error = patch_apply(file, image, segments, segment_count, relocations, relocation_count, summary)) {
        // The reader's texts name no file and say nothing of a read that failed or ended early.
        std::string reason = file.failure();
        // Comparing pointers is enough here, because patch_apply returns these very constants and
        // not copies of their text.
        if (reason.empty() && error == err_truncated) reason = "the patch file ends early";
        if (reason.empty() && error == err_invalid) reason = "no QXPATCH2 magic";
        fail_file(error, path, reason.empty() ? nullptr : reason.c_str());
    }
    file.close();
    std::printf("Patches: %llu writes, %llu bytes applied, %llu pointers rebased\n",
                (unsigned long long)summary.writes, (unsigned long long)summary.bytes,
                (unsigned long long)summary.rebased);
}
