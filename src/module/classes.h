// The module's classes: their values, type getters and the creation of their objects.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "model/addr.h"
#include "model/workbook.h"
#include "pyapi/error.h"

namespace qx::module {

inline constexpr const char* kClassModule = "quorvane_xlsx";

struct CellErrorValue {
  std::string code;
};
struct PngValue {
  std::vector<uint8_t> bytes;
  uint32_t width = 0;
  uint32_t height = 0;
  std::vector<std::string> placeholders;  // the labels of the charts drawn as placeholders
};
struct CalculationValue {
  size_t changed = 0, cycles = 0, limited = 0;
};
// The cells are kept as addresses and spelt when read: a call that reads none of them makes no
// text. A cell off the active sheet is spelt with the sheet names as they stood at the call.
struct MutationValue {
  std::vector<CellAddress> changed, cycles, limited;
  std::vector<std::string> sheet_names;  // kept only when a cell lies off the active sheet
  SheetId active = 0;
  bool applied = false;
};
struct HistoryValue {
  size_t undo_depth = 0, redo_depth = 0;
  bool can_undo = false, can_redo = false;
};
struct ProposedEditValue {
  std::string address, input, before, after;
  size_t sheet = 0;
};
struct ProposalValue {
  std::string id, agent_id;
  std::vector<ProposedEditValue> edits;
  std::optional<std::string> note;
};

// A class's type object, made on first use; the raw Python error on failure.
using TypeGetter = pyapi::PyResult<PyObject*> (*)();
pyapi::PyResult<PyObject*> workbook_type();
pyapi::PyResult<PyObject*> cell_error_type();
pyapi::PyResult<PyObject*> png_type();
pyapi::PyResult<PyObject*> calculation_type();
pyapi::PyResult<PyObject*> mutation_type();
pyapi::PyResult<PyObject*> history_type();
pyapi::PyResult<PyObject*> proposal_type();
pyapi::PyResult<PyObject*> proposed_edit_type();

struct ClassEntry {
  const char* name;
  TypeGetter get;
};
inline constexpr ClassEntry kClasses[] = {
    {"Workbook", workbook_type},       {"CellError", cell_error_type}, {"Png", png_type},
    {"Calculation", calculation_type}, {"Mutation", mutation_type},    {"History", history_type},
    {"Proposal", proposal_type},       {"ProposedEdit", proposed_edit_type},
};

// Makes this binary's getters answer with the classes and exceptions of an imported
// `_quorvane_xlsx`, so that a second extension linking this code (the test harness) creates
// objects and raises exceptions of the same classes. Fails when one was already made here.
pyapi::PyResult<void> adopt_module_objects(PyObject* module);

// Object creation; a type that cannot be made is reported as unraisable and becomes the
// internal fault "failed to create type object for `{}`".
pyapi::PyResult<pyapi::Ref> new_cell_error(std::string code);
pyapi::PyResult<pyapi::Ref> new_png(PngValue v);
pyapi::PyResult<pyapi::Ref> new_calculation(CalculationValue v);
pyapi::PyResult<pyapi::Ref> new_mutation(MutationValue&& v);
pyapi::PyResult<pyapi::Ref> new_history(HistoryValue v);
pyapi::PyResult<pyapi::Ref> new_proposal(ProposalValue v);
pyapi::PyResult<pyapi::Ref> new_proposed_edit(ProposedEditValue v);

// The text of a cell in a Mutation list: bare A1 on the active sheet, else "{sheet}!{A1}".
std::string cell_text(const CellAddress& a, SheetId active, const std::vector<std::string>& sheet_names);
MutationValue mutation_value(bool applied, std::vector<CellAddress>&& changed, std::vector<CellAddress>&& cycles,
                             std::vector<CellAddress>&& limited, SheetId active, const std::vector<Sheet>& sheets);

}  // namespace qx::module
