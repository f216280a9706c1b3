/*
 * Lays hand-painted strokes that keep or remove the subject over the subject matte of the AI
 * analysis. The strokes are stored as timeline steps, and the painted matte is computed anew from
 * an unpainted base and the enabled steps before the cursor, so undoing a step takes its paint
 * out. Adding a stroke therefore secures the base first and then commits a step, while a reset
 * erases the stroke steps and replays the rest.
 */
#include "zavren/backend/matte_strokes.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include "zavren/backend/document_services.hpp"
#include "zavren/backend/edit_commit.hpp"
#include "zavren/provider_onnx_local/mask_pack.hpp"
#include "zavren/raw_io/photo_import.hpp"

namespace zavren::backend {

using provider_onnx_local::AiVisionMaskPack;

// A soft upright ellipse, centred slightly below the middle, that stands in when there is no
// usable matte. `rho` is the distance from the centre in units of the half axes 0.34 and 0.44: up
// to 0.72 the value is 255, from there it falls evenly to 0 at 1.0. At 0.86 it is about 128.
std::vector<std::uint8_t> default_subject_prior() {
  constexpr std::uint32_t n = kSubjectPriorSide;
  std::vector<std::uint8_t> out(static_cast<std::size_t>(n) * n);
  for (std::uint32_t i = 0; i < n; ++i) {
    for (std::uint32_t j = 0; j < n; ++j) {
      const double dx = (j / 511.0 - 0.5) / 0.34;
      const double dy = (i / 511.0 - 0.54) / 0.44;
      const double rho = std::sqrt(dx * dx + dy * dy);
      const double a = 1.0 - std::clamp((rho - 0.72) / 0.28, 0.0, 1.0);
      out[static_cast<std::size_t>(i) * n + j] = static_cast<std::uint8_t>(std::lround(255.0 * a));
    }
  }
  return out;
}

namespace {

bool has_usable_matte(const AiVisionMaskPack& pack) {
  // A byte count other than width × height is a damaged pack: it is treated as having no matte
  // rather than painted, so no stroke ever reaches beyond its bytes.
  return pack.matte_w > 0 && pack.matte_h > 0 &&
         pack.subject_matte.size() == static_cast<std::size_t>(pack.matte_w) * pack.matte_h;
}

// Distance in pixels from (px, py) to the nearest part of the polyline. The points are fractions
// of the width and height, scaled here by `wf` and `hf`. The list must not be empty, which paint
// checks first.
float distance_to_stroke(float px, float py, const std::vector<std::array<float, 2>>& pts, float wf,
                         float hf) {
  if (pts.size() == 1) return std::hypot(px - pts[0][0] * wf, py - pts[0][1] * hf);
  float best = std::numeric_limits<float>::max();
  for (std::size_t k = 0; k + 1 < pts.size(); ++k) {
    const float ax = pts[k][0] * wf, ay = pts[k][1] * hf;
    const float bx = pts[k + 1][0] * wf, by = pts[k + 1][1] * hf;
    const float ex = bx - ax, ey = by - ay;
    // `t` is the nearest place on the segment, held between its ends. From (0,0) to (10,0), the
    // point (13,4) gives 1.3, held at 1, and so the distance 5. The floor under the divisor covers
    // two equal points, where the squared length is 0.
    const float t = std::clamp(
        ((px - ax) * ex + (py - ay) * ey) / std::max(ex * ex + ey * ey, 0.00001f), 0.0f, 1.0f);
    best = std::min(best, std::hypot(px - (ax + t * ex), py - (ay + t * ey)));
  }
  return best;
}

// Paints one stroke into `matte`, which must hold w × h bytes because the pixel index is not
// checked again.
void paint(std::vector<std::uint8_t>& matte, std::uint32_t w, std::uint32_t h,
           const MatteStroke& stroke) {
  if (stroke.points.empty()) return;
  const float wf = static_cast<float>(std::max<std::uint32_t>(w, 2));
  const float hf = static_cast<float>(std::max<std::uint32_t>(h, 2));
  const float diagonal = std::sqrt(wf * wf + hf * hf);
  // std::clamp passes NaN through, so NaN is replaced before it, here and for the softness.
  const float radius_in = std::isnan(stroke.radius) ? 0.004f : stroke.radius;
  // The radius is a fraction of the diagonal: on a 300 × 400 matte (diagonal 500) 0.05 gives 25
  // pixels. It is at least 2 pixels, so a stroke stays visible on a small matte.
  const float r = std::max(std::clamp(radius_in, 0.004f, 0.2f) * diagonal, 2.0f);
  const auto pad = static_cast<std::int64_t>(std::ceil(r + 2.0f));
  // The box starts inside out, so that the first point sets its limits. It only spares work: the
  // distance test below decides which pixels change.
  std::int64_t x0 = w, x1 = 0, y0 = h, y1 = 0;
  for (const auto& p : stroke.points) {
    // Points far outside the picture are kept finite before truncation.
    const auto px = static_cast<std::int64_t>(std::clamp(p[0] * wf, -1e9f, 1e9f));
    const auto py = static_cast<std::int64_t>(std::clamp(p[1] * hf, -1e9f, 1e9f));
    x0 = std::min(x0, px - pad);
    x1 = std::max(x1, px + pad);
    y0 = std::min(y0, py - pad);
    y1 = std::max(y1, py + pad);
  }
  x0 = std::max<std::int64_t>(x0, 0);
  y0 = std::max<std::int64_t>(y0, 0);
  x1 = std::min<std::int64_t>(x1, static_cast<std::int64_t>(w) - 1);
  y1 = std::min<std::int64_t>(y1, static_cast<std::int64_t>(h) - 1);
  if (x0 > x1 || y0 > y1) return;
  const float target = stroke.keep_subject ? 255.0f : 0.0f;
  const float softness_in = std::isnan(stroke.softness) ? 0.0f : stroke.softness;
  const float s = std::clamp(softness_in / 100.0f, 0.05f, 0.95f);
  // Full strength reaches out to `inner` and fades to nothing at `r`. Softness 50 gives s = 0.5
  // and inner = 0.575 r, so a radius of 100 pixels is solid up to 57.5.
  const float inner = (1.0f - 0.85f * s) * r;
  const float feather = std::max(r - inner, 0.0001f);
  for (std::int64_t y = y0; y <= y1; ++y) {
    for (std::int64_t x = x0; x <= x1; ++x) {
      const float d =
          distance_to_stroke(static_cast<float>(x), static_cast<float>(y), stroke.points, wf, hf);
      if (!(d < r)) continue;
      float weight = 1.0f;
      if (d > inner) {
        const float u = std::clamp((r - d) / feather, 0.0f, 1.0f);
        // A smooth step without a visible edge at either end: u = 0.25 gives about 0.16, u = 0.5
        // gives 0.5.
        weight = u * u * (3.0f - 2.0f * u);
      }
      std::uint8_t& px = matte[static_cast<std::size_t>(y) * w + static_cast<std::size_t>(x)];
      // Blends with what is already there, so the order of overlapping strokes matters. A value of
      // 100 with weight 0.5 and target 255 becomes 177.5, stored as 178.
      const float v = weight * target + (1.0f - weight) * px;
      px = static_cast<std::uint8_t>(std::lround(std::clamp(v, 0.0f, 255.0f)));
    }
  }
}

}  // namespace

std::optional<AiVisionMaskPack> apply_matte_strokes(const AiVisionMaskPack* pack,
                                                    std::span<const MatteStroke> strokes) {
  if (strokes.empty()) {
    if (!pack) return std::nullopt;
    return *pack;
  }
  // The strokes go into a copy; the caller's pack stays unpainted and can serve as the base again.
  AiVisionMaskPack out = pack ? *pack : AiVisionMaskPack{};
  if (!has_usable_matte(out)) {
    // Bytes and size are replaced together, since paint derives its pixel index from the size.
    out.subject_matte = default_subject_prior();
    out.matte_w = kSubjectPriorSide;
    out.matte_h = kSubjectPriorSide;
  }
  for (const MatteStroke& stroke : strokes)
    paint(out.subject_matte, out.matte_w, out.matte_h, stroke);
  return out;
}

std::optional<SharedMaskPack> analysis_in_effect(const std::optional<SharedMaskPack>& base,
                                                 const std::vector<TimelineStep>& steps,
                                                 std::size_t cursor) {
  std::vector<MatteStroke> strokes;
  // Steps at or after the cursor are undone and do not count, nor do disabled ones.
  for (std::size_t i = 0; i < std::min(cursor, steps.size()); ++i) {
    if (steps[i].enabled && steps[i].matte) strokes.push_back(*steps[i].matte);
  }
  // Without strokes the shared base itself is returned, and no pack is copied.
  if (strokes.empty()) return base;
  const AiVisionMaskPack* pack = base && *base ? base->get() : nullptr;
  auto painted = apply_matte_strokes(pack, strokes);
  if (!painted) return base;
  return SharedMaskPack(std::make_shared<const AiVisionMaskPack>(std::move(*painted)));
}

namespace {

std::string new_stroke_id() {
  std::string id = "mr-";
  for (char c : raw_io::new_uuid_v4()) {
    if (c != '-') id.push_back(c);
  }
  return id;
}

}  // namespace

Result<bridge_records::TimelineState, std::string> matte_refine_add_stroke_blocking(
    const AppEngineState& state, bool keep_subject, float radius, float softness,
    std::vector<std::array<float, 2>> points) {
  // Whether the analysis in effect already carries painted strokes (then it is no unrefined
  // matte and must not become the base, or undoing those strokes could never take them out).
  bool painted = false;
  {
    std::vector<TimelineStep> steps;
    std::size_t cursor = 0;
    if (auto l = state->document.lock()) {
      steps = (*l)->timeline;
      cursor = (*l)->timeline_cursor;
    }
    for (std::size_t i = 0; i < std::min(cursor, steps.size()); ++i) {
      painted = painted || (steps[i].enabled && steps[i].matte.has_value());
    }
  }
  {
    // The matte as it was before the first stroke stays in the base.
    auto base = state->document.lock();
    if (!base) return Err(std::string(kLockText));
    // A base that is already stored is kept, so later strokes do not overwrite it.
    if (!(*base)->matte_base && !painted) {
      (*base)->matte_base = (*base)->ai_analysis;
    }
  }
  MatteStroke stroke;
  stroke.id = new_stroke_id();
  stroke.points = std::move(points);
  // These limits lie inside those that paint applies, so a stroke added here keeps its radius when
  // it is painted.
  stroke.radius = std::clamp(radius, 0.005f, 0.18f);
  stroke.softness = std::clamp(softness, 0.0f, 100.0f);
  stroke.keep_subject = keep_subject;
  EditCommit change = EditCommit::on(state, keep_subject ? "Cutout +Person" : "Cutout -BG");
  TimelineStep step = new_step(change.label, "matte");
  step.matte = std::move(stroke);
  change.steps.push_back(std::move(step));
  return commit_edit_and_replay(state, std::move(change));
}

Result<bridge_records::TimelineState, std::string> matte_refine_reset_blocking(
    const AppEngineState& state) {
  {
    auto doc = state->document.lock();
    if (!doc) return Err(std::string(kLockText));
    std::vector<TimelineStep>& steps = (*doc)->timeline;
    std::size_t& cursor = (*doc)->timeline_cursor;
    const std::size_t n = std::min(cursor, steps.size());
    std::size_t in_effect = 0;
    // Counted before the erase, as the cursor must move back by the number of stroke steps in
    // front of it, disabled ones included. With five steps, strokes at 1 and 3 and the cursor at
    // 3, one is counted: the cursor becomes 2 and three steps remain.
    for (std::size_t i = 0; i < n; ++i) in_effect += steps[i].matte ? 1 : 0;
    std::erase_if(steps, [](const TimelineStep& s) { return s.matte.has_value(); });
    cursor = std::min(cursor >= in_effect ? cursor - in_effect : 0, steps.size());
  }
  // Runs after the scope above has released the document lock.
  return replay_and_save(state);
}

}  // namespace zavren::backend
