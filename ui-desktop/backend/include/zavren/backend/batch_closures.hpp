// The per-photo work of the two batch commands of the session view (syncing an edit onto many
// photos, exporting many photos), their output names, and small shared helpers.
//
// Batch export never overwrites a photo of the batch or a file already in the output folder, and
// never lets two photos write one file: the output names are reserved through one
// BatchOutputNames per batch, which knows the input photos and hands out "<stem>_zavren.<ext>",
// then "<stem>_zavren (2).<ext>", ... when a name is already taken. A photo whose stored edit
// exists but cannot be read is counted as failed and left untouched by both sync and export.
//
// Thread safety: sync_photo_edit and export_photo run concurrently, one photo per task; they
// share the state's session store, develop engine and colour manager, which guard themselves,
// and take none of the state's named locks. BatchOutputNames is thread-safe.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/backend/app_state.hpp"
#include "zavren/bridge_records/export_records.hpp"
#include "zavren/exporter/export.hpp"

namespace zavren::backend {

// The extension of an export format: "jpg", "png" (8 and 16 bit) or "tif".
std::string_view export_extension(exporter::ExportFormat format);

// "<stem>_zavren.<ext>": the file name without its last extension ("photo" when it has no stem or
// the stem is not valid UTF-8).
std::string batch_output_name(const std::filesystem::path& photo, std::string_view extension);

// The output files of one batch export.
class BatchOutputNames {
 public:
  // `inputs`: every photo of the batch; none of them is ever handed out as an output.
  explicit BatchOutputNames(const std::vector<std::string>& inputs);

  // A path in `folder` for `photo` that no other photo of this batch got, that is no input and
  // that names no existing file.
  std::filesystem::path reserve(const std::filesystem::path& folder,
                                const std::filesystem::path& photo, std::string_view extension);

 private:
  static std::string key_of(const std::filesystem::path& path);

  std::mutex mutex_;
  std::set<std::string> inputs_;
  std::set<std::string> taken_;
};

// Syncs `adjustments` onto the photo: the photo keeps its own masks, dodge and burn, heal and
// clone, liquify, lens optics and magic-erase strokes and its culling marks; its history is
// replaced by an empty one. True when the edit was saved.
bool sync_photo_edit(const AppEngineState& state, const contracts::PreviewAdjustments& adjustments,
                     const std::string& photo_path);

// What a batch export may hold in full-size pictures at once. A photo's share is estimated from
// its pixel count before it is decoded (a fixed large share when the size cannot be read
// cheaply); a photo waits until its share fits, except that one photo always runs, so every
// photo is exported whatever its size.
class MemoryBudget {
 public:
  explicit MemoryBudget(std::uint64_t bytes) : limit_(bytes) {}
  void acquire(std::uint64_t bytes);
  void release(std::uint64_t bytes);
  std::uint64_t peak() const;

 private:
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  std::uint64_t limit_;
  std::uint64_t used_ = 0;
  std::uint64_t peak_ = 0;
};

// How many photos a batch export works on at once: half the machine's threads, at least two.
std::uint32_t batch_photos_in_flight();

// The budget a batch export gets: a quarter of the machine's memory, between 1 and 8 GiB.
std::uint64_t default_batch_memory_budget();

// Bytes a full-size export of the photo is expected to hold at its peak.
std::uint64_t estimated_export_bytes(const std::filesystem::path& photo);

struct PhotoExportOutcome {
  bool exported = false;
  std::uint64_t bytes = 0;
  std::string error;  // why the photo was not exported; empty when it was
};

// Exports the photo at full size with its stored edit (the defaults when it has none) to the
// reserved output name in `output_folder`. A photo that is not exported says why: its stored
// edit cannot be read, it cannot be decoded, or the develop or the write failed (a full disk).
PhotoExportOutcome export_photo(const AppEngineState& state, const std::string& output_folder,
                                const exporter::ExportSettings& settings,
                                const std::string& photo_path, BatchOutputNames& names);

// A whole batch export: creates the folder ("Cannot create batch export directory: {}"), exports
// every photo on the data-parallel pool (batch_photos_in_flight at a time) and sums the results;
// the photos not exported are listed with their reasons in the order of `photos`.
struct BatchExportTotals {
  std::uint64_t exported = 0;
  std::uint64_t bytes = 0;
  std::vector<bridge_records::BatchExportFailure> failures;
};
// `budget` bounds the full-size pictures in memory at once (default_batch_memory_budget when
// absent).
Result<BatchExportTotals, std::string> export_photos(const AppEngineState& state,
                                                     const std::vector<std::string>& photos,
                                                     const std::string& output_folder,
                                                     const exporter::ExportSettings& settings,
                                                     MemoryBudget* budget = nullptr);

// Per photo, whether its edit was saved (same order as `photos`).
std::vector<bool> sync_photo_results(const AppEngineState& state,
                                     const contracts::PreviewAdjustments& adjustments,
                                     const std::vector<std::string>& photos);

// The number of photos synced.
std::uint64_t sync_photos(const AppEngineState& state,
                          const contracts::PreviewAdjustments& adjustments,
                          const std::vector<std::string>& photos);

// `length` bytes, each 255 when `fill`, else 0.
std::vector<std::uint8_t> new_mask_buffer(bool fill, std::size_t length);

// A copy of `picture` resized to the reference's size (Lanczos, support 3); none when the picture
// holds fewer bytes than its size says.
std::optional<contracts::ImageRgba8> resize_to_match(const contracts::ImageRgba8& reference,
                                                     const contracts::ImageRgba8& picture);

}  // namespace zavren::backend
