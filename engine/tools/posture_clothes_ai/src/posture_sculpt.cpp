#include "zavren/posture_clothes_ai/posture_sculpt.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "zavren/posture_clothes_ai/background_fill.hpp"
#include "zavren/posture_clothes_ai/dewrinkle.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/large_buffer.hpp"
#include "zavren/tool_common/scratch.hpp"

namespace zavren::posture_clothes_ai {

using contracts::AiPostureClothesSettings;
using contracts::ImageRgba8;
using contracts::ManualLiquifyState;
using provider_onnx_local::AiVisionMaskPack;
using support::parallel_rows;
using tool_common::Scratch;
using tool_common::smooth_unit;

namespace {

constexpr float kKeypointScore = 0.22f;

// (1 - q)^4 (4q + 1) inside the unit distance, 0 outside.
float falloff(float q) {
  if (!(q < 1.0f)) return 0.0f;
  const float a = 1.0f - q;
  return a * a * a * a * (4.0f * q + 1.0f);
}

float elliptical(float px, float py, BodyPoint o, float ax, float ay) {
  const float u = (px - o.x) / std::max(ax, 1.0f);
  const float v = (py - o.y) / std::max(ay, 1.0f);
  return std::sqrt(u * u + v * v);
}

bool passes(float slider) {
  return std::fabs(slider) > 0.5f;
}

// Rotation of l by theta, as an offset added to (dx, dy).
void add_rotation(float lx, float ly, float theta, float& dx, float& dy) {
  const float c = std::cos(theta);
  const float s = std::sin(theta);
  dx += lx * c - ly * s - lx;
  dy += ly * c + lx * s - ly;
}

// Keypoint k of the pose when it exists (index below `need`) with a usable score.
bool keypoint(const provider_onnx_local::AiBodyPose* pose, std::size_t k, std::size_t need, float w,
              float h, BodyPoint& out) {
  if (pose == nullptr || pose->keypoints.size() < need) return false;
  const auto& p = pose->keypoints[k];
  if (!(p[2] >= kKeypointScore)) return false;
  out = {p[0] * w, p[1] * h};
  return true;
}

template <class T>
const T* pick(const std::vector<T>& list, std::size_t index) {
  if (list.empty()) return nullptr;
  return index < list.size() ? &list[index] : &list.front();
}

// The liquify strokes with their pixel boxes, so a pixel outside a box skips the stroke (it
// would add nothing there).
struct PreparedLiquify {
  struct Stroke {
    const contracts::LiquifyStroke* stroke = nullptr;
    std::vector<BodyPoint> points;  // in pixels
    float radius = 0.0f;
    float amount = 0.0f;
    float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
  };
  struct Freeze {
    const contracts::FreezeStroke* stroke = nullptr;
    float radius = 0.0f;
    float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;  // normalised
  };
  bool active = false;
  float w = 0.0f;
  float h = 0.0f;
  std::vector<Stroke> strokes;
  std::vector<Freeze> freezes;
};

PreparedLiquify prepare_liquify(const ManualLiquifyState& l, float w, float h) {
  PreparedLiquify p;
  p.w = w;
  p.h = h;
  p.active = l.enabled && !l.strokes.empty();
  if (!p.active) return p;
  for (const auto& f : l.freeze_strokes) {
    if (f.points.empty()) continue;
    PreparedLiquify::Freeze pf;
    pf.stroke = &f;
    pf.radius = std::max(f.radius, 0.005f);
    pf.x0 = pf.y0 = INFINITY;
    pf.x1 = pf.y1 = -INFINITY;
    for (const auto& pt : f.points) {
      pf.x0 = std::min(pf.x0, pt[0] - pf.radius);
      pf.x1 = std::max(pf.x1, pt[0] + pf.radius);
      pf.y0 = std::min(pf.y0, pt[1] - pf.radius);
      pf.y1 = std::max(pf.y1, pt[1] + pf.radius);
    }
    p.freezes.push_back(std::move(pf));
  }
  const float diag = std::sqrt(w * w + h * h);
  for (const auto& s : l.strokes) {
    if (s.points.empty()) continue;
    PreparedLiquify::Stroke ps;
    ps.stroke = &s;
    ps.radius = std::max(s.radius * diag, 4.0f);
    ps.amount = std::clamp(s.strength / 100.0f, 0.01f, 1.0f);
    ps.x0 = ps.y0 = INFINITY;
    ps.x1 = ps.y1 = -INFINITY;
    for (const auto& pt : s.points) {
      const BodyPoint q{pt[0] * w, pt[1] * h};
      ps.points.push_back(q);
      ps.x0 = std::min(ps.x0, q.x - ps.radius);
      ps.x1 = std::max(ps.x1, q.x + ps.radius);
      ps.y0 = std::min(ps.y0, q.y - ps.radius);
      ps.y1 = std::max(ps.y1, q.y + ps.radius);
    }
    p.strokes.push_back(std::move(ps));
  }
  return p;
}

std::array<float, 2> liquify_offset(float x, float y, const PreparedLiquify& p) {
  if (!p.active) return {0.0f, 0.0f};
  float phi = 0.0f;
  const float nx = x / p.w;
  const float ny = y / p.h;
  for (const auto& f : p.freezes) {
    if (nx < f.x0 || nx > f.x1 || ny < f.y0 || ny > f.y1) continue;
    for (const auto& pt : f.stroke->points) {
      const float ddx = nx - pt[0];
      const float ddy = ny - pt[1];
      const float d = std::sqrt(ddx * ddx + ddy * ddy);
      if (!(d < f.radius)) continue;
      const float v = falloff(d / f.radius);
      phi = f.stroke->thaw ? std::max(phi - v, 0.0f) : std::max(phi, v);
    }
  }
  const float m = std::clamp(1.0f - phi, 0.0f, 1.0f);
  if (m <= 0.0001f) return {0.0f, 0.0f};
  float dx = 0.0f;
  float dy = 0.0f;
  for (const auto& s : p.strokes) {
    if (x < s.x0 || x > s.x1 || y < s.y0 || y > s.y1) continue;
    const float rho = s.radius;
    switch (s.stroke->mode) {
      case contracts::LiquifyToolMode::Push:
        for (std::size_t i = 1; i < s.points.size(); ++i) {
          const BodyPoint a = s.points[i - 1];
          const BodyPoint b = s.points[i];
          const float mx = (a.x + b.x) * 0.5f;
          const float my = (a.y + b.y) * 0.5f;
          const float d = std::sqrt((x - mx) * (x - mx) + (y - my) * (y - my));
          if (!(d < rho)) continue;
          const float wgt = falloff(d / rho) * s.amount * 0.65f;
          dx -= (b.x - a.x) * wgt;
          dy -= (b.y - a.y) * wgt;
        }
        break;
      case contracts::LiquifyToolMode::Bloat:
      case contracts::LiquifyToolMode::Pucker: {
        const float sign = s.stroke->mode == contracts::LiquifyToolMode::Bloat ? -1.0f : 1.0f;
        for (const BodyPoint q : s.points) {
          const float ux = x - q.x;
          const float uy = y - q.y;
          const float d = std::sqrt(ux * ux + uy * uy);
          if (!(d > 0.5f && d < rho)) continue;
          const float f = sign * falloff(d / rho) * s.amount * 0.24f;
          dx += ux * f;
          dy += uy * f;
        }
        break;
      }
      case contracts::LiquifyToolMode::Reconstruct:
        for (const BodyPoint q : s.points) {
          const float d = std::sqrt((x - q.x) * (x - q.x) + (y - q.y) * (y - q.y));
          if (!(d < rho)) continue;
          const float k = std::clamp(1.0f - falloff(d / rho) * s.amount, 0.0f, 1.0f);
          dx *= k;
          dy *= k;
        }
        break;
    }
  }
  return {dx * m, dy * m};
}

// Bilinear sample of a w × h float plane at a pixel position clamped to the plane.
float sample_plane(const Scratch<float>& plane, std::uint32_t w, std::uint32_t h, float x,
                   float y) {
  x = std::clamp(x, 0.0f, static_cast<float>(w - 1));
  y = std::clamp(y, 0.0f, static_cast<float>(h - 1));
  if (std::isnan(x)) x = 0.0f;
  if (std::isnan(y)) y = 0.0f;
  const auto x0 = static_cast<std::uint32_t>(x);
  const auto y0 = static_cast<std::uint32_t>(y);
  const std::uint32_t x1 = std::min(x0 + 1, w - 1);
  const std::uint32_t y1 = std::min(y0 + 1, h - 1);
  const float tx = x - static_cast<float>(x0);
  const float ty = y - static_cast<float>(y0);
  const float* r0 = plane.data() + std::size_t{y0} * w;
  const float* r1 = plane.data() + std::size_t{y1} * w;
  return r0[x0] * (1 - tx) * (1 - ty) + r0[x1] * tx * (1 - ty) + r1[x0] * (1 - tx) * ty +
         r1[x1] * tx * ty;
}

// The settings with every slider term switched off that cannot reach row y (its falloff or gate
// is 0 on the whole row), so the row's pixels skip it; terms that would add nothing are never
// added, so the offsets stay the same. A comparison with a value that is not a number keeps
// its term.
AiPostureClothesSettings terms_reaching_row(AiPostureClothesSettings s, const PostureBodyModel& m,
                                            float y) {
  auto outside = [y](float centre, float half) {
    return std::fabs(y - centre) >= std::max(half, 1.0f);
  };
  const float mid_y = (m.left_shoulder.y + m.right_shoulder.y) / 2.0f;
  if (outside(mid_y, 0.42f * m.torso_length) || y <= m.chin.y - 0.05f * m.face_height) {
    s.level_shoulders = 0.0f;
  }
  if (outside(m.head_centre.y, 1.45f * m.head_radius)) s.straighten_head = 0.0f;
  if (outside(m.waist.y, 0.52f * m.torso_length)) s.waist_sculpt = 0.0f;
  if (outside((m.left_hip.y + m.right_hip.y) / 2.0f, 0.52f * m.torso_length)) s.hips_sculpt = 0.0f;
  const float rho = std::max(0.3f * m.shoulder_width, 1.0f);
  const float arm_top =
      std::min({m.left_shoulder.y, m.left_elbow.y, m.right_shoulder.y, m.right_elbow.y});
  const float arm_bottom =
      std::max({m.left_shoulder.y, m.left_elbow.y, m.right_shoulder.y, m.right_elbow.y});
  if (y <= arm_top - rho || y >= arm_bottom + rho) s.arms_sculpt = 0.0f;
  if (y <= m.waist.y) s.height_stretch = 0.0f;
  if (outside(m.chin.y - 0.1f * m.face_height, 0.34f * m.face_height) || y <= m.head_centre.y) {
    s.jawline_sculpt = 0.0f;
  }
  return s;
}

// A slider term left on by terms_reaching_row and the columns it can move: it is 0 at a column
// x with x <= lo or x >= hi (its reach along the row, widened by two pixels for rounding).
struct TermReach {
  float AiPostureClothesSettings::*slider;
  float lo;
  float hi;
};

std::vector<TermReach> term_reaches(const AiPostureClothesSettings& s, const PostureBodyModel& m) {
  std::vector<TermReach> out;
  auto around = [&](float AiPostureClothesSettings::*slider, float centre, float half) {
    const float reach = std::max(half, 1.0f);
    out.push_back({slider, centre - reach - 2.0f, centre + reach + 2.0f});
  };
  using S = AiPostureClothesSettings;
  if (passes(s.level_shoulders)) {
    around(&S::level_shoulders, (m.left_shoulder.x + m.right_shoulder.x) / 2.0f,
           0.92f * m.shoulder_width);
  }
  if (passes(s.straighten_head)) {
    around(&S::straighten_head, m.head_centre.x, 1.35f * m.head_radius);
  }
  if (!s.child_safe_mode) {
    if (passes(s.waist_sculpt)) around(&S::waist_sculpt, m.waist.x, 1.15f * m.shoulder_width);
    if (passes(s.hips_sculpt)) {
      around(&S::hips_sculpt, (m.left_hip.x + m.right_hip.x) / 2.0f, 1.2f * m.shoulder_width);
    }
    if (passes(s.arms_sculpt)) {
      const float rho = std::max(0.3f * m.shoulder_width, 1.0f);
      const float lo =
          std::min({m.left_shoulder.x, m.left_elbow.x, m.right_shoulder.x, m.right_elbow.x});
      const float hi =
          std::max({m.left_shoulder.x, m.left_elbow.x, m.right_shoulder.x, m.right_elbow.x});
      out.push_back({&S::arms_sculpt, lo - rho - 2.0f, hi + rho + 2.0f});
    }
    if (passes(s.height_stretch)) out.push_back({&S::height_stretch, -INFINITY, INFINITY});
    if (s.jawline_sculpt > 0.5f) around(&S::jawline_sculpt, m.chin.x, 0.62f * m.face_width);
  }
  return out;
}

// A run of a row's columns [x0, x1) over which the same slider terms can act, with the settings
// that leave on only those terms.
struct ColumnRun {
  std::uint32_t x0;
  std::uint32_t x1;
  AiPostureClothesSettings terms;
  bool any;
};

// The row's columns cut where a term's reach begins or ends. A bound that is not a number keeps
// every term of the row on the whole row.
void column_runs(const AiPostureClothesSettings& row_s, const PostureBodyModel& m, std::uint32_t w,
                 std::vector<ColumnRun>& runs);

bool any_term(const AiPostureClothesSettings& s) {
  return passes(s.level_shoulders) || passes(s.straighten_head) ||
         (!s.child_safe_mode &&
          (passes(s.waist_sculpt) || passes(s.arms_sculpt) || passes(s.hips_sculpt) ||
           passes(s.height_stretch) || s.jawline_sculpt > 0.5f));
}

void column_runs(const AiPostureClothesSettings& row_s, const PostureBodyModel& m, std::uint32_t w,
                 std::vector<ColumnRun>& runs) {
  runs.clear();
  const std::vector<TermReach> reaches = term_reaches(row_s, m);
  const auto fw = static_cast<float>(w);
  std::vector<std::uint32_t> cuts = {0, w};
  for (const TermReach& t : reaches) {
    if (std::isnan(t.lo) || std::isnan(t.hi)) {
      runs.push_back({0, w, row_s, any_term(row_s)});
      return;
    }
    // The first column above lo and the first at or beyond hi.
    cuts.push_back(static_cast<std::uint32_t>(std::clamp(std::floor(t.lo) + 1.0f, 0.0f, fw)));
    cuts.push_back(static_cast<std::uint32_t>(std::clamp(std::ceil(t.hi), 0.0f, fw)));
  }
  std::sort(cuts.begin(), cuts.end());
  cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
  for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
    ColumnRun run{cuts[i], cuts[i + 1], row_s, false};
    const auto x = static_cast<float>(run.x0);
    for (const TermReach& t : reaches) {
      if (!(t.lo < x && x < t.hi)) run.terms.*t.slider = 0.0f;
    }
    run.any = any_term(run.terms);
    runs.push_back(run);
  }
}

}  // namespace

std::array<float, 4> sample_rgba_bilinear(const ImageRgba8& image, float x, float y) {
  const std::uint32_t w = image.width();
  const std::uint32_t h = image.height();
  if (w == 0 || h == 0) return {0.0f, 0.0f, 0.0f, 0.0f};
  x = std::clamp(std::isnan(x) ? 0.0f : x, 0.0f, static_cast<float>(w - 1));
  y = std::clamp(std::isnan(y) ? 0.0f : y, 0.0f, static_cast<float>(h - 1));
  const auto x0 = static_cast<std::uint32_t>(x);
  const auto y0 = static_cast<std::uint32_t>(y);
  const std::uint32_t x1 = std::min(x0 + 1, w - 1);
  const std::uint32_t y1 = std::min(y0 + 1, h - 1);
  const float tx = x - static_cast<float>(x0);
  const float ty = y - static_cast<float>(y0);
  const std::uint8_t* d = image.data().data();
  const std::uint8_t* a = d + (std::size_t{y0} * w + x0) * 4;
  const std::uint8_t* b = d + (std::size_t{y0} * w + x1) * 4;
  const std::uint8_t* c = d + (std::size_t{y1} * w + x0) * 4;
  const std::uint8_t* e = d + (std::size_t{y1} * w + x1) * 4;
  std::array<float, 4> out{};
  for (int k = 0; k < 4; ++k) {
    out[k] =
        a[k] * (1 - tx) * (1 - ty) + b[k] * tx * (1 - ty) + c[k] * (1 - tx) * ty + e[k] * tx * ty;
  }
  return out;
}

PostureBodyModel build_body_model(std::uint32_t width, std::uint32_t height,
                                  const AiPostureClothesSettings& settings,
                                  const AiVisionMaskPack* pack, std::span<const float> matte) {
  const float W = static_cast<float>(width);
  const float H = static_cast<float>(height);
  const std::size_t index = settings.target_person_index.value_or(0);
  const provider_onnx_local::AiFaceDetection* face =
      pack != nullptr ? pick(pack->faces, index) : nullptr;
  const provider_onnx_local::AiBodyPose* pose =
      pack != nullptr ? pick(pack->poses, index) : nullptr;

  // Body extent from the matte on a grid of every fourth row and column.
  float ex0 = 0.25f, ex1 = 0.75f, ey0 = 0.12f, ey1 = 0.95f;
  if (!matte.empty() && matte.size() == std::size_t{width} * height) {
    std::int64_t x0 = -1, x1 = -1, y0 = -1, y1 = -1;
    for (std::uint32_t y = 0; y < height; y += 4) {
      for (std::uint32_t x = 0; x < width; x += 4) {
        if (!(matte[std::size_t{y} * width + x] > 0.45f)) continue;
        if (x0 < 0 || x < x0) x0 = x;
        if (x1 < 0 || x > x1) x1 = x;
        if (y0 < 0 || y < y0) y0 = y;
        if (y1 < 0 || y > y1) y1 = y;
      }
    }
    if (x0 >= 0 && x1 - x0 > 8 && y1 - y0 > 8) {
      ex0 = static_cast<float>(x0) / W;
      ex1 = static_cast<float>(x1) / W;
      ey0 = static_cast<float>(y0) / H;
      ey1 = static_cast<float>(y1) / H;
    }
  }
  const float bw = std::max(ex1 - ex0, 0.18f);

  PostureBodyModel m;
  if (face != nullptr) {
    const auto& b = face->bbox;
    m.face_width = b[2] * W;
    m.face_height = b[3] * H;
    m.head_centre = {(b[0] + b[2] / 2.0f) * W, (b[1] + b[3] / 2.0f) * H};
    m.chin.y = (b[1] + 0.96f * b[3]) * H;
    float tilt = 0.0f;
    const auto& lm = face->landmarks2d;
    if (lm.size() >= 474) {
      const float dxp = (lm[provider_onnx_local::kRightIrisLandmark][0] -
                         lm[provider_onnx_local::kLeftIrisLandmark][0]) *
                        W;
      const float dyp = (lm[provider_onnx_local::kRightIrisLandmark][1] -
                         lm[provider_onnx_local::kLeftIrisLandmark][1]) *
                        H;
      tilt = std::fabs(dxp) > 2.0f ? std::atan2(dyp, dxp) : 0.0f;
    } else if (pose != nullptr) {
      tilt = pose->head_tilt_deg * 0.0174532924f;
    }
    m.head_tilt = std::isnan(tilt) ? 0.0f : std::clamp(tilt, -0.35f, 0.35f);
  } else {
    m.face_width = 0.42f * bw * W;
    m.face_height = 1.25f * m.face_width;
    m.head_centre = {(ex0 + ex1) / 2.0f * W, (std::max(ey1 - ey0, 0.3f) * 0.16f + ey0) * H};
    m.chin.y = m.head_centre.y + 0.48f * m.face_height;
    m.head_tilt = 0.0f;
  }
  m.chin.x = m.head_centre.x;
  m.neck_pivot = {m.head_centre.x, m.chin.y + 0.16f * m.face_height};

  BodyPoint s5, s6;
  if (!(keypoint(pose, 5, 7, W, H, s5) && keypoint(pose, 6, 7, W, H, s6))) {
    const float half = std::max(1.05f * m.face_width, 0.32f * bw * W);
    const float ys = std::min(m.chin.y + 0.45f * m.face_height, 0.85f * H);
    s5 = {m.head_centre.x - half, ys};
    s6 = {m.head_centre.x + half, ys};
  }
  m.left_shoulder = s5.x <= s6.x ? s5 : s6;
  m.right_shoulder = s5.x <= s6.x ? s6 : s5;
  const float span = std::max(m.right_shoulder.x - m.left_shoulder.x, 8.0f);
  const float st = std::atan2(m.right_shoulder.y - m.left_shoulder.y, span);
  m.shoulder_tilt = std::isnan(st) ? 0.0f : std::clamp(st, -0.35f, 0.35f);
  m.shoulder_width = std::max(1.45f * m.face_width, span);
  const float mx = (m.left_shoulder.x + m.right_shoulder.x) / 2.0f;
  const float my = (m.left_shoulder.y + m.right_shoulder.y) / 2.0f;

  BodyPoint h11, h12;
  if (keypoint(pose, 11, 13, W, H, h11) && keypoint(pose, 12, 13, W, H, h12)) {
    m.left_hip = h11.x <= h12.x ? h11 : h12;
    m.right_hip = h11.x <= h12.x ? h12 : h11;
    m.torso_length = std::max((h11.y + h12.y) / 2.0f - my, 0.85f * m.shoulder_width);
  } else {
    const float yh = std::min(1.42f * m.shoulder_width + my, 0.96f * H);
    m.torso_length = std::max(yh - my, 0.85f * m.shoulder_width);
    m.left_hip = {mx - 0.46f * m.shoulder_width, yh};
    m.right_hip = {mx + 0.46f * m.shoulder_width, yh};
  }
  if (!keypoint(pose, 7, 8, W, H, m.left_elbow)) {
    m.left_elbow = {m.left_shoulder.x - 0.14f * m.shoulder_width,
                    m.left_shoulder.y + 0.52f * m.torso_length};
  }
  if (!keypoint(pose, 8, 9, W, H, m.right_elbow)) {
    m.right_elbow = {m.right_shoulder.x + 0.14f * m.shoulder_width,
                     m.right_shoulder.y + 0.52f * m.torso_length};
  }
  m.waist = {0.55f * (m.left_hip.x + m.right_hip.x) / 2.0f + 0.45f * mx,
             my + 0.58f * m.torso_length};
  m.head_radius = std::max(0.82f * std::max(m.face_width, m.face_height), 20.0f);
  return m;
}

std::array<float, 2> body_warp_offset(float x, float y, const AiPostureClothesSettings& s,
                                      const PostureBodyModel& m) {
  float dx = 0.0f;
  float dy = 0.0f;
  const bool sculpt = !s.child_safe_mode;
  if (passes(s.level_shoulders)) {
    const float k = s.level_shoulders / 100.0f;
    const BodyPoint mid{(m.left_shoulder.x + m.right_shoulder.x) / 2.0f,
                        (m.left_shoulder.y + m.right_shoulder.y) / 2.0f};
    const float q = elliptical(x, y, mid, 0.92f * m.shoulder_width, 0.42f * m.torso_length);
    const float g = smooth_unit((y - (m.chin.y - 0.05f * m.face_height)) /
                                std::max(0.3f * m.face_height, 0.000001f));
    const float w = g * falloff(q);
    if (w > 0.0001f) {
      const float sigma =
          std::fabs(m.shoulder_tilt) > 0.022f ? -1.15f * m.shoulder_tilt * k : 0.085f * k;
      add_rotation(x - mid.x, y - mid.y, -std::clamp(sigma, -0.18f, 0.18f) * w, dx, dy);
    }
  }
  if (passes(s.straighten_head)) {
    const float k = s.straighten_head / 100.0f;
    const float q = elliptical(x, y, m.head_centre, 1.35f * m.head_radius, 1.45f * m.head_radius);
    const float w = falloff(q);
    if (w > 0.0001f) {
      const float sigma = std::fabs(m.head_tilt) > 0.018f ? -1.15f * m.head_tilt * k : 0.09f * k;
      add_rotation(x - m.neck_pivot.x, y - m.neck_pivot.y, -std::clamp(sigma, -0.18f, 0.18f) * w,
                   dx, dy);
    }
  }
  if (sculpt && passes(s.waist_sculpt)) {
    const float k = s.waist_sculpt / 100.0f;
    const float f =
        falloff(elliptical(x, y, m.waist, 1.15f * m.shoulder_width, 0.52f * m.torso_length));
    if (f > 0.0001f) {
      dx += std::clamp((x - m.waist.x) / std::max(0.3f * m.shoulder_width, 1.0f), -1.0f, 1.0f) *
            0.16f * m.shoulder_width * k * f;
    }
  }
  if (sculpt && passes(s.hips_sculpt)) {
    const float k = s.hips_sculpt / 100.0f;
    const BodyPoint hips{(m.left_hip.x + m.right_hip.x) / 2.0f,
                         (m.left_hip.y + m.right_hip.y) / 2.0f};
    const float f =
        falloff(elliptical(x, y, hips, 1.2f * m.shoulder_width, 0.52f * m.torso_length));
    if (f > 0.0001f) {
      dx += std::clamp((x - hips.x) / std::max(0.34f * m.shoulder_width, 1.0f), -1.0f, 1.0f) *
            0.15f * m.shoulder_width * k * f;
    }
  }
  if (sculpt && passes(s.arms_sculpt)) {
    const float a = 0.055f * m.shoulder_width * (s.arms_sculpt / 100.0f);
    const float rho = std::max(0.3f * m.shoulder_width, 1.0f);
    const BodyPoint segments[2][2] = {{m.left_shoulder, m.left_elbow},
                                      {m.right_shoulder, m.right_elbow}};
    for (const auto& seg : segments) {
      const BodyPoint A = seg[0];
      const float Dx = seg[1].x - A.x;
      const float Dy = seg[1].y - A.y;
      const float t = std::clamp(
          ((x - A.x) * Dx + (y - A.y) * Dy) / std::max(Dx * Dx + Dy * Dy, 1.0f), 0.08f, 0.92f);
      const float ux = x - (A.x + t * Dx);
      const float uy = y - (A.y + t * Dy);
      const float d = std::sqrt(ux * ux + uy * uy);
      if (!(d / rho < 1.0f && d > 1.0f)) continue;
      const float f = falloff(d / rho);
      if (!(f > 0.0001f)) continue;
      dx += a * (ux / d) * f;
      dy += 0.35f * a * (uy / d) * f;
    }
  }
  if (sculpt && passes(s.height_stretch)) {
    const float g = smooth_unit((y - (m.waist.y - 0.12f * m.torso_length)) /
                                std::max(0.37f * m.torso_length, 0.000001f));
    if (g > 0.0001f) dy += std::max(y - m.waist.y, 0.0f) * (-0.14f * s.height_stretch / 100.0f) * g;
  }
  if (sculpt && s.jawline_sculpt > 0.5f) {
    const float k = s.jawline_sculpt / 100.0f;
    const float q = elliptical(x, y, {m.chin.x, m.chin.y - 0.1f * m.face_height},
                               0.62f * m.face_width, 0.34f * m.face_height);
    const float g = smooth_unit((y - m.head_centre.y) / std::max(0.2f * m.face_height, 0.000001f));
    const float w = g * falloff(q);
    if (w > 0.0001f) {
      const float a = 0.055f * m.face_width * k;
      dx += std::clamp((x - m.chin.x) / std::max(0.32f * m.face_width, 1.0f), -1.0f, 1.0f) * a * w;
      dy += 0.45f * a * w;
    }
  }
  return {dx, dy};
}

std::array<float, 2> liquify_warp_offset(float x, float y, float w, float h,
                                         const ManualLiquifyState& liquify) {
  return liquify_offset(x, y, prepare_liquify(liquify, w, h));
}

tool_common::ImageResult posture_clothes_pass(const ImageRgba8& image,
                                              const AiPostureClothesSettings& settings,
                                              const ManualLiquifyState* liquify_in,
                                              const AiVisionMaskPack* pack) {
  const AiPostureClothesSettings s = settings.sanitized();
  std::optional<ManualLiquifyState> liquify;
  if (liquify_in != nullptr) liquify = liquify_in->sanitized();
  const bool liquify_active = liquify && liquify->enabled && !liquify->strokes.empty();
  const bool sculpt_active =
      s.enabled && (passes(s.level_shoulders) || passes(s.straighten_head) ||
                    (!s.child_safe_mode &&
                     (passes(s.waist_sculpt) || passes(s.arms_sculpt) || passes(s.hips_sculpt) ||
                      passes(s.height_stretch) || s.jawline_sculpt > 0.5f)));
  const bool warp = sculpt_active || liquify_active;
  const bool dewrinkle = s.enabled && s.dewrinkle_clothes > 0.5f;
  const std::uint32_t w = image.width();
  const std::uint32_t h = image.height();
  if ((!warp && !dewrinkle) || w == 0 || h == 0) return tool_common::copy_image(image);

  const std::size_t n = std::size_t{w} * h;
  Scratch<float> matte;
  if (pack != nullptr && pack->matte_w != 0 && pack->matte_h != 0 && !pack->subject_matte.empty()) {
    matte = Scratch<float>(n);
    resample_mask_bilinear(pack->matte_w, pack->matte_h, pack->subject_matte, w, h, matte.data());
  }
  const PostureBodyModel model = build_body_model(w, h, s, pack, matte.span());

  // The warp writes the returned image unless the de-wrinkle follows; then it writes a scratch
  // buffer that the de-wrinkle reads.
  std::vector<std::uint8_t> result = tool_common::large_buffer<std::uint8_t>(n * 4);
  Scratch<std::uint8_t> warped;
  const std::uint8_t* warped_px = image.data().data();
  if (warp) {
    const bool repair = !matte.empty() && s.bg_repair_enabled;
    Scratch<std::uint8_t> plate;
    if (repair) {
      plate = Scratch<std::uint8_t>(n * 4);
      fill_masked_background(image.data().data(), w, h, matte.span(), plate.data());
    }
    std::uint8_t* out = result.data();
    if (dewrinkle) {
      warped = Scratch<std::uint8_t>(n * 4);
      out = warped.data();
    }
    const PreparedLiquify prepared =
        liquify ? prepare_liquify(*liquify, static_cast<float>(w), static_cast<float>(h))
                : PreparedLiquify{};
    const std::uint8_t* in = image.data().data();
    parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
      std::vector<ColumnRun> runs;
      for (std::uint32_t y = y0; y < y1; ++y) {
        const float fy = static_cast<float>(y);
        const AiPostureClothesSettings row_s = terms_reaching_row(s, model, fy);
        const bool row_sculpt = sculpt_active && any_term(row_s);
        if (row_sculpt) {
          column_runs(row_s, model, w, runs);
        } else {
          runs.assign(1, ColumnRun{0, w, row_s, false});
        }
        for (const ColumnRun& run : runs) {
          for (std::uint32_t x = run.x0; x < run.x1; ++x) {
            const float fx = static_cast<float>(x);
            float dx = 0.0f;
            float dy = 0.0f;
            if (run.any) {
              const auto o = body_warp_offset(fx, fy, run.terms, model);
              dx = o[0];
              dy = o[1];
            }
            if (prepared.active) {
              const auto o = liquify_offset(fx, fy, prepared);
              dx += o[0];
              dy += o[1];
            }
            const std::size_t i = std::size_t{y} * w + x;
            std::uint8_t* o8 = out + i * 4;
            o8[3] = 255;
            if (repair) {
              if (!(std::sqrt(dx * dx + dy * dy) >= 0.04f)) {
                std::copy_n(in + i * 4, 3, o8);
                continue;
              }
              const float m0 = matte[i];
              const float m1 = sample_plane(matte, w, h, fx + dx, fy + dy);
              if (m0 < 0.02f && m1 < 0.02f) {
                std::copy_n(in + i * 4, 3, o8);
                continue;
              }
              const float q = std::clamp(m1, 0.0f, 1.0f);
              const auto smp = sample_rgba_bilinear(image, fx + dx, fy + dy);
              for (int c = 0; c < 3; ++c) {
                o8[c] = tool_common::trunc_byte(plate[i * 4 + c] * (1.0f - q) + smp[c] * q);
              }
            } else {
              const auto smp = sample_rgba_bilinear(image, fx + dx, fy + dy);
              for (int c = 0; c < 3; ++c) o8[c] = tool_common::trunc_byte(smp[c]);
            }
          }
        }
      }
    });
    warped_px = out;
  }
  if (dewrinkle) dewrinkle_clothing(warped_px, w, h, s, pack, model.chin.y, result.data());
  return tool_common::finish_image(w, h, std::move(result));
}

}  // namespace zavren::posture_clothes_ai
