/*
 * Turns the settings into one SkyPass with every value brought into range, then lets a row
 * function write each output row from it. A row mixes three things per pixel: the sky, sampled
 * from a preset or from the user's picture; the relit photo; and, below the horizon, a mirrored
 * sky laid over that photo. The user's picture is decoded and resized before the rows start, and
 * the pass only points to it and to the matte, so both must outlive the row loop.
 */
#include "zavren/sky/sky.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "sky_pass.hpp"
#include "zavren/filters_fx/effect_math.hpp"
#include "zavren/raw_io/file_access.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/support/pixel_buffers.hpp"

namespace zavren::sky {

using contracts::EngineError;
using contracts::ImageRgba8;
using contracts::SkyPreset;
using contracts::SkyReplaceSettings;
using namespace detail;

// Holds the fixed colours, the cloud share and the relight tint of each preset. A tint channel
// above 1 brightens that channel of the scene and one below 1 dims it.
SkyLook detail::look_of(SkyPreset preset) {
  switch (preset) {
    case SkyPreset::GoldenSunset:
      return {{0.16f, 0.24f, 0.45f},
              {0.97f, 0.58f, 0.28f},
              {0.99f, 0.74f, 0.46f},
              0.55f,
              {1.08f, 0.98f, 0.86f}};
    case SkyPreset::AlpineBlue:
      return {{0.10f, 0.32f, 0.74f},
              {0.62f, 0.82f, 0.96f},
              {0.98f, 0.98f, 0.98f},
              0.6f,
              {0.97f, 1.00f, 1.05f}};
    case SkyPreset::DramaticStorm:
      return {{0.14f, 0.17f, 0.23f},
              {0.58f, 0.48f, 0.38f},
              {0.30f, 0.31f, 0.36f},
              0.65f,
              {0.94f, 0.95f, 1.02f}};
    case SkyPreset::CottonCandyDusk:
      return {{0.32f, 0.34f, 0.62f},
              {0.96f, 0.68f, 0.74f},
              {1.00f, 0.82f, 0.86f},
              0.5f,
              {1.05f, 0.96f, 1.02f}};
    case SkyPreset::NordicMist:
      // The cloud colour and share are zero here and for the starry sky because sample_sky gives
      // both presets branches of their own that do not read them.
      return {{0.58f, 0.64f, 0.70f},
              {0.85f, 0.87f, 0.88f},
              {0.0f, 0.0f, 0.0f},
              0.0f,
              {0.96f, 0.99f, 1.04f}};
    case SkyPreset::StarryMilkyWay:
      return {{0.03f, 0.05f, 0.12f},
              {0.10f, 0.14f, 0.24f},
              {0.0f, 0.0f, 0.0f},
              0.0f,
              {0.82f, 0.88f, 1.08f}};
    // A custom sky takes the cumulus look, so its tint also relights the scene when the user's
    // picture is painted.
    case SkyPreset::MediterraneanCumulus:
    case SkyPreset::CustomFile:
      break;
  }
  return {{0.16f, 0.44f, 0.82f},
          {0.74f, 0.88f, 0.96f},
          {0.99f, 0.99f, 0.99f},
          0.72f,
          {1.03f, 1.01f, 0.97f}};
}

namespace {

// Four octaves of crossed sines, the clouds of every cloudy sky, in [0, 1].
float cloud_field(float x, float y_clamped) {
  float a = 7.5f * x + 1.2f;
  float b = 4.5f * y_clamped + 0.4f;
  float s = 0.0f;
  float weight = 0.5f;
  for (int n = 0; n < 4; ++n) {
    // One octave can reach from -0.5 to 1.5, since the two wave terms together span -2 to 2; the
    // sum is therefore clamped before it is used.
    const float o = 0.5f + 0.5f * (std::sin(1.3f * a + 0.7f * b) + std::sin(a) * std::cos(b));
    s += weight * o;
    weight *= 0.5f;
    a *= 2.15f;
    b *= 2.15f;
  }
  // Sums up to 0.42 are clear sky and sums from 0.87 are full cloud; 0.645 gives 0.5.
  return clampf((clampf(s, 0.0f, 1.0f) - 0.42f) / 0.45f, 0.0f, 1.0f);
}

// The user's sky picture stretched to W × H; none without a path or a file at it (the cumulus
// sky then). A file that is there but cannot be used (not a regular file, no picture the
// decoders read, more than they allow) is refused with its reason, never painted over silently.
Result<std::optional<ImageRgba8>, EngineError> load_custom_sky(const SkyReplaceSettings& settings,
                                                               std::uint32_t W, std::uint32_t H) {
  // A path left in the settings is ignored while another preset is chosen.
  if (settings.preset != SkyPreset::CustomFile || !settings.custom_sky_path) {
    return std::optional<ImageRgba8>();
  }
  // The file its path text names (a name that is not UTF-8 in the studio's reversible form).
  const std::filesystem::path path(raw_io::path_from_text(*settings.custom_sky_path));
  std::error_code ec;
  // Only a definite "not there" falls back to the cumulus sky. If the check itself fails, decoding
  // is tried, so that its error reaches the user.
  if (!std::filesystem::exists(path, ec) && !ec) return std::optional<ImageRgba8>();
  auto decoded = raw_io::decode_image_file(path);
  if (!decoded) {
    return Err(EngineError::InvalidParameter("Custom sky " + *settings.custom_sky_path +
                                             " cannot be used: " + decoded.error().text()));
  }
  if (decoded->image.width() == W && decoded->image.height() == H) {
    return std::optional<ImageRgba8>(std::move(decoded->image));
  }
  // The proportions are not kept: the row code indexes this picture with the photo's own width and
  // height.
  return std::optional<ImageRgba8>(raw_io::resize_lanczos3(decoded->image, W, H));
}

}  // namespace

// Writes the W × 4 bytes of row j at out. The order matters: the water changes the relit photo
// first, and the new sky is blended over the result last.
void detail::blend_sky_row_plain(const SkyPass& pass, std::uint32_t j, std::uint8_t* out) {
  const std::uint32_t W = pass.photo.width();
  const std::uint32_t H = pass.photo.height();
  const std::uint8_t* src = pass.photo.data().data() + std::size_t{j} * W * 4;
  const float v = filters_fx::unit_coord(j, H);
  // Fits the whole sky between the top edge and the horizon: with the horizon at 0.5, v = 0.25
  // samples the sky at 0.5. Below the horizon it stays at 1.
  const float sy = std::min(1.0f, v / pass.h);
  const SkyPreset preset = pass.settings.preset;
  for (std::uint32_t i = 0; i < W; ++i) {
    const float u = filters_fx::unit_coord(i, W);
    const Rgb photo{src[i * 4] / 255.0f, src[i * 4 + 1] / 255.0f, src[i * 4 + 2] / 255.0f};
    const float L = 0.299f * photo[0] + 0.587f * photo[1] + 0.114f * photo[2];
    float m = 0.0f;
    if (pass.matte != nullptr) {
      // Takes the nearest matte cell: with a matte 5 wide, u = 0.6 gives 2.4 and so column 2.
      // Without a matte m stays 0, meaning no subject.
      const auto mx = static_cast<std::size_t>(std::round((pass.matte_w - 1) * u));
      const auto my = static_cast<std::size_t>(std::round((pass.matte_h - 1) * v));
      m = pass.matte[mx + std::size_t{pass.matte_w} * my] / 255.0f;
    }
    const float sx = fract(pass.shift + u);
    // Falls from 1 at h - f to 0 at h + f and is 0.5 on the horizon. With h = 0.5 and f = 0.1, v =
    // 0.45 gives 0.75.
    const float t = clampf((pass.h - v + pass.f) / (2.0f * pass.f), 0.0f, 1.0f);
    const float b = clampf((photo[2] - 0.72f * photo[0] + 0.25f) / 0.45f, 0.0f, 1.0f);
    const float e = clampf((L - 0.42f) / 0.32f, 0.0f, 1.0f);
    // Brightness and blueness only weaken the sky, down to 0.35 × 0.45 = 0.1575 for a dark pixel
    // that is not blue. A full subject or a place below the band brings it to 0.
    const float alpha =
        clampf((1.0f - m) * (0.35f + 0.65f * e) * t * (0.45f + 0.55f * b), 0.0f, 1.0f);
    Rgb sky{};
    if (pass.custom != nullptr) {
      const auto cx = static_cast<std::size_t>((W - 1) * sx);
      const auto cy = static_cast<std::size_t>((H - 1) * sy);
      const std::uint8_t* c = pass.custom->data().data() + (cy * W + cx) * 4;
      sky = {c[0] / 255.0f, c[1] / 255.0f, c[2] / 255.0f};
    } else if (alpha > 0.0f) {
      // Where no sky shows (below the band) none is sampled: α × S adds nothing there.
      sky = sample_sky(preset, sx, sy).colour;
    }
    Rgb lit{};
    for (int c = 0; c < 3; ++c) {
      // At full relight a tint of 1.08 multiplies by 1.052. The matte plays no part, so the
      // subject is relit with the scene.
      lit[c] = clampf(photo[c] * (1.0f + 0.65f * pass.r * (pass.tint[c] - 1.0f)), 0.0f, 1.0f);
    }
    if (pass.w > 0.01f && m < 0.25f && v > pass.h) {
      const float d = clampf((v - pass.h) / (1.0f - pass.h), 0.0f, 1.0f);
      const float q = clampf((photo[2] - 0.82f * photo[0] + 0.16f) / 0.38f, 0.0f, 1.0f);
      const float l = clampf((L - 0.18f) / 0.45f, 0.0f, 1.0f);
      // At full strength this rises from 0.28 at the horizon to 0.70 at the bottom edge.
      const float a = clampf(q * l * pass.w * (0.42f * d + 0.28f) * (1.0f - m), 0.0f, 0.72f);
      if (a > 0.0f) {
        const float ripple = std::sin(12.0f * u + 95.0f * v);
        // The height runs from 1 at the horizon to 0.15 at the bottom edge, which turns the sky
        // upside down, and the ripple's sideways shift grows with depth.
        const Rgb mirror = sample_sky(preset, fract(sx + 0.008f * ripple * d),
                                      clampf(1.0f - 0.85f * d, 0.0f, 1.0f))
                               .colour;
        for (int c = 0; c < 3; ++c) lit[c] = lit[c] * (1.0f - a) + a * 0.85f * mirror[c];
      }
    }
    for (int c = 0; c < 3; ++c) {
      out[i * 4 + c] = filters_fx::channel_byte(alpha * sky[c] + (1.0f - alpha) * lit[c]);
    }
    out[i * 4 + 3] = 255;
  }
}

SkySample sample_sky(SkyPreset preset, float x, float y) {
  const SkyLook look = look_of(preset);
  const float yc = clampf(y, 0.0f, 1.0f);
  Rgb g{};
  for (int c = 0; c < 3; ++c) g[c] = look.zenith[c] * (1.0f - yc) + look.horizon[c] * yc;
  Rgb colour{};
  if (preset == SkyPreset::StarryMilkyWay) {
    // The band follows a slanted line from x = 1/6 at the top to 5/6 at the horizon and fades out
    // about 0.29 to either side.
    const float reach = std::min(1.0f, 3.5f * std::fabs(0.9f * x - 0.6f * yc - 0.15f));
    const float band = (1.0f - reach) * (1.0f - reach);
    const float star =
        std::fabs(std::sin(839.0f * x) * std::cos(719.0f * yc)) > 0.996f ? 0.85f : 0.0f;
    const Rgb band_colour{0.20f, 0.22f, 0.34f};
    for (int c = 0; c < 3; ++c) colour[c] = g[c] + band * band_colour[c] + star;
  } else if (preset == SkyPreset::NordicMist) {
    const float z = cloud_field(x, yc);
    const Rgb mist{0.08f, 0.08f, 0.09f};
    for (int c = 0; c < 3; ++c) colour[c] = g[c] + z * mist[c];
  } else {
    if (preset == SkyPreset::GoldenSunset) {
      // The glow is centred at (0.65, 0.82) and ends about 0.48 away. It is added before the
      // clouds so that they can cover it.
      const float glow = 1.0f - clampf(2.1f * std::hypot(x - 0.65f, yc - 0.82f), 0.0f, 1.0f);
      const float sun = glow * glow * glow;
      const Rgb sun_colour{0.35f, 0.22f, 0.05f};
      for (int c = 0; c < 3; ++c) g[c] += sun * sun_colour[c];
    }
    const float k = look.cloud_share * cloud_field(x, yc);
    for (int c = 0; c < 3; ++c) colour[c] = k * look.cloud[c] + (1.0f - k) * g[c];
  }
  // Stars, band, mist and glow are added on top of the gradient and can pass 1.
  for (float& c : colour) c = clampf(c, 0.0f, 1.0f);
  return {colour, look.tint};
}

Result<ImageRgba8, EngineError> replace_sky(
    const ImageRgba8& photo, const SkyReplaceSettings& settings,
    const std::optional<analysis::AiVisionMaskPack>& mask_pack) {
  const std::uint32_t W = photo.width();
  const std::uint32_t H = photo.height();
  if (W == 0 && H != 0) return Err(EngineError::InvalidParameter("Sky photo has no width"));
  SkyPass pass{photo, settings};
  // These limits also keep the row code's divisions by h, 1 - h and 2f away from zero.
  pass.h = clampf(settings.horizon_y, 0.2f, 0.88f);
  pass.r = clampf(settings.scene_relight / 100.0f, 0.0f, 1.0f);
  pass.w = clampf(settings.water_reflection / 100.0f, 0.0f, 1.0f);
  // A feather of 0 gives 0.04, 50 gives 0.11 and 100 gives 0.18.
  pass.f = clampf(0.04f + 0.14f * settings.edge_feather / 100.0f, 0.03f, 0.22f);
  // NaN settings fall to the low end of their range.
  if (std::isnan(pass.h)) pass.h = 0.2f;
  if (std::isnan(pass.r)) pass.r = 0.0f;
  if (std::isnan(pass.w)) pass.w = 0.0f;
  if (std::isnan(pass.f)) pass.f = 0.03f;
  // The shift ends up in a picture index, where NaN or infinity could not be converted.
  pass.shift = std::isfinite(settings.shift_x) ? settings.shift_x : 0.0f;
  // The product is taken in size_t, as two 32-bit sides could overflow; a buffer of at least that
  // size keeps every matte index inside it.
  if (mask_pack && mask_pack->matte_w != 0 && mask_pack->matte_h != 0 &&
      mask_pack->subject_matte.size() >= std::size_t{mask_pack->matte_w} * mask_pack->matte_h) {
    pass.matte = mask_pack->subject_matte.data();
    pass.matte_w = mask_pack->matte_w;
    pass.matte_h = mask_pack->matte_h;
  }
  // Declared out here because pass.custom points into it until the last row is done.
  std::optional<ImageRgba8> custom;
  if (H != 0) custom = ZAVREN_TRY(load_custom_sky(settings, W, H));
  if (custom) pass.custom = &*custom;
  // The tint does not depend on the position, so any point will do.
  pass.tint = sample_sky(settings.preset, 0.5f, 0.5f).tint;

  // Every byte is written: the buffer may come from the pool as it was left.
  std::vector<std::uint8_t> out = support::take_pixel_bytes(std::size_t{W} * H * 4);
  const SkyRowForm row_form = sky_row_form();
  // Each row writes only its own stretch of the buffer, so the threads need no lock.
  support::parallel_rows(H, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t j = y0; j < y1; ++j) row_form(pass, j, out.data() + std::size_t{j} * W * 4);
  });
  return ImageRgba8::from_raw(W, H, std::move(out));
}

}  // namespace zavren::sky
