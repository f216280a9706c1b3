// The report of a style training, apart from the trainer so that the records of the replies need
// not include it.
//
// Thread safety: a plain value.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "zavren/contracts/json/tables.hpp"

namespace zavren::style_trainer {

// What a training measured.
struct StyleTrainingReport {
  std::string style_name;
  std::uint64_t photos_analyzed = 0;
  float avg_luma = 0.0f;      // mean L*, 0..100
  float avg_contrast = 0.0f;  // mean L* deviation
  float warmth_bias = 0.0f;   // the trained warmth
  float tint_bias = 0.0f;     // the trained tint
  bool monochrome_detected = false;
  double train_ms = 0.0;

  bool operator==(const StyleTrainingReport&) const = default;
};

}  // namespace zavren::style_trainer

namespace zavren::contracts::json {

template <>
struct RecordJson<style_trainer::StyleTrainingReport> {
  using R = style_trainer::StyleTrainingReport;
  static constexpr std::string_view name = "StyleTrainingReport";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::style_name>("styleName"),
      field<&R::photos_analyzed>("photosAnalyzed"),
      field<&R::avg_luma>("avgLuma"),
      field<&R::avg_contrast>("avgContrast"),
      field<&R::warmth_bias>("warmthBias"),
      field<&R::tint_bias>("tintBias"),
      field<&R::monochrome_detected>("monochromeDetected"),
      field<&R::train_ms>("trainMs"),
  };
};

// Compiled once, in style_trainer.cpp.
extern template struct RecordIo<style_trainer::StyleTrainingReport>;

}  // namespace zavren::contracts::json
