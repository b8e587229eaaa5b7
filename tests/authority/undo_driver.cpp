// Test driver for undo_interop.js: a document with the sheets root and the replica's undo manager
// on an injected clock. One reply line per command:
//   new <client> | clock <ms> | set <origin> <sheet> <key> <number> | del <origin> <sheet> <key>
//   | sheet <origin> <sheet> | order <origin> <text> | undo | redo | state
// Origins: local (the replica's), peer (another replica's local origin), or a transaction label.
#include <memory>
#include <sstream>
#include <string>

#include "authority/undo_manager.h"
#include "ydoc/doc.h"
#include "../ydoc/driver_text.h"

using namespace qx;

int main() {
  std::shared_ptr<ydoc::Doc> doc;
  authority::UndoManagerHandle manager;
  uint64_t client = 0;
  uint64_t now = 0;
  auto origin = [&](const std::string& o) {
    if (o == "local") return authority::local_undo_origin(client);
    if (o == "peer") return authority::local_undo_origin(client + 1);
    return ydoc::Origin::text(o);
  };
  qx::testing::answer_lines([&](const std::string& line) {
    std::istringstream in(line);
    std::string cmd, o, sheet, key;
    in >> cmd;
    std::string reply = "ok";
    if (cmd == "new") {
      in >> client;
      authority::release_undo_manager(manager);
      doc = std::make_shared<ydoc::Doc>(client);
      {
        auto t = doc->write(ydoc::Origin::text("xlsx:bootstrap"));
        auto sheets = t.map("xlsx:sheets");
        sheets->set_map(t, "sheet:0");
        sheets->set_map(t, "sheet:1");
        (void)t.array("xlsx:sheet-order");
      }
      auto m = authority::new_undo_manager(doc, {}, {}, [&now] { return now; });
      if (m) manager = *m;
      else reply = "err " + m.error().message();
    } else if (cmd == "clock") {
      in >> now;
    } else if (cmd == "set" || cmd == "del" || cmd == "sheet") {
      in >> o >> sheet;
      auto t = doc->write(origin(o));
      auto sheets = *t.find_map("xlsx:sheets");
      if (cmd == "sheet") {
        sheets.set_map(t, sheet);
      } else if (auto v = sheets.get(t, sheet); v && v->map()) {
        in >> key;
        double number = 0;
        if (cmd == "set") {
          in >> number;
          (void)v->map()->set(t, key, ydoc::Any(number));
        } else {
          v->map()->remove(t, key);
        }
      } else {
        reply = "none";
      }
    } else if (cmd == "order") {
      std::string text;
      in >> o >> text;
      auto t = doc->write(origin(o));
      t.find_array("xlsx:sheet-order")->push(t, {ydoc::Any(text)});
    } else if (cmd == "undo") {
      reply = manager->undo() ? "1" : "0";
    } else if (cmd == "redo") {
      reply = manager->redo() ? "1" : "0";
    } else if (cmd == "state") {
      auto t = doc->read();
      reply = std::to_string(manager->undo_stack().size()) + "/" + std::to_string(manager->redo_stack().size()) + " ";
      ydoc::driver::canon(t.find_map("xlsx:sheets")->to_json(t), reply);
      reply += ' ';
      ydoc::driver::canon(t.find_array("xlsx:sheet-order")->to_json(t), reply);
    } else {
      reply = "err unknown command";
    }
    return reply;
  });
  authority::release_undo_manager(manager);
  return 0;
}
