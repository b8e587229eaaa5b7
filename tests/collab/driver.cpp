// Test driver for the interop script: decodes with the checked decoder and integrates.
// Commands (one reply line each): "new <peer>", "apply <peer> <hex>", "json <peer>", "sv <hex>".
#include <iostream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "collab/checked_update.h"
#include "ydoc/doc.h"
#include "ydoc/encoding.h"

using namespace qx;
using ydoc::Any;

namespace {

// Reads two digits at a time, so "0aff" gives 10 and 255. A last odd digit is dropped, an empty
// string gives no bytes, and std::stoi throws when a pair doesn't start with a hex digit.
std::vector<uint8_t> unhex(const std::string& s) {
  std::vector<uint8_t> r;
  for (size_t i = 0; i + 1 < s.size(); i += 2) r.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return r;
}

std::string hex(const std::vector<uint8_t>& b) {
  static const char* d = "0123456789abcdef";
  std::string r;
  for (uint8_t c : b) { r.push_back(d[c >> 4]); r.push_back(d[c & 15]); }
  return r;
}

std::string hexs(const std::string& s) { return hex(std::vector<uint8_t>(s.begin(), s.end())); }

// The canonical text of a value, as interop.js prints it.
void canon(const Any& v, std::string& out) {
  switch (v.kind()) {
    case Any::Kind::Undefined: out += 'u'; break;
    case Any::Kind::Null: out += 'n'; break;
    case Any::Kind::Bool: out += v.as_bool() ? 't' : 'f'; break;
    case Any::Kind::Number: {
      // The number is printed as the hex of its encoded eight bytes, not as decimal text, so no
      // rounding can hide a difference and 0 and -0 stay apart.
      ydoc::Encoder e;
      e.f64(v.as_number());
      out += 'd' + hex(e.take());
      break;
    }
    case Any::Kind::BigInt: out += 'i' + std::to_string(v.as_bigint()); break;
    // Text goes out as hex, so a quote, comma or newline inside it can't break the one-line reply.
    // The x prefix of the next case keeps bytes apart from text: "a" prints as "61" in quotes, the
    // byte 0x61 as the same with x in front.
    case Any::Kind::String: out += '"' + hexs(v.as_string()) + '"'; break;
    case Any::Kind::Bytes: out += "x\"" + hex(v.as_bytes()) + '"'; break;
    case Any::Kind::Array: {
      out += '[';
      for (size_t i = 0; i < v.as_array().size(); ++i) {
        if (i) out += ',';
        canon(v.as_array()[i], out);
      }
      out += ']';
      break;
    }
    case Any::Kind::Map: {
      // Sorting by the hex of the key makes the output independent of the order in which the map
      // is walked. Hex keeps byte order, since the digits 0-9 sort before a-f in ASCII.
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

}  // namespace

int main() {
  std::map<std::string, std::unique_ptr<ydoc::Doc>> docs;
  std::string line;
  std::ios::sync_with_stdio(false);
  while (std::getline(std::cin, line)) {
    std::istringstream in(line);
    // A field the line doesn't have stays empty. "sv" has no peer, so its hex lands in arg and not
    // in h.
    std::string cmd, arg, h;
    in >> cmd >> arg >> h;
    std::string reply = "ok";
    if (cmd == "new") {
      // Each peer's document gets the same client id, 1. The inner block ends the write
      // transaction before the document is stored, so none is still open when a later command
      // starts its own.
      auto d = std::make_unique<ydoc::Doc>(1);
      {
        auto t = d->write();
        (void)t.map("m");
        (void)t.array("a");
      }
      // Repeating "new" with a known name replaces that peer's document with a fresh one.
      docs[arg] = std::move(d);
    } else if (cmd == "apply") {
      auto bytes = unhex(h);
      // Decoding comes before the document is touched, so bytes refused here leave the peer as it
      // was. A failure while integrating is told apart by "err apply".
      auto u = authority::decode_update_checked(bytes, authority::kRemoteLimits);
      if (!u) {
        reply = "err " + u.error();
      } else {
        // The peer must have been made with "new" before: at() throws for an unknown name.
        auto t = docs.at(arg)->write();
        if (auto r = t.apply(std::move(u).value()); !r) reply = "err apply " + r.error();
      }
    } else if (cmd == "json") {
      // canon only appends, so the default "ok" has to go first.
      reply.clear();
      canon(docs.at(arg)->read().to_json(), reply);
      if (docs.at(arg)->read().has_pending()) reply += " pending";
    } else if (cmd == "sv") {
      auto sv = authority::decode_state_vector_checked(unhex(arg));
      if (!sv) {
        reply = "err " + sv.error();
      } else {
        reply.clear();
        // Each entry ends in a comma, the last one too: client 3 at clock 5 gives "3:5,". An empty
        // state vector gives an empty line.
        for (auto& [c, k] : *sv) reply += std::to_string(c) + ":" + std::to_string(k) + ",";
      }
    } else {
      reply = "err unknown command";
    }
    // Flushed for each command, so that a script waiting on the pipe has its reply before it sends
    // the next line.
    std::cout << reply << '\n' << std::flush;
  }
  return 0;
}
