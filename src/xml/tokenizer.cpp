/*
 * A pull tokenizer that reads XML in place and hands out one event at a time, with names and text
 * as views into the input. The byte at the current position picks a handler, which fills the
 * shared event and moves the position on, or records an error and leaves the position alone. Start
 * tags push their name on a stack that end tags must match. Attributes are not parsed with the
 * tag: an AttributeReader later walks the tag's body, so malformed or repeated attributes surface
 * only when someone reads them.
 */
#include "xml/tokenizer.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <iterator>
#include <unordered_set>

#include "base/text.h"

namespace qx::xml {

namespace {

// Byte classes: 1 whitespace, 2 ends a name, 4 special inside a tag (">", "<", quotes), 8 ends
// an attribute name (whitespace, "=", quotes).
constexpr uint8_t kSpace = 1, kNameEnd = 2, kTagSpecial = 4, kAttrNameEnd = 8;

// The first loop assigns and the later ones only add bits, so a byte can be in several classes: a
// quote ends up with 2 + 4 + 8 = 14.
constexpr auto kClass = [] {
  std::array<uint8_t, 256> t{};
  for (unsigned char c : {' ', '\t', '\n', '\r'}) t[c] = kSpace | kNameEnd | kAttrNameEnd;
  for (unsigned char c : {'/', '>', '<', '=', '"', '\'', '&', '?'}) t[c] |= kNameEnd;
  for (unsigned char c : {'>', '<', '"', '\''}) t[c] |= kTagSpecial;
  for (unsigned char c : {'=', '"', '\''}) t[c] |= kAttrNameEnd;
  return t;
}();

// The cast matters where char is signed: bytes from 0x80 up would give a negative index.
inline bool is_space(char c) { return kClass[static_cast<unsigned char>(c)] & kSpace; }
inline bool ends_name(char c) { return kClass[static_cast<unsigned char>(c)] & kNameEnd; }
inline bool ends_attribute_name(char c) { return kClass[static_cast<unsigned char>(c)] & kAttrNameEnd; }

// The first `c` in [from, end), or end. Most values and texts in a tag are short: a loop over
// their first bytes beats a call to memchr, which takes the rest.
inline const char* find_byte(const char* from, const char* end, char c) {
  const char* stop = end - from > 32 ? from + 32 : end;
  for (const char* p = from; p < stop; ++p)
    if (*p == c) return p;
  if (stop == end) return end;
  const void* hit = std::memchr(stop, c, static_cast<size_t>(end - stop));
  return hit ? static_cast<const char*>(hit) : end;
}

// Names are a few bytes long: a loop beats a call to memcmp.
inline bool same_bytes(const char* a, const char* b, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (a[i] != b[i]) return false;
  return true;
}

Err<Error> attribute_error(ErrorKind kind, size_t offset, std::string detail) {
  return Err{Error{kind, offset, std::move(detail)}};
}

// The position must not lie past the end of the input, where substr throws; max may reach beyond
// it.
std::string excerpt(std::string_view in, size_t at, size_t max = 24) {
  return std::string(in.substr(at, max));
}

}  // namespace

std::string Error::message() const {
  std::string at = " at byte " + std::to_string(offset);
  switch (kind) {
    case ErrorKind::Syntax: return "malformed markup" + at + (detail.empty() ? "" : ": " + detail);
    case ErrorKind::UnexpectedEof: return "unexpected end of input in " + detail + at;
    case ErrorKind::UnmatchedEndTag: return "end tag </" + detail + ">" + at + " closes no element";
    case ErrorKind::MismatchedEndTag: return "mismatched end tag" + at + ": " + detail;
    case ErrorKind::BadReference: return "bad reference" + at + ": " + detail;
    case ErrorKind::UnknownEntity: return "unresolvable entity &" + detail + ";" + at;
    case ErrorKind::BadAttribute: return "malformed attribute in the tag" + at + ": " + detail;
    case ErrorKind::DuplicateAttribute: return "duplicate attribute " + detail + " in the tag" + at;
    case ErrorKind::DepthExceeded: return "elements nested deeper than " + detail + at;
  }
  return "xml error" + at;
}

Tokenizer::Tokenizer(std::string_view input, Options options) : in_(input), opt_(options) {
  // Skips a UTF-8 byte order mark. Offsets still count from the first byte of the input, so the
  // first event then begins at 3.
  if (in_.size() >= 3 && in_.compare(0, 3, "\xEF\xBB\xBF") == 0) pos_ = 3;
}

// Starts in the middle of a document. The open names run from outermost to innermost, since end
// tags are matched against the last one, and the memory they view must outlive their use here.
Tokenizer::Tokenizer(std::string_view input, size_t offset, std::vector<std::string_view> open, Options options)
    : in_(input), pos_(std::min(offset, input.size())), opt_(options), open_(std::move(open)) {}

bool Tokenizer::fail(ErrorKind kind, size_t offset, std::string detail) {
  err_ = Error{kind, offset, std::move(detail)};
  return false;
}

// Returns a copy of the event, while advance gives a pointer to ev_, which the next token
// overwrites. A failed call leaves pos_ where it was, so calling again reports the same error.
Result<Event, Error> Tokenizer::next() {
  if (!advance()) return Err{err_};
  return ev_;
}

const Event* Tokenizer::advance() {
  // Second half of a self-closing tag that was reported as a Start: an End of zero length just
  // after the tag. The name is taken from the stack before it is popped.
  if (pending_end_) {
    pending_end_ = false;
    set(EventKind::End, pos_, pos_, open_.back(), {});
    open_.pop_back();
    return &ev_;
  }
  const size_t n = in_.size();
  // Eof is reported whether or not elements are still open, and again on further calls.
  if (pos_ >= n) {
    set(EventKind::Eof, n, n, {}, {});
    return &ev_;
  }
  char c = in_[pos_];
  bool ok;
  if (c == '<') ok = markup();
  else if (c == '&') ok = reference();
  else {
    const char* base = in_.data();
    const void* lt = std::memchr(base + pos_, '<', n - pos_);
    size_t stop = lt ? static_cast<const char*>(lt) - base : n;
    // Searching for "&" only up to the "<" avoids scanning the rest of the input for each text.
    // For "a&amp;b" the events are Text a, Ref amp, Text b.
    const void* amp = std::memchr(base + pos_, '&', stop - pos_);
    if (amp) stop = static_cast<const char*>(amp) - base;
    set(EventKind::Text, pos_, stop, {}, in_.substr(pos_, stop - pos_));
    pos_ = stop;
    return &ev_;
  }
  return ok ? &ev_ : nullptr;
}

// Shortcut for an element holding only text: takes the text and the end tag in one step, leaving
// the End in ev_. With v open and "12</v>" ahead, text becomes 12. On false nothing has changed,
// so the caller can go on with next or advance, which also report any error.
bool Tokenizer::plain_content(std::string_view& text) {
  if (pending_end_ || open_.empty()) return false;
  const size_t n = in_.size();
  const char* base = in_.data();
  const char* lt = find_byte(base + pos_, base + n, '<');
  if (lt == base + n) return false;
  const size_t at = static_cast<size_t>(lt - base);
  if (find_byte(base + pos_, lt, '&') != lt) return false;
  // "</" and the open element's name, then what ends a name: blanks and ">".
  const std::string_view name = open_.back();
  size_t q = at + 2 + name.size();
  // The bound on q comes first because it covers both the byte after "<" and the name comparison.
  if (q >= n || in_[at + 1] != '/' || !same_bytes(base + at + 2, name.data(), name.size())) return false;
  while (q < n && is_space(in_[q])) ++q;
  // Also turns away longer names: with v open, "</vx>" matches up to the x and stops here.
  if (q >= n || in_[q] != '>') return false;
  text = in_.substr(pos_, at - pos_);
  open_.pop_back();
  set(EventKind::End, at, q + 1, in_.substr(at + 2, name.size()), {});
  pos_ = q + 1;
  return true;
}

// Returns the position just past the ";", or npos if the form is wrong: for "&#x41;" at 0 it gives
// 6. Only the form is checked; whether the entity is known or the number is a valid character is
// left to append_reference.
size_t reference_end(std::string_view in, size_t at) {
  const size_t n = in.size();
  size_t q = at + 1;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  auto hex = [&](char c) { return digit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); };
  auto alpha = [](char c) {
    // Bytes from 0x80 up count as letters, so names in multi-byte UTF-8 pass without being
    // decoded.
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':' ||
           static_cast<unsigned char>(c) >= 0x80;
  };
  if (q < n && in[q] == '#') {
    ++q;
    bool is_hex = q < n && in[q] == 'x';
    if (is_hex) ++q;
    size_t d = q;
    while (q < n && (is_hex ? hex(in[q]) : digit(in[q]))) ++q;
    // At least one digit is required, so "&#;" and "&#x;" fail.
    if (q == d) return std::string_view::npos;
  } else if (q < n && alpha(in[q])) {
    while (q < n && (alpha(in[q]) || digit(in[q]) || in[q] == '-' || in[q] == '.')) ++q;
  } else {
    return std::string_view::npos;
  }
  if (q >= n || in[q] != ';') return std::string_view::npos;
  return q + 1;
}

bool Tokenizer::reference() {
  const size_t end = reference_end(in_, pos_);
  if (end == std::string_view::npos) return fail(ErrorKind::BadReference, pos_, excerpt(in_, pos_, 16));
  set(EventKind::Ref, pos_, end, in_.substr(pos_ + 1, end - pos_ - 2), {});
  pos_ = end;
  return true;
}

bool Tokenizer::markup() {
  if (pos_ + 1 >= in_.size()) return fail(ErrorKind::UnexpectedEof, pos_, "a tag");
  switch (in_[pos_ + 1]) {
    case '/': return end_tag();
    case '!': return bang();
    case '?': return processing_instruction();
    default: return start_tag();
  }
}

bool Tokenizer::end_tag() {
  const size_t n = in_.size();
  size_t q = pos_ + 2;
  while (q < n && !ends_name(in_[q])) ++q;
  std::string_view name = in_.substr(pos_ + 2, q - pos_ - 2);
  while (q < n && is_space(in_[q])) ++q;
  if (q >= n) return fail(ErrorKind::UnexpectedEof, pos_, "an end tag");
  if (in_[q] != '>' || name.empty())
    return fail(ErrorKind::Syntax, pos_, "bad end tag " + excerpt(in_, pos_));
  // Must come before the comparison, as back() needs a stack that is not empty.
  if (open_.empty()) return fail(ErrorKind::UnmatchedEndTag, pos_, text::shown(name));
  if (open_.back().size() != name.size() || !same_bytes(open_.back().data(), name.data(), name.size()))
    return fail(ErrorKind::MismatchedEndTag, pos_,
                "expected </" + text::shown(open_.back()) + ">, found </" + text::shown(name) + ">");
  open_.pop_back();
  set(EventKind::End, pos_, q + 1, name, {});
  pos_ = q + 1;
  return true;
}

bool Tokenizer::bang() {
  std::string_view rest = in_.substr(pos_);
  auto section = [&](EventKind kind, size_t open_len, std::string_view close, const char* what) {
    // The search starts after the opening marker, so the dashes of "<!-->" cannot serve as both
    // its start and its end.
    size_t at = in_.find(close, pos_ + open_len);
    if (at == std::string_view::npos) return fail(ErrorKind::UnexpectedEof, pos_, what);
    set(kind, pos_, at + close.size(), {}, in_.substr(pos_ + open_len, at - pos_ - open_len));
    pos_ = at + close.size();
    return true;
  };
  if (rest.starts_with("<!--")) return section(EventKind::Comment, 4, "-->", "a comment");
  if (rest.starts_with("<![CDATA[")) return section(EventKind::CData, 9, "]]>", "a cdata section");
  if (rest.starts_with("<!DOCTYPE")) {
    // Skips the internal subset with its quoted literals; nothing in it is interpreted.
    const size_t n = in_.size();
    size_t q = pos_ + 9;
    int brackets = 0;
    while (q < n) {
      char c = in_[q];
      if (c == '"' || c == '\'') {
        size_t close = in_.find(c, q + 1);
        if (close == std::string_view::npos) break;
        q = close + 1;
        continue;
      }
      // Inside the brackets ">" ends only an inner declaration; the one that closes the DOCTYPE
      // comes with the count back at 0.
      if (c == '[') ++brackets;
      else if (c == ']' && brackets > 0) --brackets;
      else if (c == '>' && brackets == 0) break;
      ++q;
    }
    if (q >= n) return fail(ErrorKind::UnexpectedEof, pos_, "a document type declaration");
    set(EventKind::DocType, pos_, q + 1, {}, in_.substr(pos_ + 9, q - pos_ - 9));
    pos_ = q + 1;
    return true;
  }
  // Input that stops partway through one of the three openers, such as "<!DOC", is reported as
  // truncated, not malformed. The longest openers have 9 bytes.
  if (rest.size() < 9 && (std::string_view("<!--").starts_with(rest) ||
                          std::string_view("<![CDATA[").starts_with(rest) ||
                          std::string_view("<!DOCTYPE").starts_with(rest)))
    return fail(ErrorKind::UnexpectedEof, pos_, "markup");
  return fail(ErrorKind::Syntax, pos_, excerpt(in_, pos_));
}

bool Tokenizer::processing_instruction() {
  size_t close = in_.find("?>", pos_ + 2);
  if (close == std::string_view::npos)
    return fail(ErrorKind::UnexpectedEof, pos_, "a processing instruction");
  size_t q = pos_ + 2;
  while (q < close && !ends_name(in_[q])) ++q;
  std::string_view target = in_.substr(pos_ + 2, q - pos_ - 2);
  // The target must be followed by whitespace or directly by the closing "?>", as in "<?a?>".
  if (target.empty() || (q < close && !is_space(in_[q])))
    return fail(ErrorKind::Syntax, pos_, "bad processing instruction " + excerpt(in_, pos_));
  EventKind kind = target == "xml" ? EventKind::Decl : EventKind::PI;
  set(kind, pos_, close + 2, target, in_.substr(q, close - q));
  pos_ = close + 2;
  return true;
}

bool Tokenizer::start_tag() {
  const size_t n = in_.size();
  const size_t name_begin = pos_ + 1;
  size_t q = name_begin;
  while (q < n && !ends_name(in_[q])) ++q;
  if (q >= n) return fail(ErrorKind::UnexpectedEof, pos_, "a start tag");
  // A name cut off by any other byte, such as "=" or a quote, is malformed.
  if (q == name_begin || !(is_space(in_[q]) || in_[q] == '/' || in_[q] == '>'))
    return fail(ErrorKind::Syntax, pos_, "bad start tag " + excerpt(in_, pos_));
  const size_t name_end = q;
  // Find the closing ">" outside quoted values.
  for (;;) {
    while (q < n && !(kClass[static_cast<unsigned char>(in_[q])] & kTagSpecial)) ++q;
    if (q >= n) return fail(ErrorKind::UnexpectedEof, pos_, "a start tag");
    char c = in_[q];
    if (c == '>') break;
    if (c == '<') return fail(ErrorKind::Syntax, q, "\"<\" inside a tag");
    // Jumps over the quoted value, so the ">" in b="x>y" does not end the tag.
    const char* close = find_byte(in_.data() + q + 1, in_.data() + n, c);
    if (close == in_.data() + n) return fail(ErrorKind::UnexpectedEof, pos_, "an attribute value");
    q = static_cast<size_t>(close - in_.data()) + 1;
  }
  const size_t gt = q;
  bool empty = gt > name_end && in_[gt - 1] == '/';
  // A slash right after the name must be followed at once by ">": "<a/>" passes, "<a/b>" does not.
  if (in_[name_end] == '/' && name_end + 1 != gt)
    return fail(ErrorKind::Syntax, pos_, "bad start tag " + excerpt(in_, pos_));
  std::string_view name = in_.substr(name_begin, name_end - name_begin);
  // The body runs from the end of the name and excludes the closing slash, so it is empty or
  // starts with whitespace, which AttributeReader relies on.
  size_t body_end = empty ? gt - 1 : gt;
  if (empty && opt_.empty_tags == EmptyTags::Whole) {
    set(EventKind::Empty, pos_, gt + 1, name, in_.substr(name_end, body_end - name_end));
  } else {
    // A max_depth of 0 means no limit. With 2, a third nested Start fails; empty tags reported
    // whole never enter the stack and are not counted.
    if (opt_.max_depth && open_.size() >= opt_.max_depth)
      return fail(ErrorKind::DepthExceeded, pos_, std::to_string(opt_.max_depth));
    set(EventKind::Start, pos_, gt + 1, name, in_.substr(name_end, body_end - name_end));
    ev_.self_closing = empty;
    open_.push_back(name);
    // The name stays on the stack until the next advance emits the End and pops it.
    pending_end_ = empty;
  }
  pos_ = gt + 1;
  return true;
}

// Defined ahead of the defaulted move constructor and destructor below, which need the complete
// type to destroy an owned Overflow.
struct AttributeReader::Overflow {
  std::unordered_set<std::string_view> names;
};

AttributeReader::AttributeReader(const Event& tag) : text_(tag.body), tag_offset_(tag.begin) {}
AttributeReader::AttributeReader(AttributeReader&&) noexcept = default;
AttributeReader::~AttributeReader() = default;

// Tells whether the name already occurred in this tag and records it if not. The name must be a
// view into text_, because the inline slots keep it as an offset and a length.
bool AttributeReader::seen(std::string_view name) {
  // Takes the slot count from the member array itself, so resizing that array is enough here as
  // long as seen_len_ matches.
  constexpr size_t kInline = std::size(decltype(seen_at_){});
  size_t inline_count = count_ < kInline ? count_ : kInline;
  for (size_t i = 0; i < inline_count; ++i)
    if (seen_len_[i] == name.size() && same_bytes(text_.data() + seen_at_[i], name.data(), name.size())) return true;
  if (count_ < kInline) {
    seen_at_[count_] = static_cast<uint32_t>(name.data() - text_.data());
    seen_len_[count_] = static_cast<uint32_t>(name.size());
    ++count_;
    return false;
  }
  // The set is created only for the first name beyond the slots, so tags with few attributes
  // allocate nothing and tags with many avoid comparing every pair.
  if (!overflow_) {
    overflow_ = std::make_unique<Overflow>();
    for (size_t i = 0; i < kInline; ++i) overflow_->names.insert(text_.substr(seen_at_[i], seen_len_[i]));
  }
  ++count_;
  return !overflow_->names.insert(name).second;
}

Result<bool, Error> AttributeReader::next(Attribute& out) {
  const size_t n = text_.size();
  size_t q = pos_;
  // Attributes need whitespace between them: after a="1" the next call starts behind the quote, so
  // an adjoining b="2" is refused.
  bool spaced = q == 0 || is_space(text_[q - 1]);
  while (q < n && is_space(text_[q])) ++q, spaced = true;
  if (q >= n) {
    pos_ = q;
    return false;
  }
  // Captures q by reference, so the excerpt shows where parsing stopped, while the reported offset
  // is that of the tag.
  auto bad = [&](const char* what) {
    return attribute_error(ErrorKind::BadAttribute, tag_offset_, what + std::string(" near ") + excerpt(text_, q));
  };
  if (!spaced) return bad("no space before an attribute");
  size_t name_begin = q;
  while (q < n && !ends_attribute_name(text_[q])) ++q;
  if (q == name_begin) return bad("an attribute without a name");
  std::string_view name = text_.substr(name_begin, q - name_begin);
  while (q < n && is_space(text_[q])) ++q;
  if (q >= n || text_[q] != '=') return bad("an attribute without \"=\"");
  ++q;
  while (q < n && is_space(text_[q])) ++q;
  if (q >= n || (text_[q] != '"' && text_[q] != '\'')) return bad("an unquoted attribute value");
  char quote = text_[q];
  const char* found = find_byte(text_.data() + q + 1, text_.data() + n, quote);
  if (found == text_.data() + n) return bad("an unterminated attribute value");
  size_t close = static_cast<size_t>(found - text_.data());
  // Comes after the syntax checks, so a malformed attribute is never recorded. As pos_ moves only
  // on success, a repeated call gives the same error.
  if (seen(name)) return attribute_error(ErrorKind::DuplicateAttribute, tag_offset_, text::shown(name));
  out.name = name;
  // References in the value are still unresolved; unescaped takes care of them.
  out.raw_value = text_.substr(q + 1, close - q - 1);
  pos_ = close + 1;
  return true;
}

}  // namespace qx::xml
