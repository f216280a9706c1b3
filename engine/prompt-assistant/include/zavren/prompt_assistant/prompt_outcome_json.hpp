// The JSON form of the records of prompt_outcome.hpp: their member tables. Included by the files
// that read or write them and by the tables of records that hold them, not by the record header, so
// that the records stay cheap to include.
#pragma once

#include <array>
#include <string_view>

#include "zavren/contracts/json/tables.hpp"
#include "zavren/contracts/preview_adjustments_json.hpp"
#include "zavren/prompt_assistant/prompt_outcome.hpp"

namespace zavren::contracts::json {

template <>
struct RecordJson<prompt_assistant::PromptEditOutcome> {
  using R = prompt_assistant::PromptEditOutcome;
  static constexpr std::string_view name = "PromptEditOutcome";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::prompt>("prompt"),
      field<&R::recognized>("recognized"),
      field<&R::needs_ai_analysis>("needsAiAnalysis"),
      field<&R::applied_actions>("appliedActions"),
      field<&R::adjustments>("adjustments"),
      field<&R::autonomous_mode>("autonomousMode"),
      field<&R::suggested_scene_id>("suggestedSceneId"),
      field<&R::diagnostic_notes>("diagnosticNotes"),
      field<&R::offers_backdrop_picker>("offersBackdropPicker"),
  };
};

extern template struct RecordIo<prompt_assistant::PromptEditOutcome>;

}  // namespace zavren::contracts::json
