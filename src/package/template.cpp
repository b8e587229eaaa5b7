#include "package/template.h"

#include <array>
#include <cstring>
#include <deque>

#include "opc/caps.h"
#include "package/names.h"
#include "read/stream.h"
#include "xml/namespaces.h"
#include "xml/text.h"

namespace qx::package {

struct TemplateText {
  PartBytes bytes;
  std::deque<std::string> names;  // names and namespace keys that differ from their bytes
  uintptr_t scanned = 0;  // where the bytes were when scanned; they move when let go and inflated again
  std::shared_ptr<const TemplateText> scanned_text;  // for a copy onto other bytes: whose names it views
};

namespace {

using read::xml_error;

struct Span {
  std::string_view local_name;
  size_t start, end;
  std::optional<std::string_view> ns;
};

// The scan's state between events, shared by the exact and the skipping pass. Names and keys
// that are the text's own bytes point into it; the others are kept once in `store`.
struct ScanState {
  explicit ScanState(PartBytes bytes) : store(std::make_shared<TemplateText>()) {
    store->bytes = std::move(bytes);
    text = store->bytes.view();
    store->scanned = reinterpret_cast<uintptr_t>(text.data());
  }

  std::string_view kept(std::string s) { return store->names.emplace_back(std::move(s)); }

  std::string_view name_text(std::string_view name) {
    const bool inside = name.data() >= text.data() && name.data() + name.size() <= text.data() + text.size();
    if (inside && qx::text::is_ascii(name)) return name;
    std::string fixed = lossy_utf8(name);
    return inside && fixed == name ? name : kept(std::move(fixed));
  }

  // Every child of a part is mostly in one or two namespaces: each key is made once.
  std::optional<std::string_view> key_of(std::string_view qname) {
    xml::Resolved r = scopes.element(qname);
    if (r.kind == xml::Resolved::Kind::None) return std::nullopt;
    const bool bound = r.kind == xml::Resolved::Kind::Bound;
    std::string_view written = bound ? r.uri : r.prefix;
    for (const KnownKey& k : keys)
      if (k.bound == bound && k.written == written) return k.key;
    std::string key = bound ? lossy_utf8(written) : std::string(1, '\0') + lossy_utf8(written);
    keys.push_back({bound, std::string(written), kept(std::move(key))});
    return keys.back().key;
  }

  Result<void, PackageError> record_root(const xml::Event& ev) {
    auto pushed = scopes.push(ev);
    if (!pushed.ok()) return Err{xml_error(pushed.error())};
    t.root_name = lossy_utf8(ev.name);
    size_t colon = ev.name.rfind(':');
    if (colon != std::string_view::npos) t.root_prefix = lossy_utf8(ev.name.substr(0, colon));
    t.root_namespace = namespace_key(scopes, ev.name);
    t.root_namespace_declarations = QX_TRY(collect_namespace_declarations(ev));
    root_seen = true;
    return {};
  }

  Result<Span, PackageError> child_span(const xml::Event& ev, size_t start) {
    auto pushed = scopes.push(ev);
    if (!pushed.ok()) return Err{xml_error(pushed.error())};
    size_t colon = ev.name.find(':');
    Span s{name_text(colon == std::string_view::npos ? ev.name : ev.name.substr(colon + 1)), start, 0,
           key_of(ev.name)};
    scopes.pop();
    return s;
  }

  // The template of a root written as an empty-element tag at `before`, ending at `after`.
  PartTemplate empty_root(size_t before, size_t begin, size_t end, size_t after) {
    t.head.assign(text.substr(0, before));
    t.head.append(text.substr(begin, end - begin - 2));
    t.head += '>';
    t.tail = "</" + t.root_name + ">";
    t.tail.append(text.substr(after));
    return std::move(t);
  }

  Result<PartTemplate, PackageError> finish() {
    if (!root_seen) return Err{PackageError::malformed("xml part has no root")};
    if (!root_closed) return Err{PackageError::malformed("xml root is not closed")};
    size_t prev = head_end;
    t.children.reserve(spans.size());
    for (const Span& s : spans) {
      if (s.start < prev || s.end > root_end) return Err{PackageError::malformed("overlapping xml child spans")};
      t.children.push_back(
          {text.substr(prev, s.start - prev), s.local_name, text.substr(s.start, s.end - s.start), s.ns});
      prev = s.end;
    }
    t.head.assign(text.substr(0, head_end));
    t.trailing.assign(text.substr(prev, root_end - prev));
    t.tail.assign(text.substr(root_end));
    if (t.root_name.empty()) return Err{PackageError::malformed("xml part has no root name")};
    t.text = std::move(store);
    return std::move(t);
  }

  struct KnownKey {
    bool bound;
    std::string written;  // the URI or prefix as the text has it
    std::string_view key;
  };

  std::shared_ptr<TemplateText> store;
  std::string_view text;
  xml::Namespaces scopes{true};
  PartTemplate t;
  bool root_seen = false, root_closed = false;
  size_t head_end = 0, root_end = 0;
  pages::Vector<Span> spans;
  std::vector<KnownKey> keys;
};

Result<PartTemplate, PackageError> scan_exact(const PartBytes& bytes) {
  ScanState st(bytes);
  const std::string_view text = st.text;
  xml::Tokenizer reader(text, {xml::EmptyTags::Whole, 0});
  uint32_t depth = 0;
  std::optional<Span> pending;

  for (bool done = false; !done;) {
    size_t before = reader.position();
    auto ev = reader.next();
    if (!ev.ok()) return Err{xml_error(ev.error())};
    switch (ev->kind) {
      case xml::EventKind::Start:
        if (depth == 0) {
          QX_CHECK(st.record_root(*ev));
          st.head_end = reader.position();
          depth = 1;
        } else if (depth == 1) {
          pending = QX_TRY(st.child_span(*ev, before));
          depth = 2;
        } else {
          if (++depth > kMaxXmlDepth) return Err{PackageError::of(PackageErrorKind::DepthExceeded)};
        }
        break;
      case xml::EventKind::Empty:
        if (depth == 1) {
          Span s = QX_TRY(st.child_span(*ev, before));
          s.end = reader.position();
          st.spans.push_back(std::move(s));
        } else if (depth == 0) {
          QX_CHECK(st.record_root(*ev));
          return st.empty_root(before, ev->begin, ev->end, reader.position());
        }
        break;
      case xml::EventKind::End:
        if (depth == 1) {
          st.root_end = before;
          st.root_closed = true;
          done = true;
          break;
        }
        if (depth > 0) --depth;
        if (depth == 1 && pending) {
          pending->end = reader.position();
          st.spans.push_back(std::move(*pending));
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
  return st.finish();
}

// Byte classes of the tokenizer's grammar: 1 whitespace, 2 ends a name, 4 special inside a tag,
// 8 ends character data.
constexpr uint8_t kSpace = 1, kNameEnd = 2, kTagSpecial = 4, kTextEnd = 8;

constexpr auto kClass = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned char c : {' ', '\t', '\n', '\r'}) t[c] = kSpace | kNameEnd;
  for (unsigned char c : {'/', '>', '<', '=', '"', '\'', '&', '?'}) t[c] |= kNameEnd;
  for (unsigned char c : {'>', '<', '"', '\''}) t[c] |= kTagSpecial;
  for (unsigned char c : {'<', '&'}) t[c] |= kTextEnd;
  return t;
}();

inline uint8_t cls(char c) { return kClass[static_cast<unsigned char>(c)]; }

// Element names are short: compared inline.
inline bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i] != b[i]) return false;
  return true;
}

// Skips the content of the root child `name` whose start tag ends at `from`: the position after
// its end tag, when the tokenizer and the scan would read everything up to there without a
// fault; npos when they would fault, or for markup left to the exact pass (processing
// instructions and document type declarations inside the child).
size_t skip_child_content(std::string_view in, size_t from, std::string_view name,
                          std::vector<std::string_view>& open) {
  const size_t n = in.size();
  const char* s = in.data();
  constexpr size_t kFail = std::string_view::npos;
  open.clear();
  size_t q = from;
  for (;;) {
    while (q < n && !(cls(s[q]) & kTextEnd)) ++q;
    if (q >= n) return kFail;
    if (s[q] == '&') {
      q = xml::reference_end(in, q);
      if (q == kFail) return kFail;
      continue;
    }
    const size_t lt = q;
    if (lt + 1 >= n) return kFail;
    const char c = s[lt + 1];
    if (c == '/') {
      q = lt + 2;
      while (q < n && !(cls(s[q]) & kNameEnd)) ++q;
      std::string_view closed(s + lt + 2, q - lt - 2);
      while (q < n && (cls(s[q]) & kSpace)) ++q;
      if (q >= n || s[q] != '>' || closed.empty()) return kFail;
      if (open.empty()) return same_name(closed, name) ? q + 1 : kFail;
      if (!same_name(open.back(), closed)) return kFail;
      open.pop_back();
      ++q;
      continue;
    }
    if (c == '!') {
      std::string_view rest = in.substr(lt);
      size_t close = kFail;
      if (rest.starts_with("<!--")) close = in.find("-->", lt + 4);
      else if (rest.starts_with("<![CDATA[")) close = in.find("]]>", lt + 9);
      if (close == kFail) return kFail;
      q = close + 3;
      continue;
    }
    if (c == '?') return kFail;
    const size_t name_begin = lt + 1;
    q = name_begin;
    while (q < n && !(cls(s[q]) & kNameEnd)) ++q;
    if (q >= n || q == name_begin) return kFail;
    const size_t name_end = q;
    if (!((cls(s[q]) & kSpace) || s[q] == '/' || s[q] == '>')) return kFail;
    for (;;) {
      while (q < n && !(cls(s[q]) & kTagSpecial)) ++q;
      if (q >= n || s[q] == '<') return kFail;
      if (s[q] == '>') break;
      // Attribute values are short: a loop beats a call.
      const char quote = s[q];
      ++q;
      while (q < n && s[q] != quote) ++q;
      if (q >= n) return kFail;
      ++q;
    }
    const size_t gt = q;
    const bool empty = gt > name_end && s[gt - 1] == '/';
    if (s[name_end] == '/' && name_end + 1 != gt) return kFail;
    if (!empty) {
      // The child itself is at depth 2.
      if (open.size() + 3 > kMaxXmlDepth) return kFail;
      open.emplace_back(s + name_begin, name_end - name_begin);
    }
    q = gt + 1;
  }
}

// The end of the child whose start tag ends at `from` when `read` holds its content and end tag
// (a reader went through them without a fault); npos otherwise.
size_t read_child_end(std::string_view in, size_t from, std::span<const std::string_view> read) {
  for (std::string_view r : read)
    if (r.data() == in.data() + from && r.size() <= in.size() - from) return from + r.size();
  return std::string_view::npos;
}

// The same scan, with each child's content skipped instead of read event by event: the root's
// own level is read by tokenizers started where the previous child ended. Fails (nullopt) on
// whatever it does not follow exactly, faults included, for the exact pass to answer.
std::optional<PartTemplate> scan_skipping(const PartBytes& bytes, std::span<const std::string_view> read) {
  constexpr std::string_view kBom = "\xEF\xBB\xBF";
  ScanState st(bytes);
  const std::string_view text = st.text;
  std::optional<xml::Tokenizer> reader;
  size_t base = 0;
  reader.emplace(text, xml::Options{xml::EmptyTags::Whole, 0});
  uint32_t depth = 0;
  std::vector<std::string_view> open;
  std::string_view root;  // as written

  for (;;) {
    size_t before = base + reader->position();
    if (depth == 1 && text.substr(before).starts_with("</")) {
      // Only the root can close here.
      size_t q = before + 2;
      while (q < text.size() && !(cls(text[q]) & kNameEnd)) ++q;
      std::string_view closed = text.substr(before + 2, q - before - 2);
      while (q < text.size() && (cls(text[q]) & kSpace)) ++q;
      if (q >= text.size() || text[q] != '>' || closed.empty() || closed != root) return std::nullopt;
      st.root_end = before;
      st.root_closed = true;
      break;
    }
    auto ev = reader->next();
    if (!ev.ok()) return std::nullopt;
    const size_t after = base + reader->position();
    switch (ev->kind) {
      case xml::EventKind::Start:
        if (depth == 0) {
          if (!st.record_root(*ev).ok()) return std::nullopt;
          root = ev->name;
          st.head_end = after;
          depth = 1;
        } else {
          auto span = st.child_span(*ev, before);
          if (!span.ok()) return std::nullopt;
          size_t end = read_child_end(text, after, read);
          if (end == std::string_view::npos) end = skip_child_content(text, after, ev->name, open);
          if (end == std::string_view::npos) return std::nullopt;
          span->end = end;
          st.spans.push_back(std::move(*span));
          if (text.substr(end).starts_with(kBom)) return std::nullopt;
          base = end;
          reader.emplace(text.substr(end), xml::Options{xml::EmptyTags::Whole, 0});
        }
        break;
      case xml::EventKind::Empty:
        if (depth == 1) {
          auto span = st.child_span(*ev, before);
          if (!span.ok()) return std::nullopt;
          span->end = after;
          st.spans.push_back(std::move(*span));
        } else {
          if (!st.record_root(*ev).ok()) return std::nullopt;
          return st.empty_root(before, base + ev->begin, base + ev->end, after);
        }
        break;
      case xml::EventKind::End: return std::nullopt;
      case xml::EventKind::Eof: return std::nullopt;
      default: break;
    }
  }
  auto done = st.finish();
  if (!done.ok()) return std::nullopt;
  return std::move(*done);
}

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

// A worksheet's sheetData is most of its bytes and nothing in it is kept but the text: the
// skipping pass answers for every part it reads to the end, the exact one for the rest.
Result<PartTemplate, PackageError> scan_shared_part_template(const PartBytes& text,
                                                           std::span<const std::string_view> read) {
  if (auto t = scan_skipping(text, read)) return std::move(*t);
  return scan_exact(text);
}

Result<PartTemplate, PackageError> scan_part_template(std::string_view text) {
  return scan_shared_part_template(PartBytes(text));
}

bool template_views(const PartTemplate& t, const PartBytes& bytes) { return t.text && t.text->bytes.shares(bytes); }

namespace {

// A copy of `t` onto `bytes`, the same bytes as its own at another address: every view that was
// into them moves by the same distance; those into the kept names stay.
PartTemplate template_on(const PartTemplate& t, PartBytes bytes) {
  PartTemplate out = t;
  const std::string_view now = bytes.view();
  const uintptr_t from = t.text->scanned, to = reinterpret_cast<uintptr_t>(now.data());
  if (!bytes.shares(t.text->bytes)) {
    auto moved = std::make_shared<TemplateText>();
    moved->bytes = std::move(bytes);
    moved->scanned = to;
    moved->scanned_text = t.text;
    out.text = std::move(moved);
  }
  if (from == to) return out;
  auto move = [&](std::string_view& v) {
    const uintptr_t at = reinterpret_cast<uintptr_t>(v.data());
    if (at >= from && at - from <= now.size() && v.size() <= now.size() - (at - from))
      v = now.substr(at - from, v.size());
  };
  for (TemplateChild& c : out.children) {
    move(c.leading);
    move(c.local_name);
    move(c.raw);
    if (c.ns) move(*c.ns);
  }
  return out;
}

}  // namespace

PartTemplate template_on_held_bytes(const PartTemplate& t) {
  if (!t.text) return t;
  (void)t.text->bytes.view();  // inflated again where they were let go
  return template_on(t, t.text->bytes);
}

PartTemplate template_at_hand(const PartTemplate& t) { return t.text ? template_on(t, t.text->bytes.at_hand()) : t; }

const PartBytes* template_bytes(const PartTemplate& t) { return t.text ? &t.text->bytes : nullptr; }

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
