// Writing retained parts from their templates: regenerated root children merged in schema
// order, repeated children replaced by a list, root attributes changed.
#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "opc/error.h"
#include "package/template.h"
#include "read/stream.h"

namespace qx::package {

// A regenerated root child: one or more unprefixed elements, or none to drop the child.
struct ChildReplacement {
  std::string local_name;
  std::optional<std::string> text;
};

// A name's position in the parent's schema sequence; kUnranked when it is not in it.
using ChildOrder = std::function<uint64_t(std::string_view)>;
inline constexpr uint64_t kUnranked = std::numeric_limits<uint64_t>::max();

struct AttributeChange {
  std::string name;
  std::string value;  // unescaped
};

Result<std::string, PackageError> write_part_from_template(const PartTemplate& t,
                                                           std::span<const ChildReplacement> replacements,
                                                           const ChildOrder& order);

// The part written as write_part_from_template writes it, cut where the replacement named
// `child` goes, for that child to be written between the two: the replacement's own text is
// left out. None when the template's root has a prefix (the child would need qualifying) or the
// replacement is not written.
struct SplitPart {
  std::string before, after;
};
Result<std::optional<SplitPart>, PackageError> write_part_around(const PartTemplate& t,
                                                                 std::span<const ChildReplacement> replacements,
                                                                 const ChildOrder& order, std::string_view child);

// The k-th root child named `child` becomes the k-th fragment; `changes` apply to the root tag.
Result<std::string, PackageError> write_part_with_child_list(const PartTemplate& t, std::string_view child,
                                                             std::span<const std::string> fragments,
                                                             std::span<const AttributeChange> changes);

// A generated fragment in the namespace form of the template's root.
Result<std::string, PackageError> qualify_fragment(const PartTemplate& t, std::string_view fragment);

// The first attribute with local name `match` gets `value`; without one, `append_name` is added.
void set_attribute(std::vector<RawAttribute>& attrs, std::string_view match, std::string_view append_name,
                   std::string_view value);
void remove_attribute(std::vector<RawAttribute>& attrs, std::string_view local);

}  // namespace qx::package
