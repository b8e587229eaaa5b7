// A sheet's cells, ordered by (row, column), in sorted blocks: appending ascending keys is
// amortised O(1), a lookup is two binary searches, and a single insert or erase moves at most
// one block's entries. Any insert or erase invalidates every iterator, pointer and reference.
// Maps may share blocks (see SharingAppender); a write copies a shared block first, so a map
// never sees another's writes. A copy of a map is a deep one.
#pragma once

#include <algorithm>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "model/optional_text.h"
#include "model/value.h"

namespace qx {

// Key of the cell and array-range maps; orders row first, then column.
struct CellPos {
  uint32_t row = 0;
  uint32_t col = 0;
  auto operator<=>(const CellPos&) const = default;
};

struct Cell {
  OptionalText formula;           // without the leading "="
  CellValue value;                // cached for a formula cell, typed for a constant
  std::optional<uint32_t> style;  // index into Stylesheet::cell_xfs

  // No formula, Empty and no style: such a cell need not be stored.
  bool is_blank() const { return !formula && value.is_empty() && !style; }
  // Equal fields, the value compared bit for bit.
  bool identical(const Cell& o) const { return formula == o.formula && style == o.style && value.identical(o.value); }
};

// Equal formula text, style and value, numbers compared as floats (NaN equals nothing, 0 equals -0).
inline bool cell_values_equal(const Cell& a, const Cell& b) {
  return a.formula == b.formula && a.style == b.style && a.value == b.value;
}

// Cells sit by value in the blocks of their map: kept small, a block moves and copies quickly.
static_assert(sizeof(Cell) <= 40);

class CellMap {
 public:
  using key_type = CellPos;
  using mapped_type = Cell;
  using value_type = std::pair<CellPos, Cell>;
  using size_type = size_t;

  template <bool Const>
  class Iter {
   public:
    using value_type = std::pair<CellPos, Cell>;
    using iterator_category = std::bidirectional_iterator_tag;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<Const, const value_type, value_type>*;
    using reference = std::conditional_t<Const, const value_type, value_type>&;

    Iter() = default;
    template <bool Other>
      requires(Const && !Other)
    Iter(const Iter<Other>& o) : m_(o.m_), b_(o.b_), p_(o.p_), stop_(o.stop_) {}

    reference operator*() const { return *p_; }
    pointer operator->() const { return p_; }
    Iter& operator++() {
      if (++p_ == stop_) {
        ++b_;
        if (b_ < m_->blocks_.size()) {
          p_ = m_->block_data(b_);
          stop_ = p_ + m_->blocks_[b_]->size();
        } else {
          p_ = stop_ = nullptr;
        }
      }
      return *this;
    }
    Iter operator++(int) {
      Iter t = *this;
      ++*this;
      return t;
    }
    Iter& operator--() {
      if (!p_ || p_ == m_->blocks_[b_]->data()) {
        --b_;
        stop_ = m_->block_data(b_) + m_->blocks_[b_]->size();
        p_ = stop_ - 1;
      } else {
        --p_;
      }
      return *this;
    }
    Iter operator--(int) {
      Iter t = *this;
      --*this;
      return t;
    }
    bool operator==(const Iter& o) const { return p_ == o.p_; }

   private:
    using Map = std::conditional_t<Const, const CellMap, CellMap>;
    using Entry = std::conditional_t<Const, const value_type, value_type>;
    friend class CellMap;
    template <bool>
    friend class Iter;
    Iter(Map* m, size_t b, Entry* p, Entry* stop) : m_(m), b_(b), p_(p), stop_(stop) {}

    Map* m_ = nullptr;
    size_t b_ = 0;
    Entry* p_ = nullptr;  // null at the end
    Entry* stop_ = nullptr;
  };

  using iterator = Iter<false>;
  using const_iterator = Iter<true>;
  using reverse_iterator = std::reverse_iterator<iterator>;
  using const_reverse_iterator = std::reverse_iterator<const_iterator>;

  // Entries per block: a split leaves two halves, an erase merges a block that fell under a
  // quarter into a neighbour with room. Small, as the first write into a block another map
  // shares copies it whole.
  static constexpr size_t kBlock = 64;

  CellMap() = default;
  CellMap(const CellMap& o);
  CellMap& operator=(const CellMap& o);
  // A moved-from map is empty.
  CellMap(CellMap&& o) noexcept : blocks_(std::move(o.blocks_)), firsts_(std::move(o.firsts_)), size_(o.size_) {
    o.clear();
  }
  CellMap& operator=(CellMap&& o) noexcept {
    if (this != &o) {
      blocks_ = std::move(o.blocks_);
      firsts_ = std::move(o.firsts_);
      size_ = o.size_;
      o.clear();
    }
    return *this;
  }

  iterator begin();
  iterator end();
  const_iterator begin() const;
  const_iterator end() const;
  const_iterator cbegin() const;
  const_iterator cend() const;
  reverse_iterator rbegin();
  reverse_iterator rend();
  const_reverse_iterator rbegin() const;
  const_reverse_iterator rend() const;

  size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  void clear();
  void swap(CellMap& o) noexcept;
  // Room for `n` cells appended in order.
  void reserve(size_t n);

  iterator find(CellPos k);
  const_iterator find(CellPos k) const;
  bool contains(CellPos k) const;
  size_t count(CellPos k) const { return contains(k) ? 1 : 0; }
  iterator lower_bound(CellPos k);
  const_iterator lower_bound(CellPos k) const;
  iterator upper_bound(CellPos k);
  const_iterator upper_bound(CellPos k) const;
  Cell& at(CellPos k);
  const Cell& at(CellPos k) const;

  // Appends `k`, which must be greater than every stored key.
  void push_back(CellPos k, Cell c);
  // Moves every entry of `tail`, whose keys must all be greater than every stored key, to the
  // end in O(blocks); `tail` is left empty. Iterators into `tail` are invalidated.
  void append(CellMap&& tail);
  // The last stored key; the map must not be empty.
  CellPos back_key() const { return blocks_.back()->back().first; }

  // Whether the two hold the very same block for at least one stretch of cells.
  bool shares_blocks_with(const CellMap& o) const;
  // Whether the two hold the very same blocks, all of them, in O(blocks): the same cells.
  bool same_blocks_as(const CellMap& o) const { return blocks_ == o.blocks_; }
  // How many entries from `a` on `b` (an iterator of another map) reaches through the very same
  // storage, to the end of the block both maps hold there; 0 where they hold different cells.
  static size_t shared_stretch(const_iterator a, const_iterator b) {
    return a.p_ && a.p_ == b.p_ ? static_cast<size_t>(a.stop_ - a.p_) : 0;
  }
  // A map of the same cells holding every block of this one, in O(blocks).
  CellMap share() const;
  // parts + 1 iterators cutting the map into `parts` stretches, stretch k from the cell at
  // size() * k / parts, in O(blocks).
  std::vector<const_iterator> cut(size_t parts) const;

  // Appends cells in ascending key order to a map, taking over a block of `like` in place of
  // copying it wherever that block's cells arrive identical and in a row.
  class SharingAppender {
   public:
    SharingAppender(CellMap& out, const CellMap& like) : out_(out), like_(like) {}
    SharingAppender(const SharingAppender&) = delete;
    SharingAppender& operator=(const SharingAppender&) = delete;
    ~SharingAppender() { finish(); }
    void push_back(CellPos k, Cell c);
    // Writes out a block matched only in part; called by the destructor too.
    void finish();

   private:
    CellMap& out_;
    const CellMap& like_;
    size_t block_ = 0;    // of `like`: the next one whose first key may arrive
    size_t matched_ = 0;  // cells of that block matched so far, when matching
    bool matching_ = false;
  };

  std::pair<iterator, bool> emplace(CellPos k, Cell c);
  std::pair<iterator, bool> insert(value_type v) { return emplace(v.first, std::move(v.second)); }
  std::pair<iterator, bool> insert_or_assign(CellPos k, Cell c);
  // The hint is used when `k` belongs right before it; a key past the last one is appended.
  iterator emplace_hint(const_iterator hint, CellPos k, Cell c);
  Cell& operator[](CellPos k);

  // The entry after the erased one.
  iterator erase(const_iterator it);
  size_t erase(CellPos k);
  // Erases every entry `pred` holds for, in one pass; returns how many.
  template <class Pred>
  friend size_t erase_if(CellMap& m, Pred pred) {
    const size_t before = m.size_;
    auto hit = [&](const value_type& e) { return pred(e); };
    for (size_t b = 0; b < m.blocks_.size(); ++b) {
      // A shared block is copied only when something in it goes.
      if (std::none_of(m.blocks_[b]->begin(), m.blocks_[b]->end(), hit)) continue;
      std::erase_if(m.own(b), hit);
    }
    m.compact();
    return before - m.size_;
  }
  // Calls `write` on every entry `hit` holds for, in one pass; a shared block is copied only when
  // something in it is written. Nothing is inserted or erased.
  template <class Hit, class Write>
  friend void write_if(CellMap& m, Hit hit, Write write) {
    for (size_t b = 0; b < m.blocks_.size(); ++b) {
      const Block& block = *m.blocks_[b];
      const auto first = std::find_if(block.begin(), block.end(), hit) - block.begin();
      if (first == static_cast<std::ptrdiff_t>(block.size())) continue;
      Block& own = m.own(b);
      for (auto it = own.begin() + first; it != own.end(); ++it)
        if (hit(std::as_const(*it))) write(*it);
    }
  }

 private:
  using Block = std::vector<value_type>;

  // The block, copied first when another map holds it too.
  Block& own(size_t b);
  value_type* block_data(size_t b) { return own(b).data(); }
  const value_type* block_data(size_t b) const { return blocks_[b]->data(); }
  void push_block(std::shared_ptr<Block> block);

  // The block whose range holds `k`: the last one whose first key is not above it, or 0.
  size_t block_for(CellPos k) const;
  // Position of the first key not below (or, with `upper`, above) `k`.
  std::pair<size_t, size_t> bound(CellPos k, bool upper) const;
  iterator make(size_t b, size_t off);
  const_iterator make(size_t b, size_t off) const;
  std::pair<size_t, size_t> where(const_iterator it) const;
  iterator insert_at(size_t b, size_t off, CellPos k, Cell&& c);
  iterator erase_at(size_t b, size_t off);
  // Drops empty blocks, joins small neighbours and refreshes the first keys.
  void compact();

  std::vector<std::shared_ptr<Block>> blocks_;  // none empty
  std::vector<CellPos> firsts_;  // first key of each block
  size_t size_ = 0;
};


inline CellMap::Block& CellMap::own(size_t b) {
  std::shared_ptr<Block>& block = blocks_[b];
  if (block.use_count() > 1) block = std::make_shared<Block>(*block);
  return *block;
}

inline CellMap::iterator CellMap::make(size_t b, size_t off) {
  if (b >= blocks_.size()) return iterator(this, blocks_.size(), nullptr, nullptr);
  Block& block = own(b);
  return iterator(this, b, block.data() + off, block.data() + block.size());
}

inline CellMap::const_iterator CellMap::make(size_t b, size_t off) const {
  if (b >= blocks_.size()) return const_iterator(this, blocks_.size(), nullptr, nullptr);
  const Block& block = *blocks_[b];
  return const_iterator(this, b, block.data() + off, block.data() + block.size());
}

inline CellMap::iterator CellMap::begin() { return make(0, 0); }
inline CellMap::iterator CellMap::end() { return make(blocks_.size(), 0); }
inline CellMap::const_iterator CellMap::begin() const { return make(0, 0); }
inline CellMap::const_iterator CellMap::end() const { return make(blocks_.size(), 0); }
inline CellMap::const_iterator CellMap::cbegin() const { return begin(); }
inline CellMap::const_iterator CellMap::cend() const { return end(); }
inline CellMap::reverse_iterator CellMap::rbegin() { return reverse_iterator(end()); }
inline CellMap::reverse_iterator CellMap::rend() { return reverse_iterator(begin()); }
inline CellMap::const_reverse_iterator CellMap::rbegin() const { return const_reverse_iterator(end()); }
inline CellMap::const_reverse_iterator CellMap::rend() const { return const_reverse_iterator(begin()); }
inline bool CellMap::contains(CellPos k) const { return find(k) != end(); }

inline void CellMap::push_back(CellPos k, Cell c) {
  if (blocks_.empty() || blocks_.back()->size() == kBlock || blocks_.back().use_count() > 1) {
    blocks_.push_back(std::make_shared<Block>());
    blocks_.back()->reserve(kBlock);
    firsts_.push_back(k);
  }
  blocks_.back()->emplace_back(k, std::move(c));
  ++size_;
}

}  // namespace qx
