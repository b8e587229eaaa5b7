/*
 * Turns the Python arguments that name sheets, cells and ranges into model values, or into the
 * exception the caller should see. The edit-list converters build on convert_sheet and
 * convert_cell, so a bad address gives the same message alone or inside a list. Nothing here
 * changes the workbook, so a failed conversion leaves it untouched.
 */
#include "module/convert.h"

#include "base/text.h"
#include "module/exceptions.h"
#include "model/quote.h"

namespace qx::module {

using pyapi::Error;
using pyapi::PyResult;
using pyapi::Ref;

PyResult<SheetId> convert_sheet(const std::vector<Sheet>& sheets, PyObject* sheet) {
  // bool is a subclass of int in Python, so this test must precede PyLong_Check, or True would
  // select sheet 1.
  if (Py_TYPE(sheet) == &PyBool_Type)
    return Err{Error::type_error("sheet must be a name (str) or an index (int), not bool")};
  if (PyUnicode_Check(sheet)) {
    Py_ssize_t len = 0;
    const char* s = PyUnicode_AsUTF8AndSize(sheet, &len);
    if (s) {
      std::string_view name(s, static_cast<size_t>(len));
      if (auto i = workbook::sheet_index_by_name(sheets, name)) return *i;
      return Err{Error::key_error("no sheet named " + quote_input(name))};
    }
    return Err{Error::fetch()};  // a lone surrogate: the interpreter's encoding error
  }
  if (PyLong_Check(sheet)) {
    const std::string count = std::to_string(sheets.size());
    unsigned long long v = PyLong_AsUnsignedLongLong(sheet);
    // The all-ones value is also the legal result for 2**64-1, so only a pending error proves
    // failure. Negative ints and those from 2**64 up land here and become an IndexError instead of
    // Python's OverflowError.
    if (v == static_cast<unsigned long long>(-1) && PyErr_Occurred()) {
      // The pending error has to go before PyObject_Str runs, as Python code must not be called
      // with an exception set.
      PyErr_Clear();
      Ref text = Ref::steal(PyObject_Str(sheet));
      std::string shown;
      if (text) {
        if (auto t = pyapi::to_utf8(text.get())) shown = std::move(t).value();
      } else {
        // Python may refuse to print a very long int; the message is then built without its
        // digits.
        PyErr_Clear();
      }
      return Err{Error::index_error("sheet index " + text::shown(shown) + " out of range for " + count + " sheet(s)")};
    }
    // Compared at full width, before the cast to SheetId can cut off high bits. With 3 sheets, 0
    // to 2 pass and 3 fails; with none, every index fails.
    if (v >= sheets.size())
      return Err{Error::index_error("sheet index " + std::to_string(v) + " out of range for " + count + " sheet(s)")};
    return static_cast<SheetId>(v);
  }
  return Err{Error::type_error("sheet must be a name (str) or an index (int)")};
}

namespace {


}  // namespace

PyResult<CellRef> convert_cell(std::string_view text) {
  // Only the parser sees the upper-cased copy: "b2" is read as "B2", but an error quotes the text
  // as typed.
  auto r = CellRef::parse_a1(text::ascii_uppered(text));
  if (!r) return Err{raise_range("invalid cell " + quote_input(text) + ": " + std::string(message(r.error())))};
  return *r;
}

PyResult<CellRange> convert_range(std::string_view text) {
  auto r = CellRange::parse_a1(text::ascii_uppered(text));
  if (!r) return Err{raise_range("invalid range " + quote_input(text) + ": " + std::string(message(r.error())))};
  return *r;
}

// Keeps the order and any repeated addresses. The first bad address ends the conversion, and no
// partial list is returned.
PyResult<std::vector<CellEdit>> convert_edit_pairs(const std::vector<std::pair<std::string, std::string>>& edits) {
  std::vector<CellEdit> out;
  out.reserve(edits.size());
  for (const auto& [address, value] : edits) {
    CellRef cell = QX_TRY(convert_cell(address));
    out.push_back({cell, value});
  }
  return out;
}

PyResult<std::vector<SheetCellEdit>> convert_edit_triples(const std::vector<Sheet>& sheets,
                                                          const std::vector<pyapi::ObjectStrStr>& edits) {
  std::vector<SheetCellEdit> out;
  out.reserve(edits.size());
  for (const auto& e : edits) {
    // The sheet is converted before the cell, so when both are wrong the caller hears about the
    // sheet.
    SheetId sheet = QX_TRY(convert_sheet(sheets, e.first.get()));
    CellRef cell = QX_TRY(convert_cell(e.second));
    out.push_back({sheet, cell, e.third});
  }
  return out;
}

PyResult<std::optional<uint32_t>> convert_optional_uint32(PyObject* o, std::string_view name) {
  return pyapi::arg_opt_u32(o, name);
}

}  // namespace qx::module
