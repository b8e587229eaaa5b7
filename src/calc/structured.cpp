#include "calc/structured.h"

#include "base/text.h"
#include "calc/lexer.h"
#include "calc/printer.h"

namespace qx::parser {

namespace {

// The end of the bracketed item whose text starts at `at`: its unescaped "]", or npos.
size_t item_end(std::string_view text, size_t at) {
  for (size_t i = at; i < text.size(); ++i) {
    if (text[i] == '\'') ++i;
    else if (text[i] == ']') return i;
  }
  return std::string_view::npos;
}

// The column an item names, its "@" and blanks aside, apostrophe escapes removed; none for a
// band selector or an empty item.
std::optional<std::string> item_column(std::string_view item, bool& this_row) {
  std::string out;
  for (size_t i = 0; i < item.size(); ++i) out += item[i] == '\'' && i + 1 < item.size() ? item[++i] : item[i];
  auto trim = [](std::string& t) {
    const size_t b = t.find_first_not_of(" \t\r\n");
    t = b == std::string::npos ? std::string() : t.substr(b, t.find_last_not_of(" \t\r\n") - b + 1);
  };
  trim(out);
  this_row = !out.empty() && out[0] == '@';
  if (this_row) {
    out.erase(0, 1);
    trim(out);
  }
  if (out.empty() || out[0] == '#') return std::nullopt;
  return out;
}

}  // namespace

std::optional<std::string> rename_table_column(std::string_view text, std::string_view table,
                                               std::string_view old_name, std::string_view new_name) {
  if (text.find('[') == std::string_view::npos) return std::nullopt;
  auto tokens = lexer::tokenize(text);
  if (!tokens) return std::nullopt;
  std::string out;
  size_t copied = 0;
  // Each item of a reference to the table naming the old column is written again.
  auto rename_item = [&](size_t begin, size_t end) {
    bool this_row = false;
    auto column = item_column(text.substr(begin, end - begin), this_row);
    if (!column || !text::ascii_iequals(*column, old_name)) return;
    out.append(text.substr(copied, begin - copied));
    if (this_row) out += '@';
    out += escape_table_column(new_name);
    copied = end;
  };
  for (const Token& t : tokens->tokens) {
    if (t.kind != TokenKind::TableRef || !text::ascii_iequals(t.text, table)) continue;
    size_t i = t.offset + t.text.size();
    if (i >= text.size() || text[i] != '[') continue;
    const size_t item = ++i;
    while (i < text.size() && text[i] == ' ') ++i;
    if (i < text.size() && text[i] != '[') {
      const size_t end = item_end(text, item);
      if (end != std::string_view::npos) rename_item(item, end);
      continue;
    }
    while (i < text.size() && text[i] != ']') {
      if (text[i] != '[') {
        ++i;
        continue;
      }
      const size_t end = item_end(text, i + 1);
      if (end == std::string_view::npos) break;
      rename_item(i + 1, end);
      i = end + 1;
    }
  }
  if (out.empty()) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

}  // namespace qx::parser
