// Geometry tools of the open photo: the puppet warp (pins that hold or pull the picture) and the
// guided upright (rotation and keystone correction estimated from the photo's steep edges or
// from guide lines, with an optional zoom that hides the uncovered corners).
//
// Points are normalised: (0, 0) is the centre of the top-left pixel and (1, 1) that of the
// bottom-right pixel, y growing downwards. Both tools resample with sample_bilinear_rgb: outside
// the photo the colour is (8, 8, 8, 255) and every result pixel is opaque.
//
// Guide lines and the estimate from the photo share one sign convention: a guide drawn along an
// edge of the photo asks for the correction that the estimate finds from that edge, so a guide
// on a leaning wall turns the photo the way "auto" would (angles are measured counter-clockwise
// on the screen, i.e. with y pointing up).
//
// Thread safety: stateless; may run on any thread. The rows of a result are computed on the
// data-parallel pool and the bytes do not depend on the number of threads.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/image.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::geometry_warp {

using Point = std::array<float, 2>;

struct PuppetPin {
  Point anchor{};       // the point of the photo the pin holds
  Point target{};       // where the anchor's content is to appear
  float radius = 0.2f;  // reach; used within 0.05 .. 0.6
};

struct PuppetWarp {
  std::vector<PuppetPin> pins;
  float stiffness = 2.0f;  // falloff exponent; used within 1.2 .. 4
};

// Every pin weighs in at every pixel: more than this many hold a photo's warp for over a second,
// and they are refused (InvalidParameter) before any pixel is computed.
inline constexpr std::size_t kMaxPuppetPins = 128;

// The picture bent by the pins, of the input's size. No moved pin (target within 0.0001 of its
// anchor): an exact copy, alpha included.
Result<contracts::ImageRgba8, contracts::EngineError> apply_puppet_warp(
    const contracts::ImageRgba8& image, const PuppetWarp& warp);

// One RGBA pixel of `pixels` (width × height × 4 bytes) at (x, y) in pixel units, bilinear;
// (8, 8, 8, 255) outside the pixel centres' range, alpha always 255.
std::array<std::uint8_t, 4> sample_bilinear_rgb(const std::uint8_t* pixels, std::uint32_t width,
                                                std::uint32_t height, float x, float y);

enum class UprightMode : std::uint8_t { Auto, Vertical, Level, GuidedLines };

struct GuideLine {
  Point start{};
  Point end{};
  bool vertical = true;  // meant to be vertical (else horizontal)
};

struct UprightSettings {
  UprightMode mode = UprightMode::Auto;
  std::vector<GuideLine> guides;  // read in GuidedLines only
  bool auto_crop = true;
};

// The correction the upright applies: rotation in degrees (positive turns the picture
// clockwise), vertical and horizontal perspective, and the zoom.
struct UprightCorrection {
  float rotation_deg = 0.0f;
  float vertical = 0.0f;
  float horizontal = 0.0f;
  float scale = 1.0f;
};

// The correction for this photo and these settings (estimation only, no resampling).
UprightCorrection estimate_upright(const contracts::ImageRgba8& image,
                                   const UprightSettings& settings);

// The photo resampled through a correction, of the input's size.
Result<contracts::ImageRgba8, contracts::EngineError> resample_upright(
    const contracts::ImageRgba8& image, const UprightCorrection& correction);

// estimate_upright followed by resample_upright.
Result<contracts::ImageRgba8, contracts::EngineError> apply_guided_upright(
    const contracts::ImageRgba8& image, const UprightSettings& settings);

}  // namespace zavren::geometry_warp
