/*
 * Produces a saved workbook as a list of zip blocks. save_package validates the model, has
 * entries_of merge it with the source package into a list of parts, and opens the source archive
 * to see which parts can be copied raw. A first pass settles that for the whole list and applies
 * the entry rules; a second one writes, so a breach of the rules is found before a writer exists.
 * When the source archive cannot be used, write_all_new writes the parts afresh.
 */
#include "workbook/save.h"

#include <optional>
#include <string_view>
#include <thread>
#include <unordered_map>

#include "workbook/open.h"
#include "workbook/validate.h"
#include "opc/caps.h"
#include "opc/entries.h"
#include "write/save.h"
#include "zip/zip.h"

namespace qx::workbook {

namespace {

EngineError package_error(opc::EntryError e) { return EngineError{EngineError::Package{std::move(e)}}; }

// The entries are all at hand: the large ones are compressed on every core there is.
zip::Writer archive_writer() { return zip::Writer(std::thread::hardware_concurrency()); }

Result<std::vector<PackageEntry>, EngineError> entries_of(const WorkbookState& state) {
  const SheetOriginState& o = state.content.sheet_origins();
  std::vector<std::optional<uint64_t>> origins;
  origins.reserve(o.origins.size());
  // The list runs parallel to the sheets; one that did not come from a source sheet gets nullopt.
  for (const SheetOrigin& s : o.origins)
    origins.push_back(s.kind == SheetOrigin::kSource ? std::optional<uint64_t>(s.index) : std::nullopt);
  auto entries = write::save_into_source_package({state.content.model(), state.content.source(), origins,
                                                  o.source_cells, o.position_maps, state.calc.recalculated(),
                                                  state.content.anchored_parts_moved(), state.content.active_sheet()});
  if (!entries) return Err{spreadsheet_error(entries.error())};
  return std::move(entries).value();
}

// The source archive's entry of a part kept with its source bytes: copied as stored, never
// inflated, since its content is the source's by construction.
std::optional<size_t> kept_entry(const PackageEntry& e, const zip::Archive& archive,
                                 const std::unordered_map<std::string_view, const PartBytes*>& source) {
  auto it = source.find(e.name);
  // A matching name is not enough: the part must still share its data with the source part, or an
  // edited part would be replaced by the old bytes.
  if (it == source.end() || !e.data.shares(*it->second)) return std::nullopt;
  auto index = archive.find(e.name);
  if (!index || archive.entry(*index).is_dir()) return std::nullopt;
  return index;
}

Result<std::vector<std::string>, EngineError> finish(zip::Writer& out) {
  auto blocks = out.finish_blocks();
  if (!blocks.ok()) return Err{package_error(opc::EntryError::of_zip(opc::EntryErrorKind::Finish, blocks.error()))};
  return std::move(blocks).value();
}

Result<std::vector<std::string>, EngineError> write_all_new(std::span<const PackageEntry> entries) {
  if (auto checked = package::check_entries(entries); !checked.ok()) return Err{package_error(checked.error())};
  zip::Writer out = archive_writer();
  for (const PackageEntry& e : entries)
    if (auto w = package::write_new_entry(out, e); !w.ok()) return Err{package_error(w.error())};
  return finish(out);
}

}  // namespace

Result<std::vector<std::string>, EngineError> save_package(const WorkbookState& state) {
  QX_CHECK(validate_model(state.content.model()));
  const std::vector<PackageEntry> entries = QX_TRY(entries_of(state));

  auto archive =
      zip::Archive::open(state.content.package_bytes() ? *state.content.package_bytes() : std::string_view());
  // An archive that does not open, or holds more than kMaxZipEntries entries, is not copied from;
  // the parts are then written from the data in memory.
  if (!archive.ok() || archive->size() > kMaxZipEntries) return write_all_new(entries);
  std::unordered_map<std::string_view, const PartBytes*> source;
  // Keys and pointers refer into the state's parts, which must stay put while the save runs; of
  // parts with the same name the first is kept.
  for (const PackageEntry& p : state.content.source().parts) source.emplace(p.name, &p.data);

  // The entry rules first, every kept entry sized by the archive's record of it.
  std::vector<std::optional<size_t>> kept(entries.size());
  // The error is taken from check_entries, so this relies on it failing for a list over the limit.
  if (entries.size() > kMaxZipEntries) return Err{package_error(package::check_entries(entries).error())};
  package::EntryRules rules;
  for (size_t i = 0; i < entries.size(); ++i) {
    // Decided once here and reused by the write loop, so the size that was counted and the way the
    // part is written agree.
    kept[i] = kept_entry(entries[i], *archive, source);
    const uint64_t size = kept[i] ? archive->entry(*kept[i]).uncompressed_size : entries[i].data.size();
    if (auto added = rules.add(entries[i].name); !added.ok()) return Err{package_error(added.error())};
    if (auto grown = rules.grow(size); !grown.ok()) return Err{package_error(grown.error())};
  }

  zip::Writer out = archive_writer();
  for (size_t i = 0; i < entries.size(); ++i) {
    const PackageEntry& e = entries[i];
    if (kept[i]) {
      if (auto copied = out.copy_raw(*archive, *kept[i], e.name); !copied.ok())
        return Err{package_error(opc::EntryError::of_zip(opc::EntryErrorKind::Copy, copied.error(), e.name))};
      continue;
    }
    // A part written as its stream is known to differ from its source: the writer gives back
    // the source part itself when it does not.
    if (!e.data.deflated_stream()) {
      // A second chance to copy for a part that was not kept: any outcome but Copied falls through
      // to being written as a new entry.
      auto copied = opc::copy_unchanged_entry(*archive, out, e.name, e.data);
      if (!copied.ok()) return Err{package_error(copied.error())};
      if (*copied == opc::CopyOutcome::Copied) continue;
    }
    if (auto w = package::write_new_entry(out, e); !w.ok()) return Err{package_error(w.error())};
  }
  return finish(out);
}

}  // namespace qx::workbook
