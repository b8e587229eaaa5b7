#include "json/error.h"

#include <cstdio>

#include "base/text.h"
#include "json/number.h"

namespace qx::json {

// The switch has no default label, so a compiler that checks enum switches can point out a new
// code left without a text.
std::string_view message(Code c) {
  switch (c) {
    case Code::EofWhileParsingValue: return "EOF while parsing a value";
    case Code::EofWhileParsingList: return "EOF while parsing a list";
    case Code::EofWhileParsingObject: return "EOF while parsing an object";
    case Code::EofWhileParsingString: return "EOF while parsing a string";
    case Code::ExpectedColon: return "expected `:`";
    case Code::ExpectedListCommaOrEnd: return "expected `,` or `]`";
    case Code::ExpectedObjectCommaOrEnd: return "expected `,` or `}`";
    case Code::KeyMustBeAString: return "key must be a string";
    case Code::TrailingComma: return "trailing comma";
    case Code::TrailingCharacters: return "trailing characters";
    case Code::ExpectedValue: return "expected value";
    case Code::ExpectedIdent: return "expected ident";
    case Code::InvalidNumber: return "invalid number";
    case Code::NumberOutOfRange: return "number out of range";
    case Code::InvalidEscape: return "invalid escape";
    case Code::UnexpectedEndOfHexEscape: return "unexpected end of hex escape";
    case Code::LoneLeadingSurrogate: return "lone leading surrogate in hex escape";
    case Code::ControlCharacter: return "control character (\\u0000-\\u001F) found while parsing a string";
    case Code::RecursionLimitExceeded: return "recursion limit exceeded";
    // Error::text() takes `detail` for this code instead of calling here.
    case Code::Data: return {};
  }
  return {};
}

std::string Error::located() const {
  std::string out(text());
  // Positions count lines from 1, which leaves 0 free to mean that there is none.
  if (line == 0) return out;
  out += " at line ";
  out += std::to_string(line);
  out += " column ";
  out += std::to_string(column);
  return out;
}

// Appends to `out` and leaves what it already holds. For a string the bytes behind `s` are
// borrowed and must still be alive at this call.
void Unexpected::append_to(std::string& out) const {
  char buf[kMaxNumberChars];
  switch (kind) {
    case Kind::Null: out += "null"; return;
    case Kind::Bool: out += b ? "boolean `true`" : "boolean `false`"; return;
    case Kind::Unsigned:
      out += "integer `";
      out.append(buf, write_u64(buf, u));
      out += '`';
      return;
    case Kind::Signed:
      out += "integer `";
      out.append(buf, write_i64(buf, i));
      out += '`';
      return;
    case Kind::Float:
      out += "floating point `";
      // write_f64 keeps a fraction on whole numbers, so a double 1 shows as `1.0` and can be told
      // from an integer.
      out.append(buf, write_f64(buf, f));
      out += '`';
      return;
    case Kind::String:
      out += "string \"";
      // Only the first shown_bytes(s) bytes are quoted, and cut_mark(s) follows the closing
      // quotation mark. The bytes are read as unsigned, because with a signed char those from 0x80
      // up would be negative and pass the `c < 0x20` test.
      for (unsigned char c : std::string_view(s).substr(0, text::shown_bytes(s))) {
        switch (c) {
          case '"': out += "\\\""; break;
          case '\\': out += "\\\\"; break;
          case '\n': out += "\\n"; break;
          case '\r': out += "\\r"; break;
          case '\t': out += "\\t"; break;
          case 0: out += "\\0"; break;
          default:
            if (c < 0x20 || c == 0x7f) {
              std::snprintf(buf, sizeof buf, "\\u{%x}", c);
              out += buf;
            } else {
              out += static_cast<char>(c);
            }
        }
      }
      out += '"';
      out += text::cut_mark(s);
      return;
    case Kind::Sequence: out += "sequence"; return;
    case Kind::Map: out += "map"; return;
    case Kind::UnitVariant: out += "unit variant"; return;
  }
}

// An empty list gives an empty string, so callers with no names to offer choose their own wording.
std::string name_list(Names names) {
  std::string out;
  if (names.size() > 2) out += "one of ";
  for (size_t k = 0; k < names.size(); ++k) {
    if (k > 0) out += names.size() == 2 ? " or " : ", ";
    out += '`';
    out += names[k];
    out += '`';
  }
  return out;
}

namespace {

Error data(std::string text) { return Error{Code::Data, std::move(text), 0, 0}; }

// For a string x where a u8 was wanted, the head "invalid type: " grows to: invalid type: string
// "x", expected u8.
Error found_expected(const char* head, const Unexpected& found, std::string_view expected) {
  std::string t = head;
  found.append_to(t);
  t += ", expected ";
  t += expected;
  return data(std::move(t));
}

}  // namespace

Error invalid_type(const Unexpected& found, std::string_view expected) {
  return found_expected("invalid type: ", found, expected);
}

// For a value of the right kind that does not fit, such as 300 read as a u8; a wrong kind goes to
// invalid_type.
Error invalid_value(const Unexpected& found, std::string_view expected) {
  return found_expected("invalid value: ", found, expected);
}

Error invalid_length(size_t n, std::string_view expected) {
  std::string t = "invalid length " + std::to_string(n) + ", expected ";
  t += expected;
  return data(std::move(t));
}

Error missing_field(std::string_view field) {
  std::string t = "missing field `";
  t += field;
  t += '`';
  return data(std::move(t));
}

Error duplicate_field(std::string_view field) {
  std::string t = "duplicate field `";
  t += text::shown(field);
  t += '`';
  return data(std::move(t));
}

// The closing backtick of the name is part of both endings, so a change to one must keep it in the
// other.
Error unknown_field(std::string_view field, Names expected) {
  std::string t = "unknown field `";
  t += text::shown(field);
  t += expected.empty() ? "`, there are no fields" : "`, expected ";
  t += name_list(expected);
  return data(std::move(t));
}

Error unknown_variant(std::string_view variant, Names expected) {
  std::string t = "unknown variant `";
  t += text::shown(variant);
  t += expected.empty() ? "`, there are no variants" : "`, expected ";
  t += name_list(expected);
  return data(std::move(t));
}

Error custom(std::string text) { return data(std::move(text)); }

}  // namespace qx::json
