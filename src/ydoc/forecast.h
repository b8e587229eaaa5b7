// A peer's update worked out against the document without integrating it: what it would leave
// in the document's maps, or, for one that cannot integrate yet, what it waits for.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <utility>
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
  uint64_t writer = 0;       // with a value, the client whose item holds it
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

// drop_held_deletions asked range by range as a peer's delete set is read, so that what it would
// drop is never kept: a range the document holds deleted whole is mostly found beside the last
// one found. Each client entry is started, which gives the Entry its ranges are asked of in
// order, and ended; finish() then gives the set drop_held_deletions leaves. The document must not
// change in between.
class HeldDeletionSieve {
  struct Side {
    const Range* begin = nullptr;
    const Range* end = nullptr;
    const Range* at = nullptr;  // where the last range asked was found
  };

 public:
  explicit HeldDeletionSieve(const Txn& t);

  // What the document holds deleted of one client entry's client: a value the reader keeps at
  // hand while it asks the entry's ranges.
  class Entry {
   public:
    // Whether the document holds [clock, clock + len) deleted whole, and the range is dropped.
    bool holds(uint32_t clock, uint32_t len) {
      const uint64_t end = uint64_t{clock} + len;
      if (end > state_) return false;
      if (near(kept_, clock, end) || near(recent_, clock, end)) return true;
      if (!known_) return false;
      const Far f = far(kept_, recent_, clock, end);
      kept_.at = f.kept;
      recent_.at = f.recent;
      return f.held;
    }

   private:
    friend class HeldDeletionSieve;
    static bool inside(const Range& r, uint32_t clock, uint64_t end) {
      return r.clock <= clock && end <= uint64_t{r.clock} + r.len;
    }
    // In the range after the one found last, or in that one.
    static bool near(Side& s, uint32_t clock, uint64_t end) {
      if (s.at == s.end) return false;
      if (s.at + 1 != s.end && inside(s.at[1], clock, end)) {
        ++s.at;
        return true;
      }
      return inside(*s.at, clock, end);
    }
    Side kept_, recent_;  // the ids deleted: the kept set's and the latest commits'
    uint64_t state_ = 0;
    bool known_ = false;  // whether the document holds the client
  };
  Entry start_client(uint64_t client);
  // Once the entry's ranges are asked: how many it dropped, and their clocks' and lengths'
  // var-ints' bytes.
  void end_client(uint64_t dropped, uint64_t bytes);

  // Takes out of `ds`, the set as read less what was dropped, the clients left with no range by
  // dropping.
  void finish(DeleteSet& ds);
  size_t clients_seen() const { return clients_seen_; }  // the entries started
  size_t dropped() const { return dropped_; }
  // How much shorter dropping made the set's encoding (delete_set_length), once finished.
  uint64_t shortened() const { return shortened_; }

 private:
  // Passed and given back by value, so that an entry stays at hand in the reader.
  struct Far {
    bool held;
    const Range* kept;
    const Range* recent;
  };
  static Far far(Side kept, Side recent, uint32_t clock, uint64_t end);
  static uint64_t reach(Side& s, uint64_t at);

  const detail::DocState* doc_;
  uint64_t client_ = 0;  // the started entry's
  uint64_t dropped_bytes_ = 0;
  size_t clients_seen_ = 0;
  size_t dropped_ = 0;
  uint64_t shortened_ = 0;
  std::vector<std::pair<uint64_t, uint64_t>> runs_;  // client -> ranges dropped, per entry that dropped any
};

std::optional<EntryForecast> forecast_entry_writes(const Txn& t, const Update& u);
std::optional<WaitForecast> forecast_waiting(const Txn& t, const Update& u);

}  // namespace qx::ydoc
