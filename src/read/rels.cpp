#include "read/rels.h"

#include "read/stream.h"
#include "xml/text.h"
#include "base/text.h"

namespace qx::read {

namespace {

bool is_relationship(const xml::Event& ev) {
  return ev.kind == xml::EventKind::Start && xml::local_name(ev.name) == "Relationship";
}

}  // namespace

Result<RelationshipMap, PackageError> read_relationship_map(std::string_view bytes) {
  RelationshipMap map;
  xml::Tokenizer reader = stream(bytes);
  uint32_t depth = 0;
  for (;;) {
    xml::Event ev = QX_TRY(next_event(reader, depth));
    if (ev.kind == xml::EventKind::Eof) return map;
    if (!is_relationship(ev)) continue;
    auto id = QX_TRY(attribute(ev, "Id"));
    if (!id) continue;
    auto target = QX_TRY(attribute(ev, "Target"));
    if (!target) continue;
    // A QX_TRY inside a braced initializer would leak the members built before it.
    auto type = QX_TRY(attribute(ev, "Type"));
    RelationshipTarget rel{std::move(*target), std::move(type), false};
    auto mode = QX_TRY(attribute(ev, "TargetMode"));
    rel.external = mode && text::ascii_iequals(*mode, "External");
    map.insert_or_assign(std::move(*id), std::move(rel));
  }
}

Result<std::optional<std::string_view>, PackageError> find_workbook_part(
    std::span<const PackageEntry> entries, std::optional<std::string_view> workbook_rels,
    std::string_view kind, std::string_view default_name) {
  if (workbook_rels) {
    std::string suffix = "/" + std::string(kind);
    xml::Tokenizer reader = stream(*workbook_rels);
    uint32_t depth = 0;
    for (;;) {
      xml::Event ev = QX_TRY(next_event(reader, depth));
      if (ev.kind == xml::EventKind::Eof) break;
      if (!is_relationship(ev)) continue;
      auto type = QX_TRY(attribute(ev, "Type"));
      if (!type) continue;
      auto target = QX_TRY(attribute(ev, "Target"));
      if (!target) continue;
      if (type->ends_with(suffix)) return find_part(entries, resolve_target("xl", *target));
    }
  }
  return find_part(entries, default_name);
}

Result<StringItem, PackageError> string_item_text(xml::Tokenizer& reader, uint32_t& depth) {
  const uint32_t start = depth;
  StringItem item;
  for (;;) {
    xml::Event ev = QX_TRY(next_event(reader, depth));
    switch (ev.kind) {
      case xml::EventKind::Start:
        if (depth == start + 1 && xml::local_name(ev.name) == "r") item.rich = true;
        break;
      case xml::EventKind::Text:
      case xml::EventKind::CData: QX_CHECK(append_utf8_text(item.text, ev.body)); break;
      case xml::EventKind::Ref: QX_CHECK(append_reference(item.text, ev.name)); break;
      case xml::EventKind::End:
        if (depth < start) return item;
        break;
      case xml::EventKind::Eof: return Err{PackageError::malformed("unexpected eof in text")};
      default: break;
    }
  }
}

}  // namespace qx::read
