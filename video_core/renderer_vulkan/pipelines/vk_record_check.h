// The refusal path shared by the readers of stored records: a field outside its bound throws RecordRefusal with
// the field's name, which the reader turns into its one-line refusal.
#pragma once

#include <string>
#include <string_view>

namespace Vulkan {

struct RecordRefusal {
    std::string reason;
};

inline void Require(bool condition, std::string_view what) {
    if (!condition)
        throw RecordRefusal{std::string(what)};
}

}  // namespace Vulkan
