// Compact canonical JSON writer: no white space, commas placed automatically, texts
// escaped through a byte table, numbers in the forms of json/number.h. Writing cannot fail.
//
//   json::Writer w;
//   w.begin_object(); w.key("a"); w.f64(3); w.key("b"); w.string("x"); w.end_object();
//   std::string text = w.take();   // {"a":3.0,"b":"x"}
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace qx::json {

class Writer {
 public:
  Writer() = default;
  // Appends to `out` (its content is kept); take() hands it back.
  explicit Writer(std::string out) : buf_(std::move(out)), len_(buf_.size()) {}
  explicit Writer(size_t reserve) { buf_.resize(reserve); }

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }
  // The key of the next member; its value follows with one of the value calls.
  void key(std::string_view k);

  void null() { word("null", 4); }
  void boolean(bool v) { v ? word("true", 4) : word("false", 5); }
  void u64(uint64_t v);
  void i64(int64_t v);
  // Non-finite values are written as null.
  void f64(double v);
  void string(std::string_view s);
  // One complete value that is already compact JSON text.
  void raw(std::string_view fragment);

  size_t size() const { return len_; }
  std::string_view view() const { return {buf_.data(), len_}; }
  std::string take() {
    buf_.resize(len_);
    len_ = 0;
    comma_ = false;
    return std::move(buf_);
  }

 private:
  char* reserve(size_t n) {
    if (buf_.size() - len_ < n) grow(n);
    return buf_.data() + len_;
  }
  void grow(size_t n);
  void sep() {
    if (comma_) *reserve(1) = ',', ++len_;
  }
  void open(char c) {
    char* p = reserve(2);
    if (comma_) *p++ = ',', ++len_;
    *p = c;
    ++len_;
    comma_ = false;
  }
  void close(char c) {
    *reserve(1) = c;
    ++len_;
    comma_ = true;
  }
  void word(const char* w, size_t n) {
    char* p = reserve(n + 1);
    if (comma_) *p++ = ',', ++len_;
    std::memcpy(p, w, n);
    len_ += n;
    comma_ = true;
  }
  void quoted(std::string_view s);

  std::string buf_;  // buf_[0, len_) is written; the rest is spare room
  size_t len_ = 0;
  bool comma_ = false;
};

// Written size of a text as a JSON string, quotation marks included; agrees with Writer::string.
size_t string_size(std::string_view s);

}  // namespace qx::json
