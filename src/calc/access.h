// The read-only view of a workbook through which formulas read it.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "model/workbook.h"

namespace qx {

// Called with each stored cell of a walk: its position and a view of its value.
struct StoredCellVisitor {
  void* self = nullptr;
  void (*fn)(void* self, CellRef at, const CellValue& value) = nullptr;
  void operator()(CellRef at, const CellValue& value) const { fn(self, at, value); }
};

class WorkbookAccess {
 public:
  virtual ~WorkbookAccess() = default;
  // Each stored cell of the `rows` × `cols` block at `first`, in row-major order; absent cells are
  // skipped, and the block may reach past the grid. Costs the stored cells, not the block's size.
  virtual void visit_stored(SheetId sheet, CellRef first, uint64_t rows, uint64_t cols,
                            StoredCellVisitor visit) const;
  // Each stored cell among `cells` (on the grid, ascending in row-major order), in that order;
  // absent cells are skipped. Costs about one lookup a cell, however far apart they lie.
  virtual void visit_stored_at(SheetId sheet, std::span<const CellRef> cells, StoredCellVisitor visit) const;
  virtual CellValue cell_value(SheetId sheet, CellRef at) const = 0;
  virtual const CellValue* cell_value_ref(SheetId sheet, CellRef at) const = 0;
  virtual std::optional<std::string_view> cell_formula(SheetId sheet, CellRef at) const = 0;
  virtual std::optional<SheetId> sheet_index(std::string_view name) const = 0;
  virtual const DefinedName* defined_name(SheetId scope, std::string_view name) const = 0;
  virtual const Table* table(std::string_view name) const = 0;
  // The table whose range holds the cell, or null.
  virtual const Table* table_at(SheetId sheet, CellRef at) const;
  virtual uint32_t used_rows(SheetId sheet) const = 0;
  virtual uint32_t used_columns(SheetId sheet) const = 0;
  virtual std::optional<CellRange> array_range_at(SheetId sheet, CellRef anchor) const = 0;
  // Appends the hidden rows from `first` to `last` (height 0, or no height on a sheet whose rows
  // are hidden by default), ascending.
  virtual void hidden_rows(SheetId sheet, uint32_t first, uint32_t last, std::vector<uint32_t>& out) const;
  // Appends the hidden rows from `first` to `last` that a filter hid: those among the data rows
  // of a table or in the range of the sheet's filter, when the filter selects rows; ascending.
  virtual void filtered_rows(SheetId sheet, uint32_t first, uint32_t last, std::vector<uint32_t>& out) const;
  // Appends the block's stored cells whose formula calls SUBTOTAL or AGGREGATE, row-major.
  virtual void subtotal_cells(SheetId sheet, CellRef first, uint64_t rows, uint64_t cols,
                              std::vector<CellRef>& out) const;
  // Appends the stored values of an area in row-major order, null where nothing is stored; the
  // area lies inside the grid.
  virtual void area_values(SheetId sheet, CellRef first, uint64_t rows, uint64_t cols,
                           std::vector<const CellValue*>& out) const {
    for (uint64_t r = 0; r < rows; ++r)
      for (uint64_t c = 0; c < cols; ++c)
        out.push_back(cell_value_ref(sheet, CellRef{static_cast<uint32_t>(first.row + r),
                                                    static_cast<uint32_t>(first.col + c)}));
  }
};

// The model answering for itself.
class ModelAccess : public WorkbookAccess {
 public:
  explicit ModelAccess(const WorkbookModel& model) : model_(model) {}
  CellValue cell_value(SheetId sheet, CellRef at) const override { return model_.cell_value(sheet, at); }
  const CellValue* cell_value_ref(SheetId sheet, CellRef at) const override {
    return model_.cell_value_ref(sheet, at);
  }
  std::optional<std::string_view> cell_formula(SheetId sheet, CellRef at) const override {
    return model_.cell_formula(sheet, at);
  }
  std::optional<SheetId> sheet_index(std::string_view name) const override { return model_.sheet_index(name); }
  const DefinedName* defined_name(SheetId scope, std::string_view name) const override {
    return model_.defined_name(scope, name);
  }
  const Table* table(std::string_view name) const override { return model_.table(name); }
  const Table* table_at(SheetId sheet, CellRef at) const override;
  uint32_t used_rows(SheetId sheet) const override { return model_.used_rows(sheet); }
  uint32_t used_columns(SheetId sheet) const override { return model_.used_columns(sheet); }
  std::optional<CellRange> array_range_at(SheetId sheet, CellRef anchor) const override {
    return model_.array_range_at(sheet, anchor);
  }
  void hidden_rows(SheetId sheet, uint32_t first, uint32_t last, std::vector<uint32_t>& out) const override;
  void filtered_rows(SheetId sheet, uint32_t first, uint32_t last, std::vector<uint32_t>& out) const override;
  void subtotal_cells(SheetId sheet, CellRef first, uint64_t rows, uint64_t cols,
                      std::vector<CellRef>& out) const override;
  // Walks the sheet's cells in key order instead of looking every position up.
  void area_values(SheetId sheet, CellRef first, uint64_t rows, uint64_t cols,
                   std::vector<const CellValue*>& out) const override;
  void visit_stored(SheetId sheet, CellRef first, uint64_t rows, uint64_t cols,
                    StoredCellVisitor visit) const override;
  // Steps from one cell to the next, and searches only when it is further.
  void visit_stored_at(SheetId sheet, std::span<const CellRef> cells, StoredCellVisitor visit) const override;
  const WorkbookModel& model() const { return model_; }

 private:
  const WorkbookModel& model_;
};

// A workbook with some cells read as empty, as SUBTOTAL and AGGREGATE pass over nested subtotals
// and hidden rows; everything else is the base's.
class SkippingAccess : public WorkbookAccess {
 public:
  explicit SkippingAccess(const WorkbookAccess& base) : base_(base) {}

  void skip_cells(SheetId sheet, std::span<const CellRef> cells);
  void skip_rows(SheetId sheet, std::span<const uint32_t> rows);
  bool empty() const { return cells_.empty() && rows_.empty(); }

  CellValue cell_value(SheetId sheet, CellRef at) const override;
  const CellValue* cell_value_ref(SheetId sheet, CellRef at) const override;
  void area_values(SheetId sheet, CellRef first, uint64_t rows, uint64_t cols,
                   std::vector<const CellValue*>& out) const override;
  void visit_stored(SheetId sheet, CellRef first, uint64_t rows, uint64_t cols,
                    StoredCellVisitor visit) const override;
  void visit_stored_at(SheetId sheet, std::span<const CellRef> cells, StoredCellVisitor visit) const override;
  std::optional<std::string_view> cell_formula(SheetId sheet, CellRef at) const override {
    return base_.cell_formula(sheet, at);
  }
  std::optional<SheetId> sheet_index(std::string_view name) const override { return base_.sheet_index(name); }
  const DefinedName* defined_name(SheetId scope, std::string_view name) const override {
    return base_.defined_name(scope, name);
  }
  const Table* table(std::string_view name) const override { return base_.table(name); }
  const Table* table_at(SheetId sheet, CellRef at) const override { return base_.table_at(sheet, at); }
  uint32_t used_rows(SheetId sheet) const override { return base_.used_rows(sheet); }
  uint32_t used_columns(SheetId sheet) const override { return base_.used_columns(sheet); }
  std::optional<CellRange> array_range_at(SheetId sheet, CellRef anchor) const override {
    return base_.array_range_at(sheet, anchor);
  }
  void hidden_rows(SheetId sheet, uint32_t first, uint32_t last, std::vector<uint32_t>& out) const override {
    base_.hidden_rows(sheet, first, last, out);
  }
  void filtered_rows(SheetId sheet, uint32_t first, uint32_t last, std::vector<uint32_t>& out) const override {
    base_.filtered_rows(sheet, first, last, out);
  }
  void subtotal_cells(SheetId sheet, CellRef first, uint64_t rows, uint64_t cols,
                      std::vector<CellRef>& out) const override {
    base_.subtotal_cells(sheet, first, rows, cols, out);
  }

 private:
  bool skipped(SheetId sheet, CellRef at) const;

  const WorkbookAccess& base_;
  std::unordered_set<uint64_t> cells_, rows_;
};

// Whether a formula text calls SUBTOTAL or AGGREGATE (with or without the file's prefix).
bool calls_subtotal(std::string_view formula);

// Sheet, row, column; ordered by sheet, then row, then column.
struct CellKey {
  uint32_t sheet = 0;
  uint32_t row = 0;
  uint32_t col = 0;
  auto operator<=>(const CellKey&) const = default;
};

// The model seen while cycle members are probed: notes whether an unsettled cell's value was read.
class CycleProbeAccess : public ModelAccess {
 public:
  CycleProbeAccess(const WorkbookModel& model, const std::set<CellKey>& pending)
      : ModelAccess(model), pending_(pending) {}
  CellValue cell_value(SheetId sheet, CellRef at) const override {
    note(sheet, at);
    return ModelAccess::cell_value(sheet, at);
  }
  const CellValue* cell_value_ref(SheetId sheet, CellRef at) const override {
    note(sheet, at);
    return ModelAccess::cell_value_ref(sheet, at);
  }
  // Cell by cell, so that every read is noted.
  void area_values(SheetId sheet, CellRef first, uint64_t rows, uint64_t cols,
                   std::vector<const CellValue*>& out) const override {
    WorkbookAccess::area_values(sheet, first, rows, cols, out);
  }
  void visit_stored(SheetId sheet, CellRef first, uint64_t rows, uint64_t cols,
                    StoredCellVisitor visit) const override;
  void visit_stored_at(SheetId sheet, std::span<const CellRef> cells, StoredCellVisitor visit) const override {
    WorkbookAccess::visit_stored_at(sheet, cells, visit);
  }
  bool read_pending() const { return read_pending_; }

 private:
  void note(SheetId sheet, CellRef at) const {
    if (!pending_.empty() && pending_.count(CellKey{sheet, at.row, at.col}) != 0) read_pending_ = true;
  }
  const std::set<CellKey>& pending_;
  mutable bool read_pending_ = false;
};

// A StoredCellVisitor calling `f` with (CellRef, const CellValue&).
template <class F>
StoredCellVisitor stored_cell_visitor(F& f) {
  return StoredCellVisitor{&f, [](void* self, CellRef at, const CellValue& value) {
                             (*static_cast<std::remove_reference_t<F>*>(self))(at, value);
                           }};
}

// `visit_stored` with a callable taking (CellRef, const CellValue&).
template <class F>
void visit_stored_cells(const WorkbookAccess& access, SheetId sheet, CellRef first, uint64_t rows, uint64_t cols,
                        F&& f) {
  access.visit_stored(sheet, first, rows, cols, stored_cell_visitor(f));
}

// `visit_stored_at` with a callable taking (CellRef, const CellValue&).
template <class F>
void visit_stored_cells_at(const WorkbookAccess& access, SheetId sheet, std::span<const CellRef> cells, F&& f) {
  access.visit_stored_at(sheet, cells, stored_cell_visitor(f));
}

}  // namespace qx
