// Denoise (joint bilateral colour filter, non-local-means luminance filter with a soft detail
// threshold, fine high-pass sharpen) and edge expand (the canvas grown on its four sides,
// filled by a blurred mirror-and-stretch continuation with faint noise in the develop form, flat
// near-black in the preview form).
//
// Thread safety: stateless; may run on any thread. Row work runs on the data-parallel pool; the
// bytes do not depend on the thread count (the fill noise depends only on the output position).
#pragma once

#include <cstdint>

#include "zavren/contracts/denoise_expand.hpp"
#include "zavren/tool_common/pixel_math.hpp"

namespace zavren::denoise_expand {

// A new image with the `denoise` section applied; a byte-for-byte copy when it asks for nothing,
// and for an image without pixels.
tool_common::ImageResult denoise_luma_chroma(const contracts::ImageRgba8& image,
                                             const contracts::DenoiseSettings& settings);

// The pixels added on each side for a w × h image.
struct ExpandMargins {
  std::uint32_t top = 0;
  std::uint32_t bottom = 0;
  std::uint32_t left = 0;
  std::uint32_t right = 0;
};
ExpandMargins expand_margins(const contracts::EdgeExpandSettings& clamped, std::uint32_t w,
                             std::uint32_t h);

// The develop form: the larger canvas with its border synthesised from the picture. A copy when
// the section asks for nothing; an image without pixels grows into the flat preview fill, as
// there is nothing to continue.
tool_common::ImageResult expand_edges(const contracts::ImageRgba8& image,
                                      const contracts::EdgeExpandSettings& settings);

// The preview form: the larger canvas with every new pixel opaque (10, 10, 10).
tool_common::ImageResult expand_canvas_preview(const contracts::ImageRgba8& image,
                                               const contracts::EdgeExpandSettings& settings);

}  // namespace zavren::denoise_expand
