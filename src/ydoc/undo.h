// Undo manager scoped to one shared type, in the manner of Y.UndoManager.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "ydoc/doc.h"

namespace qx::ydoc {

struct StackItem {
  IdSet insertions;  // ids the captured changes inserted
  IdSet deletions;   // ids they deleted
  Any meta;          // the caller's value, shared when copied
};

// An entry of a map that a step may write, by the keys leading to it from the manager's scope:
// the value it may put back, or none where it may only remove the entry.
struct UndoEntryWrite {
  std::vector<std::string> path;
  std::optional<Any> value;
};

struct UndoOptions {
  std::vector<Origin> tracked_origins;  // the manager's own origin is always tracked as well
  uint64_t capture_timeout_ms = 500;
  std::function<uint64_t()> clock;  // milliseconds; the system clock when empty
  bool ignore_remote_map_changes = false;
};

// Created, used and destroyed while the calling thread holds no transaction of the document
// (it takes the document's write lock).
class UndoManager {
 public:
  UndoManager(Doc& doc, detail::Branch* scope, UndoOptions options, std::vector<StackItem> undo_stack = {},
              std::vector<StackItem> redo_stack = {});
  UndoManager(Doc& doc, MapRef scope, UndoOptions options, std::vector<StackItem> undo_stack = {},
              std::vector<StackItem> redo_stack = {})
      : UndoManager(doc, scope.branch(), std::move(options), std::move(undo_stack), std::move(redo_stack)) {}
  UndoManager(Doc& doc, ArrayRef scope, UndoOptions options, std::vector<StackItem> undo_stack = {},
              std::vector<StackItem> redo_stack = {})
      : UndoManager(doc, scope.branch(), std::move(options), std::move(undo_stack), std::move(redo_stack)) {}
  ~UndoManager();  // detaches from the document
  // Stops capturing the document's transactions; the stacks stay readable. Takes the write lock.
  void detach();
  UndoManager(const UndoManager&) = delete;
  UndoManager& operator=(const UndoManager&) = delete;

  // Each runs one write transaction (waiting for the document) whose origin is origin();
  // true when a stack item was applied.
  bool undo();
  bool redo();
  void stop_capturing() { last_change_ = 0; }  // the next change starts a new stack item
  void clear();  // empties both stacks and lets their deleted content be collected later

  // What applying `item` (the top of a stack) would write, read without changing anything: every
  // value it may put back or remove under maps of `scope` that stay as they are. None when it
  // might write anything else (a type, a map of its own, a slab's entry, part of a struct) or
  // might apply nothing, so that another item would be popped.
  static std::optional<std::vector<UndoEntryWrite>> forecast(const Txn& t, MapRef scope, const StackItem& item);

  Origin origin() const { return Origin::manager(this); }
  const std::vector<StackItem>& undo_stack() const { return undo_; }
  const std::vector<StackItem>& redo_stack() const { return redo_; }
  std::vector<StackItem> take_undo_stack() { return std::move(undo_); }
  std::vector<StackItem> take_redo_stack() { return std::move(redo_); }

 private:
  void capture(detail::DocState& d, detail::TxnState& t);
  bool pop(bool undo);
  uint64_t now() const;

  Doc& doc_;
  detail::Branch* scope_;
  UndoOptions opts_;
  std::vector<StackItem> undo_, redo_;
  uint64_t last_change_ = 0;
  uint64_t hook_ = 0;
  bool undoing_ = false, redoing_ = false;
};

std::vector<StackItem> clone_stack(const std::vector<StackItem>& stack);

}  // namespace qx::ydoc
