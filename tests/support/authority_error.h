// The collaboration layer's errors as the tests compare and print them: by their message.
#pragma once

#include <ostream>
#include <string_view>

#include "authority/error.h"

namespace qx::authority {

inline bool operator==(const Error& e, std::string_view message) { return e.message() == message; }
inline std::ostream& operator<<(std::ostream& o, const Error& e) { return o << e.message(); }

}  // namespace qx::authority
