// Reading an area, or chosen cells, through the model's walk gives what reading cell by cell gives.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "calc/access.h"

namespace qx {
namespace {

// The per-cell reading every access falls back on.
class PerCell : public ModelAccess {
 public:
  using ModelAccess::ModelAccess;
  void area_values(SheetId sheet, CellRef first, uint64_t rows, uint64_t cols,
                   std::vector<const CellValue*>& out) const override {
    WorkbookAccess::area_values(sheet, first, rows, cols, out);
  }
  void visit_stored_at(SheetId sheet, std::span<const CellRef> cells, StoredCellVisitor visit) const override {
    WorkbookAccess::visit_stored_at(sheet, cells, visit);
  }
};

// The cells a visit of chosen positions meets, in order.
std::vector<std::pair<uint64_t, const CellValue*>> met_at(const WorkbookAccess& access, std::span<const CellRef> at) {
  std::vector<std::pair<uint64_t, const CellValue*>> out;
  visit_stored_cells_at(access, 0, at, [&](CellRef c, const CellValue& v) {
    out.push_back({uint64_t{c.row} << 32 | c.col, &v});
  });
  return out;
}

TEST(Access, AreaWalkMatchesCellByCell) {
  std::mt19937 rng(7);
  for (int round = 0; round < 40; ++round) {
    WorkbookModel m;
    m.sheets.push_back(Sheet::empty("S"));
    const uint32_t height = 1 + rng() % 300, width = 1 + rng() % 40;
    const double density = (rng() % 100) / 100.0;
    for (uint32_t r = 0; r < height; ++r)
      for (uint32_t c = 0; c < width; ++c)
        if (std::uniform_real_distribution<double>(0, 1)(rng) < density)
          m.sheets[0].set_cell(r, c, Cell{std::nullopt, CellValue::number(r * 1000.0 + c), std::nullopt});
    const ModelAccess walk(m);
    const PerCell each(m);
    for (int q = 0; q < 20; ++q) {
      const CellRef first{static_cast<uint32_t>(rng() % (height + 5)), static_cast<uint32_t>(rng() % (width + 5))};
      const uint64_t rows = 1 + rng() % (height + 5), cols = 1 + rng() % (width + 5);
      std::vector<const CellValue*> a, b;
      walk.area_values(0, first, rows, cols, a);
      each.area_values(0, first, rows, cols, b);
      ASSERT_EQ(a, b) << first.row << "," << first.col << " " << rows << "x" << cols;
      // Positions chosen sparsely or densely, near and far apart.
      std::vector<CellRef> at;
      const uint32_t gap = 1 + rng() % 60;
      for (uint32_t r = 0; r < height + 5; ++r)
        for (uint32_t c = 0; c < width + 5; ++c)
          if (rng() % gap == 0) at.push_back(CellRef{r, c, false, false});
      ASSERT_EQ(met_at(walk, at), met_at(each, at)) << "gap " << gap;
    }
  }
  // A sheet that does not exist reads as empty.
  WorkbookModel none;
  std::vector<const CellValue*> out;
  ModelAccess(none).area_values(3, CellRef{0, 0}, 2, 2, out);
  EXPECT_EQ(out, std::vector<const CellValue*>(4, nullptr));
}

}  // namespace
}  // namespace qx
