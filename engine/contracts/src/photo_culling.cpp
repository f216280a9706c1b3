#include "zavren/contracts/photo_culling.hpp"

#include "zavren/contracts/json/codec.hpp"

namespace zavren::contracts::json {

template struct RecordIo<PhotoCullingState>;

}  // namespace zavren::contracts::json
