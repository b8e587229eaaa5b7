// The Workbook class: the object, its borrow word and its member table.
#pragma once

#include <memory>

#include "pyapi/borrow.h"
#include "pyapi/types.h"

namespace qx {
struct WorkbookState;
}

namespace qx::module {

struct WorkbookValue {
  explicit WorkbookValue(std::unique_ptr<WorkbookState> s);
  WorkbookValue(WorkbookValue&&) noexcept;
  ~WorkbookValue();

  std::unique_ptr<WorkbookState> state;  // never null in a live object
  pyapi::BorrowFlag borrow;
};

// Adds the Workbook's methods, properties and slots. Each engine issue adds its entries here.
void add_workbook_members(pyapi::ClassBuilder& b);

}  // namespace qx::module
