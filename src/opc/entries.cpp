#include "opc/entries.h"

#include <memory>
#include <unordered_set>
#include <utility>

#include "base/text.h"
#include "opc/caps.h"
#include "zip/deflate.h"

namespace qx {

namespace {

std::string count_exceeded() { return "zip entry count exceeds " + std::to_string(kMaxZipEntries); }
std::string size_exceeded() { return "inflated size exceeds " + std::to_string(kMaxInflatedBytes) + " bytes"; }

// `source`, when given, holds `bytes`.
Result<std::vector<PackageEntry>, std::string> read_archive(std::string_view bytes,
                                                           const SharedBytes* source) {
  if (bytes.size() > kMaxPackageBytes) return Err{opc::package_size_exceeded()};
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
    if (!key) return Err{"unsafe zip entry path: " + text::shown(name)};
    if (!keys.insert(std::move(*key)).second) return Err{"duplicate normalized zip entry path: " + text::shown(name)};
    const uint64_t left = kMaxInflatedBytes - used;
    std::string data;
    auto read = reader->read_into(data, left);
    if (!read.ok()) return Err{"read failed for " + text::shown(name) + ": " + read.error().message()};
    if (data.size() > left) return Err{size_exceeded()};
    used += data.size();
    if (source) entries.push_back({name, PartBytes(std::move(data), *source, i)});
    else entries.push_back({name, std::move(data)});
  }
  return entries;
}

}  // namespace

namespace opc {

std::string package_size_exceeded() { return "package size exceeds " + std::to_string(kMaxPackageBytes) + " bytes"; }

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
  // Bytes of the same length are told apart by their CRC-32 far faster than by inflating.
  if (zip::crc32_of(data) != info.crc32) return CopyOutcome::NotCopied;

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
  if (!again.ok()) return Err{"reopen " + text::shown(name) + ": " + again.error().message()};
  auto copied = out.copy_raw(source, *index, name);
  if (!copied.ok()) return Err{"copy " + text::shown(name) + ": " + copied.error().message()};
  return CopyOutcome::Copied;
}

}  // namespace opc

namespace package {

Result<void, std::string> EntryRules::add(std::string_view name) {
  if (++count_ > kMaxZipEntries) return Err{count_exceeded()};
  auto key = opc::normalize_entry_path(name);
  if (!key) return Err{"unsafe zip entry path: " + text::shown(name)};
  if (!keys_.insert(std::move(*key)).second) return Err{"duplicate normalized zip entry path: " + text::shown(name)};
  return {};
}

Result<void, std::string> EntryRules::grow(uint64_t bytes) {
  if (bytes > kMaxInflatedBytes - total_) return Err{size_exceeded()};
  total_ += bytes;
  return {};
}

Result<void, std::string> check_entries(std::span<const PackageEntry> entries) {
  if (entries.size() > kMaxZipEntries) return Err{count_exceeded()};
  EntryRules rules;
  for (const PackageEntry& e : entries) {
    QX_CHECK(rules.add(e.name));
    QX_CHECK(rules.grow(e.data.size()));
  }
  return {};
}

void EntrySink::begin_part(std::string_view name) {
  name_.assign(name);
  current_.clear();
}

void EntrySink::end_part() { entries_.push_back({std::move(name_), std::exchange(current_, std::string())}); }

void ArchiveSink::fail(std::string text) {
  if (!failure_) failure_ = std::move(text);
}

void ArchiveSink::begin_part(std::string_view name) {
  if (failure_) return;
  name_.assign(name);
  if (auto added = rules_.add(name); !added.ok()) return fail(std::move(added).error());
  if (auto started = zip_.start_file(name); !started.ok()) fail("start_file " + text::shown(name_) + ": " + started.error().message());
}

void ArchiveSink::write(std::string_view bytes) {
  if (failure_) return;
  if (auto grown = rules_.grow(bytes.size()); !grown.ok()) return fail(std::move(grown).error());
  if (auto written = zip_.write(bytes); !written.ok()) fail("write " + text::shown(name_) + ": " + written.error().message());
}

void ArchiveSink::copy_raw(const zip::Archive& source, size_t index, std::string_view name) {
  if (failure_) return;
  if (auto added = rules_.add(name); !added.ok()) return fail(std::move(added).error());
  if (auto grown = rules_.grow(source.entry(index).uncompressed_size); !grown.ok()) return fail(std::move(grown).error());
  if (auto copied = zip_.copy_raw(source, index, name); !copied.ok())
    fail("copy " + text::shown(name) + ": " + copied.error().message());
}

Result<std::string, std::string> ArchiveSink::finish() {
  if (failure_) return Err{std::move(*failure_)};
  auto bytes = zip_.finish();
  if (!bytes.ok()) return Err{"finish: " + bytes.error().message()};
  return std::move(bytes).value();
}

Result<std::vector<std::string>, std::string> ArchiveSink::finish_blocks() {
  if (failure_) return Err{std::move(*failure_)};
  auto blocks = zip_.finish_blocks();
  if (!blocks.ok()) return Err{"finish: " + blocks.error().message()};
  return std::move(blocks).value();
}

Result<void, std::string> write_new_entry(zip::Writer& out, const PackageEntry& entry) {
  if (const zip::Deflated* stream = entry.data.deflated_stream()) {
    auto written = out.write_deflated(entry.name, *stream);
    if (!written.ok()) return Err{"start_file " + text::shown(entry.name) + ": " + written.error().message()};
    return {};
  }
  auto started = out.start_file(entry.name);
  if (!started.ok()) return Err{"start_file " + text::shown(entry.name) + ": " + started.error().message()};
  auto written = out.write(entry.data);
  if (!written.ok()) return Err{"write " + text::shown(entry.name) + ": " + written.error().message()};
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
