// Reading an area through the model's walk gives what reading it cell by cell gives.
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
};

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
