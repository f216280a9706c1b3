// Feeds arbitrary bytes to the PSD reader: it must return a document or an error, never crash,
// read out of bounds or allocate beyond its limits (kept small here so the fuzzer stays fast).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zavren/layers_engine/psd.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zavren::layers_engine::PsdLimits limits;
  limits.max_side = 4096;
  limits.max_pixels = 1u << 20;
  const std::vector<std::uint8_t> bytes(data, data + size);
  auto doc = zavren::layers_engine::read_psd_bytes(bytes, limits);
  if (doc) {
    // A document that reads back is whole: one layer of the canvas size.
    if (doc->layers.size() != 1 || doc->layers[0].raster->width() != doc->width) __builtin_trap();
  }
  return 0;
}
