// The lightning bolt and the scattered particles.
#include <array>
#include <vector>

#include "fx_kinds.hpp"
#include "vector_forms.hpp"

namespace zavren::filters_fx::detail {

using contracts::ImageRgba8;

namespace {

struct BoltSegment {
  float x0, y0, x1, y1, width;
};

// `steps` segments from (x, y), each drifting by `drift`, stepping down by `step` and jittered by
// the hash stream of `seed`; appended to `out`. Returns nothing: the walk's end is the last
// segment's end.
void walk_bolt(std::vector<BoltSegment>& out, float x, float y, int steps, float drift, float step,
               float V, std::uint32_t seed, float width) {
  for (int i = 0; i < steps; ++i) {
    const float j = (unit_hash(seed, static_cast<std::uint32_t>(i)) - 0.5f) * 0.095f;
    const float nx = std::clamp(x + drift + j * V, 0.02f, 0.98f);
    const float ny = std::clamp(y + step, 0.0f, 0.98f);
    out.push_back({x, y, nx, ny, width});
    x = nx, y = ny;
  }
}

enum class Shape { Disc, Heart, Sparkle, Dust, Leaf, Bubble, Confetti, Ember };

struct ParticleStyle {
  Shape shape;
  float span, base;
  bool hue_wheel, opaque;
};

ParticleStyle particle_style(std::uint8_t variant) {
  switch (variant) {
    case 1:
      return {Shape::Heart, 0.056f, 0.02f, false, false};
    case 2:
      return {Shape::Sparkle, 0.056f, 0.02f, false, false};
    case 3:
      return {Shape::Disc, 0.056f, 0.02f, true, false};
    case 4:
      return {Shape::Dust, 0.015f, 0.005f, false, false};
    case 5:
      return {Shape::Leaf, 0.026f, 0.016f, false, true};
    case 6:
      return {Shape::Bubble, 0.056f, 0.02f, false, false};
    case 7:
      return {Shape::Confetti, 0.016f, 0.009f, true, true};
    case 8:
      return {Shape::Ember, 0.014f, 0.004f, false, false};
    default:
      return {Shape::Disc, 0.056f, 0.02f, false, false};
  }
}

struct Particle {
  float x, y, radius, angle, alpha;
  Rgb colour;
  float cos_a, sin_a;
};

float sq(float v) {
  return v * v;
}

float shape_value(Shape shape, float A, float B, float r, const Particle& p) {
  const float E = std::sqrt(A * A + B * B) / r;
  const float X = A * p.cos_a + B * p.sin_a;
  const float Y = B * p.cos_a - A * p.sin_a;
  switch (shape) {
    case Shape::Disc:
      return clamp01(0.72f * (1.0f - smooth((E - 0.75f) / (1.02f - 0.75f))) +
                     0.38f * std::exp(-sq((E - 0.86f) / 0.11f)));
    case Shape::Heart: {
      const float a = A / (0.85f * r), b = 0.15f - B / (0.85f * r);
      const float fv = sq(a * a + b * b - 1.0f) * (a * a + b * b - 1.0f) - a * a * (b * b * b);
      return 1.0f - smooth((fv - 0.08f) / 0.000001f);
    }
    case Shape::Sparkle: {
      const float x = X / r, y = Y / r;
      return std::min(1.0f, std::exp(-6.0f * (x * x + y * y)) +
                                std::exp(-7.0f * std::fabs(x)) * std::exp(-1.8f * std::fabs(y)) +
                                std::exp(-1.8f * std::fabs(x)) * std::exp(-7.0f * std::fabs(y)));
    }
    case Shape::Dust:
      return std::exp(-2.8f * (E * E));
    case Shape::Leaf: {
      const float d = std::sqrt(sq(X / (1.15f * r)) + sq(Y / (0.58f * r)));
      return 1.0f - smooth((d - 0.68f) / 0.32f);
    }
    case Shape::Bubble:
      return clamp01(0.92f * std::exp(-sq((E - 0.9f) / 0.12f)) +
                     0.85f * std::exp(-(sq((A + 0.35f * r) / (0.25f * r)) +
                                        sq((B + 0.35f * r) / (0.22f * r)))) +
                     0.16f * (1.0f - smooth((E - 0.85f) / (1.0f - 0.85f))));
    case Shape::Confetti: {
      const float m = std::max(std::fabs(X) / (0.9f * r), std::fabs(Y) / (0.45f * r));
      return 1.0f - smooth((m - 0.82f) / 0.18f);
    }
    case Shape::Ember:
      return std::exp(-2.5f * (sq(X / (1.7f * r)) + sq(Y / (0.55f * r))));
  }
  return 0.0f;
}

}  // namespace

void draw_lightning(const FxFrame& f, ImageRgba8& out) {
  const float lean = std::clamp(std::tan(f.layer.angle_deg * 0.0174532924f), -0.9f, 0.9f);
  const float V = std::clamp(f.layer.scale, 0.4f, 2.2f);
  const float x0 = f.layer.pos_x, y0 = std::min(f.layer.pos_y, 0.35f);
  const std::uint32_t seed = f.layer.seed;
  std::vector<BoltSegment> bolt;
  bolt.reserve(34);
  walk_bolt(bolt, x0, y0, 16, 0.4f * lean * 0.055f * V, 0.055f * V, V, seed + 1u, 1.0f);
  struct Branch {
    std::size_t from;
    int steps;
    float drift, step;
    std::uint32_t salt;
    float width;
  };
  const Branch branches[3] = {
      {4, 7, (lean - 0.55f) * 0.042f * V, 0.042f * V, 33, 0.52f},
      {7, 6, (lean + 0.52f) * 0.04f * V, 0.04f * V, 67, 0.48f},
      {10, 5, (lean - 0.42f) * 0.036f * V, 0.036f * V, 99, 0.42f},
  };
  for (const Branch& b : branches) {
    const BoltSegment start = bolt[b.from];
    walk_bolt(bolt, start.x1, start.y1, b.steps, b.drift, b.step, V, seed + b.salt, b.width);
  }
  // Each segment's direction and squared length, the same for every pixel.
  std::vector<BoltReach> reach;
  reach.reserve(bolt.size());
  for (const BoltSegment& s : bolt) {
    const float ax = (s.x1 - s.x0) * f.aspect, ay = s.y1 - s.y0;
    reach.push_back({s.x0, s.y0, ax, ay, std::max(ax * ax + ay * ay, 0.000001f), s.width});
  }
  const LightningForm row_form = lightning_form();
  const LightningRow light{reach.data(), reach.size(), 0.0f, f.aspect, V,  x0,
                           y0,           f.k,          f.w,  f.a,      f.b};
  for_each_row(out, [&](std::uint32_t y, std::uint8_t* row) {
    LightningRow at = light;
    at.v = unit_coord(y, f.h);
    row_form(at, row);
  });
}

void lightning_row_plain(const LightningRow& l, std::uint8_t* row) {
  const float v = l.v;
  for (std::uint32_t x = 0; x < l.w; ++x) {
    const float u = unit_coord(x, l.w);
    float dist = 10.0f, w = 1.0f;
    for (std::size_t i = 0; i < l.count; ++i) {
      const BoltReach& s = l.reach[i];
      const float px = (u - s.x0) * l.aspect, py = v - s.y0;
      const float t = clamp01((py * s.ay + px * s.ax) / s.len2);
      const float d = std::sqrt(sq(px - t * s.ax) + sq(py - t * s.ay)) / s.width;
      if (d < dist) dist = d, w = s.width;
    }
    const float core = std::exp(-dist / (0.0042f * l.V)) * w * 1.4f * l.k;
    const float glow = (0.28f * std::exp(-2.6f * (sq(u - l.x0) + sq(v - l.y0))) +
                        0.72f * std::exp(-dist / (0.036f * l.V)) * w) *
                       l.k;
    if (!(core + glow > 0.004f)) continue;
    screen_pixel(row + x * 4, scaled(l.b, glow) + scaled(l.a, core));
  }
}

void draw_particles(const FxFrame& f, ImageRgba8& out) {
  const ParticleStyle style = particle_style(f.render.variant);
  const std::uint32_t n = std::clamp<std::uint32_t>(f.render.count, 12, 120);
  const float sc = std::clamp(f.layer.scale, 0.3f, 2.5f);
  const std::uint32_t seed = f.layer.seed;
  std::vector<Particle> list(n);
  for (std::uint32_t l = 0; l < n; ++l) {
    auto h = [&](std::uint32_t i) { return unit_hash(seed, i); };
    Particle& p = list[l];
    p.x = h(5 * l);
    p.y = h(5 * l + 1);
    p.radius = (h(5 * l + 2) * style.span + style.base) * sc;
    p.angle = kTwoPi * h(5 * l + 3) + f.theta;
    const float t = h(5 * l + 4);
    p.colour = style.hue_wheel ? hue_to_rgb(t) : mix(f.a, f.b, t);
    p.alpha = 0.28f + 0.62f * h(l + 900);
    p.cos_a = std::cos(p.angle);
    p.sin_a = std::sin(p.angle);
  }
  for_each_row(out, [&](std::uint32_t y, std::uint8_t* row) {
    const float v = unit_coord(y, f.h);
    for (std::uint32_t x = 0; x < f.w; ++x) {
      const float u = unit_coord(x, f.w);
      Rgb light, cover;
      float cov = 0.0f;
      for (const Particle& p : list) {
        const float reach = 1.6f * p.radius;
        const float B = v - p.y;
        if (std::fabs(B) > reach) continue;
        const float A = (u - p.x) * f.aspect;
        if (std::fabs(A) > reach) continue;
        const float F = shape_value(style.shape, A, B, p.radius, p);
        if (!(F > 0.005f)) continue;
        const float q = F * p.alpha * f.k;
        if (style.opaque) {
          cov = std::min(0.95f, std::max(0.0f, cov + q * (1.0f - cov)));
          cover = p.colour;
        } else {
          light = light + scaled(p.colour, q);
        }
      }
      std::uint8_t* px = row + x * 4;
      if (style.opaque && cov > 0.005f) {
        const Rgb o = pixel_rgb(px);
        px[0] = channel_byte(clamp01(cover.r) * cov + o.r * (1.0f - cov));
        px[1] = channel_byte(clamp01(cover.g) * cov + o.g * (1.0f - cov));
        px[2] = channel_byte(clamp01(cover.b) * cov + o.b * (1.0f - cov));
      } else if (light.r + light.g + light.b > 0.004f) {
        screen_pixel(px, light);
      }
    }
  });
}

}  // namespace zavren::filters_fx::detail
