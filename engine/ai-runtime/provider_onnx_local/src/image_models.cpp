/*
 * Runs two image models on a photo: one fills a masked area, the other removes noise. Both turn
 * pixels into planar RGB floats, run through run_with_retry, check the output length and merge the
 * answer into a copy of the photo, so the caller's image stays unchanged. Filling works on one
 * region around the mask, scaled to the model's square and back. Noise removal works at full size
 * in overlapping tiles, whose results are summed with weights and divided at the end. When there
 * is nothing to do, the photo is returned without a model run.
 */
#include "zavren/provider_onnx_local/image_models.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>

#include "zavren/provider_onnx_local/model_signature.hpp"
#include "zavren/provider_onnx_local/onnx_engine.hpp"
#include "zavren/raw_io/image_codecs.hpp"

namespace zavren::provider_onnx_local {

namespace {

constexpr std::uint8_t kMaskMarks = 19;  // a mask byte from here on marks a pixel to fill
constexpr std::uint8_t kHoleFrom = 29;   // a scaled mask byte from here on opens the hole
// Three colour planes of the model's square; a shorter output is refused.
constexpr std::size_t kLamaValues = std::size_t{3} * kLamaSide * kLamaSide;

// Rounded half away from zero and limited to 0..255; a value that is not a number gives 0.
std::uint8_t to_byte(float v) {
  // Clamping lets NaN through, and casting it to a byte would be undefined.
  if (std::isnan(v)) return 0;
  return static_cast<std::uint8_t>(
      std::clamp(std::round(std::clamp(v, 0.0f, 255.0f)), 0.0f, 255.0f));
}

// Owns a copy of the output, because the run's own buffers end with run_image_model.
struct ModelValues {
  std::vector<float> values;
  AiExecutionProvider provider = AiExecutionProvider::Cpu;
};

// Error prefixes per model, with one for each of the two inputs so that a message tells which
// tensor failed.
struct RunTexts {
  const char* module_id;
  const char* first_tensor_error;
  const char* second_tensor_error;
  const char* run_error;
  const char* output_error;
};

// One run of an image model with one or two float inputs; output 0 comes back as floats.
Result<ModelValues, EngineError> run_image_model(const RunTexts& texts,
                                                 const std::string& model_path,
                                                 const std::string& sha_key,
                                                 std::span<const InputTensor> inputs_in,
                                                 OnnxEngine& engine, bool use_cpu_fallback) {
  OnnxEngine::Entry* entry =
      use_cpu_fallback
          ? ZAVREN_TRY(engine.cpu_fallback_session(texts.module_id, model_path, sha_key))
          : ZAVREN_TRY(engine.cached_model_session(texts.module_id, model_path, sha_key));
  std::vector<InputTensor> inputs(inputs_in.begin(), inputs_in.end());
  const std::vector<TensorInfo>& declared = entry->session.inputs();
  // Names are replaced by position with those the model declares, so the order of the inputs
  // matters more than the names the callers give. Inputs beyond the declared ones keep their own.
  for (std::size_t i = 0; i < inputs.size() && i < declared.size(); ++i) {
    inputs[i].name = declared[i].name;
  }
  auto run = entry->session.run(inputs);
  if (!run) {
    const RunFailure& f = run.error();
    const char* prefix = !f.in_tensor   ? texts.run_error
                         : f.input == 0 ? texts.first_tensor_error
                                        : texts.second_tensor_error;
    return Err(EngineError::Gpu(prefix + f.text));
  }
  const RunOutputs& outputs = run.value();
  if (outputs.size() == 0) {
    return Err(EngineError::Gpu(std::string(texts.output_error) + "the model gave no output"));
  }
  auto values = outputs.floats(0);
  if (!values) return Err(EngineError::Gpu(texts.output_error + values.error().text()));
  return ModelValues{std::vector<float>(values->begin(), values->end()), entry->provider};
}

// The engine's calling rule: the cached session, then once on a new CPU session; only the
// second error is reported.
Result<ModelValues, EngineError> run_with_retry(const RunTexts& texts,
                                                const std::string& model_path,
                                                const std::string& sha_key,
                                                std::span<const InputTensor> inputs,
                                                OnnxEngine& engine) {
  // A failure of this check returns at once and is not retried.
  ZAVREN_TRY(check_stage_inputs(texts.module_id, model_path));
  auto first = run_image_model(texts, model_path, sha_key, inputs, engine, false);
  if (first) return first;
  return run_image_model(texts, model_path, sha_key, inputs, engine, true);
}

constexpr RunTexts kLamaTexts{"lama_inpaint",
                              "LaMa image tensor error: ", "LaMa mask tensor error: ",
                              "LaMa inference error: ", "LaMa extract error: "};
// There is only one input here, so both tensor texts are the same.
constexpr RunTexts kNafnetTexts{"nafnet_denoise", "NAFNet tensor error: ", "NAFNet tensor error: ",
                                "NAFNet inference error: ", "NAFNet extract error: "};

ImageRgba8 from_bytes(std::uint32_t w, std::uint32_t h, std::vector<std::uint8_t>&& bytes) {
  // The value is taken without a check, so callers must pass exactly w × h × 4 bytes.
  return std::move(ImageRgba8::from_raw(w, h, std::move(bytes))).value();
}

// Sums of `values` (w × h) over windows reaching `r` cells each way, indices clamped to the
// grid (so every window has (2r + 1)² terms).
std::vector<float> clamped_box_sums(std::span<const float> values, std::uint32_t w, std::uint32_t h,
                                    int r) {
  // Sums along rows first and then sums those results along columns, which gives the full square
  // window with 2 × (2r + 1) reads per cell. For r = 3 that is 14 instead of 49.
  std::vector<float> across(values.size()), out(values.size());
  const auto clamp_to = [](std::int64_t i, std::uint32_t n) {
    // The index is signed 64-bit so that positions left of or above the grid are negative and
    // clamp to 0 instead of wrapping.
    return static_cast<std::size_t>(std::clamp<std::int64_t>(i, 0, n - 1));
  };
  for (std::uint32_t y = 0; y < h; ++y) {
    const float* row = values.data() + static_cast<std::size_t>(y) * w;
    for (std::uint32_t x = 0; x < w; ++x) {
      float s = 0;
      for (int d = -r; d <= r; ++d) s += row[clamp_to(static_cast<std::int64_t>(x) + d, w)];
      across[static_cast<std::size_t>(y) * w + x] = s;
    }
  }
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      float s = 0;
      for (int d = -r; d <= r; ++d) {
        s += across[clamp_to(static_cast<std::int64_t>(y) + d, h) * w + x];
      }
      out[static_cast<std::size_t>(y) * w + x] = s;
    }
  }
  return out;
}

}  // namespace

// Chooses the part of the photo the model sees: the marked pixels' bounding box, widened around
// its centre to give context. Marks at x 100..199 and y 100..149 in a 1000 × 800 photo give side
// 100, s = 235 and centre (149, 124), so the region is x 32..267 and y 7..242 with the ends
// excluded. An empty photo, a mask of the wrong size or a mask without marks gives nothing.
std::optional<LamaRegion> lama_region(std::span<const std::uint8_t> mask, std::uint32_t width,
                                      std::uint32_t height) {
  if (width == 0 || height == 0) return std::nullopt;
  if (static_cast<unsigned __int128>(width) * height != mask.size()) return std::nullopt;
  // The limits start reversed; `any` tells whether they were ever set.
  std::uint32_t mx0 = width, my0 = height, mx1 = 0, my1 = 0;
  bool any = false;
  for (std::uint32_t y = 0; y < height; ++y) {
    const std::uint8_t* row = mask.data() + static_cast<std::size_t>(y) * width;
    for (std::uint32_t x = 0; x < width; ++x) {
      if (row[x] < kMaskMarks) continue;
      any = true;
      mx0 = std::min(mx0, x), mx1 = std::max(mx1, x);
      my0 = std::min(my0, y), my1 = std::max(my1, y);
    }
  }
  if (!any) return std::nullopt;
  const std::uint32_t side = std::max(mx1 - mx0 + 1, my1 - my0 + 1);
  const float product = std::round(static_cast<float>(side) * 2.35f);
  // A float beyond the 32-bit range must not be cast, so it is capped first.
  std::uint32_t s = product >= 4294967295.0f ? 0xFFFFFFFFu : static_cast<std::uint32_t>(product);
  s = std::max(s, 192u);
  // The cap is the longer side, so in a narrow photo the region can be cut to a rectangle by the
  // limits below.
  s = std::min(s, std::max(width, height));
  const std::uint32_t half = s / 2;
  const std::uint32_t cx = (mx0 + mx1) / 2, cy = (my0 + my1) / 2;
  LamaRegion r;
  // At the left and top the start stops at 0 and the full side remains. At the right and bottom
  // the region is cut, not shifted: with width 1000, s = 192 and cx = 990 it runs from 894 to
  // 1000, only 106 wide.
  r.x0 = std::min(cx >= half ? cx - half : 0, width - 1);
  r.y0 = std::min(cy >= half ? cy - half : 0, height - 1);
  // Added in 64 bits so that the sum cannot wrap before it is limited.
  r.x1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{r.x0} + s, width));
  r.y1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{r.y0} + s, height));
  return r;
}

Result<void, EngineError> check_lama_mask(std::uint32_t width, std::uint32_t height,
                                          std::size_t mask_bytes) {
  const unsigned __int128 expected = static_cast<unsigned __int128>(width) * height;
  if (expected == mask_bytes) return {};
  return Err(EngineError::InvalidParameter(
      "Inpaint mask size mismatch: expected " +
      std::to_string(static_cast<std::uint64_t>(expected)) + " bytes (" + std::to_string(width) +
      " × " + std::to_string(height) + "), got " + std::to_string(mask_bytes)));
}

// Cuts out the region, scales it to the model's square, blanks the hole, runs the model, scales
// the answer back and blends it in. Pixels outside the region and all alpha bytes keep their
// values.
Result<ImageModelResult, EngineError> run_lama_inpaint(OnnxEngine& engine,
                                                       const std::string& model_path,
                                                       const std::string& sha_key,
                                                       const ImageRgba8& image,
                                                       std::span<const std::uint8_t> mask) {
  const std::uint32_t width = image.width(), height = image.height();
  ZAVREN_TRY(check_lama_mask(width, height, mask.size()));
  const std::optional<LamaRegion> region = lama_region(mask, width, height);
  // The size was checked above, so no region means an empty photo or no marked pixel, and the
  // photo goes back as it is.
  if (!region) return ImageModelResult{image, engine.engine_active_provider()};
  const std::uint32_t cw = region->x1 - region->x0, ch = region->y1 - region->y0;
  const std::uint8_t* photo = image.data().data();

  // The region's pixels and mask, each scaled to the model's square.
  std::vector<std::uint8_t> cut(static_cast<std::size_t>(cw) * ch * 4);
  // The mask travels in the first byte of an RGBA image so that the image resizer can scale it; it
  // is read back from that byte below.
  std::vector<std::uint8_t> cut_mask(static_cast<std::size_t>(cw) * ch * 4, 0);
  std::vector<float> region_mask(static_cast<std::size_t>(cw) * ch);
  for (std::uint32_t y = 0; y < ch; ++y) {
    const std::size_t src = (static_cast<std::size_t>(region->y0 + y) * width + region->x0);
    std::copy_n(photo + src * 4, static_cast<std::size_t>(cw) * 4,
                cut.begin() + static_cast<std::ptrdiff_t>(static_cast<std::size_t>(y) * cw * 4));
    for (std::uint32_t x = 0; x < cw; ++x) {
      const std::uint8_t m = mask[src + x];
      const std::size_t at = static_cast<std::size_t>(y) * cw + x;
      cut_mask[at * 4] = m;
      region_mask[at] = static_cast<float>(m) / 255.0f;
    }
  }
  // A region that was cut at the photo's edge is stretched to the square here. Resizing the answer
  // to cw × ch later undoes this.
  const ImageRgba8 scaled =
      raw_io::resize_lanczos3(from_bytes(cw, ch, std::move(cut)), kLamaSide, kLamaSide);
  const ImageRgba8 scaled_mask =
      raw_io::resize_triangle(from_bytes(cw, ch, std::move(cut_mask)), kLamaSide, kLamaSide);

  // The hole: the scaled mask thresholded and grown by 3 pixels.
  constexpr std::size_t plane = std::size_t{kLamaSide} * kLamaSide;
  std::vector<float> hole(plane, 0.0f);
  const std::uint8_t* sm = scaled_mask.data().data();
  for (std::uint32_t y = 0; y < kLamaSide; ++y) {
    for (std::uint32_t x = 0; x < kLamaSide; ++x) {
      if (sm[(static_cast<std::size_t>(y) * kLamaSide + x) * 4] < kHoleFrom) continue;
      // Each open pixel sets a 7 × 7 block, clipped at the square's edges, so a single one away
      // from the edges opens 49 cells.
      for (std::uint32_t yy = y >= 3 ? y - 3 : 0; yy <= std::min(y + 3, kLamaSide - 1); ++yy) {
        for (std::uint32_t xx = x >= 3 ? x - 3 : 0; xx <= std::min(x + 3, kLamaSide - 1); ++xx) {
          hole[static_cast<std::size_t>(yy) * kLamaSide + xx] = 1.0f;
        }
      }
    }
  }
  std::vector<float> image_tensor(3 * plane);
  const std::uint8_t* sp = scaled.data().data();
  for (std::size_t i = 0; i < plane; ++i) {
    for (int c = 0; c < 3; ++c) {
      // Pixels in the hole become 0, so the model sees none of the old content there.
      image_tensor[c * plane + i] = static_cast<float>(sp[i * 4 + c]) / 255.0f * (1.0f - hole[i]);
    }
  }
  const std::int64_t side = kLamaSide;
  // The image must come first and the mask second, because names and error texts are assigned by
  // position.
  const InputTensor inputs[2] = {InputTensor{"image", {1, 3, side, side}, image_tensor},
                                 InputTensor{"mask", {1, 1, side, side}, hole}};
  ModelValues output = ZAVREN_TRY(run_with_retry(kLamaTexts, model_path, sha_key, inputs, engine));
  if (output.values.size() < kLamaValues) {
    return Err(
        EngineError::Gpu("Unexpected LaMa output length: " + std::to_string(output.values.size())));
  }
  float largest = -std::numeric_limits<float>::infinity();
  for (std::size_t i = 0; i < std::min<std::size_t>(16384, output.values.size()); ++i) {
    if (!std::isnan(output.values[i])) largest = std::max(largest, output.values[i]);
  }
  // The answer may be in 0 to 1 or in 0 to 255, and a sampled value above 2 means the latter. On
  // the small scale 0.9 becomes 229.5 and rounds to 230.
  const float scale = largest > 2.0f ? 1.0f : 255.0f;
  std::vector<std::uint8_t> square(plane * 4, 255);
  for (std::size_t i = 0; i < plane; ++i) {
    for (int c = 0; c < 3; ++c) square[i * 4 + c] = to_byte(output.values[c * plane + i] * scale);
  }
  const ImageRgba8 back =
      raw_io::resize_lanczos3(from_bytes(kLamaSide, kLamaSide, std::move(square)), cw, ch);

  // Blend with a soft edge that follows the caller's mask.
  const std::vector<float> sums = clamped_box_sums(region_mask, cw, ch, 3);
  std::vector<std::uint8_t> result(image.data().begin(), image.data().end());
  const std::uint8_t* filled = back.data().data();
  for (std::uint32_t y = 0; y < ch; ++y) {
    for (std::uint32_t x = 0; x < cw; ++x) {
      const std::size_t at = static_cast<std::size_t>(y) * cw + x;
      // The weight is the mask's average over 7 × 7 pixels, raised by 15%, but never below the
      // mask itself or above 1. Just outside a straight edge of a full mask 21 of 49 cells are
      // marked, giving 21 / 49 × 1.15, about 0.49; marked pixels themselves get 1. The edge thus
      // fades over three pixels.
      const float a = std::min(std::max(sums[at] / 49.0f * 1.15f, region_mask[at]), 1.0f);
      // At this weight even a difference of 255 would move a byte by only about one.
      if (!(a > 0.004f)) continue;
      std::uint8_t* px =
          result.data() + ((static_cast<std::size_t>(region->y0 + y) * width + region->x0 + x) * 4);
      for (int c = 0; c < 3; ++c) {
        const float old = px[c];
        px[c] = to_byte(old + (static_cast<float>(filled[at * 4 + c]) - old) * a);
      }
    }
  }
  return ImageModelResult{from_bytes(width, height, std::move(result)), output.provider};
}

// ---- NAFNet ---------------------------------------------------------------------------------

std::uint32_t nafnet_tile_side(std::uint32_t max_tile) {
  // Limits the side to 256..1024 and rounds down to a multiple of 16: 700 becomes 688.
  return std::clamp(max_tile, 256u, 1024u) / 16 * 16;
}

// Start positions along one axis. Neighbours overlap by at least 32 pixels, and the last tile is
// pulled back to end exactly at the edge: length 1000 with tile 512 gives 0, 480 and 488. A length
// up to the tile side gives only 0. The tile must be longer than 32, or the loop would not
// advance.
std::vector<std::uint32_t> nafnet_tile_positions(std::uint32_t length, std::uint32_t tile) {
  std::vector<std::uint32_t> out{0};
  std::uint32_t p = 0;
  while (static_cast<std::uint64_t>(p) + tile < length) {
    p = std::min(p + tile - 32, length - tile);
    out.push_back(p);
  }
  return out;
}

// Denoises tile by tile and mixes the result with the photo by `strength`. An error in one tile
// ends the whole run.
Result<ImageModelResult, EngineError> run_nafnet_denoise(OnnxEngine& engine,
                                                         const std::string& model_path,
                                                         const std::string& sha_key,
                                                         const ImageRgba8& image, float strength,
                                                         std::uint32_t max_tile) {
  // The order of the arguments matters: for a NaN strength std::max returns its first argument, 0,
  // and the photo then goes back unchanged.
  const float s = std::min(1.0f, std::max(0.0f, strength));
  const std::uint32_t width = image.width(), height = image.height();
  if (width == 0 || height == 0 || s <= 0.005f) {
    return ImageModelResult{image, engine.engine_active_provider()};
  }
  const std::uint32_t tile = nafnet_tile_side(max_tile);
  const std::vector<std::uint32_t> rows = nafnet_tile_positions(height, tile);
  const std::vector<std::uint32_t> cols = nafnet_tile_positions(width, tile);
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  // Every tile adds value × weight and its weight here; dividing at the end means that the
  // overlapping weights need not add up to 1.
  std::vector<float> colour_sum(pixels * 3, 0.0f), weight_sum(pixels, 0.0f);
  const std::uint8_t* photo = image.data().data();
  AiExecutionProvider provider = engine.engine_active_provider();
  // Weight by distance from a tile's inner edge: 1 pixel gives the floor of 0.05, 16 pixels give
  // 0.5, and 32 or more give 1.
  const auto ramp = [](float v) { return std::clamp(v / 32.0f, 0.05f, 1.0f); };

  for (const std::uint32_t y0 : rows) {
    for (const std::uint32_t x0 : cols) {
      const std::uint32_t tw = std::min(width - x0, tile), th = std::min(height - y0, tile);
      // The model gets at least 384 pixels each way, rounded up to a multiple of 32: 300 becomes
      // 384 and 688 becomes 704.
      const std::uint32_t pw = (std::max(tw, 384u) + 31) / 32 * 32;
      const std::uint32_t ph = (std::max(th, 384u) + 31) / 32 * 32;
      const std::size_t plane = static_cast<std::size_t>(pw) * ph;
      std::vector<float> tensor(3 * plane);
      for (std::uint32_t r = 0; r < ph; ++r) {
        // Rows and columns past the tile repeat its last ones, so the padding continues the
        // picture instead of adding a black border.
        const std::size_t src_row = static_cast<std::size_t>(y0 + std::min(r, th - 1)) * width;
        for (std::uint32_t c = 0; c < pw; ++c) {
          const std::uint8_t* px = photo + (src_row + x0 + std::min(c, tw - 1)) * 4;
          const std::size_t at = static_cast<std::size_t>(r) * pw + c;
          for (int k = 0; k < 3; ++k) tensor[k * plane + at] = static_cast<float>(px[k]) / 255.0f;
        }
      }
      const InputTensor input{
          "lq", {1, 3, static_cast<std::int64_t>(ph), static_cast<std::int64_t>(pw)}, tensor};
      ModelValues output = ZAVREN_TRY(
          run_with_retry(kNafnetTexts, model_path, sha_key, std::span(&input, 1), engine));
      if (output.values.size() < 3 * plane) {
        return Err(EngineError::Gpu("Unexpected NAFNet output size: " +
                                    std::to_string(output.values.size())));
      }
      // Judges the tile from up to 1024 values, 64 apart. At least 92% must be finite and between
      // -0.5 and 1.5; integer division makes 942 of 1024 fail (91) and 943 pass (92).
      std::size_t samples = 0, good = 0;
      for (std::size_t i = 0; i < output.values.size() && samples < 1024; i += 64, ++samples) {
        const float v = output.values[i];
        if (std::isfinite(v) && v >= -0.5f && v <= 1.5f) ++good;
      }
      const bool plausible = samples > 0 && good * 100 / samples >= 92;
      // Reads only the real tw × th part of the answer; the padding is left out.
      for (std::uint32_t r = 0; r < th; ++r) {
        float row_weight = 1.0f;
        if (rows.size() > 1) {
          // Edges on the photo's border keep full weight, since no neighbour covers them. Between
          // tiles starting at 0 and 480 with side 512, pixel 495 gets 17 / 32 from the first and
          // 16 / 32 from the second.
          const float top = y0 == 0 ? 1.0f : ramp(static_cast<float>(r + 1));
          const float bottom = y0 + th >= height ? 1.0f : ramp(static_cast<float>(th - r));
          row_weight = std::min(top, bottom);
        }
        for (std::uint32_t c = 0; c < tw; ++c) {
          float weight = row_weight;
          if (cols.size() > 1) {
            const float left = x0 == 0 ? 1.0f : ramp(static_cast<float>(c + 1));
            const float right = x0 + tw >= width ? 1.0f : ramp(static_cast<float>(tw - c));
            weight = std::min(left, right) * row_weight;
          }
          const std::size_t p = static_cast<std::size_t>(y0 + r) * width + x0 + c;
          for (int k = 0; k < 3; ++k) {
            // A value that is not finite keeps the pixel's own (it never turns black).
            const float own = static_cast<float>(photo[p * 4 + k]) / 255.0f;
            const float v = output.values[k * plane + static_cast<std::size_t>(r) * pw + c];
            // In an implausible tile the photo's own values are added with the usual weights, so
            // the blend with its neighbours still works.
            const float value = plausible && std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : own;
            colour_sum[p * 3 + k] += value * weight;
          }
          weight_sum[p] += weight;
        }
      }
      // After several tiles the result names the provider of the last one, which may differ from
      // earlier ones if a run fell back to the CPU.
      provider = output.provider;
    }
  }
  std::vector<std::uint8_t> result(image.data().begin(), image.data().end());
  for (std::size_t p = 0; p < pixels; ++p) {
    // Keeps the division defined. Covered pixels lie well above this floor, since the smallest
    // tile weight is 0.05 × 0.05 = 0.0025.
    const float m = std::max(weight_sum[p], 0.00001f);
    for (int k = 0; k < 3; ++k) {
      const float d = std::clamp(colour_sum[p * 3 + k] / m, 0.0f, 1.0f);
      const float o = static_cast<float>(photo[p * 4 + k]) / 255.0f;
      // Moves from the photo towards the denoised value by the strength: 0.2 and 0.6 at strength
      // 0.5 give 0.4, byte 102. Alpha stays as copied from the photo.
      result[p * 4 + k] = to_byte((o + (d - o) * s) * 255.0f);
    }
  }
  return ImageModelResult{from_bytes(width, height, std::move(result)), provider};
}

}  // namespace zavren::provider_onnx_local
