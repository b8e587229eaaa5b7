/*
 * Puts the styles part of a save into the plan, either generated whole or merged into the template
 * cut from the authored part. In the merge, list_entry decides for one list whether it is dropped,
 * generated or rebuilt, and rebuild_list then chooses item by item between the authored bytes and
 * a generated item. An authored item is kept where it can be shown to say what the model's entry
 * says, so the stylesheet as read is needed beside the current one. The results are gathered as
 * replacements by element name and handed over together with stylesheet_child_order, which ranks
 * the children.
 */
#include "write/styles.h"

#include <array>
#include <functional>

#include "package/write.h"
#include "read/styles.h"
#include "write/style_elements.h"

namespace qx::write {

namespace {

using package::ChildReplacement;
using package::PartTemplate;
using package::TemplateChild;

// What the reader makes of one authored item of a list, read alone.
std::optional<Stylesheet> read_alone(std::string_view list, std::string_view item) {
  // The item is set in a bare root that holds just this one list and declares no namespaces, so
  // what comes back was said by the item itself and not by its surroundings.
  std::string doc = "<styleSheet><";
  doc.append(list).append(">").append(item).append("</").append(list).append("></styleSheet>");
  auto read = read::read_styles(doc);
  // An item the reader rejects gives none; the caller then generates that entry anew instead of
  // failing the save.
  if (!read.ok()) return std::nullopt;
  return std::move(read->styles);
}

// One of the four lists whose authored items are kept by position.
struct ListKind {
  // The element name of the list and of its children. Both are views, so the text must outlive the
  // kind, as the literals in positional_lists do.
  std::string_view list, item;
  // The functions here reach the list through a Stylesheet, which lets one loop serve four element
  // types. None of them checks an index, so the caller compares it with size first.
  std::function<size_t(const Stylesheet&)> size;
  // Whether entry k of a equals entry 0 of b.
  std::function<bool(const Stylesheet&, size_t, const Stylesheet&, size_t)> same;
  std::function<void(xml::Writer&, const Stylesheet&, size_t)> write_item;
  std::function<void(xml::Writer&, const Stylesheet&)> write_list;
};

// Member picks the vector in Stylesheet, Eq the comparison method of its entries, and Item and
// List the two writers. As they are template arguments, the lambdas capture nothing and a kind can
// be kept for the life of the program.
template <auto Member, auto Eq, auto Item, auto List>
ListKind list_kind(std::string_view list, std::string_view item) {
  return {list,
          item,
          [](const Stylesheet& s) { return (s.*Member).size(); },
          [](const Stylesheet& a, size_t i, const Stylesheet& b, size_t j) { return ((a.*Member)[i].*Eq)((b.*Member)[j]); },
          [](xml::Writer& w, const Stylesheet& s, size_t i) { Item(w, (s.*Member)[i]); },
          [](xml::Writer& w, const Stylesheet& s) { List(w, s.*Member); }};
}

// Built on the first call and shared afterwards. Number formats are missing here because they are
// matched by id, not by position.
const std::array<ListKind, 4>& positional_lists() {
  static const std::array<ListKind, 4> kinds = {
      list_kind<&Stylesheet::fonts, &Font::eq, write_font, write_fonts>("fonts", "font"),
      list_kind<&Stylesheet::fills, &Fill::eq, write_fill, write_fills>("fills", "fill"),
      list_kind<&Stylesheet::borders, &Border::eq, write_border, write_borders>("borders", "border"),
      list_kind<&Stylesheet::cell_xfs, &CellFormat::eq, write_xf, write_cell_xfs>("cellXfs", "xf"),
  };
  return kinds;
}

// Runs the callback on an empty writer and returns its text, a fragment without an XML
// declaration.
std::string generated(const std::function<void(xml::Writer&)>& write) {
  xml::Writer w;
  write(w);
  return w.take();
}

// The list element rebuilt from its authored form: piece k is authored item `keep(k)` when that
// says one, else the generated item, and count is the model's length.
Result<std::string, PackageError> rebuild_list(const TemplateChild& authored, std::string_view item, size_t n,
                                               const std::function<const TemplateChild*(
                                                   const std::vector<const TemplateChild*>&, size_t)>& keep,
                                               const std::function<void(xml::Writer&, size_t)>& write_item) {
  // The authored list is cut up again as a template of its own, so its items can be taken as raw
  // text; an error in the scan ends the save step.
  PartTemplate list = QX_TRY(package::scan_part_template(authored.raw));
  std::vector<const TemplateChild*> items = package::collect_template_children(list, item);
  std::vector<std::string> pieces;
  pieces.reserve(n);
  for (size_t k = 0; k < n; ++k) {
    // A kept item goes in with its raw text, which preserves attributes and children the model
    // does not hold.
    if (const TemplateChild* kept = keep(items, k)) {
      pieces.emplace_back(kept->raw);
      continue;
    }
    std::string fresh = generated([&](xml::Writer& w) { write_item(w, k); });
    // Only generated items are fitted to the authored list; kept ones were cut from it and already
    // suit it.
    std::string piece = QX_TRY(package::qualify_fragment(list, fresh));
    pieces.push_back(std::move(piece));
  }
  // The loop makes one piece for each k below n, so this count agrees with the items: an authored
  // list of 3 with 5 entries in the model gets 5 pieces and a count of 5.
  const package::AttributeChange count{"count", std::to_string(n)};
  return package::write_part_with_child_list(list, item, pieces, std::span(&count, 1));
}

// numFmt items are found by id: an authored one is kept when it reads as the model's format.
const TemplateChild* authored_num_fmt(const std::vector<const TemplateChild*>& items, const CustomNumberFormat& f) {
  // The first match wins, whatever its position: when the format with id 164 is removed, the one
  // with id 165 is still found though its index in the model went down by one. An item with
  // unreadable attributes, or without one of the two, is passed over and its format is generated.
  for (const TemplateChild* c : items) {
    auto attrs = package::fragment_attributes(c->raw);
    if (!attrs.ok()) continue;
    const std::string* id = attribute_value(*attrs, "numFmtId");
    const std::string* code = attribute_value(*attrs, "formatCode");
    if (id && code && read::parse_u16(*id) == f.id && *code == f.code) return c;
  }
  return nullptr;
}

// Has three results: none leaves the authored colors as they stand, an entry without text drops
// the element, and an entry with text replaces it.
Result<std::optional<ChildReplacement>, PackageError> palette_entry(const Stylesheet& styles, const Stylesheet& source,
                                                                    const PartTemplate& authored) {
  // Compared with the palette as read, so an untouched palette never causes a rewrite.
  if (styles.indexed_colors == source.indexed_colors) return std::optional<ChildReplacement>();
  const std::vector<std::string>& palette = styles.indexed_colors;
  const TemplateChild* colors = package::find_template_child(authored, "colors");
  if (!colors) {
    std::optional<std::string> text;
    if (!palette.empty()) text = generated([&](xml::Writer& w) { write_colors(w, palette); });
    return std::optional<ChildReplacement>(ChildReplacement{"colors", std::move(text)});
  }
  // The element can hold more than the palette, such as recently used colours, so only
  // indexedColors is exchanged inside it. An emptied palette takes out that inner element and
  // keeps the outer one.
  PartTemplate t = QX_TRY(package::scan_part_template(colors->raw));
  std::optional<std::string> inner;
  if (!palette.empty()) inner = generated([&](xml::Writer& w) { write_indexed_colors(w, palette); });
  const ChildReplacement entry{"indexedColors", std::move(inner)};
  std::string text = QX_TRY(package::write_part_from_template(t, std::span(&entry, 1), colors_child_order));
  return std::optional<ChildReplacement>(ChildReplacement{"colors", std::move(text)});
}

// The Normal cell style over the first font, fill and border. Readers that take the look of a
// cell without a style from the Normal style (LibreOffice) would show their own default font
// without it; Excel takes the first font either way.
void write_normal_style_xf(xml::Writer& w, const Stylesheet& s) {
  // fontId is written without a check because the caller comes here only with at least one font;
  // fill and border are named only when an entry 0 exists to point at.
  w.open("cellStyleXfs");
  w.attr("count", "1");
  w.close();
  w.open("xf");
  w.attr("numFmtId", "0");
  w.attr("fontId", "0");
  if (!s.fills.empty()) w.attr("fillId", "0");
  if (!s.borders.empty()) w.attr("borderId", "0");
  w.close_empty();
  w.end("cellStyleXfs");
}

// The xfId of 0 points at the single xf from write_normal_style_xf, so the two must be written
// under the same condition. The builtinId of 0 marks the built-in Normal style.
void write_normal_style(xml::Writer& w) {
  w.open("cellStyles");
  w.attr("count", "1");
  w.close();
  w.open("cellStyle");
  w.attr("name", "Normal");
  w.attr("xfId", "0");
  w.attr("builtinId", "0");
  w.close_empty();
  w.end("cellStyles");
}

}  // namespace

// The rank of a child in the sequence the spreadsheet schema demands: fonts gives 1, dxfs gives 7,
// and a name not in the table gives kUnranked.
uint64_t stylesheet_child_order(std::string_view name) {
  static constexpr std::string_view kOrder[] = {"numFmts",      "fonts",   "fills",      "borders",
                                                "cellStyleXfs", "cellXfs", "cellStyles", "dxfs",
                                                "tableStyles",  "colors",  "extLst"};
  for (uint64_t i = 0; i < std::size(kOrder); ++i)
    if (kOrder[i] == name) return i;
  return package::kUnranked;
}

// The palette ranks before whatever else stands in colors.
uint64_t colors_child_order(std::string_view name) { return name == "indexedColors" ? 0 : 1; }

std::string write_fresh_stylesheet(const Stylesheet& s, std::string_view ns) {
  xml::Writer w;
  w.declaration();
  w.open("styleSheet");
  w.attr("xmlns", ns);
  w.close();
  // The calls from here on must keep the sequence of stylesheet_child_order, as nothing sorts the
  // output of a fresh part.
  write_num_fmts(w, s.num_fmts);
  write_fonts(w, s.fonts);
  write_fills(w, s.fills);
  write_borders(w, s.borders);
  if (!s.fonts.empty()) write_normal_style_xf(w, s);
  write_cell_xfs(w, s.cell_xfs);
  if (!s.fonts.empty()) write_normal_style(w);
  if (!s.indexed_colors.empty()) write_colors(w, s.indexed_colors);
  w.end("styleSheet");
  return w.take();
}

Result<std::string, PackageError> write_stylesheet_from_template(const Stylesheet& styles, const Stylesheet& source,
                                                                 const PartTemplate& authored) {
  std::vector<ChildReplacement> entries;

  // Adds one replacement for a list. With n of 0 the text stays none, which removes the element;
  // with an authored element it is rebuilt; otherwise the list is generated whole.
  auto list_entry = [&](std::string_view list, size_t n, const std::function<void(xml::Writer&)>& write_list,
                        auto rebuild) -> Result<void, PackageError> {
    std::optional<std::string> text;
    const TemplateChild* child = n > 0 ? package::find_template_child(authored, list) : nullptr;
    if (child) text = QX_TRY(rebuild(*child));
    else if (n > 0) text = generated(write_list);
    entries.push_back({std::string(list), std::move(text)});
    return {};
  };

  QX_CHECK(list_entry("numFmts", styles.num_fmts.size(),
                      [&](xml::Writer& w) { write_num_fmts(w, styles.num_fmts); },
                      [&](const TemplateChild& child) {
                        return rebuild_list(
                            child, "numFmt", styles.num_fmts.size(),
                            [&](const auto& items, size_t k) { return authored_num_fmt(items, styles.num_fmts[k]); },
                            [&](xml::Writer& w, size_t k) { write_num_fmt(w, styles.num_fmts[k]); });
                      }));

  for (const ListKind& kind : positional_lists()) {
    // The length as read. Entries of the model from index m on were added since, so no authored
    // item can stand for them.
    const size_t m = kind.size(source);
    QX_CHECK(list_entry(kind.list, kind.size(styles), [&](xml::Writer& w) { kind.write_list(w, styles); },
                        [&](const TemplateChild& child) {
                          return rebuild_list(
                              child, kind.item, kind.size(styles),
                              [&](const auto& items, size_t k) -> const TemplateChild* {
                                // The authored item is kept only while the model's entry is the one
                                // read there and that item is what it was read from.
                                if (k >= m || k >= items.size() || !kind.same(styles, k, source, k)) return nullptr;
                                // The second test guards the pairing by position: an item the
                                // reader passed over or took differently would shift the later
                                // ones, and item k would then not be what entry k was read from.
                                auto alone = read_alone(kind.list, items[k]->raw);
                                if (!alone || kind.size(*alone) != 1 || !kind.same(source, k, *alone, 0)) return nullptr;
                                return items[k];
                              },
                              [&](xml::Writer& w, size_t k) { kind.write_item(w, styles, k); });
                        }));
  }

  // No replacement is added when the palette is unchanged, so the authored colors stay.
  if (auto colors = QX_TRY(palette_entry(styles, source, authored))) entries.push_back(std::move(*colors));
  return package::write_part_from_template(authored, entries, stylesheet_child_order);
}

Result<void, PackageError> write_styles_part(SavePlan& plan, const std::optional<std::string>& source_name,
                                             const std::optional<std::string>& planned_name,
                                             const package::SourcePackage& source, const Stylesheet& styles,
                                             std::string_view ns) {
  // The old name is retired when the part is renamed or no longer wanted. This stands before the
  // early return, otherwise a dropped part would stay in the package.
  if (source_name && (!planned_name || *source_name != *planned_name)) remove_planned_part(plan, *source_name);
  if (!planned_name) return {};
  // The comparison stylesheet comes from the same source package as the template, as the pairing
  // of entries with authored items requires. The namespace matters only for a fresh part.
  std::string bytes = source.styles_template
                          ? QX_TRY(write_stylesheet_from_template(styles, source.model.styles, *source.styles_template))
                          : write_fresh_stylesheet(styles, ns);
  return add_generated_part(plan, *planned_name, std::move(bytes));
}

}  // namespace qx::write
