// Test driver for the interop script: decodes with the checked decoder and integrates.
// Commands (one reply line each): "new <peer>", "apply <peer> <hex>", "json <peer>", "sv <hex>".
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "authority/checked_update.h"
#include "ydoc/doc.h"
#include "../ydoc/driver_text.h"

using namespace qx;
using namespace ydoc::driver;

int main() {
  std::map<std::string, std::unique_ptr<ydoc::Doc>> docs;
  qx::testing::answer_lines([&](const std::string& line) {
    std::istringstream in(line);
    std::string cmd, arg, h;
    in >> cmd >> arg >> h;
    std::string reply = "ok";
    if (cmd == "new") {
      auto d = std::make_unique<ydoc::Doc>(1);
      {
        // The five roots' types are fixed before an update can arrive; the inner scope ends the
        // transaction before the document is stored.
        auto t = d->write();
        (void)t.map("m");
        (void)t.array("a");
        (void)t.root("t", ydoc::TypeRef::Text);
        (void)t.root("x", ydoc::TypeRef::XmlFragment);
      }
      // "new" with a name already in use replaces that peer's document, so a script can start
      // over.
      docs[arg] = std::move(d);
    } else if (cmd == "apply") {
      auto bytes = unhex(h);
      // Decoding comes before the peer is looked up, so refused bytes are answered without opening
      // a transaction on its document.
      auto u = authority::decode_update_checked(bytes, authority::kEveryKindLimits);
      if (!u) {
        reply = "err " + u.error().message();
      } else {
        auto t = docs.at(arg)->write();
        if (auto r = t.apply(std::move(u).value()); !r) reply = "err apply " + r.error().message();
      }
    } else if (cmd == "json") {
      // canon appends to the reply, so the default "ok" has to go first.
      reply.clear();
      canon(docs.at(arg)->read().to_json(), reply);
      if (docs.at(arg)->read().has_pending()) reply += " pending";
    } else if (cmd == "sv") {
      auto sv = authority::decode_state_vector_checked(unhex(arg));
      if (!sv) {
        reply = "err " + sv.error().message();
      } else {
        reply.clear();
        for (auto& [c, k] : *sv) reply += std::to_string(c) + ":" + std::to_string(k) + ",";
      }
    } else {
      reply = "err unknown command";
    }
    return reply;
  });
  return 0;
}
