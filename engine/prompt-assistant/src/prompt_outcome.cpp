#include "zavren/prompt_assistant/prompt_outcome.hpp"

#include "zavren/contracts/json/codec.hpp"
#include "zavren/prompt_assistant/prompt_outcome_json.hpp"

namespace zavren::contracts::json {
template struct RecordIo<prompt_assistant::PromptEditOutcome>;
}  // namespace zavren::contracts::json
