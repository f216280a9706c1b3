// The lens database's summaries, statistics and auto-match result as the commands report them,
// apart from the database so that the records of the replies need not include it.
//
// Thread safety: plain values.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/json/tables.hpp"

namespace zavren::optics_db {

struct OpticsCameraSummary {
  std::string id, maker, model, mount;
  float crop_factor = 1.0f;
};
struct OpticsLensSummary {
  std::string id, maker, model, mount;
  float crop_factor = 1.0f;
  bool has_distortion = false, has_tca = false, has_vignetting = false;
  float min_focal_mm = 0, max_focal_mm = 0;
};
struct OpticsDbStats {
  std::uint64_t camera_count = 0, lens_count = 0;
  std::vector<std::string> camera_makers, lens_makers;
  std::string db_source;
};
struct OpticsAutoMatch {
  std::optional<OpticsCameraSummary> matched_camera;
  std::optional<OpticsLensSummary> matched_lens;
  std::optional<float> detected_focal_mm, detected_aperture_f;
  float confidence = 0;
};

}  // namespace zavren::optics_db

namespace zavren::contracts::json {

template <>
struct RecordJson<optics_db::OpticsCameraSummary> {
  using R = optics_db::OpticsCameraSummary;
  static constexpr std::string_view name = "OpticsCameraSummary";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::id>("id"),
      field<&R::maker>("maker"),
      field<&R::model>("model"),
      field<&R::mount>("mount"),
      field<&R::crop_factor>("cropFactor"),
  };
};
template <>
struct RecordJson<optics_db::OpticsLensSummary> {
  using R = optics_db::OpticsLensSummary;
  static constexpr std::string_view name = "OpticsLensSummary";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::id>("id"),
      field<&R::maker>("maker"),
      field<&R::model>("model"),
      field<&R::mount>("mount"),
      field<&R::crop_factor>("cropFactor"),
      field<&R::has_distortion>("hasDistortion"),
      field<&R::has_tca>("hasTca"),
      field<&R::has_vignetting>("hasVignetting"),
      field<&R::min_focal_mm>("minFocalMm"),
      field<&R::max_focal_mm>("maxFocalMm"),
  };
};
template <>
struct RecordJson<optics_db::OpticsDbStats> {
  using R = optics_db::OpticsDbStats;
  static constexpr std::string_view name = "OpticsDbStats";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::camera_count>("cameraCount"),   field<&R::lens_count>("lensCount"),
      field<&R::camera_makers>("cameraMakers"), field<&R::lens_makers>("lensMakers"),
      field<&R::db_source>("dbSource"),
  };
};
template <>
struct RecordJson<optics_db::OpticsAutoMatch> {
  using R = optics_db::OpticsAutoMatch;
  static constexpr std::string_view name = "OpticsAutoMatch";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::matched_camera>("matchedCamera"),
      field<&R::matched_lens>("matchedLens"),
      field<&R::detected_focal_mm>("detectedFocalMm"),
      field<&R::detected_aperture_f>("detectedApertureF"),
      field<&R::confidence>("confidence"),
  };
};

// Compiled once, in record_io.cpp.
extern template struct RecordIo<optics_db::OpticsCameraSummary>;
extern template struct RecordIo<optics_db::OpticsLensSummary>;
extern template struct RecordIo<optics_db::OpticsDbStats>;
extern template struct RecordIo<optics_db::OpticsAutoMatch>;

}  // namespace zavren::contracts::json
