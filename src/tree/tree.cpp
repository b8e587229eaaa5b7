/*
 * Builds an element tree from tokenizer events, resolving namespaces and merging text on the way.
 * Open elements wait on a stack: open() pushes one, add_text() fills the innermost, and close()
 * moves it into its parent or makes it the root. Depth, units and text bytes are each limited, and
 * running out fails the parse. The entry points add decoding, and one of them charges a budget
 * that several parts share.
 */
#include "tree/tree.h"

#include <algorithm>

#include "base/text.h"
#include "opc/caps.h"
#include "read/stream.h"
#include "xml/text.h"
#include "xml/tokenizer.h"

namespace qx::tree {

namespace {

using read::xml_error;
PackageError too_large() { return PackageError::of(PackageErrorKind::TreeTooLarge); }

struct Binding {
  std::string_view prefix;  // empty for the default namespace
  bool is_default;
  SharedText uri;  // null for an empty name
};

// Serves one parse: run() moves the root out and leaves the counters spent.
class Parser {
 public:
  Parser(std::string_view text, uint64_t allowance) : text_(text), units_(allowance), allowance_(allowance) {}

  Result<XmlTree, PackageError> run() {
    xml::Tokenizer reader(text_, {xml::EmptyTags::Whole, 0});
    for (;;) {
      // Taken before the event is read, so at an end tag it is the offset where that tag begins,
      // which close() records as content_end.
      size_t before = reader.position();
      auto ev = reader.next();
      if (!ev.ok()) {
        if (ev.error().kind == xml::ErrorKind::UnmatchedEndTag)
          return Err{PackageError::malformed("unbalanced end tag")};
        return Err{xml_error(ev.error())};
      }
      switch (ev->kind) {
        case xml::EventKind::Start:
        case xml::EventKind::Empty: {
          QX_CHECK(open(*ev, reader.position()));
          // A self-closing tag arrives as one event with no End to follow, so it is closed at
          // once.
          if (ev->kind == xml::EventKind::Empty) QX_CHECK(close(reader.position()));
          break;
        }
        case xml::EventKind::End:
          if (open_.empty()) return Err{PackageError::malformed("unbalanced end tag")};
          QX_CHECK(close(before));
          break;
        case xml::EventKind::Text:
        case xml::EventKind::CData:
          QX_CHECK(add_text(ev->body));
          break;
        case xml::EventKind::Ref: {
          if (open_.empty()) break;
          scratch_.clear();
          if (!xml::append_reference(ev->name, scratch_))
            return Err{PackageError::malformed("unresolvable entity &" + text::shown(ev->name) + ";")};
          QX_CHECK(add_text(scratch_));
          break;
        }
        case xml::EventKind::DocType:
          return Err{PackageError::malformed("doctype is not accepted")};
        case xml::EventKind::Comment:
        case xml::EventKind::Decl:
        case xml::EventKind::PI:
          break;
        case xml::EventKind::Eof:
          if (!open_.empty()) return Err{PackageError::malformed("unclosed element")};
          if (!has_root_) return Err{PackageError::malformed("no root element")};
          return XmlTree{std::move(root_), allowance_ - units_};
      }
    }
  }

 private:
  // Declarations are collected in a first pass, before any name is resolved, because they apply to
  // their own tag wherever they stand in it. The element and its attributes are then resolved in a
  // second pass.
  Result<void, PackageError> open(const xml::Event& tag, size_t after) {
    if (open_.size() >= kMaxXmlDepth) return Err{PackageError::of(PackageErrorKind::DepthExceeded)};
    // Remembers how many bindings were in scope, so close() can cut the list back and drop this
    // element's declarations.
    scopes_.push_back(bindings_.size());
    std::vector<xml::Attribute>& attrs = attrs_;
    attrs.clear();
    if (!tag.body.empty()) {
      xml::AttributeReader reader(tag);
      xml::Attribute a;
      for (;;) {
        auto more = reader.next(a);
        if (!more.ok()) return Err{xml_error(more.error())};
        if (!*more) break;
        attrs.push_back(a);
        bool is_default = a.name == "xmlns";
        if (!is_default && !(a.name.size() > 6 && a.name.starts_with("xmlns:"))) continue;
        std::string uri;
        auto r = xml::unescape(a.raw_value, uri);
        if (!r.ok()) return Err{xml_error(r.error())};
        // One string per declaration, shared by the names resolved through it. An empty name is
        // stored as a null binding, not skipped, so that it hides an outer default.
        SharedText shared = uri.empty() ? nullptr : std::make_shared<const std::string>(std::move(uri));
        bindings_.push_back({is_default ? std::string_view() : a.name.substr(6), is_default, std::move(shared)});
      }
    }
    // An element with two attributes costs three units; with an allowance of 2 it fails at the
    // second attribute. Namespace declarations count as attributes.
    if (units_ == 0) return Err{too_large()};
    --units_;
    XmlNode el;
    el.name.assign(tag.name);
    size_t colon = tag.name.find(':');
    if (colon == std::string_view::npos) {
      const Binding* b = lookup({}, true);
      if (b) el.ns = b->uri;
    } else if (const Binding* b = lookup(tag.name.substr(0, colon), false)) {
      el.ns = b->uri;
    }
    const Binding* d = lookup({}, true);
    // Tells a default namespace that was emptied from one never declared: both leave ns null, but
    // only the first sets this flag. Descendants get it too, since lookup still finds the binding.
    el.default_namespace_cleared = d && !d->uri;
    el.attributes.reserve(attrs.size());
    for (const xml::Attribute& a : attrs) {
      if (units_ == 0) return Err{too_large()};
      --units_;
      XmlAttribute out;
      out.name.assign(a.name);
      auto r = xml::unescape(a.raw_value, out.value);
      if (!r.ok()) return Err{xml_error(r.error())};
      size_t c = a.name.find(':');
      if (c != std::string_view::npos)
        if (const Binding* b = lookup(a.name.substr(0, c), false)) out.ns = b->uri;
      el.attributes.push_back(std::move(out));
    }
    // Both ends start equal, which is final for a self-closing element; close() moves content_end
    // for the others.
    el.content_start = el.content_end = after;
    el.self_closing = tag.kind == xml::EventKind::Empty;
    open_.push_back(std::move(el));
    return {};
  }

  // Needs an open element: run() checks the stack at an end tag, and a self-closing tag was just
  // pushed.
  Result<void, PackageError> close(size_t end_tag_at) {
    XmlNode el = std::move(open_.back());
    open_.pop_back();
    bindings_.resize(scopes_.back());
    scopes_.pop_back();
    if (!el.self_closing) el.content_end = end_tag_at;
    if (!open_.empty()) {
      open_.back().children.push_back(std::move(el));
      return {};
    }
    // A second root is noticed only when it closes, after its content has been parsed and charged.
    if (has_root_) return Err{PackageError::malformed("more than one root element")};
    root_ = std::move(el);
    has_root_ = true;
    return {};
  }

  Result<void, PackageError> add_text(std::string_view s) {
    if (open_.empty() || s.empty()) return {};
    // Counts characters after references are resolved. This limit is separate from the units.
    if (s.size() > bytes_) return Err{too_large()};
    bytes_ -= s.size();
    auto& kids = open_.back().children;
    // Text, CDATA and references in a row extend one node. Comments add no node, so they do not
    // split a run either.
    if (kids.empty() || !kids.back().is_text) {
      XmlNode t;
      t.is_text = true;
      kids.push_back(std::move(t));
    }
    kids.back().text.append(s);
    return {};
  }

  // Searches from the newest binding back, so the innermost declaration wins. A found binding may
  // hold a null uri, which differs from finding none. The pointer is good only until bindings_
  // changes.
  const Binding* lookup(std::string_view prefix, bool is_default) const {
    for (size_t i = bindings_.size(); i-- > 0;) {
      const Binding& b = bindings_[i];
      if (b.is_default == is_default && (is_default || b.prefix == prefix)) return &b;
    }
    return nullptr;
  }

  std::string_view text_;
  uint64_t units_;
  uint64_t allowance_;
  uint64_t bytes_ = kMaxTreePartBytes;
  std::vector<XmlNode> open_;
  std::vector<Binding> bindings_;
  std::vector<size_t> scopes_;
  XmlNode root_;
  bool has_root_ = false;
  std::string scratch_;
  std::vector<xml::Attribute> attrs_;
};

}  // namespace

Result<XmlTree, PackageError> parse_tree(std::string_view text, uint64_t allowance) {
  return Parser(text, allowance).run();
}

// The tree owns its strings and outlives the decoded text, but its content offsets refer to that
// text, not to the stored bytes.
Result<XmlTree, PackageError> parse_part(std::string_view bytes) {
  DecodedPart part = QX_TRY(decode_part(bytes));
  return parse_tree(part.text, kMaxTreeUnits);
}

BudgetedParse parse_part_budgeted(TreeBudget& budget, std::string_view bytes) {
  using Outcome = BudgetedParse::Outcome;
  // Refused before anything is charged, so a smaller part can still be parsed afterwards.
  if (bytes.size() > budget.bytes) return {Outcome::BudgetExhausted, {}};
  // Spent before decoding, so an unreadable part costs its bytes too.
  budget.bytes -= bytes.size();
  uint64_t allowance = std::min<uint64_t>(budget.elements, kMaxTreeUnits);
  auto exhausted = [](const PackageError& e) {
    return e.kind == PackageErrorKind::DepthExceeded || e.kind == PackageErrorKind::TreeTooLarge;
  };
  auto part = decode_part(bytes);
  Result<XmlTree, PackageError> tree = part.ok() ? parse_tree(part->text, allowance)
                                                 : Result<XmlTree, PackageError>(Err{std::move(part).error()});
  if (tree.ok()) {
    budget.elements -= tree->used;
    return {Outcome::Parsed, std::move(tree).value()};
  }
  if (exhausted(tree.error())) {
    // A failed parse does not report the units it used, so the whole allowance is charged. With
    // 500 units left and a higher per-part cap, one part nested too deeply leaves 0.
    budget.elements -= allowance;
    return {Outcome::BudgetExhausted, {}};
  }
  // Other failures cost bytes but no units.
  return {Outcome::Unreadable, {}};
}

}  // namespace qx::tree
