// Namespace scopes for a Tokenizer's elements: push each Start (and Empty) tag, pop at its End
// (an Empty right after its push).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "xml/tokenizer.h"

namespace qx::xml {

struct Resolved {
  enum class Kind : uint8_t {
    None,     // no binding in scope, or one with an empty name
    Bound,    // uri holds the namespace name
    Unknown,  // a prefix that no declaration in scope binds; prefix holds it
  };
  Kind kind = Kind::None;
  std::string_view uri;
  std::string_view prefix;
};

class Namespaces {
 public:
  // With `xml_prefixes`, "xml" and "xmlns" are bound to their fixed names from the start.
  explicit Namespaces(bool xml_prefixes = false);

  // Opens a scope with the xmlns declarations of the tag (values with references resolved).
  Result<void, Error> push(const Event& tag);
  void pop();

  // Element names take the default namespace when unprefixed; attribute names never do.
  // The views stay valid until the next push.
  Resolved element(std::string_view qname) const;
  Resolved attribute(std::string_view qname) const;
  // The innermost default declaration in scope has an empty value.
  bool default_cleared() const;

 private:
  struct Binding {
    uint32_t prefix_at, prefix_len;  // in names_; length 0 is the default namespace
    uint32_t uri_at, uri_len;
    bool is_default;
  };
  Resolved lookup(std::string_view prefix, bool is_default) const;

  std::string names_;
  std::vector<Binding> bindings_;
  std::vector<uint32_t> scopes_;  // bindings_.size() when each open scope began
  std::string scratch_;
};

}  // namespace qx::xml
