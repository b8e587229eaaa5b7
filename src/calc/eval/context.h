// The state of one formula cell's evaluation: budgets, counters, names, locals, parse cache.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "calc/access.h"
#include "calc/expr.h"
#include "calc/value.h"

namespace qx {

namespace lookups {
class LookupCache;
}  // namespace lookups

inline constexpr uint64_t kCellReadBudget = 1100000;
inline constexpr uint64_t kTextByteBudget = 67108864;
inline constexpr uint64_t kRecalcCellBudget = 10000000;
inline constexpr uint64_t kRecalcTextBudget = 536870912;
inline constexpr size_t kMaxLocals = 1024;

// The budget of one recalculation run, shared by every cell evaluated in it.
struct RecalcBudget {
  uint64_t cells_left = kRecalcCellBudget;
  uint64_t text_bytes_left = kRecalcTextBudget;
};

struct LocalBinding {
  std::string name;
  std::shared_ptr<const Value> value;
  std::shared_ptr<const Expr> source;  // evaluated where a reference is required
};

// Formula text to its parse, shared across cells; failed parses are not kept. The texts live
// in chunks the cache owns and the map is one open-addressed table, so an entry costs no
// allocation of its own.
class ParseCache {
 public:
  ParseCache() = default;
  ParseCache(const ParseCache&) = delete;
  ParseCache& operator=(const ParseCache&) = delete;
  ~ParseCache();

  std::shared_ptr<const Expr> parse(std::string_view text);
  size_t size() const;
  // Room for `n` texts without growing the table.
  void reserve(size_t n);

 private:
  struct Entry {
    uint64_t hash = 0;
    const char* text = nullptr;
    size_t length = 0;
    std::shared_ptr<const Expr> parsed;
  };
  // Position in `table_` of the text's slot, or of the empty slot where it would go.
  size_t probe(uint64_t hash, std::string_view text) const;
  void grow_table(size_t slots);
  const char* keep_text(std::string_view text);

  mutable std::mutex mutex_;
  std::vector<Entry> entries_;
  // Each slot: the entry's index in the low half and its hash's high half above, so that most
  // probes of a missing text end without touching the entries; all ones when free.
  std::vector<uint64_t> table_;
  std::vector<std::unique_ptr<char[]>> chunks_;
  char* chunk_pos_ = nullptr;
  size_t chunk_left_ = 0;
};

using NameKey = std::pair<uint32_t, std::string>;  // scope sheet, name lower-cased

struct CachedName {
  CellValue value;
  bool raised_name_errors = false;
  bool unvouched = false;
};

// What every context made for one cell shares with its children.
struct EvalShared {
  std::optional<uint64_t> rng_state;
  uint64_t cell_budget = kCellReadBudget;
  uint64_t text_budget = kTextByteBudget;
  bool limited = false;
  uint64_t limit_hits = 0;
  uint64_t name_errors = 0;
  // What the application would compute otherwise than this evaluation: a function it has and the
  // registry lacks, another workbook's cells, the clock when none was given.
  uint64_t unvouched = 0;
  std::vector<NameKey> names_in_progress;
  std::map<NameKey, CachedName> name_cache;
  std::vector<LocalBinding> locals;
  uint64_t lambda_depth = 0;
};

struct EvalContext {
  std::optional<double> now_serial;
  std::optional<uint64_t> seed;
  const WorkbookAccess* access = nullptr;
  std::shared_ptr<EvalShared> shared = std::make_shared<EvalShared>();
  std::shared_ptr<RecalcBudget> recalc_budget;
  ParseCache* parse_cache = nullptr;
  // The recalculation's indexes of searched lines, or none: every search is then a pass.
  lookups::LookupCache* lookup_cache = nullptr;
  CellRef cell;
  uint32_t sheet = 0;
  bool date1904 = false;
  // An array formula's cell: a multi-cell reference where one value is needed is #VALUE! there,
  // not the cell in the formula's own row or column.
  bool array_formula = false;

  EvalContext() = default;
  explicit EvalContext(const WorkbookAccess& a) : access(&a) {}

  // Fails with #NUM! (after noting a limit hit) when either budget holds fewer than n.
  Result<void, ErrorCode> charge_cells(uint64_t n);
  bool charge_text(uint64_t n);
  void note_limit_hit();
  void note_name_error();
  EvalContext with_sheet(uint32_t sheet_index) const;

  bool limited() const { return shared->limited; }
  uint64_t limit_hits() const { return shared->limit_hits; }
  uint64_t name_errors() const { return shared->name_errors; }
  void note_unvouched() const { ++shared->unvouched; }
  uint64_t unvouched() const { return shared->unvouched; }
  std::vector<LocalBinding>& locals() { return shared->locals; }
};

namespace eval {

// Appends the binding unless 1024 are already held.
bool push_lambda_frame(std::vector<LocalBinding>& locals, LocalBinding binding);

}  // namespace eval
}  // namespace qx
