/*
 * Turns the JSON text of an edit request into an EditRequest and stops at the first error. The
 * outer record is streamed from a json::Reader, while each step is first read whole into a
 * json::Value, because its `op` decides which other fields it may have and can come after them.
 * Enums are read by finding a name in a table and casting its position, so the order of those
 * tables must match the enums. Records inside a step that may be given as arrays take their items
 * in a fixed order. read_edit_request wraps the parse error for the engine, and source_text maps a
 * source back to its name.
 */
#include "requests/edit_request.h"

#include "requests/members.h"

namespace qx::requests {

namespace {

using json::Res;
using json::Value;

// The position here is the field number that read_document switches on, with steps falling to the
// default case.
constexpr std::string_view kRequestFields[] = {"expectVersion", "source", "history", "calculation", "steps"};
// Used in both directions: read_document casts the position to EditSource, and source_text indexes
// with it.
constexpr std::string_view kSources[] = {"host", "agent"};
constexpr std::string_view kHistories[] = {"separate", "none"};
constexpr std::string_view kCalculationFields[] = {"nowSerial"};
constexpr std::string_view kOps[] = {"setCellInputs", "setFormulas", "setNumberFormat", "patchStyle"};
// Runs parallel to kOps: setNumberFormat is at 2 there and its field `format` is at 2 here. A new
// operation needs an entry in both.
constexpr std::string_view kSecondKeys[] = {"inputs", "formulas", "format", "patch"};
constexpr std::string_view kGuardFields[] = {"cells"};
// The order serves twice, as the field number in read_cell_guard_field and as the item's place
// when a guard is given as an array.
constexpr std::string_view kCellGuardFields[] = {"value", "formula", "displayText"};
// read_cell_value switches on these positions: 0 is empty and 4, error, is what is left after the
// switch.
constexpr std::string_view kValueKinds[] = {"empty", "number", "text", "bool", "error"};
// The position is cast straight to ErrorCode, so inserting a text in the middle would shift the
// codes after it.
constexpr std::string_view kErrorTexts[] = {"#DIV/0!", "#N/A", "#NAME?", "#NULL!", "#NUM!",
                                            "#REF!",   "#VALUE!", "#SPILL!", "#CALC!"};
constexpr std::string_view kFormatTypes[] = {"automatic", "plainText",  "number", "percent",
                                             "scientific", "currency",  "date",   "time",
                                             "custom",    "increaseDecimal", "decreaseDecimal"};

constexpr json::RecordSpec kRequestSpec{"struct EditRequest", "struct EditRequest with 5 elements", kRequestFields,
                                        0b10001, 0b01110};
constexpr json::RecordSpec kCalculationSpec{"struct CalculationRequest", "struct CalculationRequest with 1 element",
                                            kCalculationFields, 0, 0b1};

// A tag given as a text; anything else is not a variant identifier.
Res<size_t> tag_of(const Value& tag, json::Names variants) {
  if (!tag.is_string()) return Err{json::invalid_type(tag.unexpected(), "variant identifier")};
  for (size_t k = 0; k < variants.size(); ++k)
    if (variants[k] == tag.as_string()) return k;
  return Err{json::unknown_variant(tag.as_string(), variants)};
}

// Rows may differ in length and may be empty; no rectangle is enforced here. The first entry that
// fails ends the whole read.
template <class T, class F>
Res<std::vector<std::vector<T>>> read_grid(const Value& v, F&& entry) {
  if (!v.is_array()) return Err{json::invalid_type(v.unexpected(), "a sequence")};
  std::vector<std::vector<T>> out;
  out.reserve(v.as_array().size());
  for (const Value& row : v.as_array()) {
    if (!row.is_array()) return Err{json::invalid_type(row.unexpected(), "a sequence")};
    std::vector<T>& cells = out.emplace_back();
    cells.reserve(row.as_array().size());
    for (const Value& x : row.as_array()) cells.push_back(QX_TRY(entry(x)));
  }
  return out;
}

Res<TextGrid> read_text_grid(const Value& v) {
  return read_grid<std::string>(v, [](const Value& x) { return members::string(x); });
}

// Accepts {"kind": "number", "value": 5} and the array form ["number", 5]. Other members, or items
// past the second, are not looked at.
Res<CellValue> read_cell_value(const Value& v) {
  const Value* tag = nullptr;
  const Value* data = nullptr;
  if (v.is_object()) {
    tag = v.find("kind");
    if (!tag) return Err{json::missing_field("kind")};
    data = v.find("value");
  } else if (v.is_array()) {
    const Value::Array& a = v.as_array();
    if (a.empty()) return Err{json::missing_field("kind")};
    tag = &a[0];
    if (a.size() > 1) data = &a[1];
  } else {
    return Err{json::invalid_type(v.unexpected(), "internally tagged enum CellValue")};
  }
  const size_t kind = QX_TRY(tag_of(*tag, kValueKinds));
  // Returns before the check for `value`, so an empty cell needs none and one that is given is
  // ignored.
  if (kind == 0) return CellValue();
  if (!data) return Err{json::missing_field("value")};
  switch (kind) {
    case 1: return CellValue::number(QX_TRY(members::f64(*data)));
    case 2: return CellValue::text(QX_TRY(members::string(*data)));
    case 3:
      if (!data->is_bool()) return Err{json::invalid_type(data->unexpected(), "a boolean")};
      return CellValue::boolean(data->as_bool());
    default: break;
  }
  // Only kind 4 gets here, because tag_of has already refused names outside the table.
  const size_t code = QX_TRY(members::unit_variant(*data, kErrorTexts));
  return CellValue::error(static_cast<ErrorCode>(code));
}

Res<void> read_cell_guard_field(CellGuard& g, size_t k, const Value& x) {
  switch (k) {
    case 0:
      // Null leaves the value unset, the same as leaving the field out. The display text below
      // works alike.
      if (!x.is_null()) g.value = QX_TRY(read_cell_value(x));
      break;
    case 1:
      // Unlike the other two fields, null has a meaning of its own here: it asks that the cell
      // have no formula. Leaving the field out keeps formula_check at its default.
      if (x.is_null()) {
        g.formula_check = CellGuard::FormulaCheck::NoFormula;
      } else {
        g.formula = QX_TRY(members::string(x));
        g.formula_check = CellGuard::FormulaCheck::Text;
      }
      break;
    default:
      if (!x.is_null()) g.display_text = QX_TRY(members::string(x));
      break;
  }
  return {};
}

Res<CellGuard> read_cell_guard(const Value& v) {
  CellGuard g;
  auto field = [&](size_t k, const Value& x) { return read_cell_guard_field(g, k, x); };
  if (v.is_object()) {
    QX_CHECK(members::each(v.as_object(), kCellGuardFields, false, false, field));
    return g;
  }
  if (!v.is_array()) return Err{json::invalid_type(v.unexpected(), "struct CellGuard")};
  const Value::Array& a = v.as_array();
  // A short array leaves the later fields unset: [null, null] sets no value, asks for no formula
  // and gives no display text. The length is checked afterwards, so a bad item among the first
  // three is reported before surplus ones.
  for (size_t k = 0; k < a.size() && k < 3; ++k) QX_CHECK(field(k, a[k]));
  QX_CHECK(members::at_most(a, 3));
  return g;
}

// Takes {"cells": grid} or an array holding just the grid. `cells` is required either way: through
// the seen bit for an object, through the empty check for an array.
Res<GuardGrid> read_step_guard(const Value& v) {
  auto cells = [](const Value& x) { return read_grid<CellGuard>(x, read_cell_guard); };
  if (v.is_object()) {
    GuardGrid out;
    const uint64_t seen = QX_TRY(members::each(v.as_object(), kGuardFields, false, false,
                                               [&](size_t, const Value& x) -> Res<void> {
                                                 out = QX_TRY(cells(x));
                                                 return {};
                                               }));
    QX_CHECK(members::require(seen, 0b1, kGuardFields));
    return out;
  }
  if (!v.is_array()) return Err{json::invalid_type(v.unexpected(), "struct StepGuard")};
  const Value::Array& a = v.as_array();
  if (a.empty()) return Err{json::invalid_length(0, "struct StepGuard with 1 element")};
  GuardGrid out = QX_TRY(cells(a[0]));
  QX_CHECK(members::at_most(a, 1));
  return out;
}

// Three shapes are accepted: "percent", {"type": "percent"} and ["percent"]. A bare "custom"
// passes the tag lookup but then fails for want of a pattern, which only the other two shapes can
// carry.
Res<NumberFormatMutation> read_number_format_mutation(const Value& v) {
  const Value* tag = nullptr;
  const Value* pattern = nullptr;
  Value bare;
  if (v.is_string()) {
    bare = v;
    tag = &bare;
  } else if (v.is_object()) {
    tag = v.find("type");
    if (!tag) return Err{json::missing_field("type")};
    pattern = v.find("pattern");
  } else if (v.is_array()) {
    const Value::Array& a = v.as_array();
    if (a.empty()) return Err{json::missing_field("type")};
    tag = &a[0];
    if (a.size() > 1) pattern = &a[1];
  } else {
    return Err{json::invalid_type(v.unexpected(), "internally tagged enum NumberFormatMutation")};
  }
  NumberFormatMutation out;
  out.kind = static_cast<NumberFormatMutation::Kind>(QX_TRY(tag_of(*tag, kFormatTypes)));
  // A pattern given with another type is ignored without being checked.
  if (out.kind == NumberFormatMutation::Kind::Custom) {
    if (!pattern) return Err{json::missing_field("pattern")};
    out.pattern = QX_TRY(members::string(*pattern));
  }
  return out;
}

Res<EditStep> read_edit_step(const Value& v) {
  if (!v.is_object()) return Err{json::custom("an edit step must be an object")};
  EditStep step;
  // A null guard is the same as none. The guard is read ahead of `op`, so when both are wrong its
  // error is the one reported.
  if (const Value* expect = v.find("expect"); expect && !expect->is_null()) step.expect = QX_TRY(read_step_guard(*expect));
  const Value* op = v.find("op");
  if (!op) return Err{json::missing_field("op")};
  step.kind = static_cast<EditStep::Kind>(QX_TRY(tag_of(*op, kOps)));
  // Each operation has exactly one field besides the target, and `op` must be known before that
  // field can be named or read.
  const std::string_view second = kSecondKeys[static_cast<size_t>(step.kind)];
  const std::string_view fields[] = {"target", second};
  uint64_t seen = 0;
  for (const json::Member* m : json::map_view(v.as_object())) {
    if (m->key == "op" || m->key == "expect") continue;
    if (m->key == "target") {
      step.target = QX_TRY(read_range_target(m->value, false));
      // Bit 1 records the target and bit 2 the operation's own field, in the order of `fields`, so
      // the require call at the end can name the missing one.
      seen |= 1;
      continue;
    }
    // Another operation's field is unknown here: `formulas` in a setCellInputs step is refused,
    // and the error lists only `target` and `inputs`.
    if (m->key != second) return Err{json::unknown_field(m->key, fields)};
    seen |= 2;
    switch (step.kind) {
      case EditStep::Kind::SetCellInputs:
      // Both text operations store their grid in `texts`; step.kind alone tells inputs from
      // formulas.
      case EditStep::Kind::SetFormulas: step.texts = QX_TRY(read_text_grid(m->value)); break;
      case EditStep::Kind::SetNumberFormat: step.format = QX_TRY(read_number_format_mutation(m->value)); break;
      case EditStep::Kind::PatchStyle: step.patch = QX_TRY(read_style_patch(m->value)); break;
    }
  }
  QX_CHECK(members::require(seen, 0b11, fields));
  return step;
}

Res<EditRequest> read_document(std::string_view text) {
  json::Reader r(text);
  EditRequest out;
  auto rec = QX_TRY(r.begin_record(kRequestSpec));
  for (int f; (f = QX_TRY(rec.next())) >= 0;) {
    switch (f) {
      case 0: out.expect_version = QX_TRY(r.read_string()); break;
      case 1: out.source = static_cast<EditSource>(QX_TRY(r.read_unit_variant(kSources))); break;
      case 2: out.history = static_cast<HistoryMode>(QX_TRY(r.read_unit_variant(kHistories))); break;
      case 3: {
        auto calc = QX_TRY(r.begin_record(kCalculationSpec));
        // The record has a single field, so its number g need not be looked at. Null leaves
        // now_serial as it was.
        for (int g; (g = QX_TRY(calc.next())) >= 0;)
          if (!QX_TRY(r.read_null_if())) out.now_serial = QX_TRY(r.read_f64());
        break;
      }
      default: {
        json::Reader::Seq seq = QX_TRY(r.begin_array());
        while (QX_TRY(seq.next())) {
          Value step = QX_TRY(json::read_value(r));
          auto converted = read_edit_step(step);
          // The conversion works on the Value, after the reader has gone past the step, so its
          // error goes through seq.locate before it is returned.
          if (!converted) return Err{seq.locate(std::move(converted).error())};
          out.steps.push_back(std::move(converted).value());
        }
        break;
      }
    }
  }
  QX_CHECK(r.finish());
  return out;
}

}  // namespace

// A request that cannot be read comes back as an InvalidRequest engine error. validate_edits and
// apply_edits pass it on as such, unlike an overlong text, which they turn into an answer before
// parsing.
Result<EditRequest, EngineError> read_edit_request(std::string_view text) {
  auto read = read_document(text);
  if (!read) return Err{EngineError{EngineError::InvalidRequest{std::move(read).error()}}};
  return std::move(read).value();
}

std::string_view source_text(EditSource s) { return kSources[static_cast<size_t>(s)]; }

}  // namespace qx::requests
