// Strict pull reader over one JSON text. Each read consumes one value at the current
// position; failures carry the exact texts and the line/column where reading stopped.
//
//   json::Reader r(text);
//   static constexpr std::string_view kFields[] = {"row", "col"};
//   static constexpr json::RecordSpec kCell{"struct Cell", "struct Cell with 2 elements", kFields, 0b11};
//   auto rec = QX_TRY(r.begin_record(kCell));
//   for (int f; (f = QX_TRY(rec.next())) >= 0;) {
//     if (f == 0) cell.row = QX_TRY(r.read_u32());
//     else cell.col = QX_TRY(r.read_u32());
//   }
//   QX_CHECK(r.finish());
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "json/error.h"

namespace qx::json {

// Arrays and objects nest at most kDepthBudget - 1 deep.
inline constexpr uint32_t kDepthBudget = 128;

// A number as read: integers without fraction and exponent are Unsigned (>= 0) or Signed
// (< 0, and -0); anything else is Float. `f` always holds the nearest double.
struct Number {
  enum class Kind : uint8_t { Unsigned, Signed, Float };
  static constexpr size_t kLead = 24;
  Kind kind = Kind::Unsigned;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
  // An integer beyond 64 bits (a Float): its length as written and its first characters.
  uint32_t big = 0;
  char lead[kLead] = {};

  Unexpected unexpected() const;
  // The failure of an integer field given an integer beyond 64 bits: "invalid value: integer
  // `18446744073709551616`, expected u32", a long one cut.
  Error out_of_range(std::string_view expected) const;
  bool operator==(const Number&) const = default;
};

// Fields of a record, in field order; the names must outlive the reading. At most 64 fields.
struct RecordSpec {
  std::string_view expected;        // "struct Foo"
  std::string_view expected_array;  // "struct Foo with 2 elements"; empty: no array form
  Names fields;
  uint64_t required = 0;         // bit i: field i must be given in the object form
  uint64_t array_omittable = 0;  // bit i: may be left out at the end of the array form
  bool skip_unknown = false;     // pass over unknown keys instead of refusing them
};

// Where a variant of an enumeration was found; see Reader::begin_variant.
struct VariantHead {
  size_t index = 0;
  bool bare = false;  // given as a text; otherwise as {"variant": data}, data next
};

class Reader {
 public:
  explicit Reader(std::string_view text, uint32_t depth_budget = kDepthBudget)
      : text_(text), depth_(depth_budget) {}

  // After the root value only white space may follow.
  Res<void> finish();
  // Skips white space; the next byte, or 0 at the end of the text.
  char peek();
  size_t offset() const { return pos_; }
  std::string_view text() const { return text_; }

  // Positions an unpositioned failure at what has been consumed (rule for value failures).
  Error at_consumed(Error e) const;
  Error fail(std::string detail) const { return at_consumed(custom(std::move(detail))); }

  // --- values
  Res<void> read_null();
  Res<bool> read_bool();
  Res<uint8_t> read_u8();
  Res<uint16_t> read_u16();
  Res<uint32_t> read_u32();
  Res<uint64_t> read_u64();
  Res<uint64_t> read_usize();
  Res<int64_t> read_i64();
  Res<double> read_f64();
  // The unescaped text; the view lives until the next read.
  Res<std::string_view> read_str();
  Res<std::string> read_string();
  // Any number (integer or float); other values fail with `expected`.
  Res<Number> read_number(std::string_view expected);
  // Optional fields: consumes a null and answers true; otherwise consumes nothing.
  Res<bool> read_null_if();
  // Passes over one value of any kind (syntax checked, nesting counted).
  Res<void> skip();
  // Failure for a value that is not of the kind wanted: consumes a scalar whole, an
  // array or object not at all. Never answers success.
  Error invalid_type_here(std::string_view expected);

  // --- arrays
  class Seq {
   public:
    // True when another element follows (read it before calling next again); false once
    // the closing bracket is consumed.
    Res<bool> next();
    // Positions a failure that arose from an element already read (e.g. converting a
    // Value) where a sequence reader stops: past the closing bracket, or past the comma
    // and the white space after it. Positioned failures pass unchanged.
    Error locate(Error e);

   private:
    friend class Reader;
    explicit Seq(Reader& r) : r_(&r) {}
    Reader* r_;
    bool first_ = true;
  };
  Res<Seq> begin_array(std::string_view expected = "a sequence");
  // Calls `each()` (answering Res<void>) once per element.
  template <class F>
  Res<void> read_array(F&& each, std::string_view expected = "a sequence") {
    Seq seq = QX_TRY(begin_array(expected));
    while (QX_TRY(seq.next())) QX_CHECK(each());
    return {};
  }

  // --- records
  class Record {
   public:
    // Index of the field whose value follows (read it before calling next again), or -1
    // once the record has ended (closing brace or bracket consumed).
    Res<int> next();
    bool has(int field) const { return (seen_ >> field) & 1; }
    bool array_form() const { return array_; }
    // As Seq::locate, for a failure from a field value already read: past white space
    // and the closing brace (object form) or as Seq::locate (array form).
    Error locate(Error e);

   private:
    friend class Reader;
    Record(Reader& r, const RecordSpec& s, bool array) : r_(&r), spec_(s), array_(array) {}
    Res<int> next_member();
    Res<int> next_field();
    Reader* r_;
    RecordSpec spec_;
    bool array_;
    bool first_ = true;
    size_t index_ = 0;
    uint64_t seen_ = 0;
  };
  // An object, or an array when `spec` has an array form; else the invalid-type failure.
  Res<Record> begin_record(const RecordSpec& spec);

  // --- objects with keys of any name
  class Members {
   public:
    // The next member's key, the reader left right after it (call colon() before its value);
    // none once the closing brace is consumed. The view lives until the next read.
    Res<std::optional<std::string_view>> next();
    Res<void> colon() { return r_->object_colon(); }

   private:
    friend class Reader;
    explicit Members(Reader& r) : r_(&r) {}
    Reader* r_;
    bool first_ = true;
  };
  // An object, else the invalid-type failure naming `expected`.
  Res<Members> begin_object(std::string_view expected);

  // --- enumerations: a text, or an object whose single member is {"variant": data}
  Res<VariantHead> begin_variant(Names variants);
  // Closes the object form after its data was read.
  Res<void> end_variant();
  // The data of a data-less variant given in the object form: null, else fails wanting "unit".
  Res<void> read_unit();
  // A data-less enumeration, in either form.
  Res<size_t> read_unit_variant(Names variants);
  // The failure for a data variant given as a bare text (struct_variant: its data is a record).
  Error bare_data_variant(bool struct_variant) const;

 private:
  friend struct ValueReader;
  Error syntax_at(Code c, size_t pos) const;
  // Syntax failure counting the byte at fault (peek position) or only what was consumed.
  Error syntax_peek(Code c) const { return syntax_at(c, pos_ < text_.size() ? pos_ + 1 : pos_); }
  Error syntax_consumed(Code c) const { return syntax_at(c, pos_); }
  bool at_end() const { return pos_ >= text_.size(); }
  char cur() const { return text_[pos_]; }
  Res<void> enter();
  void leave() { ++depth_; }
  Res<void> ident(const char* rest);
  // `convert` false: syntax only (values passed over), no range failure.
  Res<Number> parse_number(bool convert = true);
  Res<std::string_view> parse_str(bool validate);
  Res<void> object_colon();
  // The next member's key of an object being read (its colon not yet consumed), or none once
  // the closing brace is consumed.
  Res<std::optional<std::string_view>> member_key(bool& first);
  Res<void> end_seq();
  template <class T>
  Res<T> read_int(std::string_view expected);

  std::string_view text_;
  size_t pos_ = 0;
  uint32_t depth_;
  std::string scratch_;
};

}  // namespace qx::json
