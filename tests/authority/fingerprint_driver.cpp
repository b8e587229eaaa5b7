// Test driver for fingerprint_check.py: reads one workbook description per line and answers
// one line with its fingerprints, its accepted fingerprints and the canonical texts and keys
// of its cell formats. Floats of cells and sizes come as the hexadecimal bits of the double.
#include <bit>
#include <cstdlib>
#include <iostream>
#include <string>

#include "authority/cell_format.h"
#include "authority/fingerprint.h"
#include "authority/stored_format.h"
#include "json/value.h"
#include "model/resolve.h"
#include "read/worksheet.h"
#include "../support/driver.h"

using namespace qx;
using json::Value;

namespace {

// Writes to stderr, not as a reply, and ends the process with status 2, so a malformed description
// cannot be mistaken for an answer.
[[noreturn]] void die(const std::string& what) {
  std::cerr << "fingerprint_driver: " << what << "\n";
  std::exit(2);
}

const Value& at(const Value& v, size_t i) { return v.as_array().at(i); }
// Only an absent key is fatal. A key holding null is returned as it is, and callers that allow
// null test for it themselves.
const Value& member(const Value& v, std::string_view key) {
  const Value* m = v.find(key);
  if (!m) die("missing " + std::string(key));
  return *m;
}
uint64_t u(const Value& v) { return v.as_number().u; }
// A number held as Signed is read from i and other kinds from u, so offsets may be negative or
// not.
int64_t i64(const Value& v) {
  const json::Number& n = v.as_number();
  return n.kind == json::Number::Kind::Signed ? n.i : static_cast<int64_t>(n.u);
}
bool b(const Value& v) { return v.as_bool(); }
// The string holds the bit pattern, so "3ff0000000000000" gives 1.0. Passing bits keeps negative
// zero and NaN payloads, which decimal text could change.
double bits(const Value& v) { return std::bit_cast<double>(std::strtoull(v.as_string().c_str(), nullptr, 16)); }
std::optional<std::string> opt_text(const Value& v) {
  if (v.is_null()) return std::nullopt;
  return v.as_string();
}

// Writes the value back to JSON text and reads it with the authority's own reader, so fonts,
// fills, borders and alignments need no second parser here. The text is a local that outlives the
// reader working on it.
template <class T, class F>
T stored(const Value& v, F read) {
  std::string text = json::to_string(v);
  json::Reader r(text);
  auto out = read(r);
  if (!out.ok()) die("stored form " + text + ": " + out.error().located());
  return std::move(out).value();
}

// Lists are filled in the order given, because the cell formats refer to fonts, fills and borders
// by position.
Stylesheet stylesheet(const Value& v) {
  Stylesheet s = Stylesheet::empty();
  for (const Value& f : member(v, "fonts").as_array()) s.fonts.push_back(stored<Font>(f, authority::read_font));
  for (const Value& f : member(v, "fills").as_array()) s.fills.push_back(stored<Fill>(f, authority::read_fill));
  for (const Value& f : member(v, "borders").as_array())
    s.borders.push_back(stored<Border>(f, authority::read_border));
  for (const Value& x : member(v, "cell_xfs").as_array()) {
    CellFormat c;
    // Null means the cell format names no entry, which must stay distinct from index 0, a real
    // entry.
    auto idx = [&](std::string_view k) -> std::optional<uint32_t> {
      const Value& m = member(x, k);
      if (m.is_null()) return std::nullopt;
      return static_cast<uint32_t>(u(m));
    };
    c.font = idx("font");
    c.fill = idx("fill");
    c.border = idx("border");
    if (auto id = idx("num_fmt_id")) c.num_fmt_id = static_cast<uint16_t>(*id);
    if (!member(x, "alignment").is_null())
      c.alignment = stored<Alignment>(member(x, "alignment"), authority::read_alignment);
    s.cell_xfs.push_back(c);
  }
  for (const Value& n : member(v, "num_fmts").as_array())
    s.num_fmts.push_back({static_cast<uint16_t>(u(at(n, 0))), at(n, 1).as_string()});
  const auto& theme = member(v, "theme").as_array();
  // Twelve theme colours are read by position; entries beyond the twelfth are ignored.
  for (size_t i = 0; i < 12; ++i) s.theme.colors[i] = theme.at(i).as_string();
  for (const Value& c : member(v, "indexed_colors").as_array()) s.indexed_colors.push_back(c.as_string());
  return s;
}

// Takes four consecutive entries from i on, two numbers and then two booleans. A range is
// therefore eight entries, read with i and i + 4.
CellRef cell_ref(const Value& v, size_t i) {
  return CellRef{static_cast<uint32_t>(u(at(v, i))), static_cast<uint32_t>(u(at(v, i + 1))), b(at(v, i + 2)),
                 b(at(v, i + 3))};
}

AnchorCell anchor_cell(const Value& v) {
  return AnchorCell{static_cast<uint32_t>(u(at(v, 0))), i64(at(v, 1)), static_cast<uint32_t>(u(at(v, 2))),
                    i64(at(v, 3))};
}

ChartFrame chart_frame(const Value& v) {
  ChartFrame f;
  f.part = member(v, "part").as_string();
  f.drawing = member(v, "drawing").as_string();
  f.anchorIndex = u(member(v, "anchorIndex"));
  const Value& a = member(v, "anchor");
  const std::string& kind = member(a, "kind").as_string();
  // Called only for the kinds that have an extent: member() ends the process on a missing key, and
  // a two-cell anchor need not carry one.
  auto extent = [&] {
    const Value& e = member(a, "extent");
    return AnchorExtent{i64(at(e, 0)), i64(at(e, 1))};
  };
  if (kind == "twoCell") {
    // The position of a name here is cast to the enum, so the order must follow AnchorEditAs. A
    // name not in the list leaves TwoCell.
    static const std::string kEditAs[] = {"twoCell", "oneCell", "absolute"};
    auto edit = AnchorEditAs::TwoCell;
    for (int i = 0; i < 3; ++i)
      if (member(a, "edit_as").as_string() == kEditAs[i]) edit = static_cast<AnchorEditAs>(i);
    f.anchor = ChartAnchor::two_cell(anchor_cell(member(a, "from")), anchor_cell(member(a, "to")), edit);
  } else if (kind == "oneCell") {
    f.anchor = ChartAnchor::one_cell(anchor_cell(member(a, "from")), extent());
  } else {
    // Every kind other than "twoCell" and "oneCell" is read as absolute and so must have a
    // position and an extent.
    const Value& p = member(a, "pos");
    f.anchor = ChartAnchor::absolute(AnchorPos{i64(at(p, 0)), i64(at(p, 1))}, extent());
  }
  // These names are also matched by position and cast to ChartRefKind, so "values", at position 2,
  // becomes the kind numbered 2. An unknown name leaves the default kind.
  static const std::string kRefKinds[] = {"seriesName", "categories", "values", "bubbleSize",
                                          "title",      "dataLabels", "other"};
  for (const Value& r : member(v, "refs").as_array()) {
    ChartRef ref;
    for (int i = 0; i < 7; ++i)
      if (at(r, 0).as_string() == kRefKinds[i]) ref.kind = static_cast<ChartRefKind>(i);
    ref.formula = at(r, 1).as_string();
    f.refs.push_back(ref);
  }
  return f;
}

SizeMap sizes(const Value& v) {
  SizeMap m;
  // Each entry pairs an index with the bits of its size; when an index is repeated the last size
  // wins.
  for (const Value& e : v.as_array()) m[static_cast<uint32_t>(u(at(e, 0)))] = bits(at(e, 1));
  return m;
}

Sheet sheet(const Value& v) {
  Sheet s = Sheet::empty(member(v, "name").as_string());
  for (const Value& c : member(v, "cells").as_array()) {
    Cell cell;
    // A cell is row-like and positional: two position numbers, kind, payload, formula, style. The
    // payload slot must be present even for a kind that matches none of the four, which leaves the
    // default value in place.
    const std::string& kind = at(c, 2).as_string();
    const Value& p = at(c, 3);
    if (kind == "number") cell.value = CellValue::number(bits(p));
    else if (kind == "text") cell.value = CellValue::text(p.as_string());
    else if (kind == "bool") cell.value = CellValue::boolean(b(p));
    else if (kind == "error") cell.value = CellValue::error(static_cast<ErrorCode>(u(p)));
    cell.formula = opt_text(at(c, 4));
    if (!at(c, 5).is_null()) cell.style = static_cast<uint32_t>(u(at(c, 5)));
    // Stored as given: a cell with nothing in it still counts.
    s.cells[CellPos{static_cast<uint32_t>(u(at(c, 0))), static_cast<uint32_t>(u(at(c, 1)))}] = std::move(cell);
  }
  // The first corner takes entries 0 to 3 and the second takes 4 to 7.
  for (const Value& m : member(v, "merges").as_array()) s.merges.push_back(CellRange{cell_ref(m, 0), cell_ref(m, 4)});
  s.column_widths = sizes(member(v, "widths"));
  s.row_heights = sizes(member(v, "heights"));
  // Two numbers come first, so the cell reference starts at entry 2 and runs to entry 5.
  if (const Value& f = member(v, "freeze"); !f.is_null())
    s.freeze_pane = FreezePane{static_cast<uint32_t>(u(at(f, 0))), static_cast<uint32_t>(u(at(f, 1))), cell_ref(f, 2)};
  // Entries 0 to 7 are the range and 8 to 11 four optional texts, where null gives an absent text
  // and "" a present, empty one.
  for (const Value& l : member(v, "links").as_array())
    s.hyperlinks.push_back(Hyperlink{CellRange{cell_ref(l, 0), cell_ref(l, 4)}, opt_text(at(l, 8)),
                                     opt_text(at(l, 9)), opt_text(at(l, 10)), opt_text(at(l, 11))});
  for (const Value& c : member(v, "col_styles").as_array())
    s.column_styles.push_back(
        {static_cast<uint32_t>(u(at(c, 0))), static_cast<uint32_t>(u(at(c, 1))), static_cast<uint32_t>(u(at(c, 2)))});
  for (const Value& c : member(v, "charts").as_array()) s.chart_frames.push_back(chart_frame(c));
  return s;
}

// Builds the model directly from the description without going through a workbook file, so a test
// can describe states that no reader would produce.
WorkbookModel read_workbook_description(const Value& v) {
  WorkbookModel wb;
  wb.date1904 = b(member(v, "date1904"));
  for (const Value& n : member(v, "names").as_array()) {
    DefinedName d{at(n, 0).as_string(), at(n, 1).as_string(), std::nullopt, b(at(n, 3))};
    // The sheet index is set only when given, because index 0 is a real sheet and cannot stand for
    // "none".
    if (!at(n, 2).is_null()) d.local_sheet = static_cast<uint32_t>(u(at(n, 2)));
    wb.defined_names.push_back(d);
  }
  for (const Value& s : member(v, "strings").as_array()) wb.shared_strings.push_back(s.as_string());
  wb.styles = stylesheet(member(v, "styles"));
  for (const Value& s : member(v, "sheets").as_array()) wb.sheets.push_back(sheet(s));
  return wb;
}

}  // namespace

int main() {
  // Nothing is carried from one line to the next: each builds its own model and writer. The reply
  // is one object with "fingerprints", "accepted" and "formats", in that order.
  qx::testing::answer_lines([](const std::string& line) {
    auto parsed = json::parse(line);
    if (!parsed.ok()) die(parsed.error().located());
    const Value& fx = *parsed;
    WorkbookModel wb = read_workbook_description(member(fx, "workbook"));
    json::Writer w;
    w.begin_object();
    w.key("fingerprints");
    w.begin_array();
    for (const Value& o : member(fx, "options").as_array()) {
      auto f = authority::fingerprint_workbook(
          wb, authority::FingerprintOptions{i64(at(o, 0)), b(at(o, 1)), b(at(o, 2))});
      w.begin_array();
      if (f.ok()) {
        w.string(f->text);
        w.u64(f->bootstrap_id);
      } else {
        // A refused option set still gives a pair, its message and null, so results stay aligned
        // with the requested options.
        w.string(f.error().message());
        w.null();
      }
      w.end_array();
    }
    w.end_array();

    std::vector<read::SourceDimensions> dims;
    for (const Value& d : member(fx, "source_dims").as_array())
      dims.push_back(read::SourceDimensions{sizes(at(d, 0)), sizes(at(d, 1))});
    // A null description means no source stylesheet was given, which differs from giving an empty
    // one.
    std::optional<Stylesheet> source_styles;
    if (const Value& s = member(fx, "source_styles"); !s.is_null()) source_styles = stylesheet(s);
    auto base = authority::build_workbook_base(wb, dims, source_styles);
    // Refusals above are part of the answer, but without a base there are no accepted lists to
    // report, so this ends the driver.
    if (!base.ok()) die(base.error().message());
    w.key("accepted");
    w.begin_object();
    for (const auto& [version, list] : base->accepted_fingerprints()) {
      // JSON object keys must be strings, so the version number is written as text.
      w.key(std::to_string(version));
      w.begin_array();
      for (const auto& t : list) w.string(t);
      w.end_array();
    }
    w.end_object();

    w.key("formats");
    w.begin_array();
    // Goes by index, so the place of a key and text pair in the reply is the cell format's index;
    // equal formats appear once for each index.
    for (size_t i = 0; i < wb.styles.cell_xfs.size(); ++i) {
      auto t = authority::canonical_cell_format_text(styles::resolve_cell_format(wb.styles, static_cast<uint32_t>(i)));
      w.begin_array();
      w.string(t->key);
      w.string(t->text);
      w.end_array();
    }
    w.end_array();
    w.end_object();
    return w.take();
  });
  return 0;
}
