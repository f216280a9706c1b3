/*
 * Makes cleaned copies of liquify and freeze strokes and of the state that holds them, and decides
 * whether a state read from JSON is small enough to accept. The state's sanitized() calls that of
 * each stroke and keeps their order and number.
 */
#include "zavren/contracts/liquify.hpp"

#include "stroke_points.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/liquify_json.hpp"
#include "zavren/contracts/sanitize.hpp"

namespace zavren::contracts {

LiquifyStroke LiquifyStroke::sanitized() const {
  LiquifyStroke out;
  out.id = id;
  out.mode = mode;
  out.points = detail::sanitized_path(points);
  // Takes its input from *this, not from out, whose remaining fields still hold their defaults.
  clamp_ranges(out, *this);
  return out;
}

FreezeStroke FreezeStroke::sanitized() const {
  FreezeStroke out;
  out.id = id;
  out.points = detail::sanitized_path(points);
  clamp_ranges(out, *this);
  out.thaw = thaw;
  return out;
}

ManualLiquifyState ManualLiquifyState::sanitized() const {
  ManualLiquifyState out;
  out.enabled = enabled;
  out.show_freeze_overlay = show_freeze_overlay;
  out.strokes.reserve(strokes.size());
  for (const LiquifyStroke& s : strokes) out.strokes.push_back(s.sanitized());
  out.freeze_strokes.reserve(freeze_strokes.size());
  for (const FreezeStroke& s : freeze_strokes) out.freeze_strokes.push_back(s.sanitized());
  return out;
}

}  // namespace zavren::contracts

namespace zavren::contracts::json {

std::optional<std::string> RecordJson<ManualLiquifyState>::admit(ManualLiquifyState& r) {
  if (auto refused = section_size_refusal("freeze strokes", r.freeze_strokes.size())) {
    return refused;
  }
  // The points of both lists are summed, so 300 liquify and 200 freeze points are judged as 500.
  // An empty result means the record is admitted.
  return section_size_refusal("liquify strokes", r.strokes.size(),
                              path_points(r.strokes) + path_points(r.freeze_strokes));
}

template struct RecordIo<LiquifyStroke>;
template struct RecordIo<FreezeStroke>;
template struct RecordIo<ManualLiquifyState>;

}  // namespace zavren::contracts::json
