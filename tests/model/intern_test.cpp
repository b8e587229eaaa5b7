#include "model/intern.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>
#include <random>

#include "model/resolve.h"

namespace qx {
namespace {

using styles::resolve_cell_format;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

CapturedFormat bold_format() {
  CapturedFormat f;
  f.font.bold = true;
  return f;
}

TEST(Intern, AppendsOnceAndReuses) {
  Stylesheet s = Stylesheet::empty();
  EXPECT_EQ(s.intern_with_builtin_id(bold_format(), 0), 0u);
  ASSERT_EQ(s.fonts.size(), 1u);
  EXPECT_TRUE(s.fonts[0].bold);
  ASSERT_EQ(s.fills.size(), 1u);
  EXPECT_TRUE(s.fills[0].is_none());
  ASSERT_EQ(s.borders.size(), 1u);
  EXPECT_FALSE(s.borders[0].has_edges());
  ASSERT_EQ(s.cell_xfs.size(), 1u);
  EXPECT_TRUE(s.cell_xfs[0].eq(CellFormat{0u, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}}));
  EXPECT_EQ(s.intern_with_builtin_id(bold_format(), 0), 0u);
  EXPECT_EQ(s.cell_xfs.size(), 1u);

  // Only the fill differs: one fill and one cell format more.
  CapturedFormat red = bold_format();
  red.fill = Color::rgb("#ff0000");
  EXPECT_EQ(s.intern_with_builtin_id(red, 0), 1u);
  EXPECT_EQ(s.fonts.size(), 1u);
  EXPECT_EQ(s.fills.size(), 2u);
  EXPECT_EQ(s.borders.size(), 1u);
  EXPECT_EQ(s.cell_xfs.size(), 2u);
  EXPECT_TRUE(resolve_cell_format(s, 1).eq(red));

  // The default font is still added, but the cell format does not name it.
  Stylesheet t = Stylesheet::empty();
  CapturedFormat fill_only;
  fill_only.fill = Color::theme(4, 0.5);
  EXPECT_EQ(t.intern_with_builtin_id(fill_only, 0), 0u);
  ASSERT_EQ(t.fonts.size(), 1u);
  EXPECT_TRUE(t.fonts[0].is_default());
  EXPECT_FALSE(t.cell_xfs[0].font);
  EXPECT_EQ(t.cell_xfs[0].fill, 0u);
  EXPECT_TRUE(resolve_cell_format(t, 0).eq(fill_only));
}

TEST(Intern, ReadFormatsWithExplicitFieldsAreNotReused) {
  Stylesheet s = Stylesheet::empty();
  s.fonts = {Font{}};
  s.fills = {Fill::none()};
  s.borders = {Border{}};
  s.cell_xfs = {CellFormat{0, 0, 0, 0, std::nullopt, {}}};
  CapturedFormat f = resolve_cell_format(s, 0);
  EXPECT_EQ(s.intern_with_builtin_id(f, 0), 1u);
  EXPECT_TRUE(s.cell_xfs[1].eq(CellFormat{}));
  EXPECT_EQ(s.fonts.size(), 1u);
  EXPECT_EQ(s.intern_with_builtin_id(f, 0), 1u);
}

TEST(Intern, CustomCodes) {
  Stylesheet s = Stylesheet::empty();
  s.num_fmts = {{164, "0.0"}, {166, "0.00"}};
  auto r = s.intern_with_custom_code(CapturedFormat{}, "0.000");
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(s.num_fmts.back(), (CustomNumberFormat{165, "0.000"}));
  EXPECT_EQ(s.cell_xfs[*r].num_fmt_id, 165);
  EXPECT_EQ(*s.intern_with_custom_code(CapturedFormat{}, "0.000"), *r);
  EXPECT_EQ(s.num_fmts.size(), 3u);
  // An existing code is reused by its id; a trailing space makes another code.
  EXPECT_EQ(s.cell_xfs[*s.intern_with_custom_code(CapturedFormat{}, "0.00")].num_fmt_id, 166);
  EXPECT_EQ(s.cell_xfs[*s.intern_with_custom_code(CapturedFormat{}, "0.00 ")].num_fmt_id, 167);
  EXPECT_TRUE(resolve_cell_format(s, *r).numberFormat.eq(NumberFormat::custom("0.000")));

  // The first entry of an id counts: "0.00" under a shadowed 164 is not reused.
  Stylesheet d = Stylesheet::empty();
  d.num_fmts = {{164, "0.0"}, {164, "0.00"}};
  auto id = d.intern_with_custom_code(CapturedFormat{}, "0.00");
  EXPECT_EQ(d.cell_xfs[*id].num_fmt_id, 165);
  EXPECT_EQ(d.cell_xfs[*d.intern_with_custom_code(CapturedFormat{}, "0.0")].num_fmt_id, 164);

  // Ids below 164 are never used for custom codes, even when a file stored one there.
  Stylesheet low = Stylesheet::empty();
  low.num_fmts = {{10, "0.0"}, {170, "0.0"}};
  EXPECT_EQ(low.cell_xfs[*low.intern_with_custom_code(CapturedFormat{}, "0.0")].num_fmt_id, 170);
}

TEST(Intern, FullIdSpaceFailsWithoutChanges) {
  Stylesheet s = Stylesheet::empty();
  for (uint32_t id = 164; id <= 65535; ++id) s.num_fmts.push_back({static_cast<uint16_t>(id), "c" + std::to_string(id)});
  const auto before = s.lengths();
  auto r = s.intern_with_custom_code(bold_format(), "new");
  EXPECT_FALSE(r.ok());
  auto after = s.lengths();
  EXPECT_EQ(after.fonts, before.fonts);
  EXPECT_EQ(after.cell_xfs, before.cell_xfs);
  EXPECT_EQ(after.num_fmts, before.num_fmts);
  auto again = s.intern_with_custom_code(bold_format(), "c200");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(s.cell_xfs[*again].num_fmt_id, 200);
}

TEST(Intern, UnhashableValuesAlwaysAppend) {
  for (size_t base : {0u, 200u}) {
    Stylesheet s = Stylesheet::empty();
    for (size_t i = 0; i < base; ++i) {
      CapturedFormat f;
      f.font.size_pt = static_cast<double>(i + 1);
      (void)s.intern_with_builtin_id(f, 0);
    }
    CapturedFormat nan_size;
    nan_size.font.size_pt = kNaN;
    uint32_t a = s.intern_with_builtin_id(nan_size, 0);
    uint32_t b = s.intern_with_builtin_id(nan_size, 0);
    EXPECT_NE(a, b) << base;
    CapturedFormat nan_tint;
    nan_tint.fill = Color::theme(3, kNaN);
    EXPECT_NE(s.intern_with_builtin_id(nan_tint, 0), s.intern_with_builtin_id(nan_tint, 0)) << base;
  }
}

// A pool of formats with many repeats; -0 and 0 tints are equal values.
std::vector<CapturedFormat> format_pool() {
  std::vector<CapturedFormat> pool;
  for (int i = 0; i < 40; ++i) {
    CapturedFormat f;
    if (i % 3 == 0) f.font.name = "Font " + std::to_string(i % 7);
    if (i % 4 == 1) f.font.size_pt = 10 + i % 5;
    f.font.bold = i % 2;
    if (i % 5 == 2) f.font.color = Color::theme(static_cast<uint8_t>(i % 12), i % 2 ? 0.0 : -0.0);
    if (i % 6 == 3) f.fill = Color::rgb("#0000" + std::to_string(10 + i % 9));
    if (i % 7 == 4) f.border.left = BorderEdge{BorderStyle::Dashed, Color::indexed(static_cast<uint8_t>(i % 3)), {}};
    if (i % 8 == 5) f.alignment.h = HorizontalAlignment::Right;
    pool.push_back(f);
  }
  return pool;
}

// The same calls give the same indexes whether the lists are scanned or looked up in tables.
TEST(Intern, TablesGiveTheSameIndexesAsScans) {
  const auto pool = format_pool();
  for (size_t start : {120u, 126u, 127u, 128u, 129u, 140u}) {
    Stylesheet s = Stylesheet::empty();
    // Distinct fonts, fills, borders and cell formats up to `start` entries each.
    for (size_t i = 0; i < start; ++i) {
      Font f;
      f.size_pt = 100.0 + static_cast<double>(i);
      s.fonts.push_back(f);
      s.fills.push_back(Fill::solid_color(Color::indexed(static_cast<uint8_t>(i % 64))));
      Border b;
      b.top = BorderEdge{BorderStyle::Thin, Color::rgb(std::to_string(i)), {}};
      s.borders.push_back(b);
      s.cell_xfs.push_back(CellFormat{static_cast<uint32_t>(i), std::nullopt, std::nullopt, 3, std::nullopt, {}});
    }
    Stylesheet reference = s;  // interned by plain scans below
    std::mt19937 rng(static_cast<uint32_t>(start));
    for (int step = 0; step < 400; ++step) {
      const CapturedFormat& f = pool[rng() % pool.size()];
      uint16_t id = static_cast<uint16_t>(rng() % 3 == 0 ? 0 : rng() % 50);
      if (step == 200) {  // a rollback leaves the tables out of date
        auto l = s.lengths();
        l.fonts -= 3, l.fills -= 2, l.borders -= 1, l.cell_xfs -= 5;
        s.truncate(l);
        reference.truncate(l);
      }
      uint32_t got = s.intern_with_builtin_id(f, id);
      // Reference: first equal entry of each list, or a new one at the end.
      auto find = [](auto& list, const auto& v) {
        for (size_t i = 0; i < list.size(); ++i)
          if (list[i].eq(v)) return static_cast<uint32_t>(i);
        list.push_back(v);
        return static_cast<uint32_t>(list.size() - 1);
      };
      uint32_t fi = find(reference.fonts, f.font);
      uint32_t fl = find(reference.fills, f.fill ? Fill::solid_color(*f.fill) : Fill::none());
      uint32_t bi = find(reference.borders, f.border);
      CellFormat cf;
      if (!f.font.is_default()) cf.font = fi;
      if (f.fill) cf.fill = fl;
      if (f.border.has_edges()) cf.border = bi;
      if (id) cf.num_fmt_id = id;
      if (!f.alignment.is_default()) cf.alignment = f.alignment;
      uint32_t want = find(reference.cell_xfs, cf);
      ASSERT_EQ(got, want) << "start " << start << " step " << step;
      ASSERT_TRUE(s.eq(reference)) << "start " << start << " step " << step;
      CapturedFormat expect = f;
      expect.numberFormat = NumberFormat::builtin(id);
      ASSERT_TRUE(resolve_cell_format(s, got).eq(expect));
    }
    // A copy starts with fresh tables and answers alike.
    Stylesheet copy = s;
    for (const auto& f : pool) EXPECT_EQ(copy.intern_with_builtin_id(f, 7), s.intern_with_builtin_id(f, 7));
  }
}

// A plain scan of `list`: the first equal entry, or a new one at the end.
template <class List, class V>
uint32_t scan_or_append(List& list, const V& v) {
  for (size_t i = 0; i < list.size(); ++i)
    if (list[i].eq(v)) return static_cast<uint32_t>(i);
  list.push_back(v);
  return static_cast<uint32_t>(list.size() - 1);
}

// The custom id a scan gives `code`: that of the first entry of a custom id serving it, or the
// lowest custom id no entry carries.
uint16_t scan_custom(Stylesheet& s, const std::string& code) {
  for (size_t p = 0; p < s.num_fmts.size(); ++p) {
    const CustomNumberFormat& e = s.num_fmts[p];
    bool first = true;
    for (size_t q = 0; q < p; ++q) first = first && s.num_fmts[q].id != e.id;
    if (e.code == code && e.id >= 164 && first) return e.id;
  }
  uint16_t id = 164;
  while (std::any_of(s.num_fmts.begin(), s.num_fmts.end(), [&](const CustomNumberFormat& e) { return e.id == id; })) ++id;
  s.num_fmts.push_back({id, code});
  return id;
}

uint32_t scan_intern(Stylesheet& s, const CapturedFormat& f, std::optional<uint16_t> id) {
  CellFormat cf;
  const uint32_t font = scan_or_append(s.fonts, f.font);
  const uint32_t fill = scan_or_append(s.fills, f.fill ? Fill::solid_color(*f.fill) : Fill::none());
  const uint32_t border = scan_or_append(s.borders, f.border);
  if (!f.font.is_default()) cf.font = font;
  if (f.fill) cf.fill = fill;
  if (f.border.has_edges()) cf.border = border;
  if (id && *id) cf.num_fmt_id = *id;
  if (!f.alignment.is_default()) cf.alignment = f.alignment;
  return scan_or_append(s.cell_xfs, cf);
}

// The tables follow their lists through cuts, tails taken and put back, copies that part and
// custom codes: every call answers as plain scans of a twin that never uses them.
TEST(Intern, TablesFollowCutsTailsAndCopiesAsScans) {
  const auto pool = format_pool();
  std::mt19937 rng(42);
  Stylesheet s = Stylesheet::empty();
  for (size_t i = 0; i < 150; ++i) {
    Font f;
    f.size_pt = 100.0 + static_cast<double>(i);
    s.fonts.push_back(f);
    s.fills.push_back(Fill::solid_color(Color::indexed(static_cast<uint8_t>(i % 64))));
    s.borders.push_back(Border{});
    s.cell_xfs.push_back(CellFormat{static_cast<uint32_t>(i), std::nullopt, std::nullopt, 3, std::nullopt, {}});
    // Ids repeat and some sit below the custom range, so that only first entries may serve.
    s.num_fmts.push_back({static_cast<uint16_t>(i % 3 ? 160 + i % 40 : 170 + i), "c" + std::to_string(i % 50)});
  }
  Stylesheet twin = s;
  twin.intern = InternCache();
  auto intern_both = [&](Stylesheet& a, Stylesheet& b, int step) {
    const CapturedFormat& f = pool[rng() % pool.size()];
    if (rng() % 2) {
      const std::string code = "c" + std::to_string(rng() % 90);
      auto got = a.intern_with_custom_code(f, code);
      ASSERT_TRUE(got.ok());
      const uint16_t id = scan_custom(b, code);
      ASSERT_EQ(*got, scan_intern(b, f, id)) << "step " << step << " code " << code;
    } else {
      const auto id = static_cast<uint16_t>(rng() % 50);
      ASSERT_EQ(a.intern_with_builtin_id(f, id), scan_intern(b, f, id)) << "step " << step;
    }
  };
  auto shorter = [&](const Stylesheet& x) {
    StyleLengths l = x.lengths();
    for (size_t* n : {&l.fonts, &l.fills, &l.borders, &l.cell_xfs, &l.num_fmts}) *n -= std::min<size_t>(*n, rng() % 8);
    return l;
  };
  for (int step = 0; step < 1500; ++step) {
    switch (rng() % 8) {
      case 0: {  // an undone edit
        const StyleLengths l = shorter(s);
        s.truncate(l);
        twin.truncate(l);
        break;
      }
      case 1: {  // a tail taken out, something interned in its place, and the tail put back
        const StyleLengths l = shorter(s);
        StyleTail tail = s.take_tail(l);
        StyleTail twin_tail = twin.take_tail(l);
        intern_both(s, twin, step);
        ASSERT_TRUE(s.identical(twin)) << "step " << step;
        (void)s.take_tail(l);
        (void)twin.take_tail(l);
        s.append_tail(std::move(tail));
        twin.append_tail(std::move(twin_tail));
        break;
      }
      case 2: {  // a copy that parts from its original and may replace it
        Stylesheet copy = s;
        Stylesheet copy_twin = twin;
        intern_both(copy, copy_twin, step);
        intern_both(s, twin, step);
        if (rng() % 2) s = std::move(copy), twin = std::move(copy_twin);
        break;
      }
      default: intern_both(s, twin, step);
    }
    ASSERT_TRUE(s.identical(twin)) << "step " << step;
  }
}

TEST(Intern, FontOnlyShortcut) {
  // Cell format i names font i: the shortcut answers i even though an equal format comes first.
  Stylesheet s = Stylesheet::empty();
  Font plain, bold;
  bold.bold = true;
  s.fonts = {plain, bold};
  s.fills = {Fill::none()};
  s.borders = {Border{}};
  s.cell_xfs = {CellFormat{1u, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}},
                CellFormat{1u, std::nullopt, std::nullopt, std::nullopt, std::nullopt, {}}};
  EXPECT_EQ(s.intern_with_builtin_id(bold_format(), 0), 1u);
  EXPECT_EQ(s.intern_with_builtin_id(bold_format(), 1), 2u);
  EXPECT_EQ(s.intern_format(bold_format(), false, 0), 0u);
}

}  // namespace
}  // namespace qx
