// Hex and canonical value texts shared by the test drivers and their node and python peers.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ydoc/any.h"
#include "ydoc/encoding.h"

namespace qx::ydoc::driver {

inline std::vector<uint8_t> unhex(const std::string& s) {
  std::vector<uint8_t> r;
  for (size_t i = 0; i + 1 < s.size(); i += 2) r.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return r;
}

inline std::string hex(const std::vector<uint8_t>& b) {
  static const char* d = "0123456789abcdef";
  std::string r;
  for (uint8_t c : b) { r.push_back(d[c >> 4]); r.push_back(d[c & 15]); }
  return r;
}

inline std::string hexs(const std::string& s) { return hex(std::vector<uint8_t>(s.begin(), s.end())); }

// The canonical text of a value that the node and python peers print as well.
inline void canon(const Any& v, std::string& out) {
  switch (v.kind()) {
    case Any::Kind::Undefined: out += 'u'; break;
    case Any::Kind::Null: out += 'n'; break;
    case Any::Kind::Bool: out += v.as_bool() ? 't' : 'f'; break;
    case Any::Kind::Number: {
      Encoder e;
      e.f64(v.as_number());
      out += 'd' + hex(e.take());
      break;
    }
    case Any::Kind::BigInt: out += 'i' + std::to_string(v.as_bigint()); break;
    case Any::Kind::String: out += '"' + hexs(v.as_string()) + '"'; break;
    case Any::Kind::Bytes: out += "x\"" + hex(v.as_bytes()) + '"'; break;
    case Any::Kind::Array: {
      out += '[';
      bool first = true;
      for (auto& e : v.as_array()) { if (!first) out += ','; first = false; canon(e, out); }
      out += ']';
      break;
    }
    case Any::Kind::Map: {
      std::map<std::string, const Any*> sorted;
      for (auto& [k, e] : v.as_map()) sorted[hexs(k)] = &e;
      out += '{';
      bool first = true;
      for (auto& [k, e] : sorted) {
        if (!first) out += ',';
        first = false;
        out += '"' + k + "\":";
        canon(*e, out);
      }
      out += '}';
      break;
    }
  }
}

}  // namespace qx::ydoc::driver
