// A part's bytes, immutable once made and shared by every copy: a template cut from a part and
// the entry lists copied from an opened package point into one buffer instead of copying it.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace qx {

class PartBytes {
 public:
  PartBytes() = default;
  PartBytes(std::string bytes);  // takes the bytes over
  PartBytes(std::string_view bytes) : PartBytes(std::string(bytes)) {}
  PartBytes(const char* bytes) : PartBytes(std::string_view(bytes)) {}

  const std::string& str() const { return bytes_ ? *bytes_ : none(); }
  std::string_view view() const { return str(); }
  operator std::string_view() const { return view(); }
  operator const std::string&() const { return str(); }

  const char* data() const { return str().data(); }
  size_t size() const { return str().size(); }
  bool empty() const { return str().empty(); }

  // Whether both hold the very same buffer, not only equal bytes.
  bool shares(const PartBytes& other) const { return bytes_ == other.bytes_; }

  friend bool operator==(const PartBytes& a, const PartBytes& b) { return a.view() == b.view(); }
  friend bool operator==(const PartBytes& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const PartBytes& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const PartBytes& a, const char* b) { return a.view() == b; }

 private:
  static const std::string& none();

  std::shared_ptr<const std::string> bytes_;
};

}  // namespace qx
