// One entry of a photo's edit history: the step's label and the complete adjustments after it.
//
// A history is a list of entries, oldest first (possibly empty); its cursor is stored beside it,
// not in it. The catalogue keeps the list as compact JSON text
// (json::write_json_text_list / json::read_json_text_list<EditCommand>), the sidecar as an
// indented array. Both keys are required when reading: a missing "label" is reported before a
// missing "adjustments"; the array form is [label, adjustments]. Missing keys inside
// "adjustments" take the default record's members. "rotationDeg", the document's quarter turns
// in effect after the step (0, 90, 180 or 270), may be absent (0); readers that do not know it
// skip it.
//
// The culling marks, kept beside the history, are in photo_culling.hpp.
//
// Thread safety: plain values.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "zavren/contracts/photo_culling.hpp"
#include "zavren/contracts/preview_adjustments.hpp"

namespace zavren::contracts {

struct EditCommand {
  std::string label;  // e.g. "Original" for the first entry of a new history
  PreviewAdjustments adjustments;
  std::int32_t rotation_deg = 0;  // clockwise quarter turns of the document, in degrees

  bool operator==(const EditCommand&) const = default;
};

}  // namespace zavren::contracts
