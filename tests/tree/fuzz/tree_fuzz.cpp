// Tree parsing, rewriting and templates on arbitrary bytes: no crash, no leak, and the
// invariants that saving relies on.
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "tree/query.h"
#include "tree/rewrite.h"
#include "package/template.h"
#include "tree/tree.h"
#include "package/write.h"

using namespace qx;

namespace {

// Aborts on a broken invariant, so the fuzzer records the input just as it does for a crash.
void check(bool ok) {
  if (!ok) abort();
}

// Checks elements only. Each content span must lie inside the decoded text, and a self-closing
// element must have an empty span and no children.
void walk(const tree::XmlNode& n, std::string_view text) {
  if (n.is_text) return;
  check(n.content_start <= n.content_end && n.content_end <= text.size());
  if (n.self_closing) check(n.content_start == n.content_end && n.children.empty());
  for (const tree::XmlNode& c : n.children) walk(c, text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto part = tree::decode_part(bytes);
  if (part.ok()) {
    // With no spans to apply, the output must equal the input byte for byte, so any byte order
    // mark and UTF-16 encoding have to survive the round trip.
    auto back = tree::apply_rewrites(*part, {});
    check(back.ok() && *back == bytes);
    auto t = tree::parse_tree(part->text, 1000000);
    if (t.ok()) {
      walk(t->root, part->text);
      (void)tree::names_are_valid(t->root);
      std::string all;
      tree::append_text(t->root, all);
      (void)tree::find_element(t->root.children, "x");
      // Replace every element's content with its own text escaped.
      std::vector<tree::RewriteSpan> spans;
      // A self-closing root has no room between tags for text, so it gets no span.
      if (!t->root.self_closing)
        spans.push_back({t->root.content_start, t->root.content_end, tree::Replacement::chars(all)});
      (void)tree::apply_rewrites(*part, spans);
    }
  }
  // The template scanner runs on the raw bytes whether or not they decoded or parsed above.
  auto tpl = package::scan_part_template(bytes);
  if (tpl.ok()) {
    // With no replacements and every child unranked, writing must reproduce the head, the children
    // with their leading text, and the tail in stored order.
    auto out = package::write_part_from_template(*tpl, {}, [](std::string_view) { return package::kUnranked; });
    check(out.ok());
    std::string joined = tpl->head;
    for (const auto& c : tpl->children) joined.append(c.leading).append(c.raw);
    joined += tpl->trailing + tpl->tail;
    check(*out == joined);
    std::vector<std::string> fragments{"<x/>"};
    (void)package::write_part_with_child_list(*tpl, "x", fragments, {});
  }
  return 0;
}
