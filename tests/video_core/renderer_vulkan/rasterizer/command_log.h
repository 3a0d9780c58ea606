// Notes the Vulkan commands that recorded work makes, by swapping entry points of the default dispatcher for
// wrappers that note each call and forward it: how many of each, the last values of the state commands that tests
// judge, and the load operations of every pass begun. One log at a time; the entries come back on destruction.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <tuple>
#include <type_traits>
#include <vector>

#include "video_core/renderer_vulkan/device/vk_common.h"

namespace RasterizerTesting {

class CommandLog {
public:
// Every dynamic-state command the draw path can record, then the pass begin and the descriptor push.
#define COMMAND_LOG_STATE(X)                                                                                     \
    X(vkCmdSetViewportWithCount) X(vkCmdSetScissorWithCount) X(vkCmdSetDepthTestEnable)                         \
    X(vkCmdSetDepthWriteEnable) X(vkCmdSetDepthCompareOp) X(vkCmdSetDepthBoundsTestEnable) X(vkCmdSetDepthBounds) \
    X(vkCmdSetDepthBiasEnable) X(vkCmdSetDepthBias) X(vkCmdSetStencilTestEnable) X(vkCmdSetStencilOp)             \
    X(vkCmdSetStencilReference) X(vkCmdSetStencilWriteMask) X(vkCmdSetStencilCompareMask)                        \
    X(vkCmdSetPrimitiveRestartEnable) X(vkCmdSetRasterizerDiscardEnable) X(vkCmdSetCullMode) X(vkCmdSetFrontFace) \
    X(vkCmdSetLineWidth) X(vkCmdSetBlendConstants) X(vkCmdSetColorWriteMaskEXT)                                  \
    X(vkCmdSetAttachmentFeedbackLoopEnableEXT)
#define COMMAND_LOG_ALL(X) COMMAND_LOG_STATE(X) X(vkCmdBeginRendering) X(vkCmdPushDescriptorSetKHR)
    enum Command : uint32_t {
#define COMMAND_LOG_ENUM(name) name,
        COMMAND_LOG_ALL(COMMAND_LOG_ENUM)
#undef COMMAND_LOG_ENUM
        kCommands,
    };
    static constexpr uint32_t kStateCommands = vkCmdBeginRendering;

    // What a pass begun attaches as colour 0 (its load operation, layout and clear colour) and as depth, and how
    // many colour attachments it has with a bit per attachment that has a view.
    struct Pass {
        uint32_t colour_count = 0;
        uint32_t colour_views = 0;
        VkAttachmentLoadOp load = VK_ATTACHMENT_LOAD_OP_MAX_ENUM;
        VkImageLayout layout = VK_IMAGE_LAYOUT_MAX_ENUM;
        VkClearColorValue clear{};
        VkAttachmentLoadOp depth_load = VK_ATTACHMENT_LOAD_OP_MAX_ENUM;
        float depth_clear = 0;
    };

    CommandLog() {
        auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
        std::lock_guard lock{mutex};
        active = this;
#define COMMAND_LOG_INSTALL(name) Install<name>(d.name);
        COMMAND_LOG_ALL(COMMAND_LOG_INSTALL)
#undef COMMAND_LOG_INSTALL
    }
    ~CommandLog() {
        auto& d = VULKAN_HPP_DEFAULT_DISPATCHER;
        std::lock_guard lock{mutex};
#define COMMAND_LOG_RESTORE(name) Restore<name>(d.name);
        COMMAND_LOG_ALL(COMMAND_LOG_RESTORE)
#undef COMMAND_LOG_RESTORE
        active = nullptr;
    }
    CommandLog(const CommandLog&) = delete;
    CommandLog& operator=(const CommandLog&) = delete;

    uint32_t Count(Command command) const {
        std::lock_guard lock{mutex};
        return counts[command];
    }
    // Dynamic-state commands of any kind.
    uint32_t StateCommands() const {
        std::lock_guard lock{mutex};
        uint32_t total = 0;
        for (uint32_t i = 0; i < kStateCommands; ++i)
            total += counts[i];
        return total;
    }
    void Clear() {
        std::lock_guard lock{mutex};
        counts = {};
        values.fill(-1);
        passes.clear();
    }
    std::vector<VkViewport> Viewports() const {
        std::lock_guard lock{mutex};
        return viewports;
    }
    std::vector<VkRect2D> Scissors() const {
        std::lock_guard lock{mutex};
        return scissors;
    }
    std::vector<Pass> Passes() const {
        std::lock_guard lock{mutex};
        return passes;
    }
    // The faces and value of the last face-wise command (stencil reference, masks and ops) of a kind.
    struct FaceValue {
        VkStencilFaceFlags faces = 0;
        uint32_t value = 0;
    };
    // The value of the last command of a kind that takes one 32-bit value (a switch such as depth writes); -1 when
    // there was none.
    int64_t LastValue(Command command) const {
        std::lock_guard lock{mutex};
        return values[command];
    }
    VkCompareOp LastDepthCompareOp() const {
        std::lock_guard lock{mutex};
        return compare_op;
    }
    FaceValue LastFaceValue(Command command) const {
        std::lock_guard lock{mutex};
        return face_values[command];
    }

private:
    template <Command C, typename Fn>
    struct Slot {
        static inline Fn original = nullptr;
    };
    template <Command C, typename R, typename... A>
    static R Forward(A... args) {
        Note(C, args...);
        return Slot<C, R (*)(A...)>::original(args...);
    }
    template <Command C, typename R, typename... A>
    static void Install(R (*&entry)(A...)) {
        Slot<C, R (*)(A...)>::original = entry;
        if (entry != nullptr)
            entry = &Forward<C, R, A...>;
    }
    template <Command C, typename R, typename... A>
    static void Restore(R (*&entry)(A...)) {
        if (entry != nullptr)
            entry = Slot<C, R (*)(A...)>::original;
    }

    template <typename... A>
    static void Note(Command command, A... args) {
        std::lock_guard lock{mutex};
        if (active == nullptr)
            return;
        ++active->counts[command];
        if constexpr (sizeof...(A) == 3) {
            const auto values = std::make_tuple(args...);
            using Third = std::tuple_element_t<2, std::tuple<A...>>;
            if constexpr (std::is_same_v<Third, const VkViewport*>) {
                active->viewports.assign(std::get<2>(values), std::get<2>(values) + std::get<1>(values));
            } else if constexpr (std::is_same_v<Third, const VkRect2D*>) {
                active->scissors.assign(std::get<2>(values), std::get<2>(values) + std::get<1>(values));
            }
        }
        if constexpr (sizeof...(A) >= 3) {
            const auto values = std::make_tuple(args...);
            using Second = std::tuple_element_t<1, std::tuple<A...>>;
            using Third = std::tuple_element_t<2, std::tuple<A...>>;
            if constexpr (std::is_same_v<Second, VkStencilFaceFlags>) {
                uint32_t value = 0;
                if constexpr (std::is_same_v<Third, uint32_t>)
                    value = std::get<2>(values);
                active->face_values[command] = {std::get<1>(values), value};
            }
        }
        if constexpr (sizeof...(A) == 2) {
            const auto values = std::make_tuple(args...);
            using Second = std::tuple_element_t<1, std::tuple<A...>>;
            if constexpr (std::is_same_v<Second, VkCompareOp>)
                active->compare_op = std::get<1>(values);
            if constexpr (std::is_same_v<Second, uint32_t>)
                active->values[command] = std::get<1>(values);
            if constexpr (std::is_same_v<Second, const VkRenderingInfo*>) {
                const VkRenderingInfo* info = std::get<1>(values);
                Pass pass{};
                pass.colour_count = info->colorAttachmentCount;
                for (uint32_t i = 0; i < info->colorAttachmentCount; ++i)
                    pass.colour_views |= info->pColorAttachments[i].imageView != VK_NULL_HANDLE ? 1u << i : 0u;
                if (info->colorAttachmentCount > 0 && info->pColorAttachments[0].imageView != VK_NULL_HANDLE) {
                    pass.load = info->pColorAttachments[0].loadOp;
                    pass.layout = info->pColorAttachments[0].imageLayout;
                    pass.clear = info->pColorAttachments[0].clearValue.color;
                }
                if (info->pDepthAttachment != nullptr && info->pDepthAttachment->imageView != VK_NULL_HANDLE) {
                    pass.depth_load = info->pDepthAttachment->loadOp;
                    pass.depth_clear = info->pDepthAttachment->clearValue.depthStencil.depth;
                }
                active->passes.push_back(pass);
            }
        }
    }

    static inline std::mutex mutex;
    static inline CommandLog* active = nullptr;
    std::array<uint32_t, kCommands> counts{};
    std::array<FaceValue, kCommands> face_values{};
    std::array<int64_t, kCommands> values = [] {
        std::array<int64_t, kCommands> none;
        none.fill(-1);
        return none;
    }();
    VkCompareOp compare_op = VK_COMPARE_OP_MAX_ENUM;
    std::vector<VkViewport> viewports;
    std::vector<VkRect2D> scissors;
    std::vector<Pass> passes;
};

}  // namespace RasterizerTesting
