/*
 * Turns a JSON value that was already read whole into a string, a number or a variant index, or
 * into an error without a position. The index is the name's place in the caller's list, so that
 * list must keep the order the caller maps it by.
 */
#include "requests/members.h"

namespace qx::requests::members {

namespace {

Res<size_t> variant_named(std::string_view name, Names variants) {
  for (size_t k = 0; k < variants.size(); ++k)
    if (variants[k] == name) return k;
  return Err{json::unknown_variant(name, variants)};
}

}  // namespace

Res<size_t> unit_variant(const Value& v, Names variants) {
  if (v.is_string()) return variant_named(v.as_string(), variants);
  if (!v.is_object()) return Err{json::invalid_type(v.unexpected(), "string or map")};
  const std::vector<const json::Member*> o = json::map_view(v.as_object());
  // map_view folds repeated keys, so an object repeating one name still counts as a single member.
  if (o.size() != 1) return Err{json::invalid_value(json::Unexpected::map(), "map with a single key")};
  const size_t k = QX_TRY(variant_named(o[0]->key, variants));
  if (!o[0]->value.is_null()) return Err{json::invalid_type(o[0]->value.unexpected(), "unit")};
  return k;
}

Res<std::string> string(const Value& v) {
  if (!v.is_string()) return Err{json::invalid_type(v.unexpected(), "a string")};
  return v.as_string();
}

Res<double> f64(const Value& v) {
  if (!v.is_number()) return Err{json::invalid_type(v.unexpected(), "f64")};
  return v.as_number().f;
}

}  // namespace qx::requests::members
