/*
 * Fills the masked part of a photo from its own surroundings, without a model.
 * synthesize_masked_fill copies the colours into a float RGB buffer, lets ray_fill guess each
 * masked pixel from known ones, smooths the guess with relax, then adds tint, sparkles and grain
 * and blends the result over the original by mask strength. The stages use different mask limits:
 * ray_fill replaces from 24 up, relax smooths from 12 up and the final blend acts from 3 up, so a
 * soft mask edge stays close to the photo. The variation index j changes ray direction, smoothing,
 * brightness and grain.
 */
#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "zavren/generative_engine/prompt_routing.hpp"
#include "zavren/generative_engine/variation_synthesis.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/support/unicode_text.hpp"

namespace zavren::generative_engine {

namespace {

// Colour in 0..1 per channel, the share of it mixed in at full creativity, and whether light spots
// are added.
struct Palette {
  float rgb[3];
  float amount;
  bool sparkles;
};

// The words must be lower case, because they are searched for in lower-cased text.
struct PaletteRow {
  std::vector<std::string_view> words;
  Palette palette;
};

// The first row with a matching word wins, so the row order is the priority: "snow in the park"
// gets the snow colours, not the forest ones. A prompt without a match gets a muted neutral with a
// low amount.
Palette palette_for(std::string_view prompt) {
  static const std::array<PaletteRow, 9> rows = {{
      {{"nieve", "snow", "śnieg"}, {{0.93f, 0.96f, 1.0f}, 0.35f, true}},
      {{"flor", "flower", "kwiat", "primavera"}, {{0.92f, 0.68f, 0.72f}, 0.55f, true}},
      {{"beige", "arena", "crema", "lana"}, {{0.8f, 0.72f, 0.6f}, 0.45f, false}},
      {{"bosque", "parque", "forest", "park", "las"}, {{0.26f, 0.42f, 0.24f}, 0.62f, true}},
      {{"atardecer", "dorado", "sunset", "zachód"}, {{0.88f, 0.56f, 0.3f}, 0.58f, true}},
      {{"azul", "cielo", "mar", "blue", "niebiesk"}, {{0.22f, 0.42f, 0.7f}, 0.5f, false}},
      {{"blanco", "white", "biał"}, {{0.95f, 0.95f, 0.95f}, 0.45f, false}},
      {{"negro", "oscuro", "black", "czarn"}, {{0.08f, 0.08f, 0.09f}, 0.5f, false}},
      {{"rojo", "burdeos", "red", "czerwon"}, {{0.58f, 0.14f, 0.18f}, 0.5f, false}},
  }};
  const std::string lower = support::to_lower_unicode(prompt);
  for (const PaletteRow& row : rows) {
    for (std::string_view w : row.words) {
      if (lower.find(w) != std::string::npos) return row.palette;
    }
  }
  return {{0.52f, 0.48f, 0.44f}, 0.28f, false};
}

// The 32-bit mixing step of the sparkle and grain noise, mapped to -1..1.
float noise_unit(std::uint32_t h) {
  // The two 16-bit halves are folded into 0..65535, so 0 maps to -1 and 65535 to 1.
  h ^= h >> 13;
  h *= 1274126177u;
  return static_cast<float>((h & 0xFFFFu) ^ (h >> 16)) / 32767.5f - 1.0f;
}

// Estimates the photo's grain from unmasked pixels as the mean of two differences added together:
// green against the pixel above and red against the pixel to the left. A mean of 10 byte steps
// gives 10 / 255 × 0.45, about 0.018. Images under 3 pixels a side, or with ten or fewer usable
// pixels, get the fixed 0.012.
float grain_level(std::span<const std::uint8_t> rgba, std::span<const std::uint8_t> mask,
                  std::uint32_t w, std::uint32_t h) {
  if (w < 3 || h < 3) return 0.012f;
  // Byte differences summed as integers: exact, whatever the bands.
  std::atomic<std::uint64_t> total{0};
  std::atomic<std::uint64_t> counted{0};
  // Covers the interior rows only, shifted by one below, so the pixels above and to the left
  // always exist. The size test before it keeps h - 2 from wrapping.
  support::parallel_rows(h - 2, [&](std::uint32_t b0, std::uint32_t b1) {
    std::uint64_t sum = 0;
    std::uint64_t count = 0;
    for (std::uint32_t y = b0 + 1; y < b1 + 1; ++y) {
      for (std::uint32_t x = 1; x + 1 < w; ++x) {
        const std::size_t i = std::size_t{y} * w + x;
        if (mask[i] > 15) continue;
        sum +=
            static_cast<std::uint64_t>(std::abs(int{rgba[i * 4 + 1]} - int{rgba[(i - w) * 4 + 1]}) +
                                       std::abs(int{rgba[i * 4]} - int{rgba[(i - 1) * 4]}));
        ++count;
      }
    }
    total += sum;
    counted += count;
  });
  if (counted <= 10) return 0.012f;
  const double mean = static_cast<double>(total) / 255.0 / static_cast<double>(counted);
  return std::clamp(static_cast<float>(mean) * 0.45f, 0.004f, 0.045f);
}

// Gives each pixel masked at 24 or more a weighted mean of the first known pixel met in each of
// eight directions, at most 180 steps away. The weight falls with the step count k as k^-1.35, and
// j favours horizontal, vertical or diagonal rays by 1.55. For j = 0 with known pixels only 1 step
// left and 2 steps right, the weights are 1.55 and about 0.61, so the left colour counts for about
// 72 %.
void ray_fill(std::vector<float>& f, std::span<const std::uint8_t> mask, std::uint32_t w,
              std::uint32_t h, std::uint32_t j) {
  static constexpr int kDirs[8][2] = {{-1, 0},  {1, 0},  {0, -1}, {0, 1},
                                      {-1, -1}, {1, -1}, {-1, 1}, {1, 1}};
  const int max_steps = static_cast<int>(std::min<std::uint32_t>(std::max(w, h), 180));
  std::array<float, 8> dir_weight{};
  // Index 0 stays unused, as steps count from 1; 181 entries make step 180 a valid index.
  std::array<std::array<float, 181>, 2> step_weight{};
  for (int k = 1; k <= 180; ++k) {
    const float inv = 1.0f / std::pow(static_cast<float>(k), 1.35f);
    step_weight[0][k] = 1.0f * inv;
    step_weight[1][k] = 1.55f * inv;
  }
  for (int d = 0; d < 8; ++d) {
    const int adx = std::abs(kDirs[d][0]);
    const int ady = std::abs(kDirs[d][1]);
    const bool preferred = j == 0   ? (adx == 1 && ady == 0)
                           : j == 1 ? (adx == 0 && ady == 1)
                                    : (adx == 1 && ady == 1);
    dir_weight[d] = preferred ? 1.0f : 0.0f;
  }
  // Rays read only known pixels, which never change: rows are independent.
  support::parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::size_t i = std::size_t{y} * w + x;
        if (mask[i] < 24) continue;
        float acc[3] = {0, 0, 0};
        float total = 0.0f;
        for (int d = 0; d < 8; ++d) {
          const auto& weights = step_weight[dir_weight[d] > 0.0f ? 1 : 0];
          int px = static_cast<int>(x);
          int py = static_cast<int>(y);
          for (int k = 1; k <= max_steps; ++k) {
            px += kDirs[d][0];
            py += kDirs[d][1];
            // Has to come before the mask lookup, since a position outside the image would give a
            // wrong index.
            if (px < 0 || py < 0 || px >= static_cast<int>(w) || py >= static_cast<int>(h)) break;
            const std::size_t q = static_cast<std::size_t>(py) * w + static_cast<std::size_t>(px);
            if (mask[q] < 24) {
              const float wk = weights[k];
              acc[0] += f[q * 3] * wk;
              acc[1] += f[q * 3 + 1] * wk;
              acc[2] += f[q * 3 + 2] * wk;
              total += wk;
              break;
            }
          }
        }
        // A pixel whose rays all miss keeps its original colour, which also covers a fully masked
        // image and avoids dividing by zero.
        if (total > 0.00001f) {
          f[i * 3] = acc[0] / total;
          f[i * 3 + 1] = acc[1] / total;
          f[i * 3 + 2] = acc[2] / total;
        }
      }
    }
  });
}

// Smooths the fill by repeatedly pulling each masked interior pixel towards the mean of its four
// neighbours. Each pass reads only the copy in old and writes only f, so the result does not
// depend on the order of rows. Pixels on the image border are never changed.
void relax(std::vector<float>& f, std::span<const std::uint8_t> mask, std::uint32_t w,
           std::uint32_t h, std::uint32_t passes) {
  if (w < 3 || h < 3) return;
  // Each interior row's span of taking-part pixels (first, one past last); empty when none.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> span(h, {0, 0});
  support::parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = std::max(y0, 1u); y < std::min(y1, h - 1); ++y) {
      const std::uint8_t* m = mask.data() + std::size_t{y} * w;
      // The search stays within columns 1 to w - 2, so both side neighbours exist. A row with mask
      // 0 0 255 255 0 0 gives the span 2 to 4, end excluded.
      std::uint32_t a = 1;
      while (a + 1 < w && m[a] < 12) ++a;
      std::uint32_t b = w - 1;
      while (b > a && m[b - 1] < 12) --b;
      if (a < b) span[y] = {a, b};
    }
  });
  // What each row must hold from before a pass: its own span and its neighbours' spans, with
  // one pixel beside them.
  std::vector<std::pair<std::uint32_t, std::uint32_t>> keep(h, {0, 0});
  for (std::uint32_t y = 0; y < h; ++y) {
    std::uint32_t a = w, b = 0;
    for (std::uint32_t k = (y == 0 ? 0 : y - 1); k <= std::min(y + 1, h - 1); ++k) {
      if (span[k].first < span[k].second) {
        a = std::min(a, span[k].first);
        b = std::max(b, span[k].second);
      }
    }
    // A span starts at column 1 or later, so a - 1 cannot wrap. Anything in old outside this range
    // is not refreshed, so a wider read below needs a wider range here.
    if (a < b) keep[y] = {a - 1, std::min(b + 1, w)};
  }
  std::vector<float> old(f.size());
  for (std::uint32_t pass = 0; pass < passes; ++pass) {
    support::parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
      for (std::uint32_t y = y0; y < y1; ++y) {
        const auto [a, b] = keep[y];
        if (a >= b) continue;
        const std::size_t row = std::size_t{y} * w;
        std::copy(f.begin() + (row + a) * 3, f.begin() + (row + b) * 3,
                  old.begin() + (row + a) * 3);
      }
    });
    // Needs the copy of all rows to be finished, because row y also reads old in rows y - 1 and y
    // + 1.
    support::parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
      for (std::uint32_t y = std::max(y0, 1u); y < std::min(y1, h - 1); ++y) {
        const auto [a, b] = span[y];
        for (std::uint32_t x = a; x < b; ++x) {
          const std::size_t i = std::size_t{y} * w + x;
          if (mask[i] < 12) continue;
          // At full mask a pixel keeps 28 % of itself and takes 72 % from its neighbours: 1.0
          // among neighbours averaging 0.5 becomes 0.64. A weaker mask moves it less.
          const float m = static_cast<float>(mask[i]) / 255.0f * 0.72f;
          for (int c = 0; c < 3; ++c) {
            const float sum = old[(i - 1) * 3 + c] + old[(i + 1) * 3 + c] + old[(i - w) * 3 + c] +
                              old[(i + w) * 3 + c];
            f[i * 3 + c] = old[i * 3 + c] * (1.0f - m) + m * sum / 4.0f;
          }
        }
      }
    });
  }
}

}  // namespace

// Works on a copy and keeps reading the untouched input for the final blend. The passes of relax
// number 15, 19 and 23 for j 0, 1 and 2.
MaskedFill synthesize_masked_fill(const contracts::ImageRgba8& image,
                                  std::span<const std::uint8_t> mask, std::string_view prompt,
                                  bool tint, float creativity, std::uint64_t seed,
                                  std::uint32_t j) {
  const std::uint32_t w = image.width();
  const std::uint32_t h = image.height();
  const std::size_t pixels = std::size_t{w} * h;
  MaskedFill out{image, std::vector<std::uint8_t>(mask.begin(), mask.end())};
  if (pixels == 0 || mask.size() != pixels) return out;

  const std::vector<std::uint8_t>& in = image.data();
  std::vector<float> f(pixels * 3);
  support::parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::size_t i = std::size_t{y0} * w; i < std::size_t{y1} * w; ++i) {
      for (int c = 0; c < 3; ++c) f[i * 3 + c] = static_cast<float>(in[i * 4 + c]) / 255.0f;
    }
  });
  const float g0 = grain_level(in, mask, w, h);
  ray_fill(f, mask, w, h, j);
  relax(f, mask, w, h, 15 + 4 * j);

  const Palette pal = palette_for(prompt);
  // Creativity is a percentage; values below 10 act as 10 and values above 100 as 100.
  const float q = std::clamp(creativity / 100.0f, 0.1f, 1.0f);
  const bool tinted = tint && !trim_unicode_space(prompt).empty();
  // The lower bound keeps a weak tint visible: the snow amount 0.35 at creativity 30 gives 0.105,
  // raised to 0.15.
  const float strength = std::clamp(pal.amount * q, 0.15f, 0.85f);
  // Makes the tint darker by 0.05 for j = 0, leaves it for 1 and lightens it by 0.05 for 2.
  const float offset = (static_cast<float>(j) - 1.0f) * 0.05f;
  const float grain_gain = (0.85f + 0.25f * static_cast<float>(j)) * g0;
  // Only the low 32 bits of the seed reach the noise, so seeds that differ above them give the
  // same pattern.
  const auto s32 = static_cast<std::uint32_t>(seed);
  std::span<std::uint8_t> px = out.image.pixels();
  support::parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = y0; y < y1; ++y) {
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::size_t i = std::size_t{y} * w + x;
        const float a = static_cast<float>(mask[i]) / 255.0f;
        // Skips mask values 0 to 2, so those pixels keep their original colour and alpha.
        if (a < 0.01f) continue;
        float v[3] = {f[i * 3], f[i * 3 + 1], f[i * 3 + 2]};
        if (tinted) {
          const float wave = std::sin(static_cast<float>(x) * 0.04f + static_cast<float>(j)) *
                             std::cos(static_cast<float>(y) * 0.04f) * 0.045f;
          for (int c = 0; c < 3; ++c) {
            v[c] = strength * std::clamp(offset + pal.rgb[c] + wave, 0.0f, 1.0f) +
                   (1.0f - strength) * v[c];
          }
          if (pal.sparkles) {
            // All pixels of an 18 × 18 cell share this hash, so a cell as a whole either has a
            // spot or not. The spot sits at offset 9 with radius 6 and fades outwards, so it never
            // reaches the cell's edge and is not cut off.
            const std::uint32_t cell = ((x / 18) * 2654435761u) ^ ((y / 18) * 2246822519u) ^ s32;
            if (noise_unit(cell) > 0.62f) {
              const float ox = static_cast<float>(static_cast<int>(x % 18) - 9);
              const float oy = static_cast<float>(static_cast<int>(y % 18) - 9);
              const float d = std::sqrt(ox * ox + oy * oy);
              if (d < 6.0f) {
                const float k = (1.0f - d / 6.0f) * 0.25f * q;
                for (int c = 0; c < 3; ++c) {
                  v[c] = std::min(1.0f, v[c] + k * (0.4f * pal.rgb[c] + 0.6f));
                }
              }
            }
          }
        }
        // One value serves all three channels, so the grain changes brightness and not hue. It
        // depends only on the seed and the pixel's position, never on how the rows are split among
        // threads.
        const float gain = noise_unit(s32 + y * 19349663u + x * 73856093u) * grain_gain;
        for (int c = 0; c < 3; ++c) {
          const float vv = std::clamp(v[c] + gain, 0.0f, 1.0f);
          const float o = static_cast<float>(in[i * 4 + c]) / 255.0f;
          px[i * 4 + c] = static_cast<std::uint8_t>(
              std::round(std::clamp((o + (vv - o) * a) * 255.0f, 0.0f, 255.0f)));
        }
        px[i * 4 + 3] = 255;
      }
    }
  });
  return out;
}

}  // namespace zavren::generative_engine
