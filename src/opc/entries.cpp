/*
 * Turns a zip archive into a list of named parts and back, holding both directions to the same
 * limits on entry count, total inflated size and unique normalized paths. Reading walks the
 * archive in order and stops at the first error. Writing goes either through write_entries, which
 * checks the whole list first, or through ArchiveSink, which applies EntryRules as parts arrive
 * and keeps its first failure until finish. EntrySink takes parts the same way but gathers them in
 * memory. An entry whose bytes did not change can be carried over from its source archive by
 * copy_unchanged_entry.
 */
#include "opc/entries.h"

#include <memory>
#include <unordered_set>
#include <utility>

#include "base/text.h"
#include "opc/caps.h"
#include "zip/deflate.h"

namespace qx {

namespace {

using opc::EntryError;
using K = opc::EntryErrorKind;

EntryError count_exceeded() { return EntryError::of(K::TooManyEntries); }
EntryError size_exceeded() { return EntryError::of(K::InflatedTooLarge); }

// `source`, when given, holds `bytes`.
Result<std::vector<PackageEntry>, EntryError> read_archive(std::string_view bytes, const SharedBytes* source) {
  if (bytes.size() > kMaxPackageBytes) return Err{opc::package_size_exceeded()};
  auto archive = zip::Archive::open(bytes);
  constexpr std::string_view kCompoundFile("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8);
  // Looked at only once opening has failed, so an archive that does open is never turned down for
  // its leading bytes.
  if (!archive.ok() && bytes.starts_with(kCompoundFile)) return Err{EntryError::of(K::CompoundFile)};
  if (!archive.ok()) return Err{EntryError::of_zip(K::BadZip, archive.error())};
  if (archive->size() > kMaxZipEntries) return Err{count_exceeded()};

  std::vector<PackageEntry> entries;
  std::unordered_set<std::string> keys;
  uint64_t used = 0;
  zip::InflateState inflater;  // one for all entries, each read to its end before the next
  for (size_t i = 0; i < archive->size(); ++i) {
    auto reader = archive->open_entry(i, inflater);
    if (!reader.ok()) return Err{EntryError::of_zip(K::BadEntry, reader.error())};
    const std::string& name = archive->entry(i).name;
    // Directories are skipped after the open, so one that fails to open still fails the whole
    // read, but their paths are neither normalized nor checked for duplicates.
    if (archive->entry(i).is_dir()) continue;
    auto key = opc::normalize_entry_path(name);
    if (!key) return Err{EntryError::named(K::UnsafePath, name)};
    // The set holds normalized paths while the entry keeps its name as spelled, so two spellings
    // with one normalized form count as duplicates.
    if (!keys.insert(std::move(*key)).second) return Err{EntryError::named(K::DuplicatePath, name)};
    // Cannot wrap, since used grows only by sizes already found to be within left. With 536870900
    // bytes used, left is 12: an entry of 12 bytes is kept, one of 13 fails, and once left is 0
    // only empty entries pass.
    const uint64_t left = kMaxInflatedBytes - used;
    std::string data;
    auto read = reader->read_into(data, left);
    if (!read.ok()) return Err{EntryError::of_zip(K::ReadFailed, read.error(), name)};
    if (data.size() > left) return Err{size_exceeded()};
    used += data.size();
    if (source) entries.push_back({name, PartBytes(std::move(data), *source, i)});
    else entries.push_back({name, std::move(data)});
  }
  return entries;
}

}  // namespace

namespace opc {

std::string EntryError::message() const {
  const std::string z = zip.message();
  switch (kind) {
    case K::PackageTooLarge: return "package size exceeds " + std::to_string(kMaxPackageBytes) + " bytes";
    case K::BadZip: return "bad zip: " + z;
    case K::TooManyEntries: return "zip entry count exceeds " + std::to_string(kMaxZipEntries);
    case K::BadEntry: return "bad zip entry: " + z;
    case K::UnsafePath: return "unsafe zip entry path: " + text::shown(name);
    case K::DuplicatePath: return "duplicate normalized zip entry path: " + text::shown(name);
    case K::ReadFailed: return "read failed for " + text::shown(name) + ": " + z;
    case K::InflatedTooLarge: return "inflated size exceeds " + std::to_string(kMaxInflatedBytes) + " bytes";
    case K::Reopen: return "reopen " + text::shown(name) + ": " + z;
    case K::Copy: return "copy " + text::shown(name) + ": " + z;
    case K::StartFile: return "start_file " + text::shown(name) + ": " + z;
    case K::Write: return "write " + text::shown(name) + ": " + z;
    case K::Finish: return "finish: " + z;
    case K::CompoundFile: return "not an .xlsx package: an OLE compound file, as an encrypted or a legacy workbook is";
  }
  // Reached only if kind holds a value outside the cases above; it gives every path a return
  // value.
  return "finish: " + z;
}

EntryError package_size_exceeded() { return EntryError::of(K::PackageTooLarge); }

Result<std::vector<PackageEntry>, EntryError> read_entries(std::string_view bytes) {
  return read_archive(bytes, nullptr);
}

// The handle is a by-value parameter, so the view and the pointer passed on both stay valid for
// the whole call.
Result<std::vector<PackageEntry>, EntryError> read_entries(SharedBytes archive) {
  return read_archive(*archive, &archive);
}

// Copies the entry only when its inflated content equals data. Any mismatch or read failure before
// the copy gives NotCopied with nothing written to out, leaving the caller free to write data
// itself; an error is returned only once the content has matched.
Result<CopyOutcome, EntryError> copy_unchanged_entry(const zip::Archive& source, zip::Writer& out,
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
    // compared never exceeds data.size(), so the subtraction cannot wrap. An equal CRC-32 does not
    // prove equal bytes, hence the full comparison.
    if (*n > data.size() - compared || data.compare(compared, *n, std::string_view(block.get(), *n)) != 0)
      return CopyOutcome::NotCopied;
    compared += *n;
  }
  // Catches a stream that ended early after matching only the front of data.
  if (compared != data.size()) return CopyOutcome::NotCopied;

  auto again = source.open_entry(*index);
  if (!again.ok()) return Err{EntryError::of_zip(K::Reopen, again.error(), name)};
  auto copied = out.copy_raw(source, *index, name);
  if (!copied.ok()) return Err{EntryError::of_zip(K::Copy, copied.error(), name)};
  return CopyOutcome::Copied;
}

}  // namespace opc

namespace package {

Result<void, opc::EntryError> EntryRules::add(std::string_view name) {
  // The count rises before the test, so entry 5000 passes and entry 5001 fails; a name refused
  // below has still been counted.
  if (++count_ > kMaxZipEntries) return Err{count_exceeded()};
  auto key = opc::normalize_entry_path(name);
  if (!key) return Err{EntryError::named(K::UnsafePath, name)};
  if (!keys_.insert(std::move(*key)).second) return Err{EntryError::named(K::DuplicatePath, name)};
  return {};
}

Result<void, opc::EntryError> EntryRules::grow(uint64_t bytes) {
  // Comparing with the remaining room avoids the overflow that total_ + bytes could hit. A refused
  // size leaves total_ unchanged.
  if (bytes > kMaxInflatedBytes - total_) return Err{size_exceeded()};
  total_ += bytes;
  return {};
}

Result<void, opc::EntryError> check_entries(std::span<const PackageEntry> entries) {
  // Tested ahead of the loop, so an overlong list reports its count even if an early name is bad
  // too.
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

// The exchange leaves current_ empty; name_ is moved from and gets a new value in the next
// begin_part.
void EntrySink::end_part() { entries_.push_back({std::move(name_), std::exchange(current_, std::string())}); }

// Keeps the first error only, as later calls would otherwise replace the cause with its
// consequences.
void ArchiveSink::fail(opc::EntryError e) {
  if (!failure_) failure_ = std::move(e);
}

void ArchiveSink::begin_part(std::string_view name) {
  if (failure_) return;
  name_.assign(name);
  if (auto added = rules_.add(name); !added.ok()) return fail(std::move(added).error());
  if (auto started = zip_.start_file(name); !started.ok())
    fail(EntryError::of_zip(K::StartFile, started.error(), name_));
}

void ArchiveSink::write(std::string_view bytes) {
  if (failure_) return;
  // The size is charged before the bytes reach the zip, so a write that would pass the cap adds
  // nothing to it.
  if (auto grown = rules_.grow(bytes.size()); !grown.ok()) return fail(std::move(grown).error());
  if (auto written = zip_.write(bytes); !written.ok()) fail(EntryError::of_zip(K::Write, written.error(), name_));
}

void ArchiveSink::copy_raw(const zip::Archive& source, size_t index, std::string_view name) {
  if (failure_) return;
  if (auto added = rules_.add(name); !added.ok()) return fail(std::move(added).error());
  // Charges the inflated size recorded in the source entry, because the raw copy does not produce
  // the inflated bytes here.
  if (auto grown = rules_.grow(source.entry(index).uncompressed_size); !grown.ok()) return fail(std::move(grown).error());
  if (auto copied = zip_.copy_raw(source, index, name); !copied.ok())
    fail(EntryError::of_zip(K::Copy, copied.error(), name));
}

Result<std::string, opc::EntryError> ArchiveSink::finish() {
  // Moves the stored error out, so only the first call to finish or finish_blocks reports it
  // intact.
  if (failure_) return Err{std::move(*failure_)};
  auto bytes = zip_.finish();
  if (!bytes.ok()) return Err{EntryError::of_zip(K::Finish, bytes.error())};
  return std::move(bytes).value();
}

Result<std::vector<std::string>, opc::EntryError> ArchiveSink::finish_blocks() {
  if (failure_) return Err{std::move(*failure_)};
  auto blocks = zip_.finish_blocks();
  if (!blocks.ok()) return Err{EntryError::of_zip(K::Finish, blocks.error())};
  return std::move(blocks).value();
}

Result<void, opc::EntryError> write_new_entry(zip::Writer& out, const PackageEntry& entry) {
  // A part that already has a deflated stream is written from it, skipping start_file and write;
  // its failure is reported as StartFile.
  if (const zip::Deflated* stream = entry.data.deflated_stream()) {
    auto written = out.write_deflated(entry.name, *stream);
    if (!written.ok()) return Err{EntryError::of_zip(K::StartFile, written.error(), entry.name)};
    return {};
  }
  auto started = out.start_file(entry.name);
  if (!started.ok()) return Err{EntryError::of_zip(K::StartFile, started.error(), entry.name)};
  auto written = out.write(entry.data);
  if (!written.ok()) return Err{EntryError::of_zip(K::Write, written.error(), entry.name)};
  return {};
}

Result<std::string, opc::EntryError> write_entries(std::span<const PackageEntry> entries) {
  // Runs over the full list before the writer exists, so a list that breaks a rule costs no
  // compression.
  QX_CHECK(check_entries(entries));
  zip::Writer out;
  for (const PackageEntry& e : entries) QX_CHECK(write_new_entry(out, e));
  auto bytes = out.finish();
  if (!bytes.ok()) return Err{EntryError::of_zip(K::Finish, bytes.error())};
  return std::move(bytes).value();
}

}  // namespace package
}  // namespace qx
