#include "zavren/bridge_records/generative_replies.hpp"

#include "zavren/contracts/json/codec.hpp"

namespace zavren::contracts::json {

template struct RecordIo<bridge_records::PromptClassification>;
template struct RecordIo<bridge_records::GenerativeStatus>;
template struct RecordIo<bridge_records::GenerativeRunResponse>;

}  // namespace zavren::contracts::json
