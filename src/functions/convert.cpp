// CONVERT between units of distance, mass, time, volume and temperature. Names match exactly
// (case counts); the first four kinds take one metric prefix of one character.
#include <optional>
#include <string_view>

#include "functions/args.h"
#include "functions/stats.h"

namespace qx::functions {
namespace {

enum class Kind : uint8_t { Distance, Mass, Time, Volume, Temperature };

struct Unit {
  Kind kind;
  double factor;  // one unit in the kind's base unit (metre, gram, second, litre)
};

struct NamedUnit {
  std::string_view name;
  Unit unit;
};

// Temperature scales carry factor 1 and convert by formula.
constexpr NamedUnit kUnits[] = {
    {"m", {Kind::Distance, 1}},
    {"mi", {Kind::Distance, 1609.344}},
    {"in", {Kind::Distance, 0.0254}},
    {"ft", {Kind::Distance, 0.3048}},
    {"yd", {Kind::Distance, 0.9144}},
    {"Nmi", {Kind::Distance, 1852}},
    {"ang", {Kind::Distance, 1e-10}},
    {"Pica", {Kind::Distance, 0.0254 / 72}},  // the typographic point
    {"pica", {Kind::Distance, 0.0254 / 6}},
    {"g", {Kind::Mass, 1}},
    {"u", {Kind::Mass, 1.660538782e-24}},
    {"sg", {Kind::Mass, 453.59237 * 9.80665 / 0.3048}},  // the slug: lbf·s²/ft
    {"lbm", {Kind::Mass, 453.59237}},
    {"ozm", {Kind::Mass, 28.349523125}},
    {"s", {Kind::Time, 1}},
    {"sec", {Kind::Time, 1}},
    {"mn", {Kind::Time, 60}},
    {"min", {Kind::Time, 60}},
    {"hr", {Kind::Time, 3600}},
    {"d", {Kind::Time, 86400}},
    {"day", {Kind::Time, 86400}},
    {"yr", {Kind::Time, 31557600}},
    {"l", {Kind::Volume, 1}},
    {"L", {Kind::Volume, 1}},
    {"lt", {Kind::Volume, 1}},
    {"tsp", {Kind::Volume, 0.00492892159375}},
    {"tbs", {Kind::Volume, 0.01478676478125}},
    {"oz", {Kind::Volume, 0.0295735295625}},
    {"cup", {Kind::Volume, 0.2365882365}},
    {"pt", {Kind::Volume, 0.473176473}},
    {"us_pt", {Kind::Volume, 0.473176473}},
    {"qt", {Kind::Volume, 0.946352946}},
    {"gal", {Kind::Volume, 3.785411784}},
    {"C", {Kind::Temperature, 1}},
    {"cel", {Kind::Temperature, 1}},
    {"F", {Kind::Temperature, 1}},
    {"fah", {Kind::Temperature, 1}},
    {"K", {Kind::Temperature, 1}},
    {"kel", {Kind::Temperature, 1}},
};

struct Prefix {
  char letter;
  double multiplier;
};

constexpr Prefix kPrefixes[] = {
    {'Y', 1e24}, {'Z', 1e21}, {'E', 1e18}, {'P', 1e15}, {'T', 1e12}, {'G', 1e9},   {'M', 1e6},
    {'k', 1e3},  {'h', 1e2},  {'e', 1e1},  {'d', 1e-1}, {'c', 1e-2}, {'m', 1e-3},  {'u', 1e-6},
    {'n', 1e-9}, {'p', 1e-12}, {'f', 1e-15}, {'a', 1e-18}, {'z', 1e-21}, {'y', 1e-24},
};

std::optional<Unit> table_unit(std::string_view name) {
  for (const NamedUnit& u : kUnits)
    if (u.name == name) return u.unit;
  return std::nullopt;
}

// A whole name first ("mi", "min" and "pt" are units, not prefixed ones), then one prefix.
std::optional<Unit> resolve_unit(std::string_view name) {
  if (const auto u = table_unit(name)) return u;
  if (name.size() < 2) return std::nullopt;
  const auto rest = table_unit(name.substr(1));
  if (!rest || rest->kind == Kind::Temperature) return std::nullopt;
  for (const Prefix& p : kPrefixes)
    if (p.letter == name.front()) return Unit{rest->kind, p.multiplier * rest->factor};
  return std::nullopt;
}

double to_celsius(char scale, double x) {
  switch (scale) {
    case 'F': return (x - 32) * 5 / 9;
    case 'K': return x - 273.15;
    default: return x;
  }
}

double from_celsius(char scale, double x) {
  switch (scale) {
    case 'F': return x * 9 / 5 + 32;
    case 'K': return x + 273.15;
    default: return x;
  }
}

// 'C', 'F' or 'K' for a temperature unit's name.
char scale_of(std::string_view name) {
  if (name == "F" || name == "fah") return 'F';
  if (name == "K" || name == "kel") return 'K';
  return 'C';
}

}  // namespace

void convert(CellValue& out, std::span<const Expr> args, EvalContext& ctx) {
  if (args.size() != 3) {
    out = CellValue::error(ErrorCode::Value);
    return;
  }
  const auto number = number_arg(args, ctx, 0);
  if (!number) {
    out = CellValue::error(number.error());
    return;
  }
  const CellValue from_value = eval::eval_scalar(args[1], ctx);
  const CellValue to_value = eval::eval_scalar(args[2], ctx);
  const auto from = eval::value_to_text(from_value);
  if (!from) {
    out = CellValue::error(from.error());
    return;
  }
  const auto to = eval::value_to_text(to_value);
  if (!to) {
    out = CellValue::error(to.error());
    return;
  }
  const auto a = resolve_unit(*from), b = resolve_unit(*to);
  if (!a || !b || a->kind != b->kind) {
    out = CellValue::error(ErrorCode::NA);
    return;
  }
  if (a->kind == Kind::Temperature) {
    out = number_result(from_celsius(scale_of(*to), to_celsius(scale_of(*from), *number)));
    return;
  }
  out = number_result(*number * a->factor / b->factor);
}

}  // namespace qx::functions
