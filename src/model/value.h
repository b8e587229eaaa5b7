// Cell values and error codes.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "model/text_block.h"

namespace qx {

enum class ErrorCode : uint8_t { Div0, NA, Name, Null, Num, Ref, Value, Spill, Calc };

inline constexpr int kErrorCodeCount = 9;

// "#DIV/0!", "#N/A", … in code order.
std::string_view error_text(ErrorCode e);
// Diagnostic name of the case: "Div0", "NA", …
std::string_view error_name(ErrorCode e);

struct Empty {
  bool operator==(const Empty&) const = default;
};

// One scalar: Empty, Number, Text, Bool or Error, in that order. Sixteen bytes: a text of up to
// 15 bytes is held inline, a longer one in one heap block, so a view of a short text goes stale
// when the value moves.
class CellValue {
 public:
  enum class Kind : uint8_t { Empty, Number, Text, Bool, Error };

  CellValue() noexcept = default;
  static CellValue number(double v) {
    CellValue c;
    std::memcpy(c.bytes_, &v, sizeof v);
    c.tag_ = kNumberTag;
    return c;
  }
  static CellValue text(std::string_view v);
  static CellValue boolean(bool v) {
    CellValue c;
    c.bytes_[0] = v ? 1 : 0;
    c.tag_ = kBoolTag;
    return c;
  }
  static CellValue error(ErrorCode v) {
    CellValue c;
    c.bytes_[0] = static_cast<unsigned char>(v);
    c.tag_ = kErrorTag;
    return c;
  }

  CellValue(const CellValue& o) {
    if (o.tag_ == kLongTag) set_long(text_block::make(o.as_text()));
    else take_bits(o);
  }
  CellValue(CellValue&& o) noexcept {
    take_bits(o);
    o.tag_ = kEmptyTag;
  }
  CellValue& operator=(const CellValue& o) {
    if (this != &o) *this = CellValue(o);
    return *this;
  }
  CellValue& operator=(CellValue&& o) noexcept {
    if (this != &o) {
      release();
      take_bits(o);
      o.tag_ = kEmptyTag;
    }
    return *this;
  }
  ~CellValue() { release(); }

  Kind kind() const { return is_text() ? Kind::Text : static_cast<Kind>(tag_); }
  bool is_empty() const { return tag_ == kEmptyTag; }
  bool is_number() const { return tag_ == kNumberTag; }
  bool is_text() const { return tag_ >= kShortTag || tag_ == kLongTag; }
  bool is_bool() const { return tag_ == kBoolTag; }
  bool is_error() const { return tag_ == kErrorTag; }

  // Payload accessors; valid only for the matching kind. The text view lives as long as the
  // value stays where it is, unchanged.
  double as_number() const {
    double v;
    std::memcpy(&v, bytes_, sizeof v);
    return v;
  }
  std::string_view as_text() const {
    if (tag_ >= kShortTag) return std::string_view(reinterpret_cast<const char*>(bytes_), tag_ - kShortTag);
    return text_block::view(heap());
  }
  bool as_bool() const { return bytes_[0] != 0; }
  ErrorCode as_error() const { return static_cast<ErrorCode>(bytes_[0]); }

  // Same case with equal payloads; numbers by value, so NaN equals nothing and 0 equals -0.
  bool operator==(const CellValue& o) const;
  // Same case with identical payloads; numbers by bit pattern, so a value is always identical to
  // itself. Used where "did anything change" must be answered.
  bool identical(const CellValue& o) const;

 private:
  // The tag is the last byte: the kind, or for an inline text kShortTag plus its length.
  static constexpr uint8_t kEmptyTag = 0, kNumberTag = 1, kLongTag = 2, kBoolTag = 3, kErrorTag = 4;
  static constexpr uint8_t kShortTag = 16;
  static constexpr size_t kInline = 15;

  char* heap() const {
    char* p;
    std::memcpy(&p, bytes_, sizeof p);
    return p;
  }
  void set_long(char* block) noexcept {
    std::memcpy(bytes_, &block, sizeof block);
    tag_ = kLongTag;
  }
  void take_bits(const CellValue& o) noexcept {
    std::memcpy(bytes_, o.bytes_, kInline);
    tag_ = o.tag_;
  }
  void release() noexcept {
    if (tag_ == kLongTag) text_block::release(heap());
  }

  alignas(8) unsigned char bytes_[kInline] = {};
  uint8_t tag_ = kEmptyTag;
};

static_assert(sizeof(CellValue) == 16);

// Float equality by bit pattern.
bool same_bits(double a, double b);

}  // namespace qx
