// The readers and writers of this component's records, compiled once here; their headers
// declare them extern.
#include "zavren/color_mgmt/color_manager.hpp"
#include "zavren/contracts/json/codec.hpp"

namespace zavren::contracts::json {

template struct RecordIo<color_mgmt::ColorPipelineStatus>;

}  // namespace zavren::contracts::json
