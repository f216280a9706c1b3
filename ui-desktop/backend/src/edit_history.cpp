#include "zavren/backend/edit_history.hpp"

namespace zavren::backend {

namespace {
constexpr const char* kOriginalLabel = "Original";
}

EditHistory::EditHistory() {
  reset_to_original();
}

void EditHistory::reset_to_original() {
  entries_.clear();
  entries_.push_back(contracts::EditCommand{kOriginalLabel, contracts::PreviewAdjustments{}});
  cursor_ = 0;
}

void EditHistory::push(std::string label, const contracts::PreviewAdjustments& adjustments) {
  contracts::PreviewAdjustments clean = adjustments.sanitized();
  if (clean == entries_[cursor_].adjustments) return;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(cursor_) + 1, entries_.end());
  entries_.push_back(contracts::EditCommand{std::move(label), std::move(clean)});
  cursor_ = entries_.size() - 1;
}

const contracts::EditCommand* EditHistory::undo() {
  if (!can_undo()) return nullptr;
  --cursor_;
  return &entries_[cursor_];
}

const contracts::EditCommand* EditHistory::redo() {
  if (!can_redo()) return nullptr;
  ++cursor_;
  return &entries_[cursor_];
}

}  // namespace zavren::backend
