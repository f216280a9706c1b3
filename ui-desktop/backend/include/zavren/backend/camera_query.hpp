// The attached cameras as libgphoto2 detects them, one "name|manufacturer" line each (the form
// the tether discovery reads). libgphoto2 stays behind camera_query.cpp.
//
//   auto lines = camera_device_lines({});  // USB and serial cameras the machine reports
//
// Thread safety: each call builds its own libgphoto2 context.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zavren::backend {

// Cameras on the machine's ports, plus those on `disk_folders` (folders that stand for a mounted
// camera card; a folder holding "DCIM" is a mass-storage camera). Nothing when libgphoto2 cannot
// load its port or camera drivers.
std::optional<std::string> camera_device_lines(
    const std::vector<std::filesystem::path>& disk_folders);

}  // namespace zavren::backend
