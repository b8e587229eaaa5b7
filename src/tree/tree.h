// The element tree of a part: qualified names, attributes, resolved namespaces, merged text
// runs, and each element's content span in the decoded text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "opc/error.h"
#include "tree/decode.h"

namespace qx::tree {

// One namespace name, shared by every holder resolved through the same declaration.
using SharedText = std::shared_ptr<const std::string>;

struct XmlAttribute {
  std::string name;  // qualified, as written
  std::string value;  // references resolved
  SharedText ns;  // prefixed attributes only
};

struct XmlNode {
  bool is_text = false;
  std::string text;  // text nodes: the merged character data
  // Elements:
  std::string name;  // qualified, as written
  std::vector<XmlAttribute> attributes;  // xmlns declarations included
  std::vector<XmlNode> children;
  SharedText ns;  // absent without a binding in scope, or with an empty one
  uint64_t content_start = 0;  // just after the start tag (after "/>" when self-closing)
  uint64_t content_end = 0;  // where the end tag begins
  bool default_namespace_cleared = false;
  bool self_closing = false;

  bool is_element() const { return !is_text; }
  std::string_view namespace_name() const { return ns ? std::string_view(*ns) : std::string_view(); }
};

struct XmlTree {
  XmlNode root;
  uint64_t used = 0;  // units spent: one per element, one per attribute
};

struct TreeBudget {
  uint64_t elements = 0;  // units left
  uint64_t bytes = 0;  // text bytes left
};

Result<XmlTree, PackageError> parse_tree(std::string_view text, uint64_t allowance);

// Decodes and parses under the default allowance.
Result<XmlTree, PackageError> parse_part(std::string_view bytes);

struct BudgetedParse {
  enum class Outcome : uint8_t { Parsed, BudgetExhausted, Unreadable };
  Outcome outcome = Outcome::Unreadable;
  XmlTree tree;  // Parsed only
};

// One part of a walk that shares `budget` across parts; `bytes` counts stored sizes.
BudgetedParse parse_part_budgeted(TreeBudget& budget, std::string_view bytes);

}  // namespace qx::tree
