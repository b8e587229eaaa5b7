/*
 * Carries a list of position spans through inserts and deletes, and looks positions up in it in
 * either direction. Each edit walks the old spans in order, shifts, splits or trims them, and
 * feeds the pieces to a builder whose list replaces the old one. Emitting in ascending order keeps
 * both coordinates sorted, which the binary searches in the two lookups rely on. Edits take
 * positions as they stand at the call, so their order matters.
 */
#include "model/position_map.h"

#include <algorithm>
#include <limits>

#include "model/addr.h"

namespace qx {
namespace {

// Stops at the largest uint32_t, so a huge count gives a far end instead of wrapping round to a
// small position.
uint32_t saturating_add(uint32_t a, uint32_t b) {
  const uint32_t max = std::numeric_limits<uint32_t>::max();
  return a > max - b ? max : a + b;
}

// Appends a piece to a span list under construction, merging it into the last span when the two
// are contiguous in both coordinates.
class SpanBuilder {
 public:
  explicit SpanBuilder(size_t capacity) { out_.reserve(capacity); }

  void emit(uint32_t source, uint32_t length, uint32_t current) {
    if (length == 0) return;
    if (!out_.empty()) {
      PositionMap::Span& last = out_.back();
      // Both coordinates must meet: after a deletion the pieces touch in current positions but not
      // in source, and joining them would map deleted positions.
      if (uint64_t{last.source_start} + last.length == source && uint64_t{last.current_start} + last.length == current) {
        last.length += length;
        return;
      }
    }
    out_.push_back({source, length, current});
  }

  std::vector<PositionMap::Span> take() { return std::move(out_); }

 private:
  std::vector<PositionMap::Span> out_;
};

}  // namespace

PositionMap::PositionMap(uint32_t axis) : axis_(axis) {
  if (axis > 0) spans_.push_back({0, axis, 0});
}

std::pair<PositionMap, PositionMap> PositionMap::sheet_grid() {
  return {PositionMap(kMaxRows), PositionMap(kMaxCols)};
}

// On an axis of 10, inserting 2 at 3 turns {0,10,0} into {0,3,0} and {3,5,5}; sources 8 and 9 fall
// off the end.
void PositionMap::insert_positions(uint32_t at, uint32_t count) {
  const uint32_t a = axis_;
  const uint32_t end = saturating_add(at, count);
  SpanBuilder b(spans_.size() + 1);
  for (const Span& sp : spans_) {
    const uint32_t s = sp.source_start, n = sp.length, c = sp.current_start;
    if (uint64_t{c} + n <= at) {
      if (c < a) b.emit(s, std::min(n, a - c), c);
    } else if (at <= c) {
      const uint32_t moved = saturating_add(c, count);
      if (moved < a) b.emit(s, std::min(n, a - moved), moved);
    } else {
      const uint32_t k = at - c;
      if (c < a) b.emit(s, std::min(k, a - c), c);
      if (end < a) b.emit(s + k, std::min(n - k, a - end), end);
    }
  }
  spans_ = b.take();
}

// On an axis of 10, removing 2 at 3 turns {0,10,0} into {0,3,0} and {5,5,3}, so sources 3 and 4 no
// longer map.
void PositionMap::remove_positions(uint32_t at, uint32_t count) {
  const uint32_t a = axis_;
  const uint32_t end = saturating_add(at, count);
  SpanBuilder b(spans_.size() + 1);
  for (const Span& sp : spans_) {
    const uint32_t s = sp.source_start, n = sp.length, c = sp.current_start;
    const uint64_t span_end = uint64_t{c} + n;
    if (span_end <= at) {
      if (c < a) b.emit(s, std::min(n, a - c), c);
    } else if (c >= end) {
      // Cannot underflow, since c is at or past the end of the removed range.
      const uint32_t moved = c - count;
      if (moved < a) b.emit(s, std::min(n, a - moved), moved);
    } else {
      if (c < at && c < a) b.emit(s, std::min(at - c, a - c), c);
      if (span_end > end && at < a)
        b.emit(s + (end - c), std::min(static_cast<uint32_t>(span_end - end), a - at), at);
    }
  }
  spans_ = b.take();
}

std::optional<uint32_t> PositionMap::source_to_current(uint32_t p) const {
  auto it = std::partition_point(spans_.begin(), spans_.end(),
                                 [p](const Span& sp) { return uint64_t{sp.source_start} + sp.length <= p; });
  // The search finds the first span ending past p; if that one starts after p, then p lies in a
  // gap and has no counterpart.
  if (it == spans_.end() || it->source_start > p) return std::nullopt;
  return it->current_start + (p - it->source_start);
}

std::optional<uint32_t> PositionMap::current_to_source(uint32_t p) const {
  auto it = std::partition_point(spans_.begin(), spans_.end(),
                                 [p](const Span& sp) { return uint64_t{sp.current_start} + sp.length <= p; });
  if (it == spans_.end() || it->current_start > p) return std::nullopt;
  return it->source_start + (p - it->current_start);
}

}  // namespace qx
