// Seams of the raw import for tests: a hook that runs inside the isolated sensor stage, so a test
// can make that stage throw and check that the failure stays isolated.
#pragma once

namespace zavren::raw_io::detail {

// Called at the start of the sensor decode stage when set; may throw.
using SensorStageHook = void (*)();
void set_sensor_stage_hook(SensorStageHook hook);
SensorStageHook sensor_stage_hook();

}  // namespace zavren::raw_io::detail
