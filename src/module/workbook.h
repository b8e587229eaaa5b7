// The Workbook class: the object, its borrow word and its member table.
#pragma once

#include "pyapi/borrow.h"
#include "pyapi/types.h"

namespace qx::module {

struct WorkbookValue {
  pyapi::BorrowFlag borrow;
};

// Adds the Workbook's methods, properties and slots. Each engine issue adds its entries here.
void add_workbook_members(pyapi::ClassBuilder& b);

}  // namespace qx::module
