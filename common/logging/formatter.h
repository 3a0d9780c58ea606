// Enumerations in log messages print by name ("Warning"), or as their number when the value has no name.
#pragma once

#include <string_view>
#include <type_traits>

#include <fmt/format.h>
#include <magic_enum.hpp>

template <typename T>
struct fmt::formatter<T, char, std::enable_if_t<std::is_enum_v<T>>> : fmt::formatter<std::string_view> {
    template <typename FormatContext>
    auto format(const T& value, FormatContext& ctx) const -> decltype(ctx.out()) {
        const std::string_view name = magic_enum::enum_name(value);
        if (!name.empty())
            return fmt::formatter<std::string_view>::format(name, ctx);
        return fmt::format_to(ctx.out(), "{}", static_cast<std::underlying_type_t<T>>(value));
    }
};
