// The streaming readers' shared functions on arbitrary part text: relationship maps, string
// items, attributes, hyperlinks and the typed readings must fail as values, never crash.
#include <cstdint>
#include <string>
#include <string_view>

#include "read/attrs.h"
#include "read/rels.h"
#include "read/stream.h"

using namespace qx;

// Discards each result through (void) and returns 0 for any input, so only a crash or a hang can
// fail a run.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)read::read_relationship_map(text);
  (void)read::decode_escaped_text(text);
  (void)read::parse_trimmed_u32(text.substr(0, 32));
  (void)read::attribute_clamped_u32(std::string(text.substr(0, 32)), 16384);
  (void)read::error_code_from_text(text);

  // One known id gives read_hyperlink an entry to resolve; other ids exercise the path where the
  // map has no match.
  read::RelationshipMap rels;
  rels["rId1"] = {"https://x/", "http://schemas.openxmlformats.org/officeDocument/2006/relationships/hyperlink", true};
  auto reader = read::stream(text);
  uint32_t depth = 0;
  for (;;) {
    auto ev = read::next_event(reader, depth);
    // A failed event ends the input just as Eof does, since ev holds no event to read after a
    // failure.
    if (!ev.ok() || ev->kind == xml::EventKind::Eof) break;
    if (ev->kind != xml::EventKind::Start) continue;
    std::string local = read::local_name(*ev);
    (void)package::collect_attributes(*ev);
    (void)read::attribute(*ev, "r");
    (void)read::attribute_u32_or(*ev, "count", 7);
    if (local == "hyperlink") (void)read::read_hyperlink(*ev, rels);
    // string_item_text and element_text read on from the start event just taken and move the same
    // reader and depth, so the loop goes on behind that element.
    if (local == "si") {
      if (!read::string_item_text(reader, depth).ok()) break;
    } else if (local == "t") {
      if (!read::element_text(reader, depth).ok()) break;
    }
  }
  return 0;
}
