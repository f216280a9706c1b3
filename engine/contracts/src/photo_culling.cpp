/*
 * Explicitly instantiates RecordIo for PhotoCullingState, so its member code is emitted here.
 */
#include "zavren/contracts/photo_culling.hpp"

#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/photo_culling_json.hpp"

namespace zavren::contracts::json {

template struct RecordIo<PhotoCullingState>;

}  // namespace zavren::contracts::json
