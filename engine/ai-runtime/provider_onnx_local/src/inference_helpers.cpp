/*
 * Turns raw model output and tool text into plain values. Face boxes and points given as fractions
 * of the image become crops in pixels, float buffers are filtered, scaled or packed into bytes,
 * strided arrays are flattened, and a GPU listing is reduced to one reading. The functions keep no
 * state between calls and return new values, so they can be used in any order.
 */
#include "zavren/provider_onnx_local/inference_helpers.hpp"

#include <cmath>
#include <cstdlib>

namespace zavren::provider_onnx_local {

namespace {

// The larger of two scaled sizes; a NaN operand is passed over.
float max_size(float a, float b) {
  if (std::isnan(b)) return a;
  // A NaN in a makes the comparison false and so yields b, which is why only b needs a test of its
  // own.
  return a > b ? a : b;
}

}  // namespace

std::vector<AlignedFaceCrop> face_aligned_crops(std::span<const RawFaceDetection> detections,
                                                float width, float height) {
  std::vector<AlignedFaceCrop> out;
  out.reserve(detections.size());
  for (const RawFaceDetection& d : detections) {
    // The two points are scaled to pixels before the angle is taken, because fractions of a
    // non-square image distort it. In a 200 by 100 image, points (0.4, 0.4) and (0.6, 0.5) give dx
    // 40 and dy 10, a roll of about 0.245 radians; the raw fractions would give about 0.464.
    const float dx = (d[6] - d[4]) * width;
    const float dy = (d[7] - d[5]) * height;
    AlignedFaceCrop c;
    // Points that lie 2 pixels or less apart, summed over both axes, say too little about
    // direction, so the crop stays upright. A NaN coordinate fails the comparison and also gives
    // 0.
    c.roll = std::fabs(dx) + std::fabs(dy) > 2.0f ? std::atan2(dy, dx) : 0.0f;
    c.cx = d[0] * width + 0.5f * (d[2] * width);
    c.cy = d[1] * height + 0.48f * (d[3] * height);
    // The longer side in pixels sets the crop: a box of 100 by 150 gives a side of 240.
    c.side = 1.6f * max_size(d[2] * width, d[3] * height);
    c.score = d[14];
    out.push_back(c);
  }
  return out;
}

std::vector<FaceContextCrop> face_context_crops(std::span<const FaceBox> boxes, float width,
                                                float height) {
  std::vector<FaceContextCrop> out;
  out.reserve(boxes.size());
  for (const FaceBox& b : boxes) {
    FaceContextCrop c;
    c.cx = (b[0] + 0.5f * b[2]) * width;
    c.cy = (b[1] + 0.42f * b[3]) * height;
    // The wider factor takes in more of the surroundings than the aligned crop: the same 100 by
    // 150 box gives 360 here.
    c.side = 2.4f * max_size(b[2] * width, b[3] * height);
    out.push_back(c);
  }
  return out;
}

std::vector<float> collect_finite_values(std::span<const float> values) {
  std::vector<float> out;
  out.reserve(4);
  for (float v : values) {
    if (std::isfinite(v)) out.push_back(v);
  }
  return out;
}

std::vector<float> normalize_to_unit_range(std::span<const float> values, float low, float range) {
  std::vector<float> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    // With low 10 and range 20, 25 becomes 0.75 and 40 is clamped to 1. NaN is passed through on
    // purpose, since fmax and fmin would otherwise replace it with a bound.
    const float q = (values[i] - low) / range;
    out[i] = std::isnan(q) ? q : std::fmin(1.0f, std::fmax(0.0f, q));
  }
  return out;
}

std::vector<std::uint8_t> floats_to_bytes(std::span<const float> values) {
  std::vector<std::uint8_t> out(values.size());
  for (std::size_t i = 0; i < values.size(); ++i) {
    const float v = std::round(values[i] * 255.0f);
    // The bounds are tested before the cast, because converting a float outside the target's range
    // is undefined. NaN becomes 0, and 0.5 gives 127.5, which rounds to 128.
    out[i] = std::isnan(v) ? 0 : v <= 0.0f ? 0 : v >= 255.0f ? 255 : static_cast<std::uint8_t>(v);
  }
  return out;
}

bool is_row_major_contiguous(std::span<const std::size_t> shape,
                             std::span<const std::ptrdiff_t> strides) {
  if (shape.size() != strides.size()) return false;
  // An array with an empty axis has no elements to read, so its strides do not matter.
  for (std::size_t s : shape) {
    if (s == 0) return true;
  }
  std::ptrdiff_t p = 1;
  // Walks from the innermost axis outwards with p as the stride a packed array would have: shape
  // {2, 3, 4} needs strides 12, 4 and 1, counted in elements. An axis of length 1 is never stepped
  // along, so its stride is ignored.
  for (std::size_t k = shape.size(); k-- > 0;) {
    const bool last = k + 1 == shape.size();
    if (last) {
      if (shape[k] != 1 && strides[k] != 1) return false;
    } else if (shape[k] != 1 && strides[k] != p) {
      return false;
    }
    p *= static_cast<std::ptrdiff_t>(shape[k]);
  }
  return true;
}

std::vector<float> dyn_array_to_vec(const float* data, std::span<const std::size_t> shape,
                                    std::span<const std::ptrdiff_t> strides) {
  // An empty shape leaves the count at 1, which is a single scalar.
  std::size_t count = 1;
  for (std::size_t s : shape) count *= s;
  std::vector<float> out;
  if (count == 0) return out;
  if (is_row_major_contiguous(shape, strides)) {
    out.assign(data, data + count);
    return out;
  }
  out.reserve(count);
  std::vector<std::size_t> index(shape.size(), 0);
  for (std::size_t n = 0; n < count; ++n) {
    // The offset is signed, so negative strides work as long as data points at the element whose
    // indices are all 0.
    std::ptrdiff_t offset = 0;
    for (std::size_t k = 0; k < shape.size(); ++k) {
      offset += static_cast<std::ptrdiff_t>(index[k]) * strides[k];
    }
    out.push_back(data[offset]);
    // Advances the index like an odometer, last axis first: for shape {2, 3}, (0, 2) wraps to (1,
    // 0). This yields row-major order whatever the strides are.
    for (std::size_t k = shape.size(); k-- > 0;) {
      if (++index[k] < shape[k]) break;
      index[k] = 0;
    }
  }
  return out;
}

namespace {

// The length of a Unicode white-space character at the start of `s` (0 when there is none).
std::size_t white_space_at(std::string_view s) {
  if (s.empty()) return 0;
  const auto c0 = static_cast<unsigned char>(s[0]);
  if (c0 == ' ' || (c0 >= 0x09 && c0 <= 0x0D)) return 1;
  if (c0 == 0xC2 && s.size() >= 2) {
    const auto c1 = static_cast<unsigned char>(s[1]);
    if (c1 == 0x85 || c1 == 0xA0) return 2;
  }
  if (c0 == 0xE1 && s.size() >= 3 && static_cast<unsigned char>(s[1]) == 0x9A &&
      static_cast<unsigned char>(s[2]) == 0x80) {
    return 3;  // U+1680
  }
  if (c0 == 0xE2 && s.size() >= 3) {
    const auto c1 = static_cast<unsigned char>(s[1]);
    const auto c2 = static_cast<unsigned char>(s[2]);
    if (c1 == 0x80 && ((c2 >= 0x80 && c2 <= 0x8A) || c2 == 0xA8 || c2 == 0xA9 || c2 == 0xAF)) {
      return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
    }
    if (c1 == 0x81 && c2 == 0x9F) return 3;  // U+205F
  }
  if (c0 == 0xE3 && s.size() >= 3 && static_cast<unsigned char>(s[1]) == 0x80 &&
      static_cast<unsigned char>(s[2]) == 0x80) {
    return 3;  // U+3000
  }
  return 0;
}

std::string_view trim_unicode(std::string_view s) {
  while (std::size_t n = white_space_at(s)) s.remove_prefix(n);
  for (;;) {
    bool trimmed = false;
    // The end is tried with 1, 2 and 3 bytes, and a match must cover the whole tail. For a
    // trailing U+00A0 (C2 A0) the single byte A0 does not match, but the pair does, so no
    // character is cut in half.
    for (std::size_t len = 1; len <= 3 && len <= s.size(); ++len) {
      if (white_space_at(s.substr(s.size() - len)) == len) {
        s.remove_suffix(len);
        trimmed = true;
        break;
      }
    }
    if (!trimmed) return s;
  }
}

std::optional<std::uint32_t> parse_u32(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  // Ten digits reach at most 9999999999, which fits in 64 bits, so the sum cannot overflow before
  // the 32-bit limit is checked.
  if (s.empty() || s.size() > 10) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (v > 0xFFFFFFFFull) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

}  // namespace

std::vector<std::string> collect_split_parts(std::string_view text, char separator) {
  std::vector<std::string> out;
  for (;;) {
    const std::size_t at = text.find(separator);
    // Empty parts are kept so that positions stay meaningful: n separators always give n + 1
    // parts, and an empty text gives one empty part.
    out.emplace_back(trim_unicode(text.substr(0, at)));
    if (at == std::string_view::npos) break;
    text.remove_prefix(at + 1);
  }
  return out;
}

std::optional<GpuMemoryReading> choose_gpu_from_query(std::string_view output) {
  std::optional<GpuMemoryReading> best;
  while (!output.empty()) {
    std::size_t end = output.find('\n');
    std::string_view line = output.substr(0, end);
    output.remove_prefix(end == std::string_view::npos ? output.size() : end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    const std::vector<std::string> parts = collect_split_parts(line);
    // Lines without a readable third field are skipped rather than failing the whole query.
    if (parts.size() < 3 || parts[2].empty()) continue;
    const auto total = parse_u32(parts[2]);
    if (!total) continue;
    // The largest total wins, and a tie keeps the earlier line. The second field may be unreadable
    // without losing the line; its reading is then left empty.
    if (!best || *total > best->total_mb) {
      best = GpuMemoryReading{parts[0], parse_u32(parts[1]), *total};
    }
  }
  return best;
}

}  // namespace zavren::provider_onnx_local
