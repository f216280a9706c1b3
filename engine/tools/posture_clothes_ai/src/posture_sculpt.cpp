/*
 * Moves the pixels of a picture by offsets from body sliders and liquify strokes, then can smooth
 * wrinkles in the clothing. posture_clothes_pass drives it: it resamples the subject matte, builds
 * a body model in pixels, fills a background plate if wanted, and then works row by row. Each row
 * sums its slider terms, adds the liquify offsets and reads the source at the displaced position,
 * so an offset points to where a pixel comes from. The slider formulas exist per pixel in
 * body_warp_offset and split by row in row_terms; their constants and order of operations must be
 * changed together, along with the reach tests.
 */
#include "zavren/posture_clothes_ai/posture_sculpt.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <optional>
#include <vector>

#include "posture_rows.hpp"
#include "zavren/posture_clothes_ai/background_fill.hpp"
#include "zavren/posture_clothes_ai/dewrinkle.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/large_buffer.hpp"
#include "zavren/tool_common/packed_view.hpp"
#include "zavren/tool_common/scratch.hpp"
#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::posture_clothes_ai {

using analysis::AiVisionMaskPack;
using contracts::AiPostureClothesSettings;
using contracts::ImageRgba8;
using contracts::ManualLiquifyState;
using support::parallel_rows;
using tool_common::Scratch;
using tool_common::smooth_unit;

using detail::add_rotation;
using detail::falloff;
using detail::RowTerm;
using detail::TermKind;
using detail::WarpTarget;

namespace {

// Pose points with a lower score count as missing, and build_body_model uses proportions instead.
constexpr float kKeypointScore = 0.22f;

// Distance measured in half axes: 0 at the centre, 1 on the ellipse, where falloff reaches 0. A
// point 30 pixels beside the centre with ax = 60 gives 0.5. Half axes under one pixel count as
// one, which also prevents a division by zero.
float elliptical(float px, float py, BodyPoint o, float ax, float ay) {
  const float u = (px - o.x) / std::max(ax, 1.0f);
  const float v = (py - o.y) / std::max(ay, 1.0f);
  return std::sqrt(u * u + v * v);
}

// Sliders within 0.5 of zero count as off, on either side. The jawline slider is not tested with
// this, as it acts for positive values alone.
bool passes(float slider) {
  return std::fabs(slider) > 0.5f;
}

// Keypoint k of the pose when it exists (index below `need`) with a usable score.
bool keypoint(const analysis::AiBodyPose* pose, std::size_t k, std::size_t need, float w, float h,
              BodyPoint& out) {
  // `need` is the number of points the list must hold, for example 7 for the shoulder points 5 and
  // 6. On failure `out` keeps its value, so the caller has to supply one.
  if (pose == nullptr || pose->keypoints.size() < need) return false;
  const auto& p = pose->keypoints[k];
  // Written as a negated comparison so that a score that is not a number is refused too.
  if (!(p[2] >= kKeypointScore)) return false;
  out = {p[0] * w, p[1] * h};
  return true;
}

// An index beyond the list falls back to the first entry, and an empty list gives null. The
// pointer refers into the list and is valid as long as the list is unchanged.
template <class T>
const T* pick(const std::vector<T>& list, std::size_t index) {
  if (list.empty()) return nullptr;
  return index < list.size() ? &list[index] : &list.front();
}

// The liquify strokes with their pixel boxes, so a pixel outside a box skips the stroke (it
// would add nothing there).
struct PreparedLiquify {
  // `stroke` points into the ManualLiquifyState given to prepare_liquify, so that state must
  // outlive this. The radius and the box are in pixels, the box already widened by the radius.
  struct Stroke {
    const contracts::LiquifyStroke* stroke = nullptr;
    std::vector<BodyPoint> points;  // in pixels
    float radius = 0.0f;
    float amount = 0.0f;
    float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;
  };
  // Unlike the strokes, freezes stay in fractions of the image, radius included: 0.005 on a 4000 ×
  // 2000 image covers 20 pixels across but 10 down.
  struct Freeze {
    const contracts::FreezeStroke* stroke = nullptr;
    float radius = 0.0f;
    float x0 = 0.0f, y0 = 0.0f, x1 = 0.0f, y1 = 0.0f;  // normalised
  };
  // When false, the lists are empty and liquify_offset returns (0, 0) at once.
  bool active = false;
  float w = 0.0f;
  float h = 0.0f;
  std::vector<Stroke> strokes;
  std::vector<Freeze> freezes;
};

// Does the work that is the same for every pixel once: strokes are scaled to pixels, and strokes
// and freezes get their boxes. The order of the lists is kept, because liquify_offset depends on
// it.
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
    // The box starts inside out, so the first point sets all four sides.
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
  // Stroke radii are fractions of the diagonal: on 3000 × 4000 pixels the diagonal is 5000 and a
  // radius of 0.02 becomes 100 pixels. The floor of 4 pixels keeps small strokes effective.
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

// Finds first how far the pixel is frozen, then sums the strokes in list order and scales the sum
// by the part left free.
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
      // Freezing takes the strongest value, thawing subtracts, so the order of the strokes
      // matters: a full freeze followed by a thaw of 0.4 leaves phi = 0.6, while the reverse order
      // leaves 1.
      phi = f.stroke->thaw ? std::max(phi - v, 0.0f) : std::max(phi, v);
    }
  }
  const float m = std::clamp(1.0f - phi, 0.0f, 1.0f);
  // A pixel that is frozen completely skips the strokes, as their sum would be multiplied by
  // practically 0.
  if (m <= 0.0001f) return {0.0f, 0.0f};
  float dx = 0.0f;
  float dy = 0.0f;
  for (const auto& s : p.strokes) {
    if (x < s.x0 || x > s.x1 || y < s.y0 || y > s.y1) continue;
    const float rho = s.radius;
    switch (s.stroke->mode) {
      case contracts::LiquifyToolMode::Push:
        // Each pair of neighbouring points acts around its midpoint, so a push with a single point
        // does nothing.
        for (std::size_t i = 1; i < s.points.size(); ++i) {
          const BodyPoint a = s.points[i - 1];
          const BodyPoint b = s.points[i];
          const float mx = (a.x + b.x) * 0.5f;
          const float my = (a.y + b.y) * 0.5f;
          const float d = std::sqrt((x - mx) * (x - mx) + (y - my) * (y - my));
          if (!(d < rho)) continue;
          const float wgt = falloff(d / rho) * s.amount * 0.65f;
          // Subtracted because the offset names the source: a drag of 20 pixels to the right at
          // full amount gives dx = -13 at the midpoint, and the pixel shows what lay 13 pixels to
          // its left.
          dx -= (b.x - a.x) * wgt;
          dy -= (b.y - a.y) * wgt;
        }
        break;
      case contracts::LiquifyToolMode::Bloat:
      case contracts::LiquifyToolMode::Pucker: {
        // A negative sign pulls the source position towards the point, which enlarges what is
        // there; a positive one moves it outwards and shrinks it.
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
          // Scales down what the strokes before this one have added and leaves later strokes
          // alone. The points multiply: two with k = 0.5 leave a quarter of the offset.
          const float k = std::clamp(1.0f - falloff(d / rho) * s.amount, 0.0f, 1.0f);
          dx *= k;
          dy *= k;
        }
        break;
    }
  }
  return {dx * m, dy * m};
}

// The settings with every slider term switched off that cannot reach row y (its falloff or gate
// is 0 on the whole row), so the row's pixels skip it; terms that would add nothing are never
// added, so the offsets stay the same. A comparison with a value that is not a number keeps
// its term.
AiPostureClothesSettings terms_reaching_row(AiPostureClothesSettings s, const PostureBodyModel& m,
                                            float y) {
  // The same floor of one pixel as in elliptical. At this distance the row's part of the ellipse
  // alone is 1 or more, so the falloff is 0 whatever the column.
  auto outside = [y](float centre, float half) {
    return std::fabs(y - centre) >= std::max(half, 1.0f);
  };
  const float mid_y = (m.left_shoulder.y + m.right_shoulder.y) / 2.0f;
  // The second test is the gate: its argument is 0 or less down to this row, just above the chin.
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
  // Rows farther than rho from both arm segments lie outside the distance test of the arms term.
  if (y <= arm_top - rho || y >= arm_bottom + rho) s.arms_sculpt = 0.0f;
  // The stretch is proportional to the distance below the waist, which is 0 from the waist
  // upwards.
  if (y <= m.waist.y) s.height_stretch = 0.0f;
  if (outside(m.chin.y - 0.1f * m.face_height, 0.34f * m.face_height) || y <= m.head_centre.y) {
    s.jawline_sculpt = 0.0f;
  }
  return s;
}

// A slider term left on by terms_reaching_row and the columns it can move: it is 0 at a column
// x with x <= lo or x >= hi (its reach along the row, widened by two pixels for rounding).
struct TermReach {
  // The pointer to member also serves as the term's identity: row_terms compares it to choose the
  // formula.
  float AiPostureClothesSettings::*slider;
  float lo;
  float hi;
};

// Lists the active terms in the order body_warp_offset adds them, since the order of float
// additions affects the result. The half widths are those of the ellipses in row_terms; a smaller
// value here would cut a term off at a visible edge.
std::vector<TermReach> term_reaches(const AiPostureClothesSettings& s, const PostureBodyModel& m) {
  std::vector<TermReach> out;
  auto around = [&](float AiPostureClothesSettings::*slider, float centre, float half) {
    // With the waist at column 500 and a shoulder width of 200 the half width is 230, so lo = 268
    // and hi = 732.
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
  // Child-safe mode leaves just the two terms that straighten, shoulders and head;
  // body_warp_offset has the same condition.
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
    // The stretch depends on the row alone, so its columns are unbounded and term_columns cuts
    // them to the image.
    if (passes(s.height_stretch)) out.push_back({&S::height_stretch, -INFINITY, INFINITY});
    if (s.jawline_sculpt > 0.5f) around(&S::jawline_sculpt, m.chin.x, 0.62f * m.face_width);
  }
  return out;
}

// Has to agree with the conditions in term_reaches: a term tested there but missing here would be
// lost on rows where it is the sole one.
bool any_term(const AiPostureClothesSettings& s) {
  return passes(s.level_shoulders) || passes(s.straighten_head) ||
         (!s.child_safe_mode &&
          (passes(s.waist_sculpt) || passes(s.arms_sculpt) || passes(s.hips_sculpt) ||
           passes(s.height_stretch) || s.jawline_sculpt > 0.5f));
}

// The first column above lo and the first at or beyond hi, within [0, w]; a bound that is not a
// number gives the whole row.
void term_columns(float lo, float hi, std::uint32_t w, RowTerm& t) {
  const auto fw = static_cast<float>(w);
  // Tested first, because the clamp would pass such a value on and its conversion to an integer is
  // undefined.
  if (std::isnan(lo) || std::isnan(hi)) {
    t.x0 = 0;
    t.x1 = w;
    return;
  }
  // The bound itself is excluded: lo = 268 and lo = 268.3 both start at 269. Clamping comes before
  // the conversion so that infinite bounds become 0 and w.
  t.x0 = static_cast<std::uint32_t>(std::clamp(std::floor(lo) + 1.0f, 0.0f, fw));
  // hi = 732 ends the range before column 732, while hi = 732.4 still includes it. The range is
  // never reversed, so an empty one shows as x0 == x1.
  t.x1 = std::max(t.x0, static_cast<std::uint32_t>(std::clamp(std::ceil(hi), 0.0f, fw)));
}

// The terms of row y in body_warp_offset's order; `s` is terms_reaching_row's settings for the
// row. A term whose weight is 0 on the whole row is left out.
void row_terms(const AiPostureClothesSettings& s, const PostureBodyModel& m, float y,
               std::uint32_t w, std::vector<RowTerm>& out) {
  // The vector is used again for each row, so clearing it keeps its memory.
  out.clear();
  using S = AiPostureClothesSettings;
  for (const TermReach& reach : term_reaches(s, m)) {
    RowTerm t{};
    term_columns(reach.lo, reach.hi, w, t);
    // The term lies wholly beside the image.
    if (t.x0 >= t.x1) continue;
    if (reach.slider == &S::level_shoulders) {
      const float k = s.level_shoulders / 100.0f;
      const BodyPoint mid{(m.left_shoulder.x + m.right_shoulder.x) / 2.0f,
                          (m.left_shoulder.y + m.right_shoulder.y) / 2.0f};
      t.kind = TermKind::Level;
      t.ox = mid.x;
      t.ax = std::max(0.92f * m.shoulder_width, 1.0f);
      const float v = (y - mid.y) / std::max(0.42f * m.torso_length, 1.0f);
      t.vv = v * v;
      t.g = smooth_unit((y - (m.chin.y - 0.05f * m.face_height)) /
                        std::max(0.3f * m.face_height, 0.000001f));
      // A tilt above 0.022 radians is countered; a smaller one gets a fixed turn in the slider's
      // direction. With a tilt of 0.1 and the slider at 50, sigma is -0.0575 and the turn 0.0575.
      // The sign is reversed because the turn is applied to the source position.
      const float sigma =
          std::fabs(m.shoulder_tilt) > 0.022f ? -1.15f * m.shoulder_tilt * k : 0.085f * k;
      t.turn = -std::clamp(sigma, -0.18f, 0.18f);
      t.pivot = mid;
    } else if (reach.slider == &S::straighten_head) {
      const float k = s.straighten_head / 100.0f;
      t.kind = TermKind::Head;
      t.ox = m.head_centre.x;
      t.ax = std::max(1.35f * m.head_radius, 1.0f);
      const float v = (y - m.head_centre.y) / std::max(1.45f * m.head_radius, 1.0f);
      t.vv = v * v;
      const float sigma = std::fabs(m.head_tilt) > 0.018f ? -1.15f * m.head_tilt * k : 0.09f * k;
      t.turn = -std::clamp(sigma, -0.18f, 0.18f);
      // The falloff is centred on the head, but the turn is about the neck, so the head swings
      // from its base.
      t.pivot = m.neck_pivot;
    } else if (reach.slider == &S::waist_sculpt || reach.slider == &S::hips_sculpt) {
      const bool waist = reach.slider == &S::waist_sculpt;
      const BodyPoint c = waist ? m.waist
                                : BodyPoint{(m.left_hip.x + m.right_hip.x) / 2.0f,
                                            (m.left_hip.y + m.right_hip.y) / 2.0f};
      t.kind = waist ? TermKind::Waist : TermKind::Hips;
      t.ox = c.x;
      t.ax = std::max((waist ? 1.15f : 1.2f) * m.shoulder_width, 1.0f);
      const float v = (y - c.y) / std::max(0.52f * m.torso_length, 1.0f);
      t.vv = v * v;
      t.cx = c.x;
      // The lever grows from the body's centre and is full at this distance: with a shoulder width
      // of 200, 60 pixels out for the waist and 68 for the hips.
      t.cdiv = std::max((waist ? 0.3f : 0.34f) * m.shoulder_width, 1.0f);
      // The factors stay separate, not multiplied in advance: add_term_plain multiplies them from
      // left to right as body_warp_offset does, and another grouping could round differently.
      t.c1 = waist ? 0.16f : 0.15f;
      t.c2 = m.shoulder_width;
      t.c3 = (waist ? s.waist_sculpt : s.hips_sculpt) / 100.0f;
    } else if (reach.slider == &S::arms_sculpt) {
      t.kind = TermKind::Arms;
      t.arm_a = 0.055f * m.shoulder_width * (s.arms_sculpt / 100.0f);
      t.arm_ay = 0.35f * t.arm_a;
      t.rho = std::max(0.3f * m.shoulder_width, 1.0f);
      const BodyPoint segments[2][2] = {{m.left_shoulder, m.left_elbow},
                                        {m.right_shoulder, m.right_elbow}};
      for (int i = 0; i < 2; ++i) {
        const BodyPoint A = segments[i][0];
        t.seg_a[i] = A;
        t.seg_dx[i] = segments[i][1].x - A.x;
        t.seg_dy[i] = segments[i][1].y - A.y;
        // The floor of 1 lets a shoulder and elbow at the same place pass without a division by
        // zero.
        t.seg_len2[i] = std::max(t.seg_dx[i] * t.seg_dx[i] + t.seg_dy[i] * t.seg_dy[i], 1.0f);
        // The part of the projection that depends on y alone, computed once for the row.
        t.seg_row[i] = (y - A.y) * t.seg_dy[i];
      }
    } else if (reach.slider == &S::height_stretch) {
      const float g = smooth_unit((y - (m.waist.y - 0.12f * m.torso_length)) /
                                  std::max(0.37f * m.torso_length, 0.000001f));
      // Leaves the term out under the same limit at which body_warp_offset adds nothing.
      if (!(g > 0.0001f)) continue;
      t.kind = TermKind::Height;
      // Here g holds the finished offset, not a gate: 100 pixels below the waist with the slider
      // at 50 it is -7 times the gate. The negative sign reads from higher up, which lengthens the
      // body downwards.
      t.g = std::max(y - m.waist.y, 0.0f) * (-0.14f * s.height_stretch / 100.0f) * g;
    } else {
      // The last branch takes whatever slider is left, which today is the jawline. A new entry in
      // term_reaches needs its own branch before this one.
      const float k = s.jawline_sculpt / 100.0f;
      t.kind = TermKind::Jaw;
      t.ox = m.chin.x;
      t.ax = std::max(0.62f * m.face_width, 1.0f);
      const float v =
          (y - (m.chin.y - 0.1f * m.face_height)) / std::max(0.34f * m.face_height, 1.0f);
      t.vv = v * v;
      // The gate opens from the head's centre downwards, so the upper half of the face stays as it
      // is.
      t.g = smooth_unit((y - m.head_centre.y) / std::max(0.2f * m.face_height, 0.000001f));
      t.cx = m.chin.x;
      t.cdiv = std::max(0.32f * m.face_width, 1.0f);
      t.c1 = 0.055f * m.face_width * k;
      t.c2 = 0.45f * t.c1;
    }
    out.push_back(t);
  }
}

// Term t's offsets of the pixels [x0, x1) of row y (within the term's columns) added to dx, dy
// (indexed by column), one pixel at a time.
void add_term_plain(const RowTerm& t, float y, std::uint32_t x0, std::uint32_t x1, float* dx,
                    float* dy) {
  // Finishes the columns a vector form left, or does the whole range when none ran. The cut-offs
  // at 0.0001 are body_warp_offset's; dropping them would add tiny offsets at the rims that the
  // per-pixel form does not have.
  for (std::uint32_t x = x0; x < x1; ++x) {
    const auto fx = static_cast<float>(x);
    switch (t.kind) {
      case TermKind::Level:
      case TermKind::Head: {
        const float u = (fx - t.ox) / t.ax;
        const float f = falloff(std::sqrt(u * u + t.vv));
        const float wgt = t.kind == TermKind::Level ? t.g * f : f;
        if (wgt > 0.0001f) add_rotation(fx - t.pivot.x, y - t.pivot.y, t.turn * wgt, dx[x], dy[x]);
        break;
      }
      case TermKind::Waist:
      case TermKind::Hips: {
        const float u = (fx - t.ox) / t.ax;
        const float f = falloff(std::sqrt(u * u + t.vv));
        if (f > 0.0001f) {
          dx[x] += std::clamp((fx - t.cx) / t.cdiv, -1.0f, 1.0f) * t.c1 * t.c2 * t.c3 * f;
        }
        break;
      }
      case TermKind::Arms:
        for (int i = 0; i < 2; ++i) {
          const BodyPoint A = t.seg_a[i];
          const float Dx = t.seg_dx[i];
          const float Dy = t.seg_dy[i];
          // The nearest point of the segment, kept between 8 % and 92 % of its length, so the
          // effect stays centred between shoulder and elbow.
          const float s =
              std::clamp(((fx - A.x) * Dx + t.seg_row[i]) / t.seg_len2[i], 0.08f, 0.92f);
          const float ux = fx - (A.x + s * Dx);
          const float uy = y - (A.y + s * Dy);
          const float d = std::sqrt(ux * ux + uy * uy);
          // Within a pixel of the arm's axis the outward direction is unstable, and at d = 0 it
          // would divide by zero, so these pixels are skipped. The negation also skips a distance
          // that is not a number.
          if (!(d / t.rho < 1.0f && d > 1.0f)) continue;
          const float f = falloff(d / t.rho);
          if (!(f > 0.0001f)) continue;
          // For a positive slider the source lies farther from the axis than the pixel, so the arm
          // gets thinner; the vertical part is damped to 0.35.
          dx[x] += t.arm_a * (ux / d) * f;
          dy[x] += t.arm_ay * (uy / d) * f;
        }
        break;
      case TermKind::Height:
        dy[x] += t.g;
        break;
      case TermKind::Jaw: {
        const float u = (fx - t.ox) / t.ax;
        const float wgt = t.g * falloff(std::sqrt(u * u + t.vv));
        if (wgt > 0.0001f) {
          dx[x] += std::clamp((fx - t.cx) / t.cdiv, -1.0f, 1.0f) * t.c1 * wgt;
          dy[x] += t.c2 * wgt;
        }
        break;
      }
    }
  }
}

// Whether every value of the model is a number of moderate size (pixel positions and lengths of
// any image), so that the vector forms meet no infinity or value that is not a number.
bool moderate(const PostureBodyModel& m) {
  // A comparison with a value that is not a number is false, so one such value turns the vector
  // forms off and add_term_plain does the work. A model value newly used by a term belongs in this
  // list.
  const float values[] = {
      m.left_shoulder.x, m.left_shoulder.y, m.right_shoulder.x, m.right_shoulder.y, m.left_elbow.x,
      m.left_elbow.y,    m.right_elbow.x,   m.right_elbow.y,    m.left_hip.x,       m.left_hip.y,
      m.right_hip.x,     m.right_hip.y,     m.waist.x,          m.waist.y,          m.head_centre.x,
      m.head_centre.y,   m.neck_pivot.x,    m.neck_pivot.y,     m.chin.x,           m.chin.y,
      m.shoulder_tilt,   m.head_tilt,       m.shoulder_width,   m.torso_length,     m.head_radius,
      m.face_width,      m.face_height};
  return std::all_of(std::begin(values), std::end(values),
                     [](float v) { return std::fabs(v) < 1.0e7f; });
}

// Bilinear sample of a float plane at a pixel position clamped to the plane.
float sample_plane(contracts::ConstPlaneF32View plane, float x, float y) {
  const std::uint32_t w = plane.width();
  const std::uint32_t h = plane.height();
  // Needs a plane of at least one column and row, as w - 1 would wrap round at 0.
  x = std::clamp(x, 0.0f, static_cast<float>(w - 1));
  y = std::clamp(y, 0.0f, static_cast<float>(h - 1));
  // The clamp lets a value that is not a number through, so it is replaced before the conversion
  // to an integer.
  if (std::isnan(x)) x = 0.0f;
  if (std::isnan(y)) y = 0.0f;
  const auto x0 = static_cast<std::uint32_t>(x);
  const auto y0 = static_cast<std::uint32_t>(y);
  const std::uint32_t x1 = std::min(x0 + 1, w - 1);
  const std::uint32_t y1 = std::min(y0 + 1, h - 1);
  const float tx = x - static_cast<float>(x0);
  const float ty = y - static_cast<float>(y0);
  const float* r0 = plane.row(y0).data();
  const float* r1 = plane.row(y1).data();
  return r0[x0] * (1 - tx) * (1 - ty) + r0[x1] * tx * (1 - ty) + r1[x0] * (1 - tx) * ty +
         r1[x1] * tx * ty;
}

// Pixel (x, y) of the warp with its offset (dx, dy): alpha 255; with repair, the image's colour
// where the pixel stays put or neither it nor its source is on the subject, else the sample
// blended over the plate by the matte at the source; without, the sample.
void warp_pixel(const WarpTarget& t, std::uint32_t x, std::uint32_t y, float dx, float dy) {
  // Each pixel is written from the unwarped source, the matte and the plate, without reading the
  // output, so pixels can be done in any order.
  const auto fx = static_cast<float>(x);
  const auto fy = static_cast<float>(y);
  const std::size_t i = std::size_t{y} * t.w + x;
  std::uint8_t* o8 = t.out + i * 4;
  o8[3] = 255;
  if (t.matte != nullptr) {
    // Below 0.04 pixels the image is copied exactly, without resampling or blending. The negated
    // comparison treats an offset that is not a number as no movement.
    if (!(std::sqrt(dx * dx + dy * dy) >= 0.04f)) {
      std::copy_n(t.in + i * 4, 3, o8);
      return;
    }
    const float m0 = t.matte[i];
    const float m1 = sample_plane({t.matte, t.w, t.h, 1, t.w}, fx + dx, fy + dy);
    // Both places count: a low m1 with a high m0 is a spot the subject has left, and there the
    // plate must show through, so it may not take this shortcut.
    if (m0 < 0.02f && m1 < 0.02f) {
      std::copy_n(t.in + i * 4, 3, o8);
      return;
    }
    const float q = std::clamp(m1, 0.0f, 1.0f);
    const auto smp = sample_rgba_bilinear(*t.image, fx + dx, fy + dy);
    for (int c = 0; c < 3; ++c) {
      // With q = 0.25, a plate value of 100 and a sample of 200 the result is 125.
      o8[c] = tool_common::trunc_byte(t.plate[i * 4 + c] * (1.0f - q) + smp[c] * q);
    }
  } else {
    const auto smp = sample_rgba_bilinear(*t.image, fx + dx, fy + dy);
    for (int c = 0; c < 3; ++c) o8[c] = tool_common::trunc_byte(smp[c]);
  }
}

}  // namespace

std::array<float, 4> sample_rgba_bilinear(const ImageRgba8& image, float x, float y) {
  const std::uint32_t w = image.width();
  const std::uint32_t h = image.height();
  // An empty image gives zeros; the code below needs at least one pixel for w - 1 and h - 1.
  if (w == 0 || h == 0) return {0.0f, 0.0f, 0.0f, 0.0f};
  x = std::clamp(std::isnan(x) ? 0.0f : x, 0.0f, static_cast<float>(w - 1));
  y = std::clamp(std::isnan(y) ? 0.0f : y, 0.0f, static_cast<float>(h - 1));
  const auto x0 = static_cast<std::uint32_t>(x);
  const auto y0 = static_cast<std::uint32_t>(y);
  // On the last column or row both neighbours are the same pixel, and the fraction is 0 there.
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
  // With tx = 0.25 and ty = 0, neighbours of 100 and 200 give 125. The four weights sum to 1.
  for (int k = 0; k < 4; ++k) {
    out[k] =
        a[k] * (1 - tx) * (1 - ty) + b[k] * tx * (1 - ty) + c[k] * (1 - tx) * ty + e[k] * tx * ty;
  }
  return out;
}

// Builds the model from the top down: head, shoulders, hips, elbows, waist. Each part comes from
// the detections when they are usable and otherwise from proportions of the parts before it, so
// the order matters: shoulder width needs the face width, and the torso length needs the
// shoulders.
PostureBodyModel build_body_model(std::uint32_t width, std::uint32_t height,
                                  const AiPostureClothesSettings& settings,
                                  const AiVisionMaskPack* pack, std::span<const float> matte) {
  const float W = static_cast<float>(width);
  const float H = static_cast<float>(height);
  const std::size_t index = settings.target_person_index.value_or(0);
  // Face and pose are looked up separately with the same index, so each can fall back to its first
  // entry, or be missing, independently.
  const analysis::AiFaceDetection* face = pack != nullptr ? pick(pack->faces, index) : nullptr;
  const analysis::AiBodyPose* pose = pack != nullptr ? pick(pack->poses, index) : nullptr;

  // Body extent from the matte on a grid of every fourth row and column.
  float ex0 = 0.25f, ex1 = 0.75f, ey0 = 0.12f, ey1 = 0.95f;
  // A matte of another size cannot be indexed by these rows and is ignored; the default extent
  // above then stands.
  if (!matte.empty() && matte.size() == std::size_t{width} * height) {
    // Each grid row's first and last column above 0.45 (-1 without one), rows on the pool.
    const std::uint32_t grid_rows = (height + 3) / 4;
    // One slot per grid row lets the tasks write without locks; the slots are merged in order
    // afterwards, so the result does not depend on how the rows were divided.
    std::vector<std::array<std::int64_t, 2>> spans(grid_rows);
    parallel_rows(grid_rows, [&](std::uint32_t g0, std::uint32_t g1) {
      for (std::uint32_t g = g0; g < g1; ++g) {
        const float* row = matte.data() + std::size_t{g} * 4 * width;
        std::int64_t first = -1, last = -1;
        for (std::uint32_t x = 0; x < width; x += 4) {
          if (!(row[x] > 0.45f)) continue;
          if (first < 0) first = x;
          last = x;
        }
        spans[g] = {first, last};
      }
    });
    std::int64_t x0 = -1, x1 = -1, y0 = -1, y1 = -1;
    for (std::uint32_t g = 0; g < grid_rows; ++g) {
      if (spans[g][0] < 0) continue;
      const std::int64_t y = std::int64_t{g} * 4;
      if (x0 < 0 || spans[g][0] < x0) x0 = spans[g][0];
      if (x1 < 0 || spans[g][1] > x1) x1 = spans[g][1];
      if (y0 < 0) y0 = y;
      y1 = y;
    }
    // A region of 8 pixels or less in either direction is taken as noise, not as a body, and the
    // default extent is kept.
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
    // The chin is placed a little above the lower edge of the face box, at 96 % of its height.
    m.chin.y = (b[1] + 0.96f * b[3]) * H;
    float tilt = 0.0f;
    const auto& lm = face->landmarks2d;
    if (lm.size() >= 474) {
      const float dxp =
          (lm[analysis::kRightIrisLandmark][0] - lm[analysis::kLeftIrisLandmark][0]) * W;
      const float dyp =
          (lm[analysis::kRightIrisLandmark][1] - lm[analysis::kLeftIrisLandmark][1]) * H;
      // Irises no more than 2 pixels apart across the image give no dependable angle, so the head
      // counts as upright.
      tilt = std::fabs(dxp) > 2.0f ? std::atan2(dyp, dxp) : 0.0f;
    } else if (pose != nullptr) {
      // Degrees to radians. This is the fallback for a landmark list too short for the irises.
      tilt = pose->head_tilt_deg * 0.0174532924f;
    }
    m.head_tilt = std::isnan(tilt) ? 0.0f : std::clamp(tilt, -0.35f, 0.35f);
  } else {
    // Without a face the head is estimated from the body's extent: with W = 1000 and bw = 0.5 the
    // face is 210 wide and 262.5 high.
    m.face_width = 0.42f * bw * W;
    m.face_height = 1.25f * m.face_width;
    m.head_centre = {(ex0 + ex1) / 2.0f * W, (std::max(ey1 - ey0, 0.3f) * 0.16f + ey0) * H};
    m.chin.y = m.head_centre.y + 0.48f * m.face_height;
    m.head_tilt = 0.0f;
  }
  m.chin.x = m.head_centre.x;
  m.neck_pivot = {m.head_centre.x, m.chin.y + 0.16f * m.face_height};

  BodyPoint s5, s6;
  // Both shoulders must be found; if one is missing, the pair is replaced by estimates at equal
  // height, which gives a tilt of 0.
  if (!(keypoint(pose, 5, 7, W, H, s5) && keypoint(pose, 6, 7, W, H, s6))) {
    const float half = std::max(1.05f * m.face_width, 0.32f * bw * W);
    const float ys = std::min(m.chin.y + 0.45f * m.face_height, 0.85f * H);
    s5 = {m.head_centre.x - half, ys};
    s6 = {m.head_centre.x + half, ys};
  }
  // Left and right go by position in the picture, so the width below is not negative and the tilt
  // is measured from left to right.
  m.left_shoulder = s5.x <= s6.x ? s5 : s6;
  m.right_shoulder = s5.x <= s6.x ? s6 : s5;
  // The floor of 8 pixels keeps the angle from turning steep when the shoulders nearly coincide,
  // as in a side view.
  const float span = std::max(m.right_shoulder.x - m.left_shoulder.x, 8.0f);
  const float st = std::atan2(m.right_shoulder.y - m.left_shoulder.y, span);
  m.shoulder_tilt = std::isnan(st) ? 0.0f : std::clamp(st, -0.35f, 0.35f);
  // May be larger than the distance between the two points: a face 200 wide gives at least 290, so
  // a person seen from the side still has a workable scale.
  m.shoulder_width = std::max(1.45f * m.face_width, span);
  const float mx = (m.left_shoulder.x + m.right_shoulder.x) / 2.0f;
  const float my = (m.left_shoulder.y + m.right_shoulder.y) / 2.0f;

  BodyPoint h11, h12;
  if (keypoint(pose, 11, 13, W, H, h11) && keypoint(pose, 12, 13, W, H, h12)) {
    m.left_hip = h11.x <= h12.x ? h11 : h12;
    m.right_hip = h11.x <= h12.x ? h12 : h11;
    // The lower limit keeps the torso positive even where the hip points lie level with or above
    // the shoulders.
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
  // The centre line leans slightly to the hips, 55 to 45. With shoulders at row 400 and a torso of
  // 300 the waist is at row 574.
  m.waist = {0.55f * (m.left_hip.x + m.right_hip.x) / 2.0f + 0.45f * mx,
             my + 0.58f * m.torso_length};
  // A face of 200 × 260 gives 213.2 pixels; the floor of 20 keeps the head term from collapsing on
  // tiny faces.
  m.head_radius = std::max(0.82f * std::max(m.face_width, m.face_height), 20.0f);
  return m;
}

// The offset of a single position, with the terms added up independently at (x, y): no term sees
// the displacement of another. The row loops give the same sums from precomputed row parts, so a
// constant, limit or order changed here has to change in row_terms, add_term_plain,
// terms_reaching_row and term_reaches too.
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
    // The gate keeps the shoulder turn off the face, starting just above the chin; the tiny floor
    // avoids a division by zero for a face without height.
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
      // The clamped lever is negative left of the centre and positive right of it, so both sides
      // move symmetrically: a positive slider reads from farther out and narrows the waist.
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
    // The gate starts 0.12 torso lengths above the waist, so it is already partly open at the
    // waist, where the distance factor is still 0; the stretch therefore begins without a step.
    const float g = smooth_unit((y - (m.waist.y - 0.12f * m.torso_length)) /
                                std::max(0.37f * m.torso_length, 0.000001f));
    if (g > 0.0001f) dy += std::max(y - m.waist.y, 0.0f) * (-0.14f * s.height_stretch / 100.0f) * g;
  }
  // Negative values do nothing, so this slider can slim the jaw but not widen it.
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

// Prepares all strokes again on each call, which suits single positions; for whole images the pass
// prepares them once.
std::array<float, 2> liquify_warp_offset(float x, float y, float w, float h,
                                         const ManualLiquifyState& liquify) {
  return liquify_offset(x, y, prepare_liquify(liquify, w, h));
}

tool_common::ImageResult posture_clothes_pass(const ImageRgba8& image,
                                              const AiPostureClothesSettings& settings,
                                              const ManualLiquifyState* liquify_in,
                                              const AiVisionMaskPack* pack) {
  const AiPostureClothesSettings s = settings.sanitized();
  // Holds the sanitised copy for the whole pass, because the prepared strokes point into it.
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
  // With nothing to do the caller still gets an image of its own. Empty images also end here,
  // before any code that subtracts 1 from the size.
  if ((!warp && !dewrinkle) || w == 0 || h == 0) return tool_common::copy_image(image);

  const std::size_t n = std::size_t{w} * h;
  Scratch<float> matte;
  // Without a subject matte the buffer stays empty: the model uses its default extent and the
  // background is not repaired.
  if (pack != nullptr && pack->matte_w != 0 && pack->matte_h != 0 && !pack->subject_matte.empty()) {
    matte = Scratch<float>(n);
    resample_mask_bilinear(mask_plane(pack->matte_w, pack->matte_h, pack->subject_matte),
                           tool_common::packed_plane(matte.span(), w, h));
  }
  const PostureBodyModel model = build_body_model(w, h, s, pack, matte.span());

  // The warp writes the returned image; the de-wrinkle then changes it in place (or, without a
  // warp, reads the input image).
  std::vector<std::uint8_t> result = tool_common::large_buffer<std::uint8_t>(n * 4);
  Scratch<float> cloth;  // the clothing mask of the warped image
  std::vector<std::int64_t> cloth_first, cloth_last;
  if (warp) {
    // Repair needs to know where the subject is, so the setting has no effect without a matte.
    const bool repair = !matte.empty() && s.bg_repair_enabled;
    Scratch<std::uint8_t> plate;
    if (repair) {
      plate = Scratch<std::uint8_t>(n * 4);
      fill_masked_background(contracts::view_of(image), matte.span(),
                             tool_common::packed_view(plate.data(), w, h, 4));
    }
    std::uint8_t* out = result.data();
    const PreparedLiquify prepared =
        liquify ? prepare_liquify(*liquify, static_cast<float>(w), static_cast<float>(h))
                : PreparedLiquify{};
    const std::uint8_t* in = image.data().data();
    // With the de-wrinkle after the warp, each row's clothing mask is formed as soon as the warp
    // has written the row (only the part from its first to its last clothing column is kept).
    std::optional<detail::ClothingMaskRows> clothing;
    if (dewrinkle) {
      // The chin row of the model is handed over here, so the model must have been built before.
      clothing.emplace(w, h, pack, model.chin.y);
      cloth = Scratch<float>(n);
      cloth_first.resize(h);
      cloth_last.resize(h);
    }
    const detail::PostureRows& rows = detail::posture_rows();
    // Decides for all rows at once whether the slider terms may use the vector form; the warp
    // itself depends just on the image size.
    const bool vectors = moderate(model);
    const bool vector_rows = n < (std::size_t{1} << 31);
    const WarpTarget target{
        &image, in, out, repair ? matte.data() : nullptr, repair ? plate.data() : nullptr, w, h};
    // Each task writes its own rows of the output and of the clothing arrays and otherwise reads
    // shared data, so no locking is needed. The work buffers are made once per task and reused for
    // its rows.
    parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
      std::vector<RowTerm> terms;
      std::vector<float> offsets(std::size_t{w} * 2);
      std::vector<float> formed(clothing ? w : 0);
      float* const odx = offsets.data();
      float* const ody = offsets.data() + w;
      for (std::uint32_t y = y0; y < y1; ++y) {
        const float fy = static_cast<float>(y);
        // The slider offsets of the row, term by term; a pixel no term reaches keeps (0, 0).
        std::fill(offsets.begin(), offsets.end(), 0.0f);
        const AiPostureClothesSettings row_s = terms_reaching_row(s, model, fy);
        if (sculpt_active && any_term(row_s)) {
          row_terms(row_s, model, fy, w, terms);
          for (const RowTerm& t : terms) {
            // The vector form returns the first column it left and the plain loop goes on there;
            // without vectors it starts at t.x0.
            const std::uint32_t x = vectors ? rows.add_term(t, fy, t.x0, t.x1, odx, ody) : t.x0;
            add_term_plain(t, fy, x, t.x1, odx, ody);
          }
        }
        // Strokes are evaluated at the pixel's own position, not at the one the sliders moved it
        // to, and the two offsets are added.
        if (prepared.active) {
          for (std::uint32_t x = 0; x < w; ++x) {
            const auto o = liquify_offset(static_cast<float>(x), fy, prepared);
            odx[x] += o[0];
            ody[x] += o[1];
          }
        }
        std::uint32_t x = vector_rows ? rows.warp_row(target, y, odx, ody) : 0;
        for (; x < w; ++x) warp_pixel(target, x, y, odx[x], ody[x]);
        if (clothing) {
          std::int64_t first = -1, last = -1;
          // Must follow the warp of the same row, since it reads the output just written.
          clothing->row(out, y, formed.data(), first, last);
          if (first >= 0) {
            std::copy(formed.data() + first, formed.data() + last + 1,
                      cloth.data() + std::size_t{y} * w + first);
          }
          // Set for rows without clothing as well: the -1 says that the row's part of the mask was
          // not filled and may not be read.
          cloth_first[y] = first;
          cloth_last[y] = last;
        }
      }
    });
  }
  if (dewrinkle && warp) {
    const contracts::Rgba8View pixels = tool_common::packed_view(result.data(), w, h, 4);
    // Source and target are the same image here, and the mask already fits the warped pixels, so
    // clothing is treated where the warp has put it.
    detail::dewrinkle_masked(pixels, s.sanitized(), cloth.data(), cloth_first.data(),
                             cloth_last.data(), pixels);
  } else if (dewrinkle) {
    // Nothing has written the result yet in this case, so this call reads the input and has to
    // fill all of the output.
    dewrinkle_clothing(contracts::view_of(image), s, pack, model.chin.y,
                       tool_common::packed_view(result.data(), w, h, 4));
  }
  return tool_common::finish_image(w, h, std::move(result));
}

}  // namespace zavren::posture_clothes_ai
