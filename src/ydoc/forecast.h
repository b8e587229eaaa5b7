// A peer's update worked out against the document without integrating it: what it would leave
// in the document's maps, or, for one that cannot integrate yet, what it waits for.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ydoc/doc.h"

namespace qx::ydoc {

// What integrating a peer's update would do to the entries of the document's maps, worked out
// without changing the document, for an update that only writes and removes entries of existing
// maps (root or nested), each write following one its key held (a write concurrent with others holds the key
// when integration puts it at the end of the key's chain). None for anything else, or anything
// whose outcome depends on more than that: a struct already held in part, a missing dependency,
// a right origin, content other than one atomic value, a pending state, or a deletion of
// anything but a map entry or of what neither holds.
struct EntryWrite {
  MapRef map;
  std::string key;
  std::optional<Any> value;  // what the key then holds; none: nothing
};
struct EntryForecast {
  std::vector<EntryWrite> writes;  // one per key touched, in the order first met
  size_t new_clients = 0;          // clients the state vector gains
  size_t new_items = 0;
  size_t held_structs = 0;  // structs of the update the document holds already, passed over
};

// Of a peer's update none of whose structs integrates yet, worked out without integrating it:
// every struct the document lacks comes after a clock of its client it lacks too. Per client, the
// clock whose arrival lets integration go on: `missing` for the structs, as the document's
// pending state would give it (the clock before the client's first struct), and `waits` with the
// first clock the deletions of what it lacks name as well. `now`: the deletions of what the
// document holds and not all deleted already, which integration makes at once while the rest
// waits. None when a struct of the update would integrate, or nothing waits.
struct WaitForecast {
  StateVector missing;
  StateVector waits;
  DeleteSet now;
};

// Takes out of a peer's delete set the ranges of ids the document holds all deleted already, which
// integrating, forecasting or waiting leaves as they are: a peer's diff carries its whole delete
// set, of which a later one mostly repeats what the document holds. One pass over each client's
// ranges; a client left with none goes. How many ranges went.
size_t drop_held_deletions(const Txn& t, DeleteSet& ds);

std::optional<EntryForecast> forecast_entry_writes(const Txn& t, const Update& u);
std::optional<WaitForecast> forecast_waiting(const Txn& t, const Update& u);

}  // namespace qx::ydoc
