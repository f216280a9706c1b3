// The depth and subject-matte stages: one run each on the whole photo, with one retry on a CPU
// session; the depth becomes a percentile-stretched byte map with a colour ramp, the matte a
// soft mask at most 640 pixels long with an outline overlay.
#include <algorithm>
#include <cmath>

#include "zavren/provider_onnx_local/analysis_stages.hpp"
#include "zavren/provider_onnx_local/mask_pack.hpp"
#include "zavren/provider_onnx_local/onnx_engine.hpp"

namespace zavren::provider_onnx_local {

namespace {

// round(v / step) × step, half away from zero, negative or NaN as 0, limited to lo..hi.
std::uint32_t stepped(float v, float step, std::uint32_t lo, std::uint32_t hi) {
  // 388.5 with step 14 is 27.75 steps, rounded to 28, giving 392. The limits the callers pass are
  // themselves multiples of their step, so clamping never breaks the multiple.
  float r = std::round(v / step) * step;
  // Written as a negated test because NaN fails every comparison. Without it NaN would pass
  // through std::clamp, and converting it to an integer is undefined.
  if (!(r > 0.0f)) r = 0.0f;
  const float clamped = std::clamp(r, static_cast<float>(lo), static_cast<float>(hi));
  return static_cast<std::uint32_t>(clamped);
}

// H_o and W_o of a [1, H, W] or [1, C, H, W] output; refused unless the values are exactly
// H_o × W_o, both above 0.
Result<std::pair<std::uint32_t, std::uint32_t>, EngineError> map_size(
    const ModelRunOutput& out, const std::string& error_prefix) {
  const std::vector<std::uint64_t>& s = out.shape;
  const auto refuse = [&] { return EngineError::Gpu(error_prefix + shape_text(s)); };
  std::uint64_t h = 0, w = 0;
  if (s.size() == 3) {
    h = s[1], w = s[2];
  } else if (s.size() == 4) {
    h = s[2], w = s[3];
  } else {
    return Err(refuse());
  }
  // The 0xFFFF limits are tested first so that h * w cannot wrap in 64 bits. The leading sizes are
  // not read: an output with two channels is refused here because it holds twice h * w values.
  if (h == 0 || w == 0 || h > 0xFFFF || w > 0xFFFF || h * w != out.values.size()) {
    return Err(refuse());
  }
  return std::pair{static_cast<std::uint32_t>(h), static_cast<std::uint32_t>(w)};
}

// Any error of the first run leads to the second, and the caller then sees only the second run's
// result, be it output or error. The bool handed to the runner is what selects the CPU session.
Result<ModelRunOutput, EngineError> run_with_retry(
    Result<ModelRunOutput, EngineError> (*runner)(const ModelRunArgs&, OnnxEngine&, bool,
                                                  RunClock*),
    const ModelRunArgs& args, OnnxEngine& engine, RunClock* clock) {
  auto first = runner(args, engine, false, clock);
  if (first) return first;
  return runner(args, engine, true, clock);
}

}  // namespace

// Scales the longer side to 518 and rounds both sides to multiples of 14: 4000 x 3000 gives 518 x
// 392. A very narrow photo is not kept in proportion, since the short side is raised to 140. For 0
// x 0 the products are NaN, which ends as 140 x 140.
std::pair<std::uint32_t, std::uint32_t> depth_input_size(std::uint32_t width,
                                                         std::uint32_t height) {
  const auto w = static_cast<float>(width), h = static_cast<float>(height);
  const float s = 518.0f / std::max(w, h);
  return {stepped(w * s, 14.0f, 140, 518), stepped(h * s, 14.0f, 140, 518)};
}

// Brings the shorter side to 512 unless that would push the longer one past 768. 4000 x 3000
// becomes 672 x 512 (682.7 rounds down to 21 steps of 32), while 6000 x 3000 is held by the longer
// side and becomes 768 x 384. The inner max with 1 avoids dividing by zero.
std::pair<std::uint32_t, std::uint32_t> matte_input_size(std::uint32_t width,
                                                         std::uint32_t height) {
  const auto w = static_cast<float>(width), h = static_cast<float>(height);
  const float scale =
      std::min(512.0f / std::max(std::min(w, h), 1.0f), 768.0f / std::max(std::max(w, h), 1.0f));
  return {stepped(w * scale, 32.0f, 256, 768), stepped(h * scale, 32.0f, 256, 768)};
}

Result<MapOutput, EngineError> decode_depth(const ModelRunOutput& output) {
  const auto [ho, wo] = ZAVREN_TRY(map_size(output, "Unexpected DepthV2 shape: "));
  // NaN has to be gone before the sort, because it breaks the ordering std::sort relies on.
  std::vector<float> finite = collect_finite_values(output.values);
  std::sort(finite.begin(), finite.end());
  const auto n = static_cast<float>(finite.size());
  // The stretch runs from the 2% to the 98% entry of the sorted values, so a few outliers cannot
  // flatten the map: of 1000 values, entries 20 and 980. With no finite value at all the limits
  // fall back to 0 and 1.
  const auto low_at = static_cast<std::size_t>(0.02f * n);
  const float low = low_at < finite.size() ? finite[low_at] : 0.0f;
  const float high = finite.empty()
                         ? 1.0f
                         : finite[std::min(static_cast<std::size_t>(0.98f * n), finite.size() - 1)];
  // A flat map has high equal to low; the floor keeps the range above zero.
  const float range = high - low > 0.00001f ? high - low : 0.00001f;
  const std::vector<float> unit = normalize_to_unit_range(output.values, low, range);
  MapOutput out;
  out.width = wo;
  out.height = ho;
  out.bytes = floats_to_bytes(unit);
  std::vector<std::uint8_t> preview(unit.size() * 4, 0);
  const auto channel = [](float v) {
    return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
  };
  // The ramp joins four colours without a jump: (18, 14, 42) at 0, (94, 38, 126) at 0.33, (210,
  // 104, 84) at 0.67 and (250, 228, 176) at 1. A value of 0.5 is halfway through the middle part,
  // about (152, 71, 105).
  for (std::size_t k = 0; k < unit.size(); ++k) {
    const float u = std::clamp(unit[k], 0.0f, 1.0f);
    float r, g, b;
    if (u < 0.33f) {
      const float t = u / 0.33f;
      r = 18 + 76 * t, g = 14 + 24 * t, b = 42 + 84 * t;
    } else if (u < 0.67f) {
      const float t = (u - 0.33f) / 0.34f;
      r = 94 + 116 * t, g = 38 + 66 * t, b = 126 - 42 * t;
    } else {
      const float t = (u - 0.67f) / 0.33f;  // NaN stays NaN and gives 0 below
      r = 210 + 40 * t, g = 104 + 124 * t, b = 84 + 92 * t;
    }
    std::uint8_t* px = preview.data() + k * 4;
    // The clamp inside channel lets NaN through, so it is caught before the conversion to a byte.
    // Such a pixel ends black, with the same alpha as the others.
    px[0] = std::isnan(r) ? 0 : channel(r);
    px[1] = std::isnan(g) ? 0 : channel(g);
    px[2] = std::isnan(b) ? 0 : channel(b);
    px[3] = 225;
  }
  out.preview_url = ZAVREN_TRY(encode_png_data_url(preview, wo, ho));
  return out;
}

Result<MapOutput, EngineError> decode_matte(const ModelRunOutput& output, bool always_logits,
                                            std::uint32_t width, std::uint32_t height) {
  const auto [ho, wo] = ZAVREN_TRY(map_size(output, "Unexpected matting output shape: "));
  const std::vector<float>& v = output.values;
  bool logits = always_logits;
  // A single value outside -0.05..1.05 among the first 4096 makes the whole map count as logits.
  // The margin tolerates slight overshoot: 1.02 is still a probability and is clamped to 1,
  // whereas 3.0 switches to the sigmoid.
  for (std::size_t i = 0; !logits && i < std::min<std::size_t>(v.size(), 4096); ++i) {
    if (v[i] > 1.05f || v[i] < -0.05f) logits = true;
  }
  // The sigmoid maps 0 to 0.5. Limiting the input at -20 keeps exp finite, and above 20 the result
  // is 1 for practical purposes.
  const auto tap = [logits](float x) {
    if (logits) {
      const float m = std::max(x, -20.0f);
      return m > 20.0f ? 1.0f : 1.0f / (1.0f + std::exp(-m));
    }
    return std::clamp(x, 0.0f, 1.0f);
  };
  // The mask size follows the photo, not the model's map, so the map is resampled along each axis
  // separately.
  const GridSize grid = matte_grid_size(width, height);
  const std::uint32_t pw = grid.width, ph = grid.height;
  std::vector<float> mask(static_cast<std::size_t>(pw) * ph);
  // Gives the two source samples around output i and the weight of the second. With n = 4 and src
  // = 5, i = 3 lands at 3.5: samples 3 and 4, weight 0.5. A source of one sample yields index 0
  // twice; src is never 0 because map_size refuses that.
  const auto axis = [](std::uint32_t i, std::uint32_t n, std::uint32_t src) {
    const float s =
        (static_cast<float>(i) + 0.5f) / static_cast<float>(n) * static_cast<float>(src - 1);
    const float f = std::floor(s);
    std::uint32_t a = f > 0.0f ? static_cast<std::uint32_t>(f) : 0;
    a = std::min(a, src - 1);
    return std::tuple{a, std::min(a + 1, src - 1), s - static_cast<float>(a)};
  };
  for (std::uint32_t y = 0; y < ph; ++y) {
    const auto [y0, y1, fy] = axis(y, ph, ho);
    for (std::uint32_t x = 0; x < pw; ++x) {
      const auto [x0, x1, fx] = axis(x, pw, wo);
      // Samples are turned into probabilities before they are blended, so the interpolation never
      // mixes raw logits.
      const auto at = [&](std::uint32_t r, std::uint32_t c) {
        return tap(v[static_cast<std::size_t>(r) * wo + c]);
      };
      const float top = at(y0, x0) + (at(y0, x1) - at(y0, x0)) * fx;
      const float bottom = at(y1, x0) + (at(y1, x1) - at(y1, x0)) * fx;
      mask[static_cast<std::size_t>(y) * pw + x] =
          std::clamp(top + (bottom - top) * fy, 0.0f, 1.0f);
    }
  }
  MapOutput out;
  out.width = pw;
  out.height = ph;
  out.bytes = floats_to_bytes(mask);
  // Starts fully transparent; pixels that are neither outline nor background stay that way and let
  // the photo show.
  std::vector<std::uint8_t> preview(mask.size() * 4, 0);
  for (std::uint32_t y = 0; y < ph; ++y) {
    for (std::uint32_t x = 0; x < pw; ++x) {
      const auto m = [&](std::uint32_t cx, std::uint32_t cy) {
        return mask[static_cast<std::size_t>(cy) * pw + cx];
      };
      const float q = m(x, y);
      // At the border the missing neighbour is replaced by the pixel itself, which leaves a
      // one-sided difference.
      const float left = x > 0 ? m(x - 1, y) : q;
      const float right = x + 1 < pw ? m(x + 1, y) : q;
      const float up = y > 0 ? m(x, y - 1) : q;
      const float down = y + 1 < ph ? m(x, y + 1) : q;
      // A left-to-right difference of 0.1 gives 0.22, just enough for an outline with alpha 51;
      // from about 0.45 on the strength is full.
      const float e = std::clamp(std::hypot(right - left, down - up) * 2.2f, 0.0f, 1.0f);
      std::uint8_t* px = preview.data() + (static_cast<std::size_t>(y) * pw + x) * 4;
      if (e > 0.2f) {
        px[0] = 242, px[1] = 210, px[2] = 150;
        px[3] = static_cast<std::uint8_t>(std::clamp(e * 235.0f, 0.0f, 255.0f));
      } else if (q < 0.5f) {
        // Background tint, reached only where no outline was drawn. It fades as the mask rises:
        // alpha 150 at 0, 75 at 0.25, nothing at 0.5.
        px[0] = 165, px[1] = 28, px[2] = 44;
        px[3] = static_cast<std::uint8_t>(std::clamp(1.0f - 2.0f * q, 0.0f, 1.0f) * 150.0f);
      }
    }
  }
  out.preview_url = ZAVREN_TRY(encode_png_data_url(preview, pw, ph));
  return out;
}

Result<MapOutput, EngineError> run_depth_stage(OnnxEngine& engine, const ImageRgba8& image,
                                               const EnabledModel& model,
                                               AiExecutionProvider& provider, RunClock* clock) {
  const auto [w, h] = depth_input_size(image.width(), image.height());
  const std::vector<float> tensor = ZAVREN_TRY(prepare_imagenet_tensor(image, w, h));
  // The session is fetched here for its first input's name, needed to build the arguments.
  OnnxEngine::Entry* entry =
      ZAVREN_TRY(engine.cached_model_session(model.module_id, model.model_path, model.sha_key));
  const ModelRunArgs args{model.model_path,
                          model.sha_key,
                          tensor,
                          w,
                          h,
                          entry->session.inputs().empty() ? std::string("pixel_values")
                                                          : entry->session.inputs().front().name};
  const ModelRunOutput output = ZAVREN_TRY(run_with_retry(&run_depth_model, args, engine, clock));
  MapOutput out = ZAVREN_TRY(decode_depth(output));
  // Set only once decoding has succeeded, so on an error the caller's provider is left as it was.
  provider = output.provider;
  return out;
}

Result<MapOutput, EngineError> run_matte_stage(OnnxEngine& engine, const ImageRgba8& image,
                                               const EnabledModel& model,
                                               AiExecutionProvider& provider, RunClock* clock) {
  // The session comes before the tensor here, because the model's input shape decides how the
  // photo is prepared.
  OnnxEngine::Entry* entry =
      ZAVREN_TRY(engine.cached_model_session(model.module_id, model.model_path, model.sha_key));
  std::string input_name = "input";
  bool fixed = false;
  if (!entry->session.inputs().empty()) {
    const TensorInfo& in = entry->session.inputs().front();
    input_name = in.name;
    // Only this exact shape counts as fixed. It selects both the ImageNet preparation and, further
    // down, the unconditional sigmoid in decode_matte.
    fixed = in.shape == std::vector<std::int64_t>{1, 3, 1024, 1024};
  }
  std::vector<float> tensor;
  std::uint32_t w = 1024, h = 1024;
  if (fixed) {
    tensor = ZAVREN_TRY(prepare_imagenet_tensor(image, w, h));
  } else {
    const std::span<const std::uint8_t> rgba = image.data();
    // Must precede rgba.first below, which is undefined when asked for more bytes than the span
    // holds.
    if (!rgba_buffer_fits(rgba.size(), image.width(), image.height())) {
      return Err(EngineError::InvalidParameter(std::string(kInvalidRgba)));
    }
    std::tie(w, h) = matte_input_size(image.width(), image.height());
    const std::size_t plane = static_cast<std::size_t>(w) * h;
    // An empty photo skips the resampling and sends this all-zero tensor.
    tensor.assign(3 * plane, 0.0f);
    if (image.width() > 0 && image.height() > 0) {
      const std::vector<std::uint8_t> scaled = resample_rgba_triangle(
          rgba.first(static_cast<std::size_t>(image.width()) * image.height() * 4), image.width(),
          image.height(), w, h);
      for (std::size_t i = 0; i < plane; ++i) {
        for (int c = 0; c < 3; ++c) {
          // Interleaved RGBA becomes separate red, green and blue planes, without alpha; byte 0
          // maps to -1 and 255 to 1.
          tensor[c * plane + i] = static_cast<float>(scaled[i * 4 + c]) / 127.5f - 1.0f;
        }
      }
    }
  }
  const ModelRunArgs args{model.model_path, model.sha_key, tensor, w, h, input_name};
  const ModelRunOutput output = ZAVREN_TRY(run_with_retry(&run_matte_model, args, engine, clock));
  MapOutput out = ZAVREN_TRY(decode_matte(output, fixed, image.width(), image.height()));
  provider = output.provider;
  return out;
}

}  // namespace zavren::provider_onnx_local
