// The readers and writers of this component's records, compiled once here; their headers
// declare them extern.
#include "zavren/contracts/json/codec.hpp"
#include "zavren/gpu_core/develop_engine.hpp"

namespace zavren::contracts::json {

template struct RecordIo<gpu_core::GpuEngineInfo>;

}  // namespace zavren::contracts::json
