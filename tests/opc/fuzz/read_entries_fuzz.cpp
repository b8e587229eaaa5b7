// Entry reading on arbitrary bytes; whatever reads must write and read back the same, both
// fresh and copied raw.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "opc/entries.h"

// Input the reader refuses returns at once. Accepted input goes through both round trips, where
// abort turns a failure or a difference into a crash the fuzzer records.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto entries = qx::opc::read_entries(bytes);
  if (!entries.ok()) return 0;

  auto fresh = qx::package::write_entries(*entries);
  if (!fresh.ok()) std::abort();
  auto again = qx::opc::read_entries(*fresh);
  if (!again.ok() || *again != *entries) std::abort();

  auto source = qx::zip::Archive::open(bytes);
  if (!source.ok()) std::abort();
  qx::zip::Writer out;
  for (const auto& e : *entries) {
    auto copied = qx::opc::copy_unchanged_entry(*source, out, e.name, e.data);
    if (!copied.ok()) std::abort();
    // An entry that cannot be copied raw has to be written anew, or the finished archive would
    // lack it and the last comparison would abort.
    if (*copied == qx::opc::CopyOutcome::NotCopied && !qx::package::write_new_entry(out, e).ok())
      std::abort();
  }
  auto copy = out.finish();
  if (!copy.ok()) std::abort();
  auto third = qx::opc::read_entries(*copy);
  if (!third.ok() || *third != *entries) std::abort();
  return 0;
}
