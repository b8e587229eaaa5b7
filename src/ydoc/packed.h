// Small array values (and short strings) held as a few bytes instead of a tree of allocations.
//
// A packed value is a size byte (bit 7: it holds references) and a stream of tags:
//   0x00 undefined, 0x01 null, 0x02 false, 0x03 true,
//   0x10+n bigint n (n < 15), 0x1f bigint (8 bytes), 0x20 number (8 bytes),
//   0x30+n string of n < 16 bytes (the bytes follow), 0x40 string held by reference (8 bytes),
//   0x50+n array of n < 16 elements (the elements follow),
//   0x60 string of 16 bytes or more (a length byte, then the bytes).
#pragma once

#include <cstddef>
#include <cstdint>

#include "ydoc/any.h"

namespace qx::ydoc::detail {

inline constexpr size_t kMaxPacked = 64;  // bytes of a packed value, its size byte included

enum : uint8_t { pUndefined = 0x00, pNull = 0x01, pFalse = 0x02, pTrue = 0x03, pSmallInt = 0x10, pBigInt = 0x1f,
                 pNumber = 0x20, pShort = 0x30, pRef = 0x40, pArray = 0x50,
                 pLong = 0x60 };
inline constexpr uint8_t kHoldsRefs = 0x80;

struct PackOut;

class Packed {
 public:
  // Writes v packed into out (room for `room` <= kMaxPacked bytes) and returns its size; 0 when v
  // does not pack: only arrays and strings of up to 15 bytes do. Longer strings inside are copied
  // in while they fit, and shared past that.
  static size_t pack(const Any& v, uint8_t* out, size_t room = kMaxPacked);
  static Any unpack(const uint8_t* p);  // a value of its own
  static void drop(const uint8_t* p);   // releases the references it holds
  static size_t size(const uint8_t* p) { return p[0] & 0x7f; }
  static bool equal(const uint8_t* p, const Any& v);  // as the unpacked value == v
  static bool equal(const uint8_t* p, const uint8_t* q);  // as the two unpacked values ==

 private:
  static bool put(const Any& v, PackOut& o);
};

// Packed values lent as Any, built in place without allocating: a lent value must not outlive
// the lender nor the next lend(); copying it copies the nodes it lends.
class LentPacked {
 public:
  LentPacked() = default;
  LentPacked(const LentPacked&) = delete;
  LentPacked& operator=(const LentPacked&) = delete;
  ~LentPacked();
  const Any& lend(const uint8_t* p);

 private:
  static constexpr size_t kNodeBytes = 48;  // an Any node, checked where it is defined
  // Every stream byte adds at most an element and an array header or a short string's node.
  static constexpr size_t kBytes = (kMaxPacked - 1) * (sizeof(Any) + kNodeBytes);
  // A string of 16 bytes or more takes 18 stream bytes at least.
  static constexpr size_t kLongs = (kMaxPacked - 1) / 18;
  Any::Raw build(const uint8_t*& p, unsigned char*& at);
  alignas(16) unsigned char buf_[kBytes];
  // Nodes for longer strings, whose std::string would allocate: made on first need and kept with
  // their room for the lends after, destroyed with the lender.
  alignas(16) unsigned char longs_[kLongs * kNodeBytes];
  uint8_t made_ = 0;
  Any root_;
};

}  // namespace qx::ydoc::detail
