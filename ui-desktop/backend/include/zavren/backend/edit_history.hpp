// The undo list of the photo being edited: complete develop settings with labels, oldest first,
// and a cursor on the current one. The first entry is always "Original" with the default
// settings; a push stores the sanitized settings and is skipped when they equal the current
// entry's exactly (the label takes no part), keeping the redo steps in that case; otherwise it
// drops the redo steps and appends. Each entry also carries the document's quarter turns after it,
// so turning the photo is an entry of its own and undoing it turns the photo back.
//
// The list is bounded: "Original" and the newest 160 entries (the timeline's length) are kept,
// the oldest edits after "Original" dropping out as new ones arrive. Every save writes the whole
// list, so the bound keeps the cost of a save independent of how long the photo was edited.
//
// Thread safety: none of its own; the application state guards it with the "History" lock.
// Copies are deep.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "zavren/contracts/edit_history.hpp"
#include "zavren/contracts/preview_adjustments.hpp"

namespace zavren::backend {

class EditHistory {
 public:
  // One entry "Original" with the default settings, cursor 0.
  EditHistory();

  // "Original" and at most this many entries after it.
  static constexpr std::size_t kMaxEditsKept = 160;

  void reset_to_original();
  void push(std::string label, const contracts::PreviewAdjustments& adjustments,
            std::int32_t rotation_deg = 0);
  // Takes a stored history: an empty one gives a fresh history; a longer one than the bound
  // keeps its first entry and the newest ones (the cursor follows its entry, or lands on the
  // oldest kept one); a cursor past the end is brought to the last entry.
  void restore(std::vector<contracts::EditCommand> entries, std::size_t cursor);

  const contracts::EditCommand& current() const { return entries_[cursor_]; }
  bool can_undo() const { return cursor_ > 0; }
  bool can_redo() const { return cursor_ + 1 < entries_.size(); }
  // Moves the cursor to the entry nearest it (the cursor's own first, then one before and one
  // after, and so on) that holds these sanitized settings and this quarter turn, so that the
  // stored cursor follows a step through the timeline. False, with no change, when none does.
  bool seek(const contracts::PreviewAdjustments& adjustments, std::int32_t rotation_deg);
  // Move the cursor and return the new current entry; nullptr (no change) at either end.
  const contracts::EditCommand* undo();
  const contracts::EditCommand* redo();

  EditHistory copy() const { return *this; }

  const std::vector<contracts::EditCommand>& entries() const { return entries_; }
  std::size_t cursor() const { return cursor_; }

 private:
  void trim();

  std::vector<contracts::EditCommand> entries_;
  std::size_t cursor_ = 0;
};

}  // namespace zavren::backend
