/*
 * Reads a TIFF-structured camera profile from bytes and turns its matrices and tone curve into a
 * per-pixel colour correction. cached_dcp_profile goes through the shared cache to
 * parse_dcp_profile. rendering_matrix then combines the parsed matrices with the decoder's own
 * camera matrix, and apply runs the result and the curve on one linear sRGB pixel. A bad header is
 * an error, but a bad directory entry is skipped and unusable matrices give the identity, so a
 * damaged profile degrades to no correction.
 */
#include "zavren/optics_db/dcp_profile.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <vector>

#include "file_cache.hpp"
#include "zavren/contracts/tone_curves.hpp"
#include "zavren/raw_io/file_access.hpp"

namespace zavren::optics_db {
namespace {

constexpr std::uint16_t kProfileName = 50936;
constexpr std::uint16_t kToneCurve = 50940;
constexpr std::uint16_t kColorMatrix1 = 50721;
constexpr std::uint16_t kColorMatrix2 = 50722;
constexpr std::uint16_t kForwardMatrix1 = 50964;
constexpr std::uint16_t kForwardMatrix2 = 50965;
// Tone-curve points kept from one file. Real curves have up to a few thousand points; without a
// limit a directory of 65535 ProfileToneCurve entries that all point at the same large array
// would collect billions of points.
constexpr std::size_t kMaxCurvePoints = 1u << 16;
// Longest profile name read; the rest of a longer one is left out. Every one of 65535 entries may
// name the same megabytes of the file.
constexpr std::uint32_t kMaxNameBytes = 4096;

// Reads integers in the file's byte order. u16 and u32 do no bounds check, so the range must be
// proved first, with has or a size test.
struct Reader {
  std::span<const std::uint8_t> d;
  bool little;
  bool has(std::uint64_t off, std::uint64_t len) const {
    // Subtracting instead of adding off and len keeps a huge value from wrapping. The first test
    // makes the subtraction valid: with 100 bytes, offset 96 and length 4 pass, length 5 fails.
    return off <= d.size() && len <= d.size() - off;
  }
  std::uint16_t u16(std::uint64_t o) const {
    return little ? static_cast<std::uint16_t>(d[o] | (d[o + 1] << 8))
                  : static_cast<std::uint16_t>((d[o] << 8) | d[o + 1]);
  }
  std::uint32_t u32(std::uint64_t o) const {
    // Each byte is widened before the shift, since a byte of 0x80 or more shifted by 24 would not
    // fit a signed int.
    return little ? (std::uint32_t{d[o]} | (std::uint32_t{d[o + 1]} << 8) |
                     (std::uint32_t{d[o + 2]} << 16) | (std::uint32_t{d[o + 3]} << 24))
                  : ((std::uint32_t{d[o]} << 24) | (std::uint32_t{d[o + 1]} << 16) |
                     (std::uint32_t{d[o + 2]} << 8) | std::uint32_t{d[o + 3]});
  }
};

// Trailing NULs go first because a TIFF string counts its terminator, which would otherwise shield
// the spaces before it.
std::string trim_name(std::string s) {
  while (!s.empty() && s.back() == '\0') s.pop_back();
  const auto ws = [](unsigned char c) { return c == ' ' || (c >= 9 && c <= 13); };
  std::size_t b = 0, e = s.size();
  while (b < e && ws(static_cast<unsigned char>(s[b]))) ++b;
  while (e > b && ws(static_cast<unsigned char>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

using M3 = std::array<std::array<double, 3>, 3>;
using V3 = std::array<double, 3>;

// Linear sRGB (D65) → CIE XYZ, and the Bradford adaptation of XYZ from D50 to D65.
constexpr M3 kSrgbToXyz = {{{0.4124564, 0.3575761, 0.1804375},
                            {0.2126729, 0.7151522, 0.0721750},
                            {0.0193339, 0.1191920, 0.9503041}}};
constexpr M3 kBradfordD50ToD65 = {{{0.9555766, -0.0230393, 0.0631636},
                                   {-0.0282895, 1.0099416, 0.0210077},
                                   {0.0122982, -0.0204830, 1.3299098}}};

// Matrix3 is row-major, so element (i, j) sits at i * 3 + j. The work is done in double to limit
// rounding in the inverse and the chained products.
M3 widen(const Matrix3& m) {
  M3 out;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) out[i][j] = m[i * 3 + j];
  }
  return out;
}

// Vectors are columns, so in multiply(a, b) the transform b acts first.
M3 multiply(const M3& a, const M3& b) {
  M3 out{};
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      for (int k = 0; k < 3; ++k) out[i][j] += a[i][k] * b[k][j];
    }
  }
  return out;
}

V3 times(const M3& m, const V3& v) {
  return {m[0][0] * v[0] + m[0][1] * v[1] + m[0][2] * v[2],
          m[1][0] * v[0] + m[1][1] * v[1] + m[1][2] * v[2],
          m[2][0] * v[0] + m[2][1] * v[1] + m[2][2] * v[2]};
}

M3 diagonal(const V3& v) {
  return {{{v[0], 0, 0}, {0, v[1], 0}, {0, 0, v[2]}}};
}

// Guards the values that are later divided by. NaN fails the comparisons and infinity shows up in
// the sum.
bool all_positive(const V3& v) {
  return v[0] > 1e-9 && v[1] > 1e-9 && v[2] > 1e-9 && std::isfinite(v[0] + v[1] + v[2]);
}

// Adjugate divided by the determinant. A determinant that is not finite or is nearly zero gives no
// result, which the caller must handle.
std::optional<M3> inverse(const M3& m) {
  const double det = m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                     m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                     m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
  if (!std::isfinite(det) || std::fabs(det) < 1e-12) return std::nullopt;
  M3 out;
  out[0][0] = (m[1][1] * m[2][2] - m[1][2] * m[2][1]) / det;
  out[0][1] = (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / det;
  out[0][2] = (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / det;
  out[1][0] = (m[1][2] * m[2][0] - m[1][0] * m[2][2]) / det;
  out[1][1] = (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / det;
  out[1][2] = (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / det;
  out[2][0] = (m[1][0] * m[2][1] - m[1][1] * m[2][0]) / det;
  out[2][1] = (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / det;
  out[2][2] = (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / det;
  return out;
}

// The curve, which maps linear values, sampled where the encoded levels i/255 fall in linear
// light and its outputs encoded again: the table the encoded pixel is looked up in.
std::array<float, 256> tone_curve_for_encoded_values(const contracts::CurvePoints& curve) {
  std::array<float, 256> linear_inputs;
  // Level 128, for example, is 0.502 encoded and about 0.216 in linear light, and the curve is
  // sampled there.
  for (int i = 0; i < 256; ++i) linear_inputs[i] = srgb_decode(static_cast<float>(i) / 255.0f);
  const std::vector<float> outputs = contracts::sample_tone_curve(curve, linear_inputs);
  std::array<float, 256> table;
  for (int i = 0; i < 256; ++i) table[i] = srgb_encode(outputs[i]);
  return table;
}

// The local static is built on the first call, and C++ makes that initialisation thread-safe.
FileCache<DcpProfile>& dcp_cache() {
  static FileCache<DcpProfile> cache("DCP cache");
  return cache;
}

}  // namespace

float srgb_decode(float c) {
  return c <= 0.04045f ? c / 12.92f : std::pow((c + 0.055f) / 1.055f, 2.4f);
}
float srgb_encode(float c) {
  // Negative input takes the linear branch, so pow never sees a negative base here.
  return c <= 0.0031308f ? c * 12.92f : 1.055f * std::pow(c, 0.41666666f) - 0.055f;
}

// Walks the first directory only. Entries with an unexpected type or count, or with data outside
// the buffer, are passed over and the rest still count.
Result<DcpProfile, EngineError> parse_dcp_profile(std::span<const std::uint8_t> d) {
  // Sixteen bytes cover the unchecked header reads below, which end at offset 7.
  if (d.size() < 16) return Err(EngineError::InvalidParameter("DCP file too small"));
  Reader r{d, true};
  if (d[0] == 'I' && d[1] == 'I') {
    r.little = true;
  } else if (d[0] == 'M' && d[1] == 'M') {
    r.little = false;
  } else {
    return Err(
        EngineError::InvalidParameter("Invalid DCP header (expected TIFF II or MM byte order)"));
  }
  const std::uint16_t magic = r.u16(2);
  // 42 is the ordinary TIFF magic and is accepted beside 0x4352.
  if (magic != 0x4352 && magic != 42) {
    char buf[48];
    std::snprintf(buf, sizeof buf, "Unrecognized DCP magic 0x%X", magic);
    return Err(EngineError::InvalidParameter(buf));
  }
  // Held in 64 bits so that adding to an offset near 4 GiB cannot wrap.
  const std::uint64_t ifd = r.u32(4);
  if (ifd + 2 > d.size()) return Err(EngineError::InvalidParameter("Invalid DCP IFD offset"));
  const std::uint32_t count = r.u16(ifd);
  DcpProfile p;
  contracts::CurvePoints curve;
  std::optional<std::array<float, 9>> forward, color;
  for (std::uint32_t i = 0; i < count; ++i) {
    // The directory is a 2-byte count followed by 12-byte entries: with ifd at 8, entry 2 starts
    // at 8 + 2 + 24 = 34.
    const std::uint64_t e = ifd + 2 + 12ull * i;
    // Later entries lie further on and would not fit either; what was read so far is kept.
    if (!r.has(e, 12)) break;
    const std::uint16_t tag = r.u16(e), type = r.u16(e + 2);
    const std::uint32_t n = r.u32(e + 4);
    const std::uint64_t value = r.u32(e + 8);
    if (tag == kProfileName && type == 2 && n >= 1) {
      // TIFF stores a value of up to four bytes in the entry itself, and otherwise an offset to
      // it.
      const std::uint64_t at = n <= 4 ? e + 8 : value;
      if (!r.has(at, n)) continue;
      std::string name = raw_io::utf8_lossy(std::string_view(
          reinterpret_cast<const char*>(d.data() + at), std::min(n, kMaxNameBytes)));
      name = trim_name(std::move(name));
      if (!name.empty()) p.name = std::move(name);
    } else if (tag == kToneCurve && type == 11 && n >= 4 && n % 2 == 0) {
      // At least four floats take 16 bytes, so the value field is always an offset here.
      if (!r.has(value, 4ull * n)) continue;
      // Points are x, y pairs. Several curve entries append to the same list, so the limit holds
      // for the whole file.
      for (std::uint32_t k = 0; k + 1 < n && curve.size() < kMaxCurvePoints; k += 2) {
        float xy[2];
        for (int j = 0; j < 2; ++j) {
          const std::uint32_t bits = r.u32(value + 4ull * (k + j));
          std::memcpy(&xy[j], &bits, 4);
          // std::clamp passes NaN through, hence the separate test.
          xy[j] = std::isnan(xy[j]) ? 0.0f : std::clamp(xy[j], 0.0f, 1.0f);
        }
        curve.push_back({xy[0], xy[1]});
      }
    } else if ((tag == kColorMatrix1 || tag == kColorMatrix2 || tag == kForwardMatrix1 ||
                tag == kForwardMatrix2) &&
               type == 10 && n >= 9) {
      // Nine signed rationals of 8 bytes each; values past the ninth are ignored.
      if (!r.has(value, 72)) continue;
      std::array<float, 9> m;
      for (int k = 0; k < 9; ++k) {
        const auto num = static_cast<std::int32_t>(r.u32(value + 8ull * k));
        const auto den = static_cast<std::int32_t>(r.u32(value + 8ull * k + 4));
        m[k] = den == 0 ? 0.0f : static_cast<float>(num) / static_cast<float>(den);
      }
      if (tag == kForwardMatrix1 || tag == kForwardMatrix2) {
        // The last forward matrix in the directory wins, whichever of the two tags it has.
        forward = m;
      } else if (!color || tag == kColorMatrix2) {
        // ColorMatrix2 wins in either order: it replaces a stored ColorMatrix1, and a ColorMatrix1
        // that comes later is ignored.
        color = m;
      }
    }
  }
  p.color_matrix = color;
  p.forward_matrix = forward;
  // A single point defines no curve, so the profile is then left without one.
  if (curve.size() >= 2) {
    p.tone_curve = tone_curve_for_encoded_values(curve);
    p.has_tone_curve = true;
  }
  return p;
}

// Chains linear sRGB to XYZ, to the decoder's balanced camera RGB, to XYZ as the profile sees it,
// and back to linear sRGB. A forward matrix is preferred to a colour matrix.
Matrix3 DcpProfile::rendering_matrix(const std::optional<Matrix3>& camera_xyz) const {
  if (!camera_xyz || !(forward_matrix || color_matrix)) return kIdentityMatrix3;
  const M3 to_xyz = kSrgbToXyz;
  // value() cannot fail: the constant matrix has a determinant of about 0.2.
  const M3 from_xyz = inverse(to_xyz).value();
  const M3 decoder = widen(*camera_xyz);
  // The decoder's camera RGB of a linear sRGB colour, white-balanced so that white is (1, 1, 1):
  // the step the decoder took, undone.
  const V3 decoder_white = times(multiply(decoder, to_xyz), {1, 1, 1});
  if (!all_positive(decoder_white)) return kIdentityMatrix3;
  const M3 to_camera =
      multiply(diagonal({1 / decoder_white[0], 1 / decoder_white[1], 1 / decoder_white[2]}),
               multiply(decoder, to_xyz));
  M3 to_profile_xyz;
  if (forward_matrix) {
    // White-balanced camera RGB → XYZ under D50, then adapted to the D65 white of sRGB.
    to_profile_xyz = multiply(kBradfordD50ToD65, widen(*forward_matrix));
  } else {
    // The profile's camera RGB for the same white, then its inverse back to XYZ.
    const M3 profile = widen(*color_matrix);
    const V3 profile_white = times(profile, times(to_xyz, {1, 1, 1}));
    if (!all_positive(profile_white)) return kIdentityMatrix3;
    const auto back = inverse(profile);
    if (!back) return kIdentityMatrix3;
    // The diagonal removes the white balance before the inverse: (1, 1, 1) becomes profile_white,
    // which maps back to the XYZ of sRGB white.
    to_profile_xyz = multiply(*back, diagonal(profile_white));
  }
  M3 rendering = multiply(from_xyz, multiply(to_profile_xyz, to_camera));
  // White stays white: a forward matrix that maps white a little off D50 is not a colour cast.
  const V3 white = times(rendering, {1, 1, 1});
  if (!all_positive(white)) return kIdentityMatrix3;
  for (int i = 0; i < 3; ++i) {
    // Each row now sums to 1, so every neutral grey keeps its value, not just white.
    for (int j = 0; j < 3; ++j) rendering[i][j] /= white[i];
  }
  Matrix3 out;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      out[i * 3 + j] = static_cast<float>(rendering[i][j]);
      // Narrowing to float can overflow, and one bad element discards the whole matrix.
      if (!std::isfinite(out[i * 3 + j])) return kIdentityMatrix3;
    }
  }
  return out;
}

// Takes linear sRGB and returns encoded sRGB; m is meant to come from rendering_matrix.
std::array<float, 3> DcpProfile::apply(const Matrix3& m, float r, float g, float b) const {
  std::array<float, 3> out;
  for (int i = 0; i < 3; ++i) {
    float c = m[i * 3] * r + m[i * 3 + 1] * g + m[i * 3 + 2] * b;
    c = std::clamp(c, 0.0f, 1.0f);
    // NaN survives the clamp above, so it is turned to black here.
    if (std::isnan(c)) c = 0.0f;
    out[i] = srgb_encode(c);
  }
  if (has_tone_curve) {
    for (float& c : out) {
      const float x = std::clamp(c, 0.0f, 1.0f) * 255.0f;
      // The cap keeps i + 1 inside the table. At c = 1, x is 255 and i is 254, so the fraction is
      // 1 and the result is entry 255.
      const int i = std::min(254, static_cast<int>(x));
      c = tone_curve[i] + (tone_curve[i + 1] - tone_curve[i]) * (x - static_cast<float>(i));
    }
  }
  return out;
}

// Failures to stat or read the file are worded here with the path; parse errors pass through
// unchanged.
Result<std::shared_ptr<const DcpProfile>, EngineError> cached_dcp_profile(std::string_view path) {
  return dcp_cache().get(
      path, kMaxDcpFileBytes,
      [](std::vector<std::uint8_t>&& bytes) { return parse_dcp_profile(bytes); },
      [&](const std::string& why) {
        return EngineError::Io("Failed reading .dcp profile " + std::string(path) + ": " + why);
      });
}

}  // namespace zavren::optics_db
