// The canonical value texts that the test drivers and their node and python peers print alike.
#pragma once

#include <map>
#include <string>

#include "../support/driver.h"
#include "ydoc/any.h"
#include "ydoc/encoding.h"

namespace qx::ydoc::driver {

using qx::testing::hex;
using qx::testing::unhex;

// The canonical text of a value that the node and python peers print as well. A peer that reads
// undefined as null asks for `undefined` 'n'.
inline void canon(const Any& v, std::string& out, char undefined = 'u') {
  switch (v.kind()) {
    case Any::Kind::Undefined: out += undefined; break;
    case Any::Kind::Null: out += 'n'; break;
    case Any::Kind::Bool: out += v.as_bool() ? 't' : 'f'; break;
    case Any::Kind::Number: {
      Encoder e;
      e.f64(v.as_number());
      out += 'd' + hex(e.take());
      break;
    }
    case Any::Kind::BigInt: out += 'i' + std::to_string(v.as_bigint()); break;
    case Any::Kind::String: out += '"' + hex(v.as_string()) + '"'; break;
    case Any::Kind::Bytes: out += "x\"" + hex(v.as_bytes()) + '"'; break;
    case Any::Kind::Array: {
      out += '[';
      bool first = true;
      for (auto& e : v.as_array()) { if (!first) out += ','; first = false; canon(e, out, undefined); }
      out += ']';
      break;
    }
    case Any::Kind::Map: {
      std::map<std::string, const Any*> sorted;
      for (auto& [k, e] : v.as_map()) sorted[hex(k)] = &e;
      out += '{';
      bool first = true;
      for (auto& [k, e] : sorted) {
        if (!first) out += ',';
        first = false;
        out += '"' + k + "\":";
        canon(*e, out, undefined);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace qx::ydoc::driver
