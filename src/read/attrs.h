// Typed readings of single attribute values, "_x" escapes, error literals and hyperlinks.
// Absent or unusable values are answered with none, false, 0 or a default.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "model/addr.h"
#include "model/value.h"
#include "model/workbook.h"
#include "opc/error.h"
#include "read/rels.h"
#include "xml/tokenizer.h"

namespace qx::read {

// Exactly "1", "on" or "true".
bool take_bool(std::optional<std::string> text);

// Decimal syntax with optional sign, fraction and exponent, or inf, infinity and nan in any case.
std::optional<double> attribute_f64(std::optional<std::string> text);
std::optional<double> parse_f64(std::string_view text);

// A whole, non-negative number (any float syntax) capped at `limit`; 0 for anything else.
uint32_t attribute_clamped_u32(std::optional<std::string> text, uint32_t limit);

std::optional<CellRef> attribute_cell_ref(std::optional<std::string> text);

// An optional "+" and decimal digits fitting 32 bits, Unicode whitespace trimmed first.
std::optional<uint32_t> parse_trimmed_u32(std::string_view text);

// The attribute through parse_trimmed_u32, or `fallback` when absent or unusable.
Result<uint32_t, PackageError> attribute_u32_or(const xml::Event& tag, std::string_view name, uint32_t fallback);

std::optional<std::string> empty_text_is_none(std::optional<std::string> text);

// "#DIV/0!" ... "#CALC!", compared exactly.
std::optional<ErrorCode> error_code_from_text(std::string_view text);

// Decodes "_xHHHH_" escapes (either case of x and of the hex digits) in one pass; an escaped
// surrogate pair gives its character, a lone surrogate is left as written.
std::string decode_escaped_text(std::string_view text);
// The same in place for the text of a cell from `from` on, with a lower-case x only, as the
// application writes and reads them: "_x005F_" is a literal underscore, so "_x005F_x0041_"
// reads "_x0041_".
void decode_cell_text_escapes(std::string& text, size_t from);

// A hyperlink element: no hyperlink without "ref", or without both an external target and a
// location.
Result<std::optional<Hyperlink>, PackageError> read_hyperlink(const xml::Event& tag, const RelationshipMap& rels);

void push_hyperlink(std::vector<Hyperlink>& list, Hyperlink link);

}  // namespace qx::read
