#include "opc/part_bytes.h"

namespace qx {

PartBytes::PartBytes(std::string bytes) : bytes_(std::make_shared<const std::string>(std::move(bytes))) {}

const std::string& PartBytes::none() {
  static const std::string none;
  return none;
}

}  // namespace qx
