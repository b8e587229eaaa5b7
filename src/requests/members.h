// Reading records and enumerations out of a JSON value read whole, with the JSON reader's
// wording. The failures carry no position; the caller places them.
#pragma once

#include <cstdint>
#include <string_view>

#include "json/value.h"

namespace qx::requests::members {

using json::Names;
using json::Res;
using json::Value;

// Hands each member of an object that names one of `fields` to `each(index, value)`. Lenient
// (a value read whole): members in key byte order, a repeated key counting once with its last
// value. Strict (a document read straight from its text): members in text order, a repeated key
// refused. A key outside `fields` is refused unless `skip_unknown`. Answers the fields given,
// bit i for field i.
template <class F>
Res<uint64_t> each(const Value::Object& o, Names fields, bool strict, bool skip_unknown, F&& each_field) {
  uint64_t seen = 0;
  auto visit = [&](const json::Member& m) -> Res<void> {
    size_t k = 0;
    while (k < fields.size() && fields[k] != m.key) ++k;
    if (k == fields.size()) {
      if (skip_unknown) return {};
      return Err{json::unknown_field(m.key, fields)};
    }
    if (strict && ((seen >> k) & 1)) return Err{json::duplicate_field(fields[k])};
    seen |= uint64_t{1} << k;
    return each_field(k, m.value);
  };
  if (strict) {
    for (const json::Member& m : o) QX_CHECK(visit(m));
  } else {
    for (const json::Member* m : json::map_view(o)) QX_CHECK(visit(*m));
  }
  return seen;
}

// The first field of `required` missing from `seen`, in field order.
inline Res<void> require(uint64_t seen, uint64_t required, Names fields) {
  for (size_t k = 0; k < fields.size(); ++k)
    if (((required >> k) & 1) && !((seen >> k) & 1)) return Err{json::missing_field(fields[k])};
  return {};
}

// An array form holding at most `max` values: "invalid length {}, expected fewer elements in array".
inline Res<void> at_most(const Value::Array& a, size_t max) {
  if (a.size() > max) return Err{json::invalid_length(a.size(), "fewer elements in array")};
  return {};
}

// A data-less variant: a text naming it, or an object whose single member names it and holds
// null. Other values fail wanting "string or map".
Res<size_t> unit_variant(const Value& v, Names variants);

Res<std::string> string(const Value& v);
Res<double> f64(const Value& v);

}  // namespace qx::requests::members
