/*
 * Reads the cell metadata XML in one pass into three tables and joins them after the end of input,
 * so its sections may come in any order. The tables hold the type names, one flag per future block
 * and the (t, v) records of each cell block. They refer to one another by position, so an entry
 * that carries nothing useful still takes its slot.
 */
#include "read/metadata.h"

#include <string>
#include <utility>
#include <vector>

#include "read/attrs.h"
#include "read/stream.h"
#include "xml/text.h"

namespace qx::read {

namespace {

// More blocks than this are not followed: a cell's cm beyond them is no dynamic array.
constexpr size_t kMaxBlocks = 1u << 20;

}  // namespace

Result<std::set<uint32_t>, PackageError> dynamic_array_marks(std::string_view metadata_xml) {
  std::vector<std::string> types;            // metadataType names, in order
  std::vector<bool> dynamic_future;          // the XLDAPR future blocks: fDynamic set
  std::vector<std::vector<std::pair<uint32_t, uint32_t>>> cell_blocks;  // (t, v) records per block
  enum class In : uint8_t { None, Future, OtherFuture, Cells } in = In::None;
  bool in_block = false;
  xml::Tokenizer reader = stream(metadata_xml);
  uint32_t depth = 0;
  for (;;) {
    const xml::Event ev = QX_TRY(next_event(reader, depth));
    if (ev.kind == xml::EventKind::Eof) break;
    const std::string_view name = xml::local_name(ev.name);
    if (ev.kind == xml::EventKind::End) {
      if (name == "futureMetadata" || name == "cellMetadata") in = In::None;
      else if (name == "bk") in_block = false;
      continue;
    }
    if (ev.kind != xml::EventKind::Start) continue;
    if (name == "metadataType" && depth == 3 && types.size() < kMaxBlocks) {
      // A type without a name is stored as an empty string, because t counts types by position.
      types.push_back(QX_TRY(attribute(ev, "name")).value_or(std::string()));
    } else if (name == "futureMetadata" && depth == 2) {
      in = QX_TRY(attribute(ev, "name")).value_or(std::string()) == "XLDAPR" && dynamic_future.empty() ? In::Future
                                                                                                         : In::OtherFuture;
    } else if (name == "cellMetadata" && depth == 2) {
      in = In::Cells;
    } else if (name == "bk" && depth == 3) {
      in_block = true;
      // Pushed as false before its content is seen: a block without dynamicArrayProperties must
      // still count, or the v of later records would hit the wrong block.
      if (in == In::Future && dynamic_future.size() < kMaxBlocks) dynamic_future.push_back(false);
      if (in == In::Cells && cell_blocks.size() < kMaxBlocks) cell_blocks.emplace_back();
    } else if (in == In::Future && in_block && name == "dynamicArrayProperties" && !dynamic_future.empty()) {
      const auto f = QX_TRY(attribute(ev, "fDynamic"));
      // Unlike take_bool, "on" does not count as set here.
      dynamic_future.back() = f && (*f == "1" || *f == "true");
    } else if (in == In::Cells && in_block && name == "rc" && depth == 4 && !cell_blocks.empty() &&
               cell_blocks.back().size() < 64) {
      const uint32_t t = QX_TRY(attribute_u32_or(ev, "t", 0));
      // Both fallbacks fail the range tests of the join: t is 1-based, so 0 names no type, and
      // UINT32_MAX lies beyond the capped flag table.
      const uint32_t v = QX_TRY(attribute_u32_or(ev, "v", UINT32_MAX));
      cell_blocks.back().emplace_back(t, v);
    }
  }
  std::set<uint32_t> out;
  // With types {"XLDAPR"}, flags {false, true} and blocks {(1, 0)}, {(1, 1)}, the second block
  // alone finds a set flag, so the result is {2}: v counts from 0, the cm value from 1.
  for (size_t b = 0; b < cell_blocks.size(); ++b)
    for (const auto& [t, v] : cell_blocks[b])
      if (t >= 1 && t <= types.size() && types[t - 1] == "XLDAPR" && v < dynamic_future.size() && dynamic_future[v]) {
        out.insert(static_cast<uint32_t>(b + 1));
        break;
      }
  return out;
}

}  // namespace qx::read
