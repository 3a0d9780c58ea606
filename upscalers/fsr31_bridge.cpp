// The bridge object: resource table, image imports, constant uploads and frame retirement.
#include "upscalers/fsr31_bridge.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <new>
#include <utility>

namespace {

const auto& Vk() {
    return VULKAN_HPP_DEFAULT_DISPATCHER;
}

template <typename T>
std::unique_ptr<T> MakeNothrow() {
    return std::unique_ptr<T>(new (std::nothrow) T());
}

FfxVkFsr3_3_1_5Bridge* BridgeOf(FfxInterface* iface) {
    return iface ? static_cast<FfxVkFsr3_3_1_5Bridge*>(iface->scratchBuffer) : nullptr;
}

// Effect format number to VkFormat, indexed by the effect's number.
constexpr std::array<VkFormat, 40> kToVkFormat = [] {
    std::array<VkFormat, 40> t{};
    t[1] = t[3] = VK_FORMAT_R32G32B32A32_SFLOAT;
    t[2] = VK_FORMAT_R32G32B32A32_UINT;
    t[4] = t[30] = VK_FORMAT_R16G16B16A16_SFLOAT;
    t[6] = t[31] = VK_FORMAT_R32G32_SFLOAT;
    t[7] = VK_FORMAT_R8_UINT;
    t[8] = VK_FORMAT_R32_UINT;
    t[9] = t[10] = t[12] = VK_FORMAT_R8G8B8A8_UNORM;
    t[18] = t[33] = VK_FORMAT_R16G16_SFLOAT;
    t[19] = VK_FORMAT_R16G16_UINT;
    t[20] = VK_FORMAT_R16G16_SINT;
    t[21] = t[34] = VK_FORMAT_R16_SFLOAT;
    t[22] = VK_FORMAT_R16_UINT;
    t[23] = VK_FORMAT_R16_UNORM;
    t[24] = VK_FORMAT_R16_SNORM;
    t[25] = t[35] = VK_FORMAT_R8_UNORM;
    t[26] = t[36] = VK_FORMAT_R8G8_UNORM;
    t[27] = VK_FORMAT_R8G8_UINT;
    t[28] = t[37] = VK_FORMAT_R32_SFLOAT;
    t[38] = VK_FORMAT_R32G32_UINT;
    t[39] = VK_FORMAT_R8_SNORM;
    return t;
}();

// The formats an imported image may have, with the effect's number for each.
constexpr std::pair<VkFormat, uint32_t> kFromVkFormatPairs[] = {
    {VK_FORMAT_R8_UNORM, 25},       {VK_FORMAT_R8_SNORM, 39},           {VK_FORMAT_R8_UINT, 7},
    {VK_FORMAT_R8G8_UNORM, 26},     {VK_FORMAT_R8G8_UINT, 27},          {VK_FORMAT_R8G8B8A8_UNORM, 10},
    {VK_FORMAT_R16_UNORM, 23},      {VK_FORMAT_R16_SNORM, 24},          {VK_FORMAT_R16_UINT, 22},
    {VK_FORMAT_R16_SFLOAT, 21},     {VK_FORMAT_R16G16_UINT, 19},        {VK_FORMAT_R16G16_SINT, 20},
    {VK_FORMAT_R16G16_SFLOAT, 18},  {VK_FORMAT_R16G16B16A16_SFLOAT, 4}, {VK_FORMAT_R32_UINT, 8},
    {VK_FORMAT_R32_SFLOAT, 28},     {VK_FORMAT_R32G32_UINT, 38},        {VK_FORMAT_R32G32_SFLOAT, 6},
    {VK_FORMAT_R32G32B32A32_UINT, 2}, {VK_FORMAT_R32G32B32A32_SFLOAT, 3},
};

// The same, indexed by VkFormat (all of them are core formats below 128); 0: not importable.
constexpr auto kFromVkFormat = [] {
    std::array<uint8_t, 128> t{};
    for (const auto& [vk, ffx] : kFromVkFormatPairs)
        t[static_cast<size_t>(vk)] = static_cast<uint8_t>(ffx);
    return t;
}();

constexpr std::array<uint8_t, 40> kBytesPerTexel = [] {
    std::array<uint8_t, 40> t{};
    t[2] = t[3] = 16;
    t[4] = t[6] = t[38] = 8;
    t[7] = t[25] = t[39] = 1;
    t[8] = t[18] = t[19] = t[20] = t[28] = 4;
    t[21] = t[22] = t[23] = t[24] = t[26] = t[27] = 2;
    return t;
}();

uint32_t FullMipChain(uint32_t width, uint32_t height) {
    return static_cast<uint32_t>(std::bit_width(std::max(width, height)));
}

uint32_t Layers(const FfxResourceDescription& d) {
    return std::max(d.depth, 1u);
}

// Records and constant-block records are kept for reuse up to these counts.
constexpr size_t kMaxFreeRecords = 64;
constexpr size_t kMaxFreeConstantBuffers = 256;

// An empty record: a released one when there is one, else a new one (null when out of memory); and, read under
// the same lock, the current frame tag when `tag` is given.
template <typename T>
std::unique_ptr<T> TakeRecord(FfxVkFsr3_3_1_5Bridge& bridge, std::vector<std::unique_ptr<T>>& free,
                              uint64_t* tag = nullptr) {
    {
        std::lock_guard lock{bridge.mutex};
        if (tag)
            *tag = bridge.frame_tag;
        if (!free.empty()) {
            std::unique_ptr<T> record = std::move(free.back());
            free.pop_back();
            return record;
        }
    }
    return MakeNothrow<T>();
}

// Keeps an emptied record for reuse; the caller holds the mutex.
template <typename T>
void KeepRecordLocked(std::vector<std::unique_ptr<T>>& free, std::unique_ptr<T> record, size_t limit) {
    if (record && free.size() < limit)
        free.push_back(std::move(record));
}

// Hands the elements `pred` holds for to `take`, keeping the order of the rest, without the scratch storage
// std::stable_partition allocates.
template <typename T, typename Pred, typename Take>
void MoveOutIf(std::vector<T>& from, Pred pred, Take take) {
    auto kept = from.begin();
    for (auto it = from.begin(); it != from.end(); ++it) {
        if (pred(*it)) {
            take(std::move(*it));
            continue;
        }
        if (kept != it)
            *kept = std::move(*it);
        ++kept;
    }
    from.erase(kept, from.end());
}

size_t SlotHash(const BridgeResource* record, size_t mask) {
    const auto bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(record));
    return static_cast<size_t>((bits * 0x9E3779B97F4A7C15ull) >> 32) & mask;
}

void InsertSlotLocked(FfxVkFsr3_3_1_5Bridge& bridge, const BridgeResource* record, int32_t slot) {
    auto& map = bridge.slot_map;
    if ((bridge.slot_count + 1) * 2 > map.size()) {
        std::vector<BridgeSlotEntry> grown(std::max<size_t>(32, std::bit_ceil((bridge.slot_count + 1) * 4)),
                                           BridgeSlotEntry{nullptr, 0});
        for (const BridgeSlotEntry& e : map) {
            if (!e.record)
                continue;
            size_t i = SlotHash(e.record, grown.size() - 1);
            while (grown[i].record)
                i = (i + 1) & (grown.size() - 1);
            grown[i] = e;
        }
        map.swap(grown);
    }
    const size_t mask = map.size() - 1;
    size_t i = SlotHash(record, mask);
    while (map[i].record)
        i = (i + 1) & mask;
    map[i] = {record, slot};
    ++bridge.slot_count;
}

// The map position of a record, or the map's size when it is not there.
size_t FindSlotLocked(const FfxVkFsr3_3_1_5Bridge& bridge, const BridgeResource* record) {
    const auto& map = bridge.slot_map;
    if (!record || map.empty())
        return map.size();
    const size_t mask = map.size() - 1;
    for (size_t i = SlotHash(record, mask);; i = (i + 1) & mask) {
        if (map[i].record == record)
            return i;
        if (!map[i].record)
            return map.size();
    }
}

// Removes the entry at a map position, moving later entries of its probe run back so that no lookup stops short.
void EraseSlotAtLocked(FfxVkFsr3_3_1_5Bridge& bridge, size_t hole) {
    auto& map = bridge.slot_map;
    const size_t mask = map.size() - 1;
    for (size_t j = (hole + 1) & mask; map[j].record; j = (j + 1) & mask) {
        const size_t home = SlotHash(map[j].record, mask);
        // The entry may fill the hole unless its home lies cyclically within (hole, j].
        const bool stays = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
        if (stays)
            continue;
        map[hole] = map[j];
        hole = j;
    }
    map[hole] = {nullptr, 0};
    --bridge.slot_count;
}

// Puts the record in the lowest empty slot, as the effects expect indices to be reused.
int32_t AllocateSlotLocked(FfxVkFsr3_3_1_5Bridge& bridge, std::unique_ptr<BridgeResource> record) {
    auto& resources = bridge.resources;
    size_t at = bridge.first_free;
    while (at < resources.size() && resources[at])
        ++at;
    const BridgeResource* address = record.get();
    if (at < resources.size())
        resources[at] = std::move(record);
    else
        resources.push_back(std::move(record));
    bridge.first_free = at + 1;
    const auto slot = static_cast<int32_t>(at) + 1;
    InsertSlotLocked(bridge, address, slot);
    return slot;
}

int32_t AllocateSlot(FfxVkFsr3_3_1_5Bridge& bridge, std::unique_ptr<BridgeResource> record) {
    std::lock_guard lock{bridge.mutex};
    return AllocateSlotLocked(bridge, std::move(record));
}

// Empties the slot of the record at a map position and returns the record.
std::unique_ptr<BridgeResource> TakeSlotAtLocked(FfxVkFsr3_3_1_5Bridge& bridge, size_t at) {
    const auto index = static_cast<size_t>(bridge.slot_map[at].slot);
    std::unique_ptr<BridgeResource> record = std::move(bridge.resources[index - 1]);
    EraseSlotAtLocked(bridge, at);
    bridge.first_free = std::min(bridge.first_free, index - 1);
    return record;
}

// Empties a slot and returns its record (null when the index names no record).
std::unique_ptr<BridgeResource> TakeSlotLocked(FfxVkFsr3_3_1_5Bridge& bridge, int32_t index) {
    if (index <= 0 || static_cast<size_t>(index) > bridge.resources.size() || !bridge.resources[index - 1])
        return nullptr;
    return TakeSlotAtLocked(bridge, FindSlotLocked(bridge, bridge.resources[index - 1].get()));
}

// Empties the slot of a record handed out by address (null when it has none).
std::unique_ptr<BridgeResource> TakeHandleLocked(FfxVkFsr3_3_1_5Bridge& bridge, const BridgeResource* handle) {
    const size_t at = FindSlotLocked(bridge, handle);
    return at == bridge.slot_map.size() ? nullptr : TakeSlotAtLocked(bridge, at);
}

// The caller holds the mutex.
BridgeResource* LookupLocked(FfxVkFsr3_3_1_5Bridge& bridge, int32_t index) {
    if (index <= 0 || static_cast<size_t>(index) > bridge.resources.size())
        return nullptr;
    return bridge.resources[index - 1].get();
}

int32_t SlotOfLocked(FfxVkFsr3_3_1_5Bridge& bridge, const BridgeResource* record) {
    const size_t at = FindSlotLocked(bridge, record);
    return at == bridge.slot_map.size() ? 0 : bridge.slot_map[at].slot;
}

bool FindMemoryType(VkPhysicalDevice physical, uint32_t allowed, VkMemoryPropertyFlags wanted, uint32_t& index,
                    uint32_t& flags) {
    VkPhysicalDeviceMemoryProperties props{};
    Vk().vkGetPhysicalDeviceMemoryProperties(physical, &props);
    for (uint32_t i = 0; i < props.memoryTypeCount; ++i) {
        if ((allowed & (1u << i)) && (props.memoryTypes[i].propertyFlags & wanted) == wanted) {
            index = i;
            flags = props.memoryTypes[i].propertyFlags;
            return true;
        }
    }
    return false;
}

bool SameView(const BridgeCachedView& v, const VkImageViewCreateInfo& info, uint32_t width, uint32_t height) {
    const VkImageSubresourceRange& a = v.range;
    const VkImageSubresourceRange& b = info.subresourceRange;
    return v.image == info.image && v.format == info.format && v.type == info.viewType && v.width == width &&
           v.height == height && a.aspectMask == b.aspectMask && a.baseMipLevel == b.baseMipLevel &&
           a.levelCount == b.levelCount && a.baseArrayLayer == b.baseArrayLayer && a.layerCount == b.layerCount;
}

// A view of an imported image: the cached one when another record of the image holds it or a recent frame left
// it, else a new one. Creating and destroying views stalls some drivers while the GPU is busy.
bool TakeCachedViewLocked(FfxVkFsr3_3_1_5Bridge& bridge, const VkImageViewCreateInfo& info, uint32_t width,
                          uint32_t height, VkImageView& out) {
    for (BridgeCachedView& v : bridge.views) {
        if (SameView(v, info, width, height)) {
            ++v.users;
            v.frame_tag = std::max(v.frame_tag, bridge.frame_tag);
            out = v.view;
            return true;
        }
    }
    return false;
}

VkResult AcquireView(FfxVkFsr3_3_1_5Bridge& bridge, const VkImageViewCreateInfo& info, uint32_t width,
                     uint32_t height, VkImageView& out) {
    {
        std::lock_guard lock{bridge.mutex};
        if (TakeCachedViewLocked(bridge, info, width, height, out))
            return VK_SUCCESS;
    }
    if (const VkResult result = Vk().vkCreateImageView(bridge.device, &info, bridge.allocator, &out);
        result != VK_SUCCESS)
        return result;
    std::lock_guard lock{bridge.mutex};
    bridge.views.push_back(
        {info.image, info.format, width, height, info.viewType, info.subresourceRange, out, 1, bridge.frame_tag});
    return VK_SUCCESS;
}

// The record no longer uses the view. It stays cached while a frame that may have used it is unretired; without
// frames (tag 0) or once its frame is retired it goes now, so a view never outlives the retirement of its last
// use and a re-made image with a recycled handle cannot meet a stale view.
// True when the view is to be destroyed now (it left the cache, or was never in it). `hint` is where the view
// was last seen in the cache; it is searched for when it is not there.
bool ReleaseViewLocked(FfxVkFsr3_3_1_5Bridge& bridge, VkImageView view, uint64_t last_use, size_t hint) {
    const bool at_hint = hint < bridge.views.size() && bridge.views[hint].view == view;
    // From the newest: views of images imported every frame follow the long-lived ones made at start.
    for (size_t i = at_hint ? hint + 1 : bridge.views.size(); i-- > 0;) {
        BridgeCachedView& v = bridge.views[i];
        if (v.view != view)
            continue;
        v.frame_tag = std::max(v.frame_tag, last_use);
        if (--v.users == 0 && (v.frame_tag == 0 || v.frame_tag <= bridge.retired_tag)) {
            bridge.views[i] = bridge.views.back();
            bridge.views.pop_back();
            ++bridge.view_epoch;
            return true;
        }
        if (v.users == 0)
            bridge.idle_views = true;
        return false;
    }
    return view != VK_NULL_HANDLE;
}

// Releases every view of an imported record under the caller's lock. The views to destroy are left at the front
// of the record's mip-view list (`doomed` of them) and in `doomed_main`, for the caller to destroy after it.
void ReleaseImportedViewsLocked(FfxVkFsr3_3_1_5Bridge& bridge, BridgeResource& r, size_t& doomed,
                                VkImageView& doomed_main) {
    // Views taken from the cache by positions the record keeps are first looked for there.
    const bool hinted = r.reuse.view_count == r.mip_views.size() + 1;
    const auto hint = [&r, hinted](size_t k) { return hinted ? size_t{r.reuse.view_at[k]} : SIZE_MAX; };
    doomed = 0;
    for (size_t k = 0; k < r.mip_views.size(); ++k) {
        const VkImageView view = r.mip_views[k];
        if (ReleaseViewLocked(bridge, view, r.last_use, hint(k + 1)))
            r.mip_views[doomed++] = view;
    }
    r.mip_views.resize(doomed);
    doomed_main = r.view && ReleaseViewLocked(bridge, r.view, r.last_use, hint(0)) ? r.view : VK_NULL_HANDLE;
    r.view = VK_NULL_HANDLE;
}

// Destroys the views ReleaseImportedViewsLocked left, each counted before it goes.
void DestroyReleasedViews(FfxVkFsr3_3_1_5Bridge& bridge, const BridgeResource& r, size_t doomed,
                          VkImageView doomed_main) {
    const auto destroy = [&bridge](VkImageView view) {
        Fsr31Bridge::NoteObjectDestroyed(bridge);
        Vk().vkDestroyImageView(bridge.device, view, bridge.allocator);
    };
    for (size_t i = 0; i < doomed; ++i)
        destroy(r.mip_views[i]);
    if (doomed_main)
        destroy(doomed_main);
}

// Empties a record for reuse: its list of mip views keeps its storage, and what its last import found stays for
// the next import of the same image.
void ResetRecord(BridgeResource& r) {
    std::vector<VkImageView> mip_views = std::move(r.mip_views);
    mip_views.clear();
    const BridgeImportKey reuse = r.reuse;
    r = BridgeResource{};
    r.mip_views = std::move(mip_views);
    r.reuse = reuse;
}

void DestroyResource(FfxVkFsr3_3_1_5Bridge& bridge, BridgeResource& r) {
    const VkDevice device = bridge.device;
    const VkAllocationCallbacks* allocator = bridge.allocator;
    // Views of imported images are counted when DestroyReleasedViews destroys them.
    if ((!r.imported && (r.view || !r.mip_views.empty())) || (r.owned && r.buffer))
        Fsr31Bridge::NoteObjectDestroyed(bridge);
    if (r.imported) {
        size_t doomed = 0;
        VkImageView doomed_main = VK_NULL_HANDLE;
        {
            std::lock_guard lock{bridge.mutex};
            ReleaseImportedViewsLocked(bridge, r, doomed, doomed_main);
        }
        DestroyReleasedViews(bridge, r, doomed, doomed_main);
    } else {
        for (VkImageView view : r.mip_views)
            Vk().vkDestroyImageView(device, view, allocator);
        if (r.view)
            Vk().vkDestroyImageView(device, r.view, allocator);
    }
    if (r.owned) {
        if (r.image)
            Vk().vkDestroyImage(device, r.image, allocator);
        if (r.buffer)
            Vk().vkDestroyBuffer(device, r.buffer, allocator);
        if (r.memory)
            Vk().vkFreeMemory(device, r.memory, allocator);
    }
    ResetRecord(r);
}

void DestroyConstantBuffer(VkDevice device, const VkAllocationCallbacks* allocator, BridgeConstantBuffer& cb) {
    if (cb.buffer && !cb.chunk)
        Vk().vkDestroyBuffer(device, cb.buffer, allocator);
    if (cb.memory)
        Vk().vkFreeMemory(device, cb.memory, allocator);
    cb = BridgeConstantBuffer{};
}

// The whole-image view (mip -1) or one mip level's view of a record.
VkImageViewCreateInfo ViewInfo(const BridgeResource& r, int64_t mip) {
    VkImageViewCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_VIEW_CREATE_INFO};
    info.image = r.image;
    // More than one layer needs an array view to cover them all.
    info.viewType = Layers(r.description) > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
    info.format = Fsr31Bridge::ToVkFormat(r.description.format);
    info.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, r.description.mipCount, 0, Layers(r.description)};
    if (mip >= 0) {
        info.subresourceRange.baseMipLevel = static_cast<uint32_t>(mip);
        info.subresourceRange.levelCount = 1;
    }
    return info;
}

// Views of an imported image that the cache holds, taken under one lock, in the order CreateImageViews makes
// them; it stops at the first one missing. Returns how many it took (the whole-image view counts as mip -1).
int64_t TakeCachedViews(FfxVkFsr3_3_1_5Bridge& bridge, BridgeResource& r, int64_t mip_end) {
    std::lock_guard lock{bridge.mutex};
    int64_t mip = -1;
    for (; mip < mip_end; ++mip) {
        VkImageView view = VK_NULL_HANDLE;
        if (!TakeCachedViewLocked(bridge, ViewInfo(r, mip), r.description.width, r.description.height, view))
            break;
        if (mip < 0)
            r.view = view;
        else
            r.mip_views.push_back(view);
    }
    return mip + 1;
}

// Gives the record cached view `v` as its whole view (k 0) or its next mip view, counting the record as a user in
// the current frame.
void HoldCachedViewLocked(FfxVkFsr3_3_1_5Bridge& bridge, BridgeResource& r, BridgeCachedView& v, uint32_t k) {
    ++v.users;
    v.frame_tag = std::max(v.frame_tag, bridge.frame_tag);
    if (k == 0)
        r.view = v.view;
    else
        r.mip_views.push_back(v.view);
}

// Every view an import of the image needs, found in the cache in one pass over it and taken only when none is
// missing (false: nothing taken). Each view is the first cached one that matches, as TakeCachedViewLocked finds.
bool TakeAllCachedViewsLocked(FfxVkFsr3_3_1_5Bridge& bridge, BridgeResource& r) {
    constexpr uint32_t kMaxMips = BridgeImportKey::kMaxViews - 1;
    constexpr size_t kNone = SIZE_MAX;
    const FfxResourceDescription& d = r.description;
    const uint32_t mips = (d.usage & FFX_RESOURCE_USAGE_UAV) ? d.mipCount : 0;
    if (mips > kMaxMips)
        return false;
    const VkFormat format = Fsr31Bridge::ToVkFormat(d.format);
    const uint32_t layers = Layers(d);
    const VkImageViewType type = layers > 1 ? VK_IMAGE_VIEW_TYPE_2D_ARRAY : VK_IMAGE_VIEW_TYPE_2D;
    size_t found[kMaxMips + 1];  // the whole view, then one per mip
    std::fill_n(found, mips + 1, kNone);
    auto& views = bridge.views;
    for (size_t i = 0; i < views.size(); ++i) {
        const BridgeCachedView& v = views[i];
        const VkImageSubresourceRange& range = v.range;
        if (v.image != r.image || v.format != format || v.type != type || v.width != d.width ||
            v.height != d.height || range.aspectMask != VK_IMAGE_ASPECT_COLOR_BIT || range.baseArrayLayer != 0 ||
            range.layerCount != layers)
            continue;
        if (found[0] == kNone && range.baseMipLevel == 0 && range.levelCount == d.mipCount)
            found[0] = i;
        if (range.levelCount == 1 && range.baseMipLevel < mips && found[range.baseMipLevel + 1] == kNone)
            found[range.baseMipLevel + 1] = i;
    }
    if (std::find(found, found + mips + 1, kNone) != found + mips + 1)
        return false;
    r.reuse.view_epoch = bridge.view_epoch;
    r.reuse.view_count = mips + 1;
    for (uint32_t k = 0; k <= mips; ++k) {
        r.reuse.view_at[k] = static_cast<uint32_t>(found[k]);
        HoldCachedViewLocked(bridge, r, views[found[k]], k);
    }
    return true;
}

bool SameImport(const FfxVkFsr3_3_1_5ImportDescription& a, const FfxVkFsr3_3_1_5ImportDescription& b) {
    return a.image == b.image && a.format == b.format && a.width == b.width && a.height == b.height &&
           a.mipLevels == b.mipLevels && a.arrayLayers == b.arrayLayers && a.usage == b.usage;
}

// A free record whose last import was of the same image with the same description and whose cached views have
// not moved since; null when there is none.
std::unique_ptr<BridgeResource> TakeReimportLocked(FfxVkFsr3_3_1_5Bridge& bridge,
                                                   const FfxVkFsr3_3_1_5ImportDescription& desc) {
    auto& free = bridge.free_records;
    for (size_t i = free.size(); i-- > 0;) {
        const BridgeImportKey& key = free[i]->reuse;
        if (key.view_epoch != bridge.view_epoch || !SameImport(key.description, desc))
            continue;
        std::unique_ptr<BridgeResource> record = std::move(free[i]);
        if (i + 1 != free.size())
            free[i] = std::move(free.back());
        free.pop_back();
        return record;
    }
    return nullptr;
}

// Takes the cached views at the positions the record's last import found them, as TakeAllCachedViewsLocked would
// find them again (no view has left the cache since, and new ones only go to its end).
void RetakeViewsLocked(FfxVkFsr3_3_1_5Bridge& bridge, BridgeResource& r) {
    const BridgeImportKey& key = r.reuse;
    for (uint32_t k = 0; k < key.view_count; ++k)
        HoldCachedViewLocked(bridge, r, bridge.views[key.view_at[k]], k);
}

VkResult CreateImageViews(FfxVkFsr3_3_1_5Bridge& bridge, BridgeResource& r) {
    const int64_t mip_end = (r.description.usage & FFX_RESOURCE_USAGE_UAV) ? r.description.mipCount : 0;
    const int64_t cached = r.imported ? TakeCachedViews(bridge, r, mip_end) : 0;
    for (int64_t mip = cached - 1; mip < mip_end; ++mip) {
        const VkImageViewCreateInfo info = ViewInfo(r, mip);
        VkImageView view = VK_NULL_HANDLE;
        const VkResult result =
            r.imported ? AcquireView(bridge, info, r.description.width, r.description.height, view)
                       : Vk().vkCreateImageView(bridge.device, &info, bridge.allocator, &view);
        if (result != VK_SUCCESS)
            return result;
        if (mip < 0)
            r.view = view;
        else
            r.mip_views.push_back(view);
    }
    return VK_SUCCESS;
}

// Map, fill and flush host-visible memory.
bool WriteMemory(VkDevice device, VkDeviceMemory memory, uint32_t memory_flags, size_t size, const void* bytes,
                 uint8_t fill) {
    void* mapped = nullptr;
    if (Vk().vkMapMemory(device, memory, 0, size, 0, &mapped) != VK_SUCCESS)
        return false;
    if (bytes)
        std::memcpy(mapped, bytes, size);
    else
        std::memset(mapped, fill, size);
    bool ok = true;
    if (!(memory_flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)) {
        VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
        range.memory = memory;
        range.size = VK_WHOLE_SIZE;
        ok = Vk().vkFlushMappedMemoryRanges(device, 1, &range) == VK_SUCCESS;
    }
    Vk().vkUnmapMemory(device, memory);
    return ok;
}

// Creates the image or buffer of a record and binds its memory; returns an interface error code.
int32_t CreateObjects(FfxVkFsr3_3_1_5Bridge& bridge, const FfxCreateResourceDescription& desc, BridgeResource& r) {
    const VkDevice device = bridge.device;
    VkMemoryRequirements req{};
    FfxResourceDescription& d = r.description;
    if (d.type == FFX_RESOURCE_TYPE_BUFFER) {
        VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
        info.size = d.width;
        info.usage = VK_BUFFER_USAGE_TRANSFER_SRC_BIT | VK_BUFFER_USAGE_TRANSFER_DST_BIT |
                     VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT | VK_BUFFER_USAGE_STORAGE_BUFFER_BIT;
        info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        if (Vk().vkCreateBuffer(device, &info, bridge.allocator, &r.buffer) != VK_SUCCESS)
            return FFX_ERROR_BACKEND_API_ERROR;
        Vk().vkGetBufferMemoryRequirements(device, r.buffer, &req);
    } else {
        if (d.mipCount == 0)
            d.mipCount = FullMipChain(d.width, d.height);
        VkImageCreateInfo info{VK_STRUCTURE_TYPE_IMAGE_CREATE_INFO};
        info.imageType = VK_IMAGE_TYPE_2D;
        info.format = Fsr31Bridge::ToVkFormat(d.format);
        info.extent = {d.width, d.height, 1};
        info.mipLevels = d.mipCount;
        info.arrayLayers = Layers(d);
        info.samples = VK_SAMPLE_COUNT_1_BIT;
        info.tiling = VK_IMAGE_TILING_OPTIMAL;
        info.usage = VK_IMAGE_USAGE_TRANSFER_SRC_BIT | VK_IMAGE_USAGE_TRANSFER_DST_BIT | VK_IMAGE_USAGE_SAMPLED_BIT;
        if (d.usage & FFX_RESOURCE_USAGE_UAV)
            info.usage |= VK_IMAGE_USAGE_STORAGE_BIT;
        info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
        info.initialLayout = VK_IMAGE_LAYOUT_UNDEFINED;
        if (Vk().vkCreateImage(device, &info, bridge.allocator, &r.image) != VK_SUCCESS)
            return FFX_ERROR_BACKEND_API_ERROR;
        Vk().vkGetImageMemoryRequirements(device, r.image, &req);
    }
    const bool host = desc.heapType == FFX_HEAP_TYPE_UPLOAD || desc.heapType == FFX_HEAP_TYPE_READBACK;
    uint32_t type_index = 0;
    if (!FindMemoryType(bridge.physical_device, req.memoryTypeBits,
                        host ? VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT : VK_MEMORY_PROPERTY_DEVICE_LOCAL_BIT,
                        type_index, r.memory_flags))
        return FFX_ERROR_OUT_OF_MEMORY;
    VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    alloc.allocationSize = req.size;
    alloc.memoryTypeIndex = type_index;
    if (Vk().vkAllocateMemory(device, &alloc, bridge.allocator, &r.memory) != VK_SUCCESS)
        return FFX_ERROR_OUT_OF_MEMORY;
    const VkResult bound = r.buffer ? Vk().vkBindBufferMemory(device, r.buffer, r.memory, 0)
                                    : Vk().vkBindImageMemory(device, r.image, r.memory, 0);
    if (bound != VK_SUCCESS)
        return FFX_ERROR_BACKEND_API_ERROR;
    r.memory_size = req.size;
    if (r.image && CreateImageViews(bridge, r) != VK_SUCCESS)
        return FFX_ERROR_BACKEND_API_ERROR;
    return FFX_OK;
}

constexpr uint64_t kConstantChunkSize = 64 * 1024;

uint64_t AlignUp(uint64_t value, uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

// A new chunk, mapped; an interface error code on failure.
int32_t MakeConstantChunk(FfxVkFsr3_3_1_5Bridge& bridge, std::unique_ptr<BridgeConstantChunk>& out) {
    auto chunk = MakeNothrow<BridgeConstantChunk>();
    if (!chunk)
        return FFX_ERROR_OUT_OF_MEMORY;
    const VkDevice device = bridge.device;
    const auto fail = [&](int32_t code) {
        if (chunk->buffer)
            Vk().vkDestroyBuffer(device, chunk->buffer, bridge.allocator);
        if (chunk->memory)
            Vk().vkFreeMemory(device, chunk->memory, bridge.allocator);
        return code;
    };
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = kConstantChunkSize;
    info.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (Vk().vkCreateBuffer(device, &info, bridge.allocator, &chunk->buffer) != VK_SUCCESS)
        return fail(FFX_ERROR_BACKEND_API_ERROR);
    VkMemoryRequirements req{};
    Vk().vkGetBufferMemoryRequirements(device, chunk->buffer, &req);
    uint32_t type_index = 0;
    VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    alloc.allocationSize = req.size;
    if (!FindMemoryType(bridge.physical_device, req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, type_index,
                        chunk->memory_flags))
        return fail(FFX_ERROR_OUT_OF_MEMORY);
    alloc.memoryTypeIndex = type_index;
    if (Vk().vkAllocateMemory(device, &alloc, bridge.allocator, &chunk->memory) != VK_SUCCESS)
        return fail(FFX_ERROR_OUT_OF_MEMORY);
    void* mapped = nullptr;
    if (Vk().vkBindBufferMemory(device, chunk->buffer, chunk->memory, 0) != VK_SUCCESS ||
        Vk().vkMapMemory(device, chunk->memory, 0, VK_WHOLE_SIZE, 0, &mapped) != VK_SUCCESS)
        return fail(FFX_ERROR_BACKEND_API_ERROR);
    chunk->mapped = static_cast<uint8_t*>(mapped);
    chunk->size = kConstantChunkSize;
    out = std::move(chunk);
    return FFX_OK;
}

// Places a constant block in the current chunk, the first chunk whose blocks are all retired, or a new one.
int32_t StageInChunk(FfxVkFsr3_3_1_5Bridge& bridge, const void* data, uint32_t size, BridgeConstantBuffer& cb) {
    BridgeConstantChunk* chunk = nullptr;
    uint64_t offset = 0;
    {
        std::lock_guard lock{bridge.mutex};
        chunk = bridge.constant_chunk;
        if (chunk)
            offset = AlignUp(chunk->used, bridge.constant_alignment);
        if (!chunk || offset + size > chunk->size) {
            chunk = nullptr;
            offset = 0;
            for (const auto& c : bridge.constant_chunks)
                if (c->live == 0)
                    chunk = c.get();
        }
        if (chunk) {
            chunk->used = offset + size;
            ++chunk->live;
            bridge.constant_chunk = chunk;
        }
    }
    if (!chunk) {
        std::unique_ptr<BridgeConstantChunk> made;
        if (const int32_t result = MakeConstantChunk(bridge, made); result != FFX_OK)
            return result;
        chunk = made.get();
        chunk->used = size;
        chunk->live = 1;
        std::lock_guard lock{bridge.mutex};
        bridge.constant_chunks.push_back(std::move(made));
        bridge.constant_chunk = chunk;
    }
    std::memcpy(chunk->mapped + offset, data, size);
    if (!(chunk->memory_flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT)) {
        VkMappedMemoryRange range{VK_STRUCTURE_TYPE_MAPPED_MEMORY_RANGE};
        range.memory = chunk->memory;
        range.offset = offset / bridge.non_coherent_atom * bridge.non_coherent_atom;
        range.size = std::min(AlignUp(offset + size, bridge.non_coherent_atom), chunk->size) - range.offset;
        if (Vk().vkFlushMappedMemoryRanges(bridge.device, 1, &range) != VK_SUCCESS) {
            std::lock_guard lock{bridge.mutex};
            --chunk->live;
            return FFX_ERROR_BACKEND_API_ERROR;
        }
    }
    cb.buffer = chunk->buffer;
    cb.offset = offset;
    cb.size = size;
    cb.chunk = chunk;
    return FFX_OK;
}

// The usual block of a frame: a kept record placed in a host-coherent chunk with room (the current one or one
// whose blocks are all retired) and listed, under one lock, then filled. Null when any of it is missing; the
// caller then takes the general path.
void* StageSteady(FfxVkFsr3_3_1_5Bridge& bridge, const void* data, uint32_t size) {
    BridgeConstantBuffer* cb = nullptr;
    uint8_t* to = nullptr;
    {
        std::lock_guard lock{bridge.mutex};
        if (bridge.frame_tag == 0 || size > kConstantChunkSize || bridge.free_constant_buffers.empty())
            return nullptr;
        BridgeConstantChunk* chunk = bridge.constant_chunk;
        uint64_t offset = chunk ? AlignUp(chunk->used, bridge.constant_alignment) : 0;
        if (!chunk || offset + size > chunk->size) {
            chunk = nullptr;
            offset = 0;
            for (const auto& c : bridge.constant_chunks)
                if (c->live == 0)
                    chunk = c.get();
        }
        if (!chunk || !(chunk->memory_flags & VK_MEMORY_PROPERTY_HOST_COHERENT_BIT))
            return nullptr;
        chunk->used = offset + size;
        ++chunk->live;
        bridge.constant_chunk = chunk;
        std::unique_ptr<BridgeConstantBuffer> record = std::move(bridge.free_constant_buffers.back());
        bridge.free_constant_buffers.pop_back();
        cb = record.get();
        *cb = {chunk->buffer, VK_NULL_HANDLE, size, bridge.frame_tag, offset, chunk};
        bridge.constant_buffers.push_back(std::move(record));
        to = chunk->mapped + offset;
    }
    std::memcpy(to, data, size);
    return cb;
}

// A block with a uniform buffer and memory of its own.
int32_t StageInOwnBuffer(FfxVkFsr3_3_1_5Bridge& bridge, const void* data, uint32_t size, BridgeConstantBuffer& cb) {
    const VkDevice device = bridge.device;
    VkBufferCreateInfo info{VK_STRUCTURE_TYPE_BUFFER_CREATE_INFO};
    info.size = size;
    info.usage = VK_BUFFER_USAGE_UNIFORM_BUFFER_BIT;
    info.sharingMode = VK_SHARING_MODE_EXCLUSIVE;
    if (Vk().vkCreateBuffer(device, &info, bridge.allocator, &cb.buffer) != VK_SUCCESS)
        return FFX_ERROR_BACKEND_API_ERROR;
    VkMemoryRequirements req{};
    Vk().vkGetBufferMemoryRequirements(device, cb.buffer, &req);
    uint32_t type_index = 0;
    uint32_t flags = 0;
    VkMemoryAllocateInfo alloc{VK_STRUCTURE_TYPE_MEMORY_ALLOCATE_INFO};
    alloc.allocationSize = req.size;
    if (!FindMemoryType(bridge.physical_device, req.memoryTypeBits, VK_MEMORY_PROPERTY_HOST_VISIBLE_BIT, type_index,
                        flags) ||
        (alloc.memoryTypeIndex = type_index,
         Vk().vkAllocateMemory(device, &alloc, bridge.allocator, &cb.memory) != VK_SUCCESS)) {
        DestroyConstantBuffer(device, bridge.allocator, cb);
        return FFX_ERROR_OUT_OF_MEMORY;
    }
    if (Vk().vkBindBufferMemory(device, cb.buffer, cb.memory, 0) != VK_SUCCESS ||
        !WriteMemory(device, cb.memory, flags, size, data, 0)) {
        DestroyConstantBuffer(device, bridge.allocator, cb);
        return FFX_ERROR_BACKEND_API_ERROR;
    }
    cb.size = size;
    return FFX_OK;
}

bool HasInitBytes(const FfxResourceInitData& init) {
    return init.type == FFX_RESOURCE_INIT_DATA_TYPE_BUFFER || init.type == FFX_RESOURCE_INIT_DATA_TYPE_VALUE;
}

void DestroySlot(FfxVkFsr3_3_1_5Bridge& bridge, int32_t index) {
    std::unique_ptr<BridgeResource> record;
    {
        std::lock_guard lock{bridge.mutex};
        record = TakeSlotLocked(bridge, index);
    }
    if (!record)
        return;
    DestroyResource(bridge, *record);
    std::lock_guard lock{bridge.mutex};
    KeepRecordLocked(bridge.free_records, std::move(record), kMaxFreeRecords);
}

// Copies the members of the job's kind; of a compute job's binding lists only the entries its pipeline's counts
// reach (recording reads no others).
void CopyJob(const FfxGpuJobDescription& from, FfxGpuJobDescription& to) {
    to.jobType = from.jobType;
    switch (from.jobType) {
    case FFX_GPU_JOB_CLEAR_FLOAT:
        to.clearJobDescriptor = from.clearJobDescriptor;
        return;
    case FFX_GPU_JOB_COPY:
        to.copyJobDescriptor = from.copyJobDescriptor;
        return;
    case FFX_GPU_JOB_BARRIER:
        to.barrierDescriptor = from.barrierDescriptor;
        return;
    case FFX_GPU_JOB_COMPUTE:
        break;
    default:
        return;
    }
    const auto& c = from.computeJobDescriptor;
    auto& t = to.computeJobDescriptor;
    t.pipeline = c.pipeline;
    std::copy_n(c.dimensions, 3, t.dimensions);
    const FfxPipelineState* state = c.pipeline;
    const auto reach = [state](uint32_t FfxPipelineState::*count, size_t size) {
        return state ? std::min<size_t>(state->*count, size) : size;
    };
    std::copy_n(c.srvTextures, reach(&FfxPipelineState::srvTextureCount, std::size(c.srvTextures)), t.srvTextures);
    std::copy_n(c.uavTextures, reach(&FfxPipelineState::uavTextureCount, std::size(c.uavTextures)), t.uavTextures);
    std::copy_n(c.srvBuffers, reach(&FfxPipelineState::srvBufferCount, std::size(c.srvBuffers)), t.srvBuffers);
    std::copy_n(c.uavBuffers, reach(&FfxPipelineState::uavBufferCount, std::size(c.uavBuffers)), t.uavBuffers);
    std::copy_n(c.cbs, reach(&FfxPipelineState::constCount, std::size(c.cbs)), t.cbs);
}

FfxResource ResourceOf(const BridgeResource* r) {
    FfxResource out{};
    if (!r)
        return out;
    out.resource = const_cast<BridgeResource*>(r);
    out.description = r->description;
    out.state = r->state;
    return out;
}

}  // namespace

namespace Fsr31Bridge {

VkFormat ToVkFormat(uint32_t ffx_format) {
    return ffx_format < kToVkFormat.size() ? kToVkFormat[ffx_format] : VK_FORMAT_UNDEFINED;
}

uint32_t FromVkFormat(VkFormat format) {
    const auto at = static_cast<size_t>(format);
    return at < kFromVkFormat.size() ? kFromVkFormat[at] : 0;
}

uint32_t BytesPerTexel(uint32_t ffx_format) {
    return ffx_format < kBytesPerTexel.size() ? kBytesPerTexel[ffx_format] : 0;
}

BridgeResource* LookupResource(FfxVkFsr3_3_1_5Bridge& bridge, int32_t index) {
    std::lock_guard lock{bridge.mutex};
    return LookupLocked(bridge, index);
}

BridgeResource* LookupResourceLocked(FfxVkFsr3_3_1_5Bridge& bridge, int32_t index) {
    return LookupLocked(bridge, index);
}

VkImageLayout LayoutForState(uint32_t state) {
    if (state & FFX_RESOURCE_STATE_UNORDERED_ACCESS)
        return VK_IMAGE_LAYOUT_GENERAL;
    if (state & FFX_RESOURCE_STATE_COPY_DEST)
        return VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL;
    if (state & FFX_RESOURCE_STATE_COPY_SRC)
        return VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL;
    return VK_IMAGE_LAYOUT_SHADER_READ_ONLY_OPTIMAL;
}

void EnsureImageLayout(VkCommandBuffer cmd, BridgeResource& r, VkImageLayout layout) {
    if (!r.image || r.layout == static_cast<uint32_t>(layout))
        return;
    const auto old_layout = static_cast<VkImageLayout>(r.layout);
    // The synchronization2 form: the driver would otherwise convert the barrier, with allocations of its own, on
    // every transition of every frame. Stages and accesses have the same bits in both forms.
    VkImageMemoryBarrier2 barrier{VK_STRUCTURE_TYPE_IMAGE_MEMORY_BARRIER_2};
    barrier.srcStageMask = VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
    switch (old_layout) {
    case VK_IMAGE_LAYOUT_UNDEFINED:
        barrier.srcStageMask = VK_PIPELINE_STAGE_2_TOP_OF_PIPE_BIT;
        barrier.srcAccessMask = 0;
        break;
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
        barrier.srcStageMask = VK_PIPELINE_STAGE_2_TRANSFER_BIT;
        barrier.srcAccessMask = VK_ACCESS_2_TRANSFER_READ_BIT;
        break;
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
        barrier.srcStageMask = VK_PIPELINE_STAGE_2_TRANSFER_BIT;
        barrier.srcAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
        break;
    default:
        barrier.srcAccessMask = VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_SHADER_WRITE_BIT;
        break;
    }
    barrier.dstStageMask = VK_PIPELINE_STAGE_2_COMPUTE_SHADER_BIT;
    switch (layout) {
    case VK_IMAGE_LAYOUT_GENERAL:
        barrier.dstAccessMask = VK_ACCESS_2_SHADER_READ_BIT | VK_ACCESS_2_SHADER_WRITE_BIT;
        break;
    case VK_IMAGE_LAYOUT_TRANSFER_SRC_OPTIMAL:
        barrier.dstAccessMask = VK_ACCESS_2_TRANSFER_READ_BIT;
        barrier.dstStageMask = VK_PIPELINE_STAGE_2_TRANSFER_BIT;
        break;
    case VK_IMAGE_LAYOUT_TRANSFER_DST_OPTIMAL:
        barrier.dstAccessMask = VK_ACCESS_2_TRANSFER_WRITE_BIT;
        barrier.dstStageMask = VK_PIPELINE_STAGE_2_TRANSFER_BIT;
        break;
    default:
        barrier.dstAccessMask = VK_ACCESS_2_SHADER_READ_BIT;
        break;
    }
    barrier.oldLayout = old_layout;
    barrier.newLayout = layout;
    barrier.srcQueueFamilyIndex = 0;
    barrier.dstQueueFamilyIndex = 0;
    barrier.image = r.image;
    barrier.subresourceRange = {VK_IMAGE_ASPECT_COLOR_BIT, 0, VK_REMAINING_MIP_LEVELS, 0, Layers(r.description)};
    VkDependencyInfo dependency{VK_STRUCTURE_TYPE_DEPENDENCY_INFO};
    dependency.imageMemoryBarrierCount = 1;
    dependency.pImageMemoryBarriers = &barrier;
    Vk().vkCmdPipelineBarrier2(cmd, &dependency);
    r.layout = layout;
}

}  // namespace Fsr31Bridge

extern "C" {

FfxVkFsr3_3_1_5Bridge* ffxVkFsr3_3_1_5CreateBridgeWithPhysicalDevice(VkPhysicalDevice physical, VkDevice device,
                                                                      const VkAllocationCallbacks* allocator) {
    if (!device)
        return nullptr;
    auto bridge = MakeNothrow<FfxVkFsr3_3_1_5Bridge>();
    if (!bridge)
        return nullptr;
    bridge->physical_device = physical;
    bridge->device = device;
    bridge->allocator = allocator;
    if (physical) {
        VkPhysicalDeviceProperties props{};
        Vk().vkGetPhysicalDeviceProperties(physical, &props);
        bridge->constant_alignment = std::max<uint64_t>(props.limits.minUniformBufferOffsetAlignment, 4);
        bridge->non_coherent_atom = std::max<uint64_t>(props.limits.nonCoherentAtomSize, 1);
    }
    return bridge.release();
}

FfxVkFsr3_3_1_5Bridge* ffxVkFsr3_3_1_5CreateBridge(VkDevice device, const VkAllocationCallbacks* allocator) {
    return ffxVkFsr3_3_1_5CreateBridgeWithPhysicalDevice(VK_NULL_HANDLE, device, allocator);
}

void ffxVkFsr3_3_1_5DestroyBridge(FfxVkFsr3_3_1_5Bridge* bridge) {
    if (!bridge)
        return;
    std::unique_ptr<FfxVkFsr3_3_1_5Bridge> owned{bridge};
    const VkDevice device = owned->device;
    const VkAllocationCallbacks* allocator = owned->allocator;
    for (auto& r : owned->resources)
        if (r)
            DestroyResource(*owned, *r);
    for (const BridgeCachedView& v : owned->views)
        Vk().vkDestroyImageView(device, v.view, allocator);
    for (auto& cb : owned->constant_buffers)
        DestroyConstantBuffer(device, allocator, *cb);
    for (auto& chunk : owned->constant_chunks) {
        Vk().vkDestroyBuffer(device, chunk->buffer, allocator);
        Vk().vkFreeMemory(device, chunk->memory, allocator);
    }
    for (auto& set : owned->descriptor_sets)
        ffxVkFsr3_3_1_5DestroyDescriptorSet(set.get());
    for (auto& set : owned->free_sets)
        ffxVkFsr3_3_1_5DestroyDescriptorSet(set.get());
}

uint32_t ffxVkFsr3_3_1_5BridgeGetSDKVersion(FfxInterface*) {
    return FFX_SDK_VERSION_BRIDGE;
}

int32_t ffxVkFsr3_3_1_5BridgeCreateBackendContext(FfxInterface* iface, uint32_t, const void*, uint32_t* context_id) {
    if (!BridgeOf(iface))
        return FFX_ERROR_INVALID_POINTER;
    if (context_id)
        *context_id = 1;
    return FFX_OK;
}

int32_t ffxVkFsr3_3_1_5BridgeDestroyBackendContext(FfxInterface* iface, uint32_t) {
    return BridgeOf(iface) ? FFX_OK : FFX_ERROR_INVALID_POINTER;
}

int32_t ffxVkFsr3_3_1_5BridgeGetDeviceCapabilities(FfxInterface*, FfxDeviceCapabilities* caps) {
    if (!caps)
        return FFX_ERROR_INVALID_POINTER;
    *caps = FfxDeviceCapabilities{};
    caps->minimumSupportedShaderModel = 3;
    caps->waveLaneCountMin = 32;
    caps->waveLaneCountMax = 32;
    return FFX_OK;
}

int32_t ffxVkFsr3_3_1_5BridgeGetEffectGpuMemoryUsage(FfxInterface* iface, uint32_t, FfxEffectMemoryUsage* usage) {
    FfxVkFsr3_3_1_5Bridge* bridge = BridgeOf(iface);
    if (!bridge || !usage)
        return FFX_ERROR_INVALID_POINTER;
    uint64_t total = 0;
    {
        std::lock_guard lock{bridge->mutex};
        for (const auto& r : bridge->resources)
            if (r && r->owned)
                total += r->memory_size;
    }
    *usage = {total, 0};
    return FFX_OK;
}

int32_t ffxVkFsr3_3_1_5BridgeCreateResource(FfxInterface* iface, const FfxCreateResourceDescription* desc,
                                            uint32_t context_id, FfxResourceInternal* out) {
    FfxVkFsr3_3_1_5Bridge* bridge = BridgeOf(iface);
    if (!desc || !out || !bridge)
        return FFX_ERROR_INVALID_POINTER;
    if (!bridge->physical_device || desc->initData.type == FFX_RESOURCE_INIT_DATA_TYPE_INVALID)
        return FFX_ERROR_INVALID_ARGUMENT;
    const FfxResourceDescription& d = desc->resourceDescription;
    const bool buffer = d.type == FFX_RESOURCE_TYPE_BUFFER;
    if (d.width == 0 || (!buffer && d.height == 0))
        return FFX_ERROR_INVALID_ARGUMENT;
    if (!buffer && (d.type != FFX_RESOURCE_TYPE_TEXTURE2D || Fsr31Bridge::ToVkFormat(d.format) == VK_FORMAT_UNDEFINED))
        return FFX_ERROR_INVALID_ARGUMENT;
    // Init bytes are written into the mapped buffer: more than it holds, or a copy from no bytes, would touch
    // memory that is not there.
    if (HasInitBytes(desc->initData) &&
        (desc->initData.size == 0 || desc->initData.size > UINT32_MAX ||
         (desc->initData.type == FFX_RESOURCE_INIT_DATA_TYPE_BUFFER && !desc->initData.buffer) ||
         (buffer && desc->initData.size > d.width)))
        return FFX_ERROR_INVALID_ARGUMENT;

    auto record = TakeRecord(*bridge, bridge->free_records);
    if (!record)
        return FFX_ERROR_OUT_OF_MEMORY;
    record->reuse = BridgeImportKey{};
    record->description = d;
    record->state = desc->initialState;
    record->restore_state = 1;
    record->owned = 1;
    if (const int32_t result = CreateObjects(*bridge, *desc, *record); result != FFX_OK) {
        DestroyResource(*bridge, *record);
        return result;
    }
    if (buffer && HasInitBytes(desc->initData)) {
        const bool copy = desc->initData.type == FFX_RESOURCE_INIT_DATA_TYPE_BUFFER;
        if (!WriteMemory(bridge->device, record->memory, record->memory_flags, desc->initData.size,
                         copy ? desc->initData.buffer : nullptr, desc->initData.value)) {
            DestroyResource(*bridge, *record);
            return FFX_ERROR_BACKEND_API_ERROR;
        }
    }
    const int32_t index = AllocateSlot(*bridge, std::move(record));
    out->internalIndex = index;
    if (buffer || !HasInitBytes(desc->initData))
        return FFX_OK;

    // A texture's initial contents go through an upload buffer and a copy job.
    FfxResourceInternal upload{0};
    int32_t made = FFX_ERROR_INCOMPLETE_INTERFACE;
    if (iface->fpCreateResource && iface->fpScheduleGpuJob) {
        FfxCreateResourceDescription staging = *desc;
        staging.heapType = FFX_HEAP_TYPE_UPLOAD;
        staging.resourceDescription.type = FFX_RESOURCE_TYPE_BUFFER;
        staging.resourceDescription.width = static_cast<uint32_t>(desc->initData.size);
        staging.resourceDescription.height = 1;
        staging.resourceDescription.depth = 1;
        staging.resourceDescription.mipCount = 1;
        staging.resourceDescription.flags = 0;
        staging.resourceDescription.usage = 0;
        staging.initialState = FFX_RESOURCE_STATE_GENERIC_READ;
        made = iface->fpCreateResource(iface, &staging, context_id, &upload);
    }
    if (made != FFX_OK) {
        DestroySlot(*bridge, index);
        out->internalIndex = 0;
        return FFX_ERROR_INCOMPLETE_INTERFACE;
    }
    FfxGpuJobDescription job{};
    job.jobType = FFX_GPU_JOB_COPY;
    job.copyJobDescriptor.src = upload;
    job.copyJobDescriptor.dst = {index};
    job.copyJobDescriptor.size = static_cast<uint32_t>(desc->initData.size);
    if (iface->fpScheduleGpuJob(iface, &job) != FFX_OK) {
        DestroySlot(*bridge, upload.internalIndex);
        DestroySlot(*bridge, index);
        out->internalIndex = 0;
        return FFX_ERROR_BACKEND_API_ERROR;
    }
    return FFX_OK;
}

int32_t ffxVkFsr3_3_1_5BridgeRegisterResource(FfxInterface* iface, const FfxResource* resource, uint32_t,
                                              FfxResourceInternal* out) {
    FfxVkFsr3_3_1_5Bridge* bridge = BridgeOf(iface);
    if (!bridge || !resource || !out)
        return FFX_ERROR_INVALID_POINTER;
    std::lock_guard lock{bridge->mutex};
    const int32_t index = SlotOfLocked(*bridge, static_cast<const BridgeResource*>(resource->resource));
    if (index == 0)
        return FFX_ERROR_INVALID_ARGUMENT;
    BridgeResource& r = *bridge->resources[index - 1];
    if (r.imported) {
        r.restore_state = resource->state;
        if (std::find(bridge->registered.begin(), bridge->registered.end(), index) == bridge->registered.end())
            bridge->registered.push_back(index);
    }
    out->internalIndex = index;
    return FFX_OK;
}

FfxResource ffxVkFsr3_3_1_5BridgeGetResource(FfxInterface* iface, FfxResourceInternal resource) {
    FfxVkFsr3_3_1_5Bridge* bridge = BridgeOf(iface);
    if (!bridge)
        return FfxResource{};
    std::lock_guard lock{bridge->mutex};
    return ResourceOf(LookupLocked(*bridge, resource.internalIndex));
}

FfxResourceDescription ffxVkFsr3_3_1_5BridgeGetResourceDescription(FfxInterface* iface,
                                                                   FfxResourceInternal resource) {
    return ffxVkFsr3_3_1_5BridgeGetResource(iface, resource).description;
}

int32_t ffxVkFsr3_3_1_5BridgeUnregisterResources(FfxInterface* iface, VkCommandBuffer cmd, uint32_t) {
    FfxVkFsr3_3_1_5Bridge* bridge = BridgeOf(iface);
    if (!bridge || !cmd)
        return FFX_ERROR_INVALID_POINTER;
    const auto restore = [cmd](BridgeResource* r) {
        if (!r || !r->imported || !r->image)
            return false;
        Fsr31Bridge::EnsureImageLayout(cmd, *r, static_cast<VkImageLayout>(r->restore_layout));
        r->state = r->restore_state;
        return true;
    };
    // A short list (a dispatch registers a few images) is taken and looked up under one lock; the list keeps its
    // storage for the next frames.
    constexpr size_t kShortList = 32;
    BridgeResource* records[kShortList];
    size_t count = 0;
    {
        std::lock_guard lock{bridge->mutex};
        if (bridge->registered.size() <= kShortList) {
            for (const int32_t index : bridge->registered)
                records[count++] = LookupLocked(*bridge, index);
            bridge->registered.clear();
        } else {
            count = SIZE_MAX;
        }
    }
    if (count != SIZE_MAX) {
        for (size_t i = 0; i < count; ++i)
            if (!restore(records[i]))
                return FFX_ERROR_BACKEND_API_ERROR;
        return FFX_OK;
    }
    Fsr31Bridge::ScratchList<int32_t> registered{*bridge, bridge->unregistering, bridge->unregistering_lent,
                                                  bridge->registered};
    for (const int32_t index : registered.Items())
        if (!restore(Fsr31Bridge::LookupResource(*bridge, index)))
            return FFX_ERROR_BACKEND_API_ERROR;
    return FFX_OK;
}

int32_t ffxVkFsr3_3_1_5BridgeDestroyResource(FfxInterface* iface, FfxResourceInternal resource, uint32_t) {
    FfxVkFsr3_3_1_5Bridge* bridge = BridgeOf(iface);
    if (!bridge)
        return FFX_ERROR_INVALID_POINTER;
    DestroySlot(*bridge, resource.internalIndex);
    return FFX_OK;
}

int32_t ffxVkFsr3_3_1_5BridgeStageConstantBufferData(FfxInterface* iface, const void* data, uint32_t size,
                                                     FfxConstantBuffer* out) {
    FfxVkFsr3_3_1_5Bridge* bridge = BridgeOf(iface);
    if (!out || !data || !bridge)
        return FFX_ERROR_INVALID_POINTER;
    if (size == 0 || size % 4 != 0 || !bridge->physical_device)
        return FFX_ERROR_INVALID_ARGUMENT;
    if (void* block = StageSteady(*bridge, data, size)) {
        out->num32BitEntries = size / 4;
        out->data = block;
        return FFX_OK;
    }
    uint64_t tag = 0;
    auto cb = TakeRecord(*bridge, bridge->free_constant_buffers, &tag);
    if (!cb)
        return FFX_ERROR_OUT_OF_MEMORY;
    // Blocks of a frame share chunks that retirement recycles; blocks staged outside any frame live until the
    // bridge goes, so they keep a buffer of their own rather than pin a chunk.
    const bool in_chunk = tag != 0 && size <= kConstantChunkSize;
    if (const int32_t result = in_chunk ? StageInChunk(*bridge, data, size, *cb)
                                        : StageInOwnBuffer(*bridge, data, size, *cb);
        result != FFX_OK)
        return result;
    BridgeConstantBuffer* address = cb.get();
    {
        std::lock_guard lock{bridge->mutex};
        cb->frame_tag = bridge->frame_tag;
        bridge->constant_buffers.push_back(std::move(cb));
    }
    out->num32BitEntries = size / 4;
    out->data = address;
    return FFX_OK;
}

int32_t ffxVkFsr3_3_1_5BridgeScheduleGpuJob(FfxInterface* iface, const FfxGpuJobDescription* job) {
    FfxVkFsr3_3_1_5Bridge* bridge = BridgeOf(iface);
    if (!bridge || !job)
        return FFX_ERROR_INVALID_POINTER;
    if (job->jobType > FFX_GPU_JOB_DISCARD)
        return FFX_ERROR_INVALID_ARGUMENT;
    std::lock_guard lock{bridge->mutex};
    CopyJob(*job, bridge->jobs.emplace_back());
    return FFX_OK;
}

FfxVkFsr3_3_1_5Resource ffxVkFsr3_3_1_5BridgeImportImage(FfxVkFsr3_3_1_5Bridge* bridge,
                                                         const FfxVkFsr3_3_1_5ImportDescription* desc) {
    return bridge ? Fsr31Bridge::ImportImage(*bridge, desc, nullptr) : nullptr;
}

void ffxVkFsr3_3_1_5BridgeReleaseImportedImage(FfxVkFsr3_3_1_5Bridge* bridge, FfxVkFsr3_3_1_5Resource handle) {
    if (bridge)
        Fsr31Bridge::ReleaseImportedImages(*bridge, &handle, 1);
}

}  // extern "C"

namespace Fsr31Bridge {

FfxVkFsr3_3_1_5Resource ImportImage(FfxVkFsr3_3_1_5Bridge& bridge, const FfxVkFsr3_3_1_5ImportDescription* desc,
                                    FfxResource* resolved) {
    if (resolved)
        *resolved = FfxResource{};
    if (!desc || !desc->image || !desc->width || !desc->height || !desc->mipLevels || !desc->arrayLayers ||
        desc->layout == VK_IMAGE_LAYOUT_UNDEFINED || !(desc->usage & VK_IMAGE_USAGE_SAMPLED_BIT))
        return nullptr;
    const uint32_t format = FromVkFormat(desc->format);
    if (format == 0)
        return nullptr;
    const auto fill = [desc, format](BridgeResource& r, uint64_t tag) {
        r.description = {FFX_RESOURCE_TYPE_TEXTURE2D, format, desc->width, desc->height, desc->arrayLayers,
                         desc->mipLevels, 0, (desc->usage & VK_IMAGE_USAGE_STORAGE_BIT) ? FFX_RESOURCE_USAGE_UAV : 0u};
        r.image = desc->image;
        r.state = r.restore_state = desc->state;
        r.layout = r.restore_layout = desc->layout;
        r.imported = 1;
        r.last_use = tag;
    };
    // An image imported in earlier frames: a kept record, its views from the cache and its slot under one lock.
    {
        std::lock_guard lock{bridge.mutex};
        std::unique_ptr<BridgeResource> record = TakeReimportLocked(bridge, *desc);
        if (record) {
            fill(*record, bridge.frame_tag);
            RetakeViewsLocked(bridge, *record);
        } else if (!bridge.free_records.empty()) {
            BridgeResource& r = *bridge.free_records.back();
            fill(r, bridge.frame_tag);
            if (TakeAllCachedViewsLocked(bridge, r)) {
                r.reuse.description = *desc;
                record = std::move(bridge.free_records.back());
                bridge.free_records.pop_back();
            } else {
                ResetRecord(r);
            }
        }
        if (record) {
            BridgeResource* address = record.get();
            AllocateSlotLocked(bridge, std::move(record));
            if (resolved)
                *resolved = ResourceOf(address);
            return address;
        }
    }
    uint64_t tag = 0;
    auto record = TakeRecord(bridge, bridge.free_records, &tag);
    if (!record)
        return nullptr;
    record->reuse = BridgeImportKey{};
    fill(*record, tag);
    if (CreateImageViews(bridge, *record) != VK_SUCCESS) {
        DestroyResource(bridge, *record);
        return nullptr;
    }
    BridgeResource* address = record.get();
    std::lock_guard lock{bridge.mutex};
    AllocateSlotLocked(bridge, std::move(record));
    if (resolved)
        *resolved = ResourceOf(address);
    return address;
}

void ReleaseImportedImages(FfxVkFsr3_3_1_5Bridge& bridge, const FfxVkFsr3_3_1_5Resource* handles, size_t count) {
    // In steady frames the views stay cached and the records go back to the free list, all under one lock; a
    // record with views to destroy, or one that was not imported, is finished after it and the rest continue.
    size_t i = 0;
    while (i < count) {
        std::unique_ptr<BridgeResource> record;
        size_t doomed = 0;
        VkImageView doomed_main = VK_NULL_HANDLE;
        {
            std::lock_guard lock{bridge.mutex};
            for (; i < count && !record; ++i) {
                record = TakeHandleLocked(bridge, handles[i]);
                if (!record || !record->imported)
                    continue;
                ReleaseImportedViewsLocked(bridge, *record, doomed, doomed_main);
                if (doomed == 0 && !doomed_main) {
                    ResetRecord(*record);
                    KeepRecordLocked(bridge.free_records, std::move(record), kMaxFreeRecords);
                    record = nullptr;
                }
            }
        }
        if (!record)
            return;
        if (record->imported) {
            DestroyReleasedViews(bridge, *record, doomed, doomed_main);
            ResetRecord(*record);
        } else {
            DestroyResource(bridge, *record);
        }
        std::lock_guard lock{bridge.mutex};
        KeepRecordLocked(bridge.free_records, std::move(record), kMaxFreeRecords);
    }
}

}  // namespace Fsr31Bridge

extern "C" {

FfxResource ffxVkFsr3_3_1_5BridgeResolveResource(FfxVkFsr3_3_1_5Bridge* bridge, FfxVkFsr3_3_1_5Resource handle) {
    if (!bridge)
        return FfxResource{};
    std::lock_guard lock{bridge->mutex};
    return SlotOfLocked(*bridge, handle) ? ResourceOf(handle) : FfxResource{};
}

VkImage ffxVkFsr3_3_1_5BridgeGetNativeImage(FfxVkFsr3_3_1_5Bridge* bridge, FfxVkFsr3_3_1_5Resource handle) {
    if (!bridge)
        return VK_NULL_HANDLE;
    std::lock_guard lock{bridge->mutex};
    return SlotOfLocked(*bridge, handle) ? handle->image : VK_NULL_HANDLE;
}

void ffxVkFsr3_3_1_5BridgeBeginFrame(FfxVkFsr3_3_1_5Bridge* bridge, uint64_t frame_id) {
    if (!bridge)
        return;
    std::lock_guard lock{bridge->mutex};
    bridge->frame_tag = frame_id;
}

void ffxVkFsr3_3_1_5BridgeRetireFrame(FfxVkFsr3_3_1_5Bridge* bridge, uint64_t completed_frame_id) {
    if (!bridge || completed_frame_id == 0)
        return;
    const auto done = [completed_frame_id](const auto& object) {
        return object->frame_tag >= 1 && object->frame_tag <= completed_frame_id;
    };
    // Retired chunk blocks free their space and their records are kept; retired sets stay for later dispatches
    // of their pipeline, up to a bound; cached views whose last use is retired go. In steady frames all of it is
    // bookkeeping under the lock: only blocks with a buffer of their own, sets beyond the bound and views leave
    // Vulkan objects to destroy after it.
    constexpr size_t kMaxFreeSets = 256;
    std::vector<std::unique_ptr<BridgeConstantBuffer>> buffers;
    std::vector<std::unique_ptr<BridgeDescriptorSet>> sets;
    std::vector<VkImageView> views;
    {
        std::lock_guard lock{bridge->mutex};
        MoveOutIf(bridge->constant_buffers, done, [bridge, &buffers](std::unique_ptr<BridgeConstantBuffer> cb) {
            if (!cb->chunk) {
                buffers.push_back(std::move(cb));
                return;
            }
            --cb->chunk->live;
            *cb = BridgeConstantBuffer{};
            KeepRecordLocked(bridge->free_constant_buffers, std::move(cb), kMaxFreeConstantBuffers);
        });
        MoveOutIf(bridge->descriptor_sets, done, [bridge, &sets](std::unique_ptr<BridgeDescriptorSet> set) {
            if (set->pipeline_serial != 0 && bridge->free_sets.size() < kMaxFreeSets)
                bridge->free_sets.push_back(std::move(set));
            else
                sets.push_back(std::move(set));
        });
        bridge->retired_tag = std::max(bridge->retired_tag, completed_frame_id);
        auto& cached = bridge->views;
        bool idle = false;
        for (size_t i = 0; bridge->idle_views && i < cached.size();) {
            if (cached[i].users == 0 && cached[i].frame_tag >= 1 && cached[i].frame_tag <= completed_frame_id) {
                views.push_back(cached[i].view);
                cached[i] = cached.back();
                cached.pop_back();
                ++bridge->view_epoch;
            } else {
                idle = idle || cached[i].users == 0;
                ++i;
            }
        }
        bridge->idle_views = idle;
    }
    for (auto& set : sets)
        ffxVkFsr3_3_1_5DestroyDescriptorSet(set.get());
    if (!buffers.empty() || !views.empty())
        Fsr31Bridge::NoteObjectDestroyed(*bridge);
    for (auto& cb : buffers)
        DestroyConstantBuffer(bridge->device, bridge->allocator, *cb);
    for (VkImageView view : views)
        Vk().vkDestroyImageView(bridge->device, view, bridge->allocator);
}

int32_t GetResourceSizeFromDescription(const void*, const FfxCreateResourceDescription* desc, uint64_t* size,
                                       uint64_t* alignment) {
    if (!desc || !size)
        return FFX_ERROR_INVALID_POINTER;
    const FfxResourceDescription& d = desc->resourceDescription;
    if (d.type == FFX_RESOURCE_TYPE_BUFFER) {
        *size = d.width;
    } else {
        const uint32_t bytes = Fsr31Bridge::BytesPerTexel(d.format);
        if (bytes == 0)
            return FFX_ERROR_INVALID_ARGUMENT;
        uint64_t width = d.width, height = d.height, depth = std::max(d.depth, 1u);
        const uint32_t mips = d.mipCount ? d.mipCount : FullMipChain(d.width, d.height);
        uint64_t total = 0;
        for (uint32_t mip = 0; mip < mips; ++mip) {
            total += bytes * width * height * depth;
            width = std::max<uint64_t>(width / 2, 1);
            height = std::max<uint64_t>(height / 2, 1);
            depth = std::max<uint64_t>(depth / 2, 1);
        }
        *size = total;
    }
    if (alignment)
        *alignment = 1;
    return FFX_OK;
}

}  // extern "C"
