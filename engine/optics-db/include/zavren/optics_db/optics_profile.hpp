// The lens and camera profile stage of the develop: lens distortion, lateral chromatic
// aberration and vignetting from the embedded lens database, highlight recovery, the camera
// renderings (or a custom DCP profile), a custom .cube table, and purple/green fringe removal,
// in one call on an 8-bit sRGB-encoded image.
//
// A DCP profile or lookup table that cannot be loaded is left out, never an error.
//
// Thread safety: pure function of its inputs (the lens database and the file caches are shared
// read-only); rows run in parallel on the data-parallel pool.
#pragma once

#include <optional>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/image.hpp"
#include "zavren/contracts/optics_profile.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/optics_db/lens_database.hpp"
#include "zavren/raw_io/photo_metadata.hpp"

namespace zavren::optics_db {

// The image with the settings applied (same size, alpha 255), or an exact copy when the settings
// ask for nothing (see is_optics_profile_active).
Result<contracts::ImageRgba8, contracts::EngineError> apply_optics_profile(
    const contracts::ImageRgba8& image, const contracts::OpticsProfileSettings& settings,
    const std::optional<raw_io::PhotoMetadata>& metadata);

// The same against a given database (tests use small ones).
Result<contracts::ImageRgba8, contracts::EngineError> apply_optics_profile_with(
    const OpticsDb& db, const contracts::ImageRgba8& image,
    const contracts::OpticsProfileSettings& settings,
    const std::optional<raw_io::PhotoMetadata>& metadata);

// Whether the stage changes anything for these (sanitised) settings.
bool is_optics_profile_active(const contracts::OpticsProfileSettings& settings);

// Bilinear sample of one channel (0 red, 1 green, 2 blue) at (x, y), in 0..1; positions are
// limited to the image.
float sample_rgba_bilinear(const contracts::ImageRgba8& image, int channel, float x, float y);

}  // namespace zavren::optics_db
