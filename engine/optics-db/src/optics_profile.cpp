/*
 * Turns lens records, camera looks and photo metadata into a corrected 8-bit RGBA image. The
 * database, settings and metadata are first reduced to a single Params value, which the row
 * workers then only read, each writing its own rows of the output. Every pixel goes through the
 * same order: geometric resampling, vignetting gain, highlight compression, camera rendering, then
 * the LUT, with values kept sRGB-encoded between stages. Defringing is a second pass over the
 * finished bytes, because it needs complete neighbouring rows.
 */
#include "zavren/optics_db/optics_profile.hpp"

#include <algorithm>
#include <cmath>

#include "zavren/contracts/luma.hpp"
#include "zavren/optics_db/cube_lut.hpp"
#include "zavren/optics_db/dcp_profile.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::optics_db {
namespace {

using contracts::CameraColorProfile;
using contracts::ImageRgba8;

// Only TcaPresent changes the rendering below; in the other two states red and blue are sampled at
// the same position as green.
enum class TcaState { NoLens, LensWithoutTca, TcaPresent };

// Everything one render needs, computed once by resolve() and then shared as const between the row
// workers. The defaults are neutral, so a stage whose data was not found leaves the pixel alone.
struct Params {
  const LensRecord* lens = nullptr;
  TcaState tca_state = TcaState::NoLens;
  TcaEntry tca;
  bool vignetting_present = false;
  float k1 = 0, k2 = 0, k3 = 0;
  std::optional<DistortionModel> distortion;
  float crop_scale = 1;
  // Centre and radius are in pixels. The radius is half the short side, so a normalised radius of
  // 1 is about the middle of a long edge; corner is the auto-scale zoom, 1 for none.
  float cx = 0, cy = 0, radius = 1, corner = 1;
  float sd = 1, sv = 1, hr = 0, sl = 0, sp = 0, sg = 0;
  CameraColorProfile profile = CameraColorProfile::Standard;
  std::shared_ptr<const DcpProfile> dcp;
  Matrix3 dcp_rendering = kIdentityMatrix3;
  std::shared_ptr<const CubeLut> lut;
  bool resample = false;
};

// std::clamp passes NaN through, hence the separate test that turns it into 0.
float clamp01(float v) {
  return std::isnan(v) ? 0.0f : std::clamp(v, 0.0f, 1.0f);
}

float lerp(float a, float b, float t) {
  return a + (b - a) * t;
}

// Entry choice by focal length over an ascending list: (index a, index b, t).
template <class Entry>
std::tuple<std::size_t, std::size_t, float> bracket(const std::vector<Entry>& list, float f) {
  // The list must not be empty. A focal length outside the covered range takes the end entry
  // unchanged; nothing is extrapolated.
  if (list.size() == 1 || f <= list.front().focal_mm) return {0, 0, 0};
  if (f >= list.back().focal_mm) return {list.size() - 1, list.size() - 1, 0};
  for (std::size_t i = 1; i < list.size(); ++i) {
    if (list[i - 1].focal_mm <= f && f <= list[i].focal_mm) {
      // For entries at 24 and 70 mm and f = 35, t is 11 / 46, about 0.24. The lower bound on the
      // divisor covers two entries with the same focal length.
      const float t = std::clamp(
          (f - list[i - 1].focal_mm) / std::max(list[i].focal_mm - list[i - 1].focal_mm, 0.0001f),
          0.0f, 1.0f);
      return {i - 1, i, t};
    }
  }
  // Reached when no comparison held, as with a NaN focal length; the first entry is used.
  return {0, 0, 0};
}

DistortionModel interpolate(const DistortionEntry& a, const DistortionEntry& b, float t) {
  // Coefficients of different models cannot be mixed, so the nearer entry wins whole; at exactly t
  // = 0.5 that is b.
  if (a.model.index() != b.model.index()) return t < 0.5f ? a.model : b.model;
  if (auto* pa = std::get_if<PtLens>(&a.model)) {
    const auto& pb = std::get<PtLens>(b.model);
    return PtLens{lerp(pa->a, pb.a, t), lerp(pa->b, pb.b, t), lerp(pa->c, pb.c, t)};
  }
  if (auto* p3 = std::get_if<Poly3>(&a.model))
    return Poly3{lerp(p3->k1, std::get<Poly3>(b.model).k1, t)};
  const auto& p5a = std::get<Poly5>(a.model);
  const auto& p5b = std::get<Poly5>(b.model);
  return Poly5{lerp(p5a.k1, p5b.k1, t), lerp(p5a.k2, p5b.k2, t)};
}

// Factor that multiplies the radius rc. The PtLens and Poly3 forms give exactly 1 at rc = 1
// whatever their coefficients, while Poly5 gives 1 at the centre instead.
float polynomial(const DistortionModel& m, float rc) {
  if (auto* p = std::get_if<PtLens>(&m)) {
    return p->a * rc * rc * rc + p->b * rc * rc + p->c * rc + (1.0f - p->a - p->b - p->c);
  }
  if (auto* p = std::get_if<Poly3>(&m)) return p->k1 * rc * rc + 1.0f - p->k1;
  const auto& p = std::get<Poly5>(m);
  return p.k1 * rc * rc + 1.0f + p.k2 * rc * rc * rc * rc;
}

// Radial scale k of a normalised radius (without its 0.5..1.8 limit).
float radial_scale(const Params& p, float r) {
  // Needs p.distortion set and r above 0. The radius is taken into the lens record's scale by
  // crop_scale, distorted, taken back, and then blended with the undistorted r by the strength.
  // With crop_scale 1, Poly3 k1 = 0.04 and r = 0.5, the polynomial is 0.97, so k is 0.97 at full
  // strength and 0.985 at half.
  const float rc = r * p.crop_scale;
  const float poly = polynomial(*p.distortion, rc);
  return ((poly * rc / p.crop_scale - r) * p.sd + r) / r;
}

// Takes and leaves encoded values in r, g, b. Neutral and Vivid work directly on them; the other
// looks decode to linear first.
void camera_rendering(const Params& p, float& r, float& g, float& b) {
  switch (p.profile) {
    case CameraColorProfile::Standard:
      return;
    case CameraColorProfile::CameraNeutral: {
      const float y = contracts::luma_rec709(r, g, b);
      // Pulls each channel 12% towards luma, then compresses the range: black becomes 0.025 and
      // white 0.97.
      for (float* c : {&r, &g, &b}) *c = clamp01(((*c - y) * 0.88f + y) * 0.945f + 0.025f);
      return;
    }
    case CameraColorProfile::CameraVivid: {
      const float y = contracts::luma_rec709(r, g, b);
      for (float* c : {&r, &g, &b}) {
        // The sine term added to s is zero at 0, 0.5 and 1 and peaks at 0.012 in between: 0.25
        // becomes 0.262 and 0.75 becomes 0.738.
        const float s = clamp01((*c - y) * 1.24f + y);
        *c = clamp01(s + std::sin((s - 0.5f) * -6.2831855f) * 0.08f * 0.15f);
      }
      return;
    }
    case CameraColorProfile::CustomDcp:
      // Without a loaded profile the pixel passes unchanged, as for Standard.
      if (p.dcp) {
        const auto out =
            p.dcp->apply(p.dcp_rendering, srgb_decode(r), srgb_decode(g), srgb_decode(b));
        r = out[0];
        g = out[1];
        b = out[2];
      }
      return;
    default:
      break;
  }
  const float lr = srgb_decode(r), lg = srgb_decode(g), lb = srgb_decode(b);
  float o[3];
  switch (p.profile) {
    case CameraColorProfile::CameraFaithful:
      // Each row of weights sums to 1, so greys stay as they are.
      o[0] = 0.98f * lr + 0.02f * lg;
      o[1] = 0.01f * lr + 0.98f * lg + 0.01f * lb;
      o[2] = 0.02f * lg + 0.98f * lb;
      break;
    case CameraColorProfile::CameraPortrait:
      // The mix can go negative through its minus term, and pow of a negative base with a
      // fractional exponent is NaN, so it is floored at 0 first.
      o[0] = std::pow(std::max(0.0f, 1.02f * lr + 0.015f * lg - 0.01f * lb), 0.96f);
      o[1] = std::pow(std::max(0.0f, 0.01f * lr + 0.995f * lg), 0.97f);
      o[2] = std::pow(std::max(0.0f, 0.015f * lg + 0.975f * lb), 0.98f);
      break;
    // A new enum value without its own case in either switch would also end up here.
    default:  // CameraLandscape
      o[0] = std::pow(std::max(0.0f, 1.03f * lr - 0.02f * lg), 1.04f);
      o[1] = std::pow(std::max(0.0f, 1.04f * lg - 0.015f * lr - 0.015f * lb), 1.03f);
      o[2] = std::pow(std::max(0.0f, 1.06f * lb - 0.03f * lr), 1.04f);
      break;
  }
  r = srgb_encode(clamp01(o[0]));
  g = srgb_encode(clamp01(o[1]));
  b = srgb_encode(clamp01(o[2]));
}

std::uint8_t to_byte(float c) {
  float v = std::round(std::clamp(c * 255.0f, 0.0f, 255.0f));
  // NaN survives both clamp and round, and converting it to an integer is undefined, so it must be
  // replaced before the cast.
  if (std::isnan(v)) v = 0.0f;
  return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

// Expects settings that are already sanitized and a non-empty image. When no lens record is found,
// distortion, TCA and vignetting stay off, but the camera look, LUT, highlight and defringe values
// are still filled in.
Params resolve(const OpticsDb& db, const contracts::OpticsProfileSettings& s,
               const std::optional<raw_io::PhotoMetadata>& meta, std::uint32_t w, std::uint32_t h) {
  Params p;
  const LensRecord* lens = s.selected_lens_id ? db.lens_by_id(*s.selected_lens_id) : nullptr;
  const CameraRecord* camera =
      s.selected_camera_id ? db.camera_by_id(*s.selected_camera_id) : nullptr;
  p.lens = lens;
  // The user's override wins over the metadata, then the middle of the lens range (47 for a 24 to
  // 70 mm zoom); 50 remains only when there is no lens either.
  float f = 50.0f;
  if (s.focal_length_override_mm) {
    f = *s.focal_length_override_mm;
  } else if (meta && meta->focal_length_mm) {
    f = *meta->focal_length_mm;
  } else if (lens) {
    f = (lens->focal_min_mm + lens->focal_max_mm) / 2.0f;
  }
  float aperture = 2.8f;
  if (s.aperture_override_f) {
    aperture = *s.aperture_override_f;
  } else if (meta && meta->aperture_f) {
    aperture = *meta->aperture_f;
  }
  // Pixel-index coordinates: a width of 6000 has its centre at 2999.5, between the two middle
  // columns.
  p.cx = (static_cast<float>(w) - 1.0f) / 2.0f;
  p.cy = (static_cast<float>(h) - 1.0f) / 2.0f;
  p.radius = std::max(static_cast<float>(std::min(w, h)) / 2.0f, 1.0f);
  p.sd = s.distortion_strength / 100.0f;
  p.sv = s.vignetting_strength / 100.0f;
  p.hr = clamp01(s.raw_highlight_recovery / 100.0f);
  p.sl = clamp01(s.custom_lut_strength / 100.0f);
  p.sp = clamp01(s.defringe_purple / 100.0f);
  p.sg = clamp01(s.defringe_green / 100.0f);
  p.profile = s.camera_profile;
  if (lens) {
    // Strengths are percentages, and 0.5 or less counts as off. is_optics_profile_active() uses
    // the same limit, so the two must change together.
    if (s.distortion_strength > 0.5f && !lens->distortion.empty()) {
      auto [a, b, t] = bracket(lens->distortion, f);
      p.distortion = a == b ? lens->distortion[a].model
                            : interpolate(lens->distortion[a], lens->distortion[b], t);
    }
    if (s.tca_enabled && !lens->tca.empty()) {
      auto [a, b, t] = bracket(lens->tca, f);
      const TcaEntry& ea = lens->tca[a];
      const TcaEntry& eb = lens->tca[b];
      p.tca = {f,
               lerp(ea.vr, eb.vr, t),
               lerp(ea.cr, eb.cr, t),
               lerp(ea.br, eb.br, t),
               lerp(ea.vb, eb.vb, t),
               lerp(ea.cb, eb.cb, t),
               lerp(ea.bb, eb.bb, t)};
      p.tca_state = TcaState::TcaPresent;
    } else {
      p.tca_state = TcaState::LensWithoutTca;
    }
    if (s.vignetting_strength > 0.5f && !lens->vignetting.empty()) {
      // Distances are measured in logarithms, so equal ratios of focal length or aperture count
      // equally, and the focal term weighs double. The lower bounds keep the logarithm defined.
      const float F = std::log(std::max(f, 1.0f)), M = std::log(std::max(aperture, 0.7f));
      double wsum = 0, s1 = 0, s2 = 0, s3 = 0;
      bool exact = false;
      for (const VignettingEntry& v : lens->vignetting) {
        const float fi = std::log(std::max(v.focal_mm, 1.0f)),
                    mi = std::log(std::max(v.aperture_f, 0.7f));
        const float d2 = 2.0f * (fi - F) * (fi - F) + (mi - M) * (mi - M);
        // An entry at practically the requested point is taken as it is, and the sums gathered so
        // far are dropped.
        if (d2 < 0.000001f) {
          p.k1 = v.k1, p.k2 = v.k2, p.k3 = v.k3;
          p.vignetting_present = exact = true;
          break;
        }
        // Inverse-distance weighting over all entries. For f/4 between entries at f/2.8 and f/5.6
        // of the same focal length the weights are about 7.9 and 8.8, so both count almost
        // equally.
        const float wgt = 1.0f / (d2 + 0.0001f);
        wsum += wgt;
        s1 += wgt * v.k1;
        s2 += wgt * v.k2;
        s3 += wgt * v.k3;
      }
      if (!exact && wsum > 0) {
        p.k1 = static_cast<float>(s1 / wsum);
        p.k2 = static_cast<float>(s2 / wsum);
        p.k3 = static_cast<float>(s3 / wsum);
        p.vignetting_present = true;
      }
    }
    // Without a camera record the lens's own crop factor is assumed, giving a scale of 1. A lens
    // with crop 1.0 on a camera with crop 1.6 gives 0.625: the smaller sensor sees only the inner
    // part of the measured radius.
    const float camera_crop = camera ? camera->crop_factor : lens->crop_factor;
    p.crop_scale = std::clamp(lens->crop_factor / std::max(camera_crop, 0.2f), 0.4f, 2.5f);
    // Probes the four corners and four edge midpoints for the largest outward scale, by which
    // pass_one_row() then shrinks its coordinates to hide empty borders. This must come after
    // crop_scale, distortion and sd are set, since radial_scale() reads them. Starting at 1 means
    // it never zooms out, and the zoom stops at 1.35.
    if (s.auto_scale_corners && p.distortion) {
      const float xs[8] = {0, static_cast<float>(w) - 1, 0, static_cast<float>(w) - 1, p.cx, p.cx,
                           0, static_cast<float>(w) - 1};
      const float ys[8] = {0,
                           0,
                           static_cast<float>(h) - 1,
                           static_cast<float>(h) - 1,
                           0,
                           static_cast<float>(h) - 1,
                           p.cy,
                           p.cy};
      float a = 1.0f;
      for (int i = 0; i < 8; ++i) {
        // The floor avoids dividing by zero in radial_scale() when a probe falls on the centre, as
        // in a one-pixel image.
        const float r = std::max(std::hypot(xs[i] - p.cx, ys[i] - p.cy) / p.radius, 0.00001f);
        const float k = radial_scale(p, r);
        if (!std::isnan(k) && k > a) a = k;
      }
      p.corner = std::min(a, 1.35f);
    }
  }
  if (s.camera_profile == CameraColorProfile::CustomDcp && s.custom_dcp_path) {
    // A profile that fails to load is not reported; p.dcp stays null and camera_rendering() leaves
    // the colours alone. The LUT below is treated the same way.
    if (auto dcp = cached_dcp_profile(*s.custom_dcp_path)) {
      p.dcp = std::move(dcp).value();
      // The matrix depends on the photo's own camera matrix, so it is computed per render and kept
      // beside the shared profile.
      p.dcp_rendering = p.dcp->rendering_matrix(meta ? meta->camera_xyz : std::nullopt);
    }
  }
  if (s.custom_lut_strength > 0.5f && s.custom_lut_path) {
    if (auto lut = cached_cube_lut(*s.custom_lut_path)) p.lut = std::move(lut).value();
  }
  // When false, pixels are read directly at their own position, without any interpolation.
  p.resample = lens && (p.distortion || p.tca_state == TcaState::TcaPresent);
  return p;
}

void pass_one_row(const Params& p, const ImageRgba8& src, std::uint32_t y, std::uint8_t* out) {
  const std::uint32_t w = src.width();
  const std::uint8_t* row = src.data().data() + std::size_t{y} * w * 4;
  for (std::uint32_t x = 0; x < w; ++x) {
    // Works backwards from the output pixel to the source position it should show. The same r also
    // drives vignetting; corner stays 1 unless there is distortion.
    const float dx = (static_cast<float>(x) - p.cx) / p.radius / p.corner;
    const float dy = (static_cast<float>(y) - p.cy) / p.radius / p.corner;
    const float r = std::sqrt(dx * dx + dy * dy);
    float c[3];
    if (!p.resample) {
      c[0] = row[x * 4] / 255.0f;
      c[1] = row[x * 4 + 1] / 255.0f;
      c[2] = row[x * 4 + 2] / 255.0f;
    } else {
      float k = 1.0f;
      // The centre is skipped because radial_scale() divides by r.
      if (p.distortion && r > 0.00001f) k = std::clamp(radial_scale(p, r), 0.5f, 1.8f);
      const float gx = p.cx + p.radius * dx * k, gy = p.cy + p.radius * dy * k;
      c[1] = sample_rgba_bilinear(src, 1, gx, gy);
      if (p.tca_state == TcaState::TcaPresent) {
        // Green is the reference. Red and blue get their own radial scale, quadratic in the
        // distorted radius and held within 5% of green's position.
        const float rt = r * p.crop_scale * k;
        const float sr = std::clamp(p.tca.vr + p.tca.cr * rt + p.tca.br * rt * rt, 0.95f, 1.05f);
        const float sb = std::clamp(p.tca.vb + p.tca.cb * rt + p.tca.bb * rt * rt, 0.95f, 1.05f);
        c[0] = sample_rgba_bilinear(src, 0, p.cx + p.radius * dx * k * sr,
                                    p.cy + p.radius * dy * k * sr);
        c[2] = sample_rgba_bilinear(src, 2, p.cx + p.radius * dx * k * sb,
                                    p.cy + p.radius * dy * k * sb);
      } else {
        c[0] = sample_rgba_bilinear(src, 0, gx, gy);
        c[2] = sample_rgba_bilinear(src, 2, gx, gy);
      }
    }
    if (p.lens && p.vignetting_present) {
      // In a 3:2 frame with crop_scale and corner at 1, the corner lies at r of about 1.803, so v
      // is about 1 there.
      const float v = std::min(r * p.crop_scale / 1.8027f, 1.5f);
      const float v2 = v * v;
      const float big_v =
          std::clamp(1.0f + p.k1 * v2 + p.k2 * v2 * v2 + p.k3 * v2 * v2 * v2, 0.28f, 1.35f);
      // Strength blends the gain, not the falloff: a falloff of 0.8 gives a gain of 1.25 at full
      // strength and 1.125 at half. It is applied to linear light, and a gain near 1 skips the
      // decode and encode.
      const float gain = (1.0f / big_v - 1.0f) * p.sv + 1.0f;
      if (std::fabs(gain - 1.0f) > 0.0001f) {
        for (float& ch : c) ch = srgb_encode(clamp01(srgb_decode(ch) * gain));
      }
    }
    if (p.hr > 0.005f) {
      const float mx = std::max({c[0], c[1], c[2]}), mn = std::min({c[0], c[1], c[2]});
      if (mx > 0.82f) {
        // Ramps from 0 at a maximum of 0.82 to full strength at 1. The target leans towards the
        // smallest channel and is darkened by up to 16%; at full strength pure white has target
        // 0.84 and comes out at 0.896.
        const float s = p.hr * std::clamp((mx - 0.82f) / 0.18f, 0.0f, 1.0f);
        const float target =
            ((c[0] + c[1] + c[2]) / 3.0f * 0.55f + mn * 0.45f) * (1.0f - 0.16f * s);
        for (float& ch : c) ch = clamp01(ch + (target - ch) * 0.65f * s);
      }
    }
    camera_rendering(p, c[0], c[1], c[2]);
    if (p.lut) {
      const auto l = p.lut->sample(c[0], c[1], c[2]);
      for (int i = 0; i < 3; ++i) c[i] = c[i] + (l[i] - c[i]) * p.sl;
    }
    out[x * 4] = to_byte(c[0]);
    out[x * 4 + 1] = to_byte(c[1]);
    out[x * 4 + 2] = to_byte(c[2]);
    // The result is always opaque; the source alpha is not carried over.
    out[x * 4 + 3] = 255;
  }
}

float luma_bytes(const std::uint8_t* px) {
  return contracts::luma_rec709(px[0], px[1], px[2]) / 255.0f;
}

void defringe(const Params& p, std::vector<std::uint8_t>& out, std::uint32_t w, std::uint32_t h) {
  if (w < 3 || h < 3) return;
  // Neighbours must be read from an untouched copy, since out is being changed by this and other
  // workers at the same time.
  const std::vector<std::uint8_t> src = out;
  support::parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    // The border row and column are left as they are because the 3 × 3 window would leave the
    // image; the size check above also keeps h - 1 from wrapping.
    for (std::uint32_t y = std::max(y0, 1u); y < std::min(y1, h - 1); ++y) {
      for (std::uint32_t x = 1; x + 1 < w; ++x) {
        const std::uint8_t* px = src.data() + (std::size_t{y} * w + x) * 4;
        const float r = px[0] / 255.0f, g = px[1] / 255.0f, b = px[2] / 255.0f;
        const float o = contracts::luma_rec709(r, g, b);
        float lo = 1e9f, hi = -1e9f;
        for (int j = -1; j <= 1; ++j) {
          for (int i = -1; i <= 1; ++i) {
            const float l = luma_bytes(src.data() + ((std::size_t{y} + j) * w + x + i) * 4);
            lo = std::min(lo, l);
            hi = std::max(hi, l);
          }
        }
        // Edge strength from the local luma range: 0 up to 0.12, full from 0.47. Flat areas are
        // skipped, so plain green or purple surfaces keep their colour.
        const float e = std::clamp((hi - lo - 0.12f) / 0.35f, 0.0f, 1.0f);
        if (e < 0.02f) continue;
        // Green counts only above both other channels, purple only when both exceed green, so at
        // most one is non-zero. With g = 0.5 and the larger of r and b at 0.36, green is (0.14 -
        // 0.04) / 0.2 = 0.5.
        const float green =
            std::clamp((std::max(0.0f, g - std::max(r, b)) - 0.04f) / 0.2f, 0.0f, 1.0f);
        const float purple =
            std::clamp((std::max(0.0f, std::min(r, b) - g) - 0.04f) / 0.2f, 0.0f, 1.0f);
        const float amount = std::clamp(std::max(green * e * p.sg, purple * e * p.sp), 0.0f, 1.0f);
        if (amount <= 0.01f) continue;
        std::uint8_t* d = out.data() + (std::size_t{y} * w + x) * 4;
        // Blends towards the pixel's own luma, which removes colour while keeping brightness,
        // apart from rounding.
        d[0] = to_byte((o - r) * amount + r);
        d[1] = to_byte((o - g) * amount + g);
        d[2] = to_byte((o - b) * amount + b);
      }
    }
  });
}

}  // namespace

// The image must not be empty, and channel is an unchecked byte offset from 0 to 3. Positions
// outside the image repeat the nearest edge pixel, and NaN reads as 0. At x = 2.25 column 2 weighs
// 75% and column 3 weighs 25%.
float sample_rgba_bilinear(const ImageRgba8& image, int channel, float x, float y) {
  const std::uint32_t w = image.width(), h = image.height();
  x = std::clamp(std::isnan(x) ? 0.0f : x, 0.0f, static_cast<float>(w) - 1.0f);
  y = std::clamp(std::isnan(y) ? 0.0f : y, 0.0f, static_cast<float>(h) - 1.0f);
  const auto x0 = static_cast<std::uint32_t>(std::floor(x)),
             y0 = static_cast<std::uint32_t>(std::floor(y));
  const std::uint32_t x1 = std::min(x0 + 1, w - 1), y1 = std::min(y0 + 1, h - 1);
  const float fx = x - static_cast<float>(x0), fy = y - static_cast<float>(y0);
  const std::uint8_t* d = image.data().data();
  const auto px = [&](std::uint32_t xx, std::uint32_t yy) {
    return static_cast<float>(d[(std::size_t{yy} * w + xx) * 4 + channel]);
  };
  const float top = px(x0, y0) + (px(x1, y0) - px(x0, y0)) * fx;
  const float bottom = px(x0, y1) + (px(x1, y1) - px(x0, y1)) * fx;
  return (top + (bottom - top) * fy) / 255.0f;
}

// Lens corrections need a selected lens, while defringing, highlights, the camera look and the LUT
// each suffice without one. Only the settings are examined, so a lens id that is not in the
// database still counts.
bool is_optics_profile_active(const contracts::OpticsProfileSettings& s) {
  if (!s.enabled) return false;
  return (s.selected_lens_id &&
          (s.distortion_strength > 0.5f || s.tca_enabled || s.vignetting_strength > 0.5f)) ||
         s.defringe_purple > 0.5f || s.defringe_green > 0.5f || s.raw_highlight_recovery > 0.5f ||
         s.camera_profile != CameraColorProfile::Standard ||
         (s.custom_lut_path && s.custom_lut_strength > 0.5f);
}

Result<ImageRgba8, contracts::EngineError> apply_optics_profile_with(
    const OpticsDb& db, const ImageRgba8& image,
    const contracts::OpticsProfileSettings& raw_settings,
    const std::optional<raw_io::PhotoMetadata>& metadata) {
  const contracts::OpticsProfileSettings s = raw_settings.sanitized();
  const std::uint32_t w = image.width(), h = image.height();
  // An inactive profile or an empty image returns the input unchanged, including its alpha.
  if (!is_optics_profile_active(s) || w == 0 || h == 0) return image;
  const Params p = resolve(db, s, metadata, w, h);
  std::vector<std::uint8_t> out(std::size_t{w} * h * 4);
  support::parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y)
      pass_one_row(p, image, y, out.data() + std::size_t{y} * w * 4);
  });
  // Must follow the complete row pass, since it copies the whole buffer before changing it.
  if (s.defringe_purple > 0.5f || s.defringe_green > 0.5f) defringe(p, out, w, h);
  return ImageRgba8::from_raw(w, h, std::move(out));
}

Result<ImageRgba8, contracts::EngineError> apply_optics_profile(
    const ImageRgba8& image, const contracts::OpticsProfileSettings& settings,
    const std::optional<raw_io::PhotoMetadata>& metadata) {
  const contracts::OpticsProfileSettings s = settings.sanitized();
  // Checked before the call so that an inactive profile does not ask for the shared database. The
  // unsanitized settings are passed on because the callee sanitizes them itself.
  if (!is_optics_profile_active(s)) return image;
  return apply_optics_profile_with(optics_db_instance(), image, settings, metadata);
}

}  // namespace zavren::optics_db
