/*
 * Turns relationship XML into either an id-keyed map or a plain list of attribute sets, finds
 * workbook-level parts through the list, and reads the text of one string item. The list keeps
 * incomplete and repeated entries that the map drops or overwrites, since the part lookup depends
 * on document order. The string reader shares its tokenizer and depth counter with the caller and
 * leaves both just past the item's end.
 */
#include "read/rels.h"

#include "read/attrs.h"
#include "read/stream.h"
#include "xml/text.h"
#include "base/text.h"

namespace qx {
namespace read {

namespace {

// Matches by local name, so a namespace prefix makes no difference; both relationship readers use
// this test.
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
    // An element without an Id or a Target is skipped without an error; a missing Type is kept as
    // none.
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

// The result points into the map, so it is good for as long as that entry stays there. An absent
// id and an unknown id both give nullptr.
const RelationshipTarget* sheet_relationship(const RelationshipMap& workbook_rels,
                                             const std::optional<std::string>& relationship_id) {
  if (!relationship_id) return nullptr;
  auto it = workbook_rels.find(*relationship_id);
  return it == workbook_rels.end() ? nullptr : &it->second;
}

Result<std::optional<std::string_view>, PackageError> find_workbook_part(
    std::span<const PackageEntry> entries, std::optional<std::string_view> workbook_rels,
    std::string_view kind, std::string_view default_name) {
  std::vector<package::RelationshipEntry> rels;
  // Without a relationship part the list stays empty, which leads the lookup straight to
  // `default_name`.
  if (workbook_rels) rels = QX_TRY(package::read_relationship_entries(*workbook_rels));
  auto located = package::locate_workbook_part(entries, rels, kind, default_name);
  if (!located) return std::optional<std::string_view>();
  return find_part(entries, located->path);
}

Result<StringItem, PackageError> string_item_text(xml::Tokenizer& reader, uint32_t& depth) {
  // An end event arrives with the depth already lowered. For an item at depth 2 holding a t at
  // depth 3, the end of t comes with depth 2 and the end of the item with depth 1, hence the "less
  // than" tests below.
  const uint32_t start = depth;
  StringItem item;
  uint32_t phonetic = 0;  // depth of an open rPh, whose text is a reading aid, not the item's
  uint32_t t_depth = 0;   // depth of the open t (0: none), whose escapes are decoded at its end
  size_t t_from = 0;
  for (;;) {
    const xml::Event& ev = *QX_TRY(advance_event(reader, depth));
    switch (ev.kind) {
      case xml::EventKind::Start: {
        const std::string_view name = xml::local_name(ev.name);
        if (depth == start + 1 && name == "r") item.rich = true;
        if (depth == start + 1 && name == "rPh") phonetic = depth;
        // A t at any depth counts, so the t inside an r run is taken too, unless an rPh is open.
        if (phonetic || name != "t") break;
        // Decoding starts at this t's own text. If one t holds "_x005F_" and the next "x0041_",
        // the joined text is "_x0041_"; decoding from 0 would wrongly turn that into "A".
        t_from = item.text.size();
        // A "t" of plain text and its end in one step.
        if (std::string_view plain; plain_content(reader, depth, plain)) {
          QX_CHECK(append_utf8_text(item.text, plain));
          decode_cell_text_escapes(item.text, t_from);
        } else {
          // Text, CDATA and references may arrive as separate pieces, and an escape can span them,
          // so decoding waits for the end of t.
          t_depth = depth;
        }
        break;
      }
      // Only the text of t elements is the item's: not the blanks between its elements.
      case xml::EventKind::Text:
      case xml::EventKind::CData:
        if (t_depth) QX_CHECK(append_utf8_text(item.text, ev.body));
        break;
      case xml::EventKind::Ref:
        if (t_depth) QX_CHECK(append_reference(item.text, ev.name));
        break;
      case xml::EventKind::End:
        if (t_depth && depth < t_depth) {
          decode_cell_text_escapes(item.text, t_from);
          t_depth = 0;
        }
        if (phonetic && depth < phonetic) phonetic = 0;
        if (depth < start) return item;
        break;
      // An item cut off by the end of input is an error, not a partial text.
      case xml::EventKind::Eof: return Err{PackageError::malformed("unexpected eof in text")};
      default: break;
    }
  }
}

}  // namespace read

namespace package {

namespace {

// First match in document order, by local name; the pointer refers into `attrs`.
const RawAttribute* first_named(std::span<const RawAttribute> attrs, std::string_view local) {
  for (const RawAttribute& a : attrs)
    if (xml::local_name(a.name) == local) return &a;
  return nullptr;
}

}  // namespace

Result<std::vector<RelationshipEntry>, PackageError> read_relationship_entries(std::string_view bytes) {
  std::vector<RelationshipEntry> out;
  xml::Tokenizer reader = read::stream(bytes);
  uint32_t depth = 0;
  for (;;) {
    xml::Event ev = QX_TRY(read::next_event(reader, depth));
    if (ev.kind == xml::EventKind::Eof) return out;
    if (!read::is_relationship(ev)) continue;
    // Entries lacking Id, Type or Target are kept; the lookups decide what to do with them.
    out.push_back(QX_TRY(collect_attributes(ev)));
  }
}

bool relationship_type_is(std::span<const RawAttribute> relationship, std::string_view name) {
  const RawAttribute* type = first_named(relationship, "Type");
  if (!type) return false;
  // A Type ending in "/relationships/styles" is compared as "styles"; one without a slash is
  // compared whole. Case matters.
  size_t slash = type->value.rfind('/');
  std::string_view last = slash == std::string::npos ? std::string_view(type->value)
                                                     : std::string_view(type->value).substr(slash + 1);
  return last == name;
}

std::optional<LocatedPart> locate_workbook_part(std::span<const PackageEntry> entries,
                                                std::span<const RelationshipEntry> workbook_relationships,
                                                std::string_view kind, std::string_view default_path) {
  for (const RelationshipEntry& rel : workbook_relationships) {
    if (!relationship_type_is(rel, kind)) continue;
    const RawAttribute* target = first_named(rel, "Target");
    // A relationship that names no part is passed over, as if it were not there.
    if (!target) continue;
    std::string path = read::resolve_target("xl", target->value);
    // The first usable relationship is final: when its part is absent, neither a later
    // relationship nor the default path is tried.
    if (!read::find_part(entries, path)) return std::nullopt;
    LocatedPart out{std::move(path), std::nullopt};
    // The id stays none when the relationship has no Id, just as it does for a part found by its
    // default path.
    if (const RawAttribute* id = first_named(rel, "Id")) out.relationship_id = id->value;
    return out;
  }
  if (!read::find_part(entries, default_path)) return std::nullopt;
  return LocatedPart{std::string(default_path), std::nullopt};
}

}  // namespace package
}  // namespace qx
