/*
 * Builds a fast encoder from linear RGB to the bytes of a display profile, then runs it row by
 * row. Setup joins the two profiles' colorant matrices into one and samples each inverted display
 * curve into a byte table; any profile that does not fit this model gives no encoder. Encoding is
 * then a matrix product and three lookups per pixel, with a vector routine finding table positions
 * where it can and a plain loop finishing the row.
 */
#include "matrix_shaper.hpp"

#include <algorithm>
#include <cmath>

#include "lcms_handles.hpp"
#include "matrix_shaper_rows.hpp"

namespace zavren::color_mgmt::detail {

namespace {

using Matrix = std::array<double, 9>;

// The colorants of a profile as the columns of its RGB → XYZ (D50) matrix.
std::optional<Matrix> colorant_matrix(cmsHPROFILE profile) {
  const cmsTagSignature tags[3] = {cmsSigRedColorantTag, cmsSigGreenColorantTag,
                                   cmsSigBlueColorantTag};
  Matrix m{};
  for (int c = 0; c < 3; ++c) {
    const auto* xyz = static_cast<const cmsCIEXYZ*>(cmsReadTag(profile, tags[c]));
    if (xyz == nullptr) return std::nullopt;
    m[0 * 3 + c] = xyz->X;
    m[1 * 3 + c] = xyz->Y;
    m[2 * 3 + c] = xyz->Z;
  }
  return m;
}

std::optional<Matrix> inverse(const Matrix& m) {
  const double det = m[0] * (m[4] * m[8] - m[5] * m[7]) - m[1] * (m[3] * m[8] - m[5] * m[6]) +
                     m[2] * (m[3] * m[7] - m[4] * m[6]);
  // A determinant near zero means the colorants do not span three dimensions, so there is no
  // usable inverse. The test also stops NaN and infinity from reaching the division below.
  if (!std::isfinite(det) || std::abs(det) < 1e-12) return std::nullopt;
  const double k = 1.0 / det;
  return Matrix{(m[4] * m[8] - m[5] * m[7]) * k, (m[2] * m[7] - m[1] * m[8]) * k,
                (m[1] * m[5] - m[2] * m[4]) * k, (m[5] * m[6] - m[3] * m[8]) * k,
                (m[0] * m[8] - m[2] * m[6]) * k, (m[2] * m[3] - m[0] * m[5]) * k,
                (m[3] * m[7] - m[4] * m[6]) * k, (m[1] * m[6] - m[0] * m[7]) * k,
                (m[0] * m[4] - m[1] * m[3]) * k};
}

bool is_rgb_matrix_shaper(cmsHPROFILE profile) {
  return cmsGetColorSpace(profile) == cmsSigRgbData && cmsIsMatrixShaper(profile);
}

// A float in 0..1 packed into a byte as Little CMS packs float results: rounded to 16 bits,
// then 16 → 8 bits.
std::uint8_t pack_byte(double v) {
  double d = v * 65535.0 + 0.5;
  d = d < 0.0 ? 0.0 : (d > 65535.0 ? 65535.0 : d);
  const auto word = static_cast<std::uint32_t>(d);
  // An integer form of dividing by 257 with rounding. The largest word, 65535, gives
  // 4,286,578,943, which still fits in 32 bits, and shifts down to 255; 32896 gives 128.
  return static_cast<std::uint8_t>(((word * 65281u + 8388608u) >> 24) & 0xFFu);
}

}  // namespace

std::optional<MatrixShaperEncoder> MatrixShaperEncoder::from_profiles(cmsHPROFILE linear_source,
                                                                      cmsHPROFILE display) {
  if (!is_rgb_matrix_shaper(linear_source) || !is_rgb_matrix_shaper(display)) return std::nullopt;
  const cmsTagSignature trc[3] = {cmsSigRedTRCTag, cmsSigGreenTRCTag, cmsSigBlueTRCTag};
  // encode_row applies no source curve, so a source with any curve other than a straight line
  // would come out wrong and is turned down here.
  for (const auto tag : trc) {
    const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(linear_source, tag));
    if (curve == nullptr || !cmsIsToneCurveLinear(curve)) return std::nullopt;
  }
  const auto src = colorant_matrix(linear_source);
  const auto dst = colorant_matrix(display);
  if (!src || !dst) return std::nullopt;
  const auto dst_inverse = inverse(*dst);
  if (!dst_inverse) return std::nullopt;
  MatrixShaperEncoder out;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      double sum = 0.0;
      // Source RGB goes to XYZ first and then to display RGB, so the display's inverse stands on
      // the left of the product.
      for (int k = 0; k < 3; ++k) sum += (*dst_inverse)[r * 3 + k] * (*src)[k * 3 + c];
      out.matrix_[r * 3 + c] = static_cast<float>(sum);
    }
  }
  for (int c = 0; c < 3; ++c) {
    const auto* curve = static_cast<const cmsToneCurve*>(cmsReadTag(display, trc[c]));
    if (curve == nullptr) return std::nullopt;
    // The curve read from the tag belongs to the profile and is not freed here; the reversed one
    // is new and owned by the wrapper.
    Curve reversed(cmsReverseToneCurve(curve));
    if (!reversed) return std::nullopt;
    auto& table = out.tables_[c];
    // One entry more than kSteps, because a linear value of 1.0 looks up index 65535 itself.
    table.resize(kSteps + 1);
    for (std::uint32_t i = 0; i <= kSteps; ++i) {
      const float linear = static_cast<float>(i) / static_cast<float>(kSteps);
      table[i] = pack_byte(cmsEvalToneCurveFloat(reversed.get(), linear));
    }
  }
  return out;
}

void MatrixShaperEncoder::encode_row(const float* in, std::uint8_t* out_rgba,
                                     std::uint32_t width) const {
  const std::array<float, 9> m = matrix_;
  const std::uint8_t* tr = tables_[0].data();
  const std::uint8_t* tg = tables_[1].data();
  const std::uint8_t* tb = tables_[2].data();
  // The vector form finds the table positions of a chunk of pixels, the lookups follow; the
  // pixels it leaves at the row's end take the plain loop below.
  if (const MatrixShaperPositions positions = matrix_shaper_positions()) {
    constexpr std::uint32_t kChunk = 256;
    std::uint16_t pr[kChunk], pg[kChunk], pb[kChunk];
    while (width > 0) {
      const std::uint32_t done = positions(m.data(), in, pr, pg, pb, std::min(width, kChunk));
      // Zero means the plain form or a rest shorter than one vector. With 8 lanes, a width of 300
      // runs as 256, 40 and 0, and the pointers and width then stand at the last 4 pixels for the
      // plain loop.
      if (done == 0) break;
      for (std::uint32_t x = 0; x < done; ++x, out_rgba += 4) {
        out_rgba[0] = tr[pr[x]];
        out_rgba[1] = tg[pg[x]];
        out_rgba[2] = tb[pb[x]];
      }
      in += std::size_t{done} * 3;
      width -= done;
    }
  }
  auto index = [](float v) {
    // Clamped to 0..1 (NaN to 0), then the nearest of the 65,536 steps.
    const float c = v > 0.0f ? (v < 1.0f ? v : 1.0f) : 0.0f;
    // An input of 1.0 gives 65535.5, which truncates to 65535, the last table entry; 0.5 gives
    // 32768.
    return static_cast<std::uint32_t>(c * static_cast<float>(kSteps) + 0.5f);
  };
  for (std::uint32_t x = 0; x < width; ++x, in += 3, out_rgba += 4) {
    // The library reads float RGB input clipped to 0..1.
    const float r = in[0] > 0.0f ? (in[0] < 1.0f ? in[0] : 1.0f) : 0.0f;
    const float g = in[1] > 0.0f ? (in[1] < 1.0f ? in[1] : 1.0f) : 0.0f;
    const float b = in[2] > 0.0f ? (in[2] < 1.0f ? in[2] : 1.0f) : 0.0f;
    out_rgba[0] = tr[index(m[0] * r + m[1] * g + m[2] * b)];
    out_rgba[1] = tg[index(m[3] * r + m[4] * g + m[5] * b)];
    out_rgba[2] = tb[index(m[6] * r + m[7] * g + m[8] * b)];
  }
}

}  // namespace zavren::color_mgmt::detail
