#include "zavren/contracts/dodge_burn.hpp"

#include "stroke_points.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/sanitize.hpp"

namespace zavren::contracts {

DodgeBurnStroke DodgeBurnStroke::sanitized() const {
  const DodgeBurnStroke d{};
  DodgeBurnStroke out;
  out.id = id;
  out.mode = mode;
  out.range = range;
  out.points = detail::sanitized_path(points);
  out.radius = clamp_or_default(radius, 0.005f, 0.3f, d.radius);
  out.feather = clamp_or_default(feather, 0.0f, 1.0f, d.feather);
  out.flow = clamp_or_default(flow, 1.0f, 100.0f, d.flow);
  return out;
}

DodgeBurnState DodgeBurnState::sanitized() const {
  const DodgeBurnState d{};
  DodgeBurnState out;
  out.enabled = enabled;
  out.global_opacity = clamp_or_default(global_opacity, 0.0f, 100.0f, d.global_opacity);
  out.strokes.reserve(strokes.size());
  for (const DodgeBurnStroke& s : strokes) out.strokes.push_back(s.sanitized());
  return out;
}

bool DodgeBurnState::is_active() const {
  return enabled && global_opacity > 0.5f && !strokes.empty();
}

}  // namespace zavren::contracts

namespace zavren::contracts::json {

template struct RecordIo<DodgeBurnStroke>;
template struct RecordIo<DodgeBurnState>;

}  // namespace zavren::contracts::json
