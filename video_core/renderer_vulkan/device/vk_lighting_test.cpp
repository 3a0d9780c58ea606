/*
 * Turns the text of an environment variable into a word of switch bits and keeps the result for
 * the life of the process. One table of names and bits serves both ways: the parser matches tokens
 * against it, and the cached reader walks it again to print the names of the bits that came out
 * set.
 */
#include "video_core/renderer_vulkan/device/vk_lighting_test.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "common/string_util.h"

namespace Vulkan::LightingTest {
namespace {

struct Named {
    const char* name;
    uint32_t flag;
};
constexpr std::array<Named, 4> kFlags{{{"shading", kShading}, {"msdepth", kMsDepth}, {"dref", kDref}, {"bias", kBias}}};

}  // namespace

uint32_t Parse(const char* text) {
    if (text == nullptr)
        return 0;
    uint32_t flags = 0;
    std::string_view rest(text);
    while (!rest.empty()) {
        const size_t cut = rest.find_first_of(" ,");
        const std::string token = Common::ToLower(rest.substr(0, cut));
        for (const Named& named : kFlags)
            if (token == "1" || token == "all" || token == named.name)
                flags |= named.flag;
        if (cut == std::string_view::npos)
            break;
        // "Shading, dref" yields "shading", an empty token between comma and blank that matches
        // nothing, then "dref": 0x10001.
        rest.remove_prefix(cut + 1);
    }
    return flags;
}

uint32_t Current() {
    static const uint32_t flags = [] {
        const uint32_t parsed = Parse(std::getenv("ZELTOR_LIGHTING_TEST"));
        if (parsed != 0) {
            std::string line = "GPU: lighting test on:";
            for (const Named& named : kFlags)
                if ((parsed & named.flag) != 0)
                    line += std::string(" ") + named.name;
            std::printf("%s\n", line.c_str());
        }
        return parsed;
    }();
    return flags;
}

}  // namespace Vulkan::LightingTest
