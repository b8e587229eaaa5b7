#include "opc/entries.h"

#include <memory>
#include <unordered_set>

#include "opc/caps.h"

namespace qx {

namespace {

std::string count_exceeded() { return "zip entry count exceeds " + std::to_string(kMaxZipEntries); }
std::string size_exceeded() { return "inflated size exceeds " + std::to_string(kMaxInflatedBytes) + " bytes"; }

// `source`, when given, holds `bytes`.
Result<std::vector<PackageEntry>, std::string> read_archive(std::string_view bytes,
                                                           const SharedBytes* source) {
  auto archive = zip::Archive::open(bytes);
  if (!archive.ok()) return Err{"bad zip: " + archive.error().message()};
  if (archive->size() > kMaxZipEntries) return Err{count_exceeded()};

  std::vector<PackageEntry> entries;
  std::unordered_set<std::string> keys;
  uint64_t used = 0;
  zip::InflateState inflater;  // one for all entries, each read to its end before the next
  for (size_t i = 0; i < archive->size(); ++i) {
    auto reader = archive->open_entry(i, inflater);
    if (!reader.ok()) return Err{"bad zip entry: " + reader.error().message()};
    const std::string& name = archive->entry(i).name;
    if (archive->entry(i).is_dir()) continue;
    auto key = opc::normalize_entry_path(name);
    if (!key) return Err{"unsafe zip entry path: " + name};
    if (!keys.insert(std::move(*key)).second) return Err{"duplicate normalized zip entry path: " + name};
    const uint64_t left = kMaxInflatedBytes - used;
    std::string data;
    auto read = reader->read_into(data, left);
    if (!read.ok()) return Err{"read failed for " + name + ": " + read.error().message()};
    if (data.size() > left) return Err{size_exceeded()};
    used += data.size();
    if (source) entries.push_back({name, PartBytes(std::move(data), *source, i)});
    else entries.push_back({name, std::move(data)});
  }
  return entries;
}

}  // namespace

namespace opc {

Result<std::vector<PackageEntry>, std::string> read_entries(std::string_view bytes) {
  return read_archive(bytes, nullptr);
}

Result<std::vector<PackageEntry>, std::string> read_entries(SharedBytes archive) {
  return read_archive(*archive, &archive);
}

Result<CopyOutcome, std::string> copy_unchanged_entry(const zip::Archive& source, zip::Writer& out,
                                                      std::string_view name, std::string_view data) {
  auto index = source.find(name);
  if (!index) return CopyOutcome::NotCopied;
  auto reader = source.open_entry(*index);
  if (!reader.ok()) return CopyOutcome::NotCopied;
  const zip::EntryInfo& info = source.entry(*index);
  if (info.is_dir() || info.uncompressed_size != data.size()) return CopyOutcome::NotCopied;

  constexpr size_t kBlock = 65536;
  auto block = std::make_unique<char[]>(kBlock);
  size_t compared = 0;
  for (;;) {
    auto n = reader->read(block.get(), kBlock);
    if (!n.ok()) return CopyOutcome::NotCopied;
    if (*n == 0) break;
    if (*n > data.size() - compared || data.compare(compared, *n, std::string_view(block.get(), *n)) != 0)
      return CopyOutcome::NotCopied;
    compared += *n;
  }
  if (compared != data.size()) return CopyOutcome::NotCopied;

  auto again = source.open_entry(*index);
  if (!again.ok()) return Err{"reopen " + std::string(name) + ": " + again.error().message()};
  auto copied = out.copy_raw(source, *index, name);
  if (!copied.ok()) return Err{"copy " + std::string(name) + ": " + copied.error().message()};
  return CopyOutcome::Copied;
}

}  // namespace opc

namespace package {

Result<void, std::string> check_entries(std::span<const PackageEntry> entries) {
  if (entries.size() > kMaxZipEntries) return Err{count_exceeded()};
  std::unordered_set<std::string> keys;
  uint64_t total = 0;
  for (const PackageEntry& e : entries) {
    auto key = opc::normalize_entry_path(e.name);
    if (!key) return Err{"unsafe zip entry path: " + e.name};
    if (!keys.insert(std::move(*key)).second) return Err{"duplicate normalized zip entry path: " + e.name};
    if (e.data.size() > kMaxInflatedBytes - total) return Err{size_exceeded()};
    total += e.data.size();
  }
  return {};
}

Result<void, std::string> write_new_entry(zip::Writer& out, const PackageEntry& entry) {
  auto started = out.start_file(entry.name);
  if (!started.ok()) return Err{"start_file " + entry.name + ": " + started.error().message()};
  auto written = out.write(entry.data);
  if (!written.ok()) return Err{"write " + entry.name + ": " + written.error().message()};
  return {};
}

Result<std::string, std::string> write_entries(std::span<const PackageEntry> entries) {
  QX_CHECK(check_entries(entries));
  zip::Writer out;
  for (const PackageEntry& e : entries) QX_CHECK(write_new_entry(out, e));
  auto bytes = out.finish();
  if (!bytes.ok()) return Err{"finish: " + bytes.error().message()};
  return std::move(bytes).value();
}

}  // namespace package
}  // namespace qx
