// Whether two models give the same dependency graph, so one built from either serves both.
#pragma once

namespace qx {
struct WorkbookModel;
}

namespace qx::graph {

// Compares exactly what `build_graph` reads: sheet names, defined names, tables, every formula
// cell with its text, the array ranges and which of their anchors hold #SPILL!. Keep the two in
// step.
bool same_graph_inputs(const WorkbookModel& a, const WorkbookModel& b);

}  // namespace qx::graph
