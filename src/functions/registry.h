// Names of the scalar worksheet functions and their one-byte ids.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace qx {

// 0 to 176 name a scalar function; kUnknownFunction an unknown name.
using FunctionId = uint8_t;

inline constexpr FunctionId kUnknownFunction = 0xFF;
inline constexpr int kFunctionCount = 177;

namespace functions {

// The id of a function name as written: a leading "_xlfn." and, only after it, "_xlws." are
// dropped, then the name is compared ASCII case-insensitively. Allocates nothing.
FunctionId lookup_function(std::string_view name);

// The rest of `name` when it begins with the six-byte `prefix` (ASCII case ignored).
std::optional<std::string_view> strip_prefix_ignore_case(std::string_view name, std::string_view prefix);

}  // namespace functions
}  // namespace qx
