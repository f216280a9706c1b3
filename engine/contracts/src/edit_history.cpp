/*
 * Instantiates the JSON reading and writing of EditCommand in this translation unit.
 */
#include "zavren/contracts/edit_history.hpp"

#include "zavren/contracts/edit_history_json.hpp"
#include "zavren/contracts/json/codec.hpp"

namespace zavren::contracts::json {

template struct RecordIo<EditCommand>;

}  // namespace zavren::contracts::json
