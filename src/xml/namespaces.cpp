/*
 * Resolves prefixes against a stack of bindings whose prefix and URI texts lie end to end in one
 * string. Opening a scope records how many bindings exist, and closing it cuts both the list and
 * the string back to that mark. Lookups run from the newest binding to the oldest, so inner
 * declarations hide outer ones. Each push needs its own pop, even for a tag that declares nothing.
 */
#include "xml/namespaces.h"

#include "xml/text.h"

namespace qx::xml {

namespace {
constexpr std::string_view kXmlUri = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsUri = "http://www.w3.org/2000/xmlns/";
}  // namespace

Namespaces::Namespaces(bool xml_prefixes) {
  if (!xml_prefixes) return;
  for (auto [prefix, uri] : {std::pair{std::string_view("xml"), kXmlUri},
                             std::pair{std::string_view("xmlns"), kXmlnsUri}}) {
    // These bindings lie below every scope mark, so no pop removes them.
    Binding b{static_cast<uint32_t>(names_.size()), static_cast<uint32_t>(prefix.size()), 0, 0, false};
    names_.append(prefix);
    b.uri_at = static_cast<uint32_t>(names_.size());
    b.uri_len = static_cast<uint32_t>(uri.size());
    names_.append(uri);
    bindings_.push_back(b);
  }
}

Result<void, Error> Namespaces::push(const Event& tag) {
  scopes_.push_back(static_cast<uint32_t>(bindings_.size()));
  // Spares tags without declarations the attribute parse. The scope is already recorded, so the
  // matching pop still works.
  if (tag.body.find("xmlns") == std::string_view::npos) return {};
  AttributeReader attrs(tag);
  Attribute a;
  while (QX_TRY(attrs.next(a))) {
    bool is_default = a.name == "xmlns";
    if (!is_default && !(a.name.size() > 6 && a.name.starts_with("xmlns:"))) continue;
    std::string_view prefix = is_default ? std::string_view() : a.name.substr(6);
    // The result may point into scratch_, which the next declaration overwrites; it is copied into
    // names_ before that.
    std::string_view uri = QX_TRY(unescaped(a.raw_value, scratch_));
    Binding b{static_cast<uint32_t>(names_.size()), static_cast<uint32_t>(prefix.size()), 0, 0,
              is_default};
    names_.append(prefix);
    b.uri_at = static_cast<uint32_t>(names_.size());
    b.uri_len = static_cast<uint32_t>(uri.size());
    names_.append(uri);
    bindings_.push_back(b);
  }
  return {};
}

void Namespaces::pop() {
  if (scopes_.empty()) return;
  uint32_t mark = scopes_.back();
  scopes_.pop_back();
  if (mark < bindings_.size()) {
    // Text is appended in binding order, so the scope's first prefix marks where all of its text
    // begins.
    names_.resize(bindings_[mark].prefix_at);
    bindings_.resize(mark);
  }
}

Resolved Namespaces::lookup(std::string_view prefix, bool is_default) const {
  for (size_t i = bindings_.size(); i-- > 0;) {
    const Binding& b = bindings_[i];
    if (b.is_default != is_default) continue;
    if (!is_default && std::string_view(names_).substr(b.prefix_at, b.prefix_len) != prefix) continue;
    // An empty URI ends the search: xmlns="" hides an outer default instead of falling through to
    // it.
    if (b.uri_len == 0) return {Resolved::Kind::None, {}, prefix};
    return {Resolved::Kind::Bound, std::string_view(names_).substr(b.uri_at, b.uri_len), prefix};
  }
  if (is_default) return {};
  return {Resolved::Kind::Unknown, {}, prefix};
}

Resolved Namespaces::element(std::string_view qname) const {
  size_t colon = qname.find(':');
  if (colon == std::string_view::npos) return lookup({}, true);
  return lookup(qname.substr(0, colon), false);
}

Resolved Namespaces::attribute(std::string_view qname) const {
  size_t colon = qname.find(':');
  if (colon == std::string_view::npos) return {};
  return lookup(qname.substr(0, colon), false);
}

bool Namespaces::default_cleared() const {
  for (size_t i = bindings_.size(); i-- > 0;)
    if (bindings_[i].is_default) return bindings_[i].uri_len == 0;
  return false;
}

}  // namespace qx::xml
