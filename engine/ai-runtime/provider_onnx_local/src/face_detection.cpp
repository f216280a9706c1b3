#include "zavren/provider_onnx_local/face_detection.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <cmath>
#include <cstring>

#include "timed_run.hpp"
#include "triangle_rows.hpp"
#include "zavren/provider_onnx_local/onnx_engine.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/scratch.hpp"
#include "zavren/tool_common/thread_arena.hpp"

namespace zavren::provider_onnx_local {

namespace {

using contracts::EngineError;

constexpr float kScoreThreshold = 0.55f;
constexpr float kOverlapLimit = 0.3f;
constexpr float kMinSide = 0.01f;

float clamp01(float v) {
  return std::clamp(v, 0.0f, 1.0f);
}

// Triangle-filter taps of one axis in one array: output o reads the weights
// w[first[o]] .. w[first[o + 1] - 1] against the source samples from start[o] on.
struct AxisTaps {
  std::vector<std::uint32_t> start;
  std::vector<std::uint32_t> first;  // one entry more than there are outputs
  std::vector<float> w;
  std::uint32_t count(std::uint32_t o) const { return first[o + 1] - first[o]; }
};

AxisTaps triangle_taps(std::uint32_t in, std::uint32_t out) {
  AxisTaps t;
  t.start.resize(out);
  t.first.resize(out + 1);
  const double scale = static_cast<double>(in) / out;
  const double support = std::max(1.0, scale);  // wider reach when reducing
  t.w.reserve(static_cast<std::size_t>(out) * (static_cast<std::size_t>(2 * support) + 3));
  for (std::uint32_t o = 0; o < out; ++o) {
    const double centre = (o + 0.5) * scale;
    const auto lo = static_cast<std::int64_t>(std::floor(centre - support));
    const auto hi = static_cast<std::int64_t>(std::ceil(centre + support));
    const auto first = static_cast<std::uint32_t>(std::max<std::int64_t>(lo, 0));
    const auto last = static_cast<std::uint32_t>(std::min<std::int64_t>(hi, in - 1));
    const std::size_t at = t.w.size();
    double sum = 0;
    for (std::uint32_t i = first; i <= last; ++i) {
      const double d = std::abs((i + 0.5 - centre) / support);
      const double v = d < 1.0 ? 1.0 - d : 0.0;
      t.w.push_back(static_cast<float>(v));
      sum += v;
    }
    const std::span<float> ws(t.w.data() + at, t.w.size() - at);
    if (sum <= 0) {  // only when the reach falls between samples: nearest sample
      std::fill(ws.begin(), ws.end(), 0.0f);
      const auto nearest = std::min<std::uint32_t>(static_cast<std::uint32_t>(centre), in - 1);
      ws[nearest - first] = 1.0f;
      sum = 1;
    }
    for (float& v : ws) v = static_cast<float>(v / sum);
    t.start[o] = first;
    t.first[o] = static_cast<std::uint32_t>(at);
  }
  t.first[out] = static_cast<std::uint32_t>(t.w.size());
  return t;
}

// A run of outputs across and the source pixels they read.
struct Chunk {
  std::uint32_t x0, x1, lo, hi;
};

// The outputs across in chunks that read about 256 source pixels each (a multiple of eight
// outputs, so that only the last chunk has outputs left over from the eight at a time).
std::vector<Chunk> chunks_across(const AxisTaps& t, std::uint32_t in, std::uint32_t out) {
  const double per = 256.0 * out / in;
  const auto step = std::clamp<std::uint32_t>(static_cast<std::uint32_t>(per) & ~3u, 4, 256);
  std::vector<Chunk> chunks;
  for (std::uint32_t x0 = 0; x0 < out; x0 += step) {
    Chunk c{x0, std::min(out, x0 + step), t.start[x0], 0};
    for (std::uint32_t x = c.x0; x < c.x1; ++x) {
      c.lo = std::min(c.lo, t.start[x]);
      c.hi = std::max(c.hi, t.start[x] + t.count(x));
    }
    chunks.push_back(c);
  }
  return chunks;
}

// The separable triangle reduction (or enlargement) of 8-bit RGBA to out_w x out_h, in bands of
// output rows on the shared pool. A band reads its source rows once, a few at a time: each group
// is filtered across, and each filtered row is added at once, with its weight, to the band's
// output rows it reaches (in source order, so every output sums its rows in order as the plain
// two-pass form does). The rows a band shares with its neighbour are filtered by both. Each
// finished output row goes to emit(y, sums), sums being out_w RGBA values before rounding;
// rows are emitted from the pool's threads, each exactly once.
template <class Emit>
void reduce_triangle(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                     std::uint32_t out_w, std::uint32_t out_h, const Emit& emit) {
  const AxisTaps tx = triangle_taps(width, out_w);
  const AxisTaps ty = triangle_taps(height, out_h);
  const std::vector<Chunk> chunks = chunks_across(tx, width, out_w);
  const detail::TriangleForm& form = detail::triangle_form();
  const detail::TriangleTaps across_taps{tx.start.data(), tx.first.data(), tx.w.data()};
  std::uint32_t widest = 0;
  for (const Chunk& c : chunks) widest = std::max(widest, c.hi - c.lo);
  const std::size_t row_floats = static_cast<std::size_t>(out_w) * 4;
  const std::size_t line_floats = static_cast<std::size_t>(widest) * 4 * form.rows;
  support::parallel_rows(out_h, [&](std::uint32_t y0, std::uint32_t y1) {
    std::uint32_t r0 = ty.start[y0], r1 = 0;
    for (std::uint32_t y = y0; y < y1; ++y) {
      r0 = std::min(r0, ty.start[y]);
      r1 = std::max(r1, ty.start[y] + ty.count(y));
    }
    const std::size_t band_floats = (y1 - y0) * row_floats;
    using tool_common::ThreadArena;
    ThreadArena arena(ThreadArena::need<float>(line_floats) +
                      ThreadArena::need<float>(form.rows * row_floats) +
                      ThreadArena::need<float>(band_floats));
    float* line = arena.take<float>(line_floats);
    float* filtered = arena.take<float>(form.rows * row_floats);
    float* sums = arena.take<float>(band_floats);
    std::fill_n(sums, band_floats, 0.0f);
    const std::uint8_t* rows[detail::kMaxGroupRows] = {};
    float* across[detail::kMaxGroupRows] = {};
    for (std::uint32_t q = 0; q < form.rows; ++q) across[q] = filtered + q * row_floats;
    for (std::uint32_t r = r0; r < r1; r += form.rows) {
      // Past the band's last row the group repeats its first row; those sums are not used.
      for (std::uint32_t q = 0; q < form.rows; ++q) {
        rows[q] = rgba.data() + static_cast<std::size_t>(r + q < r1 ? r + q : r) * width * 4;
      }
      for (const Chunk& c : chunks) {
        form.spread(rows, c.lo, c.hi, line);
        form.horizontal(line, c.lo, across_taps, c.x0, c.x1, across);
      }
      for (std::uint32_t q = 0; q < form.rows && r + q < r1; ++q) {
        const std::uint32_t src = r + q;
        for (std::uint32_t y = y0; y < y1; ++y) {
          if (src < ty.start[y] || src >= ty.start[y] + ty.count(y)) continue;
          const float w = ty.w[ty.first[y] + (src - ty.start[y])];
          form.accumulate(sums + (y - y0) * row_floats, across[q], w, row_floats);
        }
      }
    }
    for (std::uint32_t y = y0; y < y1; ++y) emit(y, sums + (y - y0) * row_floats);
  });
}

std::uint8_t to_byte(float v) {
  return static_cast<std::uint8_t>(std::clamp(std::round(v), 0.0f, 255.0f));
}

// The detector's input into `tensor` (3 side x side floats): the reduced photo's blue, green and
// red bytes in the top left, zero elsewhere. The buffer is checked by the caller.
void fill_yunet_input(std::span<const std::uint8_t> rgba, std::uint32_t width, std::uint32_t height,
                      const YunetGeometry& g, std::span<float> tensor) {
  const std::size_t side = g.side, plane = side * side;
  if (width == 0 || height == 0) {
    std::fill(tensor.begin(), tensor.end(), 0.0f);
    return;
  }
  for (std::size_t c = 0; c < 3; ++c) {
    std::fill(tensor.begin() + c * plane + g.nh * side, tensor.begin() + (c + 1) * plane, 0.0f);
  }
  reduce_triangle(rgba, width, height, g.nw, g.nh, [&](std::uint32_t y, const float* sums) {
    float* blue = tensor.data() + y * side;
    float* green = blue + plane;
    float* red = green + plane;
    for (std::uint32_t x = 0; x < g.nw; ++x) {
      red[x] = to_byte(sums[4 * x]);
      green[x] = to_byte(sums[4 * x + 1]);
      blue[x] = to_byte(sums[4 * x + 2]);
    }
    std::fill(blue + g.nw, blue + side, 0.0f);
    std::fill(green + g.nw, green + side, 0.0f);
    std::fill(red + g.nw, red + side, 0.0f);
  });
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
  reduce_triangle(rgba, width, height, out_w, out_h, [&](std::uint32_t y, const float* sums) {
    std::uint8_t* dst = out.data() + static_cast<std::size_t>(y) * out_w * 4;
    for (std::size_t k = 0; k < static_cast<std::size_t>(out_w) * 4; ++k) dst[k] = to_byte(sums[k]);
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
  std::vector<float> tensor(static_cast<std::size_t>(3) * side * side);
  fill_yunet_input(rgba, width, height, yunet_geometry(width, height, side), tensor);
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
  // The input lives in the scratch pool: the next call finds its pages already there.
  const YunetGeometry g = yunet_geometry(width, height, side);
  tool_common::Scratch<float> input(static_cast<std::size_t>(3) * side * side);
  fill_yunet_input(rgba, width, height, g, input.span());
  const std::int64_t s64 = side;
  const InputTensor tensor{"input", {1, 3, s64, s64}, input.span()};
  const RunOutputs outputs =
      ZAVREN_TRY(run_timed(entry->session, std::span(&tensor, 1), clock,
                           "YuNet tensor error: ", "YuNet inference error: "));
  const YunetOutputLookup lookup =
      [&](const std::string& name) -> Result<std::span<const float>, EngineError> {
    const std::optional<std::size_t> at = outputs.find(name);
    if (!at) return Err(EngineError::Gpu("YuNet missing " + name));
    auto values = outputs.floats(*at);
    if (!values)
      return Err(EngineError::Gpu("YuNet extract " + name + ": " + values.error().text()));
    return values.value();
  };
  std::vector<FaceCandidate> raw = ZAVREN_TRY(decode_yunet_outputs(lookup, g));
  provider = entry->provider;
  return select_faces(std::move(raw));
}

}  // namespace zavren::provider_onnx_local
