// The cached view of a workbook state against the view built afresh from the state as it stands.
#pragma once

#include <string>

#include "workbook/state.h"
#include "workbook/view_cache.h"

namespace qx::testing {

inline std::string view_text(const ViewCache& v) {
  std::string s = "sheet " + std::to_string(v.active_sheet) + " of " + std::to_string(v.sheet_ids.size());
  s += ", used " + (v.used_range ? v.used_range->to_a1() : std::string("none"));
  s += ", grid " + std::to_string(v.extent.grid_width) + " x " + std::to_string(v.extent.grid_height);
  s += ", frozen " + std::to_string(v.extent.frozen_rows) + "/" + std::to_string(v.extent.frozen_columns);
  s += ", scroll " + std::to_string(v.extent.scroll_x) + "/" + std::to_string(v.extent.scroll_y);
  s += ", geometry rows " + std::to_string(v.geometry.row_count) + " columns " + std::to_string(v.geometry.column_count);
  return s;
}

// Empty when the state caches no view or the view it caches is the one built now.
inline std::string stale_view(const WorkbookState& s) {
  if (!s.caches.view.view) return "";
  const ViewCache fresh = workbook::build_view_cache(s);
  if (*s.caches.view.view == fresh) return "";
  return "cached: " + view_text(*s.caches.view.view) + "; fresh: " + view_text(fresh);
}

}  // namespace qx::testing
