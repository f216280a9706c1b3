/*
 * Produces one to three variations of a source image for a request. The mask is built once when
 * the mode needs one; each variation then gets its own seed and goes to canvas extension, detail
 * sharpening or masked fill. Canvas extension also ends in synthesize_masked_fill, with a mirrored
 * border as its starting picture. In masks, 255 marks pixels to be made anew and 0 those to keep.
 * The models folder influences only the backend label here, not the pixels.
 */
#include "zavren/generative_engine/variation_synthesis.hpp"

#include <algorithm>
#include <cmath>

#include "zavren/generative_engine/model_tiers.hpp"
#include "zavren/raw_io/photo_import.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::generative_engine {

namespace {

using contracts::ImageRgba8;

// Clamping before the cast matters, since casting a negative float to unsigned is undefined. With
// 0 as the first argument of max, NaN gives 0 as well.
std::uint32_t round_nonneg(float v) {
  return static_cast<std::uint32_t>(std::max(0.0f, std::round(v)));
}

// A buffer that from_raw rejects turns into a default image, so callers get no error to handle.
ImageRgba8 image_of(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t> px) {
  auto image = ImageRgba8::from_raw(w, h, std::move(px));
  return image ? std::move(image).value() : ImageRgba8{};
}

// Tries three sources in turn: the user's selection, the inverted matte for HarmonizedBackdrop,
// then a soft ellipse. A selection needs one byte per pixel and at least one value above 12;
// otherwise it is treated as if none was made. When used, it is returned unchanged, faint values
// included.
std::vector<std::uint8_t> working_mask(const ImageRgba8& source,
                                       const std::optional<std::vector<std::uint8_t>>& selection,
                                       const std::optional<SubjectMatte>& matte,
                                       GenerativeMode mode) {
  const std::uint32_t w = source.width();
  const std::uint32_t h = source.height();
  const std::size_t pixels = std::size_t{w} * h;
  if (selection && selection->size() == pixels &&
      std::any_of(selection->begin(), selection->end(), [](std::uint8_t v) { return v > 12; })) {
    return *selection;
  }
  std::vector<std::uint8_t> mask(pixels, 0);
  if (mode == GenerativeMode::HarmonizedBackdrop && matte && matte->usable()) {
    // Maps the first pixel to the first and the last to the last: for widths 101 and 51 the factor
    // is 50/100, so x = 100 reads column 50. The max with 2 avoids dividing by zero for an image
    // one pixel wide.
    const float sx = static_cast<float>(matte->width - 1) / static_cast<float>(std::max(w, 2u) - 1);
    const float sy =
        static_cast<float>(matte->height - 1) / static_cast<float>(std::max(h, 2u) - 1);
    for (std::uint32_t y = 0; y < h; ++y) {
      const std::uint32_t ym =
          std::min(round_nonneg(static_cast<float>(y) * sy), matte->height - 1);
      for (std::uint32_t x = 0; x < w; ++x) {
        const std::uint32_t xm =
            std::min(round_nonneg(static_cast<float>(x) * sx), matte->width - 1);
        // The matte is high where the subject is, so it is inverted: a matte value of 255 gives 0
        // and the subject is kept.
        mask[std::size_t{y} * w + x] =
            static_cast<std::uint8_t>(255 - matte->bytes[std::size_t{ym} * matte->width + xm]);
      }
    }
    return mask;
  }
  // The ellipse spans half the width and half the height and fades towards its rim. In a 400x200
  // image the radii are 100 and 50; pixel (250, 100) has d2 = 0.25 and gets 0.75 * 255, rounded to
  // 191.
  const float cx = static_cast<float>(w) / 2.0f;
  const float cy = static_cast<float>(h) / 2.0f;
  const float rx = static_cast<float>(w) / 4.0f;
  const float ry = static_cast<float>(h) / 4.0f;
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      const float dx = (static_cast<float>(x) - cx) / rx;
      const float dy = (static_cast<float>(y) - cy) / ry;
      const float d2 = dx * dx + dy * dy;
      if (d2 < 1.0f) {
        mask[std::size_t{y} * w + x] =
            static_cast<std::uint8_t>(std::clamp(std::round((1.0f - d2) * 255.0f), 0.0f, 255.0f));
      }
    }
  }
  return mask;
}

// Adds borders given as percentages in the order top, bottom, left, right, each relative to the
// side it lengthens. With no border left after rounding, the source comes back with an all-zero
// mask and no synthesis runs.
GenerativeVariation outpaint(const ImageRgba8& source, const GenerativeRequest& r,
                             std::uint64_t seed, std::uint32_t j) {
  const std::uint32_t w = source.width();
  const std::uint32_t h = source.height();
  auto border = [](float pct, std::uint32_t side) {
    // NaN needs its own branch because clamp would pass it through. The cap of 50 limits the
    // canvas to twice the source in each direction.
    const float p = std::isnan(pct) ? 0.0f : std::clamp(pct, 0.0f, 50.0f);
    return round_nonneg(p / 100.0f * static_cast<float>(side));
  };
  const std::uint32_t T = border(r.outpaint_pct[0], h);
  const std::uint32_t B = border(r.outpaint_pct[1], h);
  const std::uint32_t L = border(r.outpaint_pct[2], w);
  const std::uint32_t R = border(r.outpaint_pct[3], w);
  GenerativeVariation v;
  if (T == 0 && B == 0 && L == 0 && R == 0) {
    v.image = source;
    v.mask.assign(std::size_t{w} * h, 0);
    return v;
  }
  const std::uint32_t W = L + w + R;
  const std::uint32_t H = T + h + B;
  std::vector<std::uint8_t> px(std::size_t{W} * H * 4);
  std::vector<std::uint8_t> mask(std::size_t{W} * H, 255);
  const std::vector<std::uint8_t>& in = source.data();
  // Mirrors canvas positions outside the source back into it. With lead 3 and side 10, positions 0
  // to 2 read 3, 2, 1, positions 3 to 12 read 0 to 9, and 13 and 14 read 9 and 8. The min with
  // side - 1 holds a border wider than the source at its far edge.
  auto map = [](std::uint32_t c, std::uint32_t lead, std::uint32_t side) -> std::uint32_t {
    if (c < lead) return std::min(lead - c, side - 1);
    if (c < lead + side) return c - lead;
    const std::uint32_t beyond = c - lead - side;
    return side - 1 - std::min(beyond, side - 1);
  };
  // Each band writes only its own rows of px and mask, so no lock is needed.
  support::parallel_rows(H, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t cy = y0; cy < y1; ++cy) {
      const std::uint32_t sy = map(cy, T, h);
      for (std::uint32_t cx = 0; cx < W; ++cx) {
        const std::uint32_t sx = map(cx, L, w);
        std::copy_n(in.begin() + (std::size_t{sy} * w + sx) * 4, 4,
                    px.begin() + (std::size_t{cy} * W + cx) * 4);
        if (cy >= T && cy < T + h && cx >= L && cx < L + w) mask[std::size_t{cy} * W + cx] = 0;
      }
    }
  });
  ImageRgba8 canvas = image_of(W, H, std::move(px));
  // The true flag is the one that synthesize_variations sets for GenerativeFill alone among the
  // masked modes.
  MaskedFill filled =
      synthesize_masked_fill(canvas, mask, r.prompt, true, r.creativity * 0.65f, seed, j);
  v.image = std::move(filled.image);
  v.mask = std::move(filled.mask);
  return v;
}

// Sharpens by adding back the difference between a pixel and the mean of its four neighbours.
// Higher fidelity lowers the strength and each further variation raises it: fidelity 100 and
// creativity 50 give about 0.40 for j = 0 and 0.54 for j = 1.
GenerativeVariation detail_restore(const ImageRgba8& source, const GenerativeRequest& r,
                                   std::uint32_t j) {
  const std::uint32_t w = source.width();
  const std::uint32_t h = source.height();
  const float base = (1.0f - 0.45f * std::clamp(r.identity_fidelity / 100.0f, 0.2f, 1.0f)) *
                     (r.creativity / 100.0f) * 1.45f;
  const float strength = std::clamp(base + 0.14f * static_cast<float>(j), 0.15f, 1.4f);
  GenerativeVariation v;
  // Starting from a copy leaves the outermost pixels and the alpha channel as they were, since the
  // loops below touch neither.
  v.image = source;
  v.mask.assign(std::size_t{w} * h, 255);
  if (w < 3 || h < 3) return v;
  // Neighbours are read from the source, not from the output, so the result does not depend on the
  // order in which bands run.
  const std::vector<std::uint8_t>& in = source.data();
  std::span<std::uint8_t> out = v.image.pixels();
  support::parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::uint32_t y = std::max(y0, 1u); y < std::min(y1, h - 1); ++y) {
      for (std::uint32_t x = 1; x + 1 < w; ++x) {
        const std::size_t i = (std::size_t{y} * w + x) * 4;
        for (int c = 0; c < 3; ++c) {
          const float value = in[i + c];
          const float around = static_cast<float>(in[i - 4 + c]) + in[i + 4 + c] +
                               in[i - std::size_t{w} * 4 + c] + in[i + std::size_t{w} * 4 + c];
          // For a value of 120 with neighbours averaging 100, detail is 20, and strength 0.5 gives
          // 130. The limit of 26 keeps hard edges from overshooting.
          const float detail = std::clamp(value - around / 4.0f, -26.0f, 26.0f);
          out[i + c] = static_cast<std::uint8_t>(
              std::round(std::clamp(value + detail * strength, 0.0f, 255.0f)));
        }
      }
    }
  });
  return v;
}

}  // namespace

// The last installed tier wins, which by table order is the one with the highest memory need.
std::string synthesis_backend_label(const std::filesystem::path& models_dir) {
  std::optional<std::string> name;
  for (const GenerativeTierStatus& t : list_generative_tiers(models_dir)) {
    if (t.installed) name = t.name;
  }
  if (name) return "Local Generative Pack (" + *name + ")";
  return "Zavren Local Exemplar & Diffusion-Ready Synthesizer (0% Cloud)";
}

std::vector<GenerativeVariation> synthesize_variations(
    const ImageRgba8& source, const std::optional<std::vector<std::uint8_t>>& selection,
    std::optional<SubjectMatte> matte, const GenerativeRequest& request,
    const std::filesystem::path& models_dir) {
  // A request for 0 gives one variation and a request for 7 gives three. The limit is applied in
  // 64 bits, before the value meets the 32-bit counter.
  const std::uint64_t n =
      request.variations.value == 0 ? 1 : std::min<std::uint64_t>(request.variations.value, 3);
  const std::string backend = synthesis_backend_label(models_dir);
  std::vector<std::uint8_t> mask;
  const bool needs_mask = request.mode == GenerativeMode::GenerativeRemove ||
                          request.mode == GenerativeMode::GenerativeFill ||
                          request.mode == GenerativeMode::HarmonizedBackdrop;
  if (needs_mask) mask = working_mask(source, selection, matte, request.mode);
  std::vector<GenerativeVariation> out;
  for (std::uint32_t j = 0; j < n; ++j) {
    // A request seed of 100 gives 113, 8032 and 15951. The label shows only the remainder by
    // 10000, so the third reads "Seed 5951", while v.seed keeps the full value.
    const std::uint64_t seed = request.seed + 13 + std::uint64_t{j} * 7919;
    GenerativeVariation v;
    switch (request.mode) {
      case GenerativeMode::GenerativeOutpaint:
        v = outpaint(source, request, seed, j);
        break;
      case GenerativeMode::IdentityFaceRestore:
        v = detail_restore(source, request, j);
        break;
      default: {
        MaskedFill filled = synthesize_masked_fill(source, mask, request.prompt,
                                                   request.mode == GenerativeMode::GenerativeFill,
                                                   request.creativity, seed, j);
        v.image = std::move(filled.image);
        v.mask = std::move(filled.mask);
      }
    }
    v.id = raw_io::new_uuid_v4();
    v.label = "Variation " + std::to_string(j + 1) + " (Seed " + std::to_string(seed % 10000) + ")";
    v.backend_used = backend;
    v.seed = seed;
    out.push_back(std::move(v));
  }
  return out;
}

}  // namespace zavren::generative_engine
