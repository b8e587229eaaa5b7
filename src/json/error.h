// Failures of JSON reading: the syntax codes with their fixed texts, the value and
// record failures with their exact wording, and the line/column where reading stopped.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "base/result.h"

namespace qx::json {

enum class Code : uint8_t {
  EofWhileParsingValue,
  EofWhileParsingList,
  EofWhileParsingObject,
  EofWhileParsingString,
  ExpectedColon,
  ExpectedListCommaOrEnd,
  ExpectedObjectCommaOrEnd,
  KeyMustBeAString,
  TrailingComma,
  TrailingCharacters,
  ExpectedValue,
  ExpectedIdent,
  InvalidNumber,
  NumberOutOfRange,
  InvalidEscape,
  UnexpectedEndOfHexEscape,
  LoneLeadingSurrogate,
  ControlCharacter,
  RecursionLimitExceeded,
  // A value or record failure ("invalid type: ...", "missing field ..."); the text is in `detail`.
  Data,
};

// Fixed text of a syntax code ("EOF while parsing a value"); empty for Code::Data.
std::string_view message(Code c);

struct Error {
  Code code = Code::Data;
  std::string detail;
  // Line 0 means the failure carries no position (e.g. it came from a Value, not a text).
  uint32_t line = 0;
  uint32_t column = 0;

  std::string_view text() const { return code == Code::Data ? std::string_view(detail) : message(code); }
  // "{text} at line {line} column {column}", or the text alone when it carries no line.
  std::string located() const;

  bool operator==(const Error&) const = default;
};

template <class T>
using Res = qx::Result<T, Error>;

using Names = std::span<const std::string_view>;

// The value found, as failures show it: "null", "boolean `true`", "integer `-3`",
// "floating point `1.0`", "string \"a\\\"b\"", "sequence", "map", "unit variant".
struct Unexpected {
  enum class Kind : uint8_t { Null, Bool, Unsigned, Signed, Float, String, Sequence, Map, UnitVariant };
  Kind kind = Kind::Null;
  bool b = false;
  uint64_t u = 0;
  int64_t i = 0;
  double f = 0;
  std::string_view s;

  static Unexpected null() { return {}; }
  static Unexpected boolean(bool v) { Unexpected x; x.kind = Kind::Bool; x.b = v; return x; }
  static Unexpected unsigned_int(uint64_t v) { Unexpected x; x.kind = Kind::Unsigned; x.u = v; return x; }
  static Unexpected signed_int(int64_t v) { Unexpected x; x.kind = Kind::Signed; x.i = v; return x; }
  static Unexpected float_num(double v) { Unexpected x; x.kind = Kind::Float; x.f = v; return x; }
  static Unexpected string(std::string_view v) { Unexpected x; x.kind = Kind::String; x.s = v; return x; }
  static Unexpected sequence() { return of(Kind::Sequence); }
  static Unexpected map() { return of(Kind::Map); }
  static Unexpected unit_variant() { return of(Kind::UnitVariant); }
  static Unexpected of(Kind k) { Unexpected x; x.kind = k; return x; }

  void append_to(std::string& out) const;
};

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string name_list(Names names);

// Unpositioned failures; a Reader positions them (Reader::at_consumed), a Value reader leaves them so.
Error invalid_type(const Unexpected& found, std::string_view expected);
Error invalid_value(const Unexpected& found, std::string_view expected);
Error invalid_length(size_t n, std::string_view expected);
Error missing_field(std::string_view field);
Error duplicate_field(std::string_view field);
Error unknown_field(std::string_view field, Names expected);
Error unknown_variant(std::string_view variant, Names expected);
Error custom(std::string text);

}  // namespace qx::json
