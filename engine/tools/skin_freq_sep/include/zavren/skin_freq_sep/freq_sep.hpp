// Frequency-separation skin smoothing on the CPU: each channel is split into an edge-preserving
// base (self-guided filter) and the texture around it; the base is pulled towards a coarser
// base, the texture scaled, optionally only where the pixel looks like skin.
//
// Planes are single-channel views of w × h floats. The filters keep their border rules exactly: the
// horizontal box window repeats edge pixels, the vertical one shrinks at the borders. A box mean
// is the window's sum in double precision divided once by its count (exact sums for the byte
// planes and their squares), so it differs from a horizontal-then-vertical pass of float means
// only in the last bit of a float.
//
// Thread safety: stateless apart from working memory kept for the next call (the kernels' buffer
// pool, a small block per pool thread); may run on any thread. Work is spread over the
// data-parallel pool in tiles fixed by the image size; the results do not depend on the number
// of threads.
#pragma once

#include <cstdint>
#include <vector>

#include "zavren/contracts/image_view.hpp"
#include "zavren/contracts/skin_retouch.hpp"
#include "zavren/tool_common/pixel_math.hpp"

namespace zavren::skin_freq_sep {

using Plane = std::vector<float>;

// dst = the box mean of `src` with radius min(r, w - 1, h - 1); a copy when that is 0. The views
// are single-channel planes of one size (rows may be strided) and must not overlap; a view of
// another size is a bounds failure.
void box_filter(contracts::ConstPlaneF32View src, contracts::PlaneF32View dst, int r);
// dst = the self-guided filter of `src` (the plane as its own guide) with box radius r and
// regularisation eps, clamped to 0..1; views as for box_filter.
void guided_filter(contracts::ConstPlaneF32View src, contracts::PlaneF32View dst, int r, float eps);

// The two base radii for a w × h image and the section's radius.
struct FreqSepRadii {
  int first = 0;
  int second = 0;
};
FreqSepRadii freq_sep_radii(std::uint32_t w, std::uint32_t h, float radius);

// A new image with the `freqSep` section applied; a byte-for-byte copy when it asks for nothing.
tool_common::ImageResult apply_freq_sep_skin(const contracts::ImageRgba8& image,
                                             const contracts::FreqSeparationSettings& settings);

}  // namespace zavren::skin_freq_sep
