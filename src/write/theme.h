// The theme part: the model's twelve colours in a minimal DrawingML theme, written whole.
#pragma once

#include <string>
#include <string_view>

#include "model/styles.h"

namespace qx::write {

std::string write_theme_part(const Stylesheet& styles, std::string_view drawing_ns);

}  // namespace qx::write
