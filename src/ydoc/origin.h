// The label of a transaction: nothing, a text, bytes, or an undo manager.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qx::ydoc {

// Equality compares kind, data and pointer together, so the text "a" and the single byte 0x61
// differ although both hold the same data.
class Origin {
 public:
  enum class Kind : uint8_t { None, Text, Bytes, Manager };
  Origin() = default;
  static Origin text(std::string_view s) { return Origin(Kind::Text, std::string(s), nullptr); }
  static Origin bytes(const std::vector<uint8_t>& b) { return Origin(Kind::Bytes, std::string(b.begin(), b.end()), nullptr); }
  // Only the address is kept and nothing here dereferences or frees it, so two manager origins are
  // equal exactly when their pointers are.
  static Origin manager(const void* m) { return Origin(Kind::Manager, {}, m); }
  Kind kind() const { return kind_; }
  const std::string& data() const { return data_; }
  const void* ptr() const { return ptr_; }
  friend bool operator==(const Origin&, const Origin&) = default;

 private:
  Origin(Kind k, std::string d, const void* p) : kind_(k), data_(std::move(d)), ptr_(p) {}
  Kind kind_ = Kind::None;
  std::string data_;
  const void* ptr_ = nullptr;
};

}  // namespace qx::ydoc
