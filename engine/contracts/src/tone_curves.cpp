#include "zavren/contracts/tone_curves.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "section_scaling.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/sanitize.hpp"
#include "zavren/contracts/tone_curves_json.hpp"

namespace zavren::contracts {

namespace {

// Every tolerance and constant below is a 32-bit float: the tables must come out bit for bit
// the same on every build, so no step widens to double.
constexpr float kIdentityTolerance = 1e-3f;
constexpr float kShortcutTolerance = 1e-4f;
constexpr float kMinSegmentWidth = 1e-5f;
constexpr float kFlatSlope = 1e-6f;

float input_level(int i) {
  return static_cast<float>(i) / 255.0f;
}

bool curve_is_identity(const CurvePoints& points) {
  return std::all_of(points.begin(), points.end(), [](const CurvePoint& p) {
    return std::fabs(p[0] - p[1]) < kIdentityTolerance;
  });
}

// Exactly the diagonal from (0, 0) to (1, 1), up to rounding noise.
bool is_identity_pair(const CurvePoints& p) {
  return p.size() == 2 && std::fabs(p[0][0]) < kShortcutTolerance &&
         std::fabs(p[0][1]) < kShortcutTolerance &&
         std::fabs(p[1][0] - 1.0f) < kShortcutTolerance &&
         std::fabs(p[1][1] - 1.0f) < kShortcutTolerance;
}

CurvePoints scaled_curve(const CurvePoints& points, float t) {
  CurvePoints out = prepare_curve_points(points);
  for (CurvePoint& p : out) p[1] = (p[1] - p[0]) * t + p[0];
  return out;
}

}  // namespace

CurvePoints prepare_curve_points(std::span<const CurvePoint> points) {
  CurvePoints out;
  out.reserve(points.size());
  // A point with a NaN coordinate carries no level to interpolate and would break the ordering
  // of the sort below; it is left out.
  for (const CurvePoint& p : points) {
    if (!std::isnan(p[0]) && !std::isnan(p[1])) out.push_back(p);
  }
  if (out.size() < 2) return identity_curve_points();
  for (CurvePoint& p : out) {
    p[0] = clamp_or_default(p[0], 0.0f, 1.0f, 0.0f);
    p[1] = clamp_or_default(p[1], 0.0f, 1.0f, 0.0f);
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const CurvePoint& a, const CurvePoint& b) { return a[0] < b[0]; });
  return out;
}

namespace {

// The monotone cubic Hermite curve through prepared points (at least two, ascending x); flat
// outside the span of its points.
class MonotoneCurve {
 public:
  explicit MonotoneCurve(CurvePoints points) : p_(std::move(points)) {
    const std::size_t n = p_.size() - 1;  // number of segments, at least 1

    // Secant slope of each segment; equal x would divide by zero, hence the width floor.
    std::vector<float> d(n);
    for (std::size_t k = 0; k < n; ++k) {
      d[k] = (p_[k + 1][1] - p_[k][1]) / std::max(p_[k + 1][0] - p_[k][0], kMinSegmentWidth);
    }

    // Tangents: the mean of the neighbouring secants, 0 where the curve turns or flattens.
    m_.assign(n + 1, 0.0f);
    m_[0] = d[0];
    m_[n] = d[n - 1];
    for (std::size_t k = 1; k < n; ++k) {
      m_[k] = d[k - 1] * d[k] > 0.0f ? (d[k - 1] + d[k]) * 0.5f : 0.0f;
    }

    // Limit the tangents so that each segment stays monotone (no overshoot between points).
    for (std::size_t k = 0; k < n; ++k) {
      if (std::fabs(d[k]) < kFlatSlope) {
        m_[k] = 0.0f;
        m_[k + 1] = 0.0f;
        continue;
      }
      const float a = m_[k] / d[k];
      const float b = m_[k + 1] / d[k];
      const float s = a * a + b * b;
      if (s > 9.0f) {
        const float tau = 3.0f / std::sqrt(s);
        m_[k] = d[k] * (a * tau);
        m_[k + 1] = d[k] * (b * tau);
      }
    }
  }

  float at(float t) const {
    const std::size_t n = p_.size() - 1;
    if (t <= p_[0][0]) return p_[0][1];
    if (t >= p_[n][0]) return p_[n][1];
    // The first point at or beyond t; it lies after the first point because t > x_first.
    const auto after = std::lower_bound(p_.begin() + 1, p_.end(), t,
                                        [](const CurvePoint& q, float v) { return q[0] < v; });
    const std::size_t k = static_cast<std::size_t>(after - p_.begin());

    const float h = std::max(p_[k][0] - p_[k - 1][0], kMinSegmentWidth);
    const float u = std::clamp((t - p_[k - 1][0]) / h, 0.0f, 1.0f);
    const float u2 = u * u;
    const float u3 = u2 * u;
    const float h00 = 2.0f * u3 - 3.0f * u2 + 1.0f;
    const float h10 = u3 - 2.0f * u2 + u;
    const float h01 = 3.0f * u2 - 2.0f * u3;
    const float h11 = u3 - u2;
    const float v = h00 * p_[k - 1][1] + h10 * h * m_[k - 1] + h01 * p_[k][1] + h11 * h * m_[k];
    return std::clamp(v, 0.0f, 1.0f);
  }

 private:
  CurvePoints p_;
  std::vector<float> m_;
};

}  // namespace

ToneCurveLut build_tone_curve_lut(std::span<const CurvePoint> input) {
  CurvePoints p = prepare_curve_points(input);
  ToneCurveLut lut{};
  if (is_identity_pair(p)) {
    for (int i = 0; i < 256; ++i) lut[i] = input_level(i);
    return lut;
  }
  const MonotoneCurve curve(std::move(p));
  for (int i = 0; i < 256; ++i) lut[i] = curve.at(input_level(i));
  return lut;
}

std::vector<float> sample_tone_curve(std::span<const CurvePoint> points,
                                     std::span<const float> inputs) {
  std::vector<float> out;
  out.reserve(inputs.size());
  CurvePoints p = prepare_curve_points(points);
  if (is_identity_pair(p)) {
    for (float t : inputs) out.push_back(std::isnan(t) ? 0.0f : std::clamp(t, 0.0f, 1.0f));
    return out;
  }
  const MonotoneCurve curve(std::move(p));
  for (float t : inputs) out.push_back(curve.at(std::isnan(t) ? 0.0f : t));
  return out;
}

bool ToneCurves::is_identity() const {
  return curve_is_identity(rgb) && curve_is_identity(red) && curve_is_identity(green) &&
         curve_is_identity(blue);
}

CurvePoints bounded_curve_points(CurvePoints points) {
  if (points.size() <= kMaxCurvePoints) return points;
  CurvePoints prepared = prepare_curve_points(points);
  if (prepared.size() <= kMaxCurvePoints) return prepared;
  CurvePoints kept;
  kept.reserve(kMaxCurvePoints);
  const std::size_t last = prepared.size() - 1;
  for (std::size_t i = 0; i < kMaxCurvePoints; ++i) {
    kept.push_back(prepared[(i * last + (kMaxCurvePoints - 1) / 2) / (kMaxCurvePoints - 1)]);
  }
  return kept;
}

ToneCurves ToneCurves::sanitized() const {
  return ToneCurves{prepare_curve_points(rgb), prepare_curve_points(red),
                    prepare_curve_points(green), prepare_curve_points(blue)};
}

ToneCurves ToneCurves::scaled(float intensity) const {
  const float t = detail::section_intensity(intensity);
  return ToneCurves{scaled_curve(rgb, t), scaled_curve(red, t), scaled_curve(green, t),
                    scaled_curve(blue, t)};
}

}  // namespace zavren::contracts

namespace zavren::contracts::json {

template struct RecordIo<ToneCurves>;

}  // namespace zavren::contracts::json
