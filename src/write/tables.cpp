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

// The spans that carry the renames into one table part; `own` lists the new name of each of
// its columns that was renamed (empty: kept).
Result<std::vector<tree::RewriteSpan>, PackageError> table_part_spans(std::string_view text,
                                                                    const std::vector<parser::ColumnRename>& renames,
                                                                    const std::vector<std::string>& own) {
  std::vector<tree::RewriteSpan> spans;
  xml::Tokenizer reader = read::stream(text);
  uint32_t depth = 0;
  size_t column = 0;
  for (;;) {
    const xml::Event ev = QX_TRY(read::next_event(reader, depth));
    if (ev.kind == xml::EventKind::Eof) return spans;
    if (ev.kind != xml::EventKind::Start) continue;
    const std::string_view name = xml::local_name(ev.name);
    if (name == "tableColumn") {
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
      const size_t begin = ev.end;
      const uint32_t inside = depth;
      std::string formula;
      size_t end = begin;
      for (;;) {
        const xml::Event in = QX_TRY(read::next_event(reader, depth));
        if (in.kind == xml::EventKind::Eof) return Err{PackageError::malformed("unexpected eof in table part")};
        if (in.kind == xml::EventKind::Text || in.kind == xml::EventKind::CData) formula.append(in.body);
        else if (in.kind == xml::EventKind::Ref) QX_CHECK(read::append_reference(formula, in.name));
        if (in.kind == xml::EventKind::End && depth < inside) {
          end = in.begin;
          break;
        }
      }
      if (auto now = parser::rename_table_columns(formula, renames))
        spans.push_back({begin, end, tree::Replacement::chars(std::move(*now))});
    }
  }
}

}  // namespace

Result<void, PackageError> rewrite_table_parts(const WorkbookModel& model, const package::SourcePackage& source,
                                               SavePlan& plan) {
  const std::vector<Table>& now = model.tables;
  const std::vector<Table>& read = source.model.tables;
  if (now.size() != read.size() || source.table_parts.size() != read.size()) return {};
  std::vector<parser::ColumnRename> renames;
  std::vector<std::vector<std::string>> own(read.size());
  for (size_t k = 0; k < read.size(); ++k) {
    if (now[k].columns.size() != read[k].columns.size()) continue;
    for (size_t c = 0; c < read[k].columns.size(); ++c) {
      if (now[k].columns[c] == read[k].columns[c]) continue;
      own[k].resize(read[k].columns.size());
      own[k][c] = now[k].columns[c];
      renames.push_back({read[k].name, read[k].columns[c], now[k].columns[c]});
    }
  }
  if (renames.empty()) return {};
  for (size_t k = 0; k < read.size(); ++k) {
    const std::string& part = source.table_parts[k];
    const auto bytes = read::find_part(source.parts, part);
    if (!bytes) continue;
    const tree::DecodedPart decoded = QX_TRY(tree::decode_part(*bytes));
    const std::vector<tree::RewriteSpan> spans = QX_TRY(table_part_spans(decoded.text, renames, own[k]));
    if (spans.empty()) continue;
    QX_CHECK(add_generated_part(plan, part, QX_TRY(tree::apply_rewrites(decoded, spans))));
  }
  return {};
}

}  // namespace qx::write
