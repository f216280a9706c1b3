// The personal style trainer: a folder of the photographer's finished photos becomes ordinary
// develop settings (global sliders, a four-point tone curve, split-toning wheels and the
// black-and-white switch) and a short report of what was measured.
//
//   auto trained = train_local_style("/photos/finished", "Soft Film");
//   if (!trained) return Err(trained.error().to_string());
//   save(trained->adjustments);
//
// Each reference photo is reduced to fit 320 × 320 and measured (luma percentiles, CIELAB means
// and deviations, mean chroma, the colour casts of its shadows and highlights); the averages go
// through fixed formulas with fixed limits. Unusable photos are skipped silently and only lower
// `photos_analyzed`.
//
// Thread safety: pure; the per-photo measurements run on the data-parallel pool and are gathered
// in file-name order, so the result does not depend on scheduling. Nothing is written.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/image.hpp"
#include "zavren/contracts/preview_adjustments.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/style_trainer/style_training_report.hpp"

namespace zavren::style_trainer {

// Sixteen measurements of one photo: 0..4 luma percentiles P5, P25, P50, P75, P95 (0..1);
// 5..7 mean L*, a*, b*; 8..10 their deviations; 11 mean chroma (max − min of R, G, B, 0..1);
// 12, 13 the shadow cast (R − G, (R + G) / 2 − B); 14, 15 the highlight cast.
using StyleFeatures = std::array<float, 16>;

inline constexpr std::size_t kMaxReferencePhotos = 100;
inline constexpr std::uint32_t kMeasureBox = 320;
inline constexpr std::uint32_t kMinMeasuredSide = 16;

struct TrainedStyle {
  contracts::PreviewAdjustments adjustments;
  StyleTrainingReport report;
};

// The measurements of one photo file, or nothing when it cannot be decoded or is smaller than
// 16 pixels on a side once fitted into 320 × 320.
std::optional<StyleFeatures> extract_style_features(const std::filesystem::path& path);

// The measurements of a decoded 8-bit picture already fitted into the measuring box; nothing when
// a side is below 16.
std::optional<StyleFeatures> measure_style_features(const contracts::ImageRgba8& scaled);

// The develop settings and report from the averaged features of `n` photos.
TrainedStyle style_from_features(const StyleFeatures& averages, std::uint64_t n,
                                 std::string style_name);

// Errors: InvalidParameter "Style training path must be an existing local folder"; Io "Cannot read
// style folder: <system text>"; InvalidParameter "No supported JPEG/PNG/TIFF reference photos
// found in folder"; ImageDecode "Could not decode any reference photos in style folder".
Result<TrainedStyle, contracts::EngineError> train_local_style(const std::filesystem::path& folder,
                                                               std::string style_name);

}  // namespace zavren::style_trainer
