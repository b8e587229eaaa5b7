/*
 * Writes the shared strings part, either whole or by merging the model's texts into the authored
 * one. Item i has to be text i in each form, because cells refer to strings by position. Both
 * write_shared_strings overloads rest on write_strings; write_shared_strings_part decides between
 * leaving the source part, removing it, writing whole and merging, and delivers its result through
 * the plan.
 */
#include "write/shared_strings.h"

#include <algorithm>

#include "package/write.h"
#include "write/cells.h"
#include "write/worksheet.h"
#include "xml/writer.h"

namespace qx::write {

void write_string_item(std::string& out, std::string_view text) {
  out += "<si>";
  write_preserved_text(out, text);
  out += "</si>";
}

namespace {

void write_strings(xml::Writer& w, std::span<const std::string> texts, std::string_view ns, package::PartSink* sink) {
  w.declaration();
  w.open("sst");
  w.attr("xmlns", ns);
  w.attr("count", uint64_t{texts.size()});
  w.attr("uniqueCount", uint64_t{texts.size()});
  w.close();
  for (const std::string& t : texts) {
    write_string_item(w.buffer(), t);
    // With a sink the buffer is emptied whenever it reaches kDrainBytes, so it stays near that
    // size plus one item; without one it grows to hold the whole part.
    if (sink && w.size() >= kDrainBytes) sink->write(w.take());
  }
  w.end("sst");
}

}  // namespace

std::string write_shared_strings(std::span<const std::string> texts, std::string_view ns) {
  size_t bytes = 128;
  // The tags around one text take 37 bytes, so 40 leaves a little room; characters that need
  // escaping can still exceed the estimate.
  for (const std::string& t : texts) bytes += t.size() + 40;
  xml::Writer w(bytes);
  write_strings(w, texts, ns, nullptr);
  return w.take();
}

void write_shared_strings(package::PartSink& sink, std::string_view name, std::span<const std::string> texts,
                          std::string_view ns) {
  xml::Writer w(kDrainBytes + 4096);
  sink.begin_part(name);
  write_strings(w, texts, ns, &sink);
  sink.write(w.buffer());
  sink.end_part();
}

Result<void, PackageError> write_shared_strings_part(SavePlan& plan, std::span<const std::string> texts,
                                                     const SharedStringsSource& source,
                                                     const std::optional<WorkbookPartPlan>& planned,
                                                     std::string_view ns, const SharedStringIdentityPlan* identity) {
  if (!planned) {
    if (source.part_name) remove_planned_part(plan, *source.part_name);
    return {};
  }
  if (source.part_name) {
    if (*source.part_name == planned->part_name && std::ranges::equal(texts, source.texts)) return {};
    if (*source.part_name != planned->part_name) remove_planned_part(plan, *source.part_name);
  }
  if (!source.items) return add_generated_part(plan, planned->part_name, write_shared_strings(texts, ns));
  // Without an identity plan the authored items cannot be matched to texts, so this fails rather
  // than guess which ones to keep.
  if (!identity) return Err{PackageError::malformed("shared string identity plan is missing")};

  std::vector<const package::TemplateChild*> authored = package::collect_template_children(*source.items, "si");
  std::vector<std::string> pieces;
  const size_t n = std::min(texts.size(), identity->assignments.size());
  pieces.reserve(n);
  for (size_t j = 0; j < n; ++j) {
    const SharedStringIdentityPlan::Assignment& a = identity->assignments[j];
    // An authored item is copied raw, which keeps rich text runs that the plain text would lose;
    // an index out of range falls through to a new item.
    if (a.authored && a.index < authored.size()) {
      pieces.emplace_back(authored[a.index]->raw);
      continue;
    }
    std::string item;
    write_string_item(item, texts[j]);
    std::string piece = QX_TRY(package::qualify_fragment(*source.items, item));
    pieces.push_back(std::move(piece));
  }
  const std::string count = std::to_string(texts.size());
  const package::AttributeChange changes[] = {{"count", count}, {"uniqueCount", count}};
  std::string bytes = QX_TRY(package::write_part_with_child_list(*source.items, "si", pieces, changes));
  return add_generated_part(plan, planned->part_name, std::move(bytes));
}

}  // namespace qx::write
