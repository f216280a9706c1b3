// Light scattered inside a lens: starbursts, anamorphic streaks, ghost chains and star twinkles.
#include <algorithm>
#include <vector>

#include "fx_kinds.hpp"

namespace zavren::filters_fx::detail {

using contracts::ImageRgba8;

namespace {

float sq(float v) {
  return v * v;
}

// offset is measured along the line from the light through the frame centre: 0 is the light, 1 the
// centre, 2 the mirrored point. size and weight are multiplied by the layer's scale and strength
// when drawn. hexagon selects the distance measure and ring the brightness profile.
struct LensGhost {
  float offset, size, mix, weight;
  bool ring, hexagon;
};

constexpr LensGhost kGhosts[7] = {
    {0.35f, 0.055f, 0.25f, 0.42f, false, true}, {0.68f, 0.032f, 0.7f, 0.52f, false, true},
    {1.05f, 0.095f, 0.45f, 0.38f, true, false}, {1.32f, 0.048f, 0.82f, 0.46f, false, true},
    {1.62f, 0.13f, 0.35f, 0.42f, true, false},  {1.88f, 0.068f, 0.65f, 0.36f, false, true},
    {2.15f, 0.165f, 0.9f, 0.34f, true, false},
};

struct TwinkleCandidate {
  float luma, u, v;
};
struct TwinkleStar {
  float u, v, size, mix;
};

// Looks for bright pixels on a coarse grid, keeps the brightest that are far enough apart, then
// tops the list up with hashed positions so that a dark picture still gets stars. The same frame
// and seed give the same list.
std::vector<TwinkleStar> pick_twinkles(const FxFrame& f) {
  // A side shorter than 4 still gets 4 grid steps, which repeat pixels: height 2 reads rows 0, 0,
  // 1, 1. The spacing test later drops such duplicates.
  const std::uint32_t rows = std::clamp<std::uint32_t>(f.h, 4, 22);
  const std::uint32_t cols = std::clamp<std::uint32_t>(f.w, 4, 28);
  const float wf = static_cast<float>(std::max<std::uint32_t>(f.w, 1));
  const float hf = static_cast<float>(std::max<std::uint32_t>(f.h, 1));
  const std::uint8_t* src = f.source.data().data();
  std::vector<TwinkleCandidate> candidates;
  for (std::uint32_t j = 0; j < rows; ++j) {
    for (std::uint32_t l = 0; l < cols; ++l) {
      // The product is taken in 64 bits before dividing, and since j stays below rows the result
      // stays below f.h. Height 1080 with 22 rows puts the last one at 1080 * 21 / 22 = 1030.
      const std::uint32_t row = static_cast<std::uint32_t>(std::uint64_t{f.h} * j / rows);
      const std::uint32_t col = static_cast<std::uint32_t>(std::uint64_t{f.w} * l / cols);
      const std::uint8_t* p = src + (std::size_t{row} * f.w + col) * 4;
      const float L = (0.299f * p[0] + 0.587f * p[1] + 0.114f * p[2]) / 255.0f;
      if (L > 0.72f)
        candidates.push_back({L, static_cast<float>(col) / wf, static_cast<float>(row) / hf});
    }
  }
  // Stable order matters because clipped highlights often tie on luma; ties keep scan order, so
  // the chosen stars do not depend on the sort's implementation.
  std::stable_sort(
      candidates.begin(), candidates.end(),
      [](const TwinkleCandidate& a, const TwinkleCandidate& b) { return a.luma > b.luma; });
  const std::uint32_t max_stars = std::clamp<std::uint32_t>(f.render.count, 6, 36);
  const float scale = f.layer.scale;
  const std::uint32_t seed = f.layer.seed;
  std::vector<TwinkleStar> stars;
  for (const TwinkleCandidate& c : candidates) {
    if (stars.size() >= max_stars) break;
    // Distance is taken in plain frame fractions without aspect correction. Candidates come
    // brightest first, so a dimmer one gives way to a brighter neighbour.
    const bool crowded = std::any_of(stars.begin(), stars.end(), [&](const TwinkleStar& s) {
      return std::sqrt(sq(c.u - s.u) + sq(c.v - s.v)) <= 0.075f;
    });
    if (crowded) continue;
    const auto n = static_cast<std::uint32_t>(stars.size());
    // Size grows with brightness: luma 1 gives 0.28 * 0.08 + 0.022 = 0.0444 before scale, and one
    // just over the threshold about 0.022.
    stars.push_back({c.u, c.v, ((c.luma - 0.72f) * 0.08f + 0.022f) * scale, unit_hash(seed, n)});
  }
  // max_stars lies in 6 to 36, so this floor runs from 5 to 12 and never exceeds the cap. The
  // filler stars skip the spacing test, so the loop always ends.
  const std::uint32_t min_stars = std::max<std::uint32_t>(max_stars / 3, 5);
  while (stars.size() < min_stars) {
    const auto n = static_cast<std::uint32_t>(stars.size());
    // Each filler uses three consecutive hash indices for u, v and size. n is at most 11 here, so
    // those end at 35 and stay clear of the colour index, which starts at 90.
    stars.push_back(
        {0.08f + 0.84f * unit_hash(seed, 3 * n), 0.08f + 0.84f * unit_hash(seed, 3 * n + 1),
         (0.018f + 0.028f * unit_hash(seed, 3 * n + 2)) * scale, unit_hash(seed, n + 90)});
  }
  return stars;
}

}  // namespace

void draw_starburst(const FxFrame& f, ImageRgba8& out) {
  // The absolute cosine peaks 2n times per turn, so halving the count gives one ray per count: 8
  // becomes n = 4. Odd counts also join up where atan2 wraps, since a full turn shifts the phase
  // by a multiple of pi.
  const float n = static_cast<float>(std::max<std::uint32_t>(f.render.count, 4)) * 0.5f;
  const float size = std::clamp(f.layer.scale, 0.3f, 2.5f);
  // Half the gap between main rays, which places the fainter second set midway: 22.5 degrees for 8
  // rays spaced 45 apart.
  const float half_step = kPi / (2.0f * n);
  const float pos_x = f.layer.pos_x, pos_y = f.layer.pos_y;
  for_each_row(out, [&](std::uint32_t y, std::uint8_t* row) {
    const float v = unit_coord(y, f.h);
    for (std::uint32_t x = 0; x < f.w; ++x) {
      const float u = unit_coord(x, f.w);
      const float dx = (u - pos_x) * f.aspect, dy = v - pos_y;
      const float d = std::sqrt(dx * dx + dy * dy);
      const float a = std::atan2(dy, dx) + f.theta;
      const float m = std::pow(std::fabs(std::cos(n * a)), 26.0f);
      const float m2 = std::pow(std::fabs(std::cos(n * (a + half_step))), 36.0f);
      // Sums a tight core, rays that fade exponentially with distance, and a broad soft glow. The
      // Gaussian terms divide by size squared because d is squared there, so all three stretch
      // equally with size.
      const float I = f.k * (1.25f * std::exp(-(d * d) / (0.0022f * size * size)) +
                             1.15f * std::exp(-d / (0.34f * size)) * (m + 0.45f * m2) +
                             0.42f * std::exp(-(d * d) / (0.025f * size * size)));
      if (!(I > 0.003f)) continue;
      const float t = clamp01(d / (0.35f * size));
      screen_pixel(row + x * 4, scaled(mix(f.a, f.b, t), I));
    }
  });
}

void draw_anamorphic_flare(const FxFrame& f, ImageRgba8& out) {
  const float L = std::clamp(f.layer.scale, 0.3f, 2.5f);
  const float pos_x = f.layer.pos_x, pos_y = f.layer.pos_y;
  const bool second = f.render.variant == 1;
  for_each_row(out, [&](std::uint32_t y, std::uint8_t* row) {
    const float v = unit_coord(y, f.h);
    for (std::uint32_t x = 0; x < f.w; ++x) {
      const float u = unit_coord(x, f.w);
      const float dx = (u - pos_x) * f.aspect, dy = v - pos_y;
      // Rotates the offset into the streak's own axes, X along it and Y across it. Aspect is
      // applied to dx beforehand so that the angle is not skewed on wide frames.
      const float X = dx * f.cos_t + dy * f.sin_t;
      const float Y = dy * f.cos_t - dx * f.sin_t;
      const float core = 1.15f * f.k * std::exp(-(X * X + Y * Y) / (0.0038f * L * L));
      // Long decay along X with a narrow Gaussian across Y makes the bright line; the second term
      // is shorter, wider and dimmer, forming its haze.
      float streak =
          f.k *
          (0.95f * std::exp(-std::fabs(X) / (0.78f * L)) * std::exp(-(Y * Y) / (0.00045f * L * L)) +
           0.45f * std::exp(-std::fabs(X) / (0.55f * L)) * std::exp(-(Y * Y) / (0.0045f * L * L)));
      if (second) {
        // A parallel streak displaced by 0.14 * L across the axis, so it turns with the main one
        // and moves further away as the scale grows.
        streak += 0.65f * f.k * std::exp(-std::fabs(X) / (0.65f * L)) *
                  std::exp(-sq(Y - 0.14f * L) / (0.0007f * L * L));
      }
      if (!(core + streak > 0.002f)) continue;
      screen_pixel(row + x * 4, scaled(f.b, core) + scaled(f.a, streak));
    }
  });
}

void draw_lens_ghost_chain(const FxFrame& f, ImageRgba8& out) {
  const float Q = std::clamp(f.layer.scale, 0.3f, 2.5f);
  const float pos_x = f.layer.pos_x, pos_y = f.layer.pos_y;
  // Vector from the light to the frame centre, which the ghost offsets multiply. A light at 0.2
  // gives ax = 0.3, so offset 2.15 lands at 0.2 + 0.645 = 0.845. A light at the centre stacks
  // every ghost there.
  const float ax = 0.5f - pos_x, ay = 0.5f - pos_y;
  const bool halo_ring = f.render.variant == 3;
  for_each_row(out, [&](std::uint32_t y, std::uint8_t* row) {
    const float v = unit_coord(y, f.h);
    for (std::uint32_t x = 0; x < f.w; ++x) {
      const float u = unit_coord(x, f.w);
      const float r = std::sqrt(sq((u - pos_x) * f.aspect) + sq(v - pos_y));
      Rgb light;
      if (halo_ring) {
        // Signed distance from the ring's radius. The sign picks the hue, going from 0 at 0.04 * Q
        // inside to 1 at 0.04 * Q outside, while the brightness depends only on the magnitude.
        const float e = r - 0.26f * Q;
        const float E = 0.62f * f.k * std::exp(-2.4f * sq(std::fabs(e) / (0.042f * Q)));
        if (!(E > 0.002f)) continue;
        light = scaled(hue_to_rgb(clamp01(e / (0.08f * Q) + 0.5f)), E);
      } else {
        light = scaled(f.a, f.k * (0.42f * std::exp(-r / (0.24f * Q)) +
                                   1.05f * std::exp(-(r * r) / (0.008f * Q * Q))));
        for (const LensGhost& g : kGhosts) {
          const float L = g.size * Q;
          const float dx = (u - (pos_x + ax * g.offset)) * f.aspect;
          const float dy = v - (pos_y + ay * g.offset);
          // The maximum of these two projections is constant along a regular hexagon with flat top
          // and bottom, 0.866025 being the sine of 60 degrees. N then stands in for a radius in
          // the profile below.
          const float N =
              g.hexagon ? std::max(std::fabs(dy), 0.5f * std::fabs(dy) + 0.866025f * std::fabs(dx))
                        : std::sqrt(dx * dx + dy * dy);
          // Cheap rejection before the costlier profile. The filled shape's fade reaches its end
          // at N = L and the ring peaks at 0.88 * L, so both have died away by 1.35 * L.
          if (!(N < 1.35f * L)) continue;
          const float O =
              g.ring ? std::exp(-2.5f * sq(std::fabs(N - 0.88f * L) / (0.16f * L)))
                     : (0.65f + 0.35f * N / L) *
                           (1.0f - smooth((N - 0.65f * L) / std::max(0.35f * L, 0.000001f)));
          light = light + scaled(mix(f.a, f.b, g.mix), O * g.weight * f.k);
        }
        if (!(light.r + light.g + light.b > 0.004f)) continue;
      }
      screen_pixel(row + x * 4, light);
    }
  });
}

void draw_star_twinkle(const FxFrame& f, ImageRgba8& out) {
  // Stars are picked once, before the row pass, which then only reads the list.
  const std::vector<TwinkleStar> stars = pick_twinkles(f);
  for_each_row(out, [&](std::uint32_t y, std::uint8_t* row) {
    const float v = unit_coord(y, f.h);
    for (std::uint32_t x = 0; x < f.w; ++x) {
      const float u = unit_coord(x, f.w);
      Rgb light;
      for (const TwinkleStar& s : stars) {
        // Tests against an upright box before the rotation and exponentials, since every pixel
        // visits every star. Raising the arm length below means raising this factor too, or the
        // arms are cut short.
        const float reach = 2.2f * s.size;
        const float dy = v - s.v;
        if (std::fabs(dy) > reach) continue;
        const float dx = (u - s.u) * f.aspect;
        if (std::fabs(dx) > reach) continue;
        const float X = dx * f.cos_t + dy * f.sin_t;
        const float Y = dy * f.cos_t - dx * f.sin_t;
        // Two crossed arms, each long on one axis and thin on the other, plus a round core. All
        // widths follow s.size, so a larger star keeps its shape.
        const float I = f.k * (std::exp(-std::fabs(X) / (1.15f * s.size)) *
                                   std::exp(-std::fabs(Y) / (0.07f * s.size)) +
                               std::exp(-std::fabs(Y) / (1.15f * s.size)) *
                                   std::exp(-std::fabs(X) / (0.07f * s.size)) +
                               std::exp(-(X * X + Y * Y) / (0.05f * s.size * s.size)));
        // Light from overlapping stars is summed first, so the pixel is blended once and the order
        // of the stars hardly matters.
        light = light + scaled(mix(f.a, f.b, s.mix), I);
      }
      if (!(light.r + light.g + light.b > 0.004f)) continue;
      screen_pixel(row + x * 4, light);
    }
  });
}

}  // namespace zavren::filters_fx::detail
