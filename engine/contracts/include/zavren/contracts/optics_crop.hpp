// The geometry settings of a photo's develop state: straightening rotation, lens-distortion and
// perspective corrections, and the crop rectangle with the aspect preset of the crop tool.
//
// The rectangle is measured from the top-left corner in fractions of the image size. The
// aspect preset only serves the crop tool: no engine step reads it and clamping never reshapes
// the rectangle to it.
//
// Thread safety: plain values and pure functions; safe on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace zavren::contracts {

enum class CropAspect : std::uint8_t {
  Original,  // the photo's own ratio
  Free,      // no constraint
  Ratio2x3,
  Ratio4x5,
  Ratio5x7,
  Ratio1x1,
  Ratio16x9,
};

struct OpticsCrop {
  float rotation_deg = 0.0f;            // -45..45
  float lens_distortion = 0.0f;         // -50..50, slider units
  float vertical_perspective = 0.0f;    // -50..50
  float horizontal_perspective = 0.0f;  // -50..50
  CropAspect crop_aspect = CropAspect::Original;
  float crop_x = 0.0f;  // left edge, 0..1 - crop_w
  float crop_y = 0.0f;  // top edge, 0..1 - crop_h
  float crop_w = 1.0f;  // 0.1..1
  float crop_h = 1.0f;  // 0.1..1

  // Every member in its range. The size is clamped first and then the offsets against it, so a
  // rectangle sticking out of the image is moved back inside, never shrunk. A NaN becomes the
  // member's default (a NaN size the full image, a NaN offset 0); infinities go to the bound.
  OpticsCrop clamped() const;
  // True when the record leaves the image unchanged: angle and corrections below 0.001 in
  // magnitude, offsets below 0.0001 and sizes within 0.0001 of 1. The preset is not consulted.
  bool is_neutral() const;
  // The record clamped, with a turned crop kept inside the turned photo of width × height
  // pixels: while the rotation is active, the rectangle shrinks about its centre until its four
  // corners, turned back onto the photo, lie within the photo's outermost pixel centres (a
  // centre that falls outside the turned photo is first drawn towards the photo's centre).
  // The aspect of the rectangle is kept; lens and perspective terms are not taken into account.
  // A photo under 2 pixels a side, or a rectangle already inside, keeps the clamped rectangle.
  OpticsCrop kept_inside(std::uint32_t width, std::uint32_t height) const;

  bool operator==(const OpticsCrop&) const = default;
};

}  // namespace zavren::contracts
