// The reader of checked update decoding: a cursor over the payload that follows the update's
// framing (declared counts of clients, blocks, values and delete ranges) and enforces the limits.
#pragma once

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "authority/checked_update.h"
#include "authority/error.h"
#include "ydoc/any.h"
#include "ydoc/update.h"

namespace qx::authority {

template <class T>
using Decoded = Result<T, DecodeError>;
using DecodeStatus = Result<void, DecodeError>;
using DK = DecodeError::Kind;

enum class FramedVarintKind : uint8_t {
  FirstClock = 0, BlockCount = 1, ClientCount = 2, DeleteClient = 3, DeleteClientCount = 4, DeleteRangeCount = 5,
  SkipLength = 6, None = 255
};
// The kinds after Type are the item contents that carry one atomic value each, and JSON texts.
enum class PendingContentKind : uint8_t {
  Any = 0, Deleted = 1, Gc = 2, Type = 3, Json = 4, Binary = 5, String = 6, Embed = 7, Format = 8, Doc = 9, None = 255
};

struct FramedUpdateReader {
  FramedUpdateReader(std::span<const uint8_t> bytes, const UpdateDecodeLimits& l, bool update_mode)
      : data(bytes.data()), size(bytes.size()), budget(bytes.size()), limits(l), strict_end(update_mode),
        framed_kind(update_mode ? FramedVarintKind::ClientCount : FramedVarintKind::None) {}

  std::optional<uint32_t> block_clock;
  std::optional<uint32_t> delete_clock;
  const uint8_t* data;
  size_t size;
  size_t pos = 0;
  uint64_t budget;
  UpdateDecodeLimits limits;
  uint64_t blocks_declared = 0;
  uint64_t values_declared = 0;
  uint64_t values_decoded = 0;
  uint64_t delete_ranges_declared = 0;
  uint32_t clients_left = 0;
  uint32_t blocks_left = 0;
  uint32_t values_left = 0;
  uint32_t block_values = 0;
  uint32_t delete_clients_left = 0;
  uint32_t delete_ranges_left = 0;
  bool strict_end;
  uint64_t framed_value = 0;
  uint32_t framed_shift = 0;
  uint8_t framed_bytes = 0;
  FramedVarintKind framed_kind;
  PendingContentKind pending_content = PendingContentKind::None;
};

Decoded<uint8_t> read_framed_byte_slow(FramedUpdateReader& r);
// One byte; while a framing var-int is expected the byte is also added to it.
inline Decoded<uint8_t> read_framed_byte(FramedUpdateReader& r) {
  if (r.framed_kind == FramedVarintKind::None && r.budget != 0 && r.pos < r.size) {
    --r.budget;
    return r.data[r.pos++];
  }
  return read_framed_byte_slow(r);
}
Decoded<uint64_t> read_framed_varint_slow(FramedUpdateReader& r);
// A var-int of the payload (never a framing one) whole in the bytes at hand, of at most 9 bytes
// and not overlong, read into v; false (nothing read) for anything else.
inline bool try_read_varint(FramedUpdateReader& r, uint64_t& v) {
  if (r.framed_kind != FramedVarintKind::None) return false;
  const uint64_t at_hand = std::min<uint64_t>(r.budget, r.size - r.pos);
  const uint8_t* p = r.data + r.pos;
  uint64_t x = 0;
  for (uint64_t i = 0; i < at_hand && i < 9; ++i) {
    const uint8_t b = p[i];
    x |= uint64_t{b & 0x7fu} << (7 * i);
    if (!(b & 0x80)) {
      if (i > 0 && b == 0) return false;
      r.pos += i + 1;
      r.budget -= i + 1;
      v = x;
      return true;
    }
  }
  return false;
}
// A var-int of the payload; what try_read_varint leaves, errors included, takes the slow path.
inline Decoded<uint64_t> read_framed_varint(FramedUpdateReader& r) {
  uint64_t v;
  if (try_read_varint(r, v)) return v;
  return read_framed_varint_slow(r);
}
// A structural var-int (counts, first clocks, skip lengths, delete-set clients) of at most `max_bytes` bytes.
Decoded<uint64_t> read_structural_varint(FramedUpdateReader& r, int max_bytes);
// The same read a byte at a time, each through read_framed_byte.
Decoded<uint64_t> read_structural_varint_bytewise(FramedUpdateReader& r, int max_bytes);
DecodeStatus arm_framed_varint(FramedUpdateReader& r, FramedVarintKind kind);
DecodeStatus advance_block_clock(FramedUpdateReader& r, uint64_t len);
DecodeStatus count_block(FramedUpdateReader& r);
DecodeStatus finish_delete_client(FramedUpdateReader& r);
// The end checks; the unread rest's length.
Decoded<size_t> finish_update_decode(FramedUpdateReader& r);

Decoded<ydoc::Id> read_update_id(FramedUpdateReader& r);
Decoded<std::string_view> read_update_string(FramedUpdateReader& r);
Decoded<const uint8_t*> take_update_bytes(FramedUpdateReader& r, uint64_t n);
Decoded<uint32_t> read_content_length(FramedUpdateReader& r);
// Adds n to the values declared, within the value limit and the bytes left.
DecodeStatus declare_values(FramedUpdateReader& r, uint64_t n);
Decoded<ydoc::Any> read_declared_value(FramedUpdateReader& r);
// One text of the current JSON block, counted as a value.
Decoded<std::string_view> read_declared_text(FramedUpdateReader& r);
// The content of a binary, string, embed, format or sub-document item: one value declared and decoded
// (the options of a sub-document are read as a plain value); the block ends with it.
Decoded<ydoc::Content> read_single_value_content(FramedUpdateReader& r);
Decoded<ydoc::Any> read_update_value(FramedUpdateReader& r, uint32_t depth);
Decoded<double> read_signed_varint(FramedUpdateReader& r);
Decoded<uint32_t> read_f32_be(FramedUpdateReader& r);
Decoded<uint64_t> read_u64_be(FramedUpdateReader& r);
// Counts one plain value against the value limit.
DecodeStatus count_decoded_value(FramedUpdateReader& r);

}  // namespace qx::authority
