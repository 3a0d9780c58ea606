// Opt-in diagnostics of the texture cache: the image-creation and partial-view report, the image trace and raw
// dumps of image contents. They count, print and dump; they never change what the cache does.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <fmt/format.h>

#include "common/lock_rank.h"
#include "video_core/renderer_vulkan/device/buffer.h"
#include "video_core/renderer_vulkan/copy_engine/vk_runtime.h"
#include "video_core/renderer_vulkan/device/vk_scheduler.h"
#include "video_core/texture_cache/texture_cache.h"

namespace VideoCore {

namespace {

// Turns the cache's counters and images into text on stdout or stderr and into raw files.
// ReportImageCreates drains statistics that the lookup path fills, while UnresolvableOverlapReport
// builds a string and leaves its output to the caller. TraceImage stays silent unless an
// environment variable selects images, and DiagDumpImage takes its target directory from another
// one. The report locks the cache mutex itself; the other three read image state without taking
// it.
const char* BindingName(TextureCache::BindingType binding) {
    static constexpr const char* names[] = {"texture", "storage", "render target", "depth target", "video out"};
    const auto index = static_cast<uint32_t>(binding);
    return index < std::size(names) ? names[index] : "unknown";
}

// vulkan-hpp spells an unnamed value "invalid ( 0x... )"; the reports print it without the prefix.
std::string FormatName(vk::Format format) {
    std::string name = vk::to_string(format);
    if (name.starts_with("invalid"))
        name = fmt::format("invalid ( {:x} )", static_cast<uint32_t>(format));
    return name;
}

}  // namespace

void TextureCache::ReportImageCreates() {
    const auto now = std::chrono::steady_clock::now();
    // Lets callers invoke this as often as they like: a call less than five seconds after the last
    // report returns before it touches the mutex.
    if (now - last_create_report < std::chrono::seconds(5))
        return;
    last_create_report = now;
    // Declared before the lock, so it is destroyed after the mutex has been released.
    const Common::LockRank::Scope rank{Common::LockRank::TextureCache};
    std::scoped_lock lock{mutex};
    std::printf("Image creates: %llu in 5 s\n", static_cast<unsigned long long>(create_count));
    // Sorting works on a copy, so the live table keeps its slot order. The sort is stable, which
    // leaves entries with equal counts in that order.
    std::array<CreateStat, 16> sorted = create_stats;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const CreateStat& a, const CreateStat& b) { return a.count > b.count; });
    // Prints at most half of the sixteen slots. A count of zero marks an empty slot, and since
    // those sort to the end, the first one ends the list. Slots get reused when the table is full,
    // so the printed counts can add up to less than create_count.
    for (size_t i = 0; i < 8 && sorted[i].count != 0; ++i) {
        const CreateStat& s = sorted[i];
        std::string line = fmt::format("  {} x {:#x} {}x{} {} pitch {} tile {} as {}{}: {}", s.count, s.address,
                                       s.width, s.height, FormatName(s.format), s.pitch, s.tile_mode,
                                       BindingName(s.binding), s.allow_partial_view ? "" : " (sampled)", s.reason);
        // cand_count stays zero when no cached image overlapped the request, and then there is
        // nothing to compare the new image with.
        if (s.cand_count != 0)
            line += fmt::format(" ({} cached; was {:#x} {}x{} {} pitch {} tile {})", s.cand_count, s.cand_address,
                                s.cand_width, s.cand_height, FormatName(s.cand_format), s.cand_pitch,
                                s.cand_tile_mode);
        std::printf("%s\n", line.c_str());
    }
    // Cleared under the same lock as the copy above, so a creation recorded by another thread
    // lands in the next report instead of getting lost between the two.
    create_stats = {};
    create_count = 0;
    std::printf("Partial height views: %llu in 5 s\n", static_cast<unsigned long long>(partial_view_count));
    std::array<PartialViewStat, 16> views = partial_view_stats;
    std::stable_sort(views.begin(), views.end(),
                     [](const PartialViewStat& a, const PartialViewStat& b) { return a.count > b.count; });
    for (size_t i = 0; i < 8 && views[i].count != 0; ++i) {
        const PartialViewStat& v = views[i];
        std::printf("  %u x %#llx %s rows %u-%u as %s, on %ux%u %s\n", v.count,
                    static_cast<unsigned long long>(v.address), FormatName(v.format).c_str(), v.lowest, v.highest,
                    BindingName(v.binding), v.cached_width, v.cached_height, FormatName(v.cached_format).c_str());
    }
    partial_view_stats = {};
    partial_view_count = 0;
}

// Compares a cached image with a request at the same address, field by field, and adds derived
// figures such as size ratios and age. It changes nothing and takes no lock, and cache_image_id
// must name an allocated slot.
std::string TextureCache::UnresolvableOverlapReport(const ImageInfo& info, Common::SlotId cache_image_id,
                                                    Common::SlotId merged_image_id, BindingType binding) const {
    const Image& cached = slot_images[cache_image_id];
    const ImageInfo& old = cached.info;
    const auto block_shift = [](const ImageInfo& i) { return i.IsBlockCoded() ? 2u : 0u; };
    // Block-coded formats store 4x4 texel blocks, so their dimensions are divided by four before
    // the comparison. A compressed image with pitch 256 (256 >> 2 = 64) thus matches an
    // uncompressed one with pitch 64, which is the same memory seen through two formats.
    const bool same_block_dim = (old.pitch >> block_shift(old)) == (info.pitch >> block_shift(info)) &&
                                (old.height >> block_shift(old)) == (info.height >> block_shift(info));
    // Levels decide first and layers count only when the levels are equal: an old image with 1
    // level and 6 layers is not above a new one with 2 levels and 1 layer.
    const bool old_resources_not_above =
        old.levels < info.levels || (old.levels == info.levels && old.layers <= info.layers);
    // Starting the product with a 64-bit value keeps it from wrapping at 32 bits. It covers the
    // top level without pitch padding, mips or array layers: 1920 x 1080 x 1 at 32 bits gives
    // 8294400 bytes. Real guest sizes can therefore exceed it for good reasons.
    const uint64_t expected = uint64_t{info.width} * info.height * info.depth * info.bits_per_block / 8;
    // The ratios divide by this double, so an expected size of zero prints as inf or nan instead
    // of trapping as an integer division would.
    const double expected_bytes = static_cast<double>(expected);
    const uint64_t tick = scheduler.CurrentTick();
    const auto pow2 = [](const ImageInfo& i) { return (i.props & Pow2) != 0; };
    // Arguments fill the placeholders by position: the old image, the new image, then the
    // comparison. Many neighbours share a type, so a swapped pair would still compile and print
    // under the wrong label. The old image has two extra fields, last access and safe to delete,
    // which a mere request cannot have.
    return fmt::format(
        "Unresolvable image overlap with equal memory address:\n=== OLD IMAGE (cached) ===\n  Address:        "
        "{:#x}\n  Size:           {:#x} bytes\n  Format:         {}\n  Type:           {}\n  Width:          {}\n  "
        "Height:         {}\n  Depth:          {}\n  Pitch:          {}\n  Mip levels:     {}\n  Array layers:   "
        "{}\n  Samples:        {}\n  Tile mode:      {:#x}\n  Block size:     {} bits\n  Is block-comp:  {}\n  "
        "Guest size:     {:#x}\n  Last accessed:  tick {}\n  Safe to delete: {}\n  isPow2:         {}\n  Alt tile: "
        "      {}\n\n=== NEW IMAGE (requested) ===\n  Address:        {:#x}\n  Size:           {:#x} bytes\n  "
        "Format:         {}\n  Type:           {}\n  Width:          {}\n  Height:         {}\n  Depth:          "
        "{}\n  Pitch:          {}\n  Mip levels:     {}\n  Array layers:   {}\n  Samples:        {}\n  Tile mode:  "
        "    {:#x}\n  Block size:     {} bits\n  Is block-comp:  {}\n  Guest size:     {:#x}\n  isPow2:         "
        "{}\n  Alt tile:       {}\n\n=== COMPARISON ===\n  Same format:           {}\n  Same type:             {}\n "
        " Same tile mode:        {}\n  Same block size:       {}\n  Same BlockDim:         {}\n  Same pitch:        "
        "    {}\n  Same pow2:             {}\n  Same alt tile:         {}\n  Old resources <= new:  {} (old: {}, new: "
        "{})\n  Old size <= new size:  {}\n  Expected size (calc):  {} bytes\n  Size ratio (new/expected): "
        "{:.2f}x\n  Size ratio (new/old):  {:.2f}x\n  Old vs expected diff:  {} bytes ({:+.2f}%)\n  New vs expected "
        "diff:  {} bytes ({:+.2f}%)\n  Merged image ID:       {}\n  Binding type:          {}\n  Current tick:     "
        "     {}\n  Age (ticks since last access): {}",
        old.guest_address, old.guest_size, FormatName(old.format), static_cast<uint32_t>(old.type), old.width,
        old.height, old.depth, old.pitch, old.levels, old.layers, old.samples, static_cast<uint32_t>(old.tile_mode),
        old.bits_per_block, old.IsBlockCoded(), old.guest_size, cached.gpu_tick, SafeToDelete(cached), pow2(old),
        old.alt_tile, info.guest_address, info.guest_size, FormatName(info.format), static_cast<uint32_t>(info.type),
        info.width, info.height, info.depth, info.pitch, info.levels, info.layers, info.samples,
        static_cast<uint32_t>(info.tile_mode), info.bits_per_block, info.IsBlockCoded(), info.guest_size, pow2(info),
        info.alt_tile, old.format == info.format, old.type == info.type, old.tile_mode == info.tile_mode,
        old.bits_per_block == info.bits_per_block, same_block_dim, old.pitch == info.pitch, pow2(old) == pow2(info),
        old.alt_tile == info.alt_tile, old_resources_not_above, old.levels, info.levels,
        old.guest_size <= info.guest_size, expected, info.guest_size / expected_bytes, double(info.guest_size) / old.guest_size,
        static_cast<int64_t>(old.guest_size) - static_cast<int64_t>(expected),
        (old.guest_size / expected_bytes - 1.0) * 100.0,
        static_cast<int64_t>(info.guest_size) - static_cast<int64_t>(expected),
        (info.guest_size / expected_bytes - 1.0) * 100.0, merged_image_id.index, static_cast<uint32_t>(binding), tick,
        tick - cached.gpu_tick);
}

// Has two separate modes. An address filter follows one image closely, and a general trace covers
// images the GPU wrote or that are alias members. An image matching the address filter is handled
// by that mode alone.
void TextureCache::TraceImage(const char* reason, const Image& image) {
    // Both settings are read once, at the first call; changing the environment later has no
    // effect.
    static const bool enabled = [] {
        const char* value = std::getenv("ZELTOR_TRACE_IMAGES");
        return value != nullptr && value[0] == '1';
    }();
    static const uint64_t trace_addr = [] {
        const char* value = std::getenv("ZELTOR_TRACE_ADDR");
        // Parsed as hexadecimal, with or without a 0x prefix. Unset or unparsable text gives 0,
        // which switches the filter off.
        return value == nullptr ? 0 : std::strtoull(value, nullptr, 16);
    }();
    if (trace_addr != 0 && trace_addr == image.info.guest_address) {
        static std::mutex trace_mutex;
        static std::string last;
        static uint32_t count = 0;
        const std::string key = fmt::format("{} {}", reason, static_cast<const void*>(&image));
        std::scoped_lock lock{trace_mutex};
        // Drops a line equal in reason and image object to the one before it, so "sampled",
        // "sampled", "render target" on one image prints two lines. The mutex above guards both
        // the remembered key and the count, which ends this mode after 5000 lines.
        if (key == last || count >= 5000)
            return;
        last = key;
        ++count;
        std::fprintf(stderr, "Addr %s: image %p %ux%u %s tile %u flags %#x tick %llu\n", reason,
                     static_cast<const void*>(&image), image.info.width, image.info.height,
                     FormatName(image.info.format).c_str(), static_cast<uint32_t>(image.info.tile_mode), image.flags,
                     static_cast<unsigned long long>(scheduler.CurrentTick()));
        return;
    }
    // The first letter of the reason takes part in the filter: "render target" and "reuploaded
    // from memory" pass whatever the flags say, while "sampled" needs GpuWritten or AliasMember.
    // Rewording a reason can therefore change what is traced.
    if (!enabled || !(reason[0] == 'r' || (image.flags & (GpuWritten | AliasMember))))
        return;
    static std::atomic<uint32_t> logged{0};
    if (logged.fetch_add(1) >= 20000)
        return;
    // The return address identifies the call site, which tells apart callers that pass the same
    // reason.
    std::fprintf(stderr, "Image %s: %#llx size %#llx %ux%u %s tile %u mips %u flags %#x caller %p\n", reason,
                 static_cast<unsigned long long>(image.info.guest_address),
                 static_cast<unsigned long long>(image.info.guest_size), image.info.width, image.info.height,
                 FormatName(image.info.format).c_str(), static_cast<uint32_t>(image.info.tile_mode),
                 image.info.levels, image.flags, __builtin_return_address(0));
}

// Writes level 0, layer 0 of a colour image to a headerless file. It waits for the GPU, so a call
// costs a full stall.
void TextureCache::DiagDumpImage(Common::SlotId id, const char* label) {
    Image& image = slot_images[id];
    const ImageInfo& info = image.info;
    const uint32_t bytes = info.bits_per_block / 8;
    // The copy below names the colour aspect and sizes its buffer by texel, which fits neither
    // depth nor block-coded images.
    if (info.IsDepth() || info.IsBlockCoded() || bytes == 0 || !image.HasBacking())
        return;
    const uint32_t size = info.pitch * bytes * info.height;
    const Vulkan::StagingBufferRef staging = runtime.GetStaging().Request(size, MemoryType::HostCached, 16);
    // The row length is the pitch while the extent is the width, so rows lie pitch texels apart.
    // The padding columns are not written by the copy and hold whatever the staging memory had
    // before.
    const vk::BufferImageCopy copy{staging.offset,
                                   info.pitch,
                                   info.height,
                                   vk::ImageSubresourceLayers{vk::ImageAspectFlagBits::eColor, 0, 0, 1},
                                   vk::Offset3D{0, 0, 0},
                                   vk::Extent3D{info.width, info.height, 1}};
    runtime.DownloadImage(&image, staging.buffer, {&copy, 1});
    // The mapped bytes are valid only once the GPU has executed the copy. The invalidate must
    // follow this wait, because host-cached memory may otherwise show the CPU stale data.
    scheduler.Finish();
    staging.buffer->Invalidate(staging.offset, size);
    const char* dir_env = std::getenv("ZELTOR_DIAG_DIR");
    const std::string dir = dir_env != nullptr && dir_env[0] != '\0' ? dir_env : "out/diag";
    std::error_code ignored;
    // A failure here is ignored on purpose; it shows up when the file cannot be opened.
    std::filesystem::create_directories(dir, ignored);
    static int sequence = 0;
    char path[512];
    // The name carries what a reader needs to interpret the raw bytes: address, size, pitch in
    // texels, bytes per texel and the numeric Vulkan format. The sequence number keeps dumps of
    // one run apart and in order, and it restarts at 000 with the next run.
    std::snprintf(path, sizeof(path), "%s/%03d_%s_%llx_%ux%u_p%u_b%u_f%d.raw", dir.c_str(), sequence++, label,
                  static_cast<unsigned long long>(info.guest_address), info.width, info.height, info.pitch, bytes,
                  static_cast<int>(info.format));
    FILE* file = std::fopen(path, "wb");
    if (file == nullptr) {
        std::printf("Diag: cannot write %s\n", path);
        return;
    }
    std::fwrite(staging.mapped, 1, size, file);
    std::fclose(file);
    std::printf("Diag: %s\n", path);
}

}  // namespace VideoCore
