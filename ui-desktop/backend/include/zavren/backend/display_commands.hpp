// The display colour target and the custom monitor profile of the preview. Each command answers
// [colour status, frame or null]: the preview's unedited picture is made again for the new
// display, and the open photo, if any, is rendered with its current settings.
//
// Thread safety: the bodies run on the blocking pool; the colour manager guards itself.
#pragma once

#include <cstdint>
#include <string>

#include "zavren/backend/app_state.hpp"
#include "zavren/backend/dispatcher.hpp"

namespace zavren::color_mgmt {
struct ColorPipelineStatus;
enum class DisplayColorTarget : std::uint8_t;
}  // namespace zavren::color_mgmt

namespace zavren::backend {

void add_display_commands(CommandHandlers& handlers);

// Sets the target and answers the colour status.
Result<color_mgmt::ColorPipelineStatus, std::string> set_display_target(
    const AppEngineState& state, color_mgmt::DisplayColorTarget target);
// Reads an ICC file as the monitor profile (its description as the name) and switches the
// target to the monitor. A file that cannot be read, is no regular file, is empty or too large,
// is no profile or describes another colour space than RGB answers "Color management error: …"
// and changes nothing.
Result<color_mgmt::ColorPipelineStatus, std::string> load_monitor_profile(
    const AppEngineState& state, const std::string& path);
// Empties the cached unedited picture and answers the JSON pair [status, frame or null].
Result<CommandValue, std::string> rerender_for_display(
    const AppEngineState& state, const color_mgmt::ColorPipelineStatus& status);

}  // namespace zavren::backend
