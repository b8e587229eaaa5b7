// What a sheet's part holds that the export does not carry: comments (counted), content it does
// not represent (named), and parts that cannot be read, every read paid from the walk's
// inspection budget.
#include <algorithm>
#include <string>
#include <vector>

#include "base/text.h"
#include "package/inventory.h"
#include "package/part_graph.h"
#include "package/paths.h"
#include "tree/tree.h"
#include "read/stream.h"
#include "walk/state.h"

namespace qx::walk {
namespace {

// The key is compared with names in the package; the label is the wording shown in the diagnostic.
struct Label {
  std::string_view key;
  std::string_view label;
};

constexpr Label kElementLabels[] = {{"conditionalFormatting", "conditional formatting"},
                                    {"dataValidations", "data validation"},
                                    {"autoFilter", "autofilter"},
                                    {"scenarios", "scenarios"},
                                    {"oleObjects", "embedded objects"},
                                    {"controls", "form controls"},
                                    {"picture", "background picture"}};

constexpr Label kRelationshipLabels[] = {{"pivotTable", "pivot tables"},
                                         {"queryTable", "query tables"},
                                         {"slicer", "slicers"},
                                         {"timeline", "timelines"}};

// Matching on the last segment ignores the prefix of a relationship type: a type ending in
// "/comments" gives "comments". A type without a slash is used whole.
std::string_view type_ending(std::string_view type) {
  size_t slash = type.rfind('/');
  return slash == std::string_view::npos ? type : type.substr(slash + 1);
}

// Collected first and reported afterwards, so what was found before the budget ran out is not
// lost. A set exhausted names the part at which reading ended.
struct Findings {
  uint64_t comments = 0;
  std::vector<std::string_view> labels;
  std::vector<std::string> unreadable;
  std::optional<std::string> exhausted;
};

enum class Streamed : uint8_t { Counted, Unreadable, Exhausted };

// Counts the start tags named `element`; one element of budget before every event read.
Streamed count_elements(std::string_view bytes, std::string_view element, tree::TreeBudget& budget, uint64_t& count) {
  xml::Tokenizer reader(bytes, {xml::EmptyTags::Whole, 0});
  uint32_t depth = 0;
  // Counted apart and added only at the end of the part, so a part that fails halfway adds nothing
  // to the total.
  uint64_t n = 0;
  for (;;) {
    // Tested before the decrement, which would wrap at zero. The end event is paid for as well:
    // three events and the end take four.
    if (budget.elements == 0) return Streamed::Exhausted;
    --budget.elements;
    auto ev = read::advance_event(reader, depth);
    if (!ev) {
      auto kind = ev.error().kind;
      // Too much depth or size is a limit reached, not a damaged part, so it counts as exhausted.
      return kind == PackageErrorKind::DepthExceeded || kind == PackageErrorKind::TreeTooLarge ? Streamed::Exhausted
                                                                                                : Streamed::Unreadable;
    }
    if ((*ev)->kind == xml::EventKind::Eof) break;
    // Compares local names, so the namespace prefix the part uses does not matter.
    if ((*ev)->kind == xml::EventKind::Start && read::local_name(**ev) == element) ++n;
  }
  count += n;
  return Streamed::Counted;
}

void inspect(const ExportSource& src, const package::SourceSheet& sheet, tree::TreeBudget& budget, Findings& f) {
  for (const Label& l : kElementLabels)
    if (std::find(sheet.root_children.begin(), sheet.root_children.end(), l.key) != sheet.root_children.end())
      f.labels.push_back(l.label);
  const std::string rels_name = package::rels_path_for(sheet.part_path);
  std::vector<package::Relationship> rels;
  // A sheet without a relationships part is normal: the list stays empty and nothing is reported.
  if (const PackageEntry* rels_part = read::find_entry(src.package->parts, rels_name)) {
    tree::BudgetedParse parsed = tree::parse_part_budgeted(budget, rels_part->data.view());
    if (parsed.outcome == tree::BudgetedParse::Outcome::BudgetExhausted) {
      f.exhausted = rels_name;
      return;
    }
    // An unreadable relationships part is noted and the inspection goes on as if it had no
    // entries.
    if (parsed.outcome == tree::BudgetedParse::Outcome::Unreadable) f.unreadable.push_back(rels_name);
    else rels = package::collect_relationships(parsed.tree.root.children);
  }
  for (const Label& l : kRelationshipLabels)
    for (const package::Relationship& r : rels)
      if (type_ending(r.type) == l.key) {
        // One label per kind: after the first match the inner loop ends, so three pivot tables
        // give "pivot tables" once.
        f.labels.push_back(l.label);
        break;
      }
  const std::string_view dir = directory_of(sheet.part_path);
  for (const package::Relationship& r : rels) {
    std::string_view ending = type_ending(r.type);
    if (ending != "comments" && ending != "threadedComment") continue;
    std::string target = read::resolve_target(dir, r.target);
    const PackageEntry* part = read::find_entry(src.package->parts, target);
    // A relationship whose target is not in the package is reported like a part that cannot be
    // read.
    if (!part) {
      f.unreadable.push_back(std::move(target));
      continue;
    }
    std::string_view bytes = part->data.view();
    // The part's full size is paid before reading starts. With 100 bytes left, a part of 150 is
    // not begun and the 100 stay unspent.
    if (bytes.size() > budget.bytes) {
      f.exhausted = std::move(target);
      return;
    }
    budget.bytes -= bytes.size();
    switch (count_elements(bytes, ending == "comments" ? "comment" : "threadedComment", budget, f.comments)) {
      case Streamed::Counted: break;
      case Streamed::Unreadable: f.unreadable.push_back(std::move(target)); break;
      case Streamed::Exhausted: f.exhausted = std::move(target); return;
    }
  }
}

}  // namespace

// Runs the inspection on a copy of the walk's remaining budget, then turns the findings into
// diagnostics. A sheet without a source has nothing to inspect.
Step inspect_sheet_source(ExportWalk& w, const XlsxAnchor& anchor, const package::SourceSheet* source) {
  if (!source) return std::nullopt;
  Findings f;
  tree::TreeBudget budget{w.inspection_elements_left, w.inspection_bytes_left};
  inspect(w.source, *source, budget, f);
  // Written back before any diagnostic can return early, because later reads, such as those of the
  // drawings, draw on the same budget.
  w.inspection_elements_left = budget.elements;
  w.inspection_bytes_left = budget.bytes;

  if (f.comments > 0)
    if (Step s = w.push_info(XlsxDiagnosticCode::CommentsOmitted, anchor,
                             "Comments on this sheet are not exported (" + std::to_string(f.comments) + ")."))
      return s;
  // The labels share one warning, joined in the order found, for example "autofilter, pivot
  // tables".
  if (!f.labels.empty()) {
    std::string list;
    for (std::string_view l : f.labels) {
      if (!list.empty()) list += ", ";
      list += l;
    }
    if (Step s = w.push_warning(XlsxDiagnosticCode::UnsupportedContent, anchor,
                                "This sheet carries content the export does not represent: " + list + "."))
      return s;
  }
  for (const std::string& part : f.unreadable)
    if (Step s = w.push_warning(XlsxDiagnosticCode::UnreadableObject, anchor,
                                "The part " + text::shown(part) + " could not be read; what it holds is not exported."))
      return s;
  // Comes last, so the findings made before the budget ran out are reported first.
  if (f.exhausted) return w.part_over_budget(anchor, *f.exhausted);
  return std::nullopt;
}

}  // namespace qx::walk
