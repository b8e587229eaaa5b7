// Immutable bytes shared by every holder, whatever owns their memory: a string taken over, or
// memory that another owner keeps alive for as long as the last holder needs it.
#pragma once

#include <memory>
#include <string>
#include <string_view>

namespace qx {

using SharedBytes = std::shared_ptr<const std::string_view>;

inline SharedBytes share_bytes(std::string bytes) {
  struct Owned {
    std::string bytes;
    std::string_view view;
  };
  auto owned = std::make_shared<Owned>();
  owned->bytes = std::move(bytes);
  owned->view = owned->bytes;
  return SharedBytes(owned, &owned->view);
}

}  // namespace qx
