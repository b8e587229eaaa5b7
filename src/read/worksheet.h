// One worksheet part into a Sheet, with the side tables that saving needs.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/workbook.h"
#include "opc/caps.h"
#include "opc/error.h"
#include "read/rels.h"
#include "read/string_cells.h"

namespace qx::read {

struct CellSourceNotes {
  std::set<CellPos> uncached_formulas;            // a formula and neither v nor is
  std::map<CellPos, std::string> inline_strings;  // rich inline strings, their text

  bool operator==(const CellSourceNotes&) const = default;
};

// Widths and heights exactly as parsed, before hiding or clamping.
struct SourceDimensions {
  SizeMap columns;
  SizeMap rows;
};

// When the rows of a sheetData are read in chunks on several threads; the result is always
// the serial read's. Tests lower the sizes to split small parts.
struct ChunkedRead {
  size_t min_body = size_t{4} << 20;   // a shorter sheetData body is read serially
  size_t min_chunk = size_t{2} << 20;  // bytes per chunk at least
  unsigned threads = 0;                // 0: one per hardware thread; 1: always serial
  bool* chunked = nullptr;             // when set, set to whether the rows were read in chunks
  bool plain_cells = true;             // cells of the common shapes read without the tokenizer
  // When set, set to the sheetData body read in chunks, from after its start tag through its end
  // tag, a view of the part's bytes; else empty.
  std::string_view* chunked_body = nullptr;
  size_t max_cells = kMaxCells;  // c elements at most, kMaxCells or fewer
  size_t* cells = nullptr;       // when set, set to the count of c elements read
  bool date1904 = false;  // the workbook's date system, for ISO 8601 date cells
  // The cm values that mark a dynamic array (read/metadata.h); none: no cm does.
  const std::set<uint32_t>* dynamic_marks = nullptr;
};

// `string_cells` is set to the shared-string cells read, on failure too.
Result<Sheet, PackageError> read_worksheet(std::string_view name, std::string_view bytes,
                                           const std::vector<std::string>& shared_strings,
                                           const RelationshipMap& rels, SharedStringCells& string_cells,
                                           CellSourceNotes& notes, SourceDimensions& dimensions,
                                           const ChunkedRead& chunking = {});

// Exactly "1", "on" or "true".
bool parse_bool(std::string_view text);
// An optional "+" and decimal digits fitting 32 bits; no blanks.
std::optional<uint32_t> parse_u32(std::string_view text);

// The merge list without every entry that overlaps an earlier kept one, in O(m log m).
void drop_overlapping_merges(std::vector<CellRange>& merges);

}  // namespace qx::read
