// The statistical colour match settings: the CIELAB statistics of a reference photo and how
// strongly the current photo's colours move toward them. The develop engine performs the
// transfer; this record only carries the settings.
//
// Thread safety: plain values and pure functions; safe on any thread.
#pragma once

#include <array>
#include <optional>
#include <string>

namespace zavren::contracts {

struct ColorMatchState {
  bool enabled = false;
  std::optional<std::string> reference_path = std::nullopt;  // file path of the reference photo
  std::optional<std::string> reference_name =
      std::nullopt;  // name shown in the interface; required to be active
  std::array<float, 3> target_mean_lab = {50.0f, 0.0f, 0.0f};   // L, a, b; never clamped
  std::array<float, 3> target_std_lab = {20.0f, 10.0f, 10.0f};  // each 0.5..100
  float strength = 0.0f;                                        // percent, 0..100
  bool match_luminance = true;                                  // false: only a and b move, L stays

  // strength and the deviations clamped; the mean kept as it is except that a non-finite
  // component falls back to its default (a NaN anywhere becomes the member's default, so the
  // result can always be written and read back).
  ColorMatchState sanitized() const;
  // Switched on, strength above 0.5 and a reference name present (an empty name counts).
  bool is_active() const;

  bool operator==(const ColorMatchState&) const = default;
};

}  // namespace zavren::contracts
