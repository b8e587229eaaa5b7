// The fuzzer links the read helpers without the model; nothing it runs makes sheets.
#include <cstdlib>

#include "model/workbook.h"

namespace qx {
Sheet Sheet::empty(std::string) { std::abort(); }
}  // namespace qx
