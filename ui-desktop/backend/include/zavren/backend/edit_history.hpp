// The undo list of the photo being edited: complete develop settings with labels, oldest first,
// and a cursor on the current one. The first entry is always "Original" with the default
// settings; a push stores the sanitized settings and is skipped when they equal the current
// entry's exactly (the label takes no part), keeping the redo steps in that case; otherwise it
// drops the redo steps and appends. Nothing trims the list.
//
// Thread safety: none of its own; the application state guards it with the "History" lock.
// Copies are deep.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "zavren/contracts/edit_history.hpp"
#include "zavren/contracts/preview_adjustments.hpp"

namespace zavren::backend {

class EditHistory {
 public:
  // One entry "Original" with the default settings, cursor 0.
  EditHistory();

  void reset_to_original();
  void push(std::string label, const contracts::PreviewAdjustments& adjustments);

  const contracts::EditCommand& current() const { return entries_[cursor_]; }
  bool can_undo() const { return cursor_ > 0; }
  bool can_redo() const { return cursor_ + 1 < entries_.size(); }
  // Move the cursor and return the new current entry; nullptr (no change) at either end.
  const contracts::EditCommand* undo();
  const contracts::EditCommand* redo();

  EditHistory copy() const { return *this; }

  const std::vector<contracts::EditCommand>& entries() const { return entries_; }
  std::size_t cursor() const { return cursor_; }

 private:
  std::vector<contracts::EditCommand> entries_;
  std::size_t cursor_ = 0;
};

}  // namespace zavren::backend
