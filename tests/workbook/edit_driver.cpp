// Runs a seeded random history of set, set_many, undo and redo on the edit fixture, local or
// collaborative, and prints the document's whole state first ("S <hex>"), then each step's update
// and the document's canonical form: "U <hex>|-" then "J <canonical>". Then, for each line "bind <hex>" of a peer's whole state, answers
// "same" when binding it gives the workbook's own cells back, else what differs.
//
//   edit_driver <seed> <local|collab> <steps>
#include <cstdlib>
#include <iostream>
#include <random>
#include <string>
#include <vector>

#include "authority/bind.h"
#include "authority/fingerprint.h"
#include "authority/sheet_codec.h"
#include "workbook/edit.h"
#include "workbook/state.h"
#include "edit_fixture.h"
#include "ydoc/doc.h"
#include "../ydoc/driver_text.h"

using namespace qx;
using qx::testing::hex;
using qx::testing::unhex;

namespace {

// The peers' scripts read undefined as null.
std::string canon(const ydoc::Any& v) {
  std::string s;
  ydoc::driver::canon(v, s, 'n');
  return s;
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
  state->caches.listeners->callbacks[1] = [&](ChangeEvent e) { updates.push_back(std::move(e.update)); };
  std::cout << "S " << hex(authority::state_as_update(*state->collab.replica().document)) << "\n";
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
    std::cout << "J " << canon(state->collab.replica().document->read().to_json()) << "\n" << std::flush;
  }
  std::cout << "E" << std::endl;
  qx::testing::answer_lines([&](const std::string& line) {
    if (line.rfind("bind ", 0) != 0) std::exit(2);
    ydoc::Doc peer(1);
    if (!authority::apply_update_hydrating(peer, unhex(line.substr(5)))) return std::string("state does not apply");
    auto bound = authority::bind_authored_state(peer, *state->collab.replica().base, true, &state->content.model());
    if (!bound) return "does not bind: " + bound.error().message();
    const std::string d = differs(bound->model, state->content.model());
    return d.empty() ? std::string("same") : "differs at " + d;
  });
  return 0;
}
