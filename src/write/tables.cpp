/*
 * Carries renamed columns and moved table ranges into the authored table parts by replacing spans
 * of their text. A first pass over the tables gathers the renames of the whole workbook, and a
 * second turns them into spans for each part and applies them. The order matters because a formula
 * in one table can name a column of another. A part that yields no spans is not added to the plan
 * here.
 */
#include "write/tables.h"

#include <vector>

#include "calc/parser/structured.h"
#include "tree/decode.h"
#include "tree/rewrite.h"
#include "read/stream.h"
#include "write/plan.h"
#include "xml/text.h"
#include "xml/writer.h"

namespace qx::write {

namespace {

// `r` with its first cell moved as `from`'s first cell moved to `to`'s, and its last as the last;
// none when that leaves no range.
std::optional<CellRange> moved_range(CellRange r, const CellRange& from, const CellRange& to) {
  // Signed 64-bit arithmetic lets a move past the first row or column show up as a negative number
  // instead of wrapping. Start and end move separately: when a table grows from A1:C10 to A1:C12,
  // a sort range of A2:C10 becomes A2:C12.
  const auto move = [](uint32_t v, uint32_t was, uint32_t now) -> int64_t { return int64_t{v} + now - was; };
  const int64_t r0 = move(r.start.row, from.start.row, to.start.row), c0 = move(r.start.col, from.start.col, to.start.col);
  const int64_t r1 = move(r.end.row, from.end.row, to.end.row), c1 = move(r.end.col, from.end.col, to.end.col);
  // A range that would leave the sheet or turn inside out gives none, and the caller then keeps
  // the reference as read.
  if (r0 < 0 || c0 < 0 || r1 < r0 || c1 < c0 || r1 >= kMaxRows || c1 >= kMaxCols) return std::nullopt;
  r.start.row = static_cast<uint32_t>(r0);
  r.start.col = static_cast<uint32_t>(c0);
  r.end.row = static_cast<uint32_t>(r1);
  r.end.col = static_cast<uint32_t>(c1);
  return r;
}

// The spans that carry the renames into one table part; `own` lists the new name of each of
// its columns that was renamed (empty: kept); its formulas stand in `table`. `from` and `to`:
// the table's range as read and now, whose move its own, its filter's and its sort's ranges follow.
Result<std::vector<tree::RewriteSpan>, PackageError> table_part_spans(std::string_view text,
                                                                    const std::vector<parser::ColumnRename>& renames,
                                                                    const std::vector<std::string>& own,
                                                                    std::string_view table, const CellRange& from,
                                                                    const CellRange& to) {
  std::vector<tree::RewriteSpan> spans;
  xml::Tokenizer reader = read::stream(text);
  uint32_t depth = 0;
  // Counts the tableColumn elements in document order, which ties each to its index in `own`.
  size_t column = 0;
  for (;;) {
    const xml::Event ev = QX_TRY(read::next_event(reader, depth));
    if (ev.kind == xml::EventKind::Eof) return spans;
    if (ev.kind != xml::EventKind::Start) continue;
    const std::string_view name = xml::local_name(ev.name);
    if (!(from == to) &&
        (name == "table" || name == "autoFilter" || name == "sortState" || name == "sortCondition")) {
      // The callback returns true to look at the next attribute and false to stop, so the walk
      // ends at ref whether or not it could be moved.
      QX_CHECK(package::walk_attributes(ev, [&](std::string_view attr, std::string_view raw) -> Result<bool, PackageError> {
        if (xml::local_name(attr) != "ref") return true;
        const auto range = CellRange::parse_a1(raw);
        const auto moved = range ? moved_range(*range, from, to) : std::nullopt;
        if (!moved) return false;
        // The raw value is a view into `text`, so the distance between the two pointers is its
        // offset there.
        const auto start = static_cast<uint64_t>(raw.data() - text.data());
        spans.push_back({start, start + raw.size(), tree::Replacement::markup(moved->to_a1())});
        return false;
      }));
      continue;
    }
    if (name == "tableColumn") {
      // Counted before the test for a rename, since a kept column takes up an index too.
      const size_t at = column++;
      if (at >= own.size() || own[at].empty()) continue;
      QX_CHECK(package::walk_attributes(ev, [&](std::string_view attr, std::string_view raw) -> Result<bool, PackageError> {
        if (xml::local_name(attr) != "name") return true;
        const auto start = static_cast<uint64_t>(raw.data() - text.data());
        std::string value;
        xml::append_cell_attribute(value, own[at]);
        spans.push_back({start, start + raw.size(), tree::Replacement::markup(std::move(value))});
        return false;
      }));
    } else if (name == "calculatedColumnFormula" || name == "totalsRowFormula") {
      // The content can come in several pieces of text, CDATA and references. They are joined into
      // one decoded formula for the renaming, while begin and end mark the raw stretch that would
      // be replaced.
      const size_t begin = ev.end;
      const uint32_t inside = depth;
      std::string formula;
      size_t end = begin;
      for (;;) {
        const xml::Event in = QX_TRY(read::next_event(reader, depth));
        if (in.kind == xml::EventKind::Eof) return Err{PackageError::malformed("unexpected eof in table part")};
        if (in.kind == xml::EventKind::Text || in.kind == xml::EventKind::CData) formula.append(in.body);
        else if (in.kind == xml::EventKind::Ref) QX_CHECK(read::append_reference(formula, in.name));
        // The depth falls below the level of the formula element only at its own end tag; an end
        // tag nested inside it does not stop the loop.
        if (in.kind == xml::EventKind::End && depth < inside) {
          end = in.begin;
          break;
        }
      }
      // A formula that names no renamed column gives no span and keeps its exact spelling in the
      // part.
      if (auto now = parser::rename_table_columns(formula, renames, table))
        spans.push_back({begin, end, tree::Replacement::chars(std::move(*now))});
    }
  }
}

}  // namespace

Result<void, PackageError> rewrite_table_parts(const WorkbookModel& model, const package::SourcePackage& source,
                                               SavePlan& plan) {
  const std::vector<Table>& now = model.tables;
  const std::vector<Table>& read = source.model.tables;
  // Tables and parts are paired by index, which means nothing once the counts differ, so in that
  // case no part is touched.
  if (now.size() != read.size() || source.table_parts.size() != read.size()) return {};
  std::vector<parser::ColumnRename> renames;
  std::vector<std::vector<std::string>> own(read.size());
  for (size_t k = 0; k < read.size(); ++k) {
    // With a different number of columns, a position no longer tells which column was renamed.
    // Such a table adds no renames, but its part can still change below through its range or the
    // renames of others.
    if (now[k].columns.size() != read[k].columns.size()) continue;
    for (size_t c = 0; c < read[k].columns.size(); ++c) {
      if (now[k].columns[c] == read[k].columns[c]) continue;
      // Sized at the first difference, with the untouched columns left empty. If column 1 of 3 is
      // renamed, the list is empty, new name, empty; without a rename it has no entries at all.
      own[k].resize(read[k].columns.size());
      own[k][c] = now[k].columns[c];
      renames.push_back({read[k].name, read[k].columns[c], now[k].columns[c]});
    }
  }
  for (size_t k = 0; k < read.size(); ++k) {
    // With any rename present, every table is examined, since its formulas can refer to the
    // renamed table.
    if (renames.empty() && now[k].range == read[k].range) continue;
    const std::string& part = source.table_parts[k];
    const auto bytes = read::find_part(source.parts, part);
    if (!bytes) continue;
    const tree::DecodedPart decoded = QX_TRY(tree::decode_part(*bytes));
    // The table's name as read is passed, matching the names in the renames and in the formulas of
    // the part.
    const std::vector<tree::RewriteSpan> spans =
        QX_TRY(table_part_spans(decoded.text, renames, own[k], read[k].name, read[k].range, now[k].range));
    if (spans.empty()) continue;
    QX_CHECK(add_generated_part(plan, part, QX_TRY(tree::apply_rewrites(decoded, spans))));
  }
  return {};
}

}  // namespace qx::write
