/*
 * Checks the operations that change cell formats: style patches, number format changes, restored
 * formats, and the two operations that undo them, SetStyles and SetStyleTail. Cells refer to
 * entries of a shared stylesheet by index, so a format change may add entries, and its inverse has
 * to put the old indexes back and then cut those entries off. Nearly each test starts from
 * sample(), applies an operation through apply_and_check_undo, and looks at the result through
 * format_at. The helper compares whole models, so leftover stylesheet entries fail a test just as
 * wrong cells do.
 */
#include "ops/apply/formats.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "model/resolve.h"
#include "ops/apply/apply.h"

namespace qx {
namespace {

CellRef at(const char* a1) { return CellRef::parse_a1(a1).value(); }
CellRange range(const char* a1) { return CellRange::parse_a1(a1).value(); }
// Without a style argument the cell refers to no stylesheet entry at all, which is not the same as
// referring to entry 0.
Cell number(double v, std::optional<uint32_t> style = std::nullopt) {
  return Cell{std::nullopt, CellValue::number(v), style};
}

// One sheet: A1 a plain number, B1 italic with a fill, C1 a styled empty cell in percent, and a
// second bold entry equal to the first.
WorkbookModel sample() {
  WorkbookModel wb;
  Stylesheet& s = wb.styles;
  Font bold;
  bold.bold = true;
  s.fonts = {Font{}, Font{"Arial", 10, false, true, false, false, Color::rgb("#112233"), {}}, bold};
  s.fills = {Fill::none(), Fill::solid_color(Color::theme(4, -0.25))};
  s.borders = {Border{}};
  // A cell's style is a position in this list: 0 is the default, 1 belongs to B1 and 2 to C1.
  // Entries 3 and 4 are equal on purpose; nothing may fold them together, since that would shift
  // indexes.
  s.cell_xfs = {CellFormat{}, CellFormat{1, 1, {}, 3, Alignment{HorizontalAlignment::Center, {}, true, false, {}}, {}},
                CellFormat{{}, {}, {}, 10, {}, {}}, CellFormat{2, {}, {}, {}, {}, {}}, CellFormat{2, {}, {}, {}, {}, {}}};
  Sheet sheet = Sheet::empty("S");
  sheet.set_cell(0, 0, number(1));
  sheet.set_cell(0, 1, number(2, 1));
  sheet.set_cell(0, 2, Cell{std::nullopt, CellValue(), 2u});
  sheet.merges.push_back(range("A3:B4"));
  wb.sheets.push_back(std::move(sheet));
  return wb;
}

// The reference is a range, so "A1" alone means a single cell.
Op patch(const char* a1, StylePatch p, SheetId sheet = 0) { return Op{Op::PatchStyle{sheet, range(a1), std::move(p)}}; }
Op number_format(const char* a1, NumberFormatMutation::Kind k, std::string pattern = {}) {
  return Op{Op::ChangeNumberFormat{0, range(a1), NumberFormatMutation{k, std::move(pattern)}}};
}
StylePatch bold() {
  StylePatch p;
  p.bold = true;
  return p;
}

CapturedFormat format_at(const WorkbookModel& wb, const char* a1) {
  const CellRef c = at(a1);
  const Cell* cell = wb.sheets[0].cell(c.row, c.col);
  // A position without a cell resolves like a cell without a style, so callers can ask about
  // positions that are not stored.
  return styles::resolve_cell_format(wb.styles, cell ? cell->style : std::nullopt);
}

// Applies, then undoes with the inverse, which must leave the model exactly as it was.
OpList apply_and_check_undo(WorkbookModel& wb, const Op& op) {
  const WorkbookModel before = wb;
  OpList inverse = apply::apply_op(wb, op).value();
  WorkbookModel undone = wb;
  OpList redo;
  for (const Op& o : inverse) {
    OpList back = apply::apply_op(undone, o).value();
    // Each result goes to the front, because redo runs opposite to undo. If the inverse is S then
    // T, with inverses s and t, the redo list becomes t, s.
    redo.insert(redo.begin(), back.begin(), back.end());
  }
  EXPECT_TRUE(undone.eq(before));
  for (const Op& o : redo) EXPECT_TRUE(apply::apply_op(undone, o).ok());
  EXPECT_TRUE(undone.eq(wb));
  return inverse;
}

TEST(PatchStyle, KeepsWhatItIsNotGivenOverStyledPlainAndEmptyCells) {
  WorkbookModel wb = sample();
  const CapturedFormat italic_before = format_at(wb, "B1");
  OpList inverse = apply_and_check_undo(wb, patch("A1:D2", bold()));
  // Eight positions: A1, B1 and C1 change, the five empty ones get styled empty cells.
  ASSERT_EQ(inverse.size(), 2u);
  // The cells are restyled first and the stylesheet is cut second; the other way round, cells
  // would for a moment refer to entries already gone.
  ASSERT_EQ(inverse.front().kind(), Op::Kind::SetStyles);
  EXPECT_EQ(apply::restyled_cells(wb, *inverse.front().as<Op::SetStyles>()).size(), 8u);
  EXPECT_EQ(inverse.back().kind(), Op::Kind::SetStyleTail);
  // The three cells of the sample plus the five positions of A1:D2 that had none.
  EXPECT_EQ(wb.sheets[0].cells.size(), 8u);
  CapturedFormat b1 = format_at(wb, "B1");
  EXPECT_TRUE(b1.font.bold);
  // With bold taken back out, the format must equal the old one, which checks the other properties
  // in a single comparison.
  b1.font.bold = false;
  EXPECT_TRUE(b1.eq(italic_before));
  EXPECT_TRUE(format_at(wb, "C1").numberFormat.eq(NumberFormat::builtin(10)));
  EXPECT_EQ(wb.sheets[0].cell(0, 0)->value.as_number(), 1);
  // Styling cells must not disturb their values or the merged range of the sheet.
  EXPECT_EQ(wb.sheets[0].merges.size(), 1u);

  // The same patch again finds every format in place: nothing changes, nothing is added.
  const StyleLengths lengths = wb.styles.lengths();
  // An empty inverse says that nothing was done. The lengths are compared as well, because an
  // unused entry added to the stylesheet would not show in the cells.
  EXPECT_TRUE(apply::apply_op(wb, patch("A1:D2", bold())).value().empty());
  EXPECT_EQ(wb.styles.lengths(), lengths);
  // A cell already bold through its own entry keeps it.
  EXPECT_TRUE(apply::apply_op(wb, patch("A1", bold())).value().empty());
}

TEST(PatchStyle, ClearingToTheDefaultDropsTheStyleAndEmptyCells) {
  WorkbookModel wb = sample();
  wb.sheets[0].set_cell(5, 5, Cell{std::nullopt, CellValue(), 3u});  // bold only, no value
  StylePatch clear;
  clear.clear = {StyleProperty::Bold};
  apply_and_check_undo(wb, patch("F6", clear));
  // Without bold the format is the default and the cell has no value, so there is nothing left to
  // store.
  EXPECT_EQ(wb.sheets[0].cell(5, 5), nullptr);

  // Clearing comes first, so the value given wins.
  StylePatch both = bold();
  // Naming a property twice does no harm. F6 was removed above, so this patch also creates its
  // cell again.
  both.clear = {StyleProperty::Bold, StyleProperty::Bold};
  apply_and_check_undo(wb, patch("F6", both));
  EXPECT_TRUE(format_at(wb, "F6").font.bold);
}

TEST(PatchStyle, EveryPropertyAndItsClear) {
  WorkbookModel wb = sample();
  StylePatch p;
  // Unset and false differ in a patch: false turns the sample's italic off, while an unset field
  // would leave it on.
  p.italic = false;
  p.strikethrough = true;
  // The spaces around the name are kept, although a name made of nothing but spaces is refused.
  p.font_family = " Arial ";
  // The upper limit is included.
  p.font_size = 400;
  // The "#" may be left out and capitals are accepted; the colour is stored in lower case with the
  // sign.
  p.text_color = "ABCDEF";
  p.fill_color = "#00FF00";
  p.horizontal_alignment = PatchHorizontal::Right;
  p.vertical_alignment = PatchVertical::Middle;
  p.text_wrapping = TextWrapping::Clip;
  apply_and_check_undo(wb, patch("B1", p));
  CapturedFormat f = format_at(wb, "B1");
  EXPECT_FALSE(f.font.italic);
  EXPECT_TRUE(f.font.strike);
  EXPECT_EQ(f.font.name, " Arial ");
  EXPECT_EQ(f.font.size_pt, 400.0);
  EXPECT_TRUE(f.font.color->eq(Color::rgb("#abcdef")));
  EXPECT_TRUE(f.fill->eq(Color::rgb("#00ff00")));
  EXPECT_EQ(f.alignment.h, HorizontalAlignment::Right);
  EXPECT_EQ(f.alignment.v, VerticalAlignment::Center);
  EXPECT_FALSE(f.alignment.wrap_text);
  // Clip ends with wrapping off and shrink-to-fit on. Wrap, below, ends with the two the other way
  // round.
  EXPECT_TRUE(f.alignment.shrink_to_fit);
  EXPECT_TRUE(f.numberFormat.eq(NumberFormat::builtin(3)));

  StylePatch wrap;
  wrap.text_wrapping = TextWrapping::Wrap;
  apply_and_check_undo(wb, patch("B1", wrap));
  EXPECT_TRUE(format_at(wb, "B1").alignment.wrap_text);
  EXPECT_FALSE(format_at(wb, "B1").alignment.shrink_to_fit);

  StylePatch clear;
  clear.clear = {StyleProperty::Bold,       StyleProperty::Italic,    StyleProperty::Strikethrough,
                 StyleProperty::FontFamily, StyleProperty::FontSize,  StyleProperty::TextColor,
                 StyleProperty::FillColor,  StyleProperty::Borders,   StyleProperty::HorizontalAlignment,
                 StyleProperty::VerticalAlignment, StyleProperty::TextWrapping};
  apply_and_check_undo(wb, patch("B1", clear));
  CapturedFormat left = format_at(wb, "B1");
  EXPECT_TRUE(left.numberFormat.eq(NumberFormat::builtin(3)));  // not a patch property
  // The number format is the one part these clears do not reach. Once it is set to the default by
  // hand, the rest must be default too.
  left.numberFormat = NumberFormat::builtin(0);
  EXPECT_TRUE(left.is_default());
}

TEST(PatchStyle, RefusalsComeInTheirOrderAndChangeNothing) {
  struct Case {
    StylePatch patch;
    const char* message;
  };
  // Builds a patch in one expression by handing an empty one to the setter, so a case can stand on
  // a single row of the table.
  auto with = [](auto set) {
    StylePatch p;
    set(p);
    return p;
  };
  const double inf = std::numeric_limits<double>::infinity();
  // Blank names include ones made of U+3000 and U+00A0. NaN needs its own case because it compares
  // false with both limits, so a test for "below 1 or above 400" alone would let it through. A
  // colour is an optional single "#" and six hex digits, and the message quotes it as given.
  const Case cases[] = {
      {with([](StylePatch& p) { p.font_family = "   "; }), "font family must not be empty"},
      {with([](StylePatch& p) { p.font_family = "\u3000\u00a0"; }), "font family must not be empty"},
      {with([](StylePatch& p) { p.font_family = ""; }), "font family must not be empty"},
      {with([](StylePatch& p) { p.font_size = 0.99; }), "font size must be between 1 and 400"},
      {with([](StylePatch& p) { p.font_size = 400.01; }), "font size must be between 1 and 400"},
      {with([](StylePatch& p) { p.font_size = std::nan(""); }), "font size must be between 1 and 400"},
      {with([inf](StylePatch& p) { p.font_size = inf; }), "font size must be between 1 and 400"},
      {with([](StylePatch& p) { p.text_color = "#abc"; }), "invalid color \"#abc\"; expected #rrggbb"},
      {with([](StylePatch& p) { p.text_color = "##abcdef"; }), "invalid color \"##abcdef\"; expected #rrggbb"},
      {with([](StylePatch& p) { p.fill_color = "#abcdeg"; }), "invalid color \"#abcdeg\"; expected #rrggbb"},
      {with([](StylePatch& p) { p.fill_color = ""; }), "invalid color \"\"; expected #rrggbb"},
      {with([](StylePatch& p) { p.borders = BorderPatch{BorderPreset::None, {}, "nope"}; }),
       "invalid color \"nope\"; expected #rrggbb"},
      // The first check in order reports: family before size before colours.
      {with([](StylePatch& p) { p.fill_color = "x", p.text_color = "y", p.font_size = 0; }),
       "font size must be between 1 and 400"},
      {with([](StylePatch& p) { p.fill_color = "x", p.text_color = "y"; }), "invalid color \"y\"; expected #rrggbb"},
  };
  for (const Case& c : cases) {
    WorkbookModel wb = sample();
    StylePatch p = c.patch;
    p.bold = true;  // would add entries before the check if checks came late
    auto r = apply::apply_op(wb, patch("A1:C3", p));
    ASSERT_FALSE(r.ok()) << c.message;
    EXPECT_EQ(r.error().message(), c.message);
    // Equality with a new sample also covers the stylesheet, so an entry added before the refusal
    // would be noticed.
    EXPECT_TRUE(wb.eq(sample()));
    // A range with no position checks nothing.
    auto none = apply::apply_op(wb, Op{Op::PatchStyle{0, CellRange{at("B2"), at("A1")}, p}});
    EXPECT_TRUE(none.ok() && none->empty());
  }
  // The operation works on a model it can change, and the dereferenced pointer provides one that
  // lives until the statement ends.
  EXPECT_EQ(apply::apply_op(*std::make_unique<WorkbookModel>(sample()), patch("A1", bold(), 1)).error().message(),
            "sheet 1 not found");
  WorkbookModel wb = sample();
  StylePatch fine;
  // The lower limit is included, and mixed case in the colour is fine.
  fine.font_size = 1;
  fine.font_family = "Calibri";
  fine.text_color = "#AbCdEf";
  EXPECT_TRUE(apply::apply_op(wb, patch("A1", fine)).ok());
}

TEST(PatchStyle, BorderPresetsGiveEachCellItsOwnEdges) {
  // Writes a border as four characters in the order top, bottom, left, right: D for double, T for
  // thin, x for another style and a dot for no edge. "D.D." thus has a double top and left.
  auto edges = [](const CapturedFormat& f) {
    std::string s;
    for (const auto* e : {&f.border.top, &f.border.bottom, &f.border.left, &f.border.right})
      s += !*e ? '.' : (*e)->style == BorderStyle::Double ? 'D' : (*e)->style == BorderStyle::Thin ? 'T' : 'x';
    return s;
  };
  WorkbookModel wb = sample();
  StylePatch outer;
  outer.borders = BorderPatch{BorderPreset::Outer, BorderLineStyle::Double, {}};
  apply_and_check_undo(wb, patch("D4:F6", outer));
  // Outer draws the outline of the whole range. The corner D4 gets top and left, E4 in the middle
  // of the first row gets the top alone, and F6 gets bottom and right.
  EXPECT_EQ(edges(format_at(wb, "D4")), "D.D.");
  EXPECT_EQ(edges(format_at(wb, "E4")), "D...");
  EXPECT_EQ(edges(format_at(wb, "F6")), ".D.D");
  EXPECT_EQ(wb.sheets[0].cell(4, 4), nullptr);  // the centre is left alone
  // No colour was given, so the edge has none; the patch does not fill in black.
  EXPECT_FALSE(format_at(wb, "D4").border.top->color);

  StylePatch inner;
  // Without a line style the edges come out thin.
  inner.borders = BorderPatch{BorderPreset::Inner, {}, "#ff0000"};
  apply_and_check_undo(wb, patch("H1:I2", inner));
  // In the two by two block, H1 touches its neighbours at the bottom and right, and I2 at the top
  // and left; the outline stays empty.
  EXPECT_EQ(edges(format_at(wb, "H1")), ".T.T");
  EXPECT_EQ(edges(format_at(wb, "I2")), "T.T.");
  EXPECT_TRUE(format_at(wb, "H1").border.bottom->color->eq(Color::rgb("#ff0000")));

  // No preset restyles only the edges there are.
  StylePatch dashed;
  dashed.borders = BorderPatch{{}, BorderLineStyle::Dashed, {}};
  apply_and_check_undo(wb, patch("D4:E4", dashed));
  // D4 had a top and a left edge. The top is now dashed and the missing bottom was not created.
  EXPECT_EQ(format_at(wb, "D4").border.top->style, BorderStyle::Dashed);
  EXPECT_FALSE(format_at(wb, "D4").border.bottom);
  EXPECT_FALSE(format_at(wb, "E4").border.left);

  StylePatch none;
  none.borders = BorderPatch{BorderPreset::None, {}, {}};
  // The range covers both blocks drawn above and leaves their cells without edges.
  apply_and_check_undo(wb, patch("A1:I9", none));
  for (const char* a1 : {"D4", "E4", "F6", "H1", "I2"}) EXPECT_EQ(edges(format_at(wb, a1)), "....");

  // On a single cell the outline and the cell's own sides are the same. Horizontal and Vertical
  // draw nothing, since they concern lines between cells and there is no second cell.
  const std::pair<BorderPreset, const char*> one_side[] = {{BorderPreset::Left, "..T."},
                                                           {BorderPreset::Top, "T..."},
                                                           {BorderPreset::Right, "...T"},
                                                           {BorderPreset::Bottom, ".T.."},
                                                           {BorderPreset::All, "TTTT"},
                                                           {BorderPreset::Horizontal, "...."},
                                                           {BorderPreset::Vertical, "...."}};
  for (const auto& [preset, expected] : one_side) {
    WorkbookModel one = sample();
    StylePatch p;
    p.borders = BorderPatch{preset, {}, {}};
    // K11 is empty in the sample, so the edges seen come from this patch alone.
    EXPECT_TRUE(apply::apply_op(one, patch("K11", p)).ok());
    EXPECT_EQ(edges(format_at(one, "K11")), expected);
  }
}

TEST(ChangeNumberFormat, EachMutationKeepsTheRestOfTheFormat) {
  using K = NumberFormatMutation::Kind;
  // Most kinds map to a built-in format, given here by its number; Currency has a code of its own
  // and so needs an entry in the custom table.
  const std::pair<K, NumberFormat> table[] = {
      {K::PlainText, NumberFormat::builtin(49)}, {K::Number, NumberFormat::builtin(4)},
      {K::Percent, NumberFormat::builtin(10)},   {K::Scientific, NumberFormat::builtin(11)},
      {K::Currency, NumberFormat::custom("$#,##0.00")}, {K::Date, NumberFormat::builtin(14)},
      {K::Time, NumberFormat::builtin(20)},       {K::Automatic, NumberFormat::builtin(0)},
  };
  for (const auto& [kind, expected] : table) {
    WorkbookModel wb = sample();
    CapturedFormat want = format_at(wb, "B1");
    apply_and_check_undo(wb, number_format("A1:B1", kind));
    // The expected format is the one taken before the change with just the number format replaced,
    // so a lost font, fill or alignment fails.
    want.numberFormat = expected;
    EXPECT_TRUE(format_at(wb, "B1").eq(want));
    EXPECT_TRUE(format_at(wb, "A1").numberFormat.eq(expected));
  }
  // Automatic on a cell holding only a number format leaves it without a style, and an empty
  // one without a cell.
  WorkbookModel wb = sample();
  apply_and_check_undo(wb, number_format("C1", K::Automatic));
  EXPECT_EQ(wb.sheets[0].cell(0, 2), nullptr);
}

TEST(ChangeNumberFormat, CustomCodesReuseTheirIdOrTakeTheFirstFreeOne) {
  using K = NumberFormatMutation::Kind;
  WorkbookModel wb = sample();
  // Leaves 165 free between two used ids.
  wb.styles.num_fmts = {{164, "0.0"}, {166, "0.000"}};
  apply_and_check_undo(wb, number_format("A1", K::Custom, "0.000"));
  EXPECT_EQ(wb.styles.num_fmts.size(), 2u);
  // The code was already in the table under 166, so its id is used again and the table keeps its
  // two entries.
  EXPECT_EQ(wb.styles.cell_xfs[*wb.sheets[0].cell(0, 0)->style].num_fmt_id, 166);
  apply_and_check_undo(wb, number_format("A2", K::Currency));
  apply_and_check_undo(wb, number_format("B2:C3", K::Currency));
  // Currency was applied twice but added one entry: the first use took 165, the lowest free id,
  // and the second found it there.
  ASSERT_EQ(wb.styles.num_fmts.size(), 3u);
  EXPECT_EQ(wb.styles.num_fmts[2], (CustomNumberFormat{165, "$#,##0.00"}));
  // A code equal to a built-in one is still a custom entry.
  apply_and_check_undo(wb, number_format("A1", K::Custom, "0.00"));
  // With 164, 165 and 166 taken, the next free id is 167.
  EXPECT_EQ(wb.styles.num_fmts.back(), (CustomNumberFormat{167, "0.00"}));
}

TEST(ChangeNumberFormat, AFullTableRefusesAndLeavesEverythingAsItWas) {
  WorkbookModel wb = sample();
  wb.styles.num_fmts.push_back({164, "0"});
  // Fills the ids up to 65535, the largest a 16-bit id can hold. The counter is wider than that,
  // since a 16-bit one would wrap to 0 and the loop would not end.
  for (uint32_t id = 165; id <= 65535; ++id) wb.styles.num_fmts.push_back({static_cast<uint16_t>(id), "c" + std::to_string(id)});
  const WorkbookModel before = wb;
  // A1 shifts to the code 0, which is there, and gets a new entry; B1 needs a new code: the cut
  // takes A1's entry back.
  auto r = apply::apply_op(wb, number_format("A1:B1", NumberFormatMutation::Kind::DecreaseDecimal));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().message(), "number format table is full");
  // A1 had been worked out before B1 failed, so this shows that a refusal in the middle of a range
  // leaves no trace in cells or stylesheet.
  EXPECT_TRUE(wb.eq(before));
  EXPECT_FALSE(apply::apply_op(wb, number_format("A1", NumberFormatMutation::Kind::Currency)).ok());
  EXPECT_TRUE(wb.eq(before));
  // A full table refuses new codes alone. "c200" is already there, so it needs no id and the
  // change goes through.
  EXPECT_TRUE(apply::apply_op(wb, number_format("A1", NumberFormatMutation::Kind::Custom, "c200")).ok());
}

TEST(ChangeNumberFormat, DecimalShiftsWorkCellByCell) {
  using K = NumberFormatMutation::Kind;
  WorkbookModel wb = sample();
  apply_and_check_undo(wb, number_format("E1:F1", K::IncreaseDecimal));
  // An empty cell starts from the general format, which gains its first decimal as "0.0"; a second
  // step gives "0.00".
  EXPECT_TRUE(format_at(wb, "E1").numberFormat.eq(NumberFormat::custom("0.0")));
  apply_and_check_undo(wb, number_format("E1", K::IncreaseDecimal));
  EXPECT_TRUE(format_at(wb, "E1").numberFormat.eq(NumberFormat::custom("0.00")));
  // The two cells start from different formats and each is shifted from its own. B1 has no
  // decimals to lose, so its code reads the same but is now a custom one. C1 goes from two
  // decimals to one.
  apply_and_check_undo(wb, number_format("B1:C1", K::DecreaseDecimal));
  EXPECT_TRUE(format_at(wb, "B1").numberFormat.eq(NumberFormat::custom("#,##0")));
  EXPECT_TRUE(format_at(wb, "C1").numberFormat.eq(NumberFormat::custom("0.0%")));
}

TEST(ShiftDecimals, TheCodeTable) {
  struct Case {
    NumberFormat code;
    // The codes expected after one step up and one step down.
    std::optional<const char*> up, down;  // none: the input comes back as it was
  };
  auto b = NumberFormat::builtin;
  auto c = [](const char* s) { return NumberFormat::custom(s); };
  // A row reads as input, up, down: built-in 2, "0.00", gives "0.000" and "0.0". A code without
  // decimals stays as it is on the way down, and "#,##0.0" is where it goes up. The general and
  // text formats count as "0". With several sections the first alone moves, so "0.00;(0.00)"
  // becomes "0.000;(0.00)". Codes holding date letters are left alone, apart from built-in 47,
  // whose seconds have a decimal.
  const Case cases[] = {
      {b(0), "0.0", "0"},
      {b(49), "0.0", "0"},
      {c("GENERAL"), "0.0", "0"},
      {b(1), "0.0", "0"},
      {b(2), "0.000", "0.0"},
      {c("0.0"), "0.00", "0"},
      {b(3), "#,##0.0", "#,##0"},
      {b(9), "0.0%", "0%"},
      {b(10), "0.000%", "0.0%"},
      {b(37), "#,##0.0 ;(#,##0)", "#,##0 ;(#,##0)"},
      {c("0.00;(0.00)"), "0.000;(0.00)", "0.0;(0.00)"},
      {b(38), std::nullopt, std::nullopt},  // [Red] holds a d
      {b(14), std::nullopt, std::nullopt},
      {b(20), std::nullopt, std::nullopt},
      {b(45), std::nullopt, std::nullopt},
      {b(46), std::nullopt, std::nullopt},
      {c("0.0 \"days\""), std::nullopt, std::nullopt},
      {b(47), "mmss.00", "mmss"},
      {c(""), ".0", ""},
      // Scientific codes move the mantissa's decimals, never the exponent's digits.
      {b(11), "0.000E+00", "0.0E+00"},
      {b(48), "##0.00E+0", "##0E+0"},
      {c("0E+00"), "0.0E+00", "0E+00"},
      {c("0.0e-0"), "0.00e-0", "0e-0"},
      // Fraction codes have no decimal place to move.
      {b(12), std::nullopt, std::nullopt},
      {b(13), std::nullopt, std::nullopt},
      {c("# ?/8"), std::nullopt, std::nullopt},
  };
  for (const Case& k : cases) {
    for (int8_t step : {int8_t{1}, int8_t{-1}}) {
      const auto& want = step > 0 ? k.up : k.down;
      const NumberFormat got = formatting::shift_decimals(k.code, step);
      // A shifted code comes back as a custom format even where its text is unchanged, as with
      // built-in 1 on the way down. A code that cannot be shifted must come back as the very same
      // format, still built-in if it was.
      const NumberFormat expected = want ? NumberFormat::custom(*want) : k.code;
      // The failure text shows the id of a built-in format or the pattern of a custom one,
      // whichever the variant holds.
      EXPECT_TRUE(got.eq(expected)) << (k.code.is_builtin() ? std::to_string(std::get<0>(k.code.v).id)
                                                            : std::get<1>(k.code.v).pattern)
                                    << " step " << int{step};
    }
  }
  // Just the sign of the step counts: 7 adds one decimal, not seven, and 0 is taken as a step
  // down.
  EXPECT_TRUE(formatting::shift_decimals(b(2), 7).eq(c("0.000")));
  EXPECT_TRUE(formatting::shift_decimals(b(2), 0).eq(c("0.0")));
}

TEST(RestoreFormats, ABlockRepeatsFromTheOriginAndIsCheckedFirst) {
  WorkbookModel wb = sample();
  CapturedFormat red;
  red.fill = Color::rgb("#ff0000");
  CapturedFormat plain;
  // The captured block is one row by two columns, laid over two rows by four. The offset from A1
  // modulo the block size picks the format, so columns A and C become red and B and D plain. D1
  // has offset 3, and 3 modulo 2 is 1, the plain one.
  const Op op{Op::RestoreFormats{0, range("A1:D2"), {red, plain}, 1, 2}};
  apply_and_check_undo(wb, op);
  for (const char* a1 : {"A1", "C1", "A2", "C2"}) EXPECT_TRUE(format_at(wb, a1).eq(red)) << a1;
  for (const char* a1 : {"B1", "D1", "B2", "D2"}) EXPECT_TRUE(format_at(wb, a1).is_default()) << a1;
  // A default format on an empty position stores no cell.
  EXPECT_EQ(wb.sheets[0].cell(0, 3), nullptr);

  // Three formats cannot fill one row by two columns, and a block without rows or columns cannot
  // be repeated. Sheet 9 does not exist either, so getting this message shows that the dimensions
  // are checked before the sheet.
  for (const Op& bad : {Op{Op::RestoreFormats{9, range("A1:D2"), {red, plain, red}, 1, 2}},
                        Op{Op::RestoreFormats{9, range("A1:D2"), {}, 0, 0}}}) {
    auto r = apply::apply_op(wb, bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "captured format dimensions do not match its cells");
  }
  EXPECT_EQ(apply::apply_op(wb, Op{Op::RestoreFormats{9, range("A1"), {red}, 1, 1}}).error().message(),
            "sheet 9 not found");
}

TEST(ParsePatchColor, NormalisesOrRefuses) {
  EXPECT_EQ(apply::parse_patch_color("#ABCDEF").value(), "#abcdef");
  EXPECT_EQ(apply::parse_patch_color("abcdef").value(), "#abcdef");
  // A quotation mark within the colour is escaped in the message, so the end of the quoted text
  // stays clear.
  EXPECT_EQ(apply::parse_patch_color("a\"b").error().message(), "invalid color \"a\\\"b\"; expected #rrggbb");
}

// The staging works out each (style, edge) pair once; the same range patched cell by cell in
// row-major order must end in the same model, stylesheet included.
TEST(FormatOps, RangesAgreeWithTheirCellsOneByOne) {
  std::mt19937 rng(7);
  for (int round = 0; round < 60; ++round) {
    WorkbookModel wb = sample();
    // Twelve writes over five rows and five columns may hit the same position twice, so the number
    // of cells varies from round to round.
    for (int i = 0; i < 12; ++i)
      wb.sheets[0].set_cell(rng() % 5, rng() % 5, number(i, rng() % 3 == 0 ? std::nullopt : std::optional<uint32_t>(rng() % 6)));
    // The end is the start plus 0 to 2, so the range is never empty and measures at most three by
    // three, within the area filled above.
    const uint32_t r0 = rng() % 3, c0 = rng() % 3, r1 = r0 + rng() % 3, c1 = c0 + rng() % 3;
    auto op_at = [&](const CellRange& r) -> Op {
      // Even rounds patch styles and odd rounds change number formats. Round 0 sets italic and a
      // fill, round 2 turns italic off without a fill, round 1 adds a decimal and round 3 applies
      // the currency format.
      if (round % 2 == 0) {
        StylePatch p;
        p.italic = round % 4 == 0;
        if (round % 3 == 0) p.fill_color = "#0000ff";
        p.clear = {StyleProperty::Bold};
        p.borders = BorderPatch{BorderPreset::All, BorderLineStyle::Dotted, {}};
        return Op{Op::PatchStyle{0, r, p}};
      }
      using K = NumberFormatMutation::Kind;
      return Op{Op::ChangeNumberFormat{0, r, NumberFormatMutation{round % 3 ? K::IncreaseDecimal : K::Currency, {}}}};
    };
    // Copied before the range operation, so both models start out the same.
    WorkbookModel one_by_one = wb;
    apply_and_check_undo(wb, op_at(CellRange{CellRef{r0, c0}, CellRef{r1, c1}}));
    // Row by row, since new stylesheet entries are added in the order cells are met. Another order
    // could look the same in the cells and still number the entries differently, which the
    // comparison below would refuse.
    for (uint32_t r = r0; r <= r1; ++r)
      for (uint32_t c = c0; c <= c1; ++c)
        EXPECT_TRUE(apply::apply_op(one_by_one, op_at(CellRange{CellRef{r, c}, CellRef{r, c}})).ok());
    EXPECT_TRUE(wb.eq(one_by_one)) << "round " << round;
  }
}

TEST(SetStyles, RefusesIndexesThatDoNotFitItsCellsOrTheStylesheet) {
  WorkbookModel wb = sample();
  const WorkbookModel before = wb;
  const uint32_t past = static_cast<uint32_t>(wb.styles.cell_xfs.size());
  // One index for two cells, an index one past the last entry, and a sheet that does not exist.
  for (const Op& bad : {Op{Op::SetStyles{0, range("A1:B1"), {Op::SetStyles::kNone}}},
                        Op{Op::SetStyles{0, range("A1"), {past}}}, Op{Op::SetStyles{9, range("A1"), {0}}}}) {
    EXPECT_FALSE(apply::apply_op(wb, bad).ok());
    // Checked after each refusal, so a change made by one bad operation cannot hide behind the
    // next.
    EXPECT_TRUE(wb.eq(before));
  }
}

TEST(SetStyleTail, CutsAndPutsBackTheNewestEntries) {
  WorkbookModel wb = sample();
  const WorkbookModel before = wb;
  // The font and the colour are both new to the sample, so the patch has to add entries to the
  // stylesheet.
  OpList inverse = apply::apply_op(wb, patch("A1", [] {
                     StylePatch p;
                     p.font_family = "Zapf";
                     p.fill_color = "#010203";
                     return p;
                   }())).value();
  ASSERT_EQ(inverse.size(), 2u);
  // Refers into the inverse list, which therefore has to stay alive and unchanged while it is
  // used.
  const auto& tail = *inverse[1].as<Op::SetStyleTail>();
  // The lengths are those from before the patch; cutting the lists back to them removes just what
  // the patch added, because entries go at the end.
  EXPECT_EQ(tail.lengths, before.styles.lengths());
  const WorkbookModel after = wb;
  OpList redo = apply::apply_batch(wb, inverse).value();
  EXPECT_TRUE(wb.eq(before));
  // The redo order is the reverse of the undo order: the entries that were cut come back first,
  // and then the cells are pointed at them again.
  ASSERT_EQ(redo.front().kind(), Op::Kind::SetStyleTail);
  // The cut tail travels within the redo operation. It holds one font, the one the patch added, so
  // redoing does not have to work the patch out again.
  EXPECT_EQ(redo.front().as<Op::SetStyleTail>()->tail.fonts.size(), 1u);
  EXPECT_TRUE(apply::apply_batch(wb, redo).ok());
  EXPECT_TRUE(wb.eq(after));
  // A clone has to carry the tail's entries too, not just the lengths.
  EXPECT_TRUE(redo.front().identical(apply::clone_ops(redo).front()));
}

}  // namespace
}  // namespace qx
