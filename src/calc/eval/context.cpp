/*
 * Keeps the accounts of a cell's evaluation, holds parsed formulas for reuse and turns a Value
 * into the shape a caller needs. A context copied for another sheet still points at the same
 * shared counters, so work done in a child is paid from its parent's budgets. A charge is tested
 * against the cell's budget and, where there is one, the recalculation's before either is reduced.
 * The parse cache guards its table, entries and text chunks with one mutex but parses outside it.
 */
#include "calc/eval/context.h"

#include <algorithm>
#include <cstring>
#include <limits>

#include "calc/lexer.h"

namespace qx {

// Both budgets are tested before either is touched, so a refused charge leaves both as they were
// and a smaller one may still succeed.
Result<void, ErrorCode> EvalContext::charge_cells(uint64_t n) {
  if (shared->cell_budget < n || (recalc_budget && recalc_budget->cells_left < n)) {
    note_limit_hit();
    return Err{ErrorCode::Num};
  }
  shared->cell_budget -= n;
  if (recalc_budget) recalc_budget->cells_left -= n;
  return {};
}

bool EvalContext::charge_text(uint64_t n) {
  if (shared->text_budget < n || (recalc_budget && recalc_budget->text_bytes_left < n)) {
    note_limit_hit();
    return false;
  }
  shared->text_budget -= n;
  if (recalc_budget) recalc_budget->text_bytes_left -= n;
  return true;
}

void EvalContext::note_limit_hit() {
  shared->limited = true;
  // The count stops at its maximum instead of wrapping, so it never falls between two readings.
  if (shared->limit_hits != std::numeric_limits<uint64_t>::max()) ++shared->limit_hits;
}

void EvalContext::note_name_error() {
  if (shared->name_errors != std::numeric_limits<uint64_t>::max()) ++shared->name_errors;
}

EvalContext EvalContext::with_sheet(uint32_t sheet_index) const {
  // The copy keeps `cell` and `array_formula`: implicit intersection still goes by the formula's
  // own cell when the sheet changes.
  EvalContext child = *this;
  child.sheet = sheet_index;
  return child;
}

namespace {

constexpr uint64_t kEmptySlot = ~uint64_t{0};
constexpr size_t kChunkBytes = 64 * 1024;

uint64_t slot_value(uint64_t hash, size_t at) { return (hash & 0xFFFFFFFF00000000ULL) | at; }
uint32_t slot_entry(uint64_t slot) { return static_cast<uint32_t>(slot); }

}  // namespace

ParseCache::~ParseCache() = default;

// The mask needs a table size that is a power of two, and the loop ends only because a free slot
// exists; callers hold the mutex and make sure of both. With 16 slots, a search from slot 15 goes
// on at slot 0.
size_t ParseCache::probe(uint64_t hash, std::string_view text) const {
  const size_t mask = table_.size() - 1;
  const uint64_t tag = hash & 0xFFFFFFFF00000000ULL;
  for (size_t i = hash & mask;; i = (i + 1) & mask) {
    const uint64_t slot = table_[i];
    if (slot == kEmptySlot) return i;
    if ((slot & 0xFFFFFFFF00000000ULL) != tag) continue;
    const Entry& e = entries_[slot_entry(slot)];
    if (e.hash == hash && std::string_view(e.text, e.length) == text) return i;
  }
}

void ParseCache::grow_table(size_t slots) {
  table_.assign(slots, kEmptySlot);
  const size_t mask = slots - 1;
  // The entries hold distinct texts, so they are placed again by their stored hashes without
  // comparing any text.
  for (size_t at = 0; at < entries_.size(); ++at) {
    size_t i = entries_[at].hash & mask;
    while (table_[i] != kEmptySlot) i = (i + 1) & mask;
    table_[i] = slot_value(entries_[at].hash, at);
  }
}

void ParseCache::reserve(size_t n) {
  std::lock_guard lock(mutex_);
  entries_.reserve(n);
  // Twice as many slots as texts keeps the table at most half full: 100 texts take 256 slots,
  // since 128 is below 200.
  size_t slots = 16;
  while (slots < 2 * n) slots *= 2;
  if (slots > table_.size()) grow_table(slots);
}

// The returned pointer stays valid as long as the cache, because a chunk is never resized; growing
// `chunks_` moves only the owning pointers. The text is not null-terminated, so its length is
// stored beside it.
const char* ParseCache::keep_text(std::string_view text) {
  if (text.size() > chunk_left_) {
    // Chunks grow from 1 KiB so that a small workbook's cache stays small.
    const size_t grown = std::min(kChunkBytes, size_t{1024} << std::min<size_t>(chunks_.size(), 6));
    const size_t bytes = std::max(grown, text.size());
    chunks_.push_back(std::make_unique_for_overwrite<char[]>(bytes));
    chunk_pos_ = chunks_.back().get();
    chunk_left_ = bytes;
  }
  char* at = chunk_pos_;
  // An empty text may come before the first chunk exists, when the position is still null.
  if (!text.empty()) std::memcpy(at, text.data(), text.size());
  chunk_pos_ += text.size();
  chunk_left_ -= text.size();
  return at;
}

std::shared_ptr<const Expr> ParseCache::parse(std::string_view text) {
  const uint64_t hash = std::hash<std::string_view>{}(text);
  {
    std::lock_guard lock(mutex_);
    if (!table_.empty()) {
      const uint64_t slot = table_[probe(hash, text)];
      if (slot != kEmptySlot) return entries_[slot_entry(slot)].parsed;
    }
  }
  // Parsed without the lock so that other threads can go on. The table may change meanwhile, hence
  // the second probe below.
  auto parsed = lexer::parse_formula(text);
  if (!parsed) return nullptr;
  auto shared = std::make_shared<const Expr>(std::move(*parsed));
  std::lock_guard lock(mutex_);
  // Growth comes before the probe, as it moves the slots. A table of 16 takes eight entries and
  // doubles for the ninth.
  if (2 * (entries_.size() + 1) > table_.size()) grow_table(std::max<size_t>(16, 2 * table_.size()));
  const size_t slot = probe(hash, text);
  if (table_[slot] != kEmptySlot) {
    // Parsed twice at once: the later insertion wins.
    entries_[slot_entry(table_[slot])].parsed = shared;
    return shared;
  }
  table_[slot] = slot_value(hash, entries_.size());
  entries_.push_back(Entry{hash, keep_text(text), text.size(), shared});
  return shared;
}

size_t ParseCache::size() const {
  std::lock_guard lock(mutex_);
  return entries_.size();
}

bool eval::push_lambda_frame(std::vector<LocalBinding>& locals, LocalBinding binding) {
  if (locals.size() >= kMaxLocals) return false;
  locals.push_back(std::move(binding));
  return true;
}

// An array gives its first cell, an empty array #N/A, and a lambda #VALUE!.
CellValue Value::into_scalar() const& {
  if (is_scalar()) return scalar();
  if (is_array()) return array().cells.empty() ? CellValue::error(ErrorCode::NA) : array().cells.front();
  return CellValue::error(ErrorCode::Value);
}

CellValue Value::into_scalar() && {
  if (is_scalar()) return std::move(scalar());
  if (is_array()) return array().cells.empty() ? CellValue::error(ErrorCode::NA) : std::move(array().cells.front());
  return CellValue::error(ErrorCode::Value);
}

CellValue Value::broadcast_get(uint64_t row, uint64_t col) const {
  if (is_scalar()) return scalar();
  if (is_lambda()) return CellValue::error(ErrorCode::Value);
  const Array& a = array();
  // A single row or column repeats in its direction: a 3x1 array answers for column 5 from column
  // 0, while a 2x2 array asked for row 2 gives #N/A.
  if (a.rows == 1) row = 0;
  if (a.cols == 1) col = 0;
  if (row >= a.rows || col >= a.cols) return CellValue::error(ErrorCode::NA);
  return a.cells[row * a.cols + col];
}

Array Value::into_array() && {
  if (is_array()) return std::move(array());
  Array a;
  a.rows = a.cols = 1;
  a.cells.push_back(std::move(*this).into_scalar());
  return a;
}

}  // namespace qx
