// The replies of the session commands: the folder listing, the crash-recovery record, smart-cull
// verdicts, style training, semantic search hits and burst groups, and the client proofing
// results. All are written by the back end only.
//
// Thread safety: plain values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/photo_culling.hpp"
#include "zavren/raw_io/photo_records.hpp"
#include "zavren/recipes_engine/recipe.hpp"
#include "zavren/session_store/recovery_state.hpp"
#include "zavren/style_trainer/style_training_report.hpp"

namespace zavren::bridge_records {

// One photo of a folder listing: the session import's entry.
using SessionPhotoItem = raw_io::SessionPhotoEntry;
// The crash-recovery record and a recent folder: the catalogue's records.
using session_store::AppRecoveryState;
using session_store::RecentFolder;

struct SessionFolderScan {
  std::string folder_path;  // as received
  std::string folder_name;
  std::uint64_t total_count = 0;
  std::uint64_t raw_count = 0;
  std::uint64_t error_count = 0;
  double scan_ms = 0.0;
  std::vector<SessionPhotoItem> items;  // sorted by path
};

// The listing of `items` with its three counts taken from the items themselves.
SessionFolderScan make_session_folder_scan(std::string folder_path, std::string folder_name,
                                           std::vector<SessionPhotoItem> items, double scan_ms);

struct SmartCullVerdict {
  std::string path;
  std::string filename;
  std::uint64_t faces_count = 0;
  bool blink_detected = false;
  float sharpness_score = 0.0f;
  bool is_soft_focus = false;
  contracts::PhotoFlag recommended_flag = contracts::PhotoFlag::None;
  bool operator==(const SmartCullVerdict&) const = default;
};

// The style trainer's report, as the trainer writes it.
using StyleTrainingReport = style_trainer::StyleTrainingReport;

// The reply of personal style training: the report, the recipe saved for the style and every
// recipe as listed after that save.
struct StyleTrainingResult {
  StyleTrainingReport report;
  recipes_engine::OneClickRecipe recipe;
  std::vector<recipes_engine::OneClickRecipe> recipes;
  bool operator==(const StyleTrainingResult&) const = default;
};

struct SemanticSearchHit {
  std::string path;
  std::string filename;
  float score = 0.0f;
  std::vector<std::string> matched_tags;
  bool operator==(const SemanticSearchHit&) const = default;
};

struct BurstGroup {
  std::uint64_t group_id = 0;
  std::string best_path;
  std::string best_filename;
  std::vector<std::string> member_paths;
  float best_sharpness = 0.0f;
  bool operator==(const BurstGroup&) const = default;
};

struct ProofingGalleryResult {
  std::string output_path;
  std::uint64_t photo_count = 0;
  std::uint64_t file_size_bytes = 0;
  bool operator==(const ProofingGalleryResult&) const = default;
};

struct ClientPicksImportResult {
  std::uint64_t requested_picks = 0;
  std::uint64_t matched_in_session = 0;
  std::vector<std::string> matched_paths;
  std::vector<std::string> failed_paths;  // matched photos whose catalogue write failed
  bool operator==(const ClientPicksImportResult&) const = default;
};

}  // namespace zavren::bridge_records
