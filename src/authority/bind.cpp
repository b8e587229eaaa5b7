/*
 * Rebuilds a workbook and its authored state from a shared document, in stages that each rely on
 * the one before. bind_authored_state reads the metadata first, since the schema version decides
 * which fingerprint and which sheet keys are accepted, then the format catalogue, then the sheet
 * order, and only then decodes the sheets which that order names. A second pass over the whole map
 * of sheets adds what concerns the inactive ones. Single entries that the schema refuses gather in
 * one left-out list, whereas a missing root, an unsupported version or a repeated sheet key ends
 * the binding with an error.
 */
#include "authority/bind.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <map>
#include <set>

#include "base/text.h"
#include "authority/catalog.h"
#include "authority/fingerprint.h"
#include "authority/schema.h"
#include "authority/sheet_codec.h"
#include "authority/sheet_state.h"
#include "ydoc/doc.h"

namespace qx::authority {

using ydoc::Any;

// Unlike same_structure this also compares sheet_branches, so two states with equal names, panes
// and merges still differ here once the branch ids of a sheet differ.
bool AuthoredState::eq(const AuthoredState& o) const {
  return sheet_keys == o.sheet_keys && sheet_names == o.sheet_names && freeze_panes == o.freeze_panes &&
         hyperlinks == o.hyperlinks && chart_frames == o.chart_frames && merges == o.merges &&
         structure_generation == o.structure_generation && sheet_branches == o.sheet_branches;
}

// Leaves sheet_branches out. A new field of AuthoredState has to be added to eq, and here as well
// if it counts as structure.
bool AuthoredState::same_structure(const AuthoredState& o) const {
  return sheet_keys == o.sheet_keys && sheet_names == o.sheet_names && freeze_panes == o.freeze_panes &&
         hyperlinks == o.hyperlinks && chart_frames == o.chart_frames && merges == o.merges &&
         structure_generation == o.structure_generation;
}

Result<void, Error> check_document_roots(const ydoc::Txn& t) {
  static const std::vector<std::string> kRoots = {std::string(kRootMeta), std::string(kRootCellFormats),
                                                  std::string(kRootSheetOrder), std::string(kRootSheets)};
  // The lists are compared position by position, so kRoots has to name the roots in the order
  // root_names gives them; one root more or less fails too.
  if (t.root_names() != kRoots) return Err{Error::of(ErrorKind::RootsMismatch)};
  return {};
}

Result<void, Error> check_map_keys(const ydoc::Txn& t, const ydoc::MapRef& map,
                                   std::span<const std::string_view> required, std::string_view optional,
                                   std::string_view label) {
  // Counting is enough because a map holds a key once: with three required keys and a map holding
  // two of them, found ends at 2 and the check fails. The required list must therefore name no key
  // twice.
  size_t found = 0;
  for (const std::string& k : map.keys(t)) {
    if (std::find(required.begin(), required.end(), k) != required.end()) ++found;
    else if (optional.empty() || k != optional) return Err{Error::with(ErrorKind::KeysMismatch, std::string(label))};
  }
  if (found != required.size()) return Err{Error::with(ErrorKind::KeysMismatch, std::string(label))};
  return {};
}

Result<void, Error> check_sheet_map_keys(const ydoc::Txn& t, const ydoc::MapRef& map,
                                         std::span<const std::string_view> required, std::string_view optional,
                                         std::string_view label, std::vector<std::string>& unknown) {
  // Without a nested map the sheet decodes as if it were empty, the removal left out and reported.
  static constexpr std::string_view kNested[] = {kColWidthsKey, kContentsKey, kRowHeightsKey, kStylesKey};
  size_t found = 0;
  // Marks the nested maps that were seen, by position in kNested, so that the loop after this one
  // can credit the absent ones.
  bool nested[std::size(kNested)] = {};
  for (std::string& k : map.keys(t)) {
    if (std::find(required.begin(), required.end(), k) != required.end()) {
      ++found;
      for (size_t i = 0; i < std::size(kNested); ++i) nested[i] = nested[i] || k == kNested[i];
    } else if (optional.empty() || k != optional) {
      unknown.push_back(std::move(k));
    }
  }
  // An absent nested map counts as found, but only if it is required; otherwise it would hide
  // another missing key. With six required keys and just the styles map gone, found rises from 5
  // to 6 and passes. With a plain key gone as well it stops at 5 and fails.
  for (size_t i = 0; i < std::size(kNested); ++i)
    if (!nested[i] && std::find(required.begin(), required.end(), kNested[i]) != required.end()) ++found;
  if (found != required.size()) return Err{Error::with(ErrorKind::KeysMismatch, std::string(label))};
  std::sort(unknown.begin(), unknown.end());
  return {};
}

// An absent key, a nested type and a value of another kind all give nothing, so a caller cannot
// tell them apart.
std::optional<int64_t> read_document_integer(const ydoc::Txn& t, const ydoc::MapRef& map, std::string_view key) {
  auto v = map.get(t, key);
  if (!v || !v->is_any()) return std::nullopt;
  const Any& a = v->any();
  if (a.kind() == Any::Kind::BigInt) return a.as_bigint();
  if (a.kind() != Any::Kind::Number) return std::nullopt;
  double d = a.as_number();
  // NaN has to be caught first: it fails both range tests below, and casting it to an integer is
  // undefined.
  if (std::isnan(d)) return 0;
  // As a double this literal rounds to 2^63, one past INT64_MAX, so the test catches just the
  // values too large for the cast. What gets through is truncated: 3.9 gives 3 and -3.9 gives -3.
  if (d >= 9223372036854775807.0) return INT64_MAX;
  if (d <= -9223372036854775808.0) return INT64_MIN;
  return static_cast<int64_t>(d);
}

Result<uint64_t, Error> read_structure_generation(const ydoc::Txn& t, const ydoc::MapRef& meta) {
  auto g = read_document_integer(t, meta, kStructureGenerationKey);
  if (!g) return Err{Error::of(ErrorKind::MissingStructureGeneration)};
  // Tested while still signed, since the cast would turn -1 into a huge generation.
  if (*g < 0) return Err{Error::of(ErrorKind::NegativeStructureGeneration)};
  return static_cast<uint64_t>(*g);
}

std::optional<uint64_t> base_sheet_position(std::string_view key) {
  constexpr std::string_view kPrefix = "sheet:";
  if (!key.starts_with(kPrefix)) return std::nullopt;
  key.remove_prefix(kPrefix.size());
  // from_chars takes no plus sign itself, so one is dropped here: "sheet:+7" gives 7, while
  // "sheet:++7" and "sheet:-7" give nothing.
  if (!key.empty() && key[0] == '+') key.remove_prefix(1);
  if (key.empty()) return std::nullopt;
  uint64_t n = 0;
  auto r = std::from_chars(key.data(), key.data() + key.size(), n);
  // Both tests are needed: ec reports a missing digit or a number beyond 64 bits, and ptr reveals
  // trailing text, as in "sheet:7a", where 7 parses but the end is not reached.
  if (r.ec != std::errc() || r.ptr != key.data() + key.size()) return std::nullopt;
  return n;
}

void unify_chart_anchors(std::vector<Sheet>& sheets) {
  std::map<std::string, ChartAnchor> first;
  for (Sheet& s : sheets)
    for (ChartFrame& f : s.chart_frames) {
      // The index comes last and contains no '#', so two different pairs cannot produce one id
      // even if a drawing's name has a '#' in it.
      std::string id = f.drawing + "#" + std::to_string(f.anchorIndex);
      // try_emplace keeps the first anchor: if the first and third sheets both hold anchor 1 of
      // one drawing, the frame on the third takes over the anchor of the first.
      auto [it, inserted] = first.try_emplace(std::move(id), f.anchor);
      if (!inserted) f.anchor = it->second;
    }
}

namespace {

// Needs the names in ascending byte order, as the search is binary.
bool has_root(const std::vector<std::string>& names, std::string_view name) {
  return std::binary_search(names.begin(), names.end(), name, std::less<>());
}

// Gathers what the base and the opened workbook hold for base position n. The parts point into
// both, so these must outlive them. Without a position, or past the end of one of the lists, the
// part concerned keeps its default.
BaseSheetParts base_parts(const WorkbookBase& base, const WorkbookModel* opened,
                          const std::vector<bool>& contents_as_opened, std::optional<uint64_t> n) {
  BaseSheetParts p;
  if (!n) return p;
  size_t i = static_cast<size_t>(*n);
  if (opened && i < opened->sheets.size()) {
    p.cells = &opened->sheets[i].cells;
    p.array_ranges = &opened->sheets[i].array_ranges;
    // A list shorter than the sheets, such as the default empty one, makes no promise about the
    // contents, so the flag is false.
    p.contents_are_cells = i < contents_as_opened.size() && contents_as_opened[i];
  }
  if (i < base.settings.size()) p.settings = &base.settings[i];
  if (i < base.column_styles.size()) p.column_styles = &base.column_styles[i];
  if (i < base.row_styles.size()) p.row_styles = &base.row_styles[i];
  if (i < base.hyperlinks.size()) p.hyperlinks = &base.hyperlinks[i];
  if (i < base.chart_frames.size()) p.chart_frames = &base.chart_frames[i];
  if (i < base.implied_dimensions.size()) {
    p.column_widths = base.implied_dimensions[i].columns;
    p.row_heights = base.implied_dimensions[i].rows;
  }
  if (i < base.freeze_panes.size()) p.freeze_pane = &base.freeze_panes[i];
  if (i < base.dynamic_formulas.size() && !base.dynamic_formulas[i].empty()) p.dynamic_formulas = &base.dynamic_formulas[i];
  return p;
}

// A key of a sheet map that the schema does not know is left out of the sheet, as a content it
// refuses is.
void leave_out_unknown_keys(const ydoc::Txn& t, const ydoc::MapRef& sheet_map, std::vector<std::string> unknown,
                            const std::string& label, std::vector<LeftOutEntry>& left_out) {
  for (std::string& k : unknown) {
    // The sheet's key stays empty here and is filled in by name_left_out, which therefore has to
    // run afterwards. From here on the key is read from e, because k has been moved from.
    LeftOutEntry e{{}, kSheetMapEntries, std::move(k), 0, 0, Error::with(ErrorKind::KeysMismatch, label)};
    if (const auto id = sheet_map.entry_id(t, e.key)) {
      e.client = id->client;
      e.clock = id->clock;
    }
    left_out.push_back(std::move(e));
  }
}

// The entries from `from` on are the sheet `key`'s, by map and key.
void name_left_out(const std::string& key, size_t from, std::vector<LeftOutEntry>& left_out) {
  for (size_t i = from; i < left_out.size(); ++i) left_out[i].sheet = key;
  // Sorting begins at `from`, so the entries of the catalogue and of earlier sheets keep their
  // places.
  std::sort(left_out.begin() + static_cast<long>(from), left_out.end(),
            [](const LeftOutEntry& a, const LeftOutEntry& b) { return std::tie(a.map, a.key) < std::tie(b.map, b.key); });
}

// Copies only what belongs to the workbook as a whole; the caller replaces the stylesheet with the
// catalogue's and appends the sheets.
WorkbookModel model_skeleton(const WorkbookBase& base) {
  WorkbookModel m;
  m.defined_names = base.defined_names;
  m.shared_strings = base.shared_strings;
  m.styles = base.stylesheet;
  m.tables = base.tables;
  m.date1904 = base.date1904;
  return m;
}

}  // namespace

Result<BoundState, Error> bind_authored_state(const ydoc::Doc& doc, const WorkbookBase& base, bool strict,
                                              const WorkbookModel* opened,
                                              const std::vector<bool>& contents_as_opened,
                                              const CatalogRead* kept) {
  auto t = doc.read();
  if (strict) QX_CHECK(check_document_roots(t));
  const std::vector<std::string> roots = t.root_names();
  // Outside strict mode nothing has compared the roots yet, so each is looked up by name before it
  // is opened, and a missing one gets its own error.
  if (!has_root(roots, kRootMeta)) return Err{Error::of(ErrorKind::MissingMetadata)};
  std::optional<ydoc::MapRef> meta = t.find_map(kRootMeta);
  static constexpr std::string_view kMetaKeys[] = {kBaseFingerprintKey, kSchemaVersionKey, kStructureGenerationKey};
  if (strict) {
    if (!meta) return Err{Error::of(ErrorKind::MetadataKeysMismatch)};
    QX_CHECK(check_map_keys(t, *meta, kMetaKeys, {}, "workbook metadata"));
  }
  // A missing metadata map gives no version and returns on the next line, so the later uses of
  // meta need no test of their own.
  std::optional<int64_t> version = meta ? read_document_integer(t, *meta, kSchemaVersionKey) : std::nullopt;
  if (!version) return Err{Error::of(ErrorKind::MissingSchemaVersion)};
  if (*version < kMinSchemaVersion || *version > kMaxSchemaVersion) return Err{Error::signed_number(ErrorKind::UnsupportedSchemaVersion, *version)};
  auto fp = meta->get(t, kBaseFingerprintKey);
  if (!fp || !fp->is_any() || fp->any().kind() != Any::Kind::String)
    return Err{Error::of(ErrorKind::MissingBaseFingerprint)};
  // Which fingerprints are accepted depends on the version, so the version's range has to be
  // settled first.
  if (!base.accepts_fingerprint(*version, fp->any().as_string()))
    return Err{Error::of(ErrorKind::BaseFingerprintMismatch)};
  uint64_t generation = QX_TRY(read_structure_generation(t, *meta));

  if (!has_root(roots, kRootCellFormats)) return Err{Error::of(ErrorKind::MissingCatalog)};
  std::optional<ydoc::MapRef> formats = t.find_map(kRootCellFormats);
  if (!formats) return Err{Error::of(ErrorKind::MissingCatalog)};
  CatalogRead read;
  if (!kept) read = QX_TRY(read_cell_format_catalog(t, *formats, base.stylesheet));
  // Refers to the kept read or the local one without copying. This limits when `read` may be moved
  // from: its styles can go before the sheets are decoded, since decoding takes only
  // catalog.catalog, but the rest has to wait until the end.
  const CatalogRead& catalog = kept ? *kept : read;
  std::optional<ydoc::ArrayRef> order = has_root(roots, kRootSheetOrder) ? t.find_array(kRootSheetOrder) : std::nullopt;
  if (!order) return Err{Error::of(ErrorKind::MissingSheetOrder)};
  std::optional<ydoc::MapRef> sheets = has_root(roots, kRootSheets) ? t.find_map(kRootSheets) : std::nullopt;
  if (!sheets) return Err{Error::of(ErrorKind::MissingSheetMap)};
  std::vector<std::string> keys = QX_TRY(read_sheet_order(t, *order));

  BoundState out;
  out.model = model_skeleton(base);
  out.model.styles = kept ? kept->styles : std::move(read.styles);
  // A catalogue entry the schema refuses is left out, and the styles naming it with it.
  for (const LeftOutFormat& f : catalog.left_out)
    out.left_out.push_back(LeftOutEntry{{}, kRootCellFormats, f.key, f.client, f.clock, f.reason});
  SheetKeySet key_set = sheet_keys_for_version(*version);
  std::span<const std::string_view> required(key_set.required, key_set.count);
  // Holds views into the strings of `keys`, so that vector stays untouched until the second pass
  // is over.
  std::set<std::string_view> seen;
  for (const std::string& key : keys) {
    if (!seen.insert(key).second) return Err{Error::with(ErrorKind::DuplicateSheetKey, key)};
    auto v = sheets->get(t, key);
    std::optional<ydoc::MapRef> sheet_map = v ? v->map() : std::nullopt;
    if (!sheet_map) return Err{Error::with(ErrorKind::MissingSheet, key)};
    std::vector<std::string> unknown;
    if (strict) QX_CHECK(check_sheet_map_keys(t, *sheet_map, required, key_set.optional, "sheet " + text::shown(key), unknown));
    // The position comes from the key, not from the place in the order: "sheet:2" listed first
    // still gets the parts of base position 2.
    BaseSheetParts parts = base_parts(base, opened, contents_as_opened, base_sheet_position(key));
    parts.file_client = base.bootstrap_id;
    // Marks where this sheet's refused entries begin, for name_left_out.
    const size_t left_from = out.left_out.size();
    Sheet sheet = QX_TRY(decode_sheet(t, *sheet_map, catalog.catalog, *version, parts, 0, &out.left_out));
    leave_out_unknown_keys(t, *sheet_map, std::move(unknown), "sheet " + text::shown(key), out.left_out);
    name_left_out(key, left_from, out.left_out);
    out.model.sheets.push_back(std::move(sheet));
  }
  // Has to come before the frames are copied into the authored state, so that model and authored
  // state hold the same anchors.
  unify_chart_anchors(out.model.sheets);

  std::vector<std::string> live = sheets->keys(t);
  // Sorted so that the refused entries of the inactive sheets come out by sheet key.
  std::sort(live.begin(), live.end());
  for (const std::string& key : live) {
    auto v = sheets->get(t, key);
    std::optional<ydoc::MapRef> sheet_map = v ? v->map() : std::nullopt;
    const bool active = seen.contains(key);
    // Only inactive keys get in here, as an active one without a map has already ended the binding
    // in the first pass.
    if (!sheet_map) {
      // An inactive sheet is no part of the workbook: a value in its place is left out.
      LeftOutEntry e{key, kSheetsEntries, key, 0, 0, Error::with(ErrorKind::SheetNotMap, key)};
      if (const auto id = sheets->entry_id(t, key)) {
        e.client = id->client;
        e.clock = id->clock;
      }
      out.left_out.push_back(std::move(e));
      continue;
    }
    if (strict && !active) {
      // Checked as an active sheet is, what the schema refuses left out: the sheet may be
      // restored, and then binds as the check found it.
      const std::string label = "inactive sheet " + text::shown(key);
      std::vector<std::string> unknown;
      QX_CHECK(check_sheet_map_keys(t, *sheet_map, required, key_set.optional, label, unknown));
      const size_t left_from = out.left_out.size();
      // The decoded sheet is dropped; only an error or the refused entries matter. No base parts
      // are passed, since nothing is built from it.
      auto inactive = decode_sheet(t, *sheet_map, catalog.catalog, *version, BaseSheetParts{}, 0, &out.left_out);
      if (!inactive) return Err{std::move(inactive).error()};
      leave_out_unknown_keys(t, *sheet_map, std::move(unknown), label, out.left_out);
      name_left_out(key, left_from, out.left_out);
    }
    // Recorded for active and inactive sheets alike, in both modes, so that eq also notices
    // changed branch ids in an inactive sheet.
    out.authored.sheet_branches.emplace(key, sheet_branch_ids(t, *sheet_map));
  }

  AuthoredState& a = out.authored;
  // Filled in sheet order, so position i of each list belongs to sheet_keys[i].
  for (const Sheet& s : out.model.sheets) {
    a.sheet_names.push_back(s.name);
    a.freeze_panes.push_back(s.freeze_pane);
    a.hyperlinks.push_back(s.hyperlinks);
    a.chart_frames.push_back(s.chart_frames);
    a.merges.push_back(s.merges);
  }
  a.sheet_keys = std::move(keys);
  a.structure_generation = generation;
  // With a kept catalogue `read` was never filled, and there is nothing to hand over.
  if (!kept) {
    out.catalog = std::move(read.catalog);
    out.catalog_left_out = std::move(read.left_out);
  }
  return out;
}

}  // namespace qx::authority
