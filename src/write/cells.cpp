/*
 * Serializes a worksheet's rows and cells as XML text appended to a string. write_row opens a row
 * and lets a CellCursor write the cells belonging to it; for each cell the cursor gathers the
 * shared-string index it was read with, the array range anchored there and the table around it,
 * then hands them to write_cell. Text without a formula goes out as a shared-string position where
 * resolve_shared_string_index finds one, and inline otherwise. The cursor moves forward alone, so
 * rows have to be written in ascending order.
 */
#include "write/cells.h"

#include <charconv>
#include <cstring>
#include <unordered_map>

#include "calc/eval/eval.h"
#include "calc/formula_shape.h"
#include "calc/lexer.h"
#include "calc/parser/structured.h"
#include "write/formula_prefixes.h"
#include "write/number.h"
#include "xml/writer.h"

namespace qx::write {

namespace {

// Checks no bounds: the buffer must have room for all of s. Returns the position after the last
// byte, ready for the next put.
char* put(char* p, std::string_view s) {
  std::memcpy(p, s.data(), s.size());
  return p + s.size();
}

// Twenty bytes hold the longest uint64_t, 18446744073709551615, so the conversion cannot run short
// if the buffer has that room left.
char* put_u64(char* p, uint64_t v) { return std::to_chars(p, p + 20, v).ptr; }

// The start tag of a c element: at most `<c r="XFD1048576" s="4294967295" t="inlineStr">`.
char* put_cell_start(char* p, CellPos pos, const Cell& cell, std::string_view type) {
  // The longest tag comes to 47 bytes, within the 96 that write_cell provides; a new attribute or
  // a longer type has to be counted against that.
  p = put(p, "<c r=\"");
  p += CellRef{pos.row, pos.col, false, false}.write_a1(p);
  *p++ = '"';
  if (cell.style) {
    p = put(p, " s=\"");
    p = put_u64(p, *cell.style);
    *p++ = '"';
  }
  if (!type.empty()) {
    p = put(p, " t=\"");
    p = put(p, type);
    *p++ = '"';
  }
  *p++ = '>';
  return p;
}

}  // namespace

TextIndex::TextIndex(const std::vector<std::string>& strings) : strings_(&strings) {
  if (strings.empty()) return;
  // A power of two, so that the mask can stand in for a modulo, and at least twice the number of
  // strings, so that a probe reaches a free slot and stops. Nine strings ask for 18 and get 32
  // slots.
  size_t capacity = 16;
  while (capacity < 2 * strings.size()) capacity *= 2;
  slots_.assign(capacity, 0);
  mask_ = capacity - 1;
  for (size_t i = 0; i < strings.size(); ++i) {
    const uint64_t h = std::hash<std::string_view>{}(strings[i]);
    for (uint64_t at = h & mask_;; at = (at + 1) & mask_) {
      uint32_t& slot = slots_[at];
      if (slot == 0) {
        slot = static_cast<uint32_t>(i + 1);
        break;
      }
      if (strings[slot - 1] == strings[i]) break;  // the first position stays
    }
  }
}

std::optional<uint32_t> TextIndex::find(std::string_view text) const {
  // An index over no strings has no slots at all, and probing it would read past an empty vector.
  if (slots_.empty()) return std::nullopt;
  const uint64_t h = std::hash<std::string_view>{}(text);
  for (uint64_t at = h & mask_;; at = (at + 1) & mask_) {
    const uint32_t slot = slots_[at];
    if (slot == 0) return std::nullopt;
    if ((*strings_)[slot - 1] == text) return slot - 1;
  }
}

std::optional<uint64_t> resolve_shared_string_index(const Cell& cell, std::optional<uint32_t> source_index,
                                                    const StringContext& context) {
  if (!cell.value.is_text()) return std::nullopt;
  std::string_view text = cell.value.as_text();
  const std::vector<std::string>& strings = context.strings;
  if (const SharedStringIdentityPlan* plan = context.plan) {
    if (source_index) {
      // The mapped position counts only if it holds the cell's present text; a cell edited since
      // it was read falls through to the lookup by text.
      std::optional<uint64_t> at = plan->position_of_source(*source_index);
      if (at && *at < strings.size() && strings[*at] == text) return at;
    }
    auto it = plan->by_text.find(text);
    if (it != plan->by_text.end()) return it->second;
    return std::nullopt;
  }
  // Tried before the index so that duplicates stay apart: with strings "a", "b", "a", a cell read
  // with index 2 keeps 2, where the index would answer 0.
  if (source_index && *source_index < strings.size() && strings[*source_index] == text) return *source_index;
  return context.index.find(text);
}

void write_preserved_text(std::string& out, std::string_view text) {
  out += "<t xml:space=\"preserve\">";
  xml::append_cell_text(out, text);
  out += "</t>";
}

void write_cell(std::string& out, CellPos pos, const Cell& cell, std::optional<uint64_t> shared,
                const CellRange* array, uint32_t mark, std::string_view table, bool file_form) {
  const CellValue& v = cell.value;
  std::string_view type;
  switch (v.kind()) {
    case CellValue::Kind::Empty:
    case CellValue::Kind::Number: break;
    // A formula's text result is "str" even when a shared position was resolved, because its v
    // element carries the text itself.
    case CellValue::Kind::Text: type = cell.formula ? "str" : shared ? "s" : "inlineStr"; break;
    case CellValue::Kind::Bool: type = "b"; break;
    case CellValue::Kind::Error: type = "e"; break;
  }
  char head[96];
  out.append(head, put_cell_start(head, pos, cell, type));
  if (cell.formula && array && mark != 0) {
    // Takes back the closing bracket that put_cell_start wrote, so that cm can still join the
    // attributes.
    out.pop_back();
    out += " cm=\"";
    out += std::to_string(mark);
    out += "\">";
  }
  if (cell.formula) {
    if (array) {
      out += "<f t=\"array\" ref=\"";
      out += array->to_a1();
      out += "\">";
    } else {
      out += "<f>";
    }
    std::string_view formula = *cell.formula;
    // formula may become a view of this string, which therefore has to live until the text is
    // appended.
    const std::optional<std::string> qualified =
        file_form ? parser::file_table_references(formula, table) : std::nullopt;
    if (qualified) formula = *qualified;
    if (std::optional<std::string> prefixed = with_file_prefixes(formula)) xml::append_text(out, *prefixed);
    else xml::append_text(out, formula);
    out += "</f>";
  }
  switch (v.kind()) {
    case CellValue::Kind::Empty: break;
    case CellValue::Kind::Number: {
      char num[kNumberChars + 8];
      char* p = put(num, "<v>");
      p += write_number(p, v.as_number());
      out.append(num, put(p, "</v>"));
      break;
    }
    case CellValue::Kind::Text:
      if (!cell.formula && !shared) {
        out += "<is>";
        write_preserved_text(out, v.as_text());
        out += "</is>";
      } else if (!cell.formula) {
        // At most 27 bytes are used: 20 digits and 7 for the v tags.
        char num[32];
        char* p = put(num, "<v>");
        p = put_u64(p, *shared);
        out.append(num, put(p, "</v>"));
      } else {
        out += "<v>";
        xml::append_cell_text(out, v.as_text());
        out += "</v>";
      }
      break;
    case CellValue::Kind::Bool: out += v.as_bool() ? "<v>1</v>" : "<v>0</v>"; break;
    case CellValue::Kind::Error:
      out += "<v>";
      out += error_text(v.as_error());
      out += "</v>";
      break;
  }
  out += "</c>";
}

// Holds iterators and pointers into the sheet and the string cells; both must outlive the cursor.
CellCursor::CellCursor(const Sheet& sheet, const read::SharedStringCells& cells)
    : cell_(sheet.cells.begin()),
      cells_end_(sheet.cells.end()),
      array_(sheet.array_ranges.begin()),
      arrays_end_(sheet.array_ranges.end()),
      legacy_(&sheet.legacy_arrays),
      sheet_(&sheet),
      string_(cells.begin()),
      strings_end_(cells.end()) {}

// Needs a cell left to write. Arrays and string entries are advanced in step with the cells, so
// all three sequences must share one position order; after skip() they lag behind and catch up
// here.
void CellCursor::write_next(std::string& out, const StringContext& context) {
  const auto& [pos, cell] = *cell_;
  std::optional<uint32_t> source;
  while (string_ != strings_end_ && string_->first < pos) ++string_;
  if (string_ != strings_end_ && string_->first == pos) source = string_->second;
  const CellRange* array = nullptr;
  if (cell.formula) {
    while (array_ != arrays_end_ && array_->first < pos) ++array_;
    if (array_ != arrays_end_ && array_->first == pos) array = &array_->second;
    if (!array && sheet_->typed_dynamic(pos) && written_as_array(*cell.formula)) {
      // Kept in a member because the pointer is used after this block; a later call may overwrite
      // it.
      single_ = CellRange::single(CellRef{pos.row, pos.col});
      array = &single_;
    }
  }
  const uint32_t mark = array && !legacy_->contains(pos) ? context.dynamic_mark : 0;
  // A formula of the file keeps its text as read; one written here takes the file form.
  bool written_here = false;
  // Without a bracket there is no structured reference to qualify, which spares most of the work
  // below. A cell absent from the sheet as read, or holding another formula there, counts as
  // written here.
  if (cell.formula && cell.formula->find('[') != std::string::npos) {
    written_here = sheet_->dynamic_formulas.contains(pos);
    if (!written_here && context.as_read) {
      const Cell* was = context.as_read->cell(pos.row, pos.col);
      written_here = !was || was->formula != cell.formula;
    }
  }
  std::string_view table;
  if (written_here && context.tables)
    for (const Table& t : *context.tables)
      if (t.sheet == context.sheet && t.range.contains(pos.row, pos.col)) table = t.name;
  write_cell(out, pos, cell, resolve_shared_string_index(cell, source, context), array, mark, table, written_here);
  ++cell_;
}

bool written_as_array(std::string_view formula) {
  // Formulas filled down a column share the answer: their trees differ in row numbers alone.
  thread_local std::unordered_map<std::string, bool> shapes;
  formula_shape::Cut cut;
  const bool shaped = cut.cut(formula);
  if (shaped)
    if (const auto known = shapes.find(cut.key); known != shapes.end()) return known->second;
  auto parsed = lexer::parse_formula(formula);
  // A formula that does not parse answers false and so keeps the ordinary form.
  const bool out = parsed && eval::legacy_reading_may_differ(*parsed);
  if (shaped) {
    // Bounds the memory each thread holds; dropping the answers costs only parsing them again.
    if (shapes.size() >= 4096) shapes.clear();
    shapes.emplace(std::move(cut.key), out);
  }
  return out;
}

bool writes_dynamic_arrays(const Sheet& sheet) {
  for (const auto& [anchor, range] : sheet.array_ranges)
    if (!sheet.legacy_arrays.contains(anchor)) return true;
  // Applies the conditions under which write_next makes a one-cell array, so a change to either
  // belongs in both. The lookups come first because written_as_array may have to parse.
  for (const CellPos at : sheet.dynamic_formulas)
    if (const Cell* c = sheet.cell(at.row, at.col);
        c && c->formula && !sheet.array_ranges.contains(at) && sheet.typed_dynamic(at) && written_as_array(*c->formula))
      return true;
  return false;
}

// The cursor must already stand at this row's first cell: left on an earlier row, it fails in_row
// at once and the row goes out empty.
void write_row(std::string& out, uint32_t row, const std::optional<double>& height, CellCursor& cursor,
               const StringContext& context) {
  char head[kNumberChars + 64];
  char* p = put(head, "<row r=\"");
  p = put_u64(p, uint64_t{row} + 1);
  if (height) {
    p = put(p, "\" ht=\"");
    char* number = p;
    p += write_number(p, *height);
    // Tests the printed text, so hidden agrees with what ht says. Row 4 with height 0 gets r 5, ht
    // 0, customHeight 1 and hidden 1.
    bool zero = p - number == 1 && *number == '0';
    p = put(p, zero ? "\" customHeight=\"1\" hidden=\"1" : "\" customHeight=\"1");
  }
  out.append(head, put(p, "\">"));
  while (cursor.in_row(row)) cursor.write_next(out, context);
  out += "</row>";
}

}  // namespace qx::write
