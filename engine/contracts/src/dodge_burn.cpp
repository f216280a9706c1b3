/*
 * Clamps the dodge and burn strokes and their shared settings, decides whether they take effect,
 * and checks their size for the JSON form.
 */
#include "zavren/contracts/dodge_burn.hpp"

#include "stroke_points.hpp"
#include "zavren/contracts/dodge_burn_json.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/sanitize.hpp"

namespace zavren::contracts {

DodgeBurnStroke DodgeBurnStroke::sanitized() const {
  DodgeBurnStroke out;
  out.id = id;
  out.mode = mode;
  out.range = range;
  out.points = detail::sanitized_path(points);
  // Fills in the ranged numbers; out began with defaults, so members without a range are copied by
  // hand above.
  clamp_ranges(out, *this);
  return out;
}

DodgeBurnState DodgeBurnState::sanitized() const {
  DodgeBurnState out;
  out.enabled = enabled;
  clamp_ranges(out, *this);
  out.strokes.reserve(strokes.size());
  // Strokes are kept one for one and in order, even if a path comes back empty.
  for (const DodgeBurnStroke& s : strokes) out.strokes.push_back(s.sanitized());
  return out;
}

bool DodgeBurnState::is_active() const {
  return enabled && global_opacity > 0.5f && !strokes.empty();
}

}  // namespace zavren::contracts

namespace zavren::contracts::json {

std::optional<std::string> RecordJson<DodgeBurnState>::admit(DodgeBurnState& r) {
  return section_size_refusal("dodge and burn strokes", r.strokes.size(), path_points(r.strokes));
}

template struct RecordIo<DodgeBurnStroke>;
template struct RecordIo<DodgeBurnState>;

}  // namespace zavren::contracts::json
