/*
 * Builds the background plate by running the shared fill passes in sequence over one packed RGBA
 * image. The vector overload only allocates the result and hands it to the view overload, which
 * does the work. There the mask becomes per-pixel known weights, and the pyramid and column
 * estimates formed from these meet in the final row pass.
 */
#include "zavren/posture_clothes_ai/background_fill.hpp"

#include <algorithm>
#include <vector>

#include "fill_passes.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/large_buffer.hpp"
#include "zavren/tool_common/packed_view.hpp"
#include "zavren/tool_common/pixel_math.hpp"

namespace zavren::posture_clothes_ai {

using support::parallel_rows;
using tool_common::Scratch;
using namespace fill_passes;

void fill_masked_background(contracts::ConstRgba8View rgba, std::span<const float> mask,
                            contracts::Rgba8View plate) {
  contracts::require_packed_rgba_pair(rgba, plate, "the background fill's views");
  const std::uint8_t* img = rgba.data();
  std::uint8_t* out = plate.data();
  const std::uint32_t w = rgba.width();
  const std::uint32_t h = rgba.height();
  const std::size_t n = std::size_t{w} * h;
  if (n == 0) return;
  // Checked before any pass indexes the mask by pixel, so a mask of the wrong length is never
  // read.
  if (mask.size() != n) {
    // Every pixel is known: the plate is the image, opaque.
    parallel_rows(h, [&](std::uint32_t y0, std::uint32_t y1) {
      const std::size_t at = std::size_t{y0} * w;
      copy_opaque(img + at * 4, out + at * 4, std::size_t{y1 - y0} * w);
    });
    return;
  }
  // 1–3. Dilated mask and known weight.
  const int r =
      std::clamp(tool_common::round_int(static_cast<float>(std::max(w, h)) / 260.0f), 2, 8);
  Scratch<float> known(n);
  std::vector<RowWork> work(h);
  known_weights(mask, w, h, r, known.data(), work.data());
  const FillInput in{img, w, h, known.data(), work.data(), out, &fill_rows()};

  // The levels must be pushed, then pulled, before composing reads them.
  std::vector<Level> levels = push_levels(in);
  pull_levels(levels, *in.rows);
  const ColumnPlanes columns = fill_columns(in);
  compose_rows(in, levels, columns);
}

std::vector<std::uint8_t> fill_masked_background(const contracts::ImageRgba8& image,
                                                 std::span<const float> mask) {
  const std::size_t n = std::size_t{image.width()} * image.height();
  if (n == 0) return {};
  std::vector<std::uint8_t> out = tool_common::large_buffer<std::uint8_t>(n * 4);
  fill_masked_background(contracts::view_of(image), mask,
                         tool_common::packed_view(out.data(), image.width(), image.height(), 4));
  return out;
}

}  // namespace zavren::posture_clothes_ai
