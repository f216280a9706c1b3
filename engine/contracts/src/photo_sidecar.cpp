/*
 * Defines the JSON form of a photo's sidecar and the two members that write and read it. One field
 * table binds members to keys for both directions, so renaming a key changes the written text and
 * the accepted text together. The specialization must come before those members, whose bodies
 * instantiate the codec with it.
 */
#include "zavren/contracts/photo_sidecar.hpp"

#include <array>

#include "zavren/contracts/edit_history_json.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/photo_culling_json.hpp"
#include "zavren/contracts/preview_adjustments_json.hpp"

// The sidecar's member table lives here only: reading and writing go through the two members of
// PhotoSidecar.
namespace zavren::contracts::json {

template <>
struct RecordJson<PhotoSidecar> {
  using S = PhotoSidecar;
  static constexpr std::string_view name = "PhotoSidecar";
  static constexpr bool has_record_default = false;
  // Only editSteps is Defaulted, so a text without that key is still readable.
  static constexpr std::array fields = {
      field<&S::schema_version>("schemaVersion", Presence::Required),
      field<&S::photo_filename>("photoFilename", Presence::Required),
      field<&S::updated_at_ms>("updatedAtMs", Presence::Required),
      field<&S::culling>("culling", Presence::Required),
      field<&S::adjustments>("adjustments", Presence::Required),
      field<&S::history>("history", Presence::Required),
      field<&S::history_cursor>("historyCursor", Presence::Required),
      field<&S::edit_steps>("editSteps", Presence::Defaulted),
  };
};

}  // namespace zavren::contracts::json

namespace zavren::contracts {

std::string PhotoSidecar::write_json_text() const {
  return json::to_json_text_pretty(*this, "  ");
}

// Values come back as read: nothing here clamps the adjustments.
json::JsonResult<PhotoSidecar> PhotoSidecar::read_json_text(std::string_view text) {
  return json::read_json_text<PhotoSidecar>(text);
}

}  // namespace zavren::contracts
