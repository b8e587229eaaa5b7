// An optional text in one pointer: null when absent, else a heap block with the length and the
// bytes. Reads give std::string_view, valid while the text is not assigned or destroyed.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "model/text_block.h"

namespace qx {

class OptionalText {
 public:
  // What `->` gives: the text's view, held for the call.
  struct Arrow {
    std::string_view view;
    const std::string_view* operator->() const { return &view; }
  };

  OptionalText() noexcept = default;
  OptionalText(std::nullopt_t) noexcept {}
  OptionalText(std::string_view text) : block_(text_block::make(text)) {}
  OptionalText(const std::string& text) : OptionalText(std::string_view(text)) {}
  OptionalText(const char* text) : OptionalText(std::string_view(text)) {}
  OptionalText(const std::optional<std::string>& text) : block_(text ? text_block::make(*text) : nullptr) {}
  OptionalText(const OptionalText& o) : block_(o.block_ ? text_block::make(o.view()) : nullptr) {}
  OptionalText(OptionalText&& o) noexcept : block_(o.block_) { o.block_ = nullptr; }
  OptionalText& operator=(const OptionalText& o) {
    if (this != &o) *this = OptionalText(o);
    return *this;
  }
  OptionalText& operator=(OptionalText&& o) noexcept {
    if (this != &o) {
      text_block::release(block_);
      block_ = o.block_;
      o.block_ = nullptr;
    }
    return *this;
  }
  ~OptionalText() { text_block::release(block_); }

  explicit operator bool() const { return block_ != nullptr; }
  bool has_value() const { return block_ != nullptr; }
  // The text; valid only when there is one.
  std::string_view operator*() const { return view(); }
  Arrow operator->() const { return Arrow{view()}; }
  std::string_view value() const { return view(); }
  std::string value_or(std::string_view absent) const { return std::string(block_ ? view() : absent); }
  void reset() noexcept {
    text_block::release(block_);
    block_ = nullptr;
  }

  // Both absent, or both present with equal bytes.
  bool operator==(const OptionalText& o) const {
    return block_ == o.block_ || (block_ && o.block_ && view() == o.view());
  }
  bool operator==(std::nullopt_t) const { return !block_; }
  // Present with equal bytes.
  bool operator==(std::string_view text) const { return block_ && view() == text; }
  bool operator==(const std::string& text) const { return *this == std::string_view(text); }
  bool operator==(const char* text) const { return *this == std::string_view(text); }

 private:
  std::string_view view() const { return text_block::view(block_); }

  char* block_ = nullptr;
};

}  // namespace qx
