#include "calc/parser/structured.h"

#include "base/text.h"
#include "calc/lexer.h"
#include "calc/parser/printer.h"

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

// The end of a column written without brackets inside the list form: its separator or "]".
size_t bare_end(std::string_view text, size_t at) {
  while (at < text.size() && text[at] != ',' && text[at] != ':' && text[at] != ']') ++at;
  return at;
}

void trim(std::string& t) {
  const size_t b = t.find_first_not_of(" \t\r\n");
  t = b == std::string::npos ? std::string() : t.substr(b, t.find_last_not_of(" \t\r\n") - b + 1);
}

// The column an item names, its "@" and blanks aside, apostrophe escapes removed; none for a
// band selector or an empty item.
std::optional<std::string> item_column(std::string_view item, bool& this_row) {
  std::string out;
  for (size_t i = 0; i < item.size(); ++i) out += item[i] == '\'' && i + 1 < item.size() ? item[++i] : item[i];
  trim(out);
  this_row = !out.empty() && out[0] == '@';
  if (this_row) {
    out.erase(0, 1);
    trim(out);
  }
  if (out.empty() || out[0] == '#') return std::nullopt;
  return out;
}

// Whether a name can stand without brackets in the list form.
bool bare_name(std::string_view name) {
  if (name.empty() || name.front() == ' ' || name.back() == ' ' || name.front() == '@') return false;
  return name.find_first_of(",:[]#'\t\r\n") == std::string_view::npos;
}

// The end, past its closing "]", of the bracketed items opened at `open`; npos when unclosed.
size_t items_end(std::string_view text, size_t open) {
  size_t depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    if (text[i] == '\'') ++i;
    else if (text[i] == '[') ++depth;
    else if (text[i] == ']' && --depth == 0) return i + 1;
  }
  return std::string_view::npos;
}

constexpr std::string_view kBandTexts[] = {"#All", "#Headers", "#Data", "#Totals", "#This Row"};

std::string file_form(std::string_view table, const TokenTableSpec& spec) {
  std::string out(table);
  out += '[';
  const size_t items = spec.band_count + (spec.has_first || spec.has_last ? 1 : 0);
  const auto column = [&](std::string_view name, bool own_brackets) {
    if (own_brackets) out += '[';
    out += escape_table_column(name);
    if (own_brackets) out += ']';
  };
  // One item stands in the reference's own brackets, but a name with blanks at its ends.
  const bool blank_ends = spec.has_first && !spec.first_column.empty() &&
                          (spec.first_column.front() == ' ' || spec.first_column.back() == ' ');
  if (items == 1 && !spec.has_last && !(spec.band_count == 0 && blank_ends)) {
    if (spec.band_count) out += kBandTexts[static_cast<size_t>(spec.bands[0])];
    else column(spec.first_column, false);
  } else {
    bool first = true;
    for (uint8_t b = 0; b < spec.band_count; ++b) {
      if (!first) out += ',';
      first = false;
      out += '[';
      out += kBandTexts[static_cast<size_t>(spec.bands[b])];
      out += ']';
    }
    if (spec.has_first || spec.has_last) {
      if (!first) out += ',';
      if (spec.has_first) column(spec.first_column, true);
      if (spec.has_first && spec.has_last) out += ':';
      if (spec.has_last) column(spec.last_column, true);
    }
  }
  out += ']';
  return out;
}

}  // namespace

std::optional<std::string> file_table_references(std::string_view text, std::string_view own_table) {
  if (text.find('[') == std::string_view::npos) return std::nullopt;
  auto tokens = lexer::tokenize(text);
  if (!tokens) return std::nullopt;
  std::string out;
  size_t copied = 0;
  for (const Token& t : tokens->tokens) {
    if (t.kind != TokenKind::TableRef) continue;
    const std::string_view table = t.text.empty() ? own_table : t.text;
    if (table.empty()) continue;
    const size_t open = t.offset + t.text.size();
    const size_t end = items_end(text, open);
    if (end == std::string_view::npos) continue;
    std::string form = file_form(table, t.table);
    if (text.substr(t.offset, end - t.offset) == form) continue;
    out.append(text.substr(copied, t.offset - copied));
    out += form;
    copied = end;
  }
  if (copied == 0) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

std::optional<std::string> rename_table_columns(std::string_view text, std::span<const ColumnRename> renames,
                                                std::string_view own_table) {
  if (renames.empty() || text.find('[') == std::string_view::npos) return std::nullopt;
  auto tokens = lexer::tokenize(text);
  if (!tokens) return std::nullopt;
  std::string out;
  size_t copied = 0;
  std::string_view table;
  // Each item of a reference naming a renamed column is written again; `bare` when it stood
  // without its own brackets.
  auto rename_item = [&](size_t begin, size_t end, bool bare) {
    bool this_row = false;
    auto column = item_column(text.substr(begin, end - begin), this_row);
    if (!column || table.empty()) return;
    for (const ColumnRename& r : renames) {
      if (!text::ascii_iequals(r.table, table) || !text::ascii_iequals(r.old_name, *column)) continue;
      out.append(text.substr(copied, begin - copied));
      // "@" before a name that needs its brackets: the list form says the same.
      if (this_row) out += bare_name(r.new_name) ? "@" + r.new_name : "[#This Row],[" + escape_table_column(r.new_name) + "]";
      else if (!bare) out += escape_table_column(r.new_name);
      else if (bare_name(r.new_name)) out += r.new_name;
      else out += "[" + escape_table_column(r.new_name) + "]";
      copied = end;
      return;
    }
  };
  for (const Token& t : tokens->tokens) {
    if (t.kind != TokenKind::TableRef) continue;
    table = t.text.empty() ? own_table : t.text;
    size_t i = t.offset + t.text.size();
    if (i >= text.size() || text[i] != '[') continue;
    const size_t item = ++i;
    while (i < text.size() && text[i] == ' ') ++i;
    // T[@[Jan]]: the list after "@".
    if (i < text.size() && text[i] == '@') {
      size_t j = i + 1;
      while (j < text.size() && text[j] == ' ') ++j;
      if (j < text.size() && text[j] == '[') i = j;
    }
    if (i < text.size() && text[i] != '[') {
      const size_t end = item_end(text, item);
      if (end != std::string_view::npos) rename_item(item, end, false);
      continue;
    }
    while (i < text.size() && text[i] != ']') {
      if (text[i] == '[') {
        const size_t end = item_end(text, i + 1);
        if (end == std::string_view::npos) break;
        rename_item(i + 1, end, false);
        i = end + 1;
      } else if (text[i] == ',' || text[i] == ':' || text[i] == ' ' || text[i] == '\t' || text[i] == '\r' ||
                 text[i] == '\n') {
        ++i;
      } else {
        const size_t end = bare_end(text, i);
        rename_item(i, end, true);
        i = end;
      }
    }
  }
  if (out.empty()) return std::nullopt;
  out.append(text.substr(copied));
  return out;
}

}  // namespace qx::parser
