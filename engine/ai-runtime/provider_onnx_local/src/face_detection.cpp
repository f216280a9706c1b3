#include "zavren/provider_onnx_local/face_detection.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>

#include "timed_run.hpp"
#include "zavren/provider_onnx_local/onnx_engine.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::provider_onnx_local {

namespace {

using contracts::EngineError;

constexpr float kScoreThreshold = 0.55f;
constexpr float kOverlapLimit = 0.3f;
constexpr float kMinSide = 0.01f;

float clamp01(float v) {
  return std::clamp(v, 0.0f, 1.0f);
}

// One RGBA pixel in floats, a lane per channel.
typedef float Pixel4 __attribute__((vector_size(16)));

// Triangle-filter weights of one axis: for every output position, the first source index and
// the normalised weights.
struct AxisWeights {
  std::vector<std::uint32_t> start;
  std::vector<std::vector<float>> weights;
};

AxisWeights triangle_weights(std::uint32_t in, std::uint32_t out) {
  AxisWeights w;
  w.start.resize(out);
  w.weights.resize(out);
  const double scale = static_cast<double>(in) / out;
  const double support = std::max(1.0, scale);  // wider reach when reducing
  for (std::uint32_t o = 0; o < out; ++o) {
    const double centre = (o + 0.5) * scale;
    const auto lo = static_cast<std::int64_t>(std::floor(centre - support));
    const auto hi = static_cast<std::int64_t>(std::ceil(centre + support));
    const auto first = static_cast<std::uint32_t>(std::max<std::int64_t>(lo, 0));
    const auto last = static_cast<std::uint32_t>(std::min<std::int64_t>(hi, in - 1));
    std::vector<float> ws;
    double sum = 0;
    for (std::uint32_t i = first; i <= last; ++i) {
      const double d = std::abs((i + 0.5 - centre) / support);
      const double v = d < 1.0 ? 1.0 - d : 0.0;
      ws.push_back(static_cast<float>(v));
      sum += v;
    }
    if (sum <= 0) {  // only when the reach falls between samples: nearest sample
      ws.assign(ws.size(), 0.0f);
      const auto nearest = std::min<std::uint32_t>(static_cast<std::uint32_t>(centre), in - 1);
      ws[nearest - first] = 1.0f;
      sum = 1;
    }
    for (float& v : ws) v = static_cast<float>(v / sum);
    w.start[o] = first;
    w.weights[o] = std::move(ws);
  }
  return w;
}

}  // namespace

YunetGeometry yunet_geometry(std::uint32_t width, std::uint32_t height, std::uint32_t input) {
  YunetGeometry g;
  g.side = input;
  const float w = static_cast<float>(width), h = static_cast<float>(height);
  if (width == 0 || height == 0) return g;
  const auto s = static_cast<float>(input);
  const float k = std::min(s / w, s / h);
  auto side = [s](float v) {
    return static_cast<std::uint32_t>(std::clamp(std::round(v), 1.0f, s));
  };
  g.nw = side(w * k);
  g.nh = side(h * k);
  g.sw = std::max(w * k, 1.0f);
  g.sh = std::max(h * k, 1.0f);
  return g;
}

std::vector<std::uint8_t> resample_rgba_triangle(std::span<const std::uint8_t> rgba,
                                                 std::uint32_t width, std::uint32_t height,
                                                 std::uint32_t out_w, std::uint32_t out_h) {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(out_w) * out_h * 4, 0);
  if (width == 0 || height == 0 || out_w == 0 || out_h == 0) return out;
  const AxisWeights wx = triangle_weights(width, out_w);
  const AxisWeights wy = triangle_weights(height, out_h);
  // Horizontal pass into floats, then vertical; both in bands of rows on the shared pool.
  std::vector<float> mid(static_cast<std::size_t>(out_w) * height * 4, 0.0f);
  // The horizontal weights in one array (output x's taps from first[x] to first[x + 1]); each
  // row's bytes are turned into floats once, as the sums below read every pixel about twice.
  std::vector<std::uint32_t> first(out_w + 1, 0);
  std::vector<float> taps;
  for (std::uint32_t x = 0; x < out_w; ++x) {
    first[x] = static_cast<std::uint32_t>(taps.size());
    taps.insert(taps.end(), wx.weights[x].begin(), wx.weights[x].end());
  }
  first[out_w] = static_cast<std::uint32_t>(taps.size());
  support::parallel_rows(height, [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<Pixel4> line(width);
    for (std::uint32_t y = y0; y < y1; ++y) {
      const std::uint8_t* row = rgba.data() + static_cast<std::size_t>(y) * width * 4;
      for (std::uint32_t k = 0; k < width; ++k) {
        const std::uint8_t* p = row + static_cast<std::size_t>(k) * 4;
        line[k] = Pixel4{float(p[0]), float(p[1]), float(p[2]), float(p[3])};
      }
      float* dst = mid.data() + static_cast<std::size_t>(y) * out_w * 4;
      // Each channel summed tap by tap in order (one lane per channel), as the filter's plain
      // form sums it; four outputs at a time keep four independent sums in flight.
      std::uint32_t x = 0;
      for (; x + 4 <= out_w; x += 4) {
        Pixel4 acc[4] = {};
        const Pixel4* px[4];
        std::uint32_t n[4];
        std::uint32_t common = ~0u;
        for (int j = 0; j < 4; ++j) {
          px[j] = line.data() + wx.start[x + j];
          n[j] = first[x + j + 1] - first[x + j];
          common = std::min(common, n[j]);
        }
        const float* t0 = taps.data() + first[x];
        const float* t1 = taps.data() + first[x + 1];
        const float* t2 = taps.data() + first[x + 2];
        const float* t3 = taps.data() + first[x + 3];
        for (std::uint32_t i = 0; i < common; ++i) {
          acc[0] += t0[i] * px[0][i];
          acc[1] += t1[i] * px[1][i];
          acc[2] += t2[i] * px[2][i];
          acc[3] += t3[i] * px[3][i];
        }
        const float* t[4] = {t0, t1, t2, t3};
        for (int j = 0; j < 4; ++j) {
          for (std::uint32_t i = common; i < n[j]; ++i) acc[j] += t[j][i] * px[j][i];
          std::memcpy(dst + static_cast<std::size_t>(x + j) * 4, &acc[j], sizeof acc[j]);
        }
      }
      for (; x < out_w; ++x) {
        Pixel4 acc = {0.0f, 0.0f, 0.0f, 0.0f};
        const Pixel4* px = line.data() + wx.start[x];
        for (std::uint32_t i = first[x]; i < first[x + 1]; ++i, ++px) acc += taps[i] * *px;
        std::memcpy(dst + static_cast<std::size_t>(x) * 4, &acc, sizeof acc);
      }
    }
  });
  support::parallel_rows(out_h, [&](std::uint32_t y0, std::uint32_t y1) {
    std::vector<float> acc(static_cast<std::size_t>(out_w) * 4);
    for (std::uint32_t y = y0; y < y1; ++y) {
      std::fill(acc.begin(), acc.end(), 0.0f);
      const std::uint32_t s = wy.start[y];
      for (std::size_t i = 0; i < wy.weights[y].size(); ++i) {
        const float w = wy.weights[y][i];
        const float* src = mid.data() + static_cast<std::size_t>(s + i) * out_w * 4;
        for (std::size_t k = 0; k < acc.size(); ++k) acc[k] += w * src[k];
      }
      std::uint8_t* dst = out.data() + static_cast<std::size_t>(y) * out_w * 4;
      for (std::size_t k = 0; k < acc.size(); ++k) {
        dst[k] = static_cast<std::uint8_t>(std::clamp(std::round(acc[k]), 0.0f, 255.0f));
      }
    }
  });
  return out;
}

Result<std::uint32_t, EngineError> yunet_input_side(std::span<const std::int64_t> shape) {
  if (shape.size() != 4) {
    return Err(EngineError::Gpu("YuNet tensor error: the model's input is not of rank 4"));
  }
  const std::int64_t h = shape[2], w = shape[3];
  if (h <= 0 && w <= 0) return kYunetSide;  // free size: the standard input
  if (h != w || h < 32 || h > 4096 || h % 32 != 0) {
    return Err(EngineError::Gpu("YuNet tensor error: unsupported input size " + std::to_string(h) +
                                " x " + std::to_string(w)));
  }
  return static_cast<std::uint32_t>(h);
}

Result<std::vector<float>, EngineError> yunet_input(std::span<const std::uint8_t> rgba,
                                                    std::uint32_t width, std::uint32_t height,
                                                    std::uint32_t side) {
  // The byte count is checked in 64 bits before anything is sized from the dimensions.
  const unsigned __int128 needed = static_cast<unsigned __int128>(width) * height * 4;
  if (needed > rgba.size()) {
    return Err(EngineError::InvalidParameter("Invalid RGBA buffer for AI input"));
  }
  if (side < 32 || side > 4096) {
    return Err(EngineError::Gpu("YuNet tensor error: unsupported input size"));
  }
  const YunetGeometry g = yunet_geometry(width, height, side);
  const std::size_t plane = static_cast<std::size_t>(side) * side;
  std::vector<float> tensor(3 * plane, 0.0f);
  if (width == 0 || height == 0) return tensor;
  const std::vector<std::uint8_t> scaled = resample_rgba_triangle(
      rgba.first(static_cast<std::size_t>(width) * height * 4), width, height, g.nw, g.nh);
  for (std::uint32_t y = 0; y < g.nh; ++y) {
    for (std::uint32_t x = 0; x < g.nw; ++x) {
      const std::uint8_t* px = scaled.data() + (static_cast<std::size_t>(y) * g.nw + x) * 4;
      const std::size_t at = static_cast<std::size_t>(y) * side + x;
      tensor[at] = px[2];
      tensor[plane + at] = px[1];
      tensor[2 * plane + at] = px[0];
    }
  }
  return tensor;
}

Result<std::vector<FaceCandidate>, EngineError> decode_yunet_outputs(
    const YunetOutputLookup& output, const YunetGeometry& g) {
  std::vector<FaceCandidate> found;
  for (const std::uint32_t s : {8u, 16u, 32u}) {
    const std::string suffix = std::to_string(s);
    const std::span<const float> cls = ZAVREN_TRY(output("cls_" + suffix));
    const std::span<const float> obj = ZAVREN_TRY(output("obj_" + suffix));
    const std::span<const float> bbox = ZAVREN_TRY(output("bbox_" + suffix));
    const std::span<const float> kps = ZAVREN_TRY(output("kps_" + suffix));
    const std::uint32_t cells = g.side / s;
    const auto fs = static_cast<float>(s);
    for (std::uint32_t r = 0; r < cells; ++r) {
      for (std::uint32_t c = 0; c < cells; ++c) {
        const std::size_t i = static_cast<std::size_t>(r) * cells + c;
        if (i >= cls.size() || i >= obj.size()) continue;
        const float score = std::sqrt(clamp01(cls[i]) * clamp01(obj[i]));
        if (!(score >= kScoreThreshold)) continue;
        if (4 * i + 3 >= bbox.size() || 10 * i + 9 >= kps.size()) continue;
        const float cx = (bbox[4 * i] + static_cast<float>(c)) * fs;
        const float cy = (bbox[4 * i + 1] + static_cast<float>(r)) * fs;
        const float bw = std::exp(bbox[4 * i + 2]) * fs;
        const float bh = std::exp(bbox[4 * i + 3]) * fs;
        if (cx > static_cast<float>(g.nw) + 12.0f || cy > static_cast<float>(g.nh) + 12.0f) {
          continue;
        }
        if (!(bw >= 8.0f) || !(bh >= 8.0f)) continue;
        const float x1 = clamp01((cx - bw / 2) / g.sw), y1 = clamp01((cy - bh / 2) / g.sh);
        const float x2 = clamp01((cx + bw / 2) / g.sw), y2 = clamp01((cy + bh / 2) / g.sh);
        FaceCandidate f{};
        f[0] = x1;
        f[1] = y1;
        f[2] = x2 - x1 > kMinSide ? x2 - x1 : kMinSide;
        f[3] = y2 - y1 > kMinSide ? y2 - y1 : kMinSide;
        for (std::size_t j = 0; j < 5; ++j) {
          f[4 + 2 * j] = clamp01((kps[10 * i + 2 * j] + static_cast<float>(c)) * fs / g.sw);
          f[5 + 2 * j] = clamp01((kps[10 * i + 2 * j + 1] + static_cast<float>(r)) * fs / g.sh);
        }
        f[14] = score;
        found.push_back(f);
      }
    }
  }
  return found;
}

float candidate_overlap(const FaceCandidate& a, const FaceCandidate& b) {
  const float iw = std::max(std::min(a[0] + a[2], b[0] + b[2]) - std::max(a[0], b[0]), 0.0f);
  const float ih = std::max(std::min(a[1] + a[3], b[1] + b[3]) - std::max(a[1], b[1]), 0.0f);
  const float inter = iw * ih;
  const float uni = a[2] * a[3] + b[2] * b[3] - inter;
  return inter / std::max(uni, 0.000001f);
}

std::vector<FaceCandidate> select_faces(std::vector<FaceCandidate> candidates) {
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const FaceCandidate& a, const FaceCandidate& b) { return a[14] > b[14]; });
  std::vector<FaceCandidate> kept;
  for (const FaceCandidate& c : candidates) {
    if (kept.size() >= kMaxFaces) break;
    const bool clear = std::all_of(kept.begin(), kept.end(), [&](const FaceCandidate& k) {
      return candidate_overlap(c, k) < kOverlapLimit;
    });
    if (clear) kept.push_back(c);
  }
  std::stable_sort(kept.begin(), kept.end(),
                   [](const FaceCandidate& a, const FaceCandidate& b) { return a[0] < b[0]; });
  return kept;
}

Result<std::vector<FaceCandidate>, EngineError> detect_faces(
    OnnxEngine& engine, std::span<const std::uint8_t> rgba, std::uint32_t width,
    std::uint32_t height, const std::string& model_path, const std::string& sha_key,
    AiExecutionProvider& provider, RunClock* clock) {
  // The photo is checked before the model is loaded.
  const unsigned __int128 needed = static_cast<unsigned __int128>(width) * height * 4;
  if (needed > rgba.size()) {
    return Err(EngineError::InvalidParameter("Invalid RGBA buffer for AI input"));
  }
  OnnxEngine::Entry* entry =
      ZAVREN_TRY(engine.cached_model_session("yunet_face_detector", model_path, sha_key));
  std::uint32_t side = kYunetSide;
  for (const TensorInfo& in : entry->session.inputs()) {
    if (in.name == "input") side = ZAVREN_TRY(yunet_input_side(in.shape));
  }
  const std::vector<float> input = ZAVREN_TRY(yunet_input(rgba, width, height, side));
  const std::int64_t s64 = side;
  const InputTensor tensor{"input", {1, 3, s64, s64}, input};
  const RunOutputs outputs =
      ZAVREN_TRY(run_timed(entry->session, std::span(&tensor, 1), clock,
                           "YuNet tensor error: ", "YuNet inference error: "));
  const YunetOutputLookup lookup =
      [&](const std::string& name) -> Result<std::span<const float>, EngineError> {
    const std::optional<std::size_t> at = outputs.find(name);
    if (!at) return Err(EngineError::Gpu("YuNet missing " + name));
    auto values = outputs.floats(*at);
    if (!values) return Err(EngineError::Gpu("YuNet extract " + name + ": " + values.error()));
    return values.value();
  };
  std::vector<FaceCandidate> raw =
      ZAVREN_TRY(decode_yunet_outputs(lookup, yunet_geometry(width, height, side)));
  provider = entry->provider;
  return select_faces(std::move(raw));
}

}  // namespace zavren::provider_onnx_local
