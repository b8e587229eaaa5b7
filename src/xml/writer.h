// Writing XML into a byte buffer: no indentation and no whitespace between tags, attributes
// in the order given, and escaping that keeps every text well-formed whatever it holds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace qx::xml {

inline constexpr std::string_view kDeclaration = R"(<?xml version="1.0" encoding="UTF-8" standalone="yes"?>)";

// Element text: the five predefined entities for & < > " ', a carriage return as "&#13;" (raw,
// every reader takes it for a line feed), tab and line feed raw, and the characters XML cannot
// carry (U+0000-U+0008, U+000B, U+000C, U+000E-U+001F, U+FFFE, U+FFFF) as the "_xHHHH_"
// escapes of spreadsheet text. Texts are UTF-8.
void append_text(std::string& out, std::string_view text);
// The text of a cell (a shared or inline string, a formula's text result): as element text, with
// the underscore of a literal "_xHHHH_" written "_x005F_" so that readers do not take it for an
// escape.
void append_cell_text(std::string& out, std::string_view text);
// The same for a text written as an attribute value that readers decode alike (a table column's name).
void append_cell_attribute(std::string& out, std::string_view text);
// Attribute values: as element text, with tab and line feed as character references too, since
// a reader turns them raw into spaces.
void append_attribute(std::string& out, std::string_view value);

// An element writer over a buffer it owns. Tags are written as asked: open(), then attributes,
// then close() or close_empty(); nothing checks their nesting.
class Writer {
 public:
  Writer() = default;
  explicit Writer(size_t reserve) { buf_.reserve(reserve); }

  std::string& buffer() { return buf_; }
  size_t size() const { return buf_.size(); }
  std::string take() { return std::exchange(buf_, std::string()); }

  void declaration() { buf_ += kDeclaration; }
  void open(std::string_view name) {
    buf_ += '<';
    buf_ += name;
  }
  void attr(std::string_view name, std::string_view value) {
    buf_ += ' ';
    buf_ += name;
    buf_ += "=\"";
    append_attribute(buf_, value);
    buf_ += '"';
  }
  void attr(std::string_view name, uint64_t value);
  void attr(std::string_view name, const char* value) { attr(name, std::string_view(value)); }
  void close() { buf_ += '>'; }
  void close_empty() { buf_ += "/>"; }
  void end(std::string_view name) {
    buf_ += "</";
    buf_ += name;
    buf_ += '>';
  }
  // "<name>" and "<name/>" without attributes.
  void start(std::string_view name) {
    open(name);
    close();
  }
  void empty(std::string_view name) {
    open(name);
    close_empty();
  }
  void text(std::string_view t) { append_text(buf_, t); }
  void raw(std::string_view bytes) { buf_ += bytes; }

 private:
  std::string buf_;
};

}  // namespace qx::xml
