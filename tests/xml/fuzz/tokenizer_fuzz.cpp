// The tokenizer on arbitrary text, in both empty-tag modes, with attributes, references and
// namespaces resolved as the readers do; events must tile the input and balance.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "xml/namespaces.h"
#include "xml/text.h"
#include "xml/tokenizer.h"

using namespace qx::xml;

// Aborting makes the fuzzer record the input, and unlike assert it also works in builds with
// NDEBUG.
static void check(bool ok) {
  if (!ok) std::abort();
}

// The first byte picks the modes and the rest is the XML. A first byte of 3, for example, means
// whole empty tags and a depth cap of 8.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  Options opt;
  opt.empty_tags = (data[0] & 1) ? EmptyTags::Whole : EmptyTags::Split;
  opt.max_depth = (data[0] & 2) ? 8 : 0;
  std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  Tokenizer t(text, opt);
  Namespaces ns((data[0] & 4) != 0);
  std::string scratch;
  size_t last_end = t.position();
  size_t starts = 0, ends = 0;
  for (;;) {
    auto ev = t.next();
    // A refusal is a normal outcome for arbitrary text, but it must come with a message.
    if (!ev.ok()) {
      check(!ev.error().message().empty());
      break;
    }
    const Event& e = *ev;
    check(e.begin == last_end && e.end >= e.begin && e.end <= text.size());
    last_end = e.end;
    if (e.kind == EventKind::Eof) {
      check(e.begin == text.size());
      break;
    }
    switch (e.kind) {
      case EventKind::Start:
      case EventKind::Empty: {
        check(!e.name.empty());
        if (e.kind == EventKind::Start) ++starts;
        AttributeReader attrs(e);
        Attribute a;
        for (;;) {
          auto more = attrs.next(a);
          // A bad attribute ends only this walk. The tokenizer goes on with the next event.
          if (!more.ok() || !*more) break;
          (void)unescaped(a.raw_value, scratch);
          (void)ns.attribute(a.name);
        }
        // Each Start needs exactly one scope for the pop at its End. When the push fails, an empty
        // event is pushed in its place to keep the two in step.
        if (ns.push(e).ok()) {
          (void)ns.element(e.name);
          (void)ns.default_cleared();
        } else {
          (void)ns.push(Event{});
        }
        // A whole empty tag has no End event, so its scope is closed here.
        if (e.kind == EventKind::Empty) ns.pop();
        break;
      }
      case EventKind::End:
        ++ends;
        ns.pop();
        break;
      case EventKind::Text:
        check(!e.body.empty());
        break;
      case EventKind::Ref:
        scratch.clear();
        (void)append_reference(e.name, scratch);
        break;
      default:
        break;
    }
    // Holds after every event, since an empty tag in whole mode counts on neither side.
    check(starts - ends == t.depth());
    if (opt.max_depth) check(t.depth() <= opt.max_depth);
  }
  return 0;
}
