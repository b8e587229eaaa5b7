// A pull tokenizer for XML held in memory. No DTD is read and no entity is expanded: references
// come out as events of their own (text) or stay in the raw attribute values, to be resolved
// with the helpers in xml/text.h. Events borrow from the input and carry their byte offsets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"

namespace qx::xml {

enum class ErrorKind : uint8_t {
  Syntax,             // malformed markup
  UnexpectedEof,      // the input ends inside markup
  UnmatchedEndTag,    // an end tag with no element open
  MismatchedEndTag,   // an end tag naming another element than the one open
  BadReference,       // a "&" that does not begin a reference
  UnknownEntity,      // a reference to an entity other than the predefined and numeric ones
  BadAttribute,       // an attribute without "=", an unquoted value, no space between them
  DuplicateAttribute, // the same qualified name twice in one tag
  DepthExceeded,      // more open elements than Options::max_depth
};

struct Error {
  ErrorKind kind;
  size_t offset = 0;   // byte offset in the input where the fault was found
  std::string detail;  // the offending text, when there is one

  std::string message() const;
  bool operator==(const Error&) const = default;
};

enum class EventKind : uint8_t {
  Start,    // name; body = attribute text
  End,      // name
  Empty,    // name; body = attribute text (EmptyTags::Whole only)
  Text,     // body = raw character data, never empty
  CData,    // body = section content
  Comment,  // body = comment content
  Decl,     // the XML declaration; body = text after "xml"
  PI,       // name = target; body = text after the target
  DocType,  // body = text after "<!DOCTYPE"
  Ref,      // name = text between "&" and ";" ("amp", "#38", "#x26")
  Eof,
};

struct Event {
  EventKind kind = EventKind::Eof;
  // Start of an element written as an empty-element tag (EmptyTags::Split: an End follows).
  bool self_closing = false;
  size_t begin = 0;  // offset of the event's first byte
  size_t end = 0;    // offset just after it (= begin for the End of a split empty tag)
  std::string_view name;
  std::string_view body;
};

enum class EmptyTags : uint8_t {
  Split,  // "<a/>" gives Start then End, so every element has both
  Whole,  // "<a/>" gives one Empty event
};

struct Options {
  EmptyTags empty_tags = EmptyTags::Split;
  // Open elements allowed at once (0: no limit). An Empty event opens nothing.
  uint32_t max_depth = 0;
};

// The end of the character or entity reference at `at` ("&" through ";"), or npos when the
// tokenizer would refuse it.
size_t reference_end(std::string_view in, size_t at);

class Tokenizer {
 public:
  explicit Tokenizer(std::string_view input, Options options = {});
  // Starts at byte `offset` of `input`, between two events, with `open` (outermost first, names
  // as written and borrowed from `input`) the elements open there; the input ends at its end,
  // so a shortened view stops the events there. Offsets count from the start of `input`.
  Tokenizer(std::string_view input, size_t offset, std::vector<std::string_view> open, Options options = {});

  // The next event; Eof at the end, and again on every later call. Elements still open at the
  // end are not an error here (see depth()).
  Result<Event, Error> next();
  // The same event in place, valid until the tokenizer moves on; null when next() would have
  // failed, with the failure in error(). Readers that look at every event of a large part
  // use this: it copies nothing.
  const Event* advance();
  const Error& error() const { return err_; }

  // Right after a Start event: when the element's content is character data without a
  // reference, directly followed by the element's end tag, takes both (the Text and End
  // events next() would give, the Text left out when empty) and sets `text` to the data.
  // Otherwise, a self-closed element included, takes nothing and answers false.
  bool plain_content(std::string_view& text);

  // Moves on to `offset`, at or after position(), the elements open there being those open
  // now: for a reader that took the markup in between itself. Not between a split empty tag's
  // Start and End.
  void skip_to(size_t offset) { pos_ = offset; }

  size_t depth() const { return open_.size(); }
  // The names of the open elements as written, outermost first.
  const std::vector<std::string_view>& open_elements() const { return open_; }
  // Offset after the last event returned.
  size_t position() const { return pos_; }
  std::string_view input() const { return in_; }

 private:
  bool markup();
  bool reference();
  bool end_tag();
  bool bang();
  bool processing_instruction();
  bool start_tag();
  bool fail(ErrorKind kind, size_t offset, std::string detail = {});
  void set(EventKind kind, size_t begin, size_t end, std::string_view name, std::string_view body) {
    ev_.kind = kind;
    ev_.self_closing = false;
    ev_.begin = begin;
    ev_.end = end;
    ev_.name = name;
    ev_.body = body;
  }

  std::string_view in_;
  size_t pos_ = 0;
  Options opt_;
  std::vector<std::string_view> open_;  // names of the open elements
  bool pending_end_ = false;
  Event ev_;   // the last event
  Error err_{ErrorKind::Syntax, 0, {}};  // the last failure
};

// Walks the attributes of a Start or Empty event in written order, checking their syntax and
// that no qualified name repeats, as far as the walk goes.
struct Attribute {
  std::string_view name;
  std::string_view raw_value;  // between the quotes, references unresolved
};

class AttributeReader {
 public:
  explicit AttributeReader(const Event& tag);
  AttributeReader(AttributeReader&&) noexcept;
  ~AttributeReader();
  // False at the end of the tag.
  Result<bool, Error> next(Attribute& out);

 private:
  struct Overflow;
  bool seen(std::string_view name);

  std::string_view text_;
  size_t tag_offset_;
  size_t pos_ = 0;
  size_t count_ = 0;
  // Names walked so far as offsets into text_, left uninitialised (this is constructed once
  // per tag); past the first 16, in overflow_.
  uint32_t seen_at_[16];
  uint32_t seen_len_[16];
  std::unique_ptr<Overflow> overflow_;
};

}  // namespace qx::xml
