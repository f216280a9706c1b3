// The preview frame and the other replies of the document commands.
//
// `PreviewFrame` is the rendered state of the open photo: the reply of most editing commands and
// the payload of `zavren://frame-updated`, written by one writer so both texts are equal. The
// records here are written by the back end and read by the interface.
// Every record is written with all its members in declaration order; optional members that hold
// nothing as null, floats that are not finite as null.
//
// Thread safety: plain values and pure functions.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/color_mgmt/color_status.hpp"
#include "zavren/contracts/develop_section.hpp"
#include "zavren/contracts/photo_culling.hpp"
#include "zavren/contracts/preview_adjustments.hpp"
#include "zavren/raw_io/photo_records.hpp"
#include "zavren/raw_io/preview_encoding.hpp"

namespace zavren::bridge_records {

using contracts::DevelopSection;
using contracts::PhotoCullingState;
using contracts::PreviewAdjustments;
using raw_io::PhotoMetadata;

// The records of a frame that their owners declare: the open photo as loaded (raw-io's image
// meta), the histogram of the after image, and the display target with the colour status.
using PreviewPhotoInfo = raw_io::ImageMeta;
using PreviewHistogram = raw_io::Histogram;
using color_mgmt::ColorPipelineStatus;
using color_mgmt::DisplayColorTarget;

// An AI tool of the edit that works without the model it is made for, on its fallback (a
// backdrop cut out along a soft oval, skin found by its colour, no inpainting): the tool
// ("backdrop", "sky", "skinRetouch", "glassesGlare", "aiDenoise") and the AI module that would
// serve it, which the AI Modules dialog installs.
struct ModelNotice {
  std::string tool;
  std::string module_id;
  bool operator==(const ModelNotice&) const = default;
};

struct PreviewFrame {
  PreviewPhotoInfo meta;
  std::string before_data_url;
  std::string after_data_url;
  PreviewHistogram histogram;
  PreviewAdjustments adjustments;
  PhotoCullingState culling;
  DevelopSection compare_section = DevelopSection::All;
  double render_ms = 0.0;
  bool executed_on_gpu = false;
  std::uint64_t tiles_dispatched = 0;
  bool can_undo = false;
  bool can_redo = false;
  std::string history_label;
  // The tools of this edit that run without their model, in a fixed order.
  std::vector<ModelNotice> model_notices;
  // What the photo's opening could not bring back of its stored edit, in the reply to the
  // opening only: "storedEditUnreadable" (the photo opened unedited), "customBackdropDropped",
  // "customSkyDropped" (a custom picture to choose again), "customLookDropped",
  // "customProfileDropped" (a lookup table or camera profile to choose again).
  std::vector<std::string> open_notices;

  bool operator==(const PreviewFrame&) const = default;
};

// The white-balance eyedropper's offsets that neutralise the sampled colour.
struct WhiteBalancePick {
  float warmth = 0.0f;
  float tint = 0.0f;
  bool operator==(const WhiteBalancePick&) const = default;
};

struct PathKindInfo {
  std::string path;  // exactly as received
  bool is_directory = false;
  std::optional<std::string> parent_folder;
  bool operator==(const PathKindInfo&) const = default;
};

// A camera profile (DCP) file chosen for the develop, as read: its profile name.
struct CameraProfileFile {
  std::string name;
  bool operator==(const CameraProfileFile&) const = default;
};

// A lookup table (.cube) file chosen for the develop, as read: its title and grid size.
struct LookupTableFile {
  std::string title;
  std::uint32_t size = 0;
  bool operator==(const LookupTableFile&) const = default;
};

// A 1:1 view of a part of a photo.
struct LoupeView {
  std::string path;
  std::uint32_t full_width = 0;
  std::uint32_t full_height = 0;
  std::uint32_t crop_x = 0;
  std::uint32_t crop_y = 0;
  std::uint32_t crop_width = 0;
  std::uint32_t crop_height = 0;
  std::string before_data_url;
  std::string after_data_url;
  double render_ms = 0.0;
  bool operator==(const LoupeView&) const = default;
};

// Another photo shown beside the open one.
struct ComparePreview {
  std::string path;
  std::string filename;
  std::string format;
  bool is_raw = false;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::string data_url;
  PhotoMetadata exif;
  PhotoCullingState culling;
  bool has_edits = false;
  bool operator==(const ComparePreview&) const = default;
};

// Appends the frame's JSON object to `out`.
void write_preview_frame(std::string& out, const PreviewFrame& frame);
// The reply text of a frame; sized up front for its two images.
std::string preview_frame_to_ipc_body(const PreviewFrame& frame);
// "null" without a frame (nothing to undo or redo, no photo open), else the frame's reply.
std::string optional_frame_to_ipc_body(const std::optional<PreviewFrame>& frame);

}  // namespace zavren::bridge_records
