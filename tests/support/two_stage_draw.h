// A graphics draw of a vertex and a pixel stage for the draw pipe (16 user-data and 24 flattened words each), as
// the allocation test and the pipe's benchmark post it.
#pragma once

#include <array>
#include <cstdint>

#include "shader_recompiler/info.h"
#include "video_core/renderer_vulkan/rasterizer/vk_draw_pipe.h"

namespace VkTest {

struct TwoStageDraw {
    TwoStageDraw() {
        vs.flat_user_data.assign(24, 0);
        ps.flat_user_data.assign(24, 0);
        post.pipeline = &pipeline;
        post.stages = list;
    }
    TwoStageDraw(const TwoStageDraw&) = delete;
    TwoStageDraw& operator=(const TwoStageDraw&) = delete;

    std::array<uint32_t, 16> user_data{};
    std::array<uint32_t, 1> code{};
    Shader::Info vs{Shader::HwStage::Vertex, Shader::SwStage::Vertex, {user_data, code, 1}};
    Shader::Info ps{Shader::HwStage::Fragment, Shader::SwStage::Fragment, {user_data, code, 2}};
    const Shader::Info* list[2] = {&vs, &ps};
    int pipeline = 0;
    Vulkan::DrawPost post;
};

}  // namespace VkTest
