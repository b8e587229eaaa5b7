#include "model/value.h"

#include <bit>

namespace qx {

namespace {
constexpr std::string_view kErrorTexts[kErrorCodeCount] = {"#DIV/0!", "#N/A",    "#NAME?",  "#NULL!", "#NUM!",
                                                           "#REF!",   "#VALUE!", "#SPILL!", "#CALC!"};
constexpr std::string_view kErrorNames[kErrorCodeCount] = {"Div0", "NA",    "Name",  "Null", "Num",
                                                           "Ref",  "Value", "Spill", "Calc"};
}  // namespace

std::string_view error_text(ErrorCode e) { return kErrorTexts[static_cast<uint8_t>(e) % kErrorCodeCount]; }
std::string_view error_name(ErrorCode e) { return kErrorNames[static_cast<uint8_t>(e) % kErrorCodeCount]; }

bool same_bits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

bool CellValue::identical(const CellValue& o) const {
  if (kind() != o.kind()) return false;
  if (is_number()) return same_bits(as_number(), o.as_number());
  return rep_ == o.rep_;
}

}  // namespace qx
