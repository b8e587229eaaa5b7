/*
 * Reads the JSON text of the export records back into their structs, from a whole document down to
 * a single anchor or value. Plain records are read field by field straight from the Reader, with
 * field numbers that are positions in a name table. Anchors and values are tagged by a kind that
 * may come after the members it governs, so they are first held as json::Value and decoded once
 * the kind is known. Errors from that second step have no position, and the enclosing record
 * supplies one through in(). The first failure ends the read, and no partial record is returned.
 */
#include "structured/read.h"

#include "json/value.h"

namespace qx::structured {
namespace {

using json::Error;
using json::Names;
using json::Reader;
using json::Res;
using json::Value;

// A field's failure that carries no position yet takes the one the enclosing record gives it.
template <class T>
Res<T> in(Reader::Record& rec, Res<T> x) {
  // Held values are decoded after their text has been consumed, so their errors cannot tell where
  // they arose; the record being read can.
  if (!x) return Err{rec.locate(std::move(x).error())};
  return x;
}

// Returns names.size() when nothing matches, so a caller must compare before using the result as
// an index. Matching is exact, byte for byte.
size_t find_name(Names names, std::string_view s) {
  for (size_t k = 0; k < names.size(); ++k)
    if (names[k] == s) return k;
  return names.size();
}

// Gives "1 element in sequence" for 1 and the plural for other counts, 0 included.
std::string in_sequence(size_t n) { return std::to_string(n) + (n == 1 ? " element in sequence" : " elements in sequence"); }

// --- values straight from the text

Res<std::optional<std::string>> opt_string(Reader& r) {
  if (QX_TRY(r.read_null_if())) return std::optional<std::string>();
  return std::optional<std::string>(QX_TRY(r.read_string()));
}

Res<std::vector<std::string>> read_string_list(Reader& r) {
  std::vector<std::string> out;
  // The callback reads one element from the same Reader; a failure in it leaves the function and
  // drops what was gathered so far.
  QX_CHECK(r.read_array([&]() -> Res<void> {
    std::string s = QX_TRY(r.read_string());
    out.push_back(std::move(s));
    return {};
  }));
  return out;
}

Res<std::vector<uint32_t>> read_path(Reader& r) {
  std::vector<uint32_t> out;
  QX_CHECK(r.read_array([&]() -> Res<void> {
    uint32_t v = QX_TRY(r.read_u32());
    out.push_back(v);
    return {};
  }));
  return out;
}

template <class E, size_t N>
Res<E> read_enum(Reader& r, const std::string_view (&texts)[N]) {
  // The position in the text table becomes the enum value, so table and enum must keep the same
  // order. Adding a text in the middle of one without the other shifts the meaning of those after
  // it.
  size_t k = QX_TRY(r.read_unit_variant(texts));
  return static_cast<E>(k);
}

template <class T, class F>
Res<std::vector<T>> read_list(Reader& r, F&& one) {
  // The element reader has to consume exactly one element per call. An empty array gives an empty
  // vector.
  std::vector<T> out;
  QX_CHECK(r.read_array([&]() -> Res<void> {
    T x = QX_TRY(one(r));
    out.push_back(std::move(x));
    return {};
  }));
  return out;
}

// --- held values (the members of a tagged record, taken in before its kind is known)

struct Payload {
  // One of the two pointers is set, and it says which form the record had. Both point into a held
  // Value, which must outlive the Payload.
  const Value::Object* members = nullptr;  // object form
  const Value::Array* values = nullptr;    // array form
};

// Reads the held fields: `field(i, value)` for each, in order; then the required ones.
template <class F>
Res<void> read_fields(const Payload& p, Names fields, uint64_t required, std::string_view short_text, F&& field) {
  // In array form the position is the field number and the required mask is not consulted: an
  // optional field must still be present, as null. For a defined-name anchor holding "Total" and
  // null after the kind, fields 0 and 1 are decoded, then i = 2 reaches the size 2 and the length
  // error is given.
  if (p.values) {
    const Value::Array& a = *p.values;
    for (size_t i = 0; i < fields.size(); ++i) {
      // Tested inside the loop, so a wrong type in an early element is reported ahead of a missing
      // later one.
      if (i >= a.size()) return Err{json::invalid_length(i, short_text)};
      QX_CHECK(field(i, a[i]));
    }
    // Surplus elements are refused after the known fields have been decoded. The size leaves out
    // the kind, which read_tagged has already taken off the front.
    if (a.size() > fields.size()) return Err{json::invalid_length(a.size(), in_sequence(fields.size()))};
    return {};
  }
  // Bit k is set once field k has been met. One 64-bit word serves, so a field table may have at
  // most 64 names.
  uint64_t seen = 0;
  for (const json::Member& m : *p.members) {
    size_t k = find_name(fields, m.key);
    // An unknown name is an error, not skipped. This and the duplicate test come before the value
    // is decoded, so they win over a bad value in the same member.
    if (k == fields.size()) return Err{json::unknown_field(m.key, fields)};
    if ((seen >> k) & 1) return Err{json::duplicate_field(fields[k])};
    seen |= uint64_t{1} << k;
    QX_CHECK(field(k, m.value));
  }
  // The first missing field in table order is the one reported. With the mask 0b101 and only field
  // 0 seen, k = 1 is passed over as optional and k = 2 fails.
  for (size_t k = 0; k < fields.size(); ++k)
    if (((required >> k) & 1) && !((seen >> k) & 1)) return Err{json::missing_field(fields[k])};
  return {};
}

// Copies the text out, because the held value is gone once read_anchor or read_export_value
// returns.
Res<std::string> held_string(const Value& v) {
  std::string_view s = QX_TRY(json::get_str(v));
  return std::string(s);
}

// The held counterpart of read_path; an element that is not a u32 fails the whole path.
Res<std::vector<uint32_t>> held_path(const Value& v) {
  if (!v.is_array()) return Err{json::invalid_type(v.unexpected(), "a sequence")};
  std::vector<uint32_t> out;
  for (const Value& e : v.as_array()) {
    uint32_t x = QX_TRY(json::get_u32(e));
    out.push_back(x);
  }
  return out;
}

// Serves both held_identity and kIdentitySpec. A change of order here must be made in the index
// chains of held_identity and read_sheet_identity together.
constexpr std::string_view kIdentityFields[] = {"sheetId", "index", "name"};

// A sheet identity nested in an anchor may itself be an object or an array, whichever form the
// anchor has. Both go through read_fields under the same rules.
Res<XlsxSheetIdentity> held_identity(const Value& v) {
  Payload p;
  if (v.is_array()) p.values = &v.as_array();
  else if (v.is_object()) p.members = &v.as_object();
  else return Err{json::invalid_type(v.unexpected(), "struct XlsxSheetIdentity")};
  XlsxSheetIdentity out;
  QX_CHECK(read_fields(p, kIdentityFields, 0b111, "struct XlsxSheetIdentity with 3 elements",
                       [&](size_t i, const Value& x) -> Res<void> {
                         if (i == 0) out.sheetId = QX_TRY(held_string(x));
                         else if (i == 1) out.index = QX_TRY(json::get_u32(x));
                         else out.name = QX_TRY(held_string(x));
                         return {};
                       }));
  return out;
}

// Null gives an empty optional; in an object the member may also be left out, and then this is not
// called.
Res<std::optional<XlsxSheetIdentity>> held_optional_identity(const Value& v) {
  if (v.is_null()) return std::optional<XlsxSheetIdentity>();
  XlsxSheetIdentity s = QX_TRY(held_identity(v));
  return std::optional<XlsxSheetIdentity>(std::move(s));
}

// The position is cast to ErrorCode, so the order must be that of the enum.
constexpr std::string_view kErrorTexts[] = {"#DIV/0!", "#N/A",   "#NAME?",  "#NULL!", "#NUM!",
                                            "#REF!",   "#VALUE!", "#SPILL!", "#CALC!"};

// Takes an error either as a bare string or as an object whose single key is the error text. Thus
// "#REF!" and {"#REF!": null} both match position 5 and give the same code.
Res<ErrorCode> held_error_code(const Value& v) {
  auto match = [](std::string_view s) -> Res<ErrorCode> {
    size_t k = find_name(kErrorTexts, s);
    if (k == std::size(kErrorTexts)) return Err{json::unknown_variant(s, kErrorTexts)};
    return static_cast<ErrorCode>(k);
  };
  if (v.is_string()) return match(v.as_string());
  if (!v.is_object()) return Err{json::invalid_type(v.unexpected(), "string or map")};
  const Value::Object& o = v.as_object();
  // Checked before o[0] is touched, so an empty object is refused here too.
  if (o.size() != 1) return Err{json::invalid_value(json::Unexpected::map(), "map with a single key")};
  // The key is matched before its content is looked at, so an unknown error text is reported ahead
  // of bad content.
  ErrorCode code = QX_TRY(match(o[0].key));
  const Value& unit = o[0].value;
  // The content may be null or an empty object; an empty array is refused.
  if (!unit.is_null() && !(unit.is_object() && unit.as_object().empty()))
    return Err{json::invalid_type(unit.unexpected(), "unit")};
  return code;
}

// --- tagged records

struct Tagged {
  // Position in the kinds table given to read_tagged; anchor_from and value_from select on it.
  size_t kind = 0;
  Value held;  // an object (object form) or an array (the elements after the kind)
  Payload payload() const {
    Payload p;
    // read_tagged stores either an array or an object, so what is not an array is taken as an
    // object here. The pointers refer to this Tagged, which must stay in place while the Payload
    // is in use.
    if (held.is_array()) p.values = &held.as_array();
    else p.members = &held.as_object();
    return p;
  }
};

// Returns the position of the kind in the given table. An unknown kind fails at once, even when
// members already held are faulty in ways that read_fields would report.
Res<size_t> match_kind(Reader& r, Names kinds) {
  if (r.peek() != '"') return Err{r.invalid_type_here("variant identifier")};
  std::string_view s = QX_TRY(r.read_str());
  size_t k = find_name(kinds, s);
  if (k == kinds.size()) return Err{r.at_consumed(json::unknown_variant(s, kinds))};
  return k;
}

// Takes the whole record in: the kind read at once, every other member held until it ends.
Res<Tagged> read_tagged(Reader& r, Names kinds, std::string_view expected) {
  Tagged t;
  char c = r.peek();
  if (c == '{') {
    auto m = QX_TRY(r.begin_object(expected));
    bool have_kind = false;
    Value::Object held;
    for (;;) {
      std::optional<std::string_view> key = QX_TRY(m.next());
      if (!key) break;
      // The kind may stand anywhere among the members. A second one is refused as soon as its key
      // is met, before its value is read.
      if (*key == "kind") {
        if (have_kind) {
          r.peek();
          return Err{r.at_consumed(json::duplicate_field("kind"))};
        }
        QX_CHECK(m.colon());
        t.kind = QX_TRY(match_kind(r, kinds));
        have_kind = true;
        continue;
      }
      // The held member owns its key, so the view is copied before the reader moves on to the
      // value.
      std::string k(*key);
      QX_CHECK(m.colon());
      // Members are kept unjudged: which names are allowed depends on a kind that may still be to
      // come. Unknown and duplicate names are found later, by read_fields.
      Value v = QX_TRY(json::read_value(r));
      held.push_back(json::Member{std::move(k), std::move(v)});
    }
    // Reached when the object ends without a kind, so {} fails here, as does an object whose other
    // members were well formed.
    if (!have_kind) return Err{r.at_consumed(json::missing_field("kind"))};
    t.held = Value(std::move(held));
    return t;
  }
  if (c == '[') {
    auto seq = QX_TRY(r.begin_array(expected));
    // An empty array is reported as a missing kind, not as a wrong length.
    if (!QX_TRY(seq.next())) return Err{r.at_consumed(json::missing_field("kind"))};
    t.kind = QX_TRY(match_kind(r, kinds));
    Value::Array held;
    // What follows the kind is held from index 0, so held element i is field i of the variant.
    while (QX_TRY(seq.next())) {
      Value v = QX_TRY(json::read_value(r));
      held.push_back(std::move(v));
    }
    t.held = Value(std::move(held));
    return t;
  }
  return Err{r.invalid_type_here(expected)};
}

constexpr std::string_view kSheetAnchorFields[] = {"sheet"};
// Shared by the cell and range anchors, whose members are the same.
constexpr std::string_view kCellAnchorFields[] = {"sheet", "a1"};
constexpr std::string_view kNameAnchorFields[] = {"name", "localSheet", "ordinal"};
// Shared by the source-part anchor and kSourceSpec; anchor_from and read_source_part both depend
// on this order.
constexpr std::string_view kSourceFields[] = {"part", "partSha256", "path"};

// Builds the anchor for a kind numbered as in kAnchorKindTexts, so the case numbers must follow
// that table. Strings are copied out of the held values, which lets the caller drop t afterwards.
Res<XlsxAnchor> anchor_from(const Tagged& t) {
  const Payload p = t.payload();
  switch (t.kind) {
    case 0: {
      XlsxAnchor::Sheet s;
      QX_CHECK(read_fields(p, kSheetAnchorFields, 0b1, "struct variant XlsxAnchor::Sheet with 1 element",
                           [&](size_t, const Value& v) -> Res<void> {
                             s.sheet = QX_TRY(held_identity(v));
                             return {};
                           }));
      return XlsxAnchor{std::move(s)};
    }
    case 1:
    // Cell and range are decoded alike; they differ in the text of a length error and in the
    // factory called at the end.
    case 2: {
      XlsxSheetIdentity sheet;
      std::string a1;
      const bool cell = t.kind == 1;
      QX_CHECK(read_fields(p, kCellAnchorFields, 0b11,
                           cell ? "struct variant XlsxAnchor::Cell with 2 elements"
                                : "struct variant XlsxAnchor::Range with 2 elements",
                           [&](size_t i, const Value& v) -> Res<void> {
                             if (i == 0) sheet = QX_TRY(held_identity(v));
                             else a1 = QX_TRY(held_string(v));
                             return {};
                           }));
      return cell ? XlsxAnchor::cell(std::move(sheet), std::move(a1)) : XlsxAnchor::range(std::move(sheet), std::move(a1));
    }
    case 3: {
      XlsxAnchor::DefinedName n;
      // The mask leaves out bit 1: an object may omit localSheet, while an array must carry it,
      // null if there is none.
      QX_CHECK(read_fields(p, kNameAnchorFields, 0b101, "struct variant XlsxAnchor::DefinedName with 3 elements",
                           [&](size_t i, const Value& v) -> Res<void> {
                             if (i == 0) n.name = QX_TRY(held_string(v));
                             else if (i == 1) n.localSheet = QX_TRY(held_optional_identity(v));
                             else n.ordinal = QX_TRY(json::get_u32(v));
                             return {};
                           }));
      return XlsxAnchor{std::move(n)};
    }
    // Takes the kinds from 4 on, so a kind appended to the table needs its own case ahead of this
    // one.
    default: {
      XlsxSourcePart s;
      QX_CHECK(read_fields(p, kSourceFields, 0b111, "struct variant XlsxAnchor::SourcePart with 3 elements",
                           [&](size_t i, const Value& v) -> Res<void> {
                             if (i == 0) s.part = QX_TRY(held_string(v));
                             else if (i == 1) s.partSha256 = QX_TRY(held_string(v));
                             else s.path = QX_TRY(held_path(v));
                             return {};
                           }));
      return XlsxAnchor{std::move(s)};
    }
  }
}

constexpr std::string_view kValueFields[] = {"value"};
constexpr std::string_view kReasonFields[] = {"reason"};
// Indexed by the kind number, so it must stay in step with kValueKindTexts and
// XlsxExportValue::Kind. value_from returns for Empty before looking here.
constexpr std::string_view kValueShortTexts[] = {
    "", "struct variant XlsxExportValue::Number with 1 element", "struct variant XlsxExportValue::Text with 1 element",
    "struct variant XlsxExportValue::Bool with 1 element", "struct variant XlsxExportValue::Error with 1 element",
    "struct variant XlsxExportValue::Unavailable with 1 element"};

Res<XlsxExportValue> value_from(const Tagged& t) {
  using K = XlsxExportValue::Kind;
  const Payload p = t.payload();
  XlsxExportValue out;
  // The table position becomes the enum value; kValueKindTexts and Kind must have the same order.
  out.kind = static_cast<K>(t.kind);
  if (out.kind == K::Empty) {
    // An empty value has no fields, so in array form an element after the kind is a length error.
    // In object form, other members are passed over without an error, unlike in the other kinds,
    // where read_fields refuses unknown names.
    if (p.values && !p.values->empty()) return Err{json::invalid_length(p.values->size(), in_sequence(0))};
    return out;
  }
  Names fields = out.kind == K::Unavailable ? Names(kReasonFields) : Names(kValueFields);
  QX_CHECK(read_fields(p, fields, 0b1, kValueShortTexts[t.kind], [&](size_t, const Value& v) -> Res<void> {
    switch (out.kind) {
      case K::Number: out.number = QX_TRY(json::get_f64(v)); break;
      case K::Bool: out.boolean = QX_TRY(json::get_bool(v)); break;
      case K::Error: out.error = QX_TRY(held_error_code(v)); break;
      // Text and Unavailable both end in out.text: for the latter it holds the reason, and the
      // kind tells them apart.
      default: out.text = QX_TRY(held_string(v)); break;
    }
    return {};
  }));
  return out;
}

Res<std::optional<XlsxAnchor>> read_optional_anchor(Reader& r) {
  // Peeking leaves the text unread, so read_anchor still sees the start of the record. A word that
  // begins with n but is not null fails in read_null.
  if (r.peek() == 'n') {
    QX_CHECK(r.read_null());
    return std::optional<XlsxAnchor>();
  }
  XlsxAnchor a = QX_TRY(read_anchor(r));
  return std::optional<XlsxAnchor>(std::move(a));
}

// --- records read straight from the text

constexpr std::string_view kCellMergeFields[] = {"range", "origin"};
// In the masks of these specs bit k stands for field k of the name table, and a set bit makes the
// field required.
constexpr json::RecordSpec kCellMergeSpec{"struct XlsxCellMerge", "struct XlsxCellMerge with 2 elements",
                                          kCellMergeFields, 0b11};
constexpr json::RecordSpec kSourceSpec{"struct XlsxSourcePart", "struct XlsxSourcePart with 3 elements", kSourceFields,
                                       0b111};
constexpr json::RecordSpec kIdentitySpec{"struct XlsxSheetIdentity", "struct XlsxSheetIdentity with 3 elements",
                                         kIdentityFields, 0b111};

// A null and a missing merge both leave the cell without one, since the field is optional in
// kCellSpec.
Res<std::optional<XlsxCellMerge>> read_cell_merge(Reader& r) {
  if (QX_TRY(r.read_null_if())) return std::optional<XlsxCellMerge>();
  auto rec = QX_TRY(r.begin_record(kCellMergeSpec));
  XlsxCellMerge out;
  for (int f; (f = QX_TRY(rec.next())) >= 0;) {
    if (f == 0) out.range = QX_TRY(r.read_string());
    else out.origin = QX_TRY(r.read_bool());
  }
  return std::optional<XlsxCellMerge>(std::move(out));
}

// The same members as the source-part anchor, here read straight from the text because no kind has
// to be awaited.
Res<std::optional<XlsxSourcePart>> read_source_part(Reader& r) {
  if (QX_TRY(r.read_null_if())) return std::optional<XlsxSourcePart>();
  auto rec = QX_TRY(r.begin_record(kSourceSpec));
  XlsxSourcePart out;
  for (int f; (f = QX_TRY(rec.next())) >= 0;) {
    if (f == 0) out.part = QX_TRY(r.read_string());
    else if (f == 1) out.partSha256 = QX_TRY(r.read_string());
    else out.path = QX_TRY(read_path(r));
  }
  return std::optional<XlsxSourcePart>(std::move(out));
}

// Reads what held_identity reads, but from the text, so its errors come from the reader itself.
Res<std::optional<XlsxSheetIdentity>> read_sheet_identity(Reader& r) {
  if (QX_TRY(r.read_null_if())) return std::optional<XlsxSheetIdentity>();
  auto rec = QX_TRY(r.begin_record(kIdentitySpec));
  XlsxSheetIdentity out;
  for (int f; (f = QX_TRY(rec.next())) >= 0;) {
    if (f == 0) out.sheetId = QX_TRY(r.read_string());
    else if (f == 1) out.index = QX_TRY(r.read_u32());
    else out.name = QX_TRY(r.read_string());
  }
  return std::optional<XlsxSheetIdentity>(std::move(out));
}

Res<std::optional<XlsxFormulaResult>> read_formula_result(Reader& r) {
  if (r.peek() == 'n') {
    QX_CHECK(r.read_null());
    return std::optional<XlsxFormulaResult>();
  }
  XlsxFormulaResult f = QX_TRY(read_enum<XlsxFormulaResult>(r, kFormulaResultTexts));
  return std::optional<XlsxFormulaResult>(f);
}

constexpr std::string_view kCellFields[] = {"id",           "anchor",       "value",         "formula",
                                            "displayText",  "numberFormat", "formulaResult", "merge"};
// Bits 0, 1, 2, 4 and 5 are set: id, anchor, value, displayText and numberFormat are required. The
// clear bits 3, 6 and 7 let formula, formulaResult and merge be absent.
constexpr json::RecordSpec kCellSpec{"struct XlsxExportCell", "struct XlsxExportCell with 8 elements", kCellFields,
                                     0b00110111};

Res<XlsxExportCell> read_cell(Reader& r) {
  auto rec = QX_TRY(r.begin_record(kCellSpec));
  XlsxExportCell c;
  // next() gives the position of the field in kCellFields, and a negative number ends the record.
  // The case numbers below must follow that table.
  for (int f; (f = QX_TRY(rec.next())) >= 0;) {
    switch (f) {
      case 0: c.id = QX_TRY(r.read_string()); break;
      // Anchor and value go through in() because they are decoded from held values; the fields
      // read directly need no such step.
      case 1: c.anchor = QX_TRY(in(rec, read_anchor(r))); break;
      case 2: c.value = QX_TRY(in(rec, read_export_value(r))); break;
      case 3: c.formula = QX_TRY(opt_string(r)); break;
      case 4: c.displayText = QX_TRY(r.read_string()); break;
      case 5: c.numberFormat = QX_TRY(r.read_string()); break;
      case 6: c.formulaResult = QX_TRY(read_formula_result(r)); break;
      default: c.merge = QX_TRY(read_cell_merge(r)); break;
    }
  }
  return c;
}

constexpr std::string_view kMergeFields[] = {"id", "anchor", "clipped"};
// The three fields are all required.
constexpr json::RecordSpec kMergeSpec{"struct XlsxExportMerge", "struct XlsxExportMerge with 3 elements", kMergeFields,
                                      0b111};

Res<XlsxExportMerge> read_merge(Reader& r) {
  auto rec = QX_TRY(r.begin_record(kMergeSpec));
  XlsxExportMerge m;
  for (int f; (f = QX_TRY(rec.next())) >= 0;) {
    if (f == 0) m.id = QX_TRY(r.read_string());
    else if (f == 1) m.anchor = QX_TRY(in(rec, read_anchor(r)));
    else m.clipped = QX_TRY(r.read_bool());
  }
  return m;
}

constexpr std::string_view kTableFields[] = {"id", "anchor", "name", "headerRows", "totalsRows", "columns", "clipped"};
// 0x7F sets bits 0 to 6, so a table record must have all seven fields.
constexpr json::RecordSpec kTableSpec{"struct XlsxExportTable", "struct XlsxExportTable with 7 elements", kTableFields,
                                      0x7F};

Res<XlsxExportTable> read_table(Reader& r) {
  auto rec = QX_TRY(r.begin_record(kTableSpec));
  XlsxExportTable t;
  for (int f; (f = QX_TRY(rec.next())) >= 0;) {
    switch (f) {
      case 0: t.id = QX_TRY(r.read_string()); break;
      case 1: t.anchor = QX_TRY(in(rec, read_anchor(r))); break;
      case 2: t.name = QX_TRY(r.read_string()); break;
      case 3: t.headerRows = QX_TRY(r.read_u32()); break;
      case 4: t.totalsRows = QX_TRY(r.read_u32()); break;
      // The column names are kept in the order of the array, duplicates included.
      case 5: t.columns = QX_TRY(read_string_list(r)); break;
      default: t.clipped = QX_TRY(r.read_bool()); break;
    }
  }
  return t;
}

constexpr std::string_view kHyperlinkFields[] = {"id",      "anchor",  "externalTarget", "location",
                                                 "tooltip", "display", "clipped"};
// Bits 0, 1 and 6 are set: id, anchor and clipped are required, and the four texts between them
// are optional.
constexpr json::RecordSpec kHyperlinkSpec{"struct XlsxExportHyperlink", "struct XlsxExportHyperlink with 7 elements",
                                          kHyperlinkFields, 0b1000011};

Res<XlsxExportHyperlink> read_hyperlink(Reader& r) {
  auto rec = QX_TRY(r.begin_record(kHyperlinkSpec));
  XlsxExportHyperlink h;
  // Fields 2 to 5 land here as f - 2, so tooltip, field 4, goes to texts[2]. The order must follow
  // kHyperlinkFields.
  std::optional<std::string>* texts[] = {&h.externalTarget, &h.location, &h.tooltip, &h.display};
  for (int f; (f = QX_TRY(rec.next())) >= 0;) {
    if (f == 0) h.id = QX_TRY(r.read_string());
    else if (f == 1) h.anchor = QX_TRY(in(rec, read_anchor(r)));
    else if (f <= 5) *texts[f - 2] = QX_TRY(opt_string(r));
    else h.clipped = QX_TRY(r.read_bool());
  }
  return h;
}

constexpr std::string_view kObjectFields[] = {"id",     "kind",   "anchor", "name",  "altText",
                                              "title",  "hidden", "part",   "source"};
// Bits 0, 1 and 6 are set: id, kind and hidden are required. An object, unlike a cell or a table,
// may come without an anchor.
constexpr json::RecordSpec kObjectSpec{"struct XlsxExportObject", "struct XlsxExportObject with 9 elements",
                                       kObjectFields, 0b001000011};

Res<XlsxExportObject> read_object(Reader& r) {
  auto rec = QX_TRY(r.begin_record(kObjectSpec));
  XlsxExportObject o;
  for (int f; (f = QX_TRY(rec.next())) >= 0;) {
    switch (f) {
      case 0: o.id = QX_TRY(r.read_string()); break;
      case 1: o.kind = QX_TRY(read_enum<XlsxObjectKind>(r, kObjectKindTexts)); break;
      // in() is needed although the anchor is optional: a present one is decoded from held values
      // like the others.
      case 2: o.anchor = QX_TRY(in(rec, read_optional_anchor(r))); break;
      case 3: o.name = QX_TRY(opt_string(r)); break;
      case 4: o.altText = QX_TRY(opt_string(r)); break;
      case 5: o.title = QX_TRY(opt_string(r)); break;
      case 6: o.hidden = QX_TRY(r.read_bool()); break;
      case 7: o.part = QX_TRY(opt_string(r)); break;
      default: o.source = QX_TRY(read_source_part(r)); break;
    }
  }
  return o;
}

constexpr std::string_view kNameFields[] = {"id", "anchor", "name", "formula", "hidden", "localSheet"};
// 0x1F sets bits 0 to 4, which leaves localSheet, bit 5, optional.
constexpr json::RecordSpec kNameSpec{"struct XlsxExportDefinedName", "struct XlsxExportDefinedName with 6 elements",
                                     kNameFields, 0x1F};

Res<XlsxExportDefinedName> read_defined_name(Reader& r) {
  auto rec = QX_TRY(r.begin_record(kNameSpec));
  XlsxExportDefinedName n;
  for (int f; (f = QX_TRY(rec.next())) >= 0;) {
    switch (f) {
      case 0: n.id = QX_TRY(r.read_string()); break;
      case 1: n.anchor = QX_TRY(in(rec, read_anchor(r))); break;
      case 2: n.name = QX_TRY(r.read_string()); break;
      case 3: n.formula = QX_TRY(r.read_string()); break;
      case 4: n.hidden = QX_TRY(r.read_bool()); break;
      default: n.localSheet = QX_TRY(read_sheet_identity(r)); break;
    }
  }
  return n;
}

constexpr std::string_view kDiagnosticFields[] = {"code", "severity", "anchor", "message"};
// Bits 0, 1 and 3 are set; the clear bit 2 lets a diagnostic come without an anchor.
constexpr json::RecordSpec kDiagnosticSpec{"struct XlsxExportDiagnostic", "struct XlsxExportDiagnostic with 4 elements",
                                           kDiagnosticFields, 0b1011};

Res<XlsxExportDiagnostic> read_diagnostic(Reader& r) {
  auto rec = QX_TRY(r.begin_record(kDiagnosticSpec));
  XlsxExportDiagnostic d;
  for (int f; (f = QX_TRY(rec.next())) >= 0;) {
    switch (f) {
      case 0: d.code = QX_TRY(read_enum<XlsxDiagnosticCode>(r, kDiagnosticCodeTexts)); break;
      case 1: d.severity = QX_TRY(read_enum<XlsxDiagnosticSeverity>(r, kSeverityTexts)); break;
      case 2: d.anchor = QX_TRY(in(rec, read_optional_anchor(r))); break;
      default: d.message = QX_TRY(r.read_string()); break;
    }
  }
  return d;
}

constexpr std::string_view kSheetFields[] = {"id",         "anchor",     "kind",          "visibility", "usedRange",
                                             "selectedRange", "hiddenRows", "hiddenColumns", "merges",   "tables",
                                             "hyperlinks", "objects",    "cells",         "source",     "truncated"};
// 0x5FCF leaves bits 4, 5 and 13 clear: usedRange, selectedRange and source may be absent, while
// the other twelve are required, the lists too, even when empty. A field inserted in the middle of
// the table shifts the bits above it and the case numbers in read_sheet.
constexpr json::RecordSpec kSheetSpec{"struct XlsxExportSheet", "struct XlsxExportSheet with 15 elements", kSheetFields,
                                      0x5FCF};

// schemaVersion: the unsigned integer 1.
Res<void> read_schema_version(Reader& r) {
  char c = r.peek();
  // A value that does not start like a number is refused as a wrong type before number parsing
  // begins.
  if (c != '-' && !(c >= '0' && c <= '9')) return Err{r.invalid_type_here("u64")};
  json::Number n = QX_TRY(r.read_number("u64"));
  using K = json::Number::Kind;
  // A negative integer is an invalid value. A signed zero passes this test and falls to the check
  // for Unsigned below, where it is refused as a floating-point number.
  if (n.kind == K::Signed && n.i != 0) return Err{r.at_consumed(json::invalid_value(n.unexpected(), "u64"))};
  // Tested ahead of the kind, so a number too big for u64 is reported as out of range and not as a
  // wrong type.
  if (n.big) return Err{r.at_consumed(n.out_of_range("u64"))};
  // A number written with a fraction, such as 1.0, is refused here although it equals 1.
  if (n.kind != K::Unsigned) return Err{r.at_consumed(json::invalid_type(json::Unexpected::float_num(n.f), "u64"))};
  // This error is made without a position, and read_document adds one with in(). For 2 the text is
  // "unsupported schemaVersion 2; expected 1".
  if (n.u != 1) return Err{json::custom("unsupported schemaVersion " + std::to_string(n.u) + "; expected 1")};
  return {};
}

constexpr std::string_view kCalculationFields[] = {"policy", "freshness"};
constexpr json::RecordSpec kCalculationSpec{"struct XlsxCalculationState",
                                            "struct XlsxCalculationState with 2 elements", kCalculationFields, 0b11};

Res<XlsxCalculationState> read_calculation_state(Reader& r) {
  auto rec = QX_TRY(r.begin_record(kCalculationSpec));
  for (int f; (f = QX_TRY(rec.next())) >= 0;) {
    // The texts are checked against their tables but the matched positions are not kept; the
    // returned state is a default-built one.
    if (f == 0) QX_CHECK(r.read_unit_variant(kPolicyTexts));
    else QX_CHECK(r.read_unit_variant(kFreshnessTexts));
  }
  return XlsxCalculationState{};
}

constexpr std::string_view kIncludedFields[] = {"hiddenSheets", "hiddenRows", "hiddenColumns", "definedNames",
                                                "hiddenNames"};
constexpr json::RecordSpec kIncludedSpec{"struct XlsxExportIncluded", "struct XlsxExportIncluded with 5 elements",
                                         kIncludedFields, 0x1F};

Res<XlsxExportIncluded> read_included(Reader& r) {
  auto rec = QX_TRY(r.begin_record(kIncludedSpec));
  XlsxExportIncluded n;
  // Indexed by the field number itself, so the order must be that of kIncludedFields.
  bool* flags[] = {&n.hiddenSheets, &n.hiddenRows, &n.hiddenColumns, &n.definedNames, &n.hiddenNames};
  for (int f; (f = QX_TRY(rec.next())) >= 0;) *flags[f] = QX_TRY(r.read_bool());
  return n;
}

constexpr std::string_view kContentFields[] = {"schemaVersion", "anchorScope", "dateSystem",
                                               "calculation",   "included",    "sheets",
                                               "definedNames",  "diagnostics", "truncated"};
// 0x1FF sets bits 0 to 8: all nine fields are required, so a document without diagnostics still
// needs its empty list.
constexpr json::RecordSpec kContentSpec{"struct XlsxStructuredContent", "struct XlsxStructuredContent with 9 elements",
                                        kContentFields, 0x1FF};

Res<XlsxStructuredContent> read_document(Reader& r) {
  auto rec = QX_TRY(r.begin_record(kContentSpec));
  XlsxStructuredContent c;
  // Fields are handled as next() yields them, so an unsupported schemaVersion is noticed when its
  // turn comes, not ahead of fields that were yielded before it.
  for (int f; (f = QX_TRY(rec.next())) >= 0;) {
    switch (f) {
      case 0: QX_CHECK(in(rec, read_schema_version(r))); break;
      case 1: c.anchorScope = QX_TRY(read_enum<XlsxAnchorScope>(r, kAnchorScopeTexts)); break;
      case 2: c.dateSystem = QX_TRY(read_enum<XlsxDateSystem>(r, kDateSystemTexts)); break;
      case 3: c.calculation = QX_TRY(read_calculation_state(r)); break;
      case 4: c.included = QX_TRY(read_included(r)); break;
      case 5: c.sheets = QX_TRY(read_list<XlsxExportSheet>(r, read_sheet)); break;
      case 6: c.definedNames = QX_TRY(read_list<XlsxExportDefinedName>(r, read_defined_name)); break;
      case 7: c.diagnostics = QX_TRY(read_list<XlsxExportDiagnostic>(r, read_diagnostic)); break;
      default: c.truncated = QX_TRY(r.read_bool()); break;
    }
  }
  // The document is the whole text, so the reader is finished here before the content is handed
  // out.
  QX_CHECK(r.finish());
  return c;
}

}  // namespace

// The held record lives in t until anchor_from has copied what it needs. Errors from the decoding
// step have no position yet, so a caller inside a record wraps this call in in().
Res<XlsxAnchor> read_anchor(Reader& r) {
  Tagged t = QX_TRY(read_tagged(r, kAnchorKindTexts, "internally tagged enum XlsxAnchor"));
  return anchor_from(t);
}

// Works as read_anchor does, with its own table of kinds; the same need for in() applies.
Res<XlsxExportValue> read_export_value(Reader& r) {
  Tagged t = QX_TRY(read_tagged(r, kValueKindTexts, "internally tagged enum XlsxExportValue"));
  return value_from(t);
}

// Reads one sheet and leaves the reader after it, without finishing the text, which is what lets
// read_document use it as the element reader of the sheets list.
Res<XlsxExportSheet> read_sheet(Reader& r) {
  auto rec = QX_TRY(r.begin_record(kSheetSpec));
  XlsxExportSheet s;
  for (int f; (f = QX_TRY(rec.next())) >= 0;) {
    switch (f) {
      case 0: s.id = QX_TRY(r.read_string()); break;
      case 1: s.anchor = QX_TRY(in(rec, read_anchor(r))); break;
      case 2: s.kind = QX_TRY(read_enum<XlsxSheetKind>(r, kSheetKindTexts)); break;
      case 3: s.visibility = QX_TRY(read_enum<XlsxSheetVisibility>(r, kVisibilityTexts)); break;
      case 4: s.usedRange = QX_TRY(opt_string(r)); break;
      case 5: s.selectedRange = QX_TRY(opt_string(r)); break;
      case 6: s.hiddenRows = QX_TRY(read_string_list(r)); break;
      case 7: s.hiddenColumns = QX_TRY(read_string_list(r)); break;
      // Each of these lists is read by passing the record's own reader to read_list; a fault in
      // one entry fails the whole sheet.
      case 8: s.merges = QX_TRY(read_list<XlsxExportMerge>(r, read_merge)); break;
      case 9: s.tables = QX_TRY(read_list<XlsxExportTable>(r, read_table)); break;
      case 10: s.hyperlinks = QX_TRY(read_list<XlsxExportHyperlink>(r, read_hyperlink)); break;
      case 11: s.objects = QX_TRY(read_list<XlsxExportObject>(r, read_object)); break;
      case 12: s.cells = QX_TRY(read_list<XlsxExportCell>(r, read_cell)); break;
      case 13: s.source = QX_TRY(read_source_part(r)); break;
      default: s.truncated = QX_TRY(r.read_bool()); break;
    }
  }
  return s;
}

// The content owns its strings and lists, so it does not depend on text after the return.
json::Res<XlsxStructuredContent> read_content(std::string_view text) {
  Reader r(text);
  return read_document(r);
}

}  // namespace qx::structured
