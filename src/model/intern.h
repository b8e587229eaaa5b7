// The lookup tables behind style interning. They only spare scans: every hit is checked
// against its list, a table takes in what was appended to its list since it looked, and one
// whose list was written in place (its stamp changed) or cut behind its back is rebuilt.
#pragma once

#include <bitset>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "model/styles.h"

namespace qx {

// Lists shorter than this are scanned; from this length on they go through their table.
inline constexpr size_t kInternTableThreshold = 128;

struct InternTables {
  // Value hash to the indexes recorded under it, in recording order.
  struct HashIndex {
    std::unordered_map<uint64_t, std::vector<uint32_t>> map;
    size_t recorded = 0;
    uint64_t stamp = 0;
  };
  struct NumFmtEntry {
    uint16_t id = 0;
    uint32_t pos = 0;
  };

  HashIndex fonts, fills, borders, cell_xfs;
  // Code to the slot holding the id and position of the first entry that may serve it (a custom
  // id, the first entry carrying that id), and each entry's slot where it serves its code, so that
  // codes moving on past a place take their slots along without a lookup; first position of every
  // id; the ids in use, and none free below `free_from`.
  static constexpr uint32_t kNoSlot = UINT32_MAX;
  std::unordered_map<std::string, uint32_t> num_fmts;
  std::vector<NumFmtEntry> num_fmt_slots;
  std::vector<uint32_t> slot_at;
  std::unordered_map<uint16_t, uint32_t> first_of_id;
  std::bitset<65536> used_ids;
  uint32_t free_from = 0;
  size_t num_fmts_recorded = 0;
  uint64_t num_fmts_stamp = 0;
};

}  // namespace qx
