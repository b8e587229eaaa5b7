/*
 * Converts sheet state between the model and the forms kept in the document. Cells become small
 * tagged arrays, hyperlinks and chart frames become JSON texts, and merges and the sheet order are
 * read back from document values. Writers and readers of the JSON share the name tables, whose
 * positions stand for enum values, so a change on one side has to be made on the other. The public
 * readers check the text's length before parsing and wrap a parse failure in an Error. The cursor
 * functions hand out one entry per call and keep their place in the cursor.
 */
#include "authority/sheet_state.h"

#include <algorithm>
#include <cmath>

#include "authority/cell_format.h"
#include "authority/schema.h"
#include "json/reader.h"
#include "json/writer.h"
#include "model/json_form.h"

namespace qx::authority {

using ydoc::Any;

// ---- cell contents

namespace {

// Elements moved in, not copied out of an initializer list: no reference counting per cell.
Any array_of(Any a, Any b) {
  Any::Array v;
  v.reserve(2);
  v.push_back(std::move(a));
  v.push_back(std::move(b));
  return Any::array(std::move(v));
}

}  // namespace

// The first element is a tag that says how to read the second: the number 2.5 becomes
// [kValueNumber, 2.5], while an empty value is the tag alone. Tags are big integers, which keeps
// them apart from numeric payloads.
Any encode_cell_value(const CellValue& v) {
  switch (v.kind()) {
    case CellValue::Kind::Empty: return Any::array({Any::bigint(kValueEmpty)});
    case CellValue::Kind::Number: return array_of(Any::bigint(kValueNumber), Any(v.as_number()));
    case CellValue::Kind::Text: return array_of(Any::bigint(kValueText), Any(v.as_text()));
    case CellValue::Kind::Bool: return array_of(Any::bigint(kValueBool), Any(v.as_bool()));
    case CellValue::Kind::Error: return array_of(Any::bigint(kValueError), Any(error_text(v.as_error())));
  }
  // Reached only if kind() is none of the listed values; such a value is stored as empty.
  return Any::array({Any::bigint(kValueEmpty)});
}

// A formula gives [kContentFormula, text, value] and a plain value gives [kContentLiteral, value],
// where value is itself a tagged array. A cell with neither gives nullopt, so a cell that has only
// a style gets no content entry. A formula whose value is empty is still encoded.
std::optional<Any> encode_cell_content(const Cell& c) {
  if (c.formula) {
    Any::Array v;
    v.reserve(3);
    v.push_back(Any::bigint(kContentFormula));
    v.push_back(Any(*c.formula));
    v.push_back(encode_cell_value(c.value));
    return Any::array(std::move(v));
  }
  if (c.value.is_empty()) return std::nullopt;
  return array_of(Any::bigint(kContentLiteral), encode_cell_value(c.value));
}

namespace {

void small_cell_value(const CellValue& v, ydoc::SmallValue& out) {
  switch (v.kind()) {
    case CellValue::Kind::Empty: out.array(1).bigint(kValueEmpty); return;
    case CellValue::Kind::Number: out.array(2).bigint(kValueNumber).number(v.as_number()); return;
    case CellValue::Kind::Text: out.array(2).bigint(kValueText).string(v.as_text()); return;
    case CellValue::Kind::Bool: out.array(2).bigint(kValueBool).boolean(v.as_bool()); return;
    case CellValue::Kind::Error: out.array(2).bigint(kValueError).string(error_text(v.as_error())); return;
  }
}

}  // namespace

// Writes the same nested shape as encode_cell_content, but straight into `out`. Each array
// announces its length before its elements, so the count must match what follows, with the nested
// value counting as one element. Unlike encode_cell_content it does not leave out an empty cell:
// without a formula that becomes a literal holding an empty value, so a caller that wants no entry
// has to test for it first.
bool encode_small_cell_content(const Cell& c, ydoc::SmallValue& out) {
  if (c.formula) out.array(3).bigint(kContentFormula).string(*c.formula);
  else out.array(2).bigint(kContentLiteral);
  small_cell_value(c.value, out);
  return out.ok();
}

// False only for a NaN or infinite number. The formula is not considered, so a formula cell whose
// value is infinite gives false too.
bool cell_content_round_trips(const Cell& c) {
  return c.value.kind() != CellValue::Kind::Number || std::isfinite(c.value.as_number());
}

std::optional<std::pair<std::string, Any>> next_cell_content_entry(CellCursor& c) {
  for (; c.it != c.end; ++c.it) {
    auto content = encode_cell_content(c.it->second);
    if (!content) continue;
    std::pair<std::string, Any> entry{cell_key(c.it->first.row, c.it->first.col), std::move(*content)};
    // Steps past the cell before returning, so that the next call does not yield it again. Cells
    // without content are skipped in the loop, and nullopt means the end.
    ++c.it;
    return entry;
  }
  return std::nullopt;
}

std::optional<std::pair<std::string, Any>> next_cell_style_entry(CellCursor& c, const Stylesheet& styles,
                                                                  std::optional<Error>& failure) {
  for (; c.it != c.end; ++c.it) {
    const auto& style = c.it->second.style;
    if (!style) continue;
    auto key = base_cell_format_key(styles, *style);
    if (!key) {
      // nullopt stands for both the end and an error here, so the caller has to look at `failure`
      // to tell them apart. Moving the cursor to the end makes a further call return nullopt
      // instead of trying the same cell again.
      failure = std::move(key).error();
      c.it = c.end;
      return std::nullopt;
    }
    std::pair<std::string, Any> entry{cell_key(c.it->first.row, c.it->first.col), Any(std::move(key).value())};
    ++c.it;
    return entry;
  }
  return std::nullopt;
}

// ---- hyperlink and chart texts

void write_hyperlink_state(std::string& out, const std::vector<Hyperlink>& links) {
  // The string is moved into the writer and comes back through take(), so `out` must not be used
  // in between.
  json::Writer w(std::move(out));
  w.begin_array();
  for (const Hyperlink& h : links) write_json(w, h);
  w.end_array();
  out = w.take();
}

namespace {

// The position of a name is the numeric value of its ChartRefKind, used for writing and, by a
// cast, for reading. Reordering the names would change the meaning of stored texts.
constexpr std::string_view kRefKinds[] = {"seriesName", "categories", "values", "bubbleSize",
                                          "title",      "dataLabels", "other"};
// Serves two fields, the kind of an anchor and its edit_as, so the order has to fit the enums of
// both.
constexpr std::string_view kAnchorKinds[] = {"twoCell", "oneCell", "absolute"};

void write_anchor_cell(json::Writer& w, const AnchorCell& c) {
  w.begin_object();
  w.key("col");
  w.u64(c.col);
  w.key("colOff");
  w.i64(c.colOff);
  w.key("row");
  w.u64(c.row);
  w.key("rowOff");
  w.i64(c.rowOff);
  w.end_object();
}

void write_extent(json::Writer& w, const AnchorExtent& e) {
  w.begin_object();
  w.key("cx");
  w.i64(e.cx);
  w.key("cy");
  w.i64(e.cy);
  w.end_object();
}

// "kind" is written for each anchor, and the other keys depend on it: from, to and edit_as for two
// cells, from and extent for one, pos and extent for an absolute anchor. read_anchor asks for the
// same sets.
void write_anchor(json::Writer& w, const ChartAnchor& a) {
  w.begin_object();
  w.key("kind");
  w.string(kAnchorKinds[static_cast<size_t>(a.kind())]);
  if (auto* t = std::get_if<ChartAnchor::TwoCell>(&a.v)) {
    w.key("from");
    write_anchor_cell(w, t->from);
    w.key("to");
    write_anchor_cell(w, t->to);
    w.key("edit_as");
    // The remainder keeps the index inside the table of three names.
    w.string(kAnchorKinds[static_cast<size_t>(t->edit_as) % 3]);
  } else if (auto* o = std::get_if<ChartAnchor::OneCell>(&a.v)) {
    w.key("from");
    write_anchor_cell(w, o->from);
    w.key("extent");
    write_extent(w, o->extent);
  } else if (auto* b = std::get_if<ChartAnchor::Absolute>(&a.v)) {
    w.key("pos");
    w.begin_object();
    w.key("x");
    w.i64(b->pos.x);
    w.key("y");
    w.i64(b->pos.y);
    w.end_object();
    w.key("extent");
    write_extent(w, b->extent);
  }
  w.end_object();
}

}  // namespace

// The keys and their types have to agree with kFrameFields and read_chart_frame. All five are
// written for each frame, and "refs" is an empty array when there are none.
void write_chart_state(std::string& out, const std::vector<ChartFrame>& frames) {
  json::Writer w(std::move(out));
  w.begin_array();
  for (const ChartFrame& f : frames) {
    w.begin_object();
    w.key("part");
    w.string(f.part);
    w.key("drawing");
    w.string(f.drawing);
    w.key("anchorIndex");
    w.u64(f.anchorIndex);
    w.key("anchor");
    write_anchor(w, f.anchor);
    w.key("refs");
    w.begin_array();
    for (const ChartRef& r : f.refs) {
      w.begin_object();
      w.key("kind");
      w.string(kRefKinds[static_cast<size_t>(r.kind) % 7]);
      w.key("formula");
      w.string(r.formula);
      w.end_object();
    }
    w.end_array();
    w.end_object();
  }
  w.end_array();
  out = w.take();
}

std::string hyperlink_state_text(const std::vector<Hyperlink>& links) {
  std::string s;
  s.reserve(128);
  write_hyperlink_state(s, links);
  return s;
}

std::string chart_state_text(const std::vector<ChartFrame>& frames) {
  std::string s;
  s.reserve(128);
  write_chart_state(s, frames);
  return s;
}

namespace {

// Compared with size(), so it counts bytes and not characters; a text of exactly 32767 bytes is
// accepted.
constexpr size_t kBoundedTextLimit = 32767;
constexpr size_t kMaxHyperlinks = 65536;
constexpr size_t kMaxCharts = 4096;
constexpr size_t kMaxChartRefs = 16384;

json::Res<std::string> read_bounded(json::Reader& r, std::string_view too_long) {
  std::string_view s = QX_TRY(r.read_str());
  if (s.size() > kBoundedTextLimit) return Err{r.fail(std::string(too_long))};
  return std::string(s);
}

// A JSON null becomes an absent value, while "" stays a present but empty string.
// read_state_hyperlink treats both as no destination.
json::Res<std::optional<std::string>> read_opt_bounded(json::Reader& r, std::string_view too_long) {
  if (QX_TRY(r.read_null_if())) return std::optional<std::string>();
  std::string s = QX_TRY(read_bounded(r, too_long));
  return std::optional<std::string>(std::move(s));
}

// Finds `text` among `names`, or fails at once with `unknown`.
json::Res<size_t> read_name(json::Reader& r, std::span<const std::string_view> names, std::string_view expected,
                            std::string_view unknown) {
  // Looks at the type before reading, so a number or an object is reported with the expected
  // description and an unlisted string with `unknown`.
  if (r.peek() != '"') return Err{r.invalid_type_here(expected)};
  std::string_view s = QX_TRY(r.read_str());
  for (size_t i = 0; i < names.size(); ++i)
    if (names[i] == s) return i;
  return Err{r.fail(std::string(unknown))};
}

// The positions in each of these field tables are the numbers that rec.next() returns and the
// readers branch on. The bits of the masks go by position as well, so 0b0011 covers row and col.
// Moving a name means changing both.
constexpr std::string_view kCellRefFields[] = {"row", "col", "abs_row", "abs_col"};
constexpr json::RecordSpec kCellRefSpec{"struct CellRef", "struct CellRef with 4 elements", kCellRefFields, 0b0011,
                                        0b1100, true};
constexpr std::string_view kRangeFields[] = {"start", "end"};
constexpr json::RecordSpec kRangeSpec{"struct CellRange", "struct CellRange with 2 elements", kRangeFields, 0b11, 0,
                                      true};
constexpr std::string_view kLinkFields[] = {"range", "external_target", "location", "tooltip", "display"};
constexpr json::RecordSpec kLinkSpec{"a sheet hyperlink", "", kLinkFields, 0b00001, 0, true};

json::Res<CellRef> read_state_cell_ref(json::Reader& r) {
  CellRef c;
  auto rec = QX_TRY(r.begin_record(kCellRefSpec));
  // next() gives the number of the field whose value comes next, and a negative number at the end
  // of the record. Fields may therefore arrive in any order, and each branch has to read exactly
  // one value.
  for (int f; (f = QX_TRY(rec.next())) >= 0;) {
    if (f == 0) c.row = QX_TRY(r.read_u32());
    else if (f == 1) c.col = QX_TRY(r.read_u32());
    else if (f == 2) c.abs_row = QX_TRY(r.read_bool());
    else c.abs_col = QX_TRY(r.read_bool());
  }
  return c;
}

json::Res<CellRange> read_state_range(json::Reader& r) {
  CellRange range;
  auto rec = QX_TRY(r.begin_record(kRangeSpec));
  for (int f; (f = QX_TRY(rec.next())) >= 0;) {
    CellRef c = QX_TRY(read_state_cell_ref(r));
    (f == 0 ? range.start : range.end) = c;
  }
  return range;
}

json::Res<Hyperlink> read_state_hyperlink(json::Reader& r) {
  constexpr std::string_view kTooLong = "sheet hyperlink field exceeds its length limit";
  Hyperlink h;
  auto rec = QX_TRY(r.begin_record(kLinkSpec));
  for (int f; (f = QX_TRY(rec.next())) >= 0;) {
    switch (f) {
      case 0: h.range = QX_TRY(read_state_range(r)); break;
      case 1: h.external_target = QX_TRY(read_opt_bounded(r, kTooLong)); break;
      case 2: h.location = QX_TRY(read_opt_bounded(r, kTooLong)); break;
      case 3: h.tooltip = QX_TRY(read_opt_bounded(r, kTooLong)); break;
      default: h.display = QX_TRY(read_opt_bounded(r, kTooLong)); break;
    }
  }
  const CellRange& g = h.range;
  // Only the end is compared with the grid. As the start may not lie beyond the end, it is then
  // inside as well. A range from row 5 to row 3 fails, while a single cell, with start equal to
  // end, passes.
  if (g.end.col >= kGridColumns || g.end.row >= kGridRows || g.end.row < g.start.row || g.end.col < g.start.col)
    return Err{r.fail("sheet hyperlink range is out of bounds")};
  // One destination is enough, and both may be given. An empty string does not count as one.
  bool external = h.external_target && !h.external_target->empty();
  bool local = h.location && !h.location->empty();
  if (!external && !local) return Err{r.fail("sheet hyperlink has no destination")};
  return h;
}

json::Res<std::vector<Hyperlink>> read_hyperlinks(json::Reader& r) {
  std::vector<Hyperlink> links;
  auto seq = QX_TRY(r.begin_array("an array of sheet hyperlinks"));
  while (QX_TRY(seq.next())) {
    // Tested before the next element is read, so link number 65537 fails the whole text without
    // being parsed.
    if (links.size() == kMaxHyperlinks) return Err{r.fail("sheet has too many hyperlinks")};
    Hyperlink h = QX_TRY(read_state_hyperlink(r));
    links.push_back(std::move(h));
  }
  QX_CHECK(r.finish());
  return links;
}

constexpr std::string_view kAnchorCellFields[] = {"col", "colOff", "row", "rowOff"};
constexpr json::RecordSpec kAnchorCellSpec{"struct AnchorCell", "struct AnchorCell with 4 elements", kAnchorCellFields,
                                           0b1111, 0, true};
constexpr std::string_view kPosFields[] = {"x", "y"};
constexpr json::RecordSpec kPosSpec{"struct AnchorPos", "struct AnchorPos with 2 elements", kPosFields, 0b11, 0, true};
constexpr std::string_view kExtentFields[] = {"cx", "cy"};
constexpr json::RecordSpec kExtentSpec{"struct AnchorExtent", "struct AnchorExtent with 2 elements", kExtentFields,
                                       0b11, 0, true};
// The union of the fields of all three anchor kinds. Which ones are needed depends on "kind",
// which may come last in the text, so the masks are zero and read_anchor checks for itself.
constexpr std::string_view kAnchorFields[] = {"kind", "from", "to", "edit_as", "pos", "extent"};
constexpr json::RecordSpec kAnchorSpec{"a chart anchor", "", kAnchorFields, 0, 0, true};
constexpr std::string_view kRefFields[] = {"kind", "formula"};
constexpr json::RecordSpec kRefSpec{"a chart reference", "", kRefFields, 0b11, 0, true};
constexpr std::string_view kFrameFields[] = {"part", "drawing", "anchorIndex", "anchor", "refs"};
constexpr json::RecordSpec kFrameSpec{"a sheet chart", "", kFrameFields, 0b00011, 0, true};

json::Res<AnchorPos> read_pos(json::Reader& r) {
  AnchorPos p;
  auto rec = QX_TRY(r.begin_record(kPosSpec));
  for (int f; (f = QX_TRY(rec.next())) >= 0;) (f == 0 ? p.x : p.y) = QX_TRY(r.read_i64());
  return p;
}

json::Res<AnchorExtent> read_extent(json::Reader& r) {
  AnchorExtent e;
  auto rec = QX_TRY(r.begin_record(kExtentSpec));
  for (int f; (f = QX_TRY(rec.next())) >= 0;) (f == 0 ? e.cx : e.cy) = QX_TRY(r.read_i64());
  return e;
}

json::Res<ChartAnchor> read_anchor(json::Reader& r) {
  // Values are collected in locals first, because the kind may not be known yet when they are
  // read. Fields that do not belong to the final kind are parsed and then dropped: a "to" in a
  // oneCell anchor must be well formed but has no effect.
  size_t kind = 0, edit_as = 0;
  AnchorCell from, to;
  AnchorPos pos;
  AnchorExtent extent;
  auto rec = QX_TRY(r.begin_record(kAnchorSpec));
  for (int f; (f = QX_TRY(rec.next())) >= 0;) {
    switch (f) {
      case 0: kind = QX_TRY(read_name(r, kAnchorKinds, "a chart anchor kind", "unknown chart anchor kind")); break;
      case 1: from = QX_TRY(read_anchor_cell(r)); break;
      case 2: to = QX_TRY(read_anchor_cell(r)); break;
      case 3:
        edit_as = QX_TRY(read_name(r, kAnchorKinds, "a chart anchor edit mode", "unknown chart anchor edit mode"));
        break;
      case 4: pos = QX_TRY(read_pos(r)); break;
      default: extent = QX_TRY(read_extent(r)); break;
    }
  }
  // Takes a position in kAnchorFields and fails with the name found there if the record did not
  // contain that field.
  auto need = [&](int field) -> json::Res<void> {
    if (!rec.has(field)) return Err{r.at_consumed(json::missing_field(kAnchorFields[field]))};
    return {};
  };
  QX_CHECK(need(0));
  if (kind == 0) {
    QX_CHECK(need(1));
    QX_CHECK(need(2));
    QX_CHECK(need(3));
    // The position in kAnchorKinds is cast directly to the enum, the reverse of the lookup in
    // write_anchor.
    return ChartAnchor::two_cell(from, to, static_cast<AnchorEditAs>(edit_as));
  }
  if (kind == 1) {
    QX_CHECK(need(1));
    QX_CHECK(need(5));
    return ChartAnchor::one_cell(from, extent);
  }
  // read_name returns only positions inside the table, so the kind left here is 2, the absolute
  // anchor. It needs pos (4) and extent (5).
  QX_CHECK(need(4));
  QX_CHECK(need(5));
  return ChartAnchor::absolute(pos, extent);
}

json::Res<ChartRef> read_chart_ref(json::Reader& r) {
  ChartRef ref;
  auto rec = QX_TRY(r.begin_record(kRefSpec));
  for (int f; (f = QX_TRY(rec.next())) >= 0;) {
    if (f == 0) {
      size_t k = QX_TRY(read_name(r, kRefKinds, "a chart reference kind", "unknown chart reference kind"));
      ref.kind = static_cast<ChartRefKind>(k);
    } else {
      ref.formula = QX_TRY(read_bounded(r, "sheet chart reference exceeds its length limit"));
    }
  }
  return ref;
}

json::Res<ChartFrame> read_chart_frame(json::Reader& r) {
  constexpr std::string_view kTooLong = "sheet chart exceeds its size limit";
  ChartFrame frame;
  auto rec = QX_TRY(r.begin_record(kFrameSpec));
  for (int f; (f = QX_TRY(rec.next())) >= 0;) {
    switch (f) {
      case 0: frame.part = QX_TRY(read_bounded(r, kTooLong)); break;
      case 1: frame.drawing = QX_TRY(read_bounded(r, kTooLong)); break;
      case 2: frame.anchorIndex = QX_TRY(r.read_usize()); break;
      case 3: frame.anchor = QX_TRY(read_anchor(r)); break;
      default: {
        // Starts from an empty list each time the field is met, so the limit below counts the
        // references of this one array.
        frame.refs.clear();
        auto seq = QX_TRY(r.begin_array("an array of chart references"));
        while (QX_TRY(seq.next())) {
          if (frame.refs.size() == kMaxChartRefs) return Err{r.fail(std::string(kTooLong))};
          ChartRef ref = QX_TRY(read_chart_ref(r));
          frame.refs.push_back(std::move(ref));
        }
        break;
      }
    }
  }
  // Comes before the check for the other three fields, so a frame with an empty part reports that
  // first, even if its anchor is missing too.
  if (frame.part.empty() || frame.drawing.empty()) return Err{r.fail("sheet chart does not name its part and drawing")};
  // anchorIndex, anchor and refs must be present, though refs may be an empty array. Without this
  // check a left-out field would pass with its default value.
  for (int field : {2, 3, 4})
    if (!rec.has(field)) return Err{r.at_consumed(json::missing_field(kFrameFields[field]))};
  return frame;
}

json::Res<std::vector<ChartFrame>> read_charts(json::Reader& r) {
  std::vector<ChartFrame> frames;
  auto seq = QX_TRY(r.begin_array("an array of sheet charts"));
  while (QX_TRY(seq.next())) {
    if (frames.size() == kMaxCharts) return Err{r.fail("sheet has too many charts")};
    ChartFrame f = QX_TRY(read_chart_frame(r));
    frames.push_back(std::move(f));
  }
  QX_CHECK(r.finish());
  return frames;
}

}  // namespace

// Stands outside the unnamed namespace, unlike the readers above it, so other source files can
// call it too; read_anchor uses it for "from" and "to". The offsets are signed, while column and
// row are not.
json::Res<AnchorCell> read_anchor_cell(json::Reader& r) {
  AnchorCell c;
  auto rec = QX_TRY(r.begin_record(kAnchorCellSpec));
  for (int f; (f = QX_TRY(rec.next())) >= 0;) {
    if (f == 0) c.col = QX_TRY(r.read_u32());
    else if (f == 1) c.colOff = QX_TRY(r.read_i64());
    else if (f == 2) c.row = QX_TRY(r.read_u32());
    else c.rowOff = QX_TRY(r.read_i64());
  }
  return c;
}

Result<std::vector<Hyperlink>, Error> read_hyperlink_state(std::string_view text) {
  // The length is checked before the reader is built, so an overlong text costs no parsing. A text
  // of exactly the limit is still read.
  if (text.size() > kHyperlinkStateLimit) return Err{Error::of(ErrorKind::HyperlinkStateTooLong)};
  json::Reader r(text);
  auto links = read_hyperlinks(r);
  if (!links) return Err{Error::read_failure(ErrorKind::HyperlinksInvalid, std::move(links).error())};
  return std::move(links).value();
}

Result<std::vector<ChartFrame>, Error> read_chart_state(std::string_view text) {
  // Bounds the text as a whole, in addition to the limits on charts, references and single strings
  // that apply during parsing.
  if (text.size() > kChartStateLimit) return Err{Error::of(ErrorKind::ChartStateTooLong)};
  json::Reader r(text);
  auto frames = read_charts(r);
  if (!frames) return Err{Error::read_failure(ErrorKind::ChartsInvalid, std::move(frames).error())};
  return std::move(frames).value();
}

// ---- merges

Result<uint32_t, Error> read_u32_value(const Any& v, std::string_view label) {
  // Accepts an integer in either numeric form the document can hold. The range test comes before
  // the cast, so -1 and 4294967296 are refused rather than wrapped.
  if (v.kind() == Any::Kind::BigInt) {
    int64_t i = v.as_bigint();
    if (i >= 0 && i <= int64_t{UINT32_MAX}) return static_cast<uint32_t>(i);
  } else if (v.kind() == Any::Kind::Number) {
    double d = v.as_number();
    // Takes negative zero as well, which compares equal to 0.
    if (d == 0) return uint32_t{0};
    // 3.0 gives 3, while 3.5 fails the truncation test. NaN fails each comparison and ends in the
    // error below.
    if (d > 0 && d <= double{UINT32_MAX} && std::trunc(d) == d) return static_cast<uint32_t>(d);
  }
  return Err{Error::with(ErrorKind::NotU32, std::string(label))};
}

namespace {
Result<bool, Error> read_flag(const Any& v, std::string_view label) {
  // Nothing is converted: a stored 0 or 1 is an error, not a flag.
  if (v.kind() != Any::Kind::Bool) return Err{Error::with(ErrorKind::NotBoolean, std::string(label))};
  return v.as_bool();
}
}  // namespace

Result<CellRange, Error> read_merge_entry(const Any& v) {
  if (v.kind() != Any::Kind::Array) return Err{Error::of(ErrorKind::MergeNotArray)};
  const auto& a = v.as_array();
  // Four values for the start, then four for the end, each as row, column, absolute row, absolute
  // column. [0, 0, false, false, 1, 2, false, false] covers rows 0 to 1 and columns 0 to 2. Length
  // and types are checked here, but start and end are not compared.
  if (a.size() != 8) return Err{Error::of(ErrorKind::MergeWrongLength)};
  CellRange g;
  g.start.row = QX_TRY(read_u32_value(a[0], "merge start row"));
  g.start.col = QX_TRY(read_u32_value(a[1], "merge start column"));
  g.start.abs_row = QX_TRY(read_flag(a[2], "merge start absolute row"));
  g.start.abs_col = QX_TRY(read_flag(a[3], "merge start absolute column"));
  g.end.row = QX_TRY(read_u32_value(a[4], "merge end row"));
  g.end.col = QX_TRY(read_u32_value(a[5], "merge end column"));
  g.end.abs_row = QX_TRY(read_flag(a[6], "merge end absolute row"));
  g.end.abs_col = QX_TRY(read_flag(a[7], "merge end absolute column"));
  return g;
}

// ---- sheet order

Result<std::optional<std::string>, Error> SheetOrderCursor::next() {
  // Past the last value each further call gives nullopt again.
  if (next_ >= values_.size()) return std::optional<std::string>();
  const ydoc::Value& v = values_[next_];
  // Returns before the position moves, so calling again after this error meets the same value and
  // fails the same way.
  if (!v.is_any() || v.any().kind() != Any::Kind::String)
    return Err{Error::of(ErrorKind::SheetOrderNonStringKey)};
  ++next_;
  return std::optional<std::string>(v.any().as_string());
}

Result<std::optional<std::string>, Error> next_sheet_order_key(SheetOrderCursor& c) { return c.next(); }

Result<std::vector<std::string>, Error> read_sheet_order(const ydoc::Txn& t, const ydoc::ArrayRef& order) {
  // One value that is not a string fails the whole read, and the keys gathered so far are dropped.
  // An empty array gives an empty list.
  SheetOrderCursor c(t, order);
  std::vector<std::string> keys;
  while (auto key = QX_TRY(c.next())) keys.push_back(std::move(*key));
  return keys;
}

// ---- hydration states

std::pair<std::string, HydratedSheetState> next_hydrated_sheet_state(const std::string& key, const Sheet& sheet) {
  // Hyperlinks and charts are turned into JSON text, whereas widths, heights and the freeze pane
  // are copied as model values.
  HydratedSheetState s;
  write_hyperlink_state(s.hyperlinks, sheet.hyperlinks);
  write_chart_state(s.charts, sheet.chart_frames);
  s.column_widths = sheet.column_widths;
  s.row_heights = sheet.row_heights;
  s.freeze_pane = sheet.freeze_pane;
  return {key, std::move(s)};
}

std::map<std::string, HydratedSheetState> collect_hydrated_sheet_states(const std::vector<std::string>& keys,
                                                                        const std::vector<Sheet>& sheets) {
  std::map<std::string, HydratedSheetState> states;
  // Keys and sheets are paired by position, so both lists must be in the same order. With three
  // keys and two sheets the third key gets no state.
  size_t n = std::min(keys.size(), sheets.size());
  for (size_t i = 0; i < n; ++i) {
    auto [key, state] = next_hydrated_sheet_state(keys[i], sheets[i]);
    // If a key occurs twice, the state of the later sheet replaces the earlier one.
    states.insert_or_assign(std::move(key), std::move(state));
  }
  return states;
}

}  // namespace qx::authority
