// What the learned style memory does with a profile: learning from an edit, recording undone
// assistant actions, leaning assistant edits toward the learned taste, and the text block that
// tells the chat model about it. The profile record and its JSON text live in
// zavren/contracts/style_memory.hpp; the stored copy is handled by SessionStore.
//
// All arithmetic is in 32-bit floats, as the stored averages are.
//
// Thread safety: pure functions of their arguments.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/preview_adjustments.hpp"
#include "zavren/contracts/style_memory.hpp"

namespace zavren::session_store {

// Most tool labels and disliked actions a profile keeps.
inline constexpr std::size_t kMaxToolUsageEntries = 12;
inline constexpr std::size_t kMaxDislikedActions = 8;

// The result of teaching a profile: whether anything changed that needs saving.
enum class StyleUpdate : bool { Unchanged, Changed };

// Moves the running averages toward `adjustments` (once per change of photo key; every time for
// an export), counts the tool label (trimmed, case-sensitive; the list sorted by count, at most
// 12) and remembers the photo key. A disabled profile or neutral adjustments change nothing.
StyleUpdate learn_from_edit(contracts::UserStyleMemoryProfile& profile, std::string_view photo_key,
                            const contracts::PreviewAdjustments& adjustments,
                            std::optional<std::string_view> tool_label, bool is_export);

// Counts one undone assistant turn and, per action text (trimmed; empty ones skipped), lowers the
// skin, bokeh and vignette averages when the lower-cased text names them and lists the text as
// disliked (once; at most 8, the oldest dropped). A disabled profile changes nothing.
StyleUpdate record_undo(contracts::UserStyleMemoryProfile& profile,
                        const std::vector<std::string>& undone);

// Pulls warmth, contrast, vibrance and (with the AI portrait section on) the portrait amounts of
// `adjustments` toward the learned averages, weighted by the number of learned photos, and
// appends "Personal Style Memory applied (...)" to `notes`. Returns false, changing nothing, for
// a disabled profile or one without learned photos.
bool bias_adjustments(const contracts::UserStyleMemoryProfile& profile,
                      contracts::PreviewAdjustments& adjustments, std::vector<std::string>& notes);

// The fixed-form English block for the chat model's prompt.
std::string prompt_block(const contracts::UserStyleMemoryProfile& profile);

}  // namespace zavren::session_store
