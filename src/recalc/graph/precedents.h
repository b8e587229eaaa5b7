// What a formula may read, found from its parse alone: references, literal OFFSET areas,
// range operators, defined names followed to any depth, and table references.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include "recalc/graph/graph.h"

namespace qx {

struct RawReference {
  std::optional<std::string> sheet;  // as written
  CellRange range;                   // normalised, "$" flags false
  bool operator==(const RawReference&) const = default;
};

struct OffsetUnresolvable {};
struct OffsetDynamic {};
using OffsetResolution = std::variant<RawReference, OffsetUnresolvable, OffsetDynamic>;

namespace graph {

// The (sheet, corners) keys of the precedents taken so far: the precedent list itself is
// searched while it is short, a hash set kept beside it once it is long.
struct PrecedentKeys {
  std::set<std::tuple<uint32_t, uint32_t, uint32_t, uint32_t, uint32_t>> long_list;
};

// Fills `out`, emptied first.
void collect_precedents(const DependencyGraph& graph, CellKey cell, const Expr& formula, std::vector<Precedent>& out);

std::vector<RawReference> collect_references(const Expr& formula);
void push_reference(std::vector<RawReference>& list, std::optional<std::string> sheet, CellRange range);
bool is_shape_only_argument(std::string_view function, size_t position, const Expr& argument);
void collect_cell_precedents(const DependencyGraph& graph, uint32_t sheet, const Expr& formula,
                             std::vector<Precedent>& out, PrecedentKeys& keys);
void collect_name_refs(uint32_t sheet, const Expr& formula, std::vector<NameRef>& worklist);
std::pair<uint32_t, const DefinedName*> lookup_defined_name(const DependencyGraph& graph, uint32_t sheet,
                                                           const std::optional<std::string>& scope,
                                                           std::string_view name);
void collect_table_precedents(const DependencyGraph& graph, uint32_t sheet, uint32_t row, uint32_t col,
                              const Expr& formula, std::vector<Precedent>& out, PrecedentKeys& keys);
// The tables a formula at `cell` names anywhere, shape-only arguments included, lower-cased by
// Unicode rules, sorted and each once; a reference without its table names the table holding
// the cell.
std::vector<std::string> tables_named(const DependencyGraph& graph, CellKey cell, const Expr& formula);
std::optional<RawReference> static_reference_area(const Expr& e);
std::optional<int64_t> constant_integer(const Expr& e);
OffsetResolution static_offset_area(std::span<const Expr> args);
std::optional<RawReference> static_range_operand(const Expr& side);
std::optional<RawReference> static_range_union(const Expr& left, const Expr& right);

}  // namespace graph

}  // namespace qx
