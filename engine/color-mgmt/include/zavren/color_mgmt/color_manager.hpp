// The colour manager: the one place that talks to Little CMS 2.
//
// It holds the monitor profile (queried from the X server's `_ICC_PROFILE` root-window property
// at start, or loaded by the user from an ICC file) and the display target the user chose, builds
// the fixed RGB profiles (sRGB, Display P3, Adobe RGB and the linear ACEScg working space) and
// converts pixels on four roads:
//   import   convert_icc_to_acescg, convert_acescg_to_display
//   preview  convert_srgb_to_display
//   export   export_transform_rgb8, export_transform_rgb16 (pixels plus the destination profile)
//   status   color_management_status
// Every conversion builds the profiles and the transform it needs, uses them and frees them;
// nothing is cached between calls, except the row form of the built-in targets' import
// conversion (acescg_row_converter), which depends on nothing that can change.
//
// Errors are EngineError::ColorManagement with the messages documented per function.
//
// Thread safety: one ColorManager is shared by every command. The monitor record and the target
// sit behind two separate locks that are never held together and never during a transform, so
// any number of conversions may run at once from any threads.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zavren/color_mgmt/color_status.hpp"
#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/image.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/support/poison_mutex.hpp"

namespace zavren::color_mgmt {

// The monitor profile record.
struct MonitorIccState {
  std::string name = "sRGB IEC61966-2.1 (System Fallback)";
  std::optional<std::string> path;                     // where the profile came from, when a file
  std::optional<std::vector<std::uint8_t>> icc_bytes;  // the whole ICC file as read
  bool calibrated = false;                             // a real monitor profile is held

  friend bool operator==(const MonitorIccState&, const MonitorIccState&) = default;
};

// Pixels converted for an export, with the destination profile serialised for embedding.
template <class Sample>
struct ExportPixels {
  std::vector<Sample> rgb;  // 3 samples per pixel, rows top to bottom
  std::vector<std::uint8_t> icc_bytes;
  std::string profile_name;
};

class ColorManager {
 public:
  // A manager holding `monitor`, with the target srgb.
  explicit ColorManager(MonitorIccState monitor);
  ColorManager(const ColorManager&) = delete;
  ColorManager& operator=(const ColorManager&) = delete;

  // Stores the target; a poisoned target lock leaves it unchanged.
  void set_display_target(DisplayColorTarget target);
  // The current target; a poisoned target lock reads as system_monitor_icc.
  DisplayColorTarget display_target();
  // A copy of the monitor record, or the lock's poisoned error.
  Result<MonitorIccState, contracts::EngineError> monitor();

  // The two locks, reachable for the crash-safety tests of the lock wrapper.
  support::PoisonMutex<MonitorIccState>& monitor_lock() { return monitor_; }
  support::PoisonMutex<DisplayColorTarget>& target_lock() { return target_; }

 private:
  support::PoisonMutex<MonitorIccState> monitor_;
  support::PoisonMutex<DisplayColorTarget> target_;
};

// Queries the monitor profile (X11 `_ICC_PROFILE`; the fallback record when there is no display
// or no valid profile), sets the target to srgb and logs the start line. Never fails.
std::unique_ptr<ColorManager> init_color_manager();

// The monitor profile of the X server's root window, or the fallback record.
MonitorIccState query_monitor_profile();

ColorPipelineStatus color_management_status(ColorManager& manager);

// The description of an ICC profile, trimmed ("Custom ICC Profile" when it has none), or none
// when the bytes are empty or are not a profile.
std::optional<std::string> describe_icc_profile(std::span<const std::uint8_t> icc);

// Import: the image in its embedded profile (built-in sRGB without one, or when the bytes do not
// open) into linear ACEScg floats; also returns the source profile's name ("sRGB IEC61966-2.1",
// or "sRGB IEC61966-2.1 (Fallback)" for bytes that do not open). "ICC -> ACEScg transform
// failed: {}".
struct AcescgImport {
  contracts::ImageRgbF32 image;
  std::string profile_name;
};
Result<AcescgImport, contracts::EngineError> convert_icc_to_acescg(
    const contracts::ImageRgba8& image, std::optional<std::span<const std::uint8_t>> icc);

// Linear ACEScg → 8-bit RGBA (alpha 255) in the target's profile (the current target when none is
// given). Negative and NaN components count as 0. "ACEScg -> Display ICC transform failed: {}".
struct DisplayImage {
  contracts::ImageRgba8 image;
  std::string profile_name;
};
Result<DisplayImage, contracts::EngineError> convert_acescg_to_display(
    ColorManager& manager, const contracts::ImageRgbF32& image,
    std::optional<DisplayColorTarget> target = std::nullopt);

namespace detail {
class MatrixShaperEncoder;
}

// convert_acescg_to_display prepared once and applied a row at a time, for the targets whose
// profile the studio builds itself (all but the monitor's). The bytes equal those of
// convert_acescg_to_display with the same target. The prepared form of each target is built on
// first use and kept for the life of the process (the built-in profiles never change).
class AcescgRowConverter {
 public:
  // `width` pixels of three ACEScg floats into RGBA bytes, alpha 255. Negative and NaN
  // components count as 0.
  void encode_row(const float* acescg, std::uint8_t* rgba, std::uint32_t width) const;
  const std::string& profile_name() const { return profile_name_; }

 private:
  friend std::optional<AcescgRowConverter> acescg_row_converter(DisplayColorTarget target);
  std::shared_ptr<const detail::MatrixShaperEncoder> encoder_;
  std::string profile_name_;
};

// None for the monitor target, or when the target's conversion has no row form (the
// whole-image conversion then also reports why).
std::optional<AcescgRowConverter> acescg_row_converter(DisplayColorTarget target);

// A rendered sRGB preview into the current display target. With target srgb the result is a copy
// (alpha kept); otherwise alpha becomes 255. "sRGB -> Display ICC transform failed: {}".
Result<DisplayImage, contracts::EngineError> convert_srgb_to_display(
    ColorManager& manager, const contracts::ImageRgba8& image);
// The same for a picture the caller no longer needs: converted in place, and with target srgb
// handed back unchanged, so no copy of the pixels is made.
Result<DisplayImage, contracts::EngineError> convert_srgb_to_display(ColorManager& manager,
                                                                     contracts::ImageRgba8&& image);

// Export conversions of sRGB pixels into the target's profile, alpha dropped. "ICC serialize
// failed: {}", "RGB8 export transform failed: {}" / "RGB16 export transform failed: {}".
Result<ExportPixels<std::uint8_t>, contracts::EngineError> export_transform_rgb8(
    ColorManager& manager, const contracts::ImageRgba8& image, DisplayColorTarget target);
Result<ExportPixels<std::uint16_t>, contracts::EngineError> export_transform_rgb16(
    ColorManager& manager, const contracts::ImageRgba8& image, DisplayColorTarget target);

// The largest monitor profile file load_custom_monitor_profile reads (64 MiB).
inline constexpr std::uint64_t kMaxIccFileBytes = std::uint64_t{64} << 20;

// Loads an ICC file as the monitor profile and selects system_monitor_icc. "Failed reading ICC
// file: {}", "Invalid ICC profile: {}" (also for a file above kMaxIccFileBytes, refused unread);
// on failure nothing changes.
Result<ColorPipelineStatus, contracts::EngineError> load_custom_monitor_profile(
    ColorManager& manager, const std::string& path);

// The name a target reports ("sRGB IEC61966-2.1", "Display P3 (D65)", "Adobe RGB (1998)"); empty
// for system_monitor_icc, whose name comes from the monitor record.
std::string_view fixed_profile_name(DisplayColorTarget target);

}  // namespace zavren::color_mgmt
