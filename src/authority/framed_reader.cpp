/*
 * Decodes an update's payload through one cursor, checking its declared counts, clocks and limits
 * as the bytes go by. Framing var-ints form a chain: one is armed, the bytes read feed it, and its
 * last byte runs a handler that stores the value and may arm the next. Item readers consume
 * contents and then move the block clock and count the block off, in that order, because the last
 * block of a client clears the clock. All share the reader's state, where the position and the
 * byte budget move together, so a new read path must update both.
 */
#include "authority/framed_reader.h"

#include "ydoc/encoding.h"

#include <bit>
#include <cstring>
#include <new>
#include <unordered_map>
#include <vector>

namespace qx::authority {

namespace {

// Clocks stay below 2^31, 32-bit lengths and counts below 2^32, and client ids below 2^53, the
// range in which a double holds every integer exactly.
constexpr uint64_t k2e31 = uint64_t{1} << 31;
constexpr uint64_t k2e32 = uint64_t{1} << 32;
constexpr uint64_t k2e53 = uint64_t{1} << 53;
constexpr uint32_t kMaxClients = 65536;

// Rust-style UTF-8 validation: the error names the invalid sequence's length and where it starts.
std::optional<DecodeError> utf8_error(const uint8_t* p, size_t n) {
  size_t i = 0;
  while (i < n) {
    uint64_t word;
    // Eight bytes with no high bit set are plain ASCII and are skipped at once. The length test
    // comes first so the copy never reads past the end, and memcpy avoids an unaligned load.
    if (i + 8 <= n && (std::memcpy(&word, p + i, 8), (word & 0x8080808080808080u) == 0)) { i += 8; continue; }
    uint8_t b = p[i];
    if (b < 0x80) { ++i; continue; }
    size_t start = i;
    auto invalid = [&](uint8_t len) { return DecodeError(DK::InvalidUtf8, start, len); };
    auto incomplete = [&] { return DecodeError(DK::IncompleteUtf8, start); };
    auto cont = [&](size_t k) { return (p[k] & 0xc0) == 0x80; };
    // Lead bytes 0xc0 and 0xc1 could only start overlong forms and those above 0xf4 would pass
    // U+10FFFF; like stray continuation bytes they get width 0 and are refused as one invalid
    // byte.
    int width = b >= 0xc2 && b <= 0xdf ? 2 : b >= 0xe0 && b <= 0xef ? 3 : b >= 0xf0 && b <= 0xf4 ? 4 : 0;
    if (width == 0) return invalid(1);
    // Input that ends inside a sequence valid so far is incomplete rather than invalid: e2 82 at
    // the end is incomplete, while e2 28 is invalid with length 1.
    if (i + 1 >= n) return incomplete();
    uint8_t c = p[i + 1];
    if (width == 2) {
      if (!cont(i + 1)) return invalid(1);
      i += 2;
      continue;
    }
    // Four lead bytes narrow the range of the second byte: e0 and f0 to shut out overlong forms,
    // ed to shut out surrogates, f4 to stay within U+10FFFF.
    bool second_ok = width == 3 ? ((b == 0xe0 && c >= 0xa0 && c <= 0xbf) || (b >= 0xe1 && b <= 0xec && cont(i + 1)) ||
                                   (b == 0xed && c >= 0x80 && c <= 0x9f) || (b >= 0xee && cont(i + 1)))
                                : ((b == 0xf0 && c >= 0x90 && c <= 0xbf) || (b >= 0xf1 && b <= 0xf3 && cont(i + 1)) ||
                                   (b == 0xf4 && c >= 0x80 && c <= 0x8f));
    if (!second_ok) return invalid(1);
    if (i + 2 >= n) return incomplete();
    if (!cont(i + 2)) return invalid(2);
    if (width == 3) { i += 3; continue; }
    if (i + 3 >= n) return incomplete();
    if (!cont(i + 3)) return invalid(3);
    i += 4;
  }
  return std::nullopt;
}

// Turns the exceptions of a reservation into decode errors, so a length taken from the payload
// fails like other bad input instead of throwing out of the decoder.
template <class V>
DecodeStatus try_reserve(V& v, size_t n) {
  try {
    v.reserve(n);
  } catch (const std::bad_alloc&) {
    return Err{DecodeError(DK::OutOfMemory)};
  } catch (const std::length_error&) {
    return Err{DecodeError(DK::CapacityOverflow)};
  }
  return {};
}

// Keeps each key's first position and its last value, in linear time (Any::map would scan quadratically).
ydoc::Any::Map without_repeated_keys(ydoc::Any::Map m) {
  if (m.size() < 2) return m;
  std::unordered_map<std::string_view, size_t> seen;
  seen.reserve(m.size());
  bool repeated = false;
  // Looks for a repeat without changing the map and stops at the first one, so a map with distinct
  // keys is returned as it came.
  for (size_t i = 0; i < m.size() && !repeated; ++i) repeated = !seen.try_emplace(m[i].first, i).second;
  if (!repeated) return m;
  ydoc::Any::Map out;
  out.reserve(m.size());  // no reallocation: the views below point into it
  std::unordered_map<std::string_view, size_t> at;
  at.reserve(m.size());
  for (auto& e : m) {
    auto it = at.find(e.first);
    if (it != at.end()) {
      // The entry keeps its first place and takes the later value: a=1, b=2, a=3 becomes a=3, b=2.
      out[it->second].second = std::move(e.second);
    } else {
      out.push_back(std::move(e));
      // The view is taken from the stored key, since the key in the source entry has just been
      // moved from.
      at.emplace(out.back().first, out.size() - 1);
    }
  }
  return out;
}

// Acts on a completed framing var-int. Callers set the pending kind to None and charge its bytes
// to the budget first: some cases arm the next var-int, which fails if one is still pending, and
// the counts are compared with the bytes that remain.
DecodeStatus run_framed_handler(FramedUpdateReader& r, FramedVarintKind kind, uint64_t v) {
  switch (kind) {
    case FramedVarintKind::FirstClock:
      // Two errors split the range: 2^32 and above is malformed, while 2^31 up to 2^32 - 1 fits 32
      // bits but is out of range for a clock.
      if (v >= k2e32) return Err{DecodeError(DK::MalformedVarint)};
      if (v >= k2e31) return Err{DecodeError(DK::ClockOutOfRange)};
      r.block_clock = static_cast<uint32_t>(v);
      return {};
    case FramedVarintKind::BlockCount:
      if (v >= k2e32) return Err{DecodeError(DK::MalformedVarint)};
      // The client whose blocks are being declared still counts in clients_left, so zero here
      // means that no client is open.
      if (v == 0 || r.clients_left == 0) return Err{DecodeError(DK::EmptyClientBlockSet)};
      if (r.blocks_declared + v < r.blocks_declared) return Err{DecodeError(DK::BlockCountOverflow)};
      r.blocks_declared += v;
      // The block limit covers the sum over all clients, while the budget bounds this one count by
      // the bytes left.
      if (v > r.budget || r.blocks_declared > r.limits.max_blocks) return Err{DecodeError(DK::TooManyBlocks)};
      r.blocks_left = static_cast<uint32_t>(v);
      return {};
    case FramedVarintKind::ClientCount:
      if (v >= k2e32) return Err{DecodeError(DK::MalformedVarint)};
      if (v > kMaxClients) return Err{DecodeError(DK::TooManyClients)};
      r.clients_left = static_cast<uint32_t>(v);
      // With no clients there are no block counts to read, so the delete set's client count comes
      // next.
      return arm_framed_varint(r, v > 0 ? FramedVarintKind::BlockCount : FramedVarintKind::DeleteClientCount);
    case FramedVarintKind::DeleteClient:
      if (v >= k2e53) return Err{DecodeError(DK::ClientIdTooLarge)};
      return arm_framed_varint(r, FramedVarintKind::DeleteRangeCount);
    case FramedVarintKind::DeleteClientCount:
      if (v >= k2e32) return Err{DecodeError(DK::MalformedVarint)};
      if (v > kMaxClients) return Err{DecodeError(DK::TooManyDeleteClients)};
      r.delete_clients_left = static_cast<uint32_t>(v);
      return {};
    case FramedVarintKind::DeleteRangeCount: {
      if (v >= k2e32) return Err{DecodeError(DK::MalformedVarint)};
      uint64_t total = r.delete_ranges_declared + v;
      if (total < r.delete_ranges_declared) return Err{DecodeError(DK::DeleteRangeCountOverflow)};
      if (v > r.budget || total > r.limits.max_delete_ranges) return Err{DecodeError(DK::TooManyDeleteRanges)};
      r.delete_ranges_declared = total;
      r.delete_ranges_left = static_cast<uint32_t>(v);
      // A client without ranges has nothing more to read, so it is counted off here.
      if (v == 0) return finish_delete_client(r);
      return {};
    }
    case FramedVarintKind::SkipLength:
      if (v >= k2e32) return Err{DecodeError(DK::MalformedVarint)};
      if (v == 0) return Err{DecodeError(DK::EmptySkipBlock)};
      // The clock must move before the block is counted, because counting the last block clears
      // it.
      QX_CHECK(advance_block_clock(r, v));
      return count_block(r);
    case FramedVarintKind::None: break;
  }
  return {};
}

}  // namespace


// Reached when the inline reader finds a framing var-int pending or no bytes left. The byte is
// returned even when it completes a framing value, so the caller can assemble the same number
// itself.
Decoded<uint8_t> read_framed_byte_slow(FramedUpdateReader& r) {
  if (r.budget == 0 || r.pos >= r.size) return Err{DecodeError(DK::EndOfInput, 1)};
  uint8_t b = r.data[r.pos++];
  --r.budget;
  FramedVarintKind kind = r.framed_kind;
  // Cleared up front so that the handler may arm another kind; a continuation byte puts it back
  // below.
  r.framed_kind = FramedVarintKind::None;
  if (kind == FramedVarintKind::None) return b;
  if (r.framed_bytes == 255 || r.framed_shift > 63) return Err{DecodeError(DK::MalformedVarint)};
  uint64_t group = b & 0x7f;
  // The shift grows in sevens, so this bites only at 63, the tenth byte, where one bit of room is
  // left and a group above 1 would overflow.
  if (r.framed_shift > 57 && (group >> (64 - r.framed_shift)) != 0) return Err{DecodeError(DK::MalformedVarint)};
  r.framed_value |= group << r.framed_shift;
  if (b & 0x80) {
    if (r.framed_shift == 63) return Err{DecodeError(DK::MalformedVarint)};
    r.framed_shift += 7;
    ++r.framed_bytes;
    r.framed_kind = kind;
    return b;
  }
  // A last group of zero after other bytes is an overlong form: 80 00 is refused as a spelling of
  // 0.
  if (r.framed_bytes > 0 && group == 0) return Err{DecodeError(DK::MalformedVarint)};
  uint64_t v = r.framed_value;
  r.framed_value = 0;
  r.framed_shift = 0;
  r.framed_bytes = 0;
  QX_CHECK(run_framed_handler(r, kind, v));
  return b;
}

// Handles what the inline attempt leaves: ten-byte values, overlong forms and input that ends
// early. It refuses to start while a framing var-int is pending, as its bytes would be fed to that
// one.
Decoded<uint64_t> read_framed_varint_slow(FramedUpdateReader& r) {
  if (r.framed_kind != FramedVarintKind::None) return Err{DecodeError(DK::UnexpectedFramingVarint)};
  uint64_t v = 0;
  for (int i = 0; i < 10; ++i) {
    uint8_t b = QX_TRY(read_framed_byte(r));
    // The tenth byte supplies bit 63 alone, so it may only be 0 or 1, and it cannot continue.
    if (i == 9 && b > 1) return Err{DecodeError(DK::MalformedVarint)};
    // Groups come lowest first: ac 02 gives 44 + (2 << 7) = 300.
    v |= uint64_t{b & 0x7fu} << (7 * i);
    if (!(b & 0x80)) {
      if (i > 0 && (b & 0x7f) == 0) return Err{DecodeError(DK::MalformedVarint)};
      return v;
    }
  }
  return Err{DecodeError(DK::MalformedVarint)};
}

Decoded<uint64_t> read_structural_varint(FramedUpdateReader& r, int max_bytes) {
  // Mostly whole at hand: read at once, a framing var-int's handler run on it as its last byte
  // runs it. What the byte road would refuse on the way takes that road.
  const FramedVarintKind kind = r.framed_kind;
  // A framing var-int already partly read has earlier groups in the accumulator, so only the
  // bytewise path can complete it.
  if (kind == FramedVarintKind::None || (r.framed_bytes == 0 && r.framed_shift == 0 && r.framed_value == 0)) {
    // Nine bytes carry 63 bits, so no shift below can overflow; a tenth byte is left to the
    // bytewise path.
    const uint64_t most = std::min<uint64_t>({r.budget, r.size - r.pos, static_cast<uint64_t>(std::max(max_bytes, 0)), 9});
    const uint8_t* p = r.data + r.pos;
    uint64_t v = 0;
    for (uint64_t i = 0; i < most; ++i) {
      const uint8_t b = p[i];
      v |= uint64_t{b & 0x7fu} << (7 * i);
      if (b & 0x80) continue;
      // Nothing has been consumed yet, so leaving the loop lets the bytewise path read the
      // overlong form from its start and report it.
      if (kind != FramedVarintKind::None && i > 0 && b == 0) break;
      // Position and budget move before the handler runs, because it checks counts against the
      // bytes left after the var-int.
      r.pos += i + 1;
      r.budget -= i + 1;
      if (kind != FramedVarintKind::None) {
        r.framed_kind = FramedVarintKind::None;
        QX_CHECK(run_framed_handler(r, kind, v));
      }
      // Five groups hold 35 bits, so a five-byte read can pass 32: ff ff ff ff 0f is 2^32 - 1 and
      // accepted, ff ff ff ff 1f is refused.
      if (max_bytes <= 5 && v >= k2e32) return Err{DecodeError(DK::MalformedVarint)};
      return v;
    }
  }
  return read_structural_varint_bytewise(r, max_bytes);
}

Decoded<uint64_t> read_structural_varint_bytewise(FramedUpdateReader& r, int max_bytes) {
  uint64_t v = 0;
  for (int i = 0; i < max_bytes; ++i) {
    // If a framing var-int is pending, its handler runs inside this call on the last byte, so its
    // errors come before the range check below.
    uint8_t b = QX_TRY(read_framed_byte(r));
    // The bound keeps the shift at 63 or less, whatever max_bytes is.
    if (i < 10) v |= uint64_t{b & 0x7fu} << (7 * i);
    if (!(b & 0x80)) {
      if (max_bytes <= 5 && v >= k2e32) return Err{DecodeError(DK::MalformedVarint)};
      return v;
    }
  }
  return Err{DecodeError(DK::MalformedVarint)};
}

// One framing var-int can be pending at a time. The accumulator starts from zero, which is also
// how read_structural_varint recognises one not yet begun.
DecodeStatus arm_framed_varint(FramedUpdateReader& r, FramedVarintKind kind) {
  if (r.framed_kind != FramedVarintKind::None) return Err{DecodeError(DK::OverlappingVarints)};
  r.framed_value = 0;
  r.framed_shift = 0;
  r.framed_bytes = 0;
  r.framed_kind = kind;
  return {};
}

// Moves the current client's clock past a block. It needs the first clock to have been read, and
// the new clock must also stay below 2^31: from 2^31 - 1 even a length of 1 fails.
DecodeStatus advance_block_clock(FramedUpdateReader& r, uint64_t len) {
  if (!r.block_clock) return Err{DecodeError(DK::BlockMissingInitialClock)};
  uint64_t sum = uint64_t{*r.block_clock} + len;
  if (sum > UINT32_MAX) return Err{DecodeError(DK::BlockClockOverflow)};
  if (sum >= k2e31) return Err{DecodeError(DK::ClockOutOfRange)};
  r.block_clock = static_cast<uint32_t>(sum);
  return {};
}

// Ends one block. After a client's last block it clears the clock, so the next client needs its
// own first clock, and arms the next client's block count or, after the last client, the delete
// set's client count. The next byte read then belongs to that count.
DecodeStatus count_block(FramedUpdateReader& r) {
  if (r.blocks_left == 0) return Err{DecodeError(DK::MoreBlocksThanDeclared)};
  if (--r.blocks_left > 0) return {};
  r.block_clock.reset();
  if (r.clients_left == 0) return Err{DecodeError(DK::ClientCountUnderflow)};
  --r.clients_left;
  return arm_framed_varint(r, r.clients_left > 0 ? FramedVarintKind::BlockCount : FramedVarintKind::DeleteClientCount);
}

DecodeStatus finish_delete_client(FramedUpdateReader& r) {
  if (r.delete_clients_left == 0) return Err{DecodeError(DK::DeleteClientCountUnderflow)};
  --r.delete_clients_left;
  return {};
}

Decoded<size_t> finish_update_decode(FramedUpdateReader& r) {
  // In update mode the declared structure must be used up: no var-int or content pending and no
  // clients, blocks, values or delete ranges outstanding.
  if (r.strict_end &&
      (r.framed_kind != FramedVarintKind::None || r.pending_content != PendingContentKind::None || r.clients_left ||
       r.blocks_left || r.values_left || r.delete_clients_left || r.delete_ranges_left))
    return Err{DecodeError(DK::EndedEarly)};
  // Each byte consumed is taken from both, so a difference means the cursor and budget have
  // drifted apart. Unread bytes are not an error here; their number is the result.
  if (r.size - r.pos != r.budget) return Err{DecodeError(DK::LengthMismatch)};
  return r.size - r.pos;
}

Decoded<ydoc::Id> read_update_id(FramedUpdateReader& r) {
  uint64_t client = QX_TRY(read_framed_varint(r));
  if (client >= k2e53) return Err{DecodeError(DK::ClientIdTooLarge)};
  uint64_t clock = QX_TRY(read_framed_varint(r));
  if (clock >= k2e32) return Err{DecodeError(DK::MalformedVarint)};
  if (clock >= k2e31) return Err{DecodeError(DK::ClockOutOfRange)};
  return ydoc::Id{client, static_cast<uint32_t>(clock)};
}

// Hands out a pointer into the payload without copying, so it lasts only as long as the payload.
// The count is compared with what is left rather than added to the position, so a huge one cannot
// wrap.
Decoded<const uint8_t*> take_update_bytes(FramedUpdateReader& r, uint64_t n) {
  if (n > r.budget || n > r.size - r.pos) return Err{DecodeError(DK::EndOfInput, n)};
  const uint8_t* p = r.data + r.pos;
  r.pos += n;
  r.budget -= n;
  return p;
}

Decoded<std::string_view> read_update_string(FramedUpdateReader& r) {
  uint64_t n = QX_TRY(read_framed_varint(r));
  if (n >= k2e32) return Err{DecodeError(DK::MalformedVarint)};
  const uint8_t* p = QX_TRY(take_update_bytes(r, n));
  // The offset in this error counts from the string's first byte, not from the start of the
  // payload.
  if (auto e = utf8_error(p, n)) return Err{*e};
  return std::string_view(reinterpret_cast<const char*>(p), n);
}

// Reads the length of the pending content kind and applies its meaning. The kind is cleared first,
// so one announcement serves one length.
Decoded<uint32_t> read_content_length(FramedUpdateReader& r) {
  uint64_t n = QX_TRY(read_framed_varint(r));
  if (n >= k2e32) return Err{DecodeError(DK::MalformedVarint)};
  PendingContentKind kind = r.pending_content;
  r.pending_content = PendingContentKind::None;
  switch (kind) {
    case PendingContentKind::Any:
    case PendingContentKind::Json:
      QX_CHECK(declare_values(r, n));
      // values_left counts down as values are read, while block_values keeps the total for the
      // clock step at the end.
      r.values_left = r.block_values = static_cast<uint32_t>(n);
      // With no values there is no last value to end the block, so it ends here and the clock
      // stays put.
      if (n == 0) QX_CHECK(count_block(r));
      break;
    case PendingContentKind::Gc:
      if (n == 0) return Err{DecodeError(DK::EmptyGcBlock)};
      [[fallthrough]];
    case PendingContentKind::Deleted:
      QX_CHECK(advance_block_clock(r, n));
      QX_CHECK(count_block(r));
      break;
    case PendingContentKind::Type: return Err{DecodeError(DK::TypeBlockLength)};
    default: return Err{DecodeError(DK::UnexpectedBlockLength)};
  }
  return static_cast<uint32_t>(n);
}

namespace {

// After the last value of a block: each value is one clock unit.
DecodeStatus finish_declared_value(FramedUpdateReader& r) {
  // Callers check that values_left is above zero, so this cannot wrap. The clock moves once, after
  // the last value: three values from clock 10 leave it at 13.
  if (--r.values_left > 0) return {};
  QX_CHECK(advance_block_clock(r, r.block_values));
  r.block_values = 0;
  return count_block(r);
}

}  // namespace

DecodeStatus declare_values(FramedUpdateReader& r, uint64_t n) {
  if (r.values_declared + n < r.values_declared) return Err{DecodeError(DK::ValueCountOverflow)};
  r.values_declared += n;
  // A value takes at least one byte, its tag or its text's length, so a count above the bytes left
  // cannot be met.
  if (r.values_declared > r.limits.max_values || n > r.budget) return Err{DecodeError(DK::TooManyValues)};
  return {};
}

Decoded<ydoc::Any> read_declared_value(FramedUpdateReader& r) {
  if (r.values_left == 0) return Err{DecodeError(DK::UndeclaredValue)};
  ydoc::Any v = QX_TRY(read_update_value(r, 0));
  QX_CHECK(finish_declared_value(r));
  return v;
}

Decoded<std::string_view> read_declared_text(FramedUpdateReader& r) {
  if (r.values_left == 0) return Err{DecodeError(DK::UndeclaredValue)};
  // Reading a string does not count a value, so it is counted here; read_update_value does this
  // for itself.
  QX_CHECK(count_decoded_value(r));
  std::string_view text = QX_TRY(read_update_string(r));
  QX_CHECK(finish_declared_value(r));
  return text;
}

Decoded<ydoc::Content> read_single_value_content(FramedUpdateReader& r) {
  PendingContentKind kind = r.pending_content;
  r.pending_content = PendingContentKind::None;
  // Relies on the enum's order: Binary through Doc are the kinds handled here, so a new kind must
  // not be placed between them unless the switch below handles it.
  if (kind < PendingContentKind::Binary || kind > PendingContentKind::Doc)
    return Err{DecodeError(DK::UnexpectedBlockLength)};
  QX_CHECK(declare_values(r, 1));
  ydoc::Content content;
  uint64_t len = 1;
  switch (kind) {
    case PendingContentKind::Binary: {
      QX_CHECK(count_decoded_value(r));
      uint64_t n = QX_TRY(read_framed_varint(r));
      if (n >= k2e32) return Err{DecodeError(DK::MalformedVarint)};
      const uint8_t* p = QX_TRY(take_update_bytes(r, n));
      ydoc::ContentBinary b;
      // Reserving first turns a failed allocation into a decode error, and the assignment then
      // fits the space reserved.
      QX_CHECK(try_reserve(b.bytes, n));
      b.bytes.assign(p, p + n);
      content = std::move(b);
      break;
    }
    case PendingContentKind::String: {
      QX_CHECK(count_decoded_value(r));
      std::string_view s = QX_TRY(read_update_string(r));
      // Text advances the clock by its UTF-16 units, not by bytes or by one: a letter followed by
      // U+1F600 counts 3.
      len = ydoc::utf16_length(s);
      content = ydoc::ContentString{ydoc::utf8_to_utf16(s)};
      break;
    }
    case PendingContentKind::Embed: {
      QX_CHECK(count_decoded_value(r));
      std::string_view json = QX_TRY(read_update_string(r));
      content = ydoc::ContentEmbed{std::string(json)};
      break;
    }
    case PendingContentKind::Format: {
      QX_CHECK(count_decoded_value(r));
      std::string_view key = QX_TRY(read_update_string(r));
      std::string_view json = QX_TRY(read_update_string(r));
      content = ydoc::ContentFormat{std::string(key), std::string(json)};
      break;
    }
    // Only Doc gets here after the range check. Its options are counted by read_update_value, so
    // counting here too would charge the item twice.
    default: {
      std::string_view guid = QX_TRY(read_update_string(r));
      ydoc::Any opts = QX_TRY(read_update_value(r, 0));
      content = ydoc::ContentDoc{std::string(guid), std::move(opts)};
      break;
    }
  }
  // An empty string is an item of no length: it ends its block without moving the clock.
  if (len > 0) QX_CHECK(advance_block_clock(r, len));
  QX_CHECK(count_block(r));
  return content;
}

// The first byte holds the continuation flag, the sign in bit 6 and six bits of magnitude; later
// bytes add seven each. For example c1 02 is negative with 1 + (2 << 6), which gives -129.
Decoded<double> read_signed_varint(FramedUpdateReader& r) {
  uint8_t b = QX_TRY(read_framed_byte(r));
  bool negative = b & 0x40;
  uint64_t mag = b & 0x3f;
  // lib0 writes -0 as the single byte 0x40: a standard peer's value, so it is read, not refused.
  if (b & 0x80) {
    int shift = 6;
    for (int i = 1;; ++i) {
      b = QX_TRY(read_framed_byte(r));
      uint64_t group = b & 0x7f;
      // The tenth byte lands at shift 62, so only its lowest bit may be set and the magnitude
      // stays below 2^63.
      if (i == 9 && (group > 1 || (b & 0x80))) return Err{DecodeError(DK::MalformedVarint)};
      mag |= group << shift;
      if (!(b & 0x80)) {
        if (group == 0) return Err{DecodeError(DK::MalformedVarint)};
        break;
      }
      shift += 7;
    }
  }
  // Magnitudes above 2^53 may be rounded. The sign is applied to the double, so the byte 40 gives
  // -0, which an integer could not hold.
  double d = static_cast<double>(mag);
  return negative ? -d : d;
}

// Returns the raw bit pattern, which the caller reinterprets as a float.
Decoded<uint32_t> read_f32_be(FramedUpdateReader& r) {
  const uint8_t* p = QX_TRY(take_update_bytes(r, 4));
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

Decoded<uint64_t> read_u64_be(FramedUpdateReader& r) {
  const uint8_t* p = QX_TRY(take_update_bytes(r, 8));
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
  return v;
}

DecodeStatus count_decoded_value(FramedUpdateReader& r) {
  if (r.values_decoded == UINT64_MAX) return Err{DecodeError(DK::ValueCountOverflow)};
  // The old count is compared: with a limit of 2, the third value finds 2 and fails. Nested values
  // count here too, although only a block's own values are declared.
  if (r.values_decoded++ >= r.limits.max_values) return Err{DecodeError(DK::TooManyValues)};
  return {};
}

Decoded<ydoc::Any> read_update_value(FramedUpdateReader& r, uint32_t depth) {
  using ydoc::Any;
  // Depths 0 to 63 are accepted, which bounds the recursion and so the stack used by nested arrays
  // and maps.
  if (depth > 63) return Err{DecodeError(DK::NestingTooDeep)};
  QX_CHECK(count_decoded_value(r));
  uint8_t tag = QX_TRY(read_framed_byte(r));
  switch (tag) {
    case 127: return Any::undefined();
    case 126: return Any::null();
    case 125: {
      double d = QX_TRY(read_signed_varint(r));
      return Any(d);
    }
    case 124: {
      uint32_t bits = QX_TRY(read_f32_be(r));
      return Any(static_cast<double>(std::bit_cast<float>(bits)));
    }
    case 123: {
      uint64_t bits = QX_TRY(read_u64_be(r));
      return Any(std::bit_cast<double>(bits));
    }
    case 122: {
      uint64_t bits = QX_TRY(read_u64_be(r));
      return Any::bigint(static_cast<int64_t>(bits));
    }
    case 121: return Any(false);
    case 120: return Any(true);
    case 119: {
      std::string_view s = QX_TRY(read_update_string(r));
      return Any(s);
    }
    case 118:
    case 117: {
      uint64_t n = QX_TRY(read_framed_varint(r));
      // This container is already counted, so the room is for its elements: a limit of 10 with 4
      // decoded leaves 6. Checking the length against room and budget comes before reserving, so a
      // short payload cannot ask for a huge allocation.
      uint64_t room = r.limits.max_values > r.values_decoded ? r.limits.max_values - r.values_decoded : 0;
      if (n > r.budget || n > room)
        return Err{DecodeError(tag == 118 ? DK::MapLengthExceedsPayload : DK::ArrayLengthExceedsPayload)};
      if (tag == 117) {
        Any::Array a;
        QX_CHECK(try_reserve(a, n));
        for (uint64_t i = 0; i < n; ++i) {
          Any v = QX_TRY(read_update_value(r, depth + 1));
          a.push_back(std::move(v));
        }
        return Any::array(std::move(a));
      }
      Any::Map m;
      QX_CHECK(try_reserve(m, n));
      for (uint64_t i = 0; i < n; ++i) {
        // Keys are not counted as values; the bytes they use are bounded by the budget.
        std::string_view key = QX_TRY(read_update_string(r));
        Any v = QX_TRY(read_update_value(r, depth + 1));
        m.emplace_back(std::string(key), std::move(v));
      }
      return Any::map(without_repeated_keys(std::move(m)));
    }
    case 116: {
      uint64_t n = QX_TRY(read_framed_varint(r));
      if (n >= k2e32) return Err{DecodeError(DK::MalformedVarint)};
      const uint8_t* p = QX_TRY(take_update_bytes(r, n));
      // The length has been checked against the bytes left before this copy is allocated.
      return Any::bytes(Any::Bytes(p, p + n));
    }
    default: return Err{DecodeError(DK::UnexpectedValue)};
  }
}

}  // namespace qx::authority
