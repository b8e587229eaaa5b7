#include "authority/local_operation.h"

#include <algorithm>
#include <set>
#include <utility>

#include "base/parallel.h"
#include "authority/bind.h"
#include "authority/catalog.h"
#include "authority/cell_format.h"
#include "authority/doc_edits.h"
#include "authority/fingerprint.h"
#include "authority/local_write.h"
#include "authority/schema.h"
#include "authority/sheet_codec.h"
#include "authority/sheet_state.h"
#include "model/resolve.h"
#include "ops/apply/apply.h"
#include "ops/remap/shift.h"
#include "ydoc/doc.h"

namespace qx::authority {

// The authored stylesheet and catalogue of a replica's document as binding reads them, with the
// entries a local operation's catalogue write would put in: kept while the document, its base
// and its catalogue map stay the same.
struct AuthoredCatalog {
  std::weak_ptr<ydoc::Doc> doc;
  std::weak_ptr<const WorkbookBase> base;
  uint64_t revision = 0;
  CatalogRead read;
  // (key, text) the catalogue lacks, in the order the write meets them: the empty format,
  // then the cellXfs entries.
  std::vector<std::pair<std::string, std::string>> missing;
  bool base_keys_unique = false;  // no two cell formats of the base share a key
  // `read.styles` is lent to a caller growing its own share of it in place.
  bool lent = false;
};

// What a trial worked out on the live replica added to its kept catalogue, taken in once the
// trial's update is in the live document.
struct TrialCatalog {
  std::weak_ptr<AuthoredCatalog> catalog;  // the kept catalogue the trial read
  uint64_t revision = 0;                   // of the catalogue map it read
  Stylesheet styles;                       // the catalogue's stylesheet with the formats it added
  size_t first = 0;                        // the first of them
  std::vector<std::string> keys;           // their keys
};

namespace {

// The map a sheet map holds under `key`; none when it holds nothing or a value there.
std::optional<ydoc::MapRef> nested_map_of(const ydoc::Txn& t, const ydoc::MapRef& sheet, std::string_view key) {
  auto v = sheet.get(t, key);
  return v ? v->map() : std::nullopt;
}

// The target of a translation: the authored stylesheet, copied on the first format interned
// when it is a kept one. With the catalogue that describes the formats it held at first, an
// equal format is found by its key, so that finding one costs the same however many it holds.
class StyleTarget {
 public:
  explicit StyleTarget(Stylesheet& owned, const AuthoredCatalog* catalog = nullptr)
      : view_(&owned), mut_(&owned), first_new_(owned.cell_xfs.size()) {
    describe(catalog);
  }
  explicit StyleTarget(const Stylesheet& kept, const AuthoredCatalog* catalog = nullptr)
      : view_(&kept), first_new_(kept.cell_xfs.size()) {
    describe(catalog);
  }
  // A stylesheet holding the authored one's first `authored` formats, then formats of its own.
  StyleTarget(const Stylesheet& grown, size_t authored) : view_(&grown), first_new_(authored) {}
  const Stylesheet& get() const { return *view_; }
  // The index of the first format interned here.
  size_t first_new() const { return first_new_; }
  Stylesheet& write() {
    if (!mut_) {
      copy_ = *view_;
      mut_ = &*copy_;
      view_ = mut_;
    }
    return *mut_;
  }
  // The stylesheet written to, none while it is the kept one unchanged.
  Stylesheet* written() { return mut_; }

  // The lowest index of a format equal to `f`.
  std::optional<uint32_t> find_equal(const CapturedFormat& f) const {
    const Stylesheet& t = get();
    if (catalog_) {
      auto text = canonical_cell_format_text(f);
      if (!text) return std::nullopt;
      const std::optional<std::optional<uint32_t>> at = catalog_->find(text->key);
      if (at && *at && **at < catalogued_ && styles::resolve_cell_format(t, **at).eq(f)) return **at;
      for (uint32_t i = static_cast<uint32_t>(catalogued_); i < t.cell_xfs.size(); ++i)
        if (styles::resolve_cell_format(t, i).eq(f)) return i;
      if (!at || !*at) return std::nullopt;
    }
    for (uint32_t i = 0; i < t.cell_xfs.size(); ++i)
      if (styles::resolve_cell_format(t, i).eq(f)) return i;
    return std::nullopt;
  }

 private:
  // Only a catalogue that lacks no entry of its stylesheet names every format of it by key.
  void describe(const AuthoredCatalog* catalog);

  const Stylesheet* view_;
  Stylesheet* mut_ = nullptr;
  std::optional<Stylesheet> copy_;
  size_t first_new_ = 0;
  const CellFormatCatalog* catalog_ = nullptr;
  size_t catalogued_ = 0;
};

void StyleTarget::describe(const AuthoredCatalog* catalog) {
  if (!catalog || !catalog->missing.empty()) return;
  catalog_ = &catalog->read.catalog;
  catalogued_ = first_new_;
}

Result<std::optional<uint32_t>, Error> translate(StyleMemo& memo, const Stylesheet& source, StyleTarget& target,
                                                        std::optional<uint32_t> style) {
  if (!style) return std::optional<uint32_t>();
  if (auto it = memo.find(*style); it != memo.end()) return it->second;
  if (*style >= source.cell_xfs.size()) return Err{Error::with(ErrorKind::StyleIndexOutOfRange, uint64_t{*style})};
  const CapturedFormat format = styles::resolve_cell_format(source, *style);
  std::optional<uint32_t> out;
  const Stylesheet& t = target.get();
  if (*style < t.cell_xfs.size() && styles::resolve_cell_format(t, *style).eq(format)) {
    out = *style;
  } else {
    out = target.find_equal(format);
    if (!out && !format.eq(CapturedFormat{})) {
      if (format.numberFormat.is_builtin()) {
        out = target.write().intern_with_builtin_id(format, std::get<NumberFormat::Builtin>(format.numberFormat.v).id);
      } else {
        auto interned = target.write().intern_with_custom_code(
            format, std::get<NumberFormat::Custom>(format.numberFormat.v).pattern);
        if (!interned) return Err{Error::of(ErrorKind::NumberFormatTableFull)};
        out = *interned;
      }
    }
  }
  memo.emplace(*style, out);
  return out;
}

// Step 3: the operations with their styles translated; the caller's list itself while nothing
// needs replacing.
class TranslatedOps {
 public:
  const OpList& list(const OpList& original) const { return copied_ ? own_ : original; }

  Result<void, AuthorityError> run(const OpList& ops, const Stylesheet& source, StyleTarget& target) {
    StyleMemo memo;
    for (size_t i = 0; i < ops.size(); ++i) {
      std::optional<Op> replaced;
      if (const auto* set = ops[i].as<Op::SetCell>()) {
        auto t = translate(memo, source, target, set->cell.style);
        if (!t) return Err{state_failure(std::move(t).error())};
        if (*t != set->cell.style) {
          Op::SetCell copy = *set;
          copy.cell.style = *t;
          replaced = Op{std::move(copy)};
        }
      } else if (const auto* set = ops[i].as<Op::SetStyles>()) {
        std::optional<Op::SetStyles> copy;
        uint32_t from = Op::SetStyles::kNone, to = Op::SetStyles::kNone;  // the last index translated
        for (size_t k = 0; k < set->styles.size(); ++k) {
          const uint32_t style = set->styles[k];
          if (style == Op::SetStyles::kNone) continue;
          if (style != from) {
            auto t = translate(memo, source, target, style);
            if (!t) return Err{state_failure(std::move(t).error())};
            from = style;
            to = *t ? **t : Op::SetStyles::kNone;
          }
          if (to == style) continue;
          if (!copy) copy = *set;
          copy->styles[k] = to;
        }
        if (copy) replaced = Op{std::move(*copy)};
      } else if (const auto* restore = ops[i].as<Op::RestoreSheetName>()) {
        Op::RestoreSheetName copy = *restore;
        bool changed = false;
        for (RestoredCell& c : copy.cells) {
          auto t = translate(memo, source, target, c.cell.style);
          if (!t) return Err{state_failure(std::move(t).error())};
          changed = changed || *t != c.cell.style;
          c.cell.style = *t;
        }
        if (changed) replaced = Op{std::move(copy)};
      } else if (const auto* restore = ops[i].as<Op::RestoreSheet>(); restore && restore->sheet) {
        std::optional<Sheet> copy;
        for (const auto& [pos, cell] : restore->sheet->cells) {
          auto t = translate(memo, source, target, cell.style);
          if (!t) return Err{state_failure(std::move(t).error())};
          if (*t == cell.style) continue;
          if (!copy) copy = restore->sheet->share();
          Cell c = cell;
          c.style = *t;
          copy->cells.insert_or_assign(pos, std::move(c));
        }
        if (copy) replaced = Op{Op::RestoreSheet{restore->index, std::make_shared<const Sheet>(std::move(*copy))}};
      }
      if (replaced && !copied_) {
        own_.assign(ops.begin(), ops.begin() + static_cast<long>(i));
        copied_ = true;
      }
      if (copied_) own_.push_back(replaced ? std::move(*replaced) : ops[i]);
    }
    return {};
  }

 private:
  OpList own_;
  bool copied_ = false;
};

// Step 4.
PriorStyles prior_styles(const OpList& ops, const WorkbookModel& authored) {
  PriorStyles prior;
  for (const Op& op : ops) {
    const auto* set = op.as<Op::SetCell>();
    if (!set) continue;
    std::optional<uint32_t> style;
    if (const Sheet* s = authored.sheet(set->sheet))
      if (const Cell* c = s->cell(set->at.row, set->at.col)) style = c->style;
    prior[CellSlot{set->sheet, set->at}] = style;
  }
  return prior;
}

// Step 5. A stylesheet tail is the working model's own: the authored stylesheet is read from the
// catalogue, which keeps every format it was given.
Result<void, AuthorityError> apply_to_authored(WorkbookModel& authored, const OpList& ops) {
  for (const Op& op : ops) {
    if (op.kind() == Op::Kind::SetStyleTail) continue;
    auto applied = apply::apply_op(authored, op);
    if (!applied) return Err{state_failure(Error(std::move(applied).error()))};
  }
  return {};
}

// Step 6, with the tables beside the names: the document holds neither, so the base carries
// them from one local operation to the next.
void adopt_defined_names(Replica& replica, const WorkbookModel& authored) {
  if (authored.defined_names == replica.base->defined_names && authored.tables == replica.base->tables) return;
  if (replica.base.use_count() != 1) replica.base = std::make_shared<WorkbookBase>(*replica.base);
  auto& base = const_cast<WorkbookBase&>(*replica.base);
  base.defined_names = authored.defined_names;
  base.tables = authored.tables;
}

std::optional<std::vector<uint8_t>> update_after(const Replica& replica, const ydoc::StateVector& before) {
  std::vector<uint8_t> update = replica.document->read().encode_state_as_update(before);
  if (update.size() == 2 && update[0] == 0 && update[1] == 0) return std::nullopt;
  return update;
}

Result<std::optional<std::vector<uint8_t>>, AuthorityError> apply_bound(Replica& replica, const OpList& ops,
                                                                        LocalOrigin origin,
                                                                        const Stylesheet& source_styles, bool encode) {
  const ydoc::StateVector before = replica.document->read().state_vector();
  auto bound = bind_authored_state(*replica.document, *replica.base, false);
  if (!bound) return Err{state_failure(std::move(bound).error())};
  WorkbookModel& authored = bound->model;
  StyleTarget target(authored.styles);
  TranslatedOps translated;
  QX_CHECK(translated.run(ops, source_styles, target));
  const OpList& list = translated.list(ops);
  const PriorStyles prior = prior_styles(list, authored);
  QX_CHECK(apply_to_authored(authored, list));
  adopt_defined_names(replica, authored);
  LocalWrite w{authored, authored.styles, list, origin, prior,
               [&](DocEdits& e, ydoc::MapRef& catalog) { return write_cell_format_catalog(e, catalog, authored.styles); }};
  auto written = write_local_operation(replica, w);
  if (!written) return Err{state_failure(std::move(written).error())};
  if (!encode) return std::optional<std::vector<uint8_t>>();
  return update_after(replica, before);
}

// ---- the incremental road

// The operations it takes: they touch single entries and leave the sheets alone; tables and names
// go to the base.
bool touches_entries_only(const OpList& ops) {
  for (const Op& op : ops)
    if (op.kind() != Op::Kind::SetCell && op.kind() != Op::Kind::SetColumnWidth &&
        op.kind() != Op::Kind::SetRowHeight && op.kind() != Op::Kind::SetStyleTail &&
        op.kind() != Op::Kind::SetTables && op.kind() != Op::Kind::SetDefinedNames && !format_range(op))
      return false;
  return true;
}

bool has_format_ops(const OpList& ops) {
  return std::any_of(ops.begin(), ops.end(), [](const Op& op) { return format_range(op) != nullptr; });
}

}  // namespace

// The kept catalogue of `read`, what binding reads of the catalogue map in `t`; none when the
// entries a write would add do not encode.
static std::shared_ptr<AuthoredCatalog> kept_catalog(Replica& replica, const ydoc::Txn& t, const ydoc::MapRef& map,
                                                     CatalogRead read) {
  auto fresh = std::make_shared<AuthoredCatalog>();
  fresh->doc = replica.document;
  fresh->base = replica.base;
  fresh->revision = map.revision(t);
  fresh->read = std::move(read);
  std::set<std::string> planned;
  auto note = [&](CellFormatText f) {
    if (!map.holds(t, f.key, ydoc::Any(f.text)) && planned.insert(f.key).second)
      fresh->missing.emplace_back(std::move(f.key), std::move(f.text));
  };
  auto empty = canonical_cell_format_text(CapturedFormat{});
  if (!empty) return nullptr;
  note(std::move(empty).value());
  const Stylesheet& styles = fresh->read.styles;
  for (size_t i = 0; i < styles.cell_xfs.size(); ++i) {
    auto f = canonical_cell_format_text(styles::resolve_cell_format(styles, static_cast<uint32_t>(i)));
    if (!f) return nullptr;
    note(std::move(f).value());
  }
  std::vector<std::string_view> keys(fresh->read.catalog.base_keys.begin(), fresh->read.catalog.base_keys.end());
  std::sort(keys.begin(), keys.end());
  fresh->base_keys_unique = std::adjacent_find(keys.begin(), keys.end()) == keys.end();
  return fresh;
}

// The replica's authored catalogue, read again when the document, the base or the catalogue
// map changed; none when it does not read (binding then fails the same way).
static const AuthoredCatalog* authored_catalog(Replica& replica, const ydoc::Txn& t) {
  std::optional<ydoc::MapRef> map = t.find_map(kRootCellFormats);
  if (!map) return nullptr;
  std::shared_ptr<AuthoredCatalog>& cache = replica.authored_catalog;
  if (cache && cache->doc.lock() == replica.document && cache->base.lock() == replica.base &&
      cache->revision == map->revision(t))
    return cache.get();
  auto read = read_cell_format_catalog(t, *map, replica.base->stylesheet);
  if (!read) return nullptr;
  auto fresh = kept_catalog(replica, t, *map, std::move(read).value());
  if (!fresh) return nullptr;
  cache = std::move(fresh);
  return cache.get();
}

const CatalogRead* bindable_kept_catalog(const Replica& replica, const ydoc::Txn& t) {
  const std::shared_ptr<AuthoredCatalog>& cache = replica.authored_catalog;
  if (!cache || cache->lent || !cache->read.catalog.in_key_order || cache->doc.lock() != replica.document ||
      cache->base.lock() != replica.base)
    return nullptr;
  std::optional<ydoc::MapRef> map = t.find_map(kRootCellFormats);
  if (!map || map->revision(t) != cache->revision) return nullptr;
  return &cache->read;
}

void keep_authored_catalog(Replica& replica, CatalogRead read) {
  auto t = replica.document->read();
  std::optional<ydoc::MapRef> map = t.find_map(kRootCellFormats);
  if (map) replica.authored_catalog = kept_catalog(replica, t, *map, std::move(read));
}

namespace {

// The kept catalogue, when a growth may take formats into it in place: it lacks no entry (what
// it lacked may be among what it takes in), left none out (a format written anew under a key
// left out would leave the list of those behind) and nobody else holds it.
AuthoredCatalog* growable(Replica& replica) {
  std::shared_ptr<AuthoredCatalog>& cache = replica.authored_catalog;
  if (!cache || !cache->missing.empty() || !cache->read.left_out.empty() || cache.use_count() != 1 ||
      cache->doc.lock() != replica.document ||
      cache->base.lock() != replica.base)
    return nullptr;
  return cache.get();
}

void let_go_of_styles(AuthoredCatalog& cache) {
  cache.read.styles = Stylesheet();
  cache.lent = true;
}


}  // namespace

bool lend_kept_styles(Replica& replica, Stylesheet& styles) {
  // A change bound whole leaves the kept catalogue behind the document: read once more, so that
  // the next format is placed in place rather than by binding the whole document again.
  if (!replica.authored_catalog || !replica.authored_catalog->lent) {
    auto t = replica.document->read();
    authored_catalog(replica, t);
  }
  AuthoredCatalog* cache = growable(replica);
  if (!cache || cache->lent || !cache->read.catalog.in_key_order || !cache->read.catalog.holds_base_keys)
    return false;
  {
    auto t = replica.document->read();
    std::optional<ydoc::MapRef> map = t.find_map(kRootCellFormats);
    if (!map || map->revision(t) != cache->revision) return false;
  }
  if (!cache->read.styles.identical(styles)) return false;
  // Reading the catalogue indexed the codes of the list both hold; letting go would free that
  // index, and the caller would build it again.
  const CowVector<CustomNumberFormat>& codes = cache->read.styles.num_fmts;
  if (styles.num_fmts.shares(codes) && styles.num_fmts.stamp() == codes.stamp()) styles.codes = cache->read.styles.codes;
  let_go_of_styles(*cache);
  return true;
}

void return_kept_styles(Replica& replica, const Stylesheet& styles) {
  std::shared_ptr<AuthoredCatalog>& cache = replica.authored_catalog;
  if (!cache || !cache->lent) return;
  cache->read.styles = styles;
  cache->lent = false;
}

std::optional<CatalogGrowth> grow_kept_catalog(Replica& replica, Stylesheet& styles, std::vector<CatalogEntry> entries) {
  AuthoredCatalog* cache = growable(replica);
  if (!cache) return std::nullopt;
  const bool lent = cache->lent;
  let_go_of_styles(*cache);
  auto growth = grow_cell_format_catalog(cache->read.catalog, styles, std::move(entries));
  if (!growth && !lent) return_kept_styles(replica, styles);
  return growth;
}

void keep_catalog_growth(Replica& replica, const Stylesheet& styles) {
  std::shared_ptr<AuthoredCatalog>& cache = replica.authored_catalog;
  auto t = replica.document->read();
  std::optional<ydoc::MapRef> map = t.find_map(kRootCellFormats);
  if (!map) return cache.reset();
  cache->read.styles = styles;
  cache->lent = false;
  cache->revision = map->revision(t);
}

void undo_kept_growth(Replica& replica, Stylesheet& styles, CatalogGrowth growth) {
  undo_growth(replica.authored_catalog->read.catalog, styles, std::move(growth));
}

void drop_catalog_growth(Replica& replica, Stylesheet& styles, CatalogGrowth growth) {
  undo_kept_growth(replica, styles, std::move(growth));
  return_kept_styles(replica, styles);
}

void share_kept_styles(Replica& replica, const Stylesheet& styles) {
  std::shared_ptr<AuthoredCatalog>& cache = replica.authored_catalog;
  if (cache && cache->read.styles.identical(styles)) cache->read.styles = styles;
}

const CatalogRead* authored_catalog_read(Replica& replica, const ydoc::Txn& t) {
  const AuthoredCatalog* c = authored_catalog(replica, t);
  return c ? &c->read : nullptr;
}

namespace {

// The authored model as far as the operations read it: one sheet per key of the sheet order,
// holding the cells the operations write as the document has them. None when anything on the
// way does not read as binding would read it.
struct Touched {
  WorkbookModel model;
  const AuthoredCatalog* catalog = nullptr;
};

// The document's header as the shortcuts read it: the sheet order and the sheets map of a
// document at the current schema version. None when either is missing or the order does not read.
struct DocumentHeader {
  std::vector<std::string> keys;
  ydoc::MapRef sheets;
};

std::optional<DocumentHeader> read_header(const ydoc::Txn& t) {
  std::optional<ydoc::MapRef> meta = t.find_map(kRootMeta);
  if (!meta || read_document_integer(t, *meta, kSchemaVersionKey) != kSchemaVersion) return std::nullopt;
  std::optional<ydoc::ArrayRef> order = t.find_array(kRootSheetOrder);
  std::optional<ydoc::MapRef> sheets = t.find_map(kRootSheets);
  if (!order || !sheets) return std::nullopt;
  auto keys = read_sheet_order(t, *order);
  if (!keys) return std::nullopt;
  return DocumentHeader{std::move(keys).value(), *sheets};
}

// `formats_given`: the format operations' cells come from elsewhere and are not read.
std::optional<Touched> load_touched(Replica& replica, const OpList& ops, bool formats_given) {
  auto t = replica.document->read();
  std::optional<DocumentHeader> header = read_header(t);
  if (!header) return std::nullopt;
  const std::vector<std::string>* keys = &header->keys;
  const ydoc::MapRef* sheets = &header->sheets;
  if (std::set<std::string>(keys->begin(), keys->end()).size() != keys->size()) return std::nullopt;
  Touched out;
  out.catalog = authored_catalog(replica, t);
  if (!out.catalog) return std::nullopt;
  out.model.sheets.resize(keys->size());

  struct Maps {
    ydoc::MapRef contents;
    ydoc::MapRef styles;
  };
  std::vector<std::optional<Maps>> maps(keys->size());
  auto maps_of = [&](SheetId s) -> std::optional<Maps> {
    if (maps[s]) return maps[s];
    auto v = sheets->get(t, (*keys)[s]);
    std::optional<ydoc::MapRef> sheet = v ? v->map() : std::nullopt;
    if (!sheet) return std::nullopt;
    std::optional<ydoc::MapRef> contents = nested_map_of(t, *sheet, kContentsKey);
    std::optional<ydoc::MapRef> styles = nested_map_of(t, *sheet, kStylesKey);
    if (!contents || !styles) return std::nullopt;  // a removed map: the write makes a new one
    maps[s] = Maps{*contents, *styles};
    return maps[s];
  };
  auto style_of = [&](const Maps& m, std::string_view key, Cell& cell) -> bool {
    auto v = m.styles.get(t, key);
    if (!v) return true;
    if (!v->is_any() || v->any().kind() != ydoc::Any::Kind::String) return false;
    auto index = out.catalog->read.catalog.index_for(v->any().as_string(), std::nullopt);
    if (!index) return false;
    cell.style = *index;
    return true;
  };
  std::string key;
  for (const Op& op : ops) {
    if (!op.sheet()) continue;  // a stylesheet tail
    const SheetId s = *op.sheet();
    if (s >= keys->size()) continue;  // applying it fails as it would on the bound model
    auto m = maps_of(s);
    if (!m) return std::nullopt;
    CellMap& cells = out.model.sheets[s].cells;
    if (const auto* set = op.as<Op::SetCell>()) {
      key = cell_key(set->at.row, set->at.col);
      Cell cell;
      bool stored = false;
      if (auto v = m->contents.get(t, key)) {
        if (!v->is_any()) return std::nullopt;
        auto content = decode_cell_content(v->any());
        if (!content) return std::nullopt;
        cell.formula = std::move(content->first);
        cell.value = std::move(content->second);
        stored = true;
      }
      if (!style_of(*m, key, cell)) return std::nullopt;
      if (stored || cell.style) cells.insert_or_assign(CellPos{set->at.row, set->at.col}, std::move(cell));
    } else if (const CellRange* range = format_range(op); range && !formats_given) {
      // A format operation reads and writes only the styles: a cell's content plays no part in
      // what it writes.
      for (uint32_t r = range->start.row; r <= range->end.row; ++r)
        for (uint32_t c = range->start.col; c <= range->end.col; ++c) {
          key.clear();
          append_cell_key(key, r, c);
          Cell cell;
          if (!style_of(*m, key, cell)) return std::nullopt;
          if (cell.style && !cells.contains(CellPos{r, c})) cells.emplace_hint(cells.end(), CellPos{r, c}, std::move(cell));
        }
    }
  }
  return out;
}

// The catalogue write for the kept catalogue: what it lacked, then what translation interned.
CatalogWriter kept_catalog_writer(const AuthoredCatalog& catalog, const StyleTarget& target) {
  return [&catalog, &target](DocEdits& e, ydoc::MapRef& map) -> Result<void, Error> {
    for (const auto& [key, text] : catalog.missing) QX_CHECK(set_if_changed(e, map, key, ydoc::Any(text)));
    const Stylesheet& styles = target.get();
    for (size_t i = target.first_new(); i < styles.cell_xfs.size(); ++i) {
      auto f = QX_TRY(canonical_cell_format_text(styles::resolve_cell_format(styles, static_cast<uint32_t>(i))));
      QX_CHECK(set_if_changed(e, map, f.key, ydoc::Any(std::move(f.text))));
    }
    return {};
  };
}

// The kept catalogue's stylesheet lent to a run that interns into it, so that it is not copied:
// given back (from where it was moved, if it was), cut to what it held unless the write is kept.
struct StylesLoan {
  AuthoredCatalog* lender = nullptr;
  Stylesheet* holder = nullptr;
  StyleLengths saved;

  StylesLoan() = default;
  StylesLoan(const StylesLoan&) = delete;
  StylesLoan& operator=(const StylesLoan&) = delete;
  ~StylesLoan() { settle(false); }
  void settle(bool kept) {
    if (!lender) return;
    Stylesheet& styles = lender->read.styles;
    if (holder) styles = std::move(*holder);
    if (!kept && styles.lengths() != saved) styles.truncate(saved);
    lender = nullptr;
  }
};

struct TouchedRun {
  Touched touched;
  std::unique_ptr<StyleTarget> target;
  TranslatedOps translated;
  PriorStyles prior;
  // The authored style of every position of the one format operation's range, when its cells
  // are given rather than applied to the touched model.
  std::optional<std::vector<uint32_t>> range_styles;
  StylesLoan loan;  // last, so that it is settled while the run's model still holds what it moved
};

// The one format operation of a list whose others only cut or put back stylesheet tails, which
// the document does not hold.
const Op* single_format_op(const OpList& ops) {
  const Op* found = nullptr;
  for (const Op& op : ops) {
    if (op.kind() == Op::Kind::SetStyleTail) continue;
    if (!format_range(op) || found) return nullptr;
    found = &op;
  }
  return found;
}

// One format operation's range as the authored model has it once the operation is applied there,
// the document describing the caller's model: the authored style of each position, row-major,
// read from the caller's model after it or, for SetStyles, from the styles it gives. Its styles
// are translated into the authored stylesheet in row-major order, interning what applying the
// operation there would intern. None where the two could part (the bound road then runs).
std::optional<Result<std::vector<uint32_t>, AuthorityError>> given_range_styles(const Op& op, const Stylesheet& source,
                                                                                const WorkbookModel* after,
                                                                                size_t sheets, StyleTarget& target) {
  constexpr uint32_t kNone = Op::SetStyles::kNone;
  const SheetId s = *op.sheet();
  const CellRange& range = *format_range(op);
  if (s >= sheets || (after && s >= after->sheets.size())) return std::nullopt;
  if (range.end.row < range.start.row || range.end.col < range.start.col)
    return Result<std::vector<uint32_t>, AuthorityError>(std::vector<uint32_t>{});
  const uint64_t cols = uint64_t{range.end.col} - range.start.col + 1;
  const uint64_t n = (uint64_t{range.end.row} - range.start.row + 1) * cols;
  StyleMemo memo;
  std::vector<uint32_t> out;
  if (!after) {
    const auto& given = op.as<Op::SetStyles>()->styles;
    if (given.size() != n) return std::nullopt;  // applying it fails as it would on the bound model
    out.reserve(n);
    uint32_t from = kNone, to = kNone;  // the last index translated
    for (uint32_t style : given) {
      if (style != kNone && style != from) {
        auto t = translate(memo, source, target, style);
        if (!t) return Result<std::vector<uint32_t>, AuthorityError>(Err{state_failure(std::move(t).error())});
        from = style;
        to = *t ? **t : kNone;
      }
      out.push_back(style == kNone ? kNone : to);
    }
    return Result<std::vector<uint32_t>, AuthorityError>(std::move(out));
  }
  out.assign(n, kNone);
  uint32_t from = kNone, to = kNone;
  CellRangeIter walk = after->sheets[s].cells_in(range);
  while (auto item = walk.next()) {
    const std::optional<uint32_t> style = item->cell->style;
    if (!style) continue;
    if (*style != from) {
      auto t = translate(memo, after->styles, target, style);
      if (!t) return std::nullopt;
      from = *style;
      to = *t ? **t : kNone;
    }
    out[(uint64_t{item->pos.row} - range.start.row) * cols + (item->pos.col - range.start.col)] = to;
  }
  return Result<std::vector<uint32_t>, AuthorityError>(std::move(out));
}

// The catalogue keys of the formats `grown` holds from `first` on; none when one does not encode.
std::optional<std::vector<std::string>> keys_from(const Stylesheet& grown, size_t first) {
  std::vector<std::string> keys;
  for (size_t i = first; i < grown.cell_xfs.size(); ++i) {
    auto f = canonical_cell_format_text(styles::resolve_cell_format(grown, static_cast<uint32_t>(i)));
    if (!f) return std::nullopt;
    keys.push_back(std::move(f->key));
  }
  return keys;
}

// The kept catalogue after a write into the replica's document added the formats of `added`
// (their keys) from `first` on to its map: `grown`, when given, is its stylesheet with them.
void take_in_written(Replica& replica, Stylesheet* grown, size_t first, std::vector<std::string> added) {
  std::shared_ptr<AuthoredCatalog>& cache = replica.authored_catalog;
  if (grown) cache->read.styles = std::move(*grown);
  if (cache->read.styles.cell_xfs.size() != first + added.size()) return cache.reset();
  // Interned in the order the write met them, not in that of their keys.
  if (!added.empty()) cache->read.catalog.in_key_order = false;
  for (size_t k = 0; k < added.size(); ++k)
    cache->read.catalog.entries.emplace(std::move(added[k]), static_cast<uint32_t>(first + k));
  auto t = replica.document->read();
  std::optional<ydoc::MapRef> map = t.find_map(kRootCellFormats);
  if (!map) return cache.reset();
  cache->revision = map->revision(t);
}

// After the incremental road wrote into the replica's document, the kept catalogue takes in what
// the write added to the catalogue map, the formats the target interned past it, instead of
// reading the whole map again on the next operation. Dropped when the write also put in what it
// lacked, or when another replica holds it too.
void keep_written_catalog(Replica& replica, TouchedRun& r) {
  std::optional<std::vector<std::string>> added = keys_from(r.target->get(), r.target->first_new());
  const bool lent = r.loan.lender != nullptr;
  r.loan.settle(true);
  std::shared_ptr<AuthoredCatalog>& cache = replica.authored_catalog;
  if (!cache || cache.get() != r.touched.catalog) return;
  if (!added || !cache->missing.empty() || cache.use_count() != 1) return cache.reset();
  take_in_written(replica, lent ? nullptr : r.target->written(), r.target->first_new(), std::move(*added));
}

// Steps 2 to 5 on the touched entries; none when they do not read (the bound road then runs).
// `after`, when given, is the caller's model after the operations. `writing`: the run is written
// into the replica's document, so it may intern into the kept catalogue's own stylesheet.
std::optional<Result<std::unique_ptr<TouchedRun>, AuthorityError>> run_touched(Replica& replica, const OpList& ops,
                                                                               const Stylesheet& source_styles,
                                                                               const WorkbookModel* after = nullptr,
                                                                               bool writing = false) {
  if (!touches_entries_only(ops)) return std::nullopt;
  // One format operation whose range is read from `after`, or a SetStyles that gives it.
  const Op* single = single_format_op(ops);
  const bool given = single && (after ? ops.size() == 1 : single->kind() == Op::Kind::SetStyles);
  auto touched = load_touched(replica, ops, given);
  if (!touched) return std::nullopt;
  auto run = std::make_unique<TouchedRun>(std::move(*touched));
  const AuthoredCatalog* catalog = run->touched.catalog;
  AuthoredCatalog* lender = nullptr;
  if (writing && replica.authored_catalog.get() == catalog && replica.authored_catalog.use_count() == 1 &&
      catalog->missing.empty()) {
    lender = replica.authored_catalog.get();
    run->loan.lender = lender;
    run->loan.saved = lender->read.styles.lengths();
  }
  const bool formats = has_format_ops(ops);
  if (given || !formats) {
    run->target = lender ? std::make_unique<StyleTarget>(lender->read.styles, catalog)
                         : std::make_unique<StyleTarget>(catalog->read.styles, catalog);
  } else if (lender) {
    // Format operations intern into the authored stylesheet as they apply, as on the bound model.
    run->touched.model.styles = std::move(lender->read.styles);
    run->loan.holder = &run->touched.model.styles;
    run->target = std::make_unique<StyleTarget>(run->touched.model.styles, catalog);
  } else {
    run->touched.model.styles = catalog->read.styles;
    run->target = std::make_unique<StyleTarget>(run->touched.model.styles, catalog);
  }
  if (given) {
    auto styles = given_range_styles(*single, source_styles, after, run->touched.model.sheets.size(), *run->target);
    if (!styles) return std::nullopt;
    if (!*styles) return Err{std::move(*styles).error()};
    run->range_styles = std::move(*styles).value();
    return run;
  }
  if (auto ok = run->translated.run(ops, source_styles, *run->target); !ok) return Err{std::move(ok).error()};
  const OpList& list = run->translated.list(ops);
  run->prior = prior_styles(list, run->touched.model);
  if (auto ok = apply_to_authored(run->touched.model, list); !ok) return Err{std::move(ok).error()};
  return run;
}

// ---- the road of whole sheets written from the caller's model

// Operations whose authored result the caller's model after them gives: none that interns
// formats on its way (format operations, stylesheet tails), so that the authored stylesheet takes
// only what the cells end up holding.
bool written_from_model(const OpList& ops) {
  if (touches_entries_only(ops)) return false;
  bool set_cell = false;
  for (const Op& op : ops) {
    if (format_range(op) || op.kind() == Op::Kind::SetStyleTail || op.kind() == Op::Kind::SetArrays) return false;
    set_cell = set_cell || op.kind() == Op::Kind::SetCell;
  }
  return !set_cell || needs_full_rewrite(ops);
}

// A cell's formula cached value as the document holds it where it differs from the caller's:
// a recalculation writes nothing into the document, so its values are those of the last write.
using HeldValues = std::vector<Sheet>;  // per sheet, cells holding only the value (style 0 keeps them)

// The values the document holds for the formulas of `before`, where they differ from its own;
// none when the document does not hold each of its formulas as `before` does.
// Below this many cells a sheet's formulas are looked up on the calling thread alone.
constexpr size_t kCellsPerLookupSlice = size_t{1} << 16;

std::optional<HeldValues> held_formula_values(const ydoc::Txn& t, const ydoc::MapRef& sheets,
                                              const std::vector<SheetKey>& keys, const WorkbookModel& before) {
  HeldValues held;
  for (size_t m = 0; m < keys.size(); ++m) {
    const CellMap& cells = before.sheets[m].cells;
    auto v = sheets.get(t, keys[m]);
    std::optional<ydoc::MapRef> sheet = v ? v->map() : std::nullopt;
    auto c = sheet ? sheet->get(t, kContentsKey) : std::nullopt;
    const std::optional<ydoc::MapRef> contents = c ? c->map() : std::nullopt;
    if (!contents) {
      if (std::any_of(cells.begin(), cells.end(), [](const auto& e) { return e.second.formula.has_value(); }))
        return std::nullopt;
      continue;
    }
    // Lookups only read the document: a large sheet's run in slices.
    struct Slice {
      std::vector<std::pair<CellPos, CellValue>> values;
      bool fails = false;
    };
    const unsigned slices = parallel::slice_count(cells.size(), kCellsPerLookupSlice);
    const std::vector<CellMap::const_iterator> bounds = cells.cut(slices);
    std::vector<Slice> found(slices);
    parallel::run_slices(slices, [&](unsigned k) {
      Slice& out = found[k];
      std::string key;
      for (auto e = bounds[k]; e != bounds[k + 1]; ++e) {
        const auto& [pos, cell] = *e;
        if (!cell.formula) continue;
        key.clear();
        append_cell_key(key, pos.row, pos.col);
        // Holding the cell's own content settles it, but for a zero, equal whatever its sign.
        const bool zero = cell.value.kind() == CellValue::Kind::Number && cell.value.as_number() == 0;
        if (!zero) {
          ydoc::SmallValue small;
          if (encode_small_cell_content(cell, small) ? contents->holds(t, key, small)
                                                     : contents->holds(t, key, *encode_cell_content(cell)))
            continue;
        }
        auto held_here = contents->get(t, key);
        auto content = held_here && held_here->is_any() ? decode_cell_content(held_here->any())
                                                        : Result<std::pair<std::optional<std::string>, CellValue>, Error>(
                                                              Err{Error()});
        if (!content || !content->first || *content->first != *cell.formula) {
          out.fails = true;
          return;
        }
        if (!content->second.identical(cell.value)) out.values.emplace_back(pos, std::move(content->second));
      }
    });
    for (Slice& slice : found) {
      if (slice.fails) return std::nullopt;
      if (slice.values.empty()) continue;
      if (held.empty()) held.resize(keys.size());
      for (auto& [pos, value] : slice.values) held[m].cells.insert_or_assign(pos, Cell{{}, std::move(value), 0});
    }
  }
  return held;
}

// The held values after the operations: they move with their cells, and a cell an operation
// writes takes the value the operation gives it, the caller's as well.
bool follow_held_values(HeldValues& held, const OpList& ops) {
  if (held.empty()) return true;
  auto drop = [&](SheetId s, CellRef at) {
    if (s >= held.size()) return false;
    held[s].cells.erase(CellPos{at.row, at.col});
    return true;
  };
  for (const Op& op : ops) {
    if (auto edit = remap::structural_edit(op)) {
      if (*op.sheet() >= held.size()) return false;
      held[*op.sheet()].shift_cells(*edit);
    } else if (const auto* set = op.as<Op::SetCell>()) {
      if (!drop(set->sheet, set->at)) return false;
    } else if (const auto* restore = op.as<Op::RestoreSheetName>()) {
      for (const RestoredCell& c : restore->cells)
        if (!drop(c.sheet, c.at)) return false;
    } else if (const auto* insert = op.as<Op::InsertSheet>()) {
      if (insert->index > held.size()) return false;
      held.insert(held.begin() + static_cast<long>(insert->index), Sheet{});
    } else if (const auto* restore = op.as<Op::RestoreSheet>()) {
      if (restore->index > held.size()) return false;
      held.insert(held.begin() + static_cast<long>(restore->index), Sheet{});
    } else if (const auto* remove = op.as<Op::RemoveSheet>()) {
      if (remove->index >= held.size()) return false;
      held.erase(held.begin() + static_cast<long>(remove->index));
    }
  }
  return true;
}

// Cell styles translated one index at a time, each index once.
class CellStyles {
 public:
  CellStyles(const Stylesheet& source, StyleTarget& target) : source_(source), target_(target) {}
  // None when translating would intern a format.
  std::optional<std::optional<uint32_t>> of(std::optional<uint32_t> style) {
    if (!style) return style;
    if (*style < known_.size() && known_[*style]) return *known_[*style];
    const size_t formats = target_.get().cell_xfs.size();
    auto t = translate(memo_, source_, target_, style);
    if (!t || target_.get().cell_xfs.size() != formats) return std::nullopt;
    if (*style < 4096) {
      if (known_.size() <= *style) known_.resize(*style + 1);
      known_[*style] = *t;
    }
    return *t;
  }

 private:
  const Stylesheet& source_;
  StyleTarget& target_;
  StyleMemo memo_;
  std::vector<std::optional<std::optional<uint32_t>>> known_;
};

// The authored model after the operations made from `after`: its sheets share the caller's
// cells, copied only where a style translates to another index or the document holds another
// cached value. None where translating would intern a format.
std::optional<WorkbookModel> authored_from(const WorkbookModel& after, HeldValues held, CellStyles& styles) {
  WorkbookModel out;
  out.defined_names = after.defined_names;
  out.tables = after.tables;
  out.sheets.reserve(after.sheets.size());
  for (size_t m = 0; m < after.sheets.size(); ++m) {
    Sheet sheet = after.sheets[m].share();
    std::vector<std::pair<CellPos, Cell>> patched;
    const Sheet* values = m < held.size() && !held[m].cells.empty() ? &held[m] : nullptr;
    for (const auto& [pos, cell] : after.sheets[m].cells) {
      auto style = styles.of(cell.style);
      if (!style) return std::nullopt;
      const Cell* value = values && cell.formula ? values->cell(pos.row, pos.col) : nullptr;
      if (*style == cell.style && !value) continue;
      Cell c = cell;
      c.style = *style;
      if (value) c.value = value->value;
      patched.emplace_back(pos, std::move(c));
    }
    for (auto& [pos, c] : patched) sheet.cells.insert_or_assign(pos, std::move(c));
    out.sheets.push_back(std::move(sheet));
  }
  return out;
}

// Operations that move or replace whole sheets, written from the caller's model before and
// after them instead of binding the document and applying them a second time: the document
// describes `before` (styles by format, formulas with the values it holds), so the authored model
// after them is `after` translated the same way. None where that does not hold; the bound road
// then runs.
std::optional<Result<void, AuthorityError>> write_from_model(Replica& replica, const OpList& ops, LocalOrigin origin,
                                                             const WorkbookModel& before, const WorkbookModel& after) {
  if (!written_from_model(ops)) return std::nullopt;
  TouchedRun run;
  std::vector<SheetKey> keys;
  HeldValues held;
  {
    auto t = replica.document->read();
    std::optional<DocumentHeader> header = read_header(t);
    if (!header || header->keys.size() != before.sheets.size()) return std::nullopt;
    keys = std::move(header->keys);
    run.touched.catalog = authored_catalog(replica, t);
    if (!run.touched.catalog) return std::nullopt;
    auto values = held_formula_values(t, header->sheets, keys, before);
    if (!values) return std::nullopt;
    held = std::move(*values);
  }
  if (!follow_held_values(held, ops)) return std::nullopt;
  run.target = std::make_unique<StyleTarget>(run.touched.catalog->read.styles, run.touched.catalog);
  // The operations' own styles, as the bound road translates them, intern nothing either.
  const size_t formats = run.target->get().cell_xfs.size();
  if (!run.translated.run(ops, after.styles, *run.target) || run.target->get().cell_xfs.size() != formats)
    return std::nullopt;
  const OpList& list = run.translated.list(ops);
  CellStyles styles(after.styles, *run.target);
  for (const Op& op : list)
    if (const auto* set = op.as<Op::SetCell>()) {
      std::optional<uint32_t> prior;
      if (const Sheet* s = before.sheet(set->sheet))
        if (const Cell* c = s->cell(set->at.row, set->at.col)) prior = c->style;
      auto translated = styles.of(prior);
      if (!translated) return std::nullopt;
      run.prior[CellSlot{set->sheet, set->at}] = *translated;
    }
  auto authored = authored_from(after, std::move(held), styles);
  if (!authored) return std::nullopt;
  LocalWrite w{*authored, run.target->get(), list, origin, run.prior, kept_catalog_writer(*run.touched.catalog, *run.target)};
  if (auto written = write_local_operation(replica, w); !written)
    return Result<void, AuthorityError>(Err{state_failure(std::move(written).error())});
  adopt_defined_names(replica, *authored);
  // Tables and names alone may differ: the kept catalogue reads the same stylesheet.
  if (replica.authored_catalog.get() == run.touched.catalog) replica.authored_catalog->base = replica.base;
  return Result<void, AuthorityError>();
}

}  // namespace

// What a one-cell write reads of the document's header, kept while the roots it came from keep
// their revisions: the sheet keys in order (every one a sheet map) and, once a write met it, a
// sheet's contents and styles maps, kept while the sheet's map keeps its revision.
struct KnownSheets {
  std::weak_ptr<ydoc::Doc> doc;
  std::optional<ydoc::MapRef> meta, sheets;
  std::optional<ydoc::ArrayRef> order;
  uint64_t meta_revision = 0, order_revision = 0, sheets_revision = 0;
  std::vector<SheetKey> keys;
  struct Maps {
    std::optional<ydoc::MapRef> sheet, contents, styles;
    uint64_t revision = 0;  // the sheet map's
  };
  std::vector<Maps> maps;  // by sheet
};

namespace {

// The replica's known sheets, read again when the document or a root changed; none where the
// header does not read as load_touched and plan_write read it.
KnownSheets* known_sheets(Replica& replica, const ydoc::Txn& t) {
  std::shared_ptr<KnownSheets>& known = replica.known_sheets;
  // Control blocks compared: a document made where a dropped one stood is never taken for it.
  if (known && !known->doc.owner_before(replica.document) && !replica.document.owner_before(known->doc) &&
      known->meta->revision(t) == known->meta_revision && known->order->revision(t) == known->order_revision &&
      known->sheets->revision(t) == known->sheets_revision)
    return known.get();
  known.reset();
  std::optional<DocumentHeader> header = read_header(t);
  if (!header) return nullptr;
  const std::vector<std::string>& keys = header->keys;
  if (std::set<std::string>(keys.begin(), keys.end()).size() != keys.size()) return nullptr;
  for (const SheetKey& key : keys) {
    auto v = header->sheets.get(t, key);
    if (!v || !v->map()) return nullptr;
  }
  auto fresh = std::make_shared<KnownSheets>();
  fresh->doc = replica.document;
  fresh->meta = t.find_map(kRootMeta);
  fresh->order = t.find_array(kRootSheetOrder);
  fresh->sheets = header->sheets;
  fresh->meta_revision = fresh->meta->revision(t);
  fresh->order_revision = fresh->order->revision(t);
  fresh->sheets_revision = fresh->sheets->revision(t);
  fresh->keys = std::move(header->keys);
  fresh->maps.resize(fresh->keys.size());
  known = std::move(fresh);
  return known.get();
}

const KnownSheets::Maps* known_maps(KnownSheets& known, const ydoc::Txn& t, SheetId s) {
  KnownSheets::Maps& m = known.maps[s];
  if (m.sheet && m.sheet->revision(t) == m.revision) return &m;
  m = KnownSheets::Maps();
  auto v = known.sheets->get(t, known.keys[s]);
  std::optional<ydoc::MapRef> sheet = v ? v->map() : std::nullopt;
  if (!sheet) return nullptr;
  m.contents = nested_map_of(t, *sheet, kContentsKey);
  m.styles = nested_map_of(t, *sheet, kStylesKey);
  if (!m.contents || !m.styles) return nullptr;
  m.revision = sheet->revision(t);
  m.sheet = sheet;
  return &m;
}

// A user's or agent's one SetCell, written as the touched road writes it with each entry read
// once: none where anything on the way is not the plain case (that road then runs, and fails
// or writes as it would have).
std::optional<std::optional<std::vector<uint8_t>>> write_one_cell(Replica& replica, const OpList& ops,
                                                                  LocalOrigin origin, const Stylesheet& source_styles,
                                                                  bool encode) {
  if (ops.size() != 1 || (origin != LocalOrigin::User && origin != LocalOrigin::Agent)) return std::nullopt;
  const auto* set = ops[0].as<Op::SetCell>();
  if (!set) return std::nullopt;
  const std::string key = cell_key(set->at.row, set->at.col);
  Cell cell = set->cell;  // as the authored model takes it
  std::optional<uint32_t> prior;
  std::optional<ydoc::Any> content;  // none: the key is removed, if it has a value
  bool write_content = true;
  std::optional<std::optional<std::string>> format;  // the styles entry's write, when it changes
  KnownSheets* known = nullptr;
  std::optional<ydoc::MapRef> contents, styles;
  ydoc::StateVector before;
  {
    auto t = replica.document->read();
    known = known_sheets(replica, t);
    if (!known || set->sheet >= known->keys.size()) return std::nullopt;
    const AuthoredCatalog* catalog = authored_catalog(replica, t);
    if (!catalog || !catalog->missing.empty()) return std::nullopt;
    const KnownSheets::Maps* maps = known_maps(*known, t, set->sheet);
    if (!maps) return std::nullopt;
    std::optional<std::pair<std::optional<std::string>, CellValue>> stored;
    if (auto v = maps->contents->get(t, key)) {
      if (!v->is_any()) return std::nullopt;
      auto decoded = decode_cell_content(v->any());
      if (!decoded) return std::nullopt;
      stored = std::move(decoded).value();
    }
    if (auto v = maps->styles->get(t, key)) {
      if (!v->is_any() || v->any().kind() != ydoc::Any::Kind::String) return std::nullopt;
      auto index = catalog->read.catalog.index_for(v->any().as_string(), std::nullopt);
      if (!index) return std::nullopt;
      prior = *index;
    }
    StyleMemo memo;
    StyleTarget target(catalog->read.styles, catalog);
    auto translated = translate(memo, source_styles, target, cell.style);
    if (!translated || target.written()) return std::nullopt;  // a failure, or a format to intern
    cell.style = *translated;
    const bool blank = cell.is_blank();
    if (!blank && stored && same_content(*stored, cell)) write_content = false;
    else if (!blank) content = encode_cell_content(cell);
    if (cell.style != prior) {
      format.emplace();
      if (!blank && cell.style) {
        auto k = base_cell_format_key(target.get(), *cell.style);
        if (!k) return std::nullopt;
        *format = std::move(k).value();
      }
    }
    if (encode) before = t.state_vector();
    contents = maps->contents;
    styles = maps->styles;
  }
  {
    auto w = replica.document->write(ydoc::Origin::text(local_origin_label(origin)));
    if (write_content) {
      if (content) contents->set_if_changed(w, key, *content);
      else contents->remove(w, key);
    }
    if (format) {
      if (*format) styles->set_if_changed(w, key, ydoc::Any(std::move(**format)));
      else styles->remove(w, key);
    }
  }
  record_sheet_order_step(replica.sheet_order,
                          SheetOrderRecord{SheetOrderStepKind::NewChange, SheetOrderEntry{known->keys, known->keys}});
  if (!encode) return std::optional<std::vector<uint8_t>>();
  return update_after(replica, before);
}

}  // namespace

Result<std::optional<uint32_t>, Error> translate_cell_style(StyleMemo& memo, const Stylesheet& source,
                                                            Stylesheet& target, std::optional<uint32_t> style) {
  StyleTarget t(target);
  return translate(memo, source, t, style);
}

Result<std::optional<std::vector<uint8_t>>, AuthorityError> apply_local_operation(Replica& replica, const OpList& ops,
                                                                                  LocalOrigin origin,
                                                                                  const Stylesheet& source_styles,
                                                                                  LocalRoad road, bool encode,
                                                                                  const WorkbookModel* after,
                                                                                  const WorkbookModel* before_ops) {
  if (road == LocalRoad::Incremental && after && before_ops) {
    const ydoc::StateVector before = replica.document->read().state_vector();
    if (auto written = write_from_model(replica, ops, origin, *before_ops, *after)) {
      if (!*written) return Err{std::move(*written).error()};
      if (!encode) return std::optional<std::vector<uint8_t>>();
      return update_after(replica, before);
    }
  }
  if (road == LocalRoad::Incremental && !after)
    if (auto written = write_one_cell(replica, ops, origin, source_styles, encode)) return std::move(*written);
  if (road == LocalRoad::Incremental) {
    const ydoc::StateVector before = replica.document->read().state_vector();
    if (auto run = run_touched(replica, ops, source_styles, after, true)) {
      if (!*run) return Err{std::move(*run).error()};
      TouchedRun& r = ***run;
      const OpList& list = r.translated.list(ops);
      LocalWrite w{r.touched.model, r.target->get(), list, origin, r.prior, kept_catalog_writer(*r.touched.catalog, *r.target),
                   r.range_styles ? &*r.range_styles : nullptr};
      auto written = write_local_operation(replica, w);
      if (!written) return Err{state_failure(std::move(written).error())};
      keep_written_catalog(replica, r);
      if (auto base = base_after(replica, ops); base != replica.base) {
        // Tables and names alone differ: the kept catalogue reads the same stylesheet.
        replica.base = std::move(base);
        if (replica.authored_catalog) replica.authored_catalog->base = replica.base;
      }
      if (!encode) return std::optional<std::vector<uint8_t>>();
      return update_after(replica, before);
    }
  }
  return apply_bound(replica, ops, origin, source_styles, encode);
}

std::shared_ptr<const WorkbookBase> base_after(const Replica& replica, const OpList& ops) {
  std::shared_ptr<WorkbookBase> out;
  for (const Op& op : ops) {
    const auto* tables = op.as<Op::SetTables>();
    const auto* names = op.as<Op::SetDefinedNames>();
    if (!tables && !names) continue;
    if (!out) out = std::make_shared<WorkbookBase>(*replica.base);
    if (tables) out->tables = tables->tables;
    else out->defined_names = names->names;
  }
  if (!out) return replica.base;
  return out;
}


namespace {

// A trial's outcome from the write it sketched.
LocalTrial trial_of(SketchedWrite&& sketched) {
  LocalTrial out;
  out.update = std::move(sketched.update);
  out.delta = std::move(sketched.delta);
  out.sheet_order_step = std::move(sketched.record.entry);
  out.new_items = sketched.items;
  return out;
}

}  // namespace

std::optional<LocalTrial> try_local_trial(Replica& live, const OpList& ops, LocalOrigin origin,
                                          const Stylesheet& source_styles, bool whole_update) {
  // A trial replica starts with empty histories, so only a new change plans its order there.
  if (origin != LocalOrigin::User && origin != LocalOrigin::Agent) return std::nullopt;
  auto run = run_touched(live, ops, source_styles);
  if (!run || !*run) return std::nullopt;
  TouchedRun& r = ***run;
  const OpList& list = r.translated.list(ops);
  LocalWrite w{r.touched.model, r.target->get(), list, origin, r.prior, kept_catalog_writer(*r.touched.catalog, *r.target),
               r.range_styles ? &*r.range_styles : nullptr};
  auto sketched = sketch_local_operation(live, w, whole_update);
  if (!sketched) return std::nullopt;
  LocalTrial out = trial_of(std::move(*sketched));
  const Stylesheet& authored = r.touched.catalog->read.styles;
  out.catalog_kept = r.touched.catalog->missing.empty() && r.target->get().cell_xfs.size() == authored.cell_xfs.size();
  out.styles_kept = out.catalog_kept && r.touched.catalog->base_keys_unique &&
                    r.target->get().lengths() == authored.lengths() && source_styles.identical(authored);
  if (!out.catalog_kept && r.touched.catalog->missing.empty() && r.target->written() &&
      live.authored_catalog.get() == r.touched.catalog)
    if (auto added = keys_from(r.target->get(), r.target->first_new())) {
      auto t = live.document->read();
      std::optional<ydoc::MapRef> map = t.find_map(kRootCellFormats);
      if (!map) return out;
      auto grown = std::make_shared<TrialCatalog>();
      grown->catalog = live.authored_catalog;
      grown->revision = map->revision(t);
      grown->styles = std::move(*r.target->written());
      grown->first = r.target->first_new();
      grown->keys = std::move(*added);
      out.catalog = std::move(grown);
    }
  return out;
}

bool trial_growth_holds(const Replica& live, const TrialCatalog& grown) {
  const std::shared_ptr<AuthoredCatalog>& cache = live.authored_catalog;
  if (!cache || cache.get() != grown.catalog.lock().get() || cache->lent || !cache->missing.empty() ||
      cache->revision != grown.revision || cache->doc.lock() != live.document || cache->base.lock() != live.base)
    return false;
  auto t = live.document->read();
  std::optional<ydoc::MapRef> map = t.find_map(kRootCellFormats);
  return map && map->revision(t) == grown.revision;
}

void keep_trial_growth(Replica& live, TrialCatalog& grown) {
  std::shared_ptr<AuthoredCatalog>& cache = live.authored_catalog;
  const bool same = cache && cache.get() == grown.catalog.lock().get();
  if (!same || cache.use_count() != 1) return;
  // Tables and names alone differ: the kept catalogue reads the same stylesheet.
  cache->base = live.base;
  take_in_written(live, &grown.styles, grown.first, std::move(grown.keys));
}

std::optional<LocalTrial> try_local_format_trial(Replica& live, const OpList& ops, LocalOrigin origin,
                                                 const WorkbookModel& after, size_t authored, bool whole_update) {
  if (origin != LocalOrigin::User && origin != LocalOrigin::Agent) return std::nullopt;
  if (ops.size() != 1 || !format_range(ops[0])) return std::nullopt;
  auto touched = load_touched(live, ops, true);
  if (!touched || !touched->catalog->missing.empty()) return std::nullopt;
  Touched& run = *touched;
  // The caller's stylesheet stands for the authored one grown by its formats: each cell keeps
  // its index, and the catalogue write puts in the formats past the authored ones.
  StyleTarget target(after.styles, authored);
  auto styles = given_range_styles(ops[0], after.styles, &after, run.model.sheets.size(), target);
  if (!styles || !*styles) return std::nullopt;
  const std::vector<uint32_t> range_styles = std::move(*styles).value();
  const PriorStyles prior;
  LocalWrite w{run.model, target.get(), ops, origin, prior, kept_catalog_writer(*run.catalog, target),
               &range_styles};
  auto sketched = sketch_local_operation(live, w, whole_update);
  if (!sketched) return std::nullopt;
  return trial_of(std::move(*sketched));
}

LocalOperation local_operation_step(const OpList& ops, LocalOrigin origin, const Stylesheet& source_styles) {
  return [&ops, origin, &source_styles](Replica& fresh) {
    return apply_local_operation(fresh, ops, origin, source_styles, LocalRoad::Bound, true);
  };
}

}  // namespace qx::authority
