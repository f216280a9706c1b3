// The layer stack over a developed picture, as every picture of a layered document draws it.
//
//   auto shown = stack_layers_over(doc, std::move(developed), adjustments.optics, &cache);
//
// The developed picture is framed by the optics crop and may differ in size from the document
// (a preview of a larger document, an export of a smaller one, a grown canvas). The layers are
// first cut to the same frame when the geometry is active, then scaled to the picture's size;
// the picture takes the place of the bottom "Background" layer. The developed picture is always
// kept: the layers are laid over it, never instead of it.
//
// Thread safety: pure functions over the caller's document (hold the Layer lock while calling);
// a LayerScaleCache is not synchronised and belongs to one caller at a time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/image.hpp"
#include "zavren/contracts/optics_crop.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/layers_engine/layer_document.hpp"

namespace zavren::render_pipeline {

// Cut and scaled copies of the layers' rasters and masks from the last stack drawn at another
// size than the document's or through an active crop, kept while a layer's pixels and mask and
// the frame stay the same. Pixel tiles are shared and never changed in place, so a layer whose
// tile map holds the same tiles has the same pixels; a mask is recognised by its length and a
// hash of its bytes.
class LayerScaleCache {
 public:
  struct Entry {
    std::string layer_id;
    std::uint32_t width = 0;  // the size scaled to
    std::uint32_t height = 0;
    std::uint32_t source_width = 0;  // the document's size
    std::uint32_t source_height = 0;
    std::optional<layers_engine::TiledRaster::TileMap> source_tiles;
    std::uint32_t raster_width = 0;
    std::uint32_t raster_height = 0;
    std::optional<std::uint64_t> mask_hash;
    std::size_t mask_length = 0;
    std::optional<contracts::OpticsCrop> optics;  // the frame cut to, when the geometry is active
    std::optional<layers_engine::TiledRaster> raster;
    std::optional<std::vector<std::uint8_t>> mask;
  };

  // The document cut by `optics` (when its geometry is active) and scaled to width × height,
  // reusing the entries of unchanged layers: the same layers as crop_layer_document followed by
  // scaled_document give. Entries of layers that are gone or were cut or scaled otherwise are
  // dropped. Errors are the geometry's.
  Result<layers_engine::LayerDocument, contracts::EngineError> scaled(
      const layers_engine::LayerDocument& doc, const contracts::OpticsCrop& optics,
      std::uint32_t width, std::uint32_t height);

  // How many layers the last call scaled afresh and how many it took from the cache.
  std::size_t last_scaled() const { return last_scaled_; }
  std::size_t last_reused() const { return last_reused_; }

 private:
  std::vector<Entry> entries_;
  std::size_t last_scaled_ = 0;
  std::size_t last_reused_ = 0;
};

// The document laid over `picture`, which was developed with `optics`. With active geometry the
// layers are cut to the crop's frame first; then the stack is scaled to the picture's size (with
// `cache` when one is given). A document of fewer than two layers leaves the picture as it is.
// Errors are the geometry's and the compositor's.
Result<contracts::ImageRgba8, contracts::EngineError> stack_layers_over(
    const layers_engine::LayerDocument& doc, contracts::ImageRgba8 picture,
    const contracts::OpticsCrop& optics, LayerScaleCache* cache);

// The document as cut by the optics crop: every raster and mask resampled through the same
// geometry as the developed photo (alpha kept), at the cropped size.
Result<layers_engine::LayerDocument, contracts::EngineError> crop_layer_document(
    const layers_engine::LayerDocument& doc, const contracts::OpticsCrop& optics);

// A grey picture of one value per pixel (alpha 255), and the first channel of a picture: masks
// and alpha go through the picture resamplers this way.
contracts::ImageRgba8 grey_image(const std::vector<std::uint8_t>& values, std::uint32_t w,
                                 std::uint32_t h);
std::vector<std::uint8_t> first_channel(const contracts::ImageRgba8& image);

}  // namespace zavren::render_pipeline
