// The colour manager's Little CMS helpers: opening profiles and naming them, on the shared
// owning wrappers. Private to the colour manager.
#pragma once

#include <lcms2.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <type_traits>

#include "zavren/lcms/handles.hpp"

namespace zavren::color_mgmt::detail {

using lcms::Curve;
using lcms::Profile;
using lcms::Transform;

// The text every Little CMS failure reports (the library gives no reason of its own).
inline constexpr const char* kLcmsFailure =
    "Could not create the object.\nThe reason is not known, but it's usually caused by wrong input "
    "parameters.";
// The text of missing data (an empty profile).
inline constexpr const char* kEmptyData = "Requested data is empty or does not exist.";

// Opens profile bytes from memory: none for empty data, more than 4 GiB - 1 bytes, or bytes that
// are not a profile.
Profile open_profile(std::span<const std::uint8_t> bytes);

// Opens monitor profile bytes that can serve as the display: an RGB profile to which the
// display transform from sRGB can be built. None for anything else (a printer's CMYK profile, a
// grey or Lab profile, a profile without the tables a display needs), which would otherwise fail
// every conversion of every photo afterwards.
Profile open_display_profile(std::span<const std::uint8_t> bytes);

// The trimmed description of an open profile, "Custom ICC Profile" when it has none.
std::string icc_profile_name(cmsHPROFILE profile);

}  // namespace zavren::color_mgmt::detail
