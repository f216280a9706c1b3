#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "vector_forms.hpp"
#include "zavren/filters_fx/effect_math.hpp"
#include "zavren/filters_fx/effects.hpp"
#include "zavren/filters_fx/looks.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/support/pixel_buffers.hpp"

namespace zavren::filters_fx {

using contracts::ImageRgba8;

namespace {

constexpr float kEps = 0.0001f;

// std::clamp to [0, 1] for every input, NaN and -0 included, written so that it compiles to
// min and max instructions instead of branches.
float clamp01(float a) {
  return std::min(std::max(a, 0.0f), 1.0f);
}
float luma(float r, float g, float b) {
  return 0.299f * r + 0.587f * g + 0.114f * b;
}
float smoothstep(float e0, float e1, float a) {
  const float t = clamp01((a - e0) / (e1 - e0));
  return t * t * (3.0f - 2.0f * t);
}
float number_or_zero(float v) {
  return std::isnan(v) ? 0.0f : v;
}

std::uint32_t grain_hash(std::uint32_t i) {
  std::uint32_t h = i * 0xAC564B05u + 0x9D37FD1Bu;
  h ^= h >> 16;
  h *= 0x7FEB352Du;
  h ^= h >> 15;
  h *= 0x846CA68Bu;
  return h;
}

struct Pixel {
  float r, g, b;
};

// The look on one pixel up to its glow: everything that depends on the colour alone.
inline Pixel grade_colour(Pixel px, const LookParams& p, float m) {
  float R = px.r, G = px.g, B = px.b;
  auto each = [&](auto&& f) {
    R = f(R);
    G = f(G);
    B = f(B);
  };
  // Exposure with a highlight shoulder.
  each([&](float v) {
    v *= m;
    if (v > 1.0f) v = 1.0f - 0.12f / (1.0f + 2.5f * (v - 1.0f));
    return clamp01(v);
  });
  {
    const float l = luma(R, G, B);
    const float d = 0.36f * p.highlights * smoothstep(0.45f, 0.98f, l) +
                    0.38f * p.shadows * (1.0f - smoothstep(0.02f, 0.55f, l));
    each([&](float v) { return clamp01(v + d); });
  }
  if (std::fabs(p.contrast) > kEps) {
    const float k = 1.0f + 0.85f * p.contrast;
    each([&](float v) { return clamp01((v - 0.5f) * k + 0.5f); });
  }
  if (p.fade > kEps) each([&](float v) { return v * (1.0f - p.fade) + p.fade; });
  if (std::fabs(p.temperature) > kEps || std::fabs(p.tint) > kEps) {
    const float T = p.temperature, N = p.tint;
    R = clamp01(R * (1.0f + 0.24f * T + 0.12f * N));
    G = clamp01(G * (1.0f + 0.04f * T - 0.16f * N));
    B = clamp01(B * (1.0f - 0.26f * T + 0.12f * N));
  }
  if (std::fabs(p.greens) > kEps) {
    const float e = std::max(0.0f, G - std::max(R, B));
    if (e > 0.01f) {
      const float a = p.greens * std::min(1.0f, 3.5f * e);
      if (a < 0.0f) {
        R = clamp01(R - 0.26f * a * G);
        G = clamp01(G * (1.0f + 0.18f * a));
        B = clamp01(B * (1.0f + 0.24f * a));
      } else {
        G = clamp01(G + (1.0f - G) * 0.22f * a);
        R = clamp01(R * (1.0f - 0.1f * a));
      }
    }
  }
  if (std::fabs(p.blues) > kEps) {
    const float e = std::max(0.0f, B - std::max(R, 0.92f * G));
    if (e > 0.01f) {
      const float a = p.blues * std::min(1.0f, 3.2f * e);
      if (a < 0.0f) {
        G = clamp01(G - 0.3f * a * B);
        R = clamp01(R * (1.0f + 0.12f * a));
      } else {
        B = clamp01(B + (1.0f - B) * 0.24f * a);
        G = clamp01(G * (1.0f - 0.12f * a));
      }
    }
  }
  if (std::fabs(p.teal_orange) > kEps) {
    const float l = luma(R, G, B);
    const float hi = p.teal_orange * smoothstep(0.32f, 0.85f, l);
    const float lo = p.teal_orange * (1.0f - smoothstep(0.08f, 0.55f, l));
    R = clamp01(R + 0.14f * hi - 0.12f * lo);
    G = clamp01(G + 0.04f * hi + 0.06f * lo);
    B = clamp01(B - 0.14f * hi + 0.14f * lo);
  }
  {
    const float l = luma(R, G, B);
    const float mx = std::max({R, G, B});
    const float mn = std::min({R, G, B});
    const float sat = mx > kEps ? (mx - mn) / mx : 0.0f;
    const bool skin = R > G && G > B && R - B > 0.06f && R - G < 0.38f;
    // 1 - sat is in [0, 1], so the power is finite and without vibrance its term is exactly 0.
    const float vib = p.vibrance == 0.0f
                          ? 0.0f
                          : 0.85f * p.vibrance * std::pow(1.0f - sat, 0.8f) * (skin ? 0.55f : 1.0f);
    const float k = 1.0f + 0.85f * p.saturation + vib;
    each([&](float v) { return clamp01(l + (v - l) * k); });
  }
  if (p.split_strength > kEps) {
    const float w = p.split_strength;
    const float l = luma(R, G, B);
    const float hw = w * smoothstep(0.38f, 0.92f, l);
    const float sw = w * (1.0f - smoothstep(0.10f, 0.62f, l));
    R = clamp01(sw * p.split_shadow[0] + (1.0f - sw) * R);
    G = clamp01(sw * p.split_shadow[1] + (1.0f - sw) * G);
    B = clamp01(sw * p.split_shadow[2] + (1.0f - sw) * B);
    R = clamp01(hw * (0.55f * p.split_highlight[0] + 0.45f * R) + (1.0f - hw) * R);
    G = clamp01(hw * (0.55f * p.split_highlight[1] + 0.45f * G) + (1.0f - hw) * G);
    B = clamp01(hw * (0.55f * p.split_highlight[2] + 0.45f * B) + (1.0f - hw) * B);
  }
  if (p.mono_weights) {
    const auto& w = *p.mono_weights;
    const float gray = clamp01(w[0] * R + w[1] * G + w[2] * B);
    R = G = B = gray;
    if (p.toning) {
      const Rgb8& ts = p.toning->shadow;
      const Rgb8& th = p.toning->highlight;
      R = (1.0f - gray) * ts[0] / 255.0f + gray * th[0] / 255.0f;
      G = (1.0f - gray) * ts[1] / 255.0f + gray * th[1] / 255.0f;
      B = (1.0f - gray) * ts[2] / 255.0f + gray * th[2] / 255.0f;
    }
  }
  return {R, G, B};
}

// The rest of the look: the glow, the vignette and the grain, which depend on where the pixel is.
inline Pixel grade_place(Pixel px, const LookParams& p, float nx, float ny, float dy2,
                         std::uint32_t index) {
  float R = px.r, G = px.g, B = px.b;
  auto each = [&](auto&& f) {
    R = f(R);
    G = f(G);
    B = f(B);
  };
  if (p.glow) {
    const LookGlow& gl = *p.glow;
    const float dx = nx - gl.x, dy = ny - gl.y;
    const float d = std::sqrt(dx * dx + dy * dy) / 1.05f;
    // From a distance of 1 on the power is of 0, which is 0: the glow ends there.
    const float f = d >= 1.0f ? 0.0f : std::pow(1.0f - d, 1.8f) * gl.strength;
    if (f > 0.002f) {
      R = 1.0f - (1.0f - std::min(1.0f, f * gl.color[0] / 255.0f)) * (1.0f - clamp01(R));
      G = 1.0f - (1.0f - std::min(1.0f, f * gl.color[1] / 255.0f)) * (1.0f - clamp01(G));
      B = 1.0f - (1.0f - std::min(1.0f, f * gl.color[2] / 255.0f)) * (1.0f - clamp01(B));
    }
  }
  if (std::fabs(p.vignette) > kEps) {
    const float r = 2.2f * ((nx - 0.5f) * (nx - 0.5f) + dy2);
    const float k = std::min(std::max(1.0f + p.vignette * std::min(1.3f, r), 0.22f), 1.25f);
    each([&](float v) { return clamp01(v * k); });
  }
  if (p.grain > kEps) {
    const std::uint32_t h = grain_hash(index);
    const float n = static_cast<float>((h & 0xFFFFFFu) ^ (h >> 16)) / 16777215.0f;
    const float noise = 2.0f * p.grain * (n - 0.5f);
    each([&](float v) { return clamp01(v + noise); });
  }
  return {R, G, B};
}

constexpr std::uint32_t kMemoBits = 12;
constexpr std::size_t kMemoSlots = std::size_t{1} << kMemoBits;
struct ColourMemo {
  std::uint32_t key = 0xFFFFFFFFu;  // no colour
  Pixel graded{};
};

std::uint8_t to_byte(float v) {
  return channel_byte(clamp01(v));
}

}  // namespace

ImageRgba8 apply_look(const ImageRgba8& source, const LookParams& params, float strength) {
  const float s = std::clamp(number_or_zero(strength) / 100.0f, 0.0f, 1.0f);
  const std::uint32_t w = source.width(), h = source.height();
  if (w == 0 || h == 0 || s < 0.005f) return source;
  const float fx = static_cast<float>(std::max<std::uint32_t>(w, 2) - 1);
  const float fy = static_cast<float>(std::max<std::uint32_t>(h, 2) - 1);
  const float m = std::exp2(params.exposure);
  if (const detail::LookForm form = detail::look_vector_form()) {
    // Each row copied and graded in place by its band, so the copy is spread over the pool too.
    const std::size_t row_bytes = std::size_t{w} * 4;
    std::vector<std::uint8_t> px = support::take_pixel_bytes(row_bytes * h);
    const std::uint8_t* src = source.data().data();
    support::parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
      for (std::uint32_t y = y0; y < y1; ++y) {
        std::uint8_t* row = px.data() + y * row_bytes;
        std::memcpy(row, src + y * row_bytes, row_bytes);
        const float ny = static_cast<float>(y) / fy;
        const detail::LookRow at{&params, m, s, fx, ny, (ny - 0.5f) * (ny - 0.5f), w, y};
        form(at, row);
      }
    });
    return std::move(ImageRgba8::from_raw(w, h, std::move(px)).value());
  }
  ImageRgba8 out = source;
  std::uint8_t* bytes = out.pixels().data();
  support::parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    // Photos repeat colours (skies, walls, clipped highlights): the colour steps of recently seen
    // colours are kept by their 24-bit value, so a repeat costs one look-up and gives the same
    // floats as working them out again.
    std::vector<ColourMemo> memo(kMemoSlots);
    for (std::uint32_t y = y0; y < y1; ++y) {
      const float ny = static_cast<float>(y) / fy;
      const float dy2 = (ny - 0.5f) * (ny - 0.5f);
      std::uint8_t* row = bytes + static_cast<std::size_t>(y) * w * 4;
      for (std::uint32_t x = 0; x < w; ++x) {
        std::uint8_t* px = row + static_cast<std::size_t>(x) * 4;
        const Pixel orig{kUnitByte[px[0]], kUnitByte[px[1]], kUnitByte[px[2]]};
        const std::uint32_t key =
            px[0] | (std::uint32_t{px[1]} << 8) | (std::uint32_t{px[2]} << 16);
        ColourMemo& slot = memo[(key * 2654435761u) >> (32 - kMemoBits)];
        if (slot.key != key) slot = {key, grade_colour(orig, params, m)};
        const Pixel v =
            grade_place(slot.graded, params, static_cast<float>(x) / fx, ny, dy2, w * y + x);
        px[0] = to_byte(orig.r + (v.r - orig.r) * s);
        px[1] = to_byte(orig.g + (v.g - orig.g) * s);
        px[2] = to_byte(orig.b + (v.b - orig.b) * s);
      }
    }
  });
  return out;
}

ImageRgba8 apply_filter_stack(const ImageRgba8& source,
                              const contracts::FiltersFxSettings& settings) {
  if (!settings.is_active()) return source;
  const contracts::ActiveFilterState& filter = settings.filter;
  const LookPreset* look =
      filter.is_active() && filter.filter_id ? find_look_preset(*filter.filter_id) : nullptr;
  ImageRgba8 working = look ? apply_look(source, look->params, filter.intensity) : source;
  // The look always comes first; then each layer in list order, on top of the result so far.
  for (const contracts::ActiveEffectLayer& layer : settings.effects) {
    if (!layer.is_active()) continue;
    const FxPreset* preset = find_fx_preset(layer.effect_id);
    if (!preset) continue;
    working = render_fx_layer(working, preset->render, layer);
  }
  return working;
}

std::optional<ImageRgba8> render_look_preview(const ImageRgba8& preview, std::string_view look_id) {
  const LookPreset* look = find_look_preset(look_id);
  if (!look) return std::nullopt;
  return apply_look(preview, look->params, look->default_intensity);
}

}  // namespace zavren::filters_fx
