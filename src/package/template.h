// Part templates: a retained XML part cut into the bytes around its root's children and one
// record per root child, so that a save can replace a few children and copy the rest.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/pages.h"
#include "base/result.h"
#include "opc/error.h"
#include "opc/part_bytes.h"
#include "read/stream.h"
#include "xml/tokenizer.h"

namespace qx::package {

// Namespace keys: the bound URI; absent without prefix and default namespace; NUL followed by
// the prefix when the prefix is not declared in the scanned text.
using NamespaceKey = std::optional<std::string>;

struct NamespaceDeclaration {
  std::optional<std::string> prefix;  // absent for xmlns="..."
  std::string uri;  // references resolved

  bool operator==(const NamespaceDeclaration&) const = default;
};

struct TemplateText;

// A child's texts point into the text its template was scanned from, which every copy of the
// template keeps alive: a child is valid as long as one of them lives.
struct TemplateChild {
  std::string_view leading;  // from the previous child's end (or the root start tag) to this "<"
  std::string_view local_name;  // after the first ":"
  std::string_view raw;  // the element as written
  std::optional<std::string_view> ns;  // the namespace key

  bool operator==(const TemplateChild&) const = default;
};

struct PartTemplate {
  std::string head;  // through the ">" of the root start tag
  pages::Vector<TemplateChild> children;  // a shared-string part has one per string
  std::string trailing;  // after the last child, up to the root end tag
  std::string tail;  // from the root end tag to the end
  std::string root_name;
  std::vector<NamespaceDeclaration> root_namespace_declarations;
  std::optional<std::string> root_prefix;  // before the last ":" of root_name
  NamespaceKey root_namespace;
  std::shared_ptr<const TemplateText> text;  // what the children point into

  // By content: two scans of equal texts are equal.
  bool operator==(const PartTemplate& o) const {
    return head == o.head && children == o.children && trailing == o.trailing && tail == o.tail &&
           root_name == o.root_name && root_namespace_declarations == o.root_namespace_declarations &&
           root_prefix == o.root_prefix && root_namespace == o.root_namespace;
  }
};

// `text` is a part's bytes as stored, or the raw text of a child of another template; the
// template keeps a copy of it.
Result<PartTemplate, PackageError> scan_part_template(std::string_view text);
// The same sharing the part's bytes instead of copying them. A child whose content and end tag
// are one of `read`, views of these very bytes that a reader went through without a fault, is
// not read again.
Result<PartTemplate, PackageError> scan_shared_part_template(const PartBytes& text,
                                                           std::span<const std::string_view> read = {});

// Whether t's children point into `bytes`.
bool template_views(const PartTemplate& t, const PartBytes& bytes);

// A copy of `t` whose children point into its bytes as held now, inflating them again when they
// were let go: a template outlives the release of its shared bytes this way, but is read only
// through this copy.
PartTemplate template_on_held_bytes(const PartTemplate& t);
// The same, but bytes that were let go are inflated into a copy for this template alone, and
// stay let go for every other holder.
PartTemplate template_at_hand(const PartTemplate& t);
// The bytes the template's children point into; none for a template of no text.
const PartBytes* template_bytes(const PartTemplate& t);

// Children with this local name in the root's namespace.
const TemplateChild* find_template_child(const PartTemplate& t, std::string_view local_name);
std::vector<const TemplateChild*> collect_template_children(const PartTemplate& t, std::string_view local_name);

// The attributes of the first element of a fragment.
Result<std::vector<RawAttribute>, PackageError> fragment_attributes(std::string_view text);

// The xmlns attributes of a start tag, in written order.
Result<std::vector<NamespaceDeclaration>, PackageError> collect_namespace_declarations(const xml::Event& tag);

}  // namespace qx::package
