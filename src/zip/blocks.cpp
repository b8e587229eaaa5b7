// Walks a DEFLATE stream block by block, decoding every code to find where each block ends,
// but writing none of the inflated bytes.
#include <array>
#include <cstring>

#include "zip/deflate.h"

namespace qx::zip {

namespace {

// Reads the stream's bits least significant first; past its end it reads zeros, which
// `overrun` then reports.
class BitReader {
 public:
  // Keeps a pointer into s without copying, so the bytes must outlive the reader.
  explicit BitReader(std::string_view s) : p_(reinterpret_cast<const unsigned char*>(s.data())), n_(s.size()) {}

  // At least 56 bits in the buffer.
  void refill() {
    // in_ can run past n_ once zeros have been supplied; min keeps the unsigned subtraction from
    // wrapping.
    if (n_ - std::min(in_, n_) >= 8) {
      uint64_t w;
      std::memcpy(&w, p_ + in_, 8);
      buf_ |= w << count_;
      // Advances by the whole bytes that fit: with 13 bits held, (63 - 13) >> 3 is 6 bytes, and 13
      // | 56 is 61, the same as 13 + 48. Bits of a partly fitting byte stay above count_ and are
      // ORed in again with equal values by the next refill.
      in_ += (63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    while (count_ <= 56) {
      buf_ |= static_cast<uint64_t>(in_ < n_ ? p_[in_] : 0) << count_;
      // Counts padding bytes too, which is how position() can pass the end and overrun() can
      // notice.
      ++in_;
      count_ += 8;
    }
  }
  uint64_t bits() const { return buf_; }
  void drop(unsigned k) {
    buf_ >>= k;
    count_ -= k;
  }
  // k may be 0, which yields 0 and consumes nothing; codes without extra bits rely on this. The
  // caller must have refilled enough bits.
  uint32_t take(unsigned k) {
    const auto v = static_cast<uint32_t>(buf_ & ((uint64_t{1} << k) - 1));
    drop(k);
    return v;
  }
  uint64_t position() const { return uint64_t{in_} * 8 - count_; }
  bool overrun() const { return position() > uint64_t{n_} * 8; }
  // Skips to the next byte boundary and then `bytes` more; false past the end.
  bool skip_aligned(uint64_t bytes) {
    const uint64_t at = (position() + 7) / 8 + bytes;
    if (at > n_) return false;
    // The buffered bits belong to the old place, so they are dropped and the next refill starts at
    // the new byte.
    in_ = static_cast<size_t>(at);
    buf_ = 0;
    count_ = 0;
    return true;
  }
  unsigned count() const { return count_; }

 private:
  const unsigned char* p_;
  size_t n_, in_ = 0;
  uint64_t buf_ = 0;
  unsigned count_ = 0;
};

constexpr unsigned kMaxBits = 15;
constexpr unsigned kPrimary = 10;
constexpr unsigned kSubBits = kMaxBits - kPrimary;
constexpr uint32_t kSub = 0x80000000u;

// A canonical Huffman code: entries are symbol << 4 | length, 0 where no code lies. Codes longer
// than kPrimary bits are looked up in a sub-table of the primary entry they start with.
class Huffman {
 public:
  // Assigns canonical codes from the lengths and fills the tables. Only over-subscribed lengths
  // are refused; an incomplete code is accepted, and its unused patterns keep entry 0 for callers
  // to reject.
  bool build(const uint8_t* lengths, size_t n) {
    std::array<uint16_t, kMaxBits + 1> count{};
    for (size_t s = 0; s < n; ++s) ++count[lengths[s]];
    count[0] = 0;
    int left = 1;
    for (unsigned len = 1; len <= kMaxBits; ++len) {
      left = (left << 1) - count[len];
      if (left < 0) return false;  // over-subscribed
    }
    std::array<uint32_t, kMaxBits + 1> next{};
    uint32_t code = 0;
    for (unsigned len = 1; len <= kMaxBits; ++len) {
      code = (code + count[len - 1]) << 1;
      next[len] = code;
    }
    primary_.fill(0);
    sub_.clear();
    for (size_t s = 0; s < n; ++s) {
      const unsigned len = lengths[s];
      if (len == 0) continue;
      uint32_t rev = 0;
      // Codes arrive most significant bit first while the reader's next bit is the lowest, so the
      // code is stored reversed.
      for (uint32_t c = next[len]++, i = 0; i < len; ++i, c >>= 1) rev = (rev << 1) | (c & 1);
      const uint32_t entry = static_cast<uint32_t>(s) << 4 | len;
      if (len <= kPrimary) {
        // Fills every index whose low len bits match the code, whatever follows it. A 2-bit code
        // reversed to 01 lands at 1, 5, 9 and so on.
        for (uint32_t i = rev; i < (1u << kPrimary); i += 1u << len) primary_[i] = entry;
        continue;
      }
      uint32_t& head = primary_[rev & ((1u << kPrimary) - 1)];
      if (!(head & kSub)) {
        // The head holds the sub-table's offset in sub_, shifted by 4 and marked with kSub.
        // Offsets are used rather than pointers because the vector moves as it grows.
        head = kSub | static_cast<uint32_t>(sub_.size()) << 4;
        sub_.resize(sub_.size() + (size_t{1} << kSubBits), 0);
      }
      const uint32_t base = (head & ~kSub) >> 4;
      // A 12-bit code has two bits left after the primary ten, so it fills every fourth slot, 8 of
      // the 32.
      for (uint32_t i = rev >> kPrimary; i < (1u << kSubBits); i += 1u << (len - kPrimary)) sub_[base + i] = entry;
    }
    return true;
  }

  // Needs 15 valid bits. The low four bits of the result are the length to drop, and 0 there means
  // no code matches.
  uint32_t lookup(uint64_t bits) const {
    const uint32_t e = primary_[bits & ((1u << kPrimary) - 1)];
    if (!(e & kSub)) return e;
    return sub_[((e & ~kSub) >> 4) + ((bits >> kPrimary) & ((1u << kSubBits) - 1))];
  }

 private:
  std::array<uint32_t, 1u << kPrimary> primary_{};
  std::vector<uint32_t> sub_;
};

constexpr std::array<uint16_t, 29> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                   31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<uint8_t, 29> kLengthExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                  2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::array<uint16_t, 30> kDistanceBase = {1,   2,   3,   4,   5,   7,    9,    13,   17,   25,
                                                     33,  49,  65,  97,  129, 193,  257,  385,  513,  769,
                                                     1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::array<uint8_t, 30> kDistanceExtra = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                                    6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
constexpr std::array<uint8_t, 19> kCodeLengthOrder = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

struct Codes {
  Huffman literals, distances;
};

// Built once on first use and shared afterwards. The distance code has 30 of the 32 possible 5-bit
// patterns, so the other two look up as 0 and are refused in walk_codes.
const Codes& fixed_codes() {
  static const Codes codes = [] {
    Codes c;
    std::array<uint8_t, 288> lit{};
    for (size_t i = 0; i < 288; ++i) lit[i] = i < 144 ? 8 : i < 256 ? 9 : i < 280 ? 7 : 8;
    std::array<uint8_t, 30> dist{};
    dist.fill(5);
    c.literals.build(lit.data(), lit.size());
    c.distances.build(dist.data(), dist.size());
    return c;
  }();
  return codes;
}

Error corrupt() { return Error{ErrorCode::CorruptData}; }

Result<void, Error> read_dynamic_codes(BitReader& in, Codes& codes) {
  in.refill();
  const unsigned nlit = in.take(5) + 257, ndist = in.take(5) + 1, nclen = in.take(4) + 4;
  if (nlit > 286 || ndist > 30) return Err{corrupt()};
  std::array<uint8_t, 19> clen{};
  for (unsigned i = 0; i < nclen; ++i) {
    if (in.count() < 3) in.refill();
    clen[kCodeLengthOrder[i]] = static_cast<uint8_t>(in.take(3));
  }
  Huffman lengths_code;
  if (!lengths_code.build(clen.data(), clen.size())) return Err{corrupt()};
  std::array<uint8_t, 286 + 30> lengths{};
  // Literal and distance lengths form one sequence, so a repeat may cross from the first into the
  // second.
  for (unsigned i = 0; i < nlit + ndist;) {
    in.refill();
    const uint32_t e = lengths_code.lookup(in.bits());
    if (!(e & 15)) return Err{corrupt()};
    in.drop(e & 15);
    const unsigned sym = e >> 4;
    if (sym < 16) {
      lengths[i++] = static_cast<uint8_t>(sym);
      continue;
    }
    uint8_t value = 0;
    unsigned repeat;
    if (sym == 16) {
      // Symbol 16 repeats the previous length, and at the start there is none.
      if (i == 0) return Err{corrupt()};
      value = lengths[i - 1];
      repeat = 3 + in.take(2);
    } else if (sym == 17) {
      repeat = 3 + in.take(3);
    } else {
      repeat = 11 + in.take(7);
    }
    if (i + repeat > nlit + ndist) return Err{corrupt()};
    for (unsigned k = 0; k < repeat; ++k) lengths[i++] = value;
  }
  // Without a code for 256 the block could never end.
  if (lengths[256] == 0) return Err{corrupt()};
  if (!codes.literals.build(lengths.data(), nlit) || !codes.distances.build(lengths.data() + nlit, ndist))
    return Err{corrupt()};
  return {};
}

// Decodes one block's codes through its end code; `produced` counts the inflated bytes.
Result<void, Error> walk_codes(BitReader& in, const Codes& codes, uint64_t& produced) {
  for (;;) {
    // A length and distance pair takes at most 15 + 5 + 15 + 13 = 48 bits, so one check covers a
    // whole round. Testing overrun before refilling also stops the loop when padding zeros keep
    // decoding as valid codes.
    if (in.count() < 48) {
      if (in.overrun()) return Err{Error{ErrorCode::TruncatedData}};
      in.refill();
    }
    uint32_t e = codes.literals.lookup(in.bits());
    if (!(e & 15)) return Err{corrupt()};
    in.drop(e & 15);
    const uint32_t sym = e >> 4;
    if (sym < 256) {
      ++produced;
      continue;
    }
    if (sym == 256) return {};
    const uint32_t l = sym - 257;
    // The fixed code also assigns patterns to 286 and 287, which have no length.
    if (l >= kLengthBase.size()) return Err{corrupt()};
    const uint32_t length = kLengthBase[l] + in.take(kLengthExtra[l]);
    e = codes.distances.lookup(in.bits());
    if (!(e & 15)) return Err{corrupt()};
    in.drop(e & 15);
    const uint32_t d = e >> 4;
    if (d >= kDistanceBase.size()) return Err{corrupt()};
    const uint32_t distance = kDistanceBase[d] + in.take(kDistanceExtra[d]);
    // produced runs on across blocks, so a match may reach into earlier ones but not before the
    // start of the output.
    if (distance > produced) return Err{corrupt()};
    produced += length;
  }
}

}  // namespace

Result<DeflateBlocks, Error> map_deflate_blocks(std::string_view stream) {
  DeflateBlocks out;
  BitReader in(stream);
  // Can be reused between blocks, as build() clears both tables first.
  Codes dynamic;
  for (bool final = false; !final;) {
    in.refill();
    DeflateBlock b;
    // Taken before the header is read, so it points at the block's first bit, which need not start
    // a byte.
    b.bit = in.position();
    b.start = out.size;
    final = in.take(1) != 0;
    b.final = final;
    const uint32_t type = in.take(2);
    if (type == 3) return Err{corrupt()};
    b.type = static_cast<DeflateBlock::Type>(type);
    out.blocks.push_back(b);
    if (type == DeflateBlock::Stored) {
      // The buffer was loaded in whole bytes, so count modulo 8 is the distance to the next
      // boundary: after 3 bits of a fresh stream 53 may remain, and dropping 5 reaches bit 8.
      in.drop(in.count() & 7);
      in.refill();
      const uint32_t len = in.take(16), nlen = in.take(16);
      if ((len ^ 0xFFFF) != nlen) return Err{corrupt()};
      if (!in.skip_aligned(len)) return Err{Error{ErrorCode::TruncatedData}};
      out.size += len;
      continue;
    }
    if (type == DeflateBlock::Dynamic) QX_CHECK(read_dynamic_codes(in, dynamic));
    QX_CHECK(walk_codes(in, type == DeflateBlock::Fixed ? fixed_codes() : dynamic, out.size));
    // The end code may have been decoded from padding zeros, which the walk itself does not check
    // on return.
    if (in.overrun()) return Err{Error{ErrorCode::TruncatedData}};
  }
  out.end_bit = in.position();
  return out;
}

}  // namespace qx::zip
