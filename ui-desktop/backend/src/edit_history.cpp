#include "zavren/backend/edit_history.hpp"

#include <algorithm>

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

void EditHistory::push(std::string label, const contracts::PreviewAdjustments& adjustments,
                       std::int32_t rotation_deg) {
  contracts::PreviewAdjustments clean = adjustments.sanitized();
  const contracts::EditCommand& at = entries_[cursor_];
  if (clean == at.adjustments && rotation_deg == at.rotation_deg) return;
  entries_.erase(entries_.begin() + static_cast<std::ptrdiff_t>(cursor_) + 1, entries_.end());
  entries_.push_back(contracts::EditCommand{std::move(label), std::move(clean), rotation_deg});
  trim();
  cursor_ = entries_.size() - 1;
}

void EditHistory::restore(std::vector<contracts::EditCommand> entries, std::size_t cursor) {
  if (entries.empty()) {
    reset_to_original();
    return;
  }
  entries_ = std::move(entries);
  cursor_ = std::min(cursor, entries_.size() - 1);
  trim();
}

void EditHistory::trim() {
  if (entries_.size() <= kMaxEditsKept + 1) return;
  const std::size_t drop = entries_.size() - (kMaxEditsKept + 1);
  entries_.erase(entries_.begin() + 1, entries_.begin() + 1 + static_cast<std::ptrdiff_t>(drop));
  // The cursor follows its entry; one among the dropped ones lands on the oldest kept edit.
  if (cursor_ > drop) {
    cursor_ -= drop;
  } else if (cursor_ > 0) {
    cursor_ = 1;
  }
}

bool EditHistory::seek(const contracts::PreviewAdjustments& adjustments,
                       std::int32_t rotation_deg) {
  const contracts::PreviewAdjustments clean = adjustments.sanitized();
  const auto quarter = [](std::int32_t deg) { return ((deg % 360) + 360) % 360; };
  const auto holds = [&](std::size_t at) {
    return quarter(entries_[at].rotation_deg) == quarter(rotation_deg) &&
           entries_[at].adjustments.sanitized() == clean;
  };
  for (std::size_t d = 0; d < entries_.size(); ++d) {
    if (d <= cursor_ && holds(cursor_ - d)) {
      cursor_ -= d;
      return true;
    }
    if (cursor_ + d < entries_.size() && holds(cursor_ + d)) {
      cursor_ += d;
      return true;
    }
  }
  return false;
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
