// The JSON form of the records of preview_frame.hpp: their member tables. Included by the files
// that read or write them and by the tables of records that hold them, not by the record header, so
// that the records stay cheap to include.
#pragma once

#include <array>
#include <string_view>

#include "zavren/bridge_records/preview_frame.hpp"
#include "zavren/contracts/develop_section_json.hpp"
#include "zavren/contracts/json/tables.hpp"
#include "zavren/contracts/photo_culling_json.hpp"
#include "zavren/contracts/preview_adjustments_json.hpp"

namespace zavren::contracts::json {

template <>
struct RecordJson<bridge_records::ModelNotice> {
  using R = bridge_records::ModelNotice;
  static constexpr std::string_view name = "ModelNotice";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {field<&R::tool>("tool"), field<&R::module_id>("moduleId")};
};

template <>
struct RecordJson<bridge_records::PreviewFrame> {
  using R = bridge_records::PreviewFrame;
  static constexpr std::string_view name = "PreviewFrame";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::meta>("meta"),
      field<&R::before_data_url>("beforeDataUrl"),
      field<&R::after_data_url>("afterDataUrl"),
      field<&R::histogram>("histogram"),
      field<&R::adjustments>("adjustments"),
      field<&R::culling>("culling"),
      field<&R::compare_section>("compareSection"),
      field<&R::render_ms>("renderMs"),
      field<&R::executed_on_gpu>("executedOnGpu"),
      field<&R::tiles_dispatched>("tilesDispatched"),
      field<&R::can_undo>("canUndo"),
      field<&R::can_redo>("canRedo"),
      field<&R::history_label>("historyLabel"),
      field<&R::model_notices>("modelNotices"),
      field<&R::open_notices>("openNotices"),
  };
};

template <>
struct RecordJson<bridge_records::WhiteBalancePick> {
  using R = bridge_records::WhiteBalancePick;
  static constexpr std::string_view name = "WhiteBalancePick";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {field<&R::warmth>("warmth"), field<&R::tint>("tint")};
};

template <>
struct RecordJson<bridge_records::PathKindInfo> {
  using R = bridge_records::PathKindInfo;
  static constexpr std::string_view name = "PathKindInfo";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::path>("path"),
      field<&R::is_directory>("isDirectory"),
      field<&R::parent_folder>("parentFolder"),
  };
};

template <>
struct RecordJson<bridge_records::CameraProfileFile> {
  using R = bridge_records::CameraProfileFile;
  static constexpr std::string_view name = "CameraProfileFile";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {field<&R::name>("name")};
};

template <>
struct RecordJson<bridge_records::LookupTableFile> {
  using R = bridge_records::LookupTableFile;
  static constexpr std::string_view name = "LookupTableFile";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {field<&R::title>("title"), field<&R::size>("size")};
};

template <>
struct RecordJson<bridge_records::LoupeView> {
  using R = bridge_records::LoupeView;
  static constexpr std::string_view name = "LoupeView";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::path>("path"),
      field<&R::full_width>("fullWidth"),
      field<&R::full_height>("fullHeight"),
      field<&R::crop_x>("cropX"),
      field<&R::crop_y>("cropY"),
      field<&R::crop_width>("cropWidth"),
      field<&R::crop_height>("cropHeight"),
      field<&R::before_data_url>("beforeDataUrl"),
      field<&R::after_data_url>("afterDataUrl"),
      field<&R::render_ms>("renderMs"),
  };
};

template <>
struct RecordJson<bridge_records::ComparePreview> {
  using R = bridge_records::ComparePreview;
  static constexpr std::string_view name = "ComparePreview";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::path>("path"),        field<&R::filename>("filename"),
      field<&R::format>("format"),    field<&R::is_raw>("isRaw"),
      field<&R::width>("width"),      field<&R::height>("height"),
      field<&R::data_url>("dataUrl"), field<&R::exif>("exif"),
      field<&R::culling>("culling"),  field<&R::has_edits>("hasEdits"),
  };
};

// Compiled once, in record_io.cpp.
extern template struct RecordIo<bridge_records::ModelNotice>;
extern template struct RecordIo<bridge_records::PreviewFrame>;
extern template struct RecordIo<bridge_records::WhiteBalancePick>;
extern template struct RecordIo<bridge_records::PathKindInfo>;
extern template struct RecordIo<bridge_records::CameraProfileFile>;
extern template struct RecordIo<bridge_records::LookupTableFile>;
extern template struct RecordIo<bridge_records::LoupeView>;
extern template struct RecordIo<bridge_records::ComparePreview>;

}  // namespace zavren::contracts::json
