// libFuzzer target: arbitrary bytes as an update (decoded, then integrated and re-encoded)
// and as a state vector.
#include <cstddef>
#include <cstdint>

#include "ydoc/doc.h"

using namespace qx::ydoc;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::span<const uint8_t> bytes(data, size);
  auto sv = decode_state_vector(bytes);
  auto u = decode_update(bytes);
  if (!u) return 0;
  Doc doc(1);
  {
    auto t = doc.write();
    auto m = t.map("m");
    if (m) {
      (void)m->set(t, "k", Any(1));
      m->set_map(t, "n");
    }
    auto a = t.array("a");
    if (a) (void)a->insert(t, 0, {Any(1), Any("x"), Any(true)});
  }
  {
    auto t = doc.write();
    (void)t.apply(std::move(u).value());
  }
  auto t = doc.read();
  (void)t.encode_state_as_update();
  if (sv) (void)t.encode_state_as_update(*sv);
  (void)t.to_json();
  return 0;
}
