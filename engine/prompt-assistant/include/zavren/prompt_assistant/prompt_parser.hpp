// The request parser: a typed edit request in English, Spanish or Polish ("más contraste y
// fondo negro", "smooth skin", "wygładź skórę") turned into changes of a copy of the photo's
// develop settings by fixed, intensity-scaled amounts, with an English label per action. No
// model runs: every decision is a keyword test on the normalised request.
//
// Thread safety: pure function.
#pragma once

#include <string_view>

#include "zavren/contracts/preview_adjustments.hpp"
#include "zavren/prompt_assistant/prompt_outcome.hpp"

namespace zavren::prompt_assistant {

// Never fails; an empty or unrecognisable request gives `recognized` false and the given
// settings, sanitized.
PromptEditOutcome parse_prompt_edit(std::string_view request,
                                    const contracts::PreviewAdjustments& adjustments);

}  // namespace zavren::prompt_assistant
