/*
 * Rebuilds an XML part as text from its template, copying unreplaced children byte for byte. One
 * path merges named replacements: write_from_template gathers them in a map, ranks the template's
 * children, then walks those children while Merge tracks what is already written and where the
 * split falls. The other path swaps one repeated child for a list of fragments and can first
 * rebuild the root start tag. The template is only read, and a failure comes back as an error
 * without partial text.
 */
#include "package/write.h"

#include <algorithm>
#include <map>
#include <unordered_set>

#include "opc/caps.h"
#include "package/names.h"
#include "read/stream.h"
#include "xml/namespaces.h"
#include "xml/text.h"
#include "xml/writer.h"

namespace qx::package {

namespace {

using read::xml_error;

// Views of the callers' texts, or of their qualified copies.
using Replacements = std::map<std::string, std::optional<std::string_view>, std::less<>>;

// The state of one merge. `written` holds views of the map's keys, so the map must outlive this
// object and keep its entries; std::map does not move a key once it is inserted. Each entry is
// written once, at the first place that claims it.
struct Merge {
  const Replacements& map;
  const ChildOrder& order;
  const std::unordered_set<std::string_view>& present;
  std::string_view split;  // the replacement whose place is recorded
  std::unordered_set<std::string_view> written;
  std::string out;
  std::optional<size_t> split_at;

  bool not_yet_written(std::string_view k) const { return !written.contains(k); }
  // A name the template already has waits for its own child, so only absent names are slotted in
  // by rank. With children of rank 2 and 5, an absent name of rank 3 fails 3 < 2 and passes 3 < 5,
  // so it lands just before the second child.
  bool belongs_before_child(std::string_view k, uint64_t r) const {
    return !present.contains(k) && not_yet_written(k) && order(k) < r;
  }
  void write(const Replacements::value_type& e) {
    // An entry without text still counts as written, which is how a dropped child stays dropped.
    // The split offset is taken before the append, so it marks where the replacement starts.
    written.insert(e.first);
    if (e.first == split) split_at = out.size();
    if (e.second) out += *e.second;
  }
  // `pick` over names in name order, written sorted by rank (stable).
  template <class Pick>
  void write_ranked(Pick pick) {
    // Collected first and written after, because `write` changes the set that `pick` may read.
    // kUnranked is the largest rank, so names outside the schema sequence come last.
    std::vector<std::pair<uint64_t, const Replacements::value_type*>> todo;
    for (const auto& e : map)
      if (pick(e.first)) todo.emplace_back(order(e.first), &e);
    std::stable_sort(todo.begin(), todo.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [rank, e] : todo) write(*e);
  }
  void write_remaining_replacements() {
    write_ranked([&](std::string_view k) { return not_yet_written(k); });
  }
};

// Local names of the root-namespace elements inside the branches of an AlternateContent child.
Result<std::vector<std::string>, PackageError> wrapped_names(const PartTemplate& t, const TemplateChild& child) {
  // The child's raw bytes may use prefixes declared only on the template's root, so they are
  // wrapped in an element that repeats those declarations. Without them such prefixes would not
  // resolve.
  std::string doc = "<mcRoot";
  for (const NamespaceDeclaration& d : t.root_namespace_declarations) {
    doc += d.prefix ? " xmlns:" + *d.prefix + "=\"" : std::string(" xmlns=\"");
    xml::append_attribute(doc, d.uri);
    doc += '"';
  }
  doc += '>';
  doc += child.raw;
  doc += "</mcRoot>";
  xml::Tokenizer reader(doc, {xml::EmptyTags::Whole, 0});
  xml::Namespaces scopes(true);
  std::vector<std::string> names;
  // Number of open elements. The wrapper is met at 0, the child itself at 1, a branch at 2 and the
  // contents of a branch at 3, so only those direct contents are collected.
  uint32_t count = 0;
  for (;;) {
    auto ev = reader.next();
    if (!ev.ok()) return Err{xml_error(ev.error())};
    if (ev->kind == xml::EventKind::Eof) return names;
    bool start = ev->kind == xml::EventKind::Start, empty = ev->kind == xml::EventKind::Empty;
    if (start || empty) {
      // Pushed before the name is resolved, since an element's own xmlns attributes apply to
      // itself. An empty element has no end event, so its scope is popped below at once.
      auto pushed = scopes.push(*ev);
      if (!pushed.ok()) return Err{xml_error(pushed.error())};
      if (count == 3 && namespace_key(scopes, ev->name) == t.root_namespace) {
        size_t colon = ev->name.find(':');
        names.push_back(lossy_utf8(colon == std::string_view::npos ? ev->name : ev->name.substr(colon + 1)));
      }
      if (empty) {
        scopes.pop();
      } else if (++count > kMaxXmlDepth) {
        return Err{PackageError::of(PackageErrorKind::DepthExceeded)};
      }
    } else if (ev->kind == xml::EventKind::End) {
      scopes.pop();
      if (count > 0) --count;
    }
  }
}

// Two absent keys compare equal, so children of a part without namespaces match too.
bool in_root_namespace(const PartTemplate& t, const TemplateChild& c) { return c.ns == t.root_namespace; }

bool is_alternate_content(const PartTemplate& t, const TemplateChild& c) {
  return !in_root_namespace(t, c) && c.local_name == "AlternateContent";
}

}  // namespace

// Unprefixed elements may fall outside a prefixed root's namespace, so they are adapted in one of
// two ways. If the prefix has a known URI, each outermost element declares it as the default
// namespace. If not, there is nothing to declare, and the prefix is put on the names instead: with
// prefix x, a becomes x:a.
Result<std::string, PackageError> qualify_fragment(const PartTemplate& t, std::string_view fragment) {
  if (!t.root_prefix) return std::string(fragment);
  bool undeclared = !t.root_namespace || t.root_namespace->starts_with('\0');
  xml::Tokenizer reader(fragment, {xml::EmptyTags::Whole, 0});
  std::string out;
  out.reserve(fragment.size() + fragment.size() / 4);
  size_t depth = 0;
  for (;;) {
    auto ev = reader.next();
    if (!ev.ok()) return Err{xml_error(ev.error())};
    if (ev->kind == xml::EventKind::Eof) return out;
    std::string_view bytes = fragment.substr(ev->begin, ev->end - ev->begin);
    bool start = ev->kind == xml::EventKind::Start, empty = ev->kind == xml::EventKind::Empty;
    bool end = ev->kind == xml::EventKind::End;
    if (undeclared && (start || empty || end)) {
      // The name starts after one byte in a start or empty tag and after two in an end tag. End
      // tags are changed along with start tags, or the pairs would no longer match. A name with a
      // colon keeps its own prefix.
      size_t name_at = end ? 2 : 1;
      out.append(bytes.substr(0, name_at));
      if (ev->name.find(':') == std::string_view::npos) out.append(*t.root_prefix).append(":");
      out.append(bytes.substr(name_at));
    } else if (!undeclared && (start || empty) && depth == 0) {
      // An empty tag closes with two bytes and a start tag with one; the declaration goes in just
      // before them. Inner elements inherit it, so only depth 0 is touched.
      size_t close = bytes.size() - (empty ? 2 : 1);
      out.append(bytes.substr(0, close));
      out += " xmlns=\"";
      xml::append_attribute(out, t.root_namespace ? *t.root_namespace : std::string());
      out += '"';
      out.append(bytes.substr(close));
    } else {
      out.append(bytes);
    }
    if (start) ++depth;
    if (end && depth > 0) --depth;
  }
}

namespace {

Result<std::pair<std::string, std::optional<size_t>>, PackageError> write_from_template(
    const PartTemplate& t, std::span<const ChildReplacement> replacements, const ChildOrder& order,
    std::string_view split) {
  // The values are views, so `replacements` must stay alive through the merge. When a name is
  // given twice, the later entry wins.
  Replacements map;
  for (const ChildReplacement& r : replacements)
    map[r.local_name] = r.text ? std::optional<std::string_view>(*r.text) : std::nullopt;
  std::vector<std::string> qualified;
  qualified.reserve(map.size());  // never moved: the map views them
  if (t.root_prefix)
    for (auto& [name, text] : map)
      if (text) text = qualified.emplace_back(QX_TRY(qualify_fragment(t, *text)));

  std::unordered_set<std::string_view> present;
  for (const TemplateChild& c : t.children)
    if (in_root_namespace(t, c)) present.insert(c.local_name);

  // Children that keep kUnranked draw no insertions before them.
  std::vector<uint64_t> ranks(t.children.size(), kUnranked);
  std::optional<size_t> last_ranked;
  for (size_t i = 0; i < t.children.size(); ++i) {
    const TemplateChild& c = t.children[i];
    if (in_root_namespace(t, c)) {
      ranks[i] = order(c.local_name);
    } else if (is_alternate_content(t, c)) {
      // An AlternateContent child takes the lowest rank among the elements it wraps: with ranks 7
      // and 4, an absent name of rank 3 goes before it and one of rank 5 does not. Replacing a
      // wrapped name is refused, since a new element at root level would leave the one in the
      // branch in place.
      for (const std::string& w : QX_TRY(wrapped_names(t, c))) {
        if (map.contains(w)) return Err{PackageError::unsupported_edit(w + " lives inside an mc:AlternateContent branch")};
        ranks[i] = std::min(ranks[i], order(w));
      }
    }
    if (ranks[i] != kUnranked) last_ranked = i;
  }

  Merge m{map, order, present, split, {}, {}, {}};
  // Each map entry is written exactly once, so this sum is the length of the output and the string
  // need not grow.
  size_t size = t.head.size() + t.trailing.size() + t.tail.size();
  // A replaced child's own text is not written: room for it would be a large sheetData's size.
  for (const TemplateChild& c : t.children)
    size += c.leading.size() + (in_root_namespace(t, c) && map.contains(c.local_name) ? 0 : c.raw.size());
  for (const auto& [name, text] : map) size += text ? text->size() : 0;
  m.out.reserve(size);
  m.out += t.head;
  for (size_t i = 0; i < t.children.size(); ++i) {
    const TemplateChild& c = t.children[i];
    m.out += c.leading;
    if (ranks[i] != kUnranked) {
      uint64_t r = ranks[i];
      m.write_ranked([&](std::string_view k) { return m.belongs_before_child(k, r); });
    }
    auto it = in_root_namespace(t, c) ? map.find(c.local_name) : map.end();
    if (it != map.end()) {
      // Of repeated children with a replaced name, at most the first gives way to the replacement.
      // The others vanish, though their leading text stays.
      if (m.not_yet_written(it->first)) m.write(*it);
    } else {
      m.out += c.raw;
    }
    // No later child has a rank to compare with, so whatever is left goes here, ahead of the
    // unranked children that follow.
    if (last_ranked && i == *last_ranked) m.write_remaining_replacements();
  }
  m.out += t.trailing;
  // Finds entries only when no child was ranked, as in a root without children.
  m.write_remaining_replacements();
  m.out += t.tail;
  return std::pair{std::move(m.out), m.split_at};
}

}  // namespace

Result<std::string, PackageError> write_part_from_template(const PartTemplate& t,
                                                           std::span<const ChildReplacement> replacements,
                                                           const ChildOrder& order) {
  return QX_TRY(write_from_template(t, replacements, order, {})).first;
}

Result<std::optional<SplitPart>, PackageError> write_part_around(const PartTemplate& t,
                                                                 std::span<const ChildReplacement> replacements,
                                                                 const ChildOrder& order, std::string_view child) {
  if (t.root_prefix) return std::optional<SplitPart>();
  auto [text, at] = QX_TRY(write_from_template(t, replacements, order, child));
  if (!at) return std::optional<SplitPart>();
  // With no root prefix the replacement went in unqualified, so its length in the output is that
  // of the given text. At offset 100 with 20 bytes, `before` holds bytes 0 to 99 and `after`
  // starts at 120.
  size_t own = 0;
  for (const ChildReplacement& r : replacements)
    if (r.local_name == child && r.text) own = r.text->size();
  return std::optional<SplitPart>(SplitPart{text.substr(0, *at), text.substr(*at + own)});
}

Result<std::string, PackageError> write_part_with_child_list(const PartTemplate& t, std::string_view child,
                                                             std::span<const std::string> fragments,
                                                             std::span<const AttributeChange> changes) {
  std::string head = t.head;
  if (!changes.empty()) {
    xml::Tokenizer reader(t.head, {xml::EmptyTags::Whole, 0});
    for (;;) {
      auto ev = reader.next();
      if (!ev.ok()) return Err{xml_error(ev.error())};
      if (ev->kind == xml::EventKind::Eof) return Err{PackageError::malformed("xml template root start is missing")};
      if (ev->kind != xml::EventKind::Start) continue;
      std::vector<RawAttribute> attrs = QX_TRY(collect_attributes(*ev));
      for (const AttributeChange& c : changes) set_attribute(attrs, c.name, c.name, c.value);
      // Only the start tag is rebuilt; the bytes before it are kept. Attributes come back with one
      // space and double quotes each, so the tag's original spacing is lost.
      std::string tag = "<" + t.root_name;
      for (const RawAttribute& a : attrs) {
        tag += ' ';
        tag += a.name;
        tag += "=\"";
        xml::append_attribute(tag, a.value);
        tag += '"';
      }
      tag += '>';
      head = t.head.substr(0, ev->begin) + tag + t.head.substr(ev->end);
      break;
    }
  }
  // Surplus fragments follow the last match. With two matches and four fragments, two replace the
  // matches and two come after the second; with three matches and two fragments, the third match
  // is dropped.
  std::optional<size_t> last_match;
  for (size_t i = 0; i < t.children.size(); ++i)
    if (t.children[i].local_name == child && in_root_namespace(t, t.children[i])) last_match = i;

  std::string out;
  size_t size = head.size() + t.trailing.size() + t.tail.size();
  for (const TemplateChild& c : t.children) size += c.leading.size() + c.raw.size();
  for (const std::string& f : fragments) size += f.size();
  out.reserve(size);
  out += head;
  size_t next = 0;
  // `next` is shared with the loop below, so a fragment is written once and a repeated call adds
  // nothing.
  auto write_rest = [&] {
    for (; next < fragments.size(); ++next) out += fragments[next];
  };
  for (size_t i = 0; i < t.children.size(); ++i) {
    const TemplateChild& c = t.children[i];
    out += c.leading;
    // Without a match the whole list goes before the first child, after its leading text.
    if (!last_match) write_rest();
    if (c.local_name == child && in_root_namespace(t, c)) {
      if (next < fragments.size()) out += fragments[next++];
    } else {
      out += c.raw;
    }
    if (last_match && i == *last_match) write_rest();
  }
  out += t.trailing;
  // Adds something only for a template without children; otherwise the loop has used up the list.
  write_rest();
  out += t.tail;
  return out;
}

// The attribute found keeps its name as written, prefix included; only its value changes.
void set_attribute(std::vector<RawAttribute>& attrs, std::string_view match, std::string_view append_name,
                   std::string_view value) {
  for (RawAttribute& a : attrs) {
    if (xml::local_name(a.name) == match) {
      a.value.assign(value);
      return;
    }
  }
  attrs.push_back({std::string(append_name), std::string(value)});
}

// Unlike set_attribute, which stops at the first match, this drops each attribute with that local
// name.
void remove_attribute(std::vector<RawAttribute>& attrs, std::string_view local) {
  std::erase_if(attrs, [&](const RawAttribute& a) { return xml::local_name(a.name) == local; });
}

}  // namespace qx::package
