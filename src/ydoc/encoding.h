// lib0 binary primitives: variable-length integers, strings, floats and "any" values.
#pragma once

#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "ydoc/any.h"
#include "ydoc/error.h"

namespace qx::ydoc {

// Bytes are written through a pointer into room made ahead: appending to the vector byte by byte
// reloads its end after every store, as a byte store may alias it.
class Encoder {
 public:
  void u8(uint8_t b) {
    room(1);
    buf_[n_++] = b;
  }
  void var_uint(uint64_t v) {
    room(10);
    uint8_t* p = buf_.data() + n_;
    uint8_t* const start = p;
    while (v > 0x7f) {
      *p++ = static_cast<uint8_t>(0x80 | (v & 0x7f));
      v >>= 7;
    }
    *p++ = static_cast<uint8_t>(v);
    n_ += static_cast<size_t>(p - start);
  }
  // Sign-magnitude; `negative` also covers -0.
  void var_int(uint64_t magnitude, bool negative);
  void bytes(const uint8_t* p, size_t n) {
    if (n == 0) return;
    room(n);
    std::memcpy(buf_.data() + n_, p, n);
    n_ += n;
  }
  void var_bytes(const uint8_t* p, size_t n) { var_uint(n); bytes(p, n); }
  void var_string(std::string_view utf8) { var_bytes(reinterpret_cast<const uint8_t*>(utf8.data()), utf8.size()); }
  void f32(float f);
  void f64(double d);
  void i64(int64_t v);
  void any(const Any& v);

  void reserve(size_t n) { buf_.reserve(n); }  // capacity only: pages not written stay untouched
  std::vector<uint8_t> take() {
    buf_.resize(n_);
    n_ = 0;
    return std::move(buf_);
  }
  size_t size() const { return n_; }

 private:
  void room(size_t k) {
    if (buf_.size() - n_ < k) grow(k);
  }
  void grow(size_t k);
  std::vector<uint8_t> buf_;  // [0, n_) written, the rest room
  size_t n_ = 0;
};

// Reads from a byte range; the first failure sticks, later reads return zero values.
class Decoder {
 public:
  Decoder(const uint8_t* p, size_t n) : p_(p), end_(p + n) {}
  explicit Decoder(const std::vector<uint8_t>& v) : Decoder(v.data(), v.size()) {}

  bool ok() const { return !error_; }
  Error error() const { return Error::of(*error_); }  // only after a failure
  void fail(ErrorKind kind) { if (!error_) error_ = kind; p_ = end_; }
  size_t remaining() const { return static_cast<size_t>(end_ - p_); }
  bool at_end() const { return p_ == end_; }

  uint8_t u8() {
    if (p_ == end_) { fail(ErrorKind::UpdateTruncated); return 0; }
    return *p_++;
  }
  uint64_t var_uint();  // at most 2^53 - 1
  // Returns the magnitude; sets negative (also for -0).
  uint64_t var_int(bool& negative);
  const uint8_t* take(size_t n) {
    if (n > remaining()) { fail(ErrorKind::UpdateTruncated); return nullptr; }
    const uint8_t* r = p_;
    p_ += n;
    return r;
  }
  std::string var_string();  // invalid UTF-8 is repaired as a browser decoder would
  std::vector<uint8_t> var_bytes();
  float f32();
  double f64();
  int64_t i64();
  Any any(int depth = 0);

 private:
  const uint8_t* p_;
  const uint8_t* end_;
  std::optional<ErrorKind> error_;
};

// UTF-8 helpers for strings counted in UTF-16 code units.
std::string utf8_repair(std::string_view bytes);
std::u16string utf8_to_utf16(std::string_view utf8);
std::string utf16_to_utf8(std::u16string_view s);  // lone surrogates become U+FFFD
size_t utf16_length(std::string_view utf8);

}  // namespace qx::ydoc
