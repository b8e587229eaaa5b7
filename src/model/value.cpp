/*
 * Gives error codes their texts and names, stores long texts in heap blocks, and builds and
 * compares cell values. Text values pick inline or heap storage by length, and comparison reads
 * both through the same accessors.
 */
#include "model/value.h"

#include <bit>
#include <new>

namespace qx {

namespace {
// Both tables are indexed by the numeric value of ErrorCode, so their order must follow the enum
// and each other.
constexpr std::string_view kErrorTexts[kErrorCodeCount] = {"#DIV/0!", "#N/A",    "#NAME?",  "#NULL!", "#NUM!",
                                                           "#REF!",   "#VALUE!", "#SPILL!", "#CALC!"};
constexpr std::string_view kErrorNames[kErrorCodeCount] = {"Div0", "NA",    "Name",  "Null", "Num",
                                                           "Ref",  "Value", "Spill", "Calc"};
}  // namespace

std::string_view error_text(ErrorCode e) { return kErrorTexts[static_cast<uint8_t>(e) % kErrorCodeCount]; }
std::string_view error_name(ErrorCode e) { return kErrorNames[static_cast<uint8_t>(e) % kErrorCodeCount]; }

bool same_bits(double a, double b) { return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b); }

namespace text_block {

char* make(std::string_view text) {
  const size_t n = text.size();
  char* block = static_cast<char*>(::operator new(sizeof n + n));
  std::memcpy(block, &n, sizeof n);
  // An empty text may have a null data pointer, which memcpy must not be given even for zero
  // bytes.
  if (n) std::memcpy(block + sizeof n, text.data(), n);
  return block;
}

void release(char* block) noexcept { ::operator delete(block); }

}  // namespace text_block

CellValue CellValue::text(std::string_view v) {
  CellValue c;
  if (v.size() <= kInline) {
    if (!v.empty()) std::memcpy(c.bytes_, v.data(), v.size());
    // The tag carries the length too: "abc" is stored as kShortTag + 3.
    c.tag_ = static_cast<uint8_t>(kShortTag + v.size());
  } else {
    c.set_long(text_block::make(v));
  }
  return c;
}

bool CellValue::operator==(const CellValue& o) const {
  if (kind() != o.kind()) return false;
  switch (kind()) {
    case Kind::Empty: return true;
    case Kind::Number: return as_number() == o.as_number();
    case Kind::Text: return as_text() == o.as_text();
    case Kind::Bool: return as_bool() == o.as_bool();
    case Kind::Error: return as_error() == o.as_error();
  }
  return false;
}

// Numbers compare by bits, so a NaN is identical to itself while 0 and -0 differ.
bool CellValue::identical(const CellValue& o) const {
  if (is_number()) return o.is_number() && same_bits(as_number(), o.as_number());
  return *this == o;
}

}  // namespace qx
