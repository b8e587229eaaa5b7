/*
 * Turns the bytes of an update or a state vector into ydoc structures, refusing malformed input
 * with a DecodeError instead of building from it. An update is read in wire order by one
 * FramedUpdateReader: each client's blocks first, then the delete set, then a check that no bytes
 * are left. The reader's counters and pending kinds are shared by the steps, so a step relies on
 * the state the one before it left behind. Delete ranges take a fast road where they can and a
 * fully checked loop otherwise, and a HeldDeletionSieve may filter them. The public functions turn
 * exceptions into errors.
 */
#include "authority/checked_update.h"

#include <algorithm>
#include <new>
#include <optional>

#include "authority/framed_reader.h"
#include "ydoc/forecast.h"

namespace qx::authority {

namespace {

using ydoc::Block;
using ydoc::Id;

// Exclusive bounds: clocks and range ends stay below 2^31, counts and lengths below 2^32, client
// ids below 2^53, up to which a double holds whole numbers exactly.
constexpr uint64_t k2e31 = uint64_t{1} << 31;
constexpr uint64_t k2e32 = uint64_t{1} << 32;
constexpr uint64_t k2e53 = uint64_t{1} << 53;

// Room for n more; a list that grows again (a client listed twice) grows geometrically.
template <class V>
DecodeStatus reserve_more(V& v, uint64_t n) {
  try {
    // Reserving just size + n on each call would copy the whole list each time. With size and
    // capacity 4 and n = 1 this reserves 8, not 5; an empty list gets exactly n.
    if (v.size() + n > v.capacity()) v.reserve(std::max<size_t>(v.size() + n, v.empty() ? 0 : 2 * v.capacity()));
  } catch (const std::bad_alloc&) {
    return Err{DecodeError(DK::OutOfMemory)};
  } catch (const std::length_error&) {
    return Err{DecodeError(DK::CapacityOverflow)};
  }
  return {};
}

// Appends one block to `list` and moves `clock` past it, so that the next block's id starts where
// this one ends. A kind still pending on entry means the block before never had its content length
// read, which is refused.
DecodeStatus read_block(FramedUpdateReader& r, uint64_t client, uint32_t& clock, std::vector<Block>& list) {
  if (r.pending_content != PendingContentKind::None) return Err{DecodeError(DK::BlockMissingContentLength)};
  uint8_t info = QX_TRY(read_framed_byte(r));
  Id id{client, clock};
  // The whole byte is compared, not its low four bits: a 0 or 10 in those bits with a flag above
  // them goes on to the switch below and is refused there as unsupported.
  if (info == 0 || info == 10) {
    uint64_t len;
    if (info == 0) {
      r.pending_content = PendingContentKind::Gc;
      len = QX_TRY(read_content_length(r));
    } else {
      QX_CHECK(arm_framed_varint(r, FramedVarintKind::SkipLength));
      len = QX_TRY(read_structural_varint(r, 5));
    }
    Block b;
    b.kind = info == 0 ? Block::Kind::Gc : Block::Kind::Skip;
    b.id = id;
    b.len = static_cast<uint32_t>(len);
    list.push_back(std::move(b));
    clock += static_cast<uint32_t>(len);
    return {};
  }
  uint8_t ref = info & 0x0f;
  // Under limits without every_content_kind just deleted runs, shared types and Any values pass;
  // the switch below then still has to refuse numbers that name no kind.
  if (!r.limits.every_content_kind && ref != 1 && ref != 7 && ref != 8)
    return Err{DecodeError(DK::UnsupportedBlockType)};
  // The kind is set before the ids and the parent are read, and stays pending until the content
  // itself is reached.
  switch (ref) {
    case 1: r.pending_content = PendingContentKind::Deleted; break;
    case 7: r.pending_content = PendingContentKind::Type; break;
    case 8: r.pending_content = PendingContentKind::Any; break;
    case 2: r.pending_content = PendingContentKind::Json; break;
    case 3: r.pending_content = PendingContentKind::Binary; break;
    case 4: r.pending_content = PendingContentKind::String; break;
    case 5: r.pending_content = PendingContentKind::Embed; break;
    case 6: r.pending_content = PendingContentKind::Format; break;
    case 9: r.pending_content = PendingContentKind::Doc; break;
    default: return Err{DecodeError(DK::UnsupportedBlockType)};
  }
  // Built in place: the list has room for every declared block, and a failure drops the whole list.
  Block& b = list.emplace_back();
  b.id = id;
  if (info & 0x80) b.origin = QX_TRY(read_update_id(r));
  if (info & 0x40) b.right_origin = QX_TRY(read_update_id(r));
  // The parent is on the wire only when neither origin is. Info 0x28 (Any, with a key) reads
  // parent and key here; 0xa8 reads an origin instead and leaves the key empty.
  if (!(info & 0xc0)) {
    uint64_t parent_info = QX_TRY(read_framed_varint(r));
    if (parent_info >= k2e32) return Err{DecodeError(DK::MalformedVarint)};
    if (parent_info == 1) {
      std::string_view name = QX_TRY(read_update_string(r));
      b.parent.emplace<std::string>(name);
    } else if (parent_info == 0) {
      Id pid = QX_TRY(read_update_id(r));
      b.parent = pid;
    } else {
      return Err{DecodeError(DK::InvalidParentInfo)};
    }
    if (info & 0x20) {
      std::string_view key = QX_TRY(read_update_string(r));
      b.parent_sub.emplace(key);
    }
  } else if (info & 0x20) {
    b.parent_sub.emplace();  // not on the wire: the engine takes the key from the neighbour
  }
  switch (ref) {
    case 1: {
      uint32_t len = QX_TRY(read_content_length(r));
      b.content = ydoc::ContentDeleted{len};
      break;
    }
    case 7: {
      bool expected = r.pending_content == PendingContentKind::Type;
      r.pending_content = PendingContentKind::None;
      if (!expected) return Err{DecodeError(DK::UnexpectedSharedType)};
      uint8_t type = QX_TRY(read_framed_byte(r));
      // Compares by number, so it relies on the order of TypeRef: under the narrower limits
      // everything numbered after Map is refused.
      const auto last = r.limits.every_content_kind ? ydoc::TypeRef::XmlText : ydoc::TypeRef::Map;
      if (type > static_cast<uint8_t>(last)) return Err{DecodeError(DK::UnsupportedSharedType)};
      ydoc::ContentType t{static_cast<ydoc::TypeRef>(type), {}};
      // XML elements and hooks carry their node or hook name.
      if (t.type == ydoc::TypeRef::XmlElement || t.type == ydoc::TypeRef::XmlHook) {
        std::string_view name = QX_TRY(read_update_string(r));
        t.name = std::string(name);
      }
      // This case reads no content length, so the clock step of one and the block count are
      // entered in the reader by hand.
      QX_CHECK(advance_block_clock(r, 1));
      QX_CHECK(count_block(r));
      b.content = std::move(t);
      break;
    }
    case 8: {
      uint32_t n = QX_TRY(read_content_length(r));
      auto& any = b.content.emplace<ydoc::ContentAny>();
      QX_CHECK(reserve_more(any.values, n));
      for (uint32_t i = 0; i < n; ++i) {
        ydoc::Any v = QX_TRY(read_declared_value(r));
        any.values.push_back(std::move(v));
      }
      break;
    }
    case 2: {
      uint32_t n = QX_TRY(read_content_length(r));
      auto& json = b.content.emplace<ydoc::ContentJson>();
      QX_CHECK(reserve_more(json.texts, n));
      for (uint32_t i = 0; i < n; ++i) {
        std::string_view text = QX_TRY(read_declared_text(r));
        json.texts.emplace_back(text);
      }
      break;
    }
    // Left for this branch are 3, 4, 5, 6 and 9; other numbers were refused by the first switch.
    default: b.content = QX_TRY(read_single_value_content(r)); break;
  }
  b.len = ydoc::content_length(b.content);
  // Taking the block off again undoes the emplace_back above. The clock has not moved, so the next
  // block gets the same id.
  if (b.len == 0) {  // such items are left out
    list.pop_back();
    return {};
  }
  clock += b.len;
  return {};
}

// A var-int before `stop` of at most 9 bytes and not overlong, as try_read_varint reads one, and
// its length; a length of 0 for any other. Given back whole, so that it stays in registers.
struct PlainVarint {
  uint64_t value;
  size_t bytes;
};
// The bytes 0xac 0x02 give 44 | 2 << 7 = 300 with length 2. The bytes 0x80 0x00 are an overlong
// zero: the last byte adds nothing, so the length is 0 and the caller must fall back.
inline PlainVarint read_plain_varint(const uint8_t* p, const uint8_t* stop) {
  // Clocks and lengths mostly take one to three bytes.
  if (stop - p >= 3) {
    const uint32_t b0 = p[0], b1 = p[1], b2 = p[2];
    if (b0 < 0x80) return {b0, 1};
    if (b1 < 0x80) return {(b0 & 0x7f) | b1 << 7, b1 != 0 ? 2u : 0u};
    if (b2 < 0x80) return {(b0 & 0x7f) | (b1 & 0x7f) << 7 | b2 << 14, b2 != 0 ? 3u : 0u};
  }
  // Also reached with fewer than three bytes at hand, which the branch above may not touch. Nine
  // bytes of seven bits make 63, so no shift runs past the 64-bit value.
  const size_t last = std::min<size_t>(static_cast<size_t>(stop - p), 9);
  uint64_t x = 0;
  for (size_t i = 0; i < last; ++i) {
    const uint8_t b = p[i];
    x |= uint64_t{b & 0x7fu} << (7 * i);
    if (b < 0x80) return {x, i > 0 && b == 0 ? 0 : i + 1};
  }
  return {0, 0};
}

// What the plain road read of a client's ranges and left out of its list.
struct PlainRanges {
  // `read` counts kept and dropped ranges alike, and tells the loop in read_delete_set where to go
  // on.
  uint64_t read = 0;
  uint64_t dropped = 0;
  uint64_t dropped_bytes = 0;
};

// The ranges of a client that every check of the loop below passes, read without the reader's
// bookkeeping in between: while a declared range is left after them, each whole in the bytes at
// hand and within the clock bounds. The first that is not, and the client's last range, are the
// loop's, which refuses what it must. `keep(clock, len)` tells whether a range goes into the list.
// Out of line, so that the loop has the registers to itself.
template <class Keep>
[[gnu::noinline]] PlainRanges read_plain_ranges(FramedUpdateReader& r, uint64_t ranges, std::vector<ydoc::Range>& list,
                                                Keep& given) {
  Keep keep = given;  // at hand, given back after
  if (r.framed_kind != FramedVarintKind::None || r.delete_ranges_left < 2) return {};
  // Stopping one short of the declared ranges keeps the counter from reaching 0 here, since the
  // step to 0 must call finish_delete_client. With 5 ranges declared and 5 left, at most 4 are
  // read here.
  const uint64_t n = std::min<uint64_t>(ranges, r.delete_ranges_left - 1);
  const uint8_t* const begin = r.data + r.pos;
  // The end is cut to the reader's budget as well as to the data, so a range that would overrun
  // either one stops the loop.
  const uint8_t* const stop = begin + std::min<uint64_t>(r.budget, r.size - r.pos);
  const uint8_t* p = begin;
  uint64_t k = 0, kept = 0, kept_bytes = 0;
  uint32_t clock = 0;
  for (; k < n; ++k) {
    const PlainVarint start = read_plain_varint(p, stop);
    if (start.bytes == 0 || start.value >= k2e31) break;
    const PlainVarint len = read_plain_varint(p + start.bytes, stop);
    // A length of at most 63 bits plus a start below 2^31 cannot wrap 64 bits. Leaving here keeps
    // `p` at the start of the range, so the checked loop reads it again from its first byte.
    if (len.bytes == 0 || len.value == 0 || start.value + len.value >= k2e31) break;
    clock = static_cast<uint32_t>(start.value);
    // Asked only once the range has passed its checks: `keep` may carry state, and a range handed
    // over to the checked loop must not be put to it twice.
    if (keep(clock, static_cast<uint32_t>(len.value))) {
      list.push_back({clock, static_cast<uint32_t>(len.value)});
      ++kept;
      kept_bytes += start.bytes + len.bytes;
    }
    p += start.bytes + len.bytes;
  }
  given = keep;
  if (k == 0) return {};
  const auto bytes = static_cast<uint64_t>(p - begin);
  // The reader is brought up to date in one go, to where reading the k ranges one by one would
  // have left its position, budget, count and last clock.
  r.pos += bytes;
  r.budget -= bytes;
  r.delete_ranges_left -= static_cast<uint32_t>(k);
  r.delete_clock = clock;
  return {k, k - kept, bytes - kept_bytes};
}

// What read_plain_ranges keeps: every range, or those the document does not hold deleted.
struct Every {
  bool operator()(uint32_t, uint32_t) const { return true; }
};
// Holds a copy of the sieve's entry. What `holds` changes in it is lost unless the caller takes
// the copy back, as read_delete_set does.
struct Unheld {
  ydoc::HeldDeletionSieve::Entry entry;
  bool operator()(uint32_t clock, uint32_t len) { return !entry.holds(clock, len); }
};

// Fills `ds` client by client. With `held`, ranges the sieve already holds are left out of the
// lists, and their number and encoded size are reported to it at the end of each client.
DecodeStatus read_delete_set(FramedUpdateReader& r, ydoc::DeleteSet& ds, ydoc::HeldDeletionSieve* held) {
  uint64_t clients = QX_TRY(read_structural_varint(r, 5));
  for (uint64_t i = 0; i < clients; ++i) {
    r.delete_clock.reset();
    // The next client may be announced only once the ranges of the one before are used up and
    // clients are still declared.
    if (r.framed_kind == FramedVarintKind::None && r.delete_clients_left > 0 && r.delete_ranges_left == 0)
      QX_CHECK(arm_framed_varint(r, FramedVarintKind::DeleteClient));
    uint64_t client = QX_TRY(read_structural_varint(r, 10));
    uint64_t ranges = QX_TRY(read_structural_varint(r, 5));
    auto& list = ds.clients()[client];  // a client with no ranges is kept as an empty list
    std::optional<ydoc::HeldDeletionSieve::Entry> entry;
    if (held) entry = held->start_client(client);
    QX_CHECK(reserve_more(list, ranges));
    PlainRanges plain;
    if (entry) {
      Unheld keep{*entry};
      plain = read_plain_ranges(r, ranges, list, keep);
      entry = keep.entry;
    } else {
      Every keep;
      plain = read_plain_ranges(r, ranges, list, keep);
    }
    // Goes on after the ranges already read, and gives the exact error for one the fast road would
    // not take.
    for (uint64_t k = plain.read; k < ranges; ++k) {
      if (r.delete_ranges_left == 0) return Err{DecodeError(DK::UndeclaredDeleteRange)};
      const size_t from = r.pos;
      uint64_t start;
      if (!try_read_varint(r, start)) start = QX_TRY(read_framed_varint_slow(r));
      if (start >= k2e32) return Err{DecodeError(DK::MalformedVarint)};
      if (start >= k2e31) return Err{DecodeError(DK::ClockOutOfRange)};
      r.delete_clock = static_cast<uint32_t>(start);
      uint64_t len;
      if (!try_read_varint(r, len)) len = QX_TRY(read_framed_varint_slow(r));
      if (len >= k2e32) return Err{DecodeError(DK::MalformedVarint)};
      if (len == 0) return Err{DecodeError(DK::EmptyDeleteRange)};
      if (!r.delete_clock) return Err{DecodeError(DK::DeleteRangeMissingClock)};
      uint64_t end = uint64_t{*r.delete_clock} + len;
      // The wider bound comes first so that each case keeps its own error. Start 1 with length
      // 2^32 - 1 ends at 2^32 and overflows; start 1 with length 2^31 - 1 ends at 2^31 and is out
      // of range; start 0 with that length passes.
      if (end > UINT32_MAX) return Err{DecodeError(DK::DeleteRangeClockOverflow)};
      if (end >= k2e31) return Err{DecodeError(DK::ClockOutOfRange)};
      if (--r.delete_ranges_left == 0) QX_CHECK(finish_delete_client(r));
      // A client listed twice keeps the ranges of both entries.
      if (entry && entry->holds(*r.delete_clock, static_cast<uint32_t>(len))) {
        ++plain.dropped;
        plain.dropped_bytes += r.pos - from;
      } else {
        list.push_back({*r.delete_clock, static_cast<uint32_t>(len)});
      }
    }
    // The totals cover both roads, because the loop counts on from what read_plain_ranges
    // returned.
    if (entry) held->end_client(plain.dropped, plain.dropped_bytes);
  }
  return {};
}

Decoded<ydoc::Update> run_update_decode(std::span<const uint8_t> bytes, const UpdateDecodeLimits& limits,
                                        ydoc::HeldDeletionSieve* held) {
  FramedUpdateReader r(bytes, limits, true);
  ydoc::Update u;
  uint64_t clients = QX_TRY(read_structural_varint(r, 5));
  for (uint64_t c = 0; c < clients; ++c) {
    // The value is dropped because the number of blocks is taken from the reader's own blocks_left
    // just below.
    QX_TRY(read_structural_varint(r, 5));
    if (r.blocks_left == 0) return Err{DecodeError(DK::ClientMissingBlockCount)};
    uint32_t n = r.blocks_left;
    uint64_t client = QX_TRY(read_framed_varint(r));
    if (client >= k2e53) return Err{DecodeError(DK::ClientIdTooLarge)};
    QX_CHECK(arm_framed_varint(r, FramedVarintKind::FirstClock));
    uint32_t clock = static_cast<uint32_t>(QX_TRY(read_structural_varint(r, 5)));
    // A client listed twice gets the same list back, so its later blocks are appended to the
    // earlier ones.
    auto& list = u.clients[client];
    QX_CHECK(reserve_more(list, n));
    for (uint32_t i = 0; i < n; ++i) QX_CHECK(read_block(r, client, clock, list));
    // Happens when every block had length 0 and was left out. `list` refers into the erased entry
    // and must not be used after this.
    if (list.empty()) u.clients.erase(client);
  }
  QX_CHECK(read_delete_set(r, u.ds, held));
  size_t rest = QX_TRY(finish_update_decode(r));
  if (rest != 0) return Err{DecodeError(DK::TrailingBytes)};
  return u;
}

// The count is checked on the raw bytes first, so that an absurd one is refused before any entry
// is read. The reader then starts at the first byte and reads the count again.
Decoded<ydoc::StateVector> run_state_vector_decode(std::span<const uint8_t> bytes) {
  if (bytes.empty()) return Err{DecodeError(DK::StateVectorEmpty)};
  uint64_t count = 0;
  size_t used = 0;
  for (size_t i = 0; i < 5; ++i) {
    // Four bytes give 28 bits, and a fifth of at most 15 adds four, so the count fits 32 bits.
    // Such a fifth byte has no continuation bit, so the loop cannot end with `used` unset.
    if (i >= bytes.size() || (i == 4 && bytes[i] > 15)) return Err{DecodeError(DK::StateVectorBadCount)};
    count |= uint64_t{bytes[i] & 0x7fu} << (7 * i);
    if (!(bytes[i] & 0x80)) { used = i + 1; break; }
  }
  if (count > 65536) return Err{DecodeError(DK::StateVectorTooLong, count)};
  // An entry takes at least two bytes, one for the client and one for the clock. A count of 5 in a
  // payload of 9 bytes is refused, as the 8 bytes left hold at most 4.
  if (count > (bytes.size() - used) / 2) return Err{DecodeError(DK::StateVectorCountExceedsPayload)};
  FramedUpdateReader r(bytes, kRemoteLimits, false);
  uint64_t n = QX_TRY(read_framed_varint(r));
  if (n >= k2e32) return Err{DecodeError(DK::MalformedVarint)};
  ydoc::StateVector sv;
  for (uint64_t i = 0; i < n; ++i) {
    uint64_t client = QX_TRY(read_framed_varint(r));
    if (client >= k2e53) return Err{DecodeError(DK::ClientIdTooLarge)};
    // Unlike in an update, where a repeated client is merged, a second clock for one client is an
    // error.
    if (sv.contains(client)) return Err{DecodeError(DK::StateVectorDuplicateClient)};
    uint64_t clock = QX_TRY(read_framed_varint(r));
    if (clock >= k2e32) return Err{DecodeError(DK::MalformedVarint)};
    if (clock >= k2e31) return Err{DecodeError(DK::ClockOutOfRange)};
    sv.emplace(client, static_cast<uint32_t>(clock));
  }
  size_t rest = QX_TRY(finish_update_decode(r));
  if (rest != 0) return Err{DecodeError(DK::StateVectorTrailingBytes)};
  return sv;
}

}  // namespace

Result<ydoc::Update, Error> decode_update_checked(std::span<const uint8_t> bytes, const UpdateDecodeLimits& limits) {
  try {
    auto u = run_update_decode(bytes, limits, nullptr);
    if (!u) return Err{std::move(u).error()};
    return std::move(u).value();
  } catch (...) {
    // Catches what reserve_more does not, such as a failed allocation of a map node or a string.
    return Err{Error::of(ErrorKind::DecoderPanicked)};
  }
}

Result<ydoc::Update, Error> decode_update_checked(std::span<const uint8_t> bytes, const UpdateDecodeLimits& limits,
                                                  ydoc::HeldDeletionSieve& held) {
  try {
    auto u = run_update_decode(bytes, limits, &held);
    if (!u) return Err{std::move(u).error()};
    // Runs only after the whole update has decoded; on failure the sieve has seen clients start
    // and perhaps end, but never a finish.
    held.finish(u->ds);
    return std::move(u).value();
  } catch (...) {
    return Err{Error::of(ErrorKind::DecoderPanicked)};
  }
}

// All or nothing: the first payload that fails discards the updates decoded before it. Limits are
// worked out for each payload on its own, and the results keep the payloads' order.
Result<std::vector<ydoc::Update>, Error> decode_remote_update(std::span<const std::span<const uint8_t>> payloads) {
  std::vector<ydoc::Update> out;
  for (auto p : payloads) {
    auto u = decode_update_checked(p, remote_update_limits(p));
    if (!u) return Err{std::move(u).error()};
    out.push_back(std::move(u).value());
  }
  return out;
}

Result<ydoc::StateVector, Error> decode_state_vector_checked(std::span<const uint8_t> bytes) {
  try {
    auto sv = run_state_vector_decode(bytes);
    if (!sv) return Err{std::move(sv).error()};
    return std::move(sv).value();
  } catch (...) {
    return Err{Error::of(ErrorKind::DecoderPanicked)};
  }
}

}  // namespace qx::authority
