// The two IR facilities the control-flow graph needs: the branch condition and the chunked object pool. They come
// from the shader IR; until that is part of the tree, this header carries equivalent interim forms.
#pragma once

#if __has_include("shader_recompiler/ir/attribute.h") && __has_include("shader_recompiler/ir/object_pool.h")
#include "shader_recompiler/ir/attribute.h"
#include "shader_recompiler/ir/object_pool.h"
#else
#include <cstdint>
#include <deque>
#include <string_view>

#include "common/assert.h"

namespace Shader::IR {

enum class Condition : std::uint32_t {
    False = 0,
    True = 1,
    Scc0 = 2,
    Scc1 = 3,
    Vccz = 4,
    Vccnz = 5,
    Execz = 6,
    Execnz = 7,
};

inline std::string_view NameOf(Condition condition) {
    constexpr std::string_view names[] = {"False", "True", "Scc0", "Scc1", "Vccz", "Vccnz", "Execz", "Execnz"};
    const auto index = static_cast<std::uint32_t>(condition);
    if (index >= std::size(names))
        UNREACHABLE();
    return names[index];
}

}  // namespace Shader::IR

namespace Common {

template <typename T>
class ObjectPool {
public:
    explicit ObjectPool(std::size_t = 8192) {}
    template <typename... Args>
    T* Create(Args&&... args) {
        return &objects.emplace_back(std::forward<Args>(args)...);
    }
    void ReleaseContents() { objects.clear(); }

private:
    std::deque<T> objects;
};

}  // namespace Common
#endif
