/*
 * Writes exported workbook content, or a single record of it, as JSON, and measures the size of
 * that JSON without building it. A set of emit templates describes each record once, as a key list
 * and a callback that writes the value for a key's index. The output they are given decides the
 * result: TextOut passes the calls to a json::Writer with keys in declaration or byte order, while
 * Counter only adds up lengths. Text and measured size therefore come from the same walk and
 * change together. A key list and the switch in its emit must be edited as a pair, because nothing
 * but position links them.
 */
#include "structured/forms.h"

#include <array>
#include <cstring>

#include "json/number.h"

namespace qx {

// Null for defined-name and source anchors, even for a name that has a localSheet. The pointer
// leads into this anchor and lasts only until the variant is changed or destroyed.
const XlsxSheetIdentity* XlsxAnchor::sheet_identity() const {
  if (auto* s = std::get_if<Sheet>(&v)) return &s->sheet;
  if (auto* c = std::get_if<Cell>(&v)) return &c->sheet;
  if (auto* r = std::get_if<Range>(&v)) return &r->sheet;
  return nullptr;
}

// Only cell and range anchors carry A1 text; the rest give null. The pointer is into the anchor
// itself.
const std::string* XlsxAnchor::a1_text() const {
  if (auto* c = std::get_if<Cell>(&v)) return &c->a1;
  if (auto* r = std::get_if<Range>(&v)) return &r->a1;
  return nullptr;
}

// Numbers are compared by their bits: a NaN equals an identical NaN, which == would deny, while
// 0.0 and -0.0 differ. The fields that the kind doesn't use are compared too, so leftovers in them
// make two values unequal.
bool XlsxExportValue::operator==(const XlsxExportValue& o) const {
  return kind == o.kind && std::memcmp(&number, &o.number, sizeof number) == 0 && boolean == o.boolean &&
         error == o.error && text == o.text;
}

namespace structured {
namespace {

// The writer's interface, adding sizes instead of bytes; it places commas where the writer does.
class Counter {
 public:
  // Key order doesn't alter the sum, so the cheaper declaration order serves for both forms.
  static constexpr bool kSorted = false;

  void begin_object() { open(); }
  void end_object() { close(); }
  void begin_array() { open(); }
  void end_array() { close(); }
  void key(std::string_view k) {
    sep();
    // The extra 1 is the colon. Clearing comma_ afterwards keeps the value that follows from being
    // charged a comma.
    n_ += json::string_size(k) + 1;
    comma_ = false;
  }
  void null() { value(4); }
  // The lengths of "true" and "false".
  void boolean(bool v) { value(v ? 4 : 5); }
  void u64(uint64_t v) { value(json::u64_size(v)); }
  void f64(double v) { value(json::f64_size(v)); }
  void string(std::string_view s) { value(json::string_size(s)); }
  uint64_t total() const { return n_; }

 private:
  // Charges for the comma before an item when another item precedes it in the same container.
  void sep() { n_ += comma_ ? 1 : 0; }
  void open() {
    sep();
    ++n_;
    comma_ = false;
  }
  // A closed container is itself a finished item of its parent, so one flag is enough and no stack
  // of levels is needed. For {"a":1,"b":[2]} the running total is 1, 5, 6, 11, 12, 13, 14, 15,
  // where the step from 6 to 11 includes the comma.
  void close() {
    ++n_;
    comma_ = true;
  }
  void value(size_t n) {
    sep();
    n_ += n;
    comma_ = true;
  }
  uint64_t n_ = 0;
  bool comma_ = false;
};

// Forwards to the writer unchanged; its purpose is to carry the key order as a compile-time
// constant that object() can read. It holds a reference, so the writer must outlive it.
template <bool Sorted>
struct TextOut {
  static constexpr bool kSorted = Sorted;
  json::Writer& w;
  void begin_object() { w.begin_object(); }
  void end_object() { w.end_object(); }
  void begin_array() { w.begin_array(); }
  void end_array() { w.end_array(); }
  void key(std::string_view k) { w.key(k); }
  void null() { w.null(); }
  void boolean(bool v) { w.boolean(v); }
  void u64(uint64_t v) { w.u64(v); }
  void f64(double v) { w.f64(v); }
  void string(std::string_view s) { w.string(s); }
};

// A record's keys in declaration order, with the order that sorts them by their bytes.
template <size_t N>
struct Keys {
  std::array<std::string_view, N> names;
  // sorted[j] is the declaration index of the j-th key in byte order. The uint8_t entries limit a
  // record to 256 keys.
  std::array<uint8_t, N> sorted{};
  constexpr Keys(std::array<std::string_view, N> n) : names(n) {
    for (size_t i = 0; i < N; ++i) sorted[i] = static_cast<uint8_t>(i);
    // An insertion sort over the indices, leaving `names` in place. For sheetId, index, name the
    // indices go from 0,1,2 to 1,0,2 and end as 1,2,0.
    for (size_t i = 1; i < N; ++i)
      for (size_t j = i; j > 0 && names[sorted[j]] < names[sorted[j - 1]]; --j) {
        uint8_t t = sorted[j];
        sorted[j] = sorted[j - 1];
        sorted[j - 1] = t;
      }
  }
};
template <size_t N>
constexpr Keys<N> keys(const char* const (&names)[N]) {
  // N is deduced from the literal list, so a key can be added without stating a count. The views
  // point at string literals, which live as long as the program.
  std::array<std::string_view, N> a{};
  for (size_t i = 0; i < N; ++i) a[i] = names[i];
  return Keys<N>(a);
}

// Writes one object: each field's key, then `field(i)` writes its value.
template <class Out, size_t N, class F>
void object(Out& o, const Keys<N>& k, F&& field) {
  o.begin_object();
  for (size_t j = 0; j < N; ++j) {
    // The callback gets the declaration index in either order, so the switches below need not know
    // which form is written. It has to write exactly one value per call, or the key would be left
    // without a value or followed by two.
    size_t i = Out::kSorted ? k.sorted[j] : j;
    o.key(k.names[i]);
    field(i);
  }
  o.end_object();
}

template <class Out, class T, class F>
void array(Out& o, const std::vector<T>& list, F&& each) {
  o.begin_array();
  for (const T& x : list) each(x);
  o.end_array();
}

template <class Out>
void opt_string(Out& o, const std::optional<std::string>& s) {
  // An absent string is written as null and its key stays; a present but empty one is written as
  // "".
  if (s) o.string(*s);
  else o.null();
}

template <class Out>
void strings(Out& o, const std::vector<std::string>& list) {
  array(o, list, [&](const std::string& s) { o.string(s); });
}

// In these lists a key's position is the index its emit switches on, with the last key usually
// taken by `default`. A key added at the end therefore needs the old last one to get a case of its
// own.
constexpr auto kIdentityKeys = keys({"sheetId", "index", "name"});
constexpr auto kSourceKeys = keys({"part", "partSha256", "path"});
constexpr auto kSheetAnchorKeys = keys({"kind", "sheet"});
// Serves range anchors as well as cell anchors.
constexpr auto kCellAnchorKeys = keys({"kind", "sheet", "a1"});
constexpr auto kNameAnchorKeys = keys({"kind", "name", "localSheet", "ordinal"});
constexpr auto kSourceAnchorKeys = keys({"kind", "part", "partSha256", "path"});
constexpr auto kEmptyValueKeys = keys({"kind"});
constexpr auto kValueKeys = keys({"kind", "value"});
constexpr auto kUnavailableKeys = keys({"kind", "reason"});
constexpr auto kCellMergeKeys = keys({"range", "origin"});
constexpr auto kCellKeys =
    keys({"id", "anchor", "value", "formula", "displayText", "numberFormat", "formulaResult", "merge"});
constexpr auto kMergeKeys = keys({"id", "anchor", "clipped"});
constexpr auto kTableKeys = keys({"id", "anchor", "name", "headerRows", "totalsRows", "columns", "clipped"});
constexpr auto kHyperlinkKeys =
    keys({"id", "anchor", "externalTarget", "location", "tooltip", "display", "clipped"});
constexpr auto kObjectKeys = keys({"id", "kind", "anchor", "name", "altText", "title", "hidden", "part", "source"});
constexpr auto kNameKeys = keys({"id", "anchor", "name", "formula", "hidden", "localSheet"});
constexpr auto kDiagnosticKeys = keys({"code", "severity", "anchor", "message"});
constexpr auto kSheetKeys =
    keys({"id", "anchor", "kind", "visibility", "usedRange", "selectedRange", "hiddenRows", "hiddenColumns", "merges",
          "tables", "hyperlinks", "objects", "cells", "source", "truncated"});
constexpr auto kCalculationKeys = keys({"policy", "freshness"});
constexpr auto kIncludedKeys = keys({"hiddenSheets", "hiddenRows", "hiddenColumns", "definedNames", "hiddenNames"});
constexpr auto kContentKeys = keys({"schemaVersion", "anchorScope", "dateSystem", "calculation", "included", "sheets",
                                    "definedNames", "diagnostics", "truncated"});

template <class Out>
void emit(Out& o, const XlsxSheetIdentity& x) {
  object(o, kIdentityKeys, [&](size_t i) {
    switch (i) {
      case 0: o.string(x.sheetId); break;
      case 1: o.u64(x.index); break;
      default: o.string(x.name); break;
    }
  });
}

template <class Out>
void emit(Out& o, const XlsxSourcePart& x) {
  object(o, kSourceKeys, [&](size_t i) {
    switch (i) {
      case 0: o.string(x.part); break;
      case 1: o.string(x.partSha256); break;
      default: array(o, x.path, [&](uint32_t p) { o.u64(p); }); break;
    }
  });
}

template <class Out>
void emit(Out& o, const XlsxAnchor& a) {
  // The text is picked by the variant's active index, so kAnchorKindTexts must list the kinds in
  // the order of the variant's alternatives.
  const std::string_view kind = kAnchorKindTexts[a.v.index()];
  std::visit(
      [&](const auto& x) {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, XlsxAnchor::Sheet>) {
          object(o, kSheetAnchorKeys, [&](size_t i) { i == 0 ? o.string(kind) : emit(o, x.sheet); });
        } else if constexpr (std::is_same_v<T, XlsxAnchor::Cell> || std::is_same_v<T, XlsxAnchor::Range>) {
          // Cell and range anchors have the same members, and only the kind text tells them apart
          // in the output.
          object(o, kCellAnchorKeys, [&](size_t i) {
            switch (i) {
              case 0: o.string(kind); break;
              case 1: emit(o, x.sheet); break;
              default: o.string(x.a1); break;
            }
          });
        } else if constexpr (std::is_same_v<T, XlsxAnchor::DefinedName>) {
          object(o, kNameAnchorKeys, [&](size_t i) {
            switch (i) {
              case 0: o.string(kind); break;
              case 1: o.string(x.name); break;
              // A name anchor without a local sheet writes null here.
              case 2: x.localSheet ? emit(o, *x.localSheet) : o.null(); break;
              default: o.u64(x.ordinal); break;
            }
          });
        } else {
          // Takes whatever alternative is left. One added to the variant without part, partSha256
          // and path would fail to compile here rather than be written wrongly.
          object(o, kSourceAnchorKeys, [&](size_t i) {
            switch (i) {
              case 0: o.string(kind); break;
              case 1: o.string(x.part); break;
              case 2: o.string(x.partSha256); break;
              default: array(o, x.path, [&](uint32_t p) { o.u64(p); }); break;
            }
          });
        }
      },
      a.v);
}

template <class Out>
void emit_optional(Out& o, const std::optional<XlsxAnchor>& a) {
  if (a) emit(o, *a);
  else o.null();
}

template <class Out>
void emit(Out& o, const XlsxExportValue& v) {
  using K = XlsxExportValue::Kind;
  // Indexed by the enum's value, so the texts have to keep the order of Kind.
  const std::string_view kind = kValueKindTexts[static_cast<size_t>(v.kind)];
  switch (v.kind) {
    // An empty value has no "value" key at all, not a null one, so it needs a key list of its own.
    case K::Empty: object(o, kEmptyValueKeys, [&](size_t) { o.string(kind); }); return;
    case K::Unavailable:
      // An unavailable value keeps its reason in `text`, the field that holds the content of a
      // text value.
      object(o, kUnavailableKeys, [&](size_t i) { o.string(i == 0 ? kind : std::string_view(v.text)); });
      return;
    default: break;
  }
  // Empty and Unavailable have returned by now, so the inner `default` stands for errors, which
  // are written as their text rather than a number.
  object(o, kValueKeys, [&](size_t i) {
    if (i == 0) return o.string(kind);
    switch (v.kind) {
      case K::Number: o.f64(v.number); break;
      case K::Text: o.string(v.text); break;
      case K::Bool: o.boolean(v.boolean); break;
      default: o.string(error_text(v.error)); break;
    }
  });
}

template <class Out>
void emit(Out& o, const XlsxExportCell& c) {
  object(o, kCellKeys, [&](size_t i) {
    switch (i) {
      case 0: o.string(c.id); break;
      case 1: emit(o, c.anchor); break;
      case 2: emit(o, c.value); break;
      case 3: opt_string(o, c.formula); break;
      case 4: o.string(c.displayText); break;
      case 5: o.string(c.numberFormat); break;
      case 6:
        // Null when the cell carries no formula result, so that the key is present for each cell.
        if (c.formulaResult) o.string(enum_text(kFormulaResultTexts, *c.formulaResult));
        else o.null();
        break;
      default:
        if (!c.merge) {
          o.null();
          break;
        }
        // j is a declaration index here too: in sorted form "origin" is written before "range",
        // yet j == 0 still means the range.
        object(o, kCellMergeKeys, [&](size_t j) { j == 0 ? o.string(c.merge->range) : o.boolean(c.merge->origin); });
        break;
    }
  });
}

template <class Out>
void emit(Out& o, const XlsxExportMerge& m) {
  object(o, kMergeKeys, [&](size_t i) {
    switch (i) {
      case 0: o.string(m.id); break;
      case 1: emit(o, m.anchor); break;
      default: o.boolean(m.clipped); break;
    }
  });
}

template <class Out>
void emit(Out& o, const XlsxExportTable& t) {
  object(o, kTableKeys, [&](size_t i) {
    switch (i) {
      case 0: o.string(t.id); break;
      case 1: emit(o, t.anchor); break;
      case 2: o.string(t.name); break;
      case 3: o.u64(t.headerRows); break;
      case 4: o.u64(t.totalsRows); break;
      case 5: strings(o, t.columns); break;
      default: o.boolean(t.clipped); break;
    }
  });
}

template <class Out>
void emit(Out& o, const XlsxExportHyperlink& h) {
  object(o, kHyperlinkKeys, [&](size_t i) {
    switch (i) {
      case 0: o.string(h.id); break;
      case 1: emit(o, h.anchor); break;
      case 2: opt_string(o, h.externalTarget); break;
      case 3: opt_string(o, h.location); break;
      case 4: opt_string(o, h.tooltip); break;
      case 5: opt_string(o, h.display); break;
      default: o.boolean(h.clipped); break;
    }
  });
}

template <class Out>
void emit(Out& o, const XlsxExportObject& x) {
  object(o, kObjectKeys, [&](size_t i) {
    switch (i) {
      case 0: o.string(x.id); break;
      case 1: o.string(enum_text(kObjectKindTexts, x.kind)); break;
      // Unlike the anchor of a cell, merge or table, an object's anchor may be absent and is then
      // null.
      case 2: emit_optional(o, x.anchor); break;
      case 3: opt_string(o, x.name); break;
      case 4: opt_string(o, x.altText); break;
      case 5: opt_string(o, x.title); break;
      case 6: o.boolean(x.hidden); break;
      case 7: opt_string(o, x.part); break;
      default:
        if (x.source) emit(o, *x.source);
        else o.null();
        break;
    }
  });
}

template <class Out>
void emit(Out& o, const XlsxExportDefinedName& n) {
  object(o, kNameKeys, [&](size_t i) {
    switch (i) {
      case 0: o.string(n.id); break;
      case 1: emit(o, n.anchor); break;
      case 2: o.string(n.name); break;
      case 3: o.string(n.formula); break;
      case 4: o.boolean(n.hidden); break;
      default:
        // The sheet is written as a whole identity object, not just its id; null when the name has
        // no local sheet.
        if (n.localSheet) emit(o, *n.localSheet);
        else o.null();
        break;
    }
  });
}

template <class Out>
void emit(Out& o, const XlsxExportDiagnostic& d) {
  object(o, kDiagnosticKeys, [&](size_t i) {
    switch (i) {
      case 0: o.string(enum_text(kDiagnosticCodeTexts, d.code)); break;
      case 1: o.string(enum_text(kSeverityTexts, d.severity)); break;
      case 2: emit_optional(o, d.anchor); break;
      default: o.string(d.message); break;
    }
  });
}

// emit is also looked up through the namespace of Out when the template is instantiated, so
// overloads declared further down, such as the one for sheets, are found.
template <class Out, class T>
void emit_list(Out& o, const std::vector<T>& list) {
  array(o, list, [&](const T& x) { emit(o, x); });
}

template <class Out>
void emit(Out& o, const XlsxExportSheet& s) {
  object(o, kSheetKeys, [&](size_t i) {
    switch (i) {
      case 0: o.string(s.id); break;
      case 1: emit(o, s.anchor); break;
      case 2: o.string(enum_text(kSheetKindTexts, s.kind)); break;
      case 3: o.string(enum_text(kVisibilityTexts, s.visibility)); break;
      // The used and selected ranges are optional texts and become null when absent, whereas the
      // lists that follow are written as [] when empty.
      case 4: opt_string(o, s.usedRange); break;
      case 5: opt_string(o, s.selectedRange); break;
      case 6: strings(o, s.hiddenRows); break;
      case 7: strings(o, s.hiddenColumns); break;
      case 8: emit_list(o, s.merges); break;
      case 9: emit_list(o, s.tables); break;
      case 10: emit_list(o, s.hyperlinks); break;
      case 11: emit_list(o, s.objects); break;
      case 12: emit_list(o, s.cells); break;
      case 13:
        if (s.source) emit(o, *s.source);
        else o.null();
        break;
      default: o.boolean(s.truncated); break;
    }
  });
}

template <class Out>
void emit(Out& o, const XlsxStructuredContent& c) {
  object(o, kContentKeys, [&](size_t i) {
    switch (i) {
      // The schema version is a constant of this writer and is not taken from the content.
      case 0: o.u64(1); break;
      case 1: o.string(enum_text(kAnchorScopeTexts, c.anchorScope)); break;
      case 2: o.string(enum_text(kDateSystemTexts, c.dateSystem)); break;
      // Both values are fixed at the first text of their tables; nothing in the content can change
      // them.
      case 3: object(o, kCalculationKeys, [&](size_t j) { o.string(j == 0 ? kPolicyTexts[0] : kFreshnessTexts[0]); }); break;
      case 4:
        object(o, kIncludedKeys, [&](size_t j) {
          const XlsxExportIncluded& n = c.included;
          // The flags are picked by key index, so they must stand in the order of kIncludedKeys. A
          // new key there without a flag here would read past the array.
          const bool flags[] = {n.hiddenSheets, n.hiddenRows, n.hiddenColumns, n.definedNames, n.hiddenNames};
          o.boolean(flags[j]);
        });
        break;
      case 5: emit_list(o, c.sheets); break;
      case 6: emit_list(o, c.definedNames); break;
      case 7: emit_list(o, c.diagnostics); break;
      default: o.boolean(c.truncated); break;
    }
  });
}

// Turns the run-time choice of form into a type, so the order is tested once per call and not
// again for each object.
template <class T>
void write_form(json::Writer& w, const T& x, JsonForm form) {
  if (form == JsonForm::Sorted) {
    TextOut<true> o{w};
    emit(o, x);
  } else {
    TextOut<false> o{w};
    emit(o, x);
  }
}

// Walks the record as the writer would, but allocates no text. The result is a length in the
// compact form.
template <class T>
uint64_t size_of(const T& x) {
  Counter c;
  emit(c, x);
  return c.total();
}

}  // namespace

// Each of these writes one complete value and no separators around it, so it can be called after a
// key or inside an array that the caller has opened.
void write_content(json::Writer& w, const XlsxStructuredContent& c, JsonForm form) { write_form(w, c, form); }
void write_sheet(json::Writer& w, const XlsxExportSheet& s, JsonForm form) { write_form(w, s, form); }
void write_cell(json::Writer& w, const XlsxExportCell& c, JsonForm form) { write_form(w, c, form); }
void write_anchor(json::Writer& w, const XlsxAnchor& a, JsonForm form) { write_form(w, a, form); }
void write_diagnostic(json::Writer& w, const XlsxExportDiagnostic& d, JsonForm form) { write_form(w, d, form); }

// Keeps the order of the list and writes [] when it is empty.
void write_diagnostics(json::Writer& w, std::span<const XlsxExportDiagnostic> list, JsonForm form) {
  w.begin_array();
  for (const XlsxExportDiagnostic& d : list) write_form(w, d, form);
  w.end_array();
}

// Keys come in declaration order, so the text starts with schemaVersion. measure() of the same
// content counts the same walk.
std::string compact_text(const XlsxStructuredContent& c) {
  json::Writer w(size_t{128});
  write_content(w, c, JsonForm::Compact);
  return w.take();
}

// Each overload measures its record alone. A caller adding up list elements has to allow for the
// commas between them and the enclosing brackets itself.
uint64_t measure(const XlsxStructuredContent& c) { return size_of(c); }
uint64_t measure(const XlsxExportSheet& s) { return size_of(s); }
uint64_t measure(const XlsxExportCell& c) { return size_of(c); }
uint64_t measure(const XlsxExportMerge& m) { return size_of(m); }
uint64_t measure(const XlsxExportTable& t) { return size_of(t); }
uint64_t measure(const XlsxExportHyperlink& h) { return size_of(h); }
uint64_t measure(const XlsxExportObject& o) { return size_of(o); }
uint64_t measure(const XlsxExportDefinedName& n) { return size_of(n); }
uint64_t measure(const XlsxExportDiagnostic& d) { return size_of(d); }
uint64_t measure(const XlsxAnchor& a) { return size_of(a); }

}  // namespace structured
}  // namespace qx
