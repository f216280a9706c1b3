// Painting the stroke list: per stroke the dabs, the coverage map, the snapshot and the effect
// pass, on the confined path or on the whole-image reference path.
#include <algorithm>
#include <cstdint>
#include <span>
#include <vector>

#include "brush_effects.hpp"
#include "stroke_geometry.hpp"
#include "zavren/brush_engine/brush_engine.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/large_buffer.hpp"
#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::brush_engine {

using contracts::ConstRgba8View;
using contracts::EngineError;
using contracts::ImageRgba8;
using contracts::Rgba8View;
using contracts::Roi;

namespace {

// Pixels the effects read around a pixel they change (the 9 × 9 mean) and the reference colour
// reads around the rectangle: the confined snapshot holds the rectangle widened by this.
constexpr std::uint32_t kSnapshotMargin = 6;
// Rows per band of the dab index.
constexpr std::uint32_t kBandRows = 16;

Roi widened(const detail::StrokeRect& rect, std::uint32_t by, std::uint32_t width,
            std::uint32_t height) {
  const std::uint32_t x0 = rect.x0 > by ? rect.x0 - by : 0;
  const std::uint32_t y0 = rect.y0 > by ? rect.y0 - by : 0;
  const std::uint32_t x1 = std::min<std::uint64_t>(std::uint64_t{rect.x1} + by, width - 1);
  const std::uint32_t y1 = std::min<std::uint64_t>(std::uint64_t{rect.y1} + by, height - 1);
  return Roi{x0, y0, x1 - x0 + 1, y1 - y0 + 1};
}

// A copy of the pixels of `roi`, rows packed.
std::vector<std::uint8_t> copy_region(ConstRgba8View image, Roi roi) {
  const ConstRgba8View part = image.region(roi);
  std::vector<std::uint8_t> out(std::size_t{roi.width} * roi.height * 4);
  for (std::uint32_t y = 0; y < part.height(); ++y) {
    const auto row = part.row(y);
    std::copy(row.begin(), row.end(), out.begin() + static_cast<std::ptrdiff_t>(y * row.size()));
  }
  return out;
}

struct Stroke {
  const UniversalBrushStroke& record;
  detail::StrokeSettings settings;
  std::vector<detail::Dab> dabs;
  detail::StrokeRect rect;
  detail::EffectParams params;
};

// The confined path: coverage and snapshot over the rectangle (and its margin) only, rows in
// parallel.
void paint_confined(ImageRgba8& working, Stroke& st) {
  const std::uint32_t w = working.width(), h = working.height();
  const detail::StrokeRect& rect = st.rect;
  Rgba8View out = contracts::view_of(working);
  const ConstRgba8View in = out;

  // The dabs of each band of rows, so that a row looks only at the dabs that reach it (a long
  // stroke has many).
  const std::uint32_t bands = (rect.height() + kBandRows - 1) / kBandRows;
  std::vector<std::vector<std::uint32_t>> band_dabs(bands);
  for (std::uint32_t i = 0; i < st.dabs.size(); ++i) {
    const detail::Dab& d = st.dabs[i];
    for (std::uint32_t b = (d.top - rect.y0) / kBandRows; b <= (d.bottom - rect.y0) / kBandRows;
         ++b) {
      band_dabs[b].push_back(i);
    }
  }
  std::vector<float> cover(std::size_t{rect.width()} * rect.height(), 0.0f);
  support::parallel_rows(rect.height(), [&](std::uint32_t r0, std::uint32_t r1) {
    for (std::uint32_t r = r0; r < r1; ++r) {
      float* row = cover.data() + std::size_t{r} * rect.width();
      for (const std::uint32_t i : band_dabs[r / kBandRows]) {
        detail::cover_dab_row(st.dabs[i], st.settings, st.record.auto_mask_edges, in, rect.y0 + r,
                              rect.x0, rect.x1, row);
      }
    }
  });
  const Roi cover_roi{rect.x0, rect.y0, rect.width(), rect.height()};
  const detail::Coverage coverage{{cover.data(), rect.width(), rect.height(), 1, rect.width()},
                                  cover_roi};

  const Roi snap_roi = widened(rect, kSnapshotMargin, w, h);
  const std::vector<std::uint8_t> snap_px = copy_region(in, snap_roi);
  const detail::Snapshot snap(
      {snap_px.data(), snap_roi.width, snap_roi.height, 4, std::size_t{snap_roi.width} * 4},
      snap_roi, in);

  if (st.record.effect == SmartBrushEffect::MagicEraseInpaint) {
    detail::apply_diffusion(out, st.params, snap, coverage, rect, widened(rect, 1, w, h), true);
    return;
  }
  if (detail::uses_reference_colour(st.record.effect)) {
    st.params.reference = detail::reference_colour(st.record.effect, snap, coverage, rect);
  }
  support::parallel_rows(rect.height(), [&](std::uint32_t r0, std::uint32_t r1) {
    for (std::uint32_t r = r0; r < r1; ++r) {
      const std::uint32_t y = rect.y0 + r;
      detail::apply_brush_effect_row(y, out.row(y).data(), st.params, snap, coverage, rect);
    }
  });
}

// The reference path: whole-image coverage map, snapshot and diffusion buffer, one thread.
void paint_reference(ImageRgba8& working, Stroke& st) {
  const std::uint32_t w = working.width(), h = working.height();
  const std::vector<std::uint8_t> snap_px = working.data();
  const ConstRgba8View before{snap_px.data(), w, h, 4, std::size_t{w} * 4};
  std::vector<float> cover(std::size_t{w} * h, 0.0f);
  for (std::uint32_t y = 0; y < h; ++y) {
    detail::cover_row(st.dabs, st.settings, st.record.auto_mask_edges, before, y, 0, w - 1,
                      cover.data() + std::size_t{y} * w);
  }
  const detail::Coverage coverage{{cover.data(), w, h, 1, w}, Roi{0, 0, w, h}};
  const detail::Snapshot snap(before, Roi{0, 0, w, h}, before);
  Rgba8View out = contracts::view_of(working);
  if (st.record.effect == SmartBrushEffect::MagicEraseInpaint) {
    detail::apply_diffusion(out, st.params, snap, coverage, st.rect, Roi{0, 0, w, h}, false);
    return;
  }
  if (detail::uses_reference_colour(st.record.effect)) {
    st.params.reference = detail::reference_colour(st.record.effect, snap, coverage, st.rect);
  }
  for (std::uint32_t y = 0; y < h; ++y) {
    detail::apply_brush_effect_row(y, out.row(y).data(), st.params, snap, coverage, st.rect);
  }
}

}  // namespace

Result<ImageRgba8, EngineError> rasterize_brush_strokes(
    const ImageRgba8& image, std::span<const UniversalBrushStroke> strokes) {
  if (image.width() == 0 || image.height() == 0) return image;
  // The result starts as a copy of the picture, in memory backed by huge pages where the system
  // allows (a 24 MP copy otherwise costs tens of thousands of page faults).
  auto copied =
      ImageRgba8::from_raw(image.width(), image.height(), tool_common::large_copy(image.data()));
  if (!copied) return Err(std::move(copied).error());
  ImageRgba8 working = std::move(copied).value();
  const bool reference = tool_common::plain_forms_forced();
  for (const UniversalBrushStroke& record : strokes) {
    if (!record.enabled || record.points.empty()) continue;
    const auto settings = detail::stroke_settings(record, working.width(), working.height());
    auto dabs = detail::stroke_dabs(record, settings, contracts::view_of(std::as_const(working)));
    const auto rect = detail::stroke_rect(dabs);
    if (!rect) continue;  // no dab reaches the image
    Stroke st{record, settings, std::move(dabs), *rect, detail::effect_params(record, settings)};
    if (reference) {
      paint_reference(working, st);
    } else {
      paint_confined(working, st);
    }
  }
  return working;
}

}  // namespace zavren::brush_engine
