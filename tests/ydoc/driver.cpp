// Test driver: runs a script of document operations read from stdin, one reply line per command.
// Binary values travel as hex; values use the "any" encoding so every peer reads them alike.
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "ydoc/doc.h"
#include "ydoc/encoding.h"
#include "ydoc/undo.h"
#include "driver_text.h"

using namespace qx::ydoc;

namespace {

using namespace driver;

// Empty input and "-" both give the default Origin, so a script can leave the word out. The "t:"
// prefix lets a script pass text the other rules would catch: "t:-" gives the text "-", while
// "b:00ff" gives two bytes. Anything else is taken whole as text.
Origin parse_origin(const std::string& s) {
  if (s.empty() || s == "-") return Origin();
  if (s.rfind("t:", 0) == 0) return Origin::text(s.substr(2));
  if (s.rfind("b:", 0) == 0) return Origin::bytes(unhex(s.substr(2)));
  return Origin::text(s);
}

// Members are destroyed in reverse order, so the undo manager and then an open transaction go
// before the document they were made from. Keep doc declared first.
struct Peer {
  std::unique_ptr<Doc> doc;
  std::optional<WriteTxn> txn;
  std::unique_ptr<UndoManager> um;
  // The time the undo manager's clock reads. It stands still until a "clock" command sets it, and
  // "new" leaves it as it was.
  uint64_t now = 0;
};

// Empty pieces are kept, so the result has at least one element even for an empty string, and
// resolve can take parts[0] unchecked. "m:a//b" gives "m:a", "" and "b".
std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> r;
  std::string cur;
  for (char c : s) {
    if (c == sep) { r.push_back(cur); cur.clear(); }
    else cur.push_back(c);
  }
  r.push_back(cur);
  return r;
}

// A path "m:name/key/3/...": a root map (m:) or array (a:) and then keys or indices.
std::optional<Value> resolve(WriteTxn& t, const std::string& path) {
  auto parts = split(path, '/');
  std::optional<Value> cur;
  const std::string& root = parts[0];
  if (root.rfind("m:", 0) == 0) {
    auto m = t.map(root.substr(2));
    if (!m) return std::nullopt;
    cur = Value(Value::Kind::Map, m->branch());
  } else {
    auto a = t.array(root.substr(2));
    if (!a) return std::nullopt;
    cur = Value(Value::Kind::Array, a->branch());
  }
  // An absent key or element empties cur, which ends the walk and is returned as nullopt. For
  // "m:a/k/2" the walk reads key "k" of root map "a", then index 2 of the array found there.
  for (size_t i = 1; i < parts.size() && cur; ++i) {
    // The value reached so far decides how the next part is read: "3" is a key in a map and an
    // index in an array. A plain value with parts still to come resolves to nothing.
    if (auto m = cur->map()) cur = m->get(t, parts[i]);
    else if (auto a = cur->array()) cur = a->get(t, static_cast<uint32_t>(std::stoul(parts[i])));
    else return std::nullopt;
  }
  return cur;
}

}  // namespace

int main() {
  std::map<std::string, Peer> peers;
  qx::testing::answer_lines([&](const std::string& line) -> std::optional<std::string> {
    std::istringstream in(line);
    std::string cmd, name;
    in >> cmd >> name;
    if (cmd.empty()) return std::nullopt;
    std::string reply = "ok";
    // A first mention of a name adds a Peer without a document, so "new" has to come before the
    // other commands on it. References to map elements stay valid as more peers are added, and the
    // undo clock below depends on that.
    Peer& p = peers[name];
    // Joins the transaction a "begin" left open, so edits up to the "commit" land together.
    // Otherwise fn gets a transaction of its own that ends before the reply is returned.
    auto with_txn = [&](auto&& fn) {
      if (p.txn) { fn(*p.txn); return; }
      WriteTxn t = p.doc->write();
      fn(t);
    };
    if (cmd == "new") {
      uint64_t client;
      std::string opt;
      in >> client >> opt;
      // The undo manager and the transaction have to go before the assignment below destroys the
      // document they refer to.
      p.um.reset();
      p.txn.reset();
      p.doc = std::make_unique<Doc>(client, DocOptions{opt != "nogc"});
    } else if (cmd == "root") {
      std::string path;
      in >> path;
      with_txn([&](WriteTxn& t) { if (!resolve(t, path)) reply = "err bad root"; });
    } else if (cmd == "begin") {
      std::string o;
      in >> o;
      // Kept in the Peer so that it outlives this line of the script; with_txn finds it there
      // until "commit" resets it.
      p.txn.emplace(p.doc->write(parse_origin(o)));
    } else if (cmd == "commit") {
      auto u = p.txn->commit_update();
      p.txn.reset();
      // An empty update is answered as "-", so the reply is not a blank line.
      reply = u.empty() ? "-" : hex(u);
    } else if (cmd == "mset" || cmd == "mmap" || cmd == "marr" || cmd == "mdel") {
      // The commands other than "mset" carry no value word; val then stays empty and is not read.
      std::string path, key, val;
      in >> path >> key >> val;
      with_txn([&](WriteTxn& t) {
        auto v = resolve(t, path);
        // A path that leads nowhere and one that leads to something else than a map both end as
        // nullopt, and share one error.
        auto m = v ? v->map() : std::nullopt;
        if (!m) { reply = "err no map"; return; }
        if (cmd == "mset") {
          auto bytes = unhex(val);
          Decoder d(bytes);
          auto r = m->set(t, key, d.any());
          if (!r) reply = "err " + r.error().message();
        } else if (cmd == "mmap") {
          m->set_map(t, key);
        } else if (cmd == "marr") {
          m->set_array(t, key);
        } else {
          m->remove(t, key);
        }
      });
    } else if (cmd == "ains" || cmd == "apush" || cmd == "amap" || cmd == "aarr" || cmd == "adel") {
      std::string path;
      in >> path;
      with_txn([&](WriteTxn& t) {
        auto v = resolve(t, path);
        auto a = v ? v->array() : std::nullopt;
        if (!a) { reply = "err no array"; return; }
        if (cmd == "ains" || cmd == "apush") {
          std::string idx, val;
          if (cmd == "ains") in >> idx;
          in >> val;
          auto bytes = unhex(val);
          Decoder d(bytes);
          Any arr = d.any();
          // The payload is one encoded array whose elements go in with a single call. An encoded
          // value of another kind has an empty as_array, so nothing is added.
          std::vector<Any> vals(arr.as_array().begin(), arr.as_array().end());
          if (cmd == "apush") a->push(t, std::move(vals));
          else if (auto r = a->insert(t, static_cast<uint32_t>(std::stoul(idx)), std::move(vals)); !r) reply = "err " + r.error().message();
        } else if (cmd == "amap" || cmd == "aarr") {
          uint32_t idx;
          in >> idx;
          // Reduced to a bool so that both calls can share one check and one error text.
          bool ok = cmd == "amap" ? a->insert_map(t, idx).ok() : a->insert_array(t, idx).ok();
          if (!ok) reply = "err length exceeded";
        } else {
          uint32_t idx, len;
          in >> idx >> len;
          if (auto r = a->remove(t, idx, len); !r) reply = "err " + r.error().message();
        }
      });
    } else if (cmd == "apply") {
      std::string h, o;
      in >> h >> o;
      auto bytes = unhex(h);
      // Opens its own transaction instead of using with_txn, because the origin given here belongs
      // to this update alone.
      WriteTxn t = p.doc->write(parse_origin(o));
      if (auto r = t.apply_update(bytes); !r) reply = "err " + r.error().message();
    } else if (cmd == "sv") {
      reply = hex(p.doc->read().encode_state_vector());
    } else if (cmd == "update") {
      std::string svh;
      in >> svh;
      auto t = p.doc->read();
      // Without a state vector the whole state is sent; with one, just what that vector lacks, or
      // an error if it can't be used.
      if (svh.empty()) reply = hex(t.encode_state_as_update());
      else {
        auto r = t.encode_diff(unhex(svh));
        reply = r ? hex(*r) : "err " + r.error().message();
      }
    } else if (cmd == "ds") {
      reply = hex(encode_delete_set(p.doc->read().delete_set()));
    } else if (cmd == "pending") {
      auto t = p.doc->read();
      // Structs first, then the delete set: "1 0" means that structs are waiting and no deletions
      // are.
      reply = std::string(t.has_pending_structs() ? "1" : "0") + " " + (t.has_pending_delete_set() ? "1" : "0");
    } else if (cmd == "dbgpending") {
      auto t = p.doc->read();
      reply = t.pending_structs() ? hex(encode_update(*t.pending_structs())) : "-";
      reply += " " + hex(encode_delete_set(t.pending_delete_set()));
      for (auto& [c, k] : t.pending_missing()) reply += " " + std::to_string(c) + ":" + std::to_string(k);
    } else if (cmd == "len") {
      std::string path;
      in >> path;
      with_txn([&](WriteTxn& t) {
        auto v = resolve(t, path);
        auto a = v ? v->array() : std::nullopt;
        // Tells a path without an array, "-1", from an empty array, "0".
        reply = a ? std::to_string(a->length(t)) : "-1";
      });
    } else if (cmd == "json") {
      // canon appends to its output, so the default "ok" has to be cleared first.
      reply.clear();
      canon(p.doc->read().to_json(), reply);
    } else if (cmd == "um") {
      std::string path;
      uint64_t timeout;
      in >> path >> timeout;
      UndoOptions o;
      o.capture_timeout_ms = timeout;
      // Reads the Peer's time at each call, so a script decides with "clock" when the capture
      // timeout has passed and runs don't depend on real time.
      o.clock = [&p] { return p.now; };
      std::string tok;
      while (in >> tok) o.tracked_origins.push_back(parse_origin(tok));
      std::optional<Value> scope;
      // Resolved inside with_txn, so that a transaction opened just for the lookup has ended
      // before the manager is built on the document.
      with_txn([&](WriteTxn& t) { scope = resolve(t, path); });
      p.um = std::make_unique<UndoManager>(*p.doc, scope->branch(), std::move(o));
    } else if (cmd == "undo") {
      reply = p.um->undo() ? "1" : "0";
    } else if (cmd == "redo") {
      reply = p.um->redo() ? "1" : "0";
    } else if (cmd == "stop") {
      p.um->stop_capturing();
    } else if (cmd == "clock") {
      in >> p.now;
    } else if (cmd == "stacks") {
      reply = std::to_string(p.um->undo_stack().size()) + " " + std::to_string(p.um->redo_stack().size());
    } else {
      reply = "err unknown command";
    }
    return reply;
  });
  return 0;
}
