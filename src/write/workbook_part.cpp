/*
 * Re-emits the workbook part from its template, with replacements for the children the model or
 * the save plan decides. write_workbook_part collects one replacement per child from the helpers,
 * then merges them using workbook_child_order. Authored attributes and raw text are the starting
 * point wherever they exist, so details the model does not hold survive. A child without a
 * replacement is left to the template, while a replacement without text removes the child.
 */
#include "write/workbook_part.h"

#include <unordered_map>

#include "package/write.h"
#include "read/stream.h"
#include "write/formula_prefixes.h"
#include "write/fresh.h"
#include "write/relationships.h"
#include "xml/text.h"
#include "xml/writer.h"

namespace qx::write {

namespace {

using package::ChildReplacement;
using package::PartTemplate;
using package::TemplateChild;

// Leaves the start tag open; the caller must finish it with close or close_empty.
void tag(xml::Writer& w, std::string_view name, std::span<const RawAttribute> attrs) {
  w.open(name);
  for (const RawAttribute& a : attrs) w.attr(a.name, a.value);
}

std::string empty_element(std::string_view name, std::span<const RawAttribute> attrs) {
  xml::Writer w;
  tag(w, name, attrs);
  w.close_empty();
  return w.take();
}

// Copies the raw text of a child, or gives none when the template has no such child.
std::optional<std::string> child_text(const PartTemplate& t, std::string_view name) {
  const TemplateChild* c = package::find_template_child(t, name);
  return c ? std::optional<std::string>(std::string(c->raw)) : std::nullopt;
}

ChildReplacement workbook_pr(const WorkbookModel& model, const package::SourcePackage& source) {
  if (!source.workbook_pr && !model.date1904) return {"workbookPr", std::nullopt};
  // Starts from the attributes as read, so the others are carried over. The 1900 date system is
  // the default, so it is expressed by leaving date1904 out.
  std::vector<RawAttribute> attrs = source.workbook_pr.value_or(std::vector<RawAttribute>());
  if (model.date1904) package::set_attribute(attrs, "date1904", "date1904", "1");
  else package::remove_attribute(attrs, "date1904");
  return {"workbookPr", empty_element("workbookPr", attrs)};
}

ChildReplacement sheets_element(const WorkbookModel& model, const package::SourcePackage& source,
                                std::span<const SheetPlan> plans, const std::string& ns) {
  // The r:id attributes written below need the prefix r bound to `ns`, either on this element or
  // on the root; the next steps see to that without declaring it twice.
  std::vector<RawAttribute> attrs = source.sheets_attributes;
  bool declared = false;
  for (const RawAttribute& a : attrs) declared = declared || (a.name == "xmlns:r" && a.value == ns);
  if (!declared) {
    // A declaration of r with another namespace has to go first, because two xmlns:r attributes on
    // one element would not be well-formed.
    std::erase_if(attrs, [](const RawAttribute& a) { return a.name == "xmlns:r"; });
    bool root_declares = false;
    for (const package::NamespaceDeclaration& d : source.workbook_template.root_namespace_declarations)
      root_declares = root_declares || (d.prefix == "r" && d.uri == ns);
    if (!root_declares) attrs.push_back({"xmlns:r", ns});
  }
  xml::Writer w;
  tag(w, "sheets", attrs);
  w.close();
  // Plans and sheets are paired by index, and the shorter of the two sets the end.
  for (size_t i = 0; i < std::min(plans.size(), model.sheets.size()); ++i) {
    // Only name, sheetId and the relationship id are set; other attributes in the plan, such as a
    // sheet's visibility, pass through.
    std::vector<RawAttribute> sheet = plans[i].sheet_attributes;
    package::set_attribute(sheet, "name", "name", model.sheets[i].name);
    package::set_attribute(sheet, "sheetId", "sheetId", std::to_string(plans[i].sheet_id));
    // The id is taken from the planned relationship itself, so the sheet and its relationship
    // agree.
    const std::string* id = attribute_value(plans[i].relationship, "Id");
    package::set_attribute(sheet, "id", "r:id", id ? *id : std::string());
    tag(w, "sheet", sheet);
    w.close_empty();
  }
  w.end("sheets");
  return {"sheets", w.take()};
}

// Without a forced recalculation the authored element is repeated as it stands, or none is written
// if there was none. Otherwise the flag is added to the attributes as read.
ChildReplacement calc_pr(const package::SourcePackage& source, bool full_calc_on_load) {
  if (!full_calc_on_load) return {"calcPr", child_text(source.workbook_template, "calcPr")};
  std::vector<RawAttribute> attrs = source.calc_pr.value_or(std::vector<RawAttribute>());
  package::set_attribute(attrs, "fullCalcOnLoad", "fullCalcOnLoad", "1");
  return {"calcPr", empty_element("calcPr", attrs)};
}

// Handles three cases: no bookViews, where a minimal one is made; a workbookView in it, whose tag
// alone is changed; and a bookViews without any view, which gets one.
Result<ChildReplacement, PackageError> book_views(const package::SourcePackage& source, uint32_t active_sheet) {
  std::vector<RawAttribute> active{{"activeTab", std::to_string(active_sheet)}};
  const TemplateChild* views = package::find_template_child(source.workbook_template, "bookViews");
  if (!views) return ChildReplacement{"bookViews", "<bookViews>" + empty_element("workbookView", active) + "</bookViews>"};
  // Empty tags are reported whole, as an event kind of their own, so the rewritten tag can be
  // closed in the same way as the authored one.
  xml::Tokenizer reader(views->raw, {xml::EmptyTags::Whole, 0});
  for (;;) {
    auto ev = reader.next();
    if (!ev.ok()) return Err{read::xml_error(ev.error())};
    if (ev->kind == xml::EventKind::Eof) break;
    bool start = ev->kind == xml::EventKind::Start, empty = ev->kind == xml::EventKind::Empty;
    // The first view found is changed and returned at once; later ones keep their own active tab.
    if ((start || empty) && xml::local_name(ev->name) == "workbookView") {
      std::string text = QX_TRY(set_workbook_view_active_tab(views->raw, ev->begin, ev->end, ev->name, active_sheet, empty));
      return ChildReplacement{"bookViews", std::move(text)};
    }
  }
  PartTemplate t = QX_TRY(package::scan_part_template(views->raw));
  const ChildReplacement view{"workbookView", empty_element("workbookView", active)};
  std::string text = QX_TRY(package::write_part_from_template(t, std::span(&view, 1), book_views_child_order));
  return ChildReplacement{"bookViews", std::move(text)};
}

// Uses the equality of DefinedName itself, not of the name text alone; pairing by text is done in
// the loop of defined_names.
bool same_name(const DefinedName& a, const DefinedName& b) { return a == b; }

std::string fresh_name(const DefinedName& n) {
  xml::Writer w;
  write_defined_name(w, n);
  return w.take();
}

// The definedNames element carrying exactly the model's names. An authored element is reused
// for the name it was read as when the walk pairs them: as written while the name is unchanged,
// else from its attributes with the model's scope, hidden flag and formula.
Result<std::optional<ChildReplacement>, PackageError> defined_names(const WorkbookModel& model,
                                                                    const package::SourcePackage& source) {
  const std::vector<DefinedName>& read = source.model.defined_names;
  const std::vector<DefinedName>& names = model.defined_names;
  const TemplateChild* authored = package::find_template_child(source.workbook_template, "definedNames");
  // Builds the element with no authored pieces, or gives an entry without text when the model has
  // no names, which removes the element.
  auto all_fresh = [&] {
    std::optional<std::string> text;
    if (!names.empty()) {
      text = "<definedNames>";
      for (const DefinedName& n : names) *text += fresh_name(n);
      *text += "</definedNames>";
    }
    return std::optional<ChildReplacement>(ChildReplacement{"definedNames", std::move(text)});
  };
  // With no names on either side there is no replacement at all.
  if (!authored) return names.empty() ? std::optional<ChildReplacement>() : all_fresh();
  // Same names in the same order: the whole element is repeated as written, including its spacing.
  if (std::equal(names.begin(), names.end(), read.begin(), read.end(), same_name))
    return std::optional<ChildReplacement>(ChildReplacement{"definedNames", std::string(authored->raw)});

  PartTemplate t = QX_TRY(package::scan_part_template(authored->raw));
  std::vector<const TemplateChild*> elements = package::collect_template_children(t, "definedName");
  // Authored element k is the name read k only when the reader read every element and nothing
  // else; otherwise the element is written anew, so that it carries the model's names alone.
  if (elements.size() != read.size()) return all_fresh();

  // The keys are views of strings in the two name lists, which outlive the map.
  std::unordered_map<std::string_view, std::pair<size_t, size_t>> counts;  // (as read, in the model)
  for (const DefinedName& n : read) ++counts[n.name].first;
  for (const DefinedName& n : names) ++counts[n.name].second;
  // A name can occur several times with different scopes. If it was read twice and the model now
  // holds it once, nothing tells which element remained, so neither is reused. A name read once
  // and now present twice is not ambiguous: the first takes the element and the second is written
  // fresh.
  auto ambiguous = [&](const std::string& name) {
    auto [in_read, in_model] = counts[name];
    return in_read >= 2 && in_read != in_model;
  };

  std::vector<std::string> pieces;
  // Moves only forward, so no element is used twice. With A, B, C as read and A, C, B in the
  // model, A takes element 0 and C takes element 2; B finds nothing after that and is written
  // fresh.
  size_t cursor = 0;
  for (const DefinedName& n : names) {
    std::optional<size_t> match;
    for (size_t j = cursor; j < read.size() && !match; ++j)
      if (read[j].name == n.name) match = j;
    if (match) cursor = *match + 1;
    if (match && !ambiguous(n.name) && same_name(n, read[*match])) {
      pieces.emplace_back(elements[*match]->raw);
      continue;
    }
    std::string made;
    if (!match || ambiguous(n.name)) {
      made = fresh_name(n);
    } else {
      // The name is known but its scope, flag or formula changed. Other attributes, such as a
      // comment, are kept, and those the model decides are set or removed.
      std::vector<RawAttribute> attrs = QX_TRY(package::fragment_attributes(elements[*match]->raw));
      if (n.local_sheet) package::set_attribute(attrs, "localSheetId", "localSheetId", std::to_string(*n.local_sheet));
      else package::remove_attribute(attrs, "localSheetId");
      if (n.hidden) package::set_attribute(attrs, "hidden", "hidden", "1");
      else package::remove_attribute(attrs, "hidden");
      xml::Writer w;
      tag(w, "definedName", attrs);
      w.close();
      // The text from with_file_prefixes is used where it gives one, else the formula as the model
      // has it.
      std::optional<std::string> prefixed = with_file_prefixes(n.formula);
      w.text(prefixed ? *prefixed : n.formula);
      w.end("definedName");
      made = w.take();
    }
    // Applies to made elements alone; reused ones were pushed above with their raw text.
    std::string piece = QX_TRY(package::qualify_fragment(t, made));
    pieces.push_back(std::move(piece));
  }
  // When the last name is deleted the element is removed rather than left without children.
  if (pieces.empty()) return std::optional<ChildReplacement>(ChildReplacement{"definedNames", std::nullopt});
  std::string text = QX_TRY(package::write_part_with_child_list(t, "definedName", pieces, {}));
  return std::optional<ChildReplacement>(ChildReplacement{"definedNames", std::move(text)});
}

}  // namespace

// The rank of a child in the sequence the schema demands for a workbook: sheets gives 5,
// definedNames 8, calcPr 9. Names are matched exactly, and others give kUnranked.
uint64_t workbook_child_order(std::string_view name) {
  static constexpr std::string_view kOrder[] = {
      "fileVersion",  "fileSharing",         "workbookPr",  "workbookProtection", "bookViews",
      "sheets",       "functionGroups",      "externalReferences", "definedNames", "calcPr",
      "oleSize",      "customWorkbookViews", "pivotCaches", "smartTagPr",          "smartTagTypes",
      "webPublishing", "fileRecoveryPr",     "webPublishObjects", "extLst"};
  for (uint64_t i = 0; i < std::size(kOrder); ++i)
    if (kOrder[i] == name) return i;
  return package::kUnranked;
}

uint64_t book_views_child_order(std::string_view name) { return name == "workbookView" ? 0 : package::kUnranked; }

// Replaces the one tag between tag_start and tag_end, leaving the text before and after it
// unchanged. tag_end lies just past the tag, and self_closing must tell how the tag was written,
// since a wrong value would leave the element without an end or with one too many.
Result<std::string, PackageError> set_workbook_view_active_tab(std::string_view fragment, size_t tag_start,
                                                               size_t tag_end, std::string_view tag_name,
                                                               uint32_t active_sheet, bool self_closing) {
  std::vector<RawAttribute> attrs = QX_TRY(package::fragment_attributes(fragment.substr(tag_start, tag_end - tag_start)));
  package::set_attribute(attrs, "activeTab", "activeTab", std::to_string(active_sheet));
  xml::Writer w;
  tag(w, tag_name, attrs);
  if (self_closing) w.close_empty();
  else w.close();
  std::string out(fragment.substr(0, tag_start));
  out += w.buffer();
  out += fragment.substr(tag_end);
  return out;
}

Result<std::string, PackageError> write_workbook_part(const WorkbookModel& model, const package::SourcePackage& source,
                                                      std::span<const SheetPlan> sheets, bool full_calc_on_load,
                                                      uint32_t active_sheet) {
  std::vector<ChildReplacement> entries;
  entries.push_back(workbook_pr(model, source));
  const std::string ns = QX_TRY(relationship_namespace(source));
  entries.push_back(sheets_element(model, source, sheets, ns));
  entries.push_back(calc_pr(source, full_calc_on_load));
  // An unchanged active tab adds no replacement, so the authored views stay untouched.
  if (active_sheet != source.active_tab) {
    ChildReplacement views = QX_TRY(book_views(source, active_sheet));
    entries.push_back(std::move(views));
  }
  // None means there were no names as read or now, so there is nothing to replace.
  if (auto names = QX_TRY(defined_names(model, source))) entries.push_back(std::move(*names));
  return package::write_part_from_template(source.workbook_template, entries, workbook_child_order);
}

}  // namespace qx::write
