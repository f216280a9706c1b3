// The session's burst tools: smart culling (`smart_cull_session_photos`: a pick, reject or leave
// recommendation per photo from its sharpness and closed eyes), personal style training
// (`train_local_personal_style`: a folder of finished photos becomes a custom recipe) and the
// eye or face swap (`assisted_swap_eyes_from_donor`: the open photo's eyes or face taken from a
// donor frame, developed with the current adjustments and written as a JPEG file).
//
// Smart culling only recommends: it stores nothing and changes no culling. The swap writes its
// one output file and nothing else; the open photo, its edit and its history stay as they were.
//
// Thread safety: the bodies run as blocking jobs and take the state's locks one at a time, only
// to copy a value out.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "zavren/backend/app_state.hpp"
#include "zavren/bridge_records/session_records.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/exporter/export.hpp"

namespace zavren::backend {

class CommandHandlers;

inline constexpr std::size_t kSmartCullPhotoLimit = 60;
inline constexpr std::uint32_t kSmartCullDecodeEdge = 720;
inline constexpr float kSoftFocusThreshold = 14.0f;
inline constexpr float kPickThreshold = 28.0f;
inline constexpr std::uint32_t kDonorDecodeEdge = 1600;

// The recommendations for the first 60 paths, in order; photos that do not decode are left out.
// Fails only with "Lock" when the Mode lock is poisoned.
Result<std::vector<bridge_records::SmartCullVerdict>, std::string> smart_cull_photos(
    const AppEngineState& state, const std::vector<std::string>& target_paths);

// Reject on a blink or a score below 14, pick at 28 or more, otherwise none.
contracts::PhotoFlag recommend_flag(bool blink_detected, float sharpness_score);

// Trains the style, saves it as a custom recipe in `recipes_folder` and lists every recipe.
Result<bridge_records::StyleTrainingResult, std::string> train_personal_style(
    const std::filesystem::path& recipes_folder, const std::string& folder_path,
    const std::string& style_name, const std::string& category);

// The file the swap really writes for the chosen `output_path`: JPEG data always gets a ".jpg"
// name, and a name that is one of `sources` (the open photo, the donor), or an existing file the
// user did not choose (the name changed with its extension), becomes a free "<stem>_zavren.jpg".
std::filesystem::path swap_output_path(const std::filesystem::path& output_path,
                                       const std::vector<std::string>& sources);

Result<exporter::ExportResult, std::string> swap_eyes_from_donor(const AppEngineState& state,
                                                                 const std::string& donor_path,
                                                                 bool eyes_only,
                                                                 const std::string& output_path);

// Adds the three commands to `handlers`.
void add_burst_ai_commands(CommandHandlers& handlers);

}  // namespace zavren::backend
