// Every workbook of the corpus read, and compared with what openpyxl reads from it.
#include <gtest/gtest.h>

#include <cmath>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>

#include "json/value.h"
#include "opc/entries.h"
#include "read/attrs.h"
#include "read/workbook.h"
#include "read/worksheet.h"
#include "support/corpus.h"

namespace qx {
namespace {

namespace fs = std::filesystem;

// openpyxl's view of every workbook, dumped once for the whole suite.
const json::Value& oracle() {
  // Runs on the first call only; later calls share the result. If the script or the parse fails, a
  // default value is kept, which the caller must test with is_object before looking anything up.
  static const json::Value value = [] {
    // The process id keeps test processes that run at the same time from writing the same file.
    fs::path out = fs::temp_directory_path() / ("reader_oracle_" + std::to_string(::getpid()) + ".json");
    std::string cmd = std::string(QX_SOURCE_DIR) + "/.venv/bin/python " + QX_SOURCE_DIR +
                      "/tests/read/reader_openpyxl_dump.py " + testing::kCorpusDir.string() + " " + out.string();
    int rc = std::system(cmd.c_str());
    // A failed script leaves an empty text, which does not parse and so ends in the default value.
    std::string text = rc == 0 ? testing::slurp(out) : std::string();
    fs::remove(out);
    auto v = json::parse(text, 1000);
    return v.ok() ? std::move(v).value() : json::Value();
  }();
  return value;
}

double num(const json::Value& v) { return v.as_number().f; }
// Keeps null apart from an empty text, so a missing attribute does not match one written as empty.
std::optional<std::string> opt_str(const json::Value& v) {
  if (v.is_null()) return std::nullopt;
  return v.as_string();
}

std::string pos_text(uint32_t row, uint32_t col) { return CellRef{row, col, false, false}.to_a1(); }

// The prefix keeps kinds apart: the number 1 is n:1.000000 and true is b:1. Both sides format
// numbers with to_string, so they are compared to six decimals.
std::string value_text(const CellValue& v) {
  switch (v.kind()) {
    case CellValue::Kind::Empty: return "empty";
    case CellValue::Kind::Number: return "n:" + std::to_string(v.as_number());
    case CellValue::Kind::Text: return "s:" + std::string(v.as_text());
    case CellValue::Kind::Bool: return v.as_bool() ? "b:1" : "b:0";
    case CellValue::Kind::Error: return "e:" + std::string(error_text(v.as_error()));
  }
  return {};
}

// A missing edge gives the empty text, the same that fold_border gives for null and none.
std::string_view border_name(const std::optional<BorderEdge>& e) {
  if (!e) return "";
  switch (e->style) {
    case BorderStyle::Thin: return "thin";
    case BorderStyle::Medium: return "medium";
    case BorderStyle::Thick: return "thick";
    case BorderStyle::Dashed: return "dashed";
    case BorderStyle::Dotted: return "dotted";
    case BorderStyle::Double: return "double";
    case BorderStyle::Hair: return "hair";
  }
  return "";
}

// openpyxl's border style names folded into ours.
std::string fold_border(const json::Value& v) {
  if (v.is_null()) return "";
  std::string s = v.as_string();
  if (s == "none") return "";
  // Comes before the dash-dot names so that mediumDashDot folds to medium and not to dashed.
  if (s.starts_with("medium")) return "medium";
  if (s == "dashDot" || s == "dashDotDot" || s == "slantDashDot") return "dashed";
  static const std::set<std::string> known = {"thin", "thick", "dashed", "dotted", "double", "hair"};
  // A name outside the set counts as thin.
  return known.count(s) ? s : "thin";
}

// Collects differences instead of failing at the first, so one run shows how many workbooks each
// kind touches. A workbook counts once per kind, however many cells differ.
struct Report {
  std::map<std::string, std::set<std::string>> by_kind;  // kind -> workbooks
  std::map<std::string, std::string> first;              // kind -> first example
  void add(const std::string& kind, const std::string& book, const std::string& what) {
    by_kind[kind].insert(book);
    // emplace leaves an existing entry alone, so the first example of a kind is the one that
    // stays.
    first.emplace(kind, book + ": " + what);
  }
};

// Compares one sheet with its part of the dump, section by section, and only adds to the report.
// The sheet must be an element of model.sheets itself, not a copy, because its index is worked out
// from its address.
void compare_sheet(const std::string& book, const WorkbookModel& model, const Sheet& s, const json::Value& o,
                   Report& rep) {
  // Values.
  std::map<CellPos, std::string> theirs;
  // Each entry is row, column, kind letter and value; the text built from it has to match the form
  // value_text gives.
  for (const json::Value& c : o.find("cells")->as_array()) {
    const auto& a = c.as_array();
    CellPos p{static_cast<uint32_t>(a[0].as_number().u), static_cast<uint32_t>(a[1].as_number().u)};
    std::string kind = a[2].as_string();
    std::string t;
    if (kind == "n") t = "n:" + std::to_string(num(a[3]));
    else if (kind == "b") t = a[3].as_bool() ? "b:1" : "b:0";
    else if (kind == "e") t = "e:" + a[3].as_string();
    else t = "s:" + a[3].as_string();
    theirs[p] = t;
  }
  for (const auto& [p, cell] : s.cells) {
    // Skipped without erasing, so a value that openpyxl has at this place still shows up as only
    // theirs.
    if (cell.value.is_empty()) continue;
    std::string ours = value_text(cell.value);
    auto it = theirs.find(p);
    std::string t = it == theirs.end() ? "none" : it->second;
    // openpyxl types a cached error of a formula cell as text.
    if (cell.value.is_error() && t == "s:" + std::string(error_text(cell.value.as_error()))) t = ours;
    if (ours != t) {
      // An empty text is no value to openpyxl.
      if (!(cell.value.is_text() && cell.value.as_text().empty() && t == "none"))
        rep.add("value", book, s.name + "!" + pos_text(p.row, p.col) + " ours " + ours + " theirs " + t);
    }
    // Erased even after a mismatch, so what is left afterwards was seen by openpyxl alone and
    // nothing is reported twice.
    if (it != theirs.end()) theirs.erase(it);
  }
  for (const auto& [p, t] : theirs) rep.add("value", book, s.name + "!" + pos_text(p.row, p.col) + " only theirs " + t);

  // Formulas.
  std::map<CellPos, std::string> their_f;
  for (const json::Value& f : o.find("formulas")->as_array()) {
    const auto& a = f.as_array();
    their_f[{static_cast<uint32_t>(a[0].as_number().u), static_cast<uint32_t>(a[1].as_number().u)}] = a[2].as_string();
  }
  for (const auto& [p, cell] : s.cells) {
    if (!cell.formula) continue;
    auto it = their_f.find(p);
    if (it == their_f.end()) {
      // An empty formula text counts as no formula, so it is no difference when openpyxl lists
      // none.
      if (!cell.formula->empty()) rep.add("formula", book, s.name + "!" + pos_text(p.row, p.col) + " only ours " + std::string(*cell.formula));
      continue;
    }
    if (it->second != *cell.formula)
      rep.add("formula", book, s.name + "!" + pos_text(p.row, p.col) + " ours " + std::string(*cell.formula) + " theirs " + it->second);
    their_f.erase(it);
  }
  for (const auto& [p, t] : their_f) rep.add("formula", book, s.name + "!" + pos_text(p.row, p.col) + " only theirs " + t);

  // Merges.
  std::set<std::string> ours_m, their_m;
  for (const CellRange& r : s.merges) ours_m.insert(r.to_a1());
  for (const json::Value& m : o.find("merges")->as_array()) their_m.insert(m.as_string());
  if (ours_m != their_m) {
    // std::includes needs sorted ranges, which the sets provide. If ours are all among theirs,
    // some merges were left out, and that gets a kind of its own; any other difference is a plain
    // merge.
    bool subset = std::includes(their_m.begin(), their_m.end(), ours_m.begin(), ours_m.end());
    rep.add(subset ? "merge overlap dropped" : "merge", book, s.name);
  }

  // Column widths and hidden columns.
  for (const json::Value& d : o.find("widths")->as_array()) {
    // First column, last column, width and hidden flag. The columns count from 1, while the
    // model's keys count from 0.
    const auto& a = d.as_array();
    if (a[0].is_null() || a[1].is_null()) continue;
    bool hidden = a[3].as_bool();
    if (a[2].is_null() && !hidden) continue;
    // A hidden column is expected as width 0 whatever width is written, and a negative width is
    // raised to 0.
    double want = hidden ? 0.0 : std::max(0.0, num(a[2]));
    // Stops at 16384, the last column a sheet can have. A range from 2 to 4 checks the keys 1, 2
    // and 3.
    for (uint64_t c = a[0].as_number().u; c <= std::min<uint64_t>(a[1].as_number().u, 16384); ++c) {
      auto it = s.column_widths.find(static_cast<uint32_t>(c - 1));
      if (it == s.column_widths.end() || it->second != want) {
        rep.add("width", book, s.name + " col " + std::to_string(c));
        // One report is enough for a whole range.
        break;
      }
    }
  }
  // Row heights and hidden rows.
  for (const auto& m : o.find("heights")->as_object()) {
    // The keys are row numbers as text, already counted from 0; only the report adds 1.
    uint32_t r = static_cast<uint32_t>(std::stoul(m.key));
    const auto& a = m.value.as_array();
    bool hidden = a[1].as_bool();
    auto it = s.row_heights.find(r);
    // Neither hidden nor given a height, so there is nothing to compare.
    if (!hidden && a[0].is_null()) continue;
    double want = hidden ? 0.0 : num(a[0]);
    if (it == s.row_heights.end() || it->second != want) rep.add("height", book, s.name + " row " + std::to_string(r + 1));
  }

  // Freeze pane.
  const json::Value& pane = *o.find("pane");
  std::optional<std::string> want;
  if (!pane.is_null()) {
    const auto& a = pane.as_array();
    auto state = opt_str(a[0]);
    // Other states, such as a plain split, leave want empty, so the model must then have no freeze
    // pane either.
    if (state && (*state == "frozen" || *state == "frozenSplit")) {
      uint32_t xs = a[1].is_null() ? 0 : static_cast<uint32_t>(num(a[1]));
      uint32_t ys = a[2].is_null() ? 0 : static_cast<uint32_t>(num(a[2]));
      // Written as rows, columns, top-left cell: two frozen rows and one column with B3 give
      // 2,1,B3. A frozen pane with both counts at 0 counts as none.
      if (xs || ys) want = std::to_string(ys) + "," + std::to_string(xs) + "," + opt_str(a[3]).value_or("?");
    }
  }
  std::optional<std::string> ours_p;
  if (s.freeze_pane)
    ours_p = std::to_string(s.freeze_pane->frozen_rows) + "," + std::to_string(s.freeze_pane->frozen_cols) + "," +
             s.freeze_pane->top_left.to_a1();
  if (want && ours_p && want->ends_with(",?")) want = ours_p;  // no topLeftCell written: ours is derived
  if (want != ours_p) rep.add("pane", book, s.name + " ours " + ours_p.value_or("-") + " theirs " + want.value_or("-"));

  // Hyperlinks: range and location; targets where ours has one (openpyxl also takes internal ones).
  std::map<std::string, const json::Value*> their_l;
  for (const json::Value& l : o.find("links")->as_array()) their_l[l.as_array()[0].as_string()] = &l;
  // Runs one way only: a link that openpyxl alone lists is not reported.
  for (const Hyperlink& h : s.hyperlinks) {
    auto it = their_l.find(h.range.to_a1());
    if (it == their_l.end()) {
      rep.add("hyperlink", book, s.name + " only ours " + h.range.to_a1());
      continue;
    }
    const auto& a = it->second->as_array();
    if (h.location != opt_str(a[2]) || (h.external_target && h.external_target != opt_str(a[1])))
      rep.add("hyperlink", book, s.name + " " + h.range.to_a1());
  }

  // Tables of this sheet.
  std::set<std::string> ours_t, their_t;
  // Pointer subtraction gives the position within model.sheets, which is what Table::sheet is
  // matched against.
  uint32_t index = static_cast<uint32_t>(&s - model.sheets.data());
  for (const Table& t : model.tables) {
    if (t.sheet != index) continue;
    std::string k = t.name + "|" + t.range.to_a1();
    // Column names are joined in order, so the same columns in another order count as a
    // difference.
    for (const auto& c : t.columns) k += "|" + c;
    ours_t.insert(k);
  }
  for (const json::Value& t : o.find("tables")->as_array()) {
    const auto& a = t.as_array();
    std::string k = a[0].as_string() + "|" + a[1].as_string();
    // The names in the dump can still hold escapes, so they are decoded first: a_x0020_b becomes a
    // b.
    for (const auto& c : a[2].as_array()) k += "|" + read::decode_escaped_text(c.as_string());
    their_t.insert(k);
  }
  if (ours_t != their_t) rep.add("table", book, s.name);

  // Fonts, fills, borders, number formats of styled cells.
  const Stylesheet& st = model.styles;
  for (const json::Value& c : o.find("styles")->as_array()) {
    const auto& a = c.as_array();
    CellPos p{static_cast<uint32_t>(a[0].as_number().u), static_cast<uint32_t>(a[1].as_number().u)};
    const Cell* cell = s.cell(p.row, p.col);
    // The style index is optional and is checked against the table before use; a cell without a
    // usable format is passed over. The font, fill and border indices below get the same
    // treatment.
    const CellFormat* xf = cell && cell->style && *cell->style < st.cell_xfs.size() ? &st.cell_xfs[*cell->style] : nullptr;
    if (!xf) continue;
    const json::Value& want_s = a[2];
    std::string where = s.name + "!" + pos_text(p.row, p.col);
    if (xf->font && *xf->font < st.fonts.size()) {
      const Font& f = st.fonts[*xf->font];
      const auto& w = want_s.find("font")->as_array();
      // The sizes agree when both are missing or both are equal.
      bool same = f.name == opt_str(w[0]) && (w[1].is_null() ? !f.size_pt : f.size_pt && *f.size_pt == num(w[1])) &&
                  f.bold == w[2].as_bool() && f.italic == w[3].as_bool() && f.underline == w[4].as_bool() &&
                  f.strike == w[5].as_bool();
      if (!same) rep.add("font", book, where);
    }
    if (xf->fill && *xf->fill < st.fills.size()) {
      auto pt = opt_str(*want_s.find("fill"));
      bool solid_theirs = pt && *pt != "none";
      // Only whether there is a fill is compared, not its pattern or colour. The two sides are
      // opposites, one asking for a fill and the other for none, so equal values mean a mismatch.
      if (solid_theirs == st.fills[*xf->fill].is_none()) rep.add("fill", book, where);
    }
    if (xf->border && *xf->border < st.borders.size()) {
      const Border& b = st.borders[*xf->border];
      const auto& w = want_s.find("border")->as_array();
      if (border_name(b.left) != fold_border(w[0]) || border_name(b.right) != fold_border(w[1]) ||
          border_name(b.top) != fold_border(w[2]) || border_name(b.bottom) != fold_border(w[3]))
        rep.add("border", book, where);
    }
    if (xf->num_fmt_id) {
      // Built-in formats by id (openpyxl's texts of them differ from the model's table).
      std::optional<std::string> code;
      // Finds the format text the workbook itself gives for this id. Without one the ids are
      // compared, otherwise the texts.
      for (const auto& n : st.num_fmts)
        if (n.id == *xf->num_fmt_id) code = n.code;
      if (!code && *xf->num_fmt_id != want_s.find("numfmt_id")->as_number().u)
        rep.add("numfmt", book, where + " id " + std::to_string(*xf->num_fmt_id));
      else if (code && *code != want_s.find("numfmt")->as_string())
        rep.add("numfmt", book, where + " ours " + *code + " theirs " + want_s.find("numfmt")->as_string());
    }
  }
}

TEST(Corpus, EveryWorkbookReadsAsOpenpyxlReadsIt) {
  const json::Value& all = oracle();
  ASSERT_TRUE(all.is_object()) << "openpyxl dump failed";
  // Workbooks that fail to read, with the error they must fail with.
  const std::map<std::string, std::string> failures = {};
  Report rep;
  size_t read_ok = 0;
  // The order of the files is unspecified, so the example kept for a kind may differ between
  // machines.
  for (const auto& entry : fs::directory_iterator(testing::kCorpusDir)) {
    std::string book = entry.path().filename().string();
    if (entry.path().extension() != ".xlsx") continue;
    auto entries = opc::read_entries(testing::slurp(entry.path()));
    ASSERT_TRUE(entries.ok()) << book << ": " << entries.error().message();
    auto parsed = read::read_workbook(*entries);
    auto f = failures.find(book);
    if (!parsed.ok()) {
      EXPECT_TRUE(f != failures.end() && f->second == parsed.error().message())
          << book << ": " << parsed.error().message();
      continue;
    }
    EXPECT_TRUE(f == failures.end()) << book << " reads but should fail with " << f->second;
    ++read_ok;
    const json::Value* o = all.find(book);
    ASSERT_NE(o, nullptr) << book;
    // openpyxl itself could not read this workbook; it counts as read by ours but has nothing to
    // be compared with.
    if (o->find("error")) continue;
    const WorkbookModel& m = parsed->model;
    std::vector<std::string> names;
    for (const Sheet& s : m.sheets) names.push_back(s.name);
    std::vector<std::string> their_names;
    for (const auto& n : o->find("sheetnames")->as_array()) their_names.push_back(n.as_string());
    // Compared as lists, so the order of the sheets counts as well.
    if (names != their_names) rep.add("sheet names", book, "");
    if (m.date1904 != o->find("date1904")->as_bool()) rep.add("date1904", book, "");
    for (const json::Value& os : o->find("sheets")->as_array()) {
      // Sheets are paired by name and not by position, so one misplaced sheet does not spoil the
      // comparison of the rest.
      auto id = m.sheet_index(os.find("name")->as_string());
      if (!id) {
        rep.add("sheet missing", book, os.find("name")->as_string());
        continue;
      }
      compare_sheet(book, m, m.sheets[*id], os, rep);
    }
    // A multiset, because the same entry may occur more than once and the counts must match too.
    std::multiset<std::string> ours_n, their_n;
    // openpyxl turns the built-in names (print areas and titles, filter ranges) into sheet settings.
    for (const DefinedName& d : m.defined_names)
      if (!d.name.starts_with("_xlnm.")) ours_n.insert(d.name + "|" + d.formula + "|" + (d.local_sheet ? std::to_string(*d.local_sheet) : "-"));
    for (const auto& n : o->find("names")->as_array()) {
      const auto& a = n.as_array();
      their_n.insert(a[0].as_string() + "|" + opt_str(a[1]).value_or("") + "|" +
                     (a[2].is_null() ? "-" : std::to_string(a[2].as_number().u)));
    }
    if (ours_n != their_n) rep.add("defined name", book, "");
  }
  // Keeps the test from passing on an empty or partly present corpus.
  EXPECT_GT(read_ok, 400u);

  // Differences the reader means to have, by kind, with the workbooks that show them.
  const std::map<std::string, std::set<std::string>> intended = {};
  // Only workbooks not listed for their kind fail the test. With the list above empty, any
  // difference does.
  for (const auto& [kind, books] : rep.by_kind) {
    auto it = intended.find(kind);
    std::set<std::string> unexpected;
    for (const auto& b : books)
      if (it == intended.end() || !it->second.count(b)) unexpected.insert(b);
    std::string list;
    for (const auto& b : unexpected) list += " " + b;
    EXPECT_TRUE(unexpected.empty()) << kind << " (" << unexpected.size() << "):" << list << "\n  e.g. "
                                    << rep.first[kind];
  }
}

// Every worksheet part reads the same with its plain cells read from the bytes as through the
// events, failures included.
TEST(Corpus, PlainCellsReadAsTheEventsInEveryWorksheet) {
  size_t parts = 0;
  for (const fs::path& path : testing::corpus_files()) {
    auto entries = opc::read_entries(testing::slurp(path));
    if (!entries.ok()) continue;
    auto parsed = read::read_workbook(*entries);
    // Declared outside the conditional below so that the reference bound to it stays valid.
    const std::vector<std::string> none;
    // If the workbook does not read, its parts are still tried, with no shared strings; both ways
    // then get the same input and must agree on the outcome.
    const std::vector<std::string>& strings = parsed.ok() ? parsed->model.shared_strings.list() : none;
    for (const PackageEntry& e : *entries) {
      if (!e.name.starts_with("xl/worksheets/") || !e.name.ends_with(".xml")) continue;
      SCOPED_TRACE(path.filename().string() + " " + e.name);
      ++parts;
      // Index 0 takes what the plain way writes and index 1 what the events write, so neither run
      // sees the other's output.
      read::SharedStringCells cells[2];
      read::CellSourceNotes notes[2];
      read::SourceDimensions dims[2];
      read::ChunkedRead events{.threads = 1};
      // Both runs use one thread, so this switch is the only setting that differs between them.
      events.plain_cells = false;
      auto plain = read::read_worksheet("S", e.data, strings, {}, cells[0], notes[0], dims[0], {.threads = 1});
      auto evented = read::read_worksheet("S", e.data, strings, {}, cells[1], notes[1], dims[1], events);
      // Must hold before the results are opened: the branches below look at the first outcome only
      // and assume the second is alike.
      ASSERT_EQ(plain.ok(), evented.ok());
      if (plain.ok()) EXPECT_TRUE(plain->eq(*evented));
      else EXPECT_EQ(plain.error().message(), evented.error().message());
      // Checked after failures too, so both ways must have written the same notes and cells by the
      // time they stopped.
      EXPECT_EQ(cells[0], cells[1]);
      EXPECT_EQ(notes[0], notes[1]);
      EXPECT_EQ(dims[0].rows, dims[1].rows);
      EXPECT_EQ(dims[0].columns, dims[1].columns);
    }
  }
  // Without a single part the loop would have compared nothing and still passed.
  EXPECT_GT(parts, 0u);
}

}  // namespace
}  // namespace qx
