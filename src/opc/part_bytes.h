// A part's inflated bytes, shared by every copy of the entry and the templates cut from them.
// Bytes inflated from an archive that stays at hand can be let go and are inflated again, the
// same, when next asked for; bytes made as a DEFLATE stream are held only as that stream until
// someone asks for them.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/shared_bytes.h"

namespace qx {

namespace zip {
struct Deflated;
}

// An entry of an archive held in memory.
struct StoredEntry {
  SharedBytes archive;
  size_t index = 0;
};

class PartBytes {
 public:
  PartBytes() = default;
  PartBytes(std::string bytes);  // takes the bytes over
  PartBytes(std::string_view bytes) : PartBytes(std::string(bytes)) {}
  PartBytes(const char* bytes) : PartBytes(std::string_view(bytes)) {}
  // Bytes inflated from entry `index` of `archive`, which can be inflated again from there.
  PartBytes(std::string bytes, SharedBytes archive, size_t index);
  // Bytes held as their DEFLATE stream, inflated only when asked for (zip::inflate_known).
  static PartBytes deflated(zip::Deflated stream);

  const std::string& str() const;
  std::string_view view() const { return str(); }
  operator std::string_view() const { return view(); }
  operator const std::string&() const { return str(); }

  const char* data() const { return str().data(); }
  // The length, without inflating bytes that were let go or are held deflated.
  size_t size() const;
  bool empty() const { return size() == 0; }

  // The DEFLATE stream of bytes made that way; none for others.
  const zip::Deflated* deflated_stream() const;
  // The archive entry the bytes were inflated from, if they can be inflated again.
  std::optional<StoredEntry> stored_entry() const;
  // These bytes when they are held; else the same bytes inflated into a buffer of the caller's
  // own, leaving every copy of this entry as it was.
  PartBytes at_hand() const;

  // Whether both hold the very same buffer, not only equal bytes.
  bool shares(const PartBytes& other) const { return held_ == other.held_; }

  // Lets the inflated bytes go, for every copy, when they can be inflated again; whether they
  // were. Every view, reference and template taken of them is invalid after it.
  bool release() const;
  bool held() const;  // the bytes are inflated now (always, for bytes that cannot be let go)

  friend bool operator==(const PartBytes& a, const PartBytes& b) { return a.view() == b.view(); }
  friend bool operator==(const PartBytes& a, std::string_view b) { return a.view() == b; }
  friend bool operator==(const PartBytes& a, const std::string& b) { return a.view() == b; }
  friend bool operator==(const PartBytes& a, const char* b) { return a.view() == b; }

 private:
  struct Held;
  static const std::string& none();

  std::shared_ptr<Held> held_;
};

}  // namespace qx
