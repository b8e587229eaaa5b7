// libFuzzer target: arbitrary bytes through the checked update and state-vector decoders;
// an accepted update is integrated and the document re-encoded.
#include <cstddef>
#include <cstdint>

#include "authority/checked_update.h"
#include "ydoc/doc.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  (void)qx::authority::decode_state_vector_checked(bytes);
  auto small = qx::authority::decode_update_checked(bytes, {3, 5, 3, true});
  auto schema = qx::authority::decode_update_checked(bytes, qx::authority::kRemoteLimits);
  auto u = qx::authority::decode_update_checked(bytes, qx::authority::kEveryKindLimits);
  if ((small || schema) && !u) __builtin_trap();  // tighter limits and the schema's kinds can only refuse more
  if (!u) return 0;
  qx::ydoc::Doc doc(1);
  {
    auto t = doc.write();
    (void)t.map("m");
    (void)t.array("a");
    (void)t.root("t", qx::ydoc::TypeRef::Text);
    (void)t.root("x", qx::ydoc::TypeRef::XmlFragment);
  }
  {
    auto t = doc.write();
    (void)t.apply(std::move(u).value());
  }
  auto t = doc.read();
  (void)t.encode_state_as_update();
  (void)t.to_json();
  return 0;
}
