/*
 * Keeps a part's bytes in one shared Held block, either inflated or as a source they can be
 * inflated from again. Copies share the block, so letting the bytes go or inflating them shows in
 * all of them. `present` says which state holds; changes of state are made under the `inflating`
 * mutex, while readers look at the flag first without it.
 */
#include "opc/part_bytes.h"

#include <atomic>
#include <cstdlib>
#include <mutex>

#include "zip/deflate.h"
#include "zip/zip.h"

namespace qx {

struct PartBytes::Held {
  std::string bytes;
  std::atomic<bool> present{true};
  std::mutex inflating;
  SharedBytes archive;  // none: the bytes cannot be let go
  size_t index = 0;
  // Set only for bytes that can be let go; size() answers from it while they are not present.
  size_t size = 0;
  std::unique_ptr<zip::Deflated> deflated;  // the stream the bytes are held as

  // The same immutable archive (or our own stream) gave these bytes once already: inflating
  // them cannot fail now but for memory, which throws.
  std::string inflated() const {
    if (deflated) {
      auto again = zip::inflate_known(deflated->stream, deflated->size, deflated->crc32);
      if (!again.ok()) std::abort();
      return std::move(again).value();
    }
    auto zip = zip::Archive::open(*archive);
    if (!zip.ok()) std::abort();
    auto reader = zip->open_entry(index);
    if (!reader.ok()) std::abort();
    std::string again;
    if (!reader->read_into(again, size).ok() || again.size() != size) std::abort();
    return again;
  }

  const std::string& inflate() {
    // Threads that ask together queue here; the first inflates, the others find `present` set and
    // return the same buffer.
    std::lock_guard lock(inflating);
    if (present.load(std::memory_order_relaxed)) return bytes;
    bytes = inflated();
    // Stored after the bytes are in place: a reader that sees true with an acquire load also sees
    // the finished string.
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

PartBytes PartBytes::deflated(zip::Deflated stream) {
  PartBytes out;
  out.held_ = std::make_shared<Held>();
  // Relaxed is enough, as no other thread can know this block yet.
  out.held_->present.store(false, std::memory_order_relaxed);
  out.held_->size = static_cast<size_t>(stream.size);
  out.held_->deflated = std::make_unique<zip::Deflated>(std::move(stream));
  return out;
}

size_t PartBytes::size() const {
  if (!held_) return 0;
  if (held_->present.load(std::memory_order_acquire)) return held_->bytes.size();
  return held_->size;
}

const zip::Deflated* PartBytes::deflated_stream() const { return held_ ? held_->deflated.get() : nullptr; }

std::optional<StoredEntry> PartBytes::stored_entry() const {
  if (!held_ || !held_->archive) return std::nullopt;
  return StoredEntry{held_->archive, held_->index};
}

PartBytes PartBytes::at_hand() const {
  if (held()) return *this;
  std::lock_guard lock(held_->inflating);
  // Looked at again under the lock, since another thread may have inflated the bytes since held()
  // said no.
  if (held_->present.load(std::memory_order_relaxed)) return *this;
  // The new block has no archive or stream, so release() on it returns false and its bytes stay.
  return PartBytes(held_->inflated());
}

const std::string& PartBytes::str() const {
  if (!held_) return none();
  if (held_->present.load(std::memory_order_acquire)) return held_->bytes;
  return held_->inflate();
}

bool PartBytes::release() const {
  if (!held_ || (!held_->archive && !held_->deflated)) return false;
  std::lock_guard lock(held_->inflating);
  held_->present.store(false, std::memory_order_relaxed);
  // Swapping with an empty string gives the buffer back; clear() may keep the capacity.
  std::string().swap(held_->bytes);
  return true;
}

bool PartBytes::held() const { return !held_ || held_->present.load(std::memory_order_acquire); }

const std::string& PartBytes::none() {
  static const std::string none;
  return none;
}

}  // namespace qx
