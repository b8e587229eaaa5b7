// CONVERT between units of one kind, with the application's unit table: names match exactly
// (case counts), metric units take one decimal prefix ("k", "da", "u"...), squared and cubed
// ones have it squared and cubed, and bits and bytes take a binary prefix ("ki", "Mi"...) too.
#include <cmath>
#include <optional>
#include <string_view>
#include <unordered_map>

#include "functions/args.h"
#include "functions/stats.h"

namespace qx::functions {
namespace {

// Two units convert into each other only when their kinds are equal, so a new unit must carry the
// kind whose base unit its factor is measured in.
enum class Kind : uint8_t {
  Mass, Distance, Time, Pressure, Force, Energy, Power, Magnetism, Temperature, Volume, Area, Information, Speed,
};

// How a temperature unit reaches kelvin: k = (x + offset) * scale.
enum class Scale : uint8_t { None, Celsius, Fahrenheit, Kelvin, Rankine, Reaumur };

// One row of the unit table. An ordinary conversion multiplies by the source factor and divides by
// the target factor, so a row needs to know only its kind's base unit and no other row.
struct NamedUnit {
  std::string_view name;
  Kind kind;
  double factor;  // one unit in the kind's base unit (g, m, s, Pa, N, J, W, T, m³, m², bit, m/s)
  // Lets resolve_unit accept a prefix in front of the name. Units left at false, such as "ft" or
  // "ton", are found by their whole name alone.
  bool prefixed = false;
  // The power applies to the prefix and not to `factor`, which is already the squared or cubed
  // value. "ang3" holds 1e-30 itself, and its power of 3 matters only once a prefix stands before
  // it.
  int power = 1;  // a prefix counts this many times: 2 for square units, 3 for cubic ones
  // Read only for temperatures, where a factor alone can't express the shifted zero points. Each
  // temperature row must set it, because None would pass the number through as if it were kelvin.
  Scale scale = Scale::None;
};

// Lengths are in metres, so the table can build areas, volumes and speeds from them by plain
// multiplication and division.
constexpr double kInch = 0.0254, kFoot = 0.3048, kYard = 0.9144, kMile = 1609.344, kNauticalMile = 1852;
// kPound is in grams, the base unit for mass, while kGravity is in metres per second squared. Any
// force built from the two needs a division by 1000 to turn grams into kilograms first.
constexpr double kLightYear = 9460730472580800, kPica = kInch / 72, kPound = 453.59237, kGravity = 9.80665;
// One pound-force comes to 453.59237 * 9.80665 / 1000, about 4.44822 newtons. Horsepower is 550
// foot-pounds a second, so 550 * 4.44822 * 0.3048 gives about 745.7 watts.
constexpr double kPoundForce = kPound * kGravity / 1000, kHorsepower = 550 * kPoundForce * kFoot;

// Names must stay unique, because the lookup map keeps the first row of a repeated name. A whole
// name also hides any reading as prefix plus unit: "pc" is the parsec here, although "p" and the
// prefixed unit "c" would fit as well. Check a new name against such pairs before adding it.
constexpr NamedUnit kUnits[] = {
    // Mass, in grams.
    {"g", Kind::Mass, 1, true},
    {"sg", Kind::Mass, kPound * kGravity / kFoot},
    {"lbm", Kind::Mass, kPound},
    {"u", Kind::Mass, 1.660538782e-24, true},
    {"ozm", Kind::Mass, kPound / 16},
    {"grain", Kind::Mass, 0.06479891},
    {"cwt", Kind::Mass, 100 * kPound},
    {"shweight", Kind::Mass, 100 * kPound},
    {"uk_cwt", Kind::Mass, 112 * kPound},
    {"lcwt", Kind::Mass, 112 * kPound},
    {"hweight", Kind::Mass, 112 * kPound},
    {"stone", Kind::Mass, 14 * kPound},
    {"ton", Kind::Mass, 2000 * kPound},
    {"uk_ton", Kind::Mass, 2240 * kPound},
    {"LTON", Kind::Mass, 2240 * kPound},
    {"brton", Kind::Mass, 2240 * kPound},
    // Distance, in metres.
    {"m", Kind::Distance, 1, true},
    {"mi", Kind::Distance, kMile},
    {"Nmi", Kind::Distance, kNauticalMile},
    {"in", Kind::Distance, kInch},
    {"ft", Kind::Distance, kFoot},
    {"yd", Kind::Distance, kYard},
    {"ang", Kind::Distance, 1e-10, true},
    {"ell", Kind::Distance, 45 * kInch},
    {"ly", Kind::Distance, kLightYear, true},
    {"parsec", Kind::Distance, 3.0856775812815532e16, true},
    {"pc", Kind::Distance, 3.0856775812815532e16, true},
    {"Picapt", Kind::Distance, kPica},
    {"Pica", Kind::Distance, kPica},
    {"pica", Kind::Distance, kInch / 6},
    {"survey_mi", Kind::Distance, 5280.0 * 1200 / 3937},
    // Time, in seconds.
    {"yr", Kind::Time, 31557600},
    {"day", Kind::Time, 86400},
    {"d", Kind::Time, 86400},
    {"hr", Kind::Time, 3600},
    {"mn", Kind::Time, 60},
    {"min", Kind::Time, 60},
    {"sec", Kind::Time, 1, true},
    {"s", Kind::Time, 1, true},
    // Pressure, in pascals.
    {"Pa", Kind::Pressure, 1, true},
    {"p", Kind::Pressure, 1, true},
    {"atm", Kind::Pressure, 101325, true},
    {"at", Kind::Pressure, 101325, true},
    {"mmHg", Kind::Pressure, 133.322, true},
    {"psi", Kind::Pressure, kPoundForce / (kInch * kInch)},
    {"Torr", Kind::Pressure, 101325.0 / 760},
    // Force, in newtons.
    {"N", Kind::Force, 1, true},
    {"dyn", Kind::Force, 1e-5, true},
    {"dy", Kind::Force, 1e-5, true},
    {"lbf", Kind::Force, kPoundForce},
    {"pond", Kind::Force, kGravity / 1000, true},
    // Energy, in joules.
    {"J", Kind::Energy, 1, true},
    {"e", Kind::Energy, 1e-7, true},
    {"c", Kind::Energy, 4.184, true},
    {"cal", Kind::Energy, 4.1868, true},
    {"eV", Kind::Energy, 1.602176487e-19, true},
    {"ev", Kind::Energy, 1.602176487e-19, true},
    {"HPh", Kind::Energy, kHorsepower * 3600},
    {"hh", Kind::Energy, kHorsepower * 3600},
    {"Wh", Kind::Energy, 3600, true},
    {"wh", Kind::Energy, 3600, true},
    {"flb", Kind::Energy, kPoundForce * kFoot},
    {"BTU", Kind::Energy, 1055.05585262},
    {"btu", Kind::Energy, 1055.05585262},
    // Power, in watts.
    {"HP", Kind::Power, kHorsepower},
    {"h", Kind::Power, kHorsepower},
    {"PS", Kind::Power, 735.49875},
    {"W", Kind::Power, 1, true},
    {"w", Kind::Power, 1, true},
    // Magnetism, in teslas.
    {"T", Kind::Magnetism, 1, true},
    {"ga", Kind::Magnetism, 1e-4, true},
    // Temperature, converted through kelvin.
    {"C", Kind::Temperature, 1, false, 1, Scale::Celsius},
    {"cel", Kind::Temperature, 1, false, 1, Scale::Celsius},
    {"F", Kind::Temperature, 1, false, 1, Scale::Fahrenheit},
    {"fah", Kind::Temperature, 1, false, 1, Scale::Fahrenheit},
    {"K", Kind::Temperature, 1, true, 1, Scale::Kelvin},
    {"kel", Kind::Temperature, 1, true, 1, Scale::Kelvin},
    {"Rank", Kind::Temperature, 1, false, 1, Scale::Rankine},
    {"Reau", Kind::Temperature, 1, false, 1, Scale::Reaumur},
    // Volume, in cubic metres.
    {"tsp", Kind::Volume, 4.92892159375e-6},
    {"tspm", Kind::Volume, 5e-6},
    {"tbs", Kind::Volume, 1.478676478125e-5},
    {"oz", Kind::Volume, 2.95735295625e-5},
    {"cup", Kind::Volume, 2.365882365e-4},
    {"pt", Kind::Volume, 4.73176473e-4},
    {"us_pt", Kind::Volume, 4.73176473e-4},
    {"uk_pt", Kind::Volume, 5.6826125e-4, true},
    {"qt", Kind::Volume, 9.46352946e-4},
    {"uk_qt", Kind::Volume, 1.1365225e-3},
    {"gal", Kind::Volume, 3.785411784e-3},
    {"uk_gal", Kind::Volume, 4.54609e-3},
    {"l", Kind::Volume, 1e-3, true},
    {"L", Kind::Volume, 1e-3, true},
    {"lt", Kind::Volume, 1e-3, true},
    {"ang3", Kind::Volume, 1e-30, true, 3},
    {"ang^3", Kind::Volume, 1e-30, true, 3},
    {"barrel", Kind::Volume, 0.158987294928},
    {"bushel", Kind::Volume, 0.03523907016688},
    {"ft3", Kind::Volume, kFoot * kFoot * kFoot},
    {"ft^3", Kind::Volume, kFoot * kFoot * kFoot},
    {"in3", Kind::Volume, kInch * kInch * kInch},
    {"in^3", Kind::Volume, kInch * kInch * kInch},
    {"ly3", Kind::Volume, kLightYear * kLightYear * kLightYear},
    {"ly^3", Kind::Volume, kLightYear * kLightYear * kLightYear},
    {"m3", Kind::Volume, 1, true, 3},
    {"m^3", Kind::Volume, 1, true, 3},
    {"mi3", Kind::Volume, kMile * kMile * kMile},
    {"mi^3", Kind::Volume, kMile * kMile * kMile},
    {"yd3", Kind::Volume, kYard * kYard * kYard},
    {"yd^3", Kind::Volume, kYard * kYard * kYard},
    {"Nmi3", Kind::Volume, kNauticalMile * kNauticalMile * kNauticalMile},
    {"Nmi^3", Kind::Volume, kNauticalMile * kNauticalMile * kNauticalMile},
    {"Picapt3", Kind::Volume, kPica * kPica * kPica},
    {"Picapt^3", Kind::Volume, kPica * kPica * kPica},
    {"Pica3", Kind::Volume, kPica * kPica * kPica},
    {"Pica^3", Kind::Volume, kPica * kPica * kPica},
    {"GRT", Kind::Volume, 100 * kFoot * kFoot * kFoot},
    {"regton", Kind::Volume, 100 * kFoot * kFoot * kFoot},
    {"MTON", Kind::Volume, 40 * kFoot * kFoot * kFoot},
    // Area, in square metres.
    {"uk_acre", Kind::Area, 4046.8564224},
    {"us_acre", Kind::Area, 4046.8726098742522},
    {"ang2", Kind::Area, 1e-20, true, 2},
    {"ang^2", Kind::Area, 1e-20, true, 2},
    {"ar", Kind::Area, 100, true},
    {"ft2", Kind::Area, kFoot * kFoot},
    {"ft^2", Kind::Area, kFoot * kFoot},
    {"ha", Kind::Area, 10000},
    {"in2", Kind::Area, kInch * kInch},
    {"in^2", Kind::Area, kInch * kInch},
    {"ly2", Kind::Area, kLightYear * kLightYear},
    {"ly^2", Kind::Area, kLightYear * kLightYear},
    {"m2", Kind::Area, 1, true, 2},
    {"m^2", Kind::Area, 1, true, 2},
    {"Morgen", Kind::Area, 2500},
    {"mi2", Kind::Area, kMile * kMile},
    {"mi^2", Kind::Area, kMile * kMile},
    {"Nmi2", Kind::Area, kNauticalMile * kNauticalMile},
    {"Nmi^2", Kind::Area, kNauticalMile * kNauticalMile},
    {"Picapt2", Kind::Area, kPica * kPica},
    {"Picapt^2", Kind::Area, kPica * kPica},
    {"Pica2", Kind::Area, kPica * kPica},
    {"Pica^2", Kind::Area, kPica * kPica},
    {"yd2", Kind::Area, kYard * kYard},
    {"yd^2", Kind::Area, kYard * kYard},
    // Information, in bits.
    {"bit", Kind::Information, 1, true},
    {"byte", Kind::Information, 8, true},
    // Speed, in metres a second.
    {"admkn", Kind::Speed, 6080 * kFoot / 3600},
    {"kn", Kind::Speed, kNauticalMile / 3600},
    {"m/h", Kind::Speed, 1.0 / 3600, true},
    {"m/hr", Kind::Speed, 1.0 / 3600, true},
    {"m/s", Kind::Speed, 1, true},
    {"m/sec", Kind::Speed, 1, true},
    {"mph", Kind::Speed, kMile / 3600, true},
};

// One prefix and the number it stands for. The multiplier is for a plain unit; resolve_unit raises
// it to the unit's power for squares and cubes.
struct Prefix {
  std::string_view text;
  double multiplier;
  bool binary = false;  // for bits and bytes alone
};

// Matching is by case, so "m" is 1e-3 and "M" is 1e6. Both "da" and "e" mean ten. Entries may
// begin with the same letter, as "d" and "da" or "k" and "ki" do, since resolve_unit goes on
// searching when the rest of the name is no unit.
constexpr Prefix kPrefixes[] = {
    {"Y", 1e24},  {"Z", 1e21},  {"E", 1e18},  {"P", 1e15},  {"T", 1e12},  {"G", 1e9},         {"M", 1e6},
    {"k", 1e3},   {"h", 1e2},   {"da", 1e1},  {"e", 1e1},   {"d", 1e-1},  {"c", 1e-2},        {"m", 1e-3},
    {"u", 1e-6},  {"n", 1e-9},  {"p", 1e-12}, {"f", 1e-15}, {"a", 1e-18}, {"z", 1e-21},       {"y", 1e-24},
    {"Yi", 0x1p80, true}, {"Zi", 0x1p70, true}, {"Ei", 0x1p60, true}, {"Pi", 0x1p50, true}, {"Ti", 0x1p40, true},
    {"Gi", 0x1p30, true}, {"Mi", 0x1p20, true}, {"ki", 0x1p10, true},
};

// A resolved name: the table row it came from and that row's factor with the prefix already
// multiplied in. The pointer leads into kUnits, which lasts for the whole program, so a Unit
// doesn't depend on the text it was resolved from.
struct Unit {
  const NamedUnit* named = nullptr;
  double factor = 1;
};

// Finds a name exactly as written, or gives null. Prefixes are left to resolve_unit.
const NamedUnit* table_unit(std::string_view name) {
  // Built on first use; a conversion per row of a long column looks its units up many times.
  static const std::unordered_map<std::string_view, const NamedUnit*> by_name = [] {
    std::unordered_map<std::string_view, const NamedUnit*> m;
    // The keys view the string literals in kUnits and the values point at its rows, so the map
    // copies no text and nothing in it can dangle. emplace leaves an existing key alone.
    for (const NamedUnit& u : kUnits) m.emplace(u.name, &u);
    return m;
  }();
  const auto it = by_name.find(name);
  return it == by_name.end() ? nullptr : it->second;
}

// A whole name first ("mi", "min", "pt" and "Pa" are units of their own), then a prefix on a unit
// that takes one.
std::optional<Unit> resolve_unit(std::string_view name) {
  // A whole name needs no `prefixed` check, and its factor is used as it stands.
  if (const NamedUnit* u = table_unit(name)) return Unit{u, u->factor};
  for (const Prefix& p : kPrefixes) {
    // The length test demands at least one character after the prefix, so a bare "k" is not taken
    // for a prefix on an empty name.
    if (name.size() <= p.text.size() || !name.starts_with(p.text)) continue;
    const NamedUnit* u = table_unit(name.substr(p.text.size()));
    // A failed match moves on to the next prefix instead of giving up. "datm" first meets "da",
    // which leaves the unknown "tm"; later "d" leaves "atm", and the result is 0.1 * 101325 =
    // 10132.5 pascals. The last test keeps binary prefixes off other kinds, so "kim" is refused.
    if (!u || !u->prefixed || (p.binary && u->kind != Kind::Information)) continue;
    // "km" gives 1000, "cm2" gives 0.01 squared, which is 1e-4, and "kibyte" gives 1024 * 8 = 8192
    // bits.
    return Unit{u, std::pow(p.multiplier, u->power) * u->factor};
  }
  // Reached for an unknown name, and also for a known unit behind a prefix it doesn't take, such
  // as "kft".
  return std::nullopt;
}

// Brings a temperature to the common scale, so each scale needs one formula in and one out instead
// of one for each pair.
double to_kelvin(Scale s, double x) {
  switch (s) {
    case Scale::Celsius: return x + 273.15;
    // The arithmetic runs from left to right in doubles: 212 gives 180 * 5 / 9 + 273.15 = 373.15.
    // Grouping it as (5 / 9) would divide integers and give zero; the same holds for the other
    // fractions here and in from_kelvin.
    case Scale::Fahrenheit: return (x - 32) * 5 / 9 + 273.15;
    case Scale::Rankine: return x * 5 / 9;
    case Scale::Reaumur: return x * 5 / 4 + 273.15;
    // Kelvin needs no change; its prefix has been applied by convert before the call.
    default: return x;
  }
}

// The exact inverse of to_kelvin in form, so a change to one formula must be mirrored in the
// other. 373.15 kelvin becomes 100 * 9 / 5 + 32 = 212 Fahrenheit, or 100 * 4 / 5 = 80 Reaumur.
double from_kelvin(Scale s, double k) {
  switch (s) {
    case Scale::Celsius: return k - 273.15;
    case Scale::Fahrenheit: return (k - 273.15) * 9 / 5 + 32;
    case Scale::Rankine: return k * 9 / 5;
    case Scale::Reaumur: return (k - 273.15) * 4 / 5;
    default: return k;
  }
}

}  // namespace

// Resolves both unit names and then goes through kelvin or through the kind's base unit. It
// indexes the second and third arguments directly, so the caller must supply all three.
CellResult convert(std::span<const Expr> args, EvalContext& ctx) {
  // The number comes first, so its error is reported ahead of any trouble with the unit names.
  const double number = QX_TRY(number_arg(args, ctx, 0));
  const CellValue from_value = eval::eval_scalar(args[1], ctx);
  const CellValue to_value = eval::eval_scalar(args[2], ctx);
  const auto from = QX_TRY(eval::value_to_text(from_value));
  const auto to = QX_TRY(eval::value_to_text(to_value));
  const auto a = resolve_unit(from), b = resolve_unit(to);
  // The two emptiness tests must stay in front, since they guard the reads of `named`. Unknown
  // names and mismatched kinds, such as "m" to "g", both end as #N/A.
  if (!a || !b || a->named->kind != b->named->kind) return Err{ErrorCode::NA};
  // Temperatures must leave before the general formula below. Their unprefixed factors are all 1,
  // so it would return 100 C as 100 F.
  if (a->named->kind == Kind::Temperature) {
    // A prefix scales kelvin alone; the other scales take none.
    const double k = to_kelvin(a->named->scale, number * a->factor);
    // The target's prefix is divided out after leaving kelvin: 0 C to "mK" is 273.15 / 0.001 =
    // 273150.
    return number_result(from_kelvin(b->named->scale, k) / b->factor);
  }
  // Returns the input untouched, where multiplying and dividing by the same factor could round it.
  // The factor is compared too, because "km" and "m" share one table row.
  if (a->named == b->named && a->factor == b->factor) return number_result(number);
  // One "mi" in "km" is 1 * 1609.344 / 1000 = 1.609344.
  return number_result(number * a->factor / b->factor);
}

}  // namespace qx::functions
