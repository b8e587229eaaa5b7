/*
 * Answers lookups over parsed element trees without changing them. Names are matched either
 * strictly, through strict_local and the namespace already resolved on the node, or loosely, by
 * the part xml::local_name returns with namespaces ignored. Returned views and pointers refer into
 * the nodes, attributes or names passed in, so those must outlive the result and stay unmodified.
 * Absence shows as nullopt or nullptr and carries no reason.
 */
#include "tree/query.h"

#include <algorithm>
#include <vector>

#include "chart/area.h"
#include "xml/text.h"

namespace qx::tree {

namespace {

struct Strict {
  bool valid = false;
  bool prefixed = false;
  std::string_view local;
};

// Accepts at most one colon with text on both sides: "a:b" gives local "b" and prefixed true, "b"
// gives itself and prefixed false. "", ":b", "a:" and "a:b:c" come back with valid false. Only
// colons are examined, not which characters a name may use.
Strict strict_local(std::string_view q) {
  size_t colon = q.find(':');
  if (colon == std::string_view::npos) return {!q.empty(), false, q};
  std::string_view local = q.substr(colon + 1);
  if (colon == 0 || local.empty() || local.find(':') != std::string_view::npos) return {};
  return {true, true, local};
}

bool listed(std::string_view ns, std::span<const std::string_view> namespaces) {
  return std::find(namespaces.begin(), namespaces.end(), ns) != namespaces.end();
}

// A null pointer, not an empty string, marks a name without a namespace. The view borrows the
// shared string.
NameState state_of(const SharedText& ns, bool cleared) {
  return {ns ? std::string_view(*ns) : std::string_view(), ns != nullptr, cleared};
}

}  // namespace

std::optional<std::string_view> local_name_in(std::string_view qname, NameState state,
                                              std::span<const std::string_view> namespaces, bool require_ns) {
  Strict s = strict_local(qname);
  if (!s.valid) return std::nullopt;
  // A resolved namespace decides alone: outside the list, a matching local part does not help.
  if (state.has_ns) {
    if (listed(state.ns, namespaces)) return s.local;
    return std::nullopt;
  }
  // Without a namespace, "sheet" passes when require_ns is false, while "x:sheet" with an unbound
  // prefix fails.
  if (state.default_namespace_cleared) return std::nullopt;
  if (!s.prefixed && !require_ns) return s.local;
  return std::nullopt;
}

bool is_named(const XmlNode& element, std::span<const std::string_view> namespaces, std::string_view local) {
  if (!element.is_element()) return false;
  auto l = local_name_in(element.name, state_of(element.ns, element.default_namespace_cleared), namespaces, false);
  return l && *l == local;
}

bool attribute_is_named(const XmlAttribute& attr, std::span<const std::string_view> namespaces,
                        std::string_view local) {
  // The default namespace does not apply to attributes, so its cleared state is passed as false.
  auto l = local_name_in(attr.name, state_of(attr.ns, false), namespaces, false);
  return l && *l == local;
}

std::optional<std::string_view> attribute(std::span<const XmlAttribute> attrs, std::optional<std::string_view> prefix,
                                          std::string_view name) {
  if (prefix) {
    // The length test comes first because it keeps the index of the colon in range. With it the
    // match is exact without building a string: prefix "r" and name "id" admit only the four
    // characters "r:id".
    for (const XmlAttribute& a : attrs)
      if (a.name.size() == prefix->size() + 1 + name.size() && a.name.starts_with(*prefix) &&
          a.name[prefix->size()] == ':' && a.name.ends_with(name))
        return a.value;
  }
  // Also reached when a prefix was given but matched nothing.
  for (const XmlAttribute& a : attrs)
    if (a.name == name) return a.value;
  return std::nullopt;
}

std::optional<std::string_view> attribute_by_local_name(std::span<const XmlAttribute> attrs, std::string_view local) {
  for (const XmlAttribute& a : attrs)
    if (xml::local_name(a.name) == local) return a.value;
  return std::nullopt;
}

std::optional<std::string_view> relationship_attribute(std::span<const XmlAttribute> attrs, std::string_view ns,
                                                       std::string_view local) {
  for (const XmlAttribute& a : attrs) {
    // Compares the text, not the pointer, since two declarations of the same name hold separate
    // strings.
    if (!a.ns || *a.ns != ns) continue;
    Strict s = strict_local(a.name);
    if (s.valid && s.local == local) return a.value;
  }
  return std::nullopt;
}

size_t count_attributes_named(std::span<const XmlAttribute> attrs, std::string_view local) {
  return static_cast<size_t>(
      std::count_if(attrs.begin(), attrs.end(), [&](const XmlAttribute& a) { return xml::local_name(a.name) == local; }));
}

void append_text(const XmlNode& element, std::string& out) {
  for (const XmlNode& c : element.children) {
    if (c.is_text) out += c.text;
    else append_text(c, out);
  }
}

const XmlNode* find_element(std::span<const XmlNode> nodes, std::string_view local) {
  struct Frame {
    std::span<const XmlNode> nodes;
    size_t next;
  };
  std::vector<Frame> stack{{nodes, 0}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next == f.nodes.size()) {
      stack.pop_back();
      continue;
    }
    // The index advances before any push, because push_back may reallocate the stack and leave f
    // dangling. The node reference stays good, as it points into the tree.
    const XmlNode& n = f.nodes[f.next++];
    if (n.is_text) continue;
    if (xml::local_name(n.name) == local) return &n;
    // The given nodes are at depth 0; children are searched while their depth stays at most 64.
    if (!n.children.empty() && stack.size() <= 64) stack.push_back({n.children, 0});
  }
  return nullptr;
}

const XmlNode* alternate_content_choice(std::span<const XmlNode> children) {
  for (const XmlNode& c : children) {
    if (c.is_text) continue;
    std::string_view l = xml::local_name(c.name);
    if (l != "Choice" && l != "Fallback") continue;
    // A Choice without element children does not end the search; a later Choice or Fallback can
    // still answer.
    for (const XmlNode& g : c.children)
      if (g.is_element()) return &g;
  }
  return nullptr;
}

bool names_are_valid(const XmlNode& element) {
  std::vector<const XmlNode*> stack{&element};
  while (!stack.empty()) {
    const XmlNode* n = stack.back();
    stack.pop_back();
    if (!strict_local(n->name).valid) return false;
    for (const XmlAttribute& a : n->attributes)
      if (!strict_local(a.name).valid) return false;
    // Text nodes must stay off the stack: their empty name would fail strict_local. Reverse
    // pushing makes elements pop in document order.
    for (auto it = n->children.rbegin(); it != n->children.rend(); ++it)
      if (it->is_element()) stack.push_back(&*it);
  }
  return true;
}

std::optional<WorksheetSource> worksheet_source(std::span<const XmlAttribute> attrs) {
  for (const XmlAttribute& a : attrs) {
    std::string_view l = xml::local_name(a.name);
    // Matched loosely, so "r:id" rules the source out just as "id" does.
    if (l == "name" || l == "id") return std::nullopt;
  }
  // Yields a value for exactly one match; a second match counts as none, so an ambiguous attribute
  // is not settled by order.
  auto unique = [&](std::string_view local) -> std::optional<std::string_view> {
    std::optional<std::string_view> found;
    for (const XmlAttribute& a : attrs) {
      auto l = local_name_in(a.name, state_of(a.ns, false), kSpreadsheetNamespaces, false);
      if (!l || *l != local) continue;
      if (found) return std::nullopt;
      found = a.value;
    }
    return found;
  };
  auto sheet = unique("sheet");
  if (!sheet) return std::nullopt;
  auto ref = unique("ref");
  if (!ref) return std::nullopt;
  auto range = chart::parse_area(*ref);
  if (!range) return std::nullopt;
  return WorksheetSource{*sheet, *range};
}

}  // namespace qx::tree
