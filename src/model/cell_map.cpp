/*
 * Keeps a sorted map of cells as a list of blocks of up to 64 entries, with a parallel list of
 * first keys and a running size that change together. Lookups go through bound(), which picks a
 * block by its first key and then searches inside it; inserts and erases use the resulting block
 * and offset, then restore block sizes and first keys. Maps can hold the same block through shared
 * pointers, so code that changes a block in place must first get it from own() or know that it has
 * a single holder.
 */
#include "model/cell_map.h"

#include <algorithm>
#include <stdexcept>

namespace qx {

namespace {

// 16 entries: a block below this looks for a neighbour to join. A half left by a split holds 32,
// so it takes 17 erases before it qualifies, which keeps splits and joins from alternating.
constexpr size_t kSmall = CellMap::kBlock / 4;

// Two argument orders, because std::lower_bound passes the element first and std::upper_bound
// passes the key first.
bool key_less(const CellMap::value_type& e, CellPos k) { return e.first < k; }
bool less_key(CellPos k, const CellMap::value_type& e) { return k < e.first; }

// Room for one more block in both lists, made before the map changes: a change that runs out of
// memory leaves the map as it was.
template <class Blocks, class Firsts>
void room_for_block(Blocks& blocks, Firsts& firsts) {
  // Doubling keeps repeated appends cheap, where reserving one slot at a time could reallocate on
  // each new block; the + 1 covers an empty list.
  if (blocks.size() == blocks.capacity()) blocks.reserve(2 * blocks.size() + 1);
  if (firsts.size() == firsts.capacity()) firsts.reserve(2 * firsts.size() + 1);
}

// CellMap::push_back, leaving the map as it was when it runs out of memory.
template <class Blocks, class Firsts>
void append_cell(Blocks& blocks, Firsts& firsts, size_t& size, CellPos k, Cell&& c) {
  using Block = typename Blocks::value_type::element_type;
  // A shared last block is left alone and a new one started, so appending never copies a block,
  // though a part-filled block may then stay in the middle of the map.
  if (blocks.empty() || blocks.back()->size() == CellMap::kBlock || blocks.back().use_count() > 1) {
    auto fresh = std::make_shared<Block>();
    fresh->reserve(CellMap::kBlock);
    // The new block is filled and both lists have room before either list changes, so the two
    // push_backs below cannot fail halfway and leave the lists with different lengths.
    fresh->emplace_back(k, std::move(c));
    room_for_block(blocks, firsts);
    blocks.push_back(std::move(fresh));
    firsts.push_back(k);
  } else {
    blocks.back()->emplace_back(k, std::move(c));
  }
  ++size;
}

}  // namespace

CellMap::CellMap(const CellMap& o) : firsts_(o.firsts_), size_(o.size_) {
  blocks_.reserve(o.blocks_.size());
  for (const auto& b : o.blocks_) blocks_.push_back(std::make_shared<Block>(*b));
}

CellMap& CellMap::operator=(const CellMap& o) {
  if (this != &o) {
    // Copying first and swapping after leaves this map untouched if the copy runs out of memory.
    CellMap copy(o);
    swap(copy);
  }
  return *this;
}

// Copies the block pointers, not the cells; later writes on either side go through own(). A
// mutable iterator checks for sharing when it is made or enters another block, so one taken before
// this call must not be written through afterwards.
CellMap CellMap::share() const {
  CellMap m;
  m.blocks_ = blocks_;
  m.firsts_ = firsts_;
  m.size_ = size_;
  return m;
}

// The cut points ascend, so one sweep over the blocks serves them all. With blocks of 64 and 36
// cells and three parts, the cuts fall at cells 33 and 66, that is offset 33 of block 0 and offset
// 2 of block 1. With more parts than cells, some stretches are empty.
std::vector<CellMap::const_iterator> CellMap::cut(size_t parts) const {
  std::vector<const_iterator> out{begin()};
  size_t b = 0, before = 0;  // cells in the blocks ahead of block b
  for (size_t k = 1; k < parts; ++k) {
    const size_t at = size_ * k / parts;
    while (b < blocks_.size() && before + blocks_[b]->size() <= at) before += blocks_[b++]->size();
    out.push_back(b < blocks_.size() ? make(b, at - before) : end());
  }
  out.push_back(end());
  return out;
}

// Compares block addresses wherever they sit in the two lists, sorting one side so that each
// lookup is a binary search.
bool CellMap::shares_blocks_with(const CellMap& o) const {
  if (blocks_.empty() || o.blocks_.empty()) return false;
  std::vector<const Block*> mine;
  mine.reserve(blocks_.size());
  for (const auto& b : blocks_) mine.push_back(b.get());
  std::sort(mine.begin(), mine.end());
  return std::any_of(o.blocks_.begin(), o.blocks_.end(),
                     [&](const auto& b) { return std::binary_search(mine.begin(), mine.end(), b.get()); });
}

// The block must not be empty and its keys must lie above those stored. It is read for its first
// key and size before the last line moves it away.
void CellMap::push_block(std::shared_ptr<Block> block) {
  room_for_block(blocks_, firsts_);
  firsts_.push_back(block->front().first);
  size_ += block->size();
  blocks_.push_back(std::move(block));
}

// While a block of `like_` is matching, its cells are held back rather than written. A complete
// match hands over the block itself; a mismatch makes finish() copy the matched cells, after which
// the current cell is handled as if no match had been under way.
void CellMap::SharingAppender::push_back(CellPos k, Cell c) {
  const auto& blocks = like_.blocks_;
  if (matching_) {
    const value_type& want = (*blocks[block_])[matched_];
    if (want.first == k && want.second.identical(c)) {
      if (++matched_ == blocks[block_]->size()) {
        out_.push_block(blocks[block_]);
        matching_ = false;
        ++block_;
      }
      return;
    }
    finish();
  }
  // Keys arrive in ascending order, so block_ never moves back: a block whose first key has been
  // passed can no longer match whole.
  const auto& firsts = like_.firsts_;
  while (block_ < firsts.size() && firsts[block_] < k) ++block_;
  if (block_ < firsts.size() && firsts[block_] == k && (*blocks[block_])[0].second.identical(c)) {
    matching_ = true;
    matched_ = 1;
    // A one-cell block is already complete; left matching, the next call would read past its end.
    if (blocks[block_]->size() == 1) {
      out_.push_block(blocks[block_]);
      matching_ = false;
      ++block_;
    }
    return;
  }
  out_.push_back(k, std::move(c));
}

// Writes the held cells from `like_`, where they are identical to those that arrived. Until this
// runs, `out_` lacks them. A second call does nothing.
void CellMap::SharingAppender::finish() {
  if (!matching_) return;
  const Block& block = *like_.blocks_[block_];
  for (size_t i = 0; i < matched_; ++i) out_.push_back(block[i].first, block[i].second);
  matching_ = false;
  ++block_;
}

void CellMap::clear() {
  blocks_.clear();
  firsts_.clear();
  size_ = 0;
}

void CellMap::swap(CellMap& o) noexcept {
  blocks_.swap(o.blocks_);
  firsts_.swap(o.firsts_);
  std::swap(size_, o.size_);
}

void CellMap::reserve(size_t n) {
  // Rounds up, so 65 cells need two slots. The blocks themselves are allocated as they fill.
  const size_t blocks = (n + kBlock - 1) / kBlock;
  blocks_.reserve(blocks);
  firsts_.reserve(blocks);
}

// With first keys in rows 0, 5 and 9, a key in row 7 gives block 1. A key below all of them gives
// block 0, where it would be inserted.
size_t CellMap::block_for(CellPos k) const {
  auto it = std::upper_bound(firsts_.begin(), firsts_.end(), k);
  return it == firsts_.begin() ? 0 : static_cast<size_t>(it - firsts_.begin()) - 1;
}

std::pair<size_t, size_t> CellMap::bound(CellPos k, bool upper) const {
  if (blocks_.empty()) return {0, 0};
  const size_t b = block_for(k);
  const Block& block = *blocks_[b];
  auto it = upper ? std::upper_bound(block.begin(), block.end(), k, less_key)
                  : std::lower_bound(block.begin(), block.end(), k, key_less);
  const size_t off = static_cast<size_t>(it - block.begin());
  // A key past the block's last entry belongs at the start of the next block; after the last block
  // this is the position make() turns into end().
  return off == block.size() ? std::pair<size_t, size_t>{b + 1, 0} : std::pair<size_t, size_t>{b, off};
}

std::pair<size_t, size_t> CellMap::where(const_iterator it) const {
  if (!it.p_) return {blocks_.size(), 0};
  return {it.b_, static_cast<size_t>(it.p_ - blocks_[it.b_]->data())};
}

// A hit copies a block that another map shares, since the iterator allows writes; read through a
// const map to avoid that.
CellMap::iterator CellMap::find(CellPos k) {
  auto [b, off] = bound(k, false);
  if (b < blocks_.size() && (*blocks_[b])[off].first == k) return make(b, off);
  return end();
}

CellMap::const_iterator CellMap::find(CellPos k) const {
  auto [b, off] = bound(k, false);
  if (b < blocks_.size() && (*blocks_[b])[off].first == k) return make(b, off);
  return end();
}

CellMap::iterator CellMap::lower_bound(CellPos k) {
  auto [b, off] = bound(k, false);
  return make(b, off);
}

CellMap::const_iterator CellMap::lower_bound(CellPos k) const {
  auto [b, off] = bound(k, false);
  return make(b, off);
}

CellMap::iterator CellMap::upper_bound(CellPos k) {
  auto [b, off] = bound(k, true);
  return make(b, off);
}

CellMap::const_iterator CellMap::upper_bound(CellPos k) const {
  auto [b, off] = bound(k, true);
  return make(b, off);
}

Cell& CellMap::at(CellPos k) {
  auto it = find(k);
  if (it == end()) throw std::out_of_range("CellMap::at");
  return it->second;
}

const Cell& CellMap::at(CellPos k) const {
  auto it = find(k);
  if (it == end()) throw std::out_of_range("CellMap::at");
  return it->second;
}

void CellMap::append(CellMap&& tail) {
  if (tail.empty() || this == &tail) return;
  size_t from = 0;
  // Two part-filled blocks meeting in the middle become one when they fit.
  if (!blocks_.empty() && blocks_.back()->size() + tail.blocks_.front()->size() <= kBlock) {
    // Both sides are owned before cells move, so another map sharing either block keeps its own
    // cells.
    Block& last = own(blocks_.size() - 1);
    Block& first = tail.own(0);
    last.insert(last.end(), std::make_move_iterator(first.begin()), std::make_move_iterator(first.end()));
    from = 1;
  }
  blocks_.insert(blocks_.end(), std::make_move_iterator(tail.blocks_.begin() + static_cast<std::ptrdiff_t>(from)),
                 std::make_move_iterator(tail.blocks_.end()));
  firsts_.insert(firsts_.end(), tail.firsts_.begin() + static_cast<std::ptrdiff_t>(from), tail.firsts_.end());
  size_ += tail.size_;
  tail.clear();
}

// Expects the position where `k` sorts, with `k` not yet stored; nothing here checks either.
CellMap::iterator CellMap::insert_at(size_t b, size_t off, CellPos k, Cell&& c) {
  if (blocks_.empty()) {
    append_cell(blocks_, firsts_, size_, k, std::move(c));
    return make(0, 0);
  }
  if (b == blocks_.size()) {
    b = blocks_.size() - 1;
    off = blocks_[b]->size();
  }
  if (blocks_[b]->size() == kBlock) {
    room_for_block(blocks_, firsts_);
    // A full block at either end of the map gets a fresh neighbour, so runs of ascending or
    // descending inserts fill whole blocks; elsewhere it splits in halves.
    const bool past_last = b + 1 == blocks_.size() && off == kBlock;
    const bool before_first = b == 0 && off == 0;
    if (past_last || before_first) {
      const size_t at = past_last ? b + 1 : 0;
      auto fresh = std::make_shared<Block>();
      fresh->reserve(kBlock);
      fresh->emplace_back(k, std::move(c));
      blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(at), std::move(fresh));
      firsts_.insert(firsts_.begin() + static_cast<std::ptrdiff_t>(at), k);
      ++size_;
      return make(at, 0);
    }
    const size_t half = kBlock / 2;
    Block& lower = own(b);
    auto upper = std::make_shared<Block>();
    upper->reserve(kBlock);
    upper->insert(upper->end(), std::make_move_iterator(lower.begin() + half), std::make_move_iterator(lower.end()));
    lower.resize(half);
    // Read now, as the next line moves `upper` into the list.
    const CellPos upper_first = upper->front().first;
    blocks_.insert(blocks_.begin() + static_cast<std::ptrdiff_t>(b + 1), std::move(upper));
    firsts_.insert(firsts_.begin() + static_cast<std::ptrdiff_t>(b + 1), upper_first);
    // Offset 40 becomes offset 8 of the upper half. Offset 32 stays as the end of the lower half,
    // so the upper half's first key remains right.
    if (off > half) {
      ++b;
      off -= half;
    }
  }
  Block& block = own(b);
  block.emplace(block.begin() + static_cast<std::ptrdiff_t>(off), k, std::move(c));
  if (off == 0) firsts_[b] = k;
  ++size_;
  return make(b, off);
}

CellMap::iterator CellMap::erase_at(size_t b, size_t off) {
  Block& block = own(b);
  block.erase(block.begin() + static_cast<std::ptrdiff_t>(off));
  --size_;
  // An emptied block goes at once, since lookups and back_key() rely on blocks having entries. The
  // next block slides into slot b, or b is now the end.
  if (block.empty()) {
    blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(b));
    firsts_.erase(firsts_.begin() + static_cast<std::ptrdiff_t>(b));
    return make(b, 0);
  }
  if (off == 0) firsts_[b] = block.front().first;
  if (block.size() < kSmall) {
    // Joining the next block leaves `off` valid; joining the previous one shifts it by that
    // block's size.
    if (b + 1 < blocks_.size() && block.size() + blocks_[b + 1]->size() <= kBlock) {
      Block& next = own(b + 1);
      block.insert(block.end(), std::make_move_iterator(next.begin()), std::make_move_iterator(next.end()));
      blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(b + 1));
      firsts_.erase(firsts_.begin() + static_cast<std::ptrdiff_t>(b + 1));
    } else if (b > 0 && block.size() + blocks_[b - 1]->size() <= kBlock) {
      Block& prev = own(b - 1);
      const size_t shift = prev.size();
      prev.insert(prev.end(), std::make_move_iterator(block.begin()), std::make_move_iterator(block.end()));
      // This destroys `block`, so the return below reads the size through the list again.
      blocks_.erase(blocks_.begin() + static_cast<std::ptrdiff_t>(b));
      firsts_.erase(firsts_.begin() + static_cast<std::ptrdiff_t>(b));
      --b;
      off += shift;
    }
  }
  return off == blocks_[b]->size() ? make(b + 1, 0) : make(b, off);
}

std::pair<CellMap::iterator, bool> CellMap::emplace(CellPos k, Cell c) {
  // Ascending inserts skip the search. A key equal to the last one fails this test and is found
  // below, leaving the stored cell unchanged.
  if (empty() || back_key() < k) {
    append_cell(blocks_, firsts_, size_, k, std::move(c));
    return {make(blocks_.size() - 1, blocks_.back()->size() - 1), true};
  }
  auto [b, off] = bound(k, false);
  if (b < blocks_.size() && (*blocks_[b])[off].first == k) return {make(b, off), false};
  return {insert_at(b, off, k, std::move(c)), true};
}

std::pair<CellMap::iterator, bool> CellMap::insert_or_assign(CellPos k, Cell c) {
  // A blank goes in first because emplace() takes its cell by value and would discard `c` when the
  // key exists.
  auto [it, inserted] = emplace(k, Cell{});
  it->second = std::move(c);
  return {it, inserted};
}

CellMap::iterator CellMap::emplace_hint(const_iterator hint, CellPos k, Cell c) {
  if (empty() || back_key() < k) {
    append_cell(blocks_, firsts_, size_, k, std::move(c));
    return make(blocks_.size() - 1, blocks_.back()->size() - 1);
  }
  auto [b, off] = where(hint);
  const bool before_hint = b == blocks_.size() || k < (*blocks_[b])[off].first;
  // Read through the const map: a mutable begin() could copy the block the hint points into.
  const bool after_prev = (b == 0 && off == 0) || std::prev(hint)->first < k;
  // The hint holds when `k` lies strictly between its neighbours; otherwise the full search also
  // catches a key already stored.
  if (before_hint && after_prev) return insert_at(b, off, k, std::move(c));
  return emplace(k, std::move(c)).first;
}

Cell& CellMap::operator[](CellPos k) { return emplace(k, Cell{}).first->second; }

// `it` must point at an entry, not at the end.
CellMap::iterator CellMap::erase(const_iterator it) {
  auto [b, off] = where(it);
  return erase_at(b, off);
}

size_t CellMap::erase(CellPos k) {
  // The const lookup defers copying a shared block to erase_at(), so a miss copies nothing.
  auto it = std::as_const(*this).find(k);
  if (it == end()) return 0;
  erase(it);
  return 1;
}

// Slides the kept blocks down to the front, with `out` as the next free slot. First keys and size
// are rebuilt at the end because erase_if() removes entries without updating them.
void CellMap::compact() {
  size_t out = 0;
  for (size_t i = 0; i < blocks_.size(); ++i) {
    if (blocks_[i]->empty()) continue;
    const size_t n = blocks_[i]->size();
    // Joins when the two fit and one is small: 50 and 10 become 60, while 30 and 30 stay apart,
    // sparing the moves.
    if (out > 0 && blocks_[out - 1]->size() + n <= kBlock && (n < kSmall || blocks_[out - 1]->size() < kSmall)) {
      Block& prev = own(out - 1);
      Block& b = own(i);
      prev.insert(prev.end(), std::make_move_iterator(b.begin()), std::make_move_iterator(b.end()));
      continue;
    }
    if (out != i) blocks_[out] = std::move(blocks_[i]);
    ++out;
  }
  // Cuts off the slots past the kept blocks, which hold empty, drained or moved-from blocks.
  blocks_.resize(out);
  firsts_.resize(out);
  size_ = 0;
  for (size_t i = 0; i < out; ++i) {
    firsts_[i] = blocks_[i]->front().first;
    size_ += blocks_[i]->size();
  }
}

}  // namespace qx
