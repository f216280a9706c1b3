// The procedural backdrop styles: noise, bokeh and light falloff as closed-form functions of the
// pixel's place, two colours and a seed.
#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "pixel_math.hpp"
#include "procedural_painting.hpp"
#include "zavren/backdrops/backdrops.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/support/pixel_buffers.hpp"

namespace zavren::backdrops {

using contracts::ProceduralBackdropStyle;
using namespace detail;

// Adds four octaves with weights 0.5, 0.25, 0.125 and 0.0625, each 2.08 times finer than the last.
// The weights sum to 0.9375, but one octave can reach from −0.5 to 1.5, so the result may leave 0
// … 1 and callers that need that range must clamp.
float sine_fractal_noise(float a, float b) {
  float n = 0.0f;
  float weight = 0.5f;
  for (int k = 0; k < 4; ++k) {
    const float o = 0.5f + 0.5f * (std::sin(1.31f * a - 0.87f * b) + std::cos(b) * std::sin(a));
    n += weight * o;
    weight *= 0.5f;
    a *= 2.08f;
    b *= 2.08f;
  }
  return n;
}

// Scatters at most one disc per grid cell and returns the brightest one covering the point, 0
// where there is none. Nothing is stored: the cell's hash decides everything, so the same seed
// repeats the same field.
float sample_bokeh_field(float u, float v, std::uint32_t seed, float cells, float radius) {
  const auto cx = static_cast<std::int32_t>(std::floor(u * cells));
  const auto cy = static_cast<std::int32_t>(std::floor(v * cells));
  float best = 0.0f;
  // Neighbouring cells are searched as well, because a disc centred near a border spills over it.
  for (std::int32_t i = cx - 1; i <= cx + 1; ++i) {
    for (std::int32_t j = cy - 1; j <= cy + 1; ++j) {
      // Unsigned arithmetic makes the wrapping multiplications well defined, also for cell −1 at
      // the left and top borders.
      const std::uint32_t m =
          ((static_cast<std::uint32_t>(i) * 374761393u) ^
           (static_cast<std::uint32_t>(j) * 668265263u) ^ (seed * 1274126177u)) *
          2246822519u;
      const std::uint32_t h = m ^ (m >> 15);
      // Leaves 91 of the 256 byte values, so about 36 percent of the cells hold a disc.
      if ((h & 255u) <= 164u) continue;
      // Place and brightness come from the other three bytes of the hash, separate from the one
      // that decided whether there is a disc.
      const float ox = static_cast<float>((h >> 8) & 255u) / 255.0f;
      const float oy = static_cast<float>((h >> 16) & 255u) / 255.0f;
      const float centre_u = (static_cast<float>(i) + ox) / cells;
      const float centre_v = (static_cast<float>(j) + oy) / cells;
      const float brightness = 0.35f + 0.65f * static_cast<float>(h >> 24) / 255.0f;
      const float du = u - centre_u;
      const float dv = v - centre_v;
      const float d = std::sqrt(du * du + dv * dv);
      // The strict test also keeps the division off a zero radius and the base of the power
      // positive.
      if (radius > d) {
        const float q = d / radius;
        // The profile is flat in the middle and drops steeply at the rim: halfway out it is still
        // 0.75^0.6 ≈ 0.84. Taking the maximum keeps overlapping discs from adding up.
        best = std::max(best, brightness * std::pow(1.0f - q * q, 0.6f));
      }
    }
  }
  return best;
}

namespace {

// Brightest at (0.5, 0.42) and zero from a distance of 1 / 1.35 ≈ 0.74. Halfway there it is
// 0.5^1.5 ≈ 0.35. The inner minimum keeps the base of the power from going negative.
float central_light(float u, float v) {
  const float du = u - 0.5f;
  const float dv = v - 0.42f;
  return std::pow(1.0f - std::min(1.35f * std::sqrt(du * du + dv * dv), 1.0f), 1.5f);
}

// For t ≥ 0, how far its fraction lies from one half: 3.5 gives 0, 3.25 gives 0.25 and 3.0 gives
// 0.5. Large values therefore mark lines at the whole numbers.
float fract_distance(float t) {
  return std::abs(t - std::trunc(t) - 0.5f);
}

Rgb night_tunnel(const Painting& P, float u, float v) {
  const float e = (u - 0.5f) * (u - 0.5f);
  // The floor limits the depth below to 1 / (3.6 × 0.03 + 0.12) ≈ 4.4 at the vanishing point.
  const float rho = std::max(std::sqrt(1.15f * e + (v - 0.48f) * (v - 0.48f)), 0.03f);
  const float z = std::min(1.0f / (3.6f * rho + 0.12f), 5.5f);
  // A sine over the reciprocal depth packs the rings closer together towards the centre, which
  // gives the perspective.
  const float ring = 0.5f + 0.5f * std::sin(6.5f * z);
  const float w = 0.16f * ring * ring;
  const float t = 0.22f * P.nc(u, v, 14, 12, 0);
  float c = 0.0f;
  if (v < 0.5f) {
    // The fourth power narrows the sine's crests into separate lamps. The strip they sit on
    // narrows towards the horizon through the divisor of the exponential.
    const float strip = 0.5f + 0.5f * std::sin(3.8f * z);
    const float strip4 = strip * strip * strip * strip;
    c = (0.72f * strip4 + 0.28f) * std::exp(-e / (0.16f * std::max(0.48f - v, 0.02f) + 0.015f)) *
        clamp(1.0f - 1.4f * v, 0.15f, 1.0f);
  }
  const float q = std::exp(-22.0f * (e + (v - 0.47f) * (v - 0.47f)));
  float f = 0.0f;
  if (v > 0.54f) {
    // k starts at 0 at the floor's upper edge, so the reflection sets in without a seam.
    const float k = clamp((v - 0.54f) / 0.46f, 0.0f, 1.0f);
    f = (0.55f * P.nc(u, v, 22, 48, 3) + 0.45f) * std::exp(-e / (0.18f * k + 0.04f)) * 0.42f * k;
  }
  const float m = clamp(0.52f * q + c + f + 0.28f * P.bokeh(u, v, 8, 0.7f, 19), 0.0f, 1.15f);
  const float b = (1.0f - std::min(0.55f * rho, 0.65f)) * (w + t + 0.35f);
  return {P.a[0] * m + P.p[0] * b, 0.92f * P.a[1] * m + P.p[1] * b,
          0.78f * P.a[2] * m + 1.25f * P.p[2] * b};
}

Rgb neon_street(const Painting& P, float u, float v) {
  // The reflection grows from nothing at v = 0.62 to full strength at the bottom edge.
  const float r = v > 0.62f ? 0.45f * P.nc(u, v, 18, 42, 0) * (v - 0.62f) / 0.38f : 0.0f;
  const float l = clamp(
      0.95f * P.bokeh(u, v, 10, 1.15f, 0) + 0.65f * P.bokeh(u, v, 15, 0.7f, 53) + r, 0.0f, 1.0f);
  const Rgb light = {0.24f * (1.0f - u) + P.a[0] * u, 0.78f * (1.0f - u) + 0.65f * P.a[1],
                     0.96f * (1.0f - u) + P.a[2] * u};
  const Rgb base = {P.p[0] * (0.4f * (1.0f - v) + 0.45f), P.p[1] * (0.4f * (1.0f - v) + 0.45f),
                    P.p[2] * (0.4f * (1.0f - v) + 0.55f)};
  return {light[0] * l + base[0], light[1] * l + base[1], light[2] * l + base[2]};
}

// One pixel of the painting, each channel before the final clamp.
Rgb paint_pixel(const Painting& P, float u, float v) {
  switch (P.style) {
    // The custom style gets here when no path was set, and is painted like the canvas.
    case Style::OldMastersCanvas:
    case Style::CustomImageFile: {
      const float g = central_light(u, v);
      return P.mix(0.65f * g + 0.35f * P.nc(u, v, 5, 5, 0) +
                   0.14f * (P.nc(u, v, 14, 14, 9) - 0.5f));
    }
    case Style::CrushedMuslin: {
      const float g = central_light(u, v);
      // The inner sine bends the folds along v, and the seed shifts the noise to another region.
      // The clamp is needed because the noise can leave 0 … 1.
      const float folds =
          clamp(sine_fractal_noise(0.37f * P.s + 9.0f * u + 0.8f * std::sin(6.0f * v),
                                   0.71f * P.s + 7.0f * v),
                0.0f, 1.0f);
      return P.mix(0.35f * g + 0.65f * folds);
    }
    case Style::CycloramaSpotlight:
      return P.mix(0.85f * central_light(u, v) + 0.18f * clamp((v - 0.72f) / 0.28f, 0.0f, 1.0f));
    case Style::VenetianWindowLight: {
      const float t = std::sin(18.0f * (1.15f * u + 0.55f * v - 0.25f));
      // Starting from −0.15 makes the lit bars wider than the gaps; the ramp is 0 there and 0.72
      // at the crest, so the edge has no jump.
      const float bar = t > -0.15f ? 0.72f * (t + 0.15f) / 1.15f : 0.0f;
      return P.mix(bar * (1.0f - 0.3f * v) + 0.25f * P.nc(u, v, 4, 4, 0));
    }
    case Style::ConcreteLoft:
      return P.mix(0.35f * central_light(u, v) +
                   0.7f * (0.5f * P.nc(u, v, 12, 10, 0) + 0.2f * P.nc(u, v, 30, 28, 3)));
    case Style::BrickLoft: {
      const float course = std::floor(14.0f * v);
      // Odd courses move by half a brick. At v = 0.25 the course is floor(3.5) = 3, parity 1, and
      // the joints shift by 0.5.
      const float parity = std::fmod(course, 2.0f);
      const float xb = 6.5f * u + 0.5f * parity;
      // Mortar lies within 0.07 of a course boundary or 0.04 of a brick's end, on both sides of
      // it.
      const bool mortar = fract_distance(14.0f * v) > 0.43f || fract_distance(xb) > 0.46f;
      const float k = mortar ? 0.18f : 1.0f;
      return P.mix((0.45f * central_light(u, v) + 0.55f) * (0.55f * P.nc(u, v, 16, 16, 0) + 0.45f) *
                   k);
    }
    case Style::WarmWoodStudio:
      return P.mix(0.45f * central_light(u, v) +
                   0.55f * (0.5f + 0.5f * std::sin(1.4f * P.nc(u, v, 4, 2, 0) + 26.0f * u)));
    case Style::ParkFoliageBokeh:
    case Style::AutumnParkGolden: {
      // Kept apart because the discs count twice: in the blend of the two colours, and again as a
      // warm tint added on top.
      const float b = P.bokeh(u, v, 9, 1, 0);
      const float path = clamp(1.0f - 1.6f * std::abs(u - 0.5f), 0.0f, 1.0f);
      const float ground = clamp((v - 0.65f) / 0.35f, 0.0f, 1.0f);
      const Rgb m = P.mix(0.65f * b + 0.45f * P.nc(u, v, 6, 5, 0) + 0.25f * path * ground);
      return {m[0] + 0.22f * b, m[1] + 0.2f * b, m[2] + 0.1f * b};
    }
    case Style::CityNightBokeh:
    case Style::ChristmasWarmLights: {
      const float l =
          clamp(0.7f * P.bokeh(u, v, 17, 0.65f, 77) + P.bokeh(u, v, 11, 1, 0), 0.0f, 1.0f);
      const float d = clamp(1.0f - 0.45f * v, 0.3f, 1.0f);
      return {P.a[0] * l + P.p[0] * d, P.a[1] * l + P.p[1] * d, 0.85f * P.a[2] * l + P.p[2] * d};
    }
    case Style::NightTunnelLights:
      return night_tunnel(P, u, v);
    case Style::NeonRainyStreet:
      return neon_street(P, u, v);
    case Style::SunlitForestPath: {
      // The cube below turns this smooth wave into narrow shafts with wide dark gaps.
      const float wave = 0.5f + 0.5f * std::sin(5.2f * u - 2.1f * v + 0.2f * P.s);
      const float y = wave * wave * wave * clamp(1.0f - 0.55f * v, 0.15f, 1.0f) * 0.52f;
      const Rgb m =
          P.mix(0.45f * P.bokeh(u, v, 10, 0.9f, 31) + 0.4f * P.nc(u, v, 6.5f, 5.5f, 0) + y);
      return {m[0] + 0.22f * y, m[1] + 0.18f * y, m[2] + 0.06f * y};
    }
    case Style::SunsetBeachGlow: {
      // Rises from 0 at the top to 1 at the horizon, then falls to 0.45 at the bottom; both halves
      // meet at 1, so no line shows.
      const float e = v < 0.58f ? v / 0.58f : 1.0f - 0.55f * (v - 0.58f) / 0.42f;
      const float sun = 1.0f - clamp(2.4f * std::hypot(u - 0.62f, v - 0.58f), 0.0f, 1.0f);
      const float z = sun * sun;
      return {P.a[0] * e + P.p[0] * (1.0f - e) + 0.25f * z,
              P.a[1] * e + P.p[1] * (1.0f - e) + 0.16f * z,
              P.a[2] * e + P.p[2] * (1.0f - e) + 0.05f * z};
    }
    case Style::CorporateOfficeGlass: {
      // Dark bars lie within 0.03 of the whole numbers of 5u, dividing the width into five panes.
      const float k = fract_distance(5.0f * u) > 0.47f ? 0.35f : 1.0f;
      return P.mix(0.65f * k * (1.0f - 0.5f * v) + 0.28f * P.bokeh(u, v, 7, 0.7f, 0));
    }
    case Style::WeddingFloralArch: {
      // A ring of radius 0.42 around (0.5, 0.55) that fades to nothing 1/6 to either side. It
      // masks the noise, so the blossoms stay on the arch.
      const float ring =
          1.0f - std::min(6.0f * std::abs(std::hypot(u - 0.5f, 0.9f * (v - 0.55f)) - 0.42f), 1.0f);
      return P.mix(0.45f * central_light(u, v) + 0.55f * P.nc(u, v, 14, 14, 0) * ring +
                   0.35f * P.bokeh(u, v, 10, 0.8f, 0));
    }
  }
  // A style value without a case above ends here as a flat colour.
  return P.mix(0.0f);
}

Rgb unit_rgb(const std::array<std::uint8_t, 3>& c) {
  return {static_cast<float>(c[0]) / 255.0f, static_cast<float>(c[1]) / 255.0f,
          static_cast<float>(c[2]) / 255.0f};
}

}  // namespace

// Writes all W × 4 bytes of the row, opaque. The helper unit_to_byte does the final clamp, so
// styles may return channels above 1.
void detail::paint_backdrop_row_plain(const Painting& P, std::uint32_t y, std::uint32_t W,
                                      std::uint32_t H, std::uint8_t* row) {
  const float v = static_cast<float>(y) / static_cast<float>(std::max(H - 1, 1u));
  for (std::uint32_t x = 0; x < W; ++x) {
    const float u = static_cast<float>(x) / static_cast<float>(std::max(W - 1, 1u));
    const Rgb c = paint_pixel(P, u, v);
    std::uint8_t* o = row + std::size_t{x} * 4;
    o[0] = unit_to_byte(c[0]);
    o[1] = unit_to_byte(c[1]);
    o[2] = unit_to_byte(c[2]);
    o[3] = 255;
  }
}

ImageRgba8 render_procedural_backdrop(std::uint32_t width, std::uint32_t height,
                                      const BackdropComposeSettings& settings) {
  if (width == 0 || height == 0) return {};
  const float f = clamp(settings.virtual_aperture_f, 1.4f, 11.0f);
  // The last value sets the aperture's effect: 0.07 at f/1.4, 0.0475 at f/3.7, and 0.025 from f/6
  // upwards.
  const Painting P{settings.style,
                   unit_rgb(settings.primary_rgb),
                   unit_rgb(settings.accent_rgb),
                   static_cast<float>(settings.seed),
                   settings.seed,
                   clamp((6.0f - f) / 4.6f, 0.0f, 1.0f) * 0.045f + 0.025f};
  // Every byte is written: the buffer may come from the pool as it was left.
  std::vector<std::uint8_t> out = support::take_pixel_bytes(std::size_t{width} * height * 4);
  // Chosen once for the whole painting, so that all its rows come from the same form.
  const PaintRowForm paint_row = paint_row_form(P);
  support::parallel_rows(
      height,
      [&](std::uint32_t y0, std::uint32_t y1) {
        for (std::uint32_t y = y0; y < y1; ++y) {
          paint_row(P, y, width, height, out.data() + std::size_t{y} * width * 4);
        }
      },
      4);
  return *ImageRgba8::from_raw(width, height, std::move(out));
}

}  // namespace zavren::backdrops
