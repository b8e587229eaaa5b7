// Runs a seeded random history of set, set_many, undo and redo on the edit fixture, local or
// collaborative, and prints the document's whole state first ("S <hex>"), then each step's update
// and the document's canonical form: "U <hex>|-" then "J <canonical>". Then, for each line "bind <hex>" of a peer's whole state, answers
// "same" when binding it gives the workbook's own cells back, else what differs.
//
//   edit_driver <seed> <local|collab> <steps>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "collab/bind.h"
#include "collab/fingerprint.h"
#include "collab/sheet_codec.h"
#include "core/edit.h"
#include "core/state.h"
#include "edit_fixture.h"
#include "ydoc/doc.h"

using namespace qx;

namespace {

std::string hex(const std::vector<uint8_t>& b) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t c : b) s += d[c >> 4], s += d[c & 15];
  return s;
}

std::vector<uint8_t> unhex(const std::string& s) {
  std::vector<uint8_t> out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(s.substr(i, 2), nullptr, 16)));
  return out;
}

// The form the peers' scripts write: i/d for integers and doubles (their bits), texts and keys as
// hex, map keys in byte order.
std::string canon(const ydoc::Any& v) {
  using K = ydoc::Any::Kind;
  switch (v.kind()) {
    case K::Undefined:
    case K::Null: return "n";
    case K::Bool: return v.as_bool() ? "t" : "f";
    case K::BigInt: return "i" + std::to_string(v.as_bigint());
    case K::Number: {
      const double d = v.as_number();
      uint64_t bits;
      std::memcpy(&bits, &d, 8);
      char buf[17];
      std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(bits));
      return std::string("d") + buf;
    }
    case K::String: return "\"" + hex(std::vector<uint8_t>(v.as_string().begin(), v.as_string().end())) + "\"";
    case K::Bytes: return "x\"" + hex(v.as_bytes()) + "\"";
    case K::Array: {
      std::string s = "[";
      bool first = true;
      for (const ydoc::Any& x : v.as_array()) s += (first ? "" : ","), s += canon(x), first = false;
      return s + "]";
    }
    case K::Map: {
      std::vector<std::pair<std::string, const ydoc::Any*>> keys;
      for (const auto& [k, x] : v.as_map()) keys.emplace_back(hex(std::vector<uint8_t>(k.begin(), k.end())), &x);
      std::sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
      std::string s = "{";
      bool first = true;
      for (const auto& [k, x] : keys) s += (first ? "" : ","), s += "\"" + k + "\":" + canon(*x), first = false;
      return s + "}";
    }
  }
  return "?";
}

std::string typed(std::mt19937& rng) {
  static const char* kInputs[] = {"1", "2.5", "-0", "x", "'007", "true", "", "=A1+1", "=SUM(A1:C3)", "=B2*2",
                                  "=NOW()", "=1+", "=S2!A1", " 12 ", "#N/A", "é ü 漢字", "=A1&\"!\""};
  return kInputs[rng() % std::size(kInputs)];
}

// Cells compared with what binding a document gives: formulas by their text (the document keeps
// the value a formula had when written), everything else whole.
std::string differs(const WorkbookModel& a, const WorkbookModel& b) {
  if (a.sheets.size() != b.sheets.size()) return "sheet count";
  for (size_t s = 0; s < a.sheets.size(); ++s) {
    auto i = a.sheets[s].cells.begin(), j = b.sheets[s].cells.begin();
    for (; i != a.sheets[s].cells.end() && j != b.sheets[s].cells.end(); ++i, ++j) {
      const Cell& x = i->second;
      const Cell& y = j->second;
      const bool same = i->first == j->first && x.style == y.style && x.formula == y.formula &&
                        (x.formula || x.value.identical(y.value));
      if (!same) return "cell " + CellRef{i->first.row, i->first.col}.to_a1() + " of sheet " + std::to_string(s);
    }
    if (i != a.sheets[s].cells.end() || j != b.sheets[s].cells.end()) return "cell count of sheet " + std::to_string(s);
  }
  return "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4) return 2;
  std::mt19937 rng(std::stoul(argv[1]));
  const bool collaborative = std::string(argv[2]) == "collab";
  const int steps = std::stoi(argv[3]);
  auto state = qx::testing::open_edit_workbook(collaborative, 7007);
  if (!state) return 1;
  std::vector<std::vector<uint8_t>> updates;
  state->listeners->callbacks[1] = [&](ChangeEvent e) { updates.push_back(std::move(e.update)); };
  std::cout << "S " << hex(authority::state_as_update(*state->replica.document)) << "\n";
  for (int step = 0; step < steps; ++step) {
    updates.clear();
    const SheetId sheet = rng() % 4 == 0 ? 1 : 0;
    const int what = static_cast<int>(rng() % 8);
    Result<EditOutcome, EngineError> r = EditOutcome{};
    auto cell = [&] { return CellRef{static_cast<uint32_t>(rng() % 6), static_cast<uint32_t>(rng() % 5)}; };
    if (what < 4) {
      r = workbook::set_cell(*state, sheet, cell(), typed(rng), 45000.0);
    } else if (what < 6) {
      std::vector<workbook::CellInput> edits;
      for (int k = 0, n = 1 + static_cast<int>(rng() % 6); k < n; ++k) edits.push_back({cell(), typed(rng)});
      r = workbook::set_many(*state, sheet, edits, 45000.0);
    } else if (collaborative) {
      r = workbook::undo_redo_collaborative(*state, 45000.0, what == 7);
    } else {
      r = what == 7 ? workbook::redo_local(*state, 45000.0) : workbook::undo_local(*state, 45000.0);
    }
    if (!r) {
      std::cerr << engine_error::display(r.error()) << "\n";
      return 1;
    }
    std::cout << "U " << (updates.empty() ? "-" : hex(updates.front())) << "\n";
    std::cout << "J " << canon(state->replica.document->read().to_json()) << "\n" << std::flush;
  }
  std::cout << "E" << std::endl;
  for (std::string line; std::getline(std::cin, line);) {
    if (line.rfind("bind ", 0) != 0) return 2;
    ydoc::Doc peer(1);
    if (!authority::apply_update_hydrating(peer, unhex(line.substr(5)))) {
      std::cout << "state does not apply" << std::endl;
      continue;
    }
    auto bound = authority::bind_authored_state(peer, *state->replica.base, true, &state->model);
    if (!bound) {
      std::cout << "does not bind: " << bound.error() << std::endl;
      continue;
    }
    const std::string d = differs(bound->model, state->model);
    std::cout << (d.empty() ? "same" : "differs at " + d) << std::endl;
  }
  return 0;
}
