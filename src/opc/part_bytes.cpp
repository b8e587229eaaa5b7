#include "opc/part_bytes.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "zip/zip.h"

namespace qx {

struct PartBytes::Held {
  std::string bytes;
  std::atomic<bool> present{true};
  std::mutex inflating;
  SharedBytes archive;  // none: the bytes cannot be let go
  size_t index = 0;
  size_t size = 0;

  const std::string& inflate() {
    std::lock_guard lock(inflating);
    if (present.load(std::memory_order_relaxed)) return bytes;
    // The same immutable archive inflated this entry once already: it cannot fail now but
    // for memory, which throws.
    auto zip = zip::Archive::open(*archive);
    if (!zip.ok()) std::abort();
    auto reader = zip->open_entry(index);
    if (!reader.ok()) std::abort();
    std::string again;
    if (!reader->read_into(again, size).ok() || again.size() != size) std::abort();
    bytes = std::move(again);
    present.store(true, std::memory_order_release);
    return bytes;
  }
};

PartBytes::PartBytes(std::string bytes) : held_(std::make_shared<Held>()) { held_->bytes = std::move(bytes); }

PartBytes::PartBytes(std::string bytes, SharedBytes archive, size_t index)
    : PartBytes(std::move(bytes)) {
  held_->size = held_->bytes.size();
  held_->archive = std::move(archive);
  held_->index = index;
}

const std::string& PartBytes::str() const {
  if (!held_) return none();
  if (held_->present.load(std::memory_order_acquire)) return held_->bytes;
  return held_->inflate();
}

bool PartBytes::release() const {
  if (!held_ || !held_->archive) return false;
  std::lock_guard lock(held_->inflating);
  held_->present.store(false, std::memory_order_relaxed);
  std::string().swap(held_->bytes);
  return true;
}

bool PartBytes::held() const { return !held_ || held_->present.load(std::memory_order_acquire); }

const std::string& PartBytes::none() {
  static const std::string none;
  return none;
}

}  // namespace qx
