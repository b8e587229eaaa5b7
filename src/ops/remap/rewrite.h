// Reference text rewriting: the references inside a chart reference or a defined name's formula
// moved for one structural edit, every other character left where it was. Each comma-separated
// piece takes the safest road that works for it: whole-row/column ranges directly, pieces the
// parser accepts on the parsed tree, the rest token by token.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "ops/remap/scan.h"

namespace qx::remap {

struct ReprintRejected {};
// Unchanged, the whole new text, host sheet needed (a host-less text holds an unqualified
// reference an edit on this axis could move), a printed piece that did not parse again, or
// something the rewriting cannot follow with certainty.
using TextRewrite = std::variant<Unchanged, Rewritten, HostSheetNeeded, ReprintRejected, Unsupported>;

TextRewrite rewrite_reference_text(std::string_view text, const StructuralEdit& edit, const SheetPredicate& accepts,
                                   bool hostless, const DefinedNameSet& names);

// "(" … ")" around the whole trimmed text with balanced parentheses between: the inner text.
std::optional<std::string_view> parenthesised_inner(std::string_view trimmed);

}  // namespace qx::remap
