#include "package/template.h"

#include "opc/caps.h"
#include "package/names.h"
#include "read/stream.h"
#include "xml/namespaces.h"
#include "xml/text.h"

namespace qx::package {

namespace {

using read::xml_error;

struct Span {
  std::string local_name;
  size_t start, end;
  NamespaceKey ns;
};

}  // namespace

NamespaceKey namespace_key(const xml::Namespaces& scopes, std::string_view qname) {
  xml::Resolved r = scopes.element(qname);
  switch (r.kind) {
    case xml::Resolved::Kind::Bound: return lossy_utf8(r.uri);
    case xml::Resolved::Kind::Unknown: return std::string(1, '\0') + lossy_utf8(r.prefix);
    case xml::Resolved::Kind::None: break;
  }
  return std::nullopt;
}

Result<std::vector<NamespaceDeclaration>, PackageError> collect_namespace_declarations(const xml::Event& tag) {
  std::vector<NamespaceDeclaration> out;
  QX_CHECK(walk_attributes(tag, [&](std::string_view name, std::string_view raw) -> Result<bool, PackageError> {
    NamespaceDeclaration d;
    if (name.starts_with("xmlns:")) d.prefix = lossy_utf8(name.substr(6));
    else if (name != "xmlns") return true;
    std::string uri;
    QX_CHECK(resolve_value(raw, uri));
    d.uri = lossy_utf8(uri);
    out.push_back(std::move(d));
    return true;
  }));
  return out;
}

Result<PartTemplate, PackageError> scan_part_template(std::string_view text) {
  xml::Tokenizer reader(text, {xml::EmptyTags::Whole, 0});
  xml::Namespaces scopes(true);
  PartTemplate t;
  uint32_t depth = 0;
  bool root_seen = false, root_closed = false;
  size_t head_end = 0, root_end = 0;
  std::optional<Span> pending;
  std::vector<Span> spans;

  auto record_root = [&](const xml::Event& ev) -> Result<void, PackageError> {
    auto pushed = scopes.push(ev);
    if (!pushed.ok()) return Err{xml_error(pushed.error())};
    t.root_name = lossy_utf8(ev.name);
    size_t colon = ev.name.rfind(':');
    if (colon != std::string_view::npos) t.root_prefix = lossy_utf8(ev.name.substr(0, colon));
    t.root_namespace = namespace_key(scopes, ev.name);
    t.root_namespace_declarations = QX_TRY(collect_namespace_declarations(ev));
    root_seen = true;
    return {};
  };
  auto child_span = [&](const xml::Event& ev, size_t start) -> Result<Span, PackageError> {
    auto pushed = scopes.push(ev);
    if (!pushed.ok()) return Err{xml_error(pushed.error())};
    size_t colon = ev.name.find(':');
    Span s{lossy_utf8(colon == std::string_view::npos ? ev.name : ev.name.substr(colon + 1)), start, 0,
           namespace_key(scopes, ev.name)};
    scopes.pop();
    return s;
  };

  for (bool done = false; !done;) {
    size_t before = reader.position();
    auto ev = reader.next();
    if (!ev.ok()) return Err{xml_error(ev.error())};
    switch (ev->kind) {
      case xml::EventKind::Start:
        if (depth == 0) {
          QX_CHECK(record_root(*ev));
          head_end = reader.position();
          depth = 1;
        } else if (depth == 1) {
          pending = QX_TRY(child_span(*ev, before));
          depth = 2;
        } else {
          if (++depth > kMaxXmlDepth) return Err{PackageError::of(PackageErrorKind::DepthExceeded)};
        }
        break;
      case xml::EventKind::Empty:
        if (depth == 1) {
          Span s = QX_TRY(child_span(*ev, before));
          s.end = reader.position();
          spans.push_back(std::move(s));
        } else if (depth == 0) {
          QX_CHECK(record_root(*ev));
          t.head.assign(text.substr(0, before));
          t.head.append(text.substr(ev->begin, ev->end - ev->begin - 2));
          t.head += '>';
          t.tail = "</" + t.root_name + ">";
          t.tail.append(text.substr(reader.position()));
          return t;
        }
        break;
      case xml::EventKind::End:
        if (depth == 1) {
          root_end = before;
          root_closed = true;
          done = true;
          break;
        }
        if (depth > 0) --depth;
        if (depth == 1 && pending) {
          pending->end = reader.position();
          spans.push_back(std::move(*pending));
          pending.reset();
        }
        break;
      case xml::EventKind::Eof:
        done = true;
        break;
      default:
        break;
    }
  }
  if (!root_seen) return Err{PackageError::malformed("xml part has no root")};
  if (!root_closed) return Err{PackageError::malformed("xml root is not closed")};
  size_t prev = head_end;
  t.children.reserve(spans.size());
  for (Span& s : spans) {
    if (s.start < prev || s.end > root_end) return Err{PackageError::malformed("overlapping xml child spans")};
    t.children.push_back({std::string(text.substr(prev, s.start - prev)), std::move(s.local_name),
                          std::string(text.substr(s.start, s.end - s.start)), std::move(s.ns)});
    prev = s.end;
  }
  t.head.assign(text.substr(0, head_end));
  t.trailing.assign(text.substr(prev, root_end - prev));
  t.tail.assign(text.substr(root_end));
  if (t.root_name.empty()) return Err{PackageError::malformed("xml part has no root name")};
  return t;
}

const TemplateChild* find_template_child(const PartTemplate& t, std::string_view local_name) {
  for (const TemplateChild& c : t.children)
    if (c.local_name == local_name && c.ns == t.root_namespace) return &c;
  return nullptr;
}

std::vector<const TemplateChild*> collect_template_children(const PartTemplate& t, std::string_view local_name) {
  std::vector<const TemplateChild*> out;
  for (const TemplateChild& c : t.children)
    if (c.local_name == local_name && c.ns == t.root_namespace) out.push_back(&c);
  return out;
}

Result<std::vector<RawAttribute>, PackageError> fragment_attributes(std::string_view text) {
  xml::Tokenizer reader(text, {xml::EmptyTags::Whole, 0});
  for (;;) {
    auto ev = reader.next();
    if (!ev.ok()) return Err{xml_error(ev.error())};
    if (ev->kind == xml::EventKind::Start || ev->kind == xml::EventKind::Empty) return collect_attributes(*ev);
    if (ev->kind == xml::EventKind::Eof) return Err{PackageError::malformed("xml fragment has no element")};
  }
}

}  // namespace qx::package
