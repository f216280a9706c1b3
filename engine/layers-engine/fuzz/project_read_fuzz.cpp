// Feeds arbitrary bytes to the project reader: it must return a document or an error, never
// crash or allocate beyond its limits (kept small here so the fuzzer stays fast).
#include <cstddef>
#include <cstdint>
#include <vector>

#include "zavren/layers_engine/project_file.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  zavren::layers_engine::ProjectLimits limits;
  limits.max_text_bytes = 8u << 20;
  limits.max_side = 4096;
  limits.max_pixels = 1u << 20;
  const std::vector<std::uint8_t> bytes(data, data + size);
  auto doc = zavren::layers_engine::read_zavren_project_bytes(bytes, limits);
  if (doc) {
    for (const auto& layer : doc->layers) {
      if (layer.mask && layer.mask->size() != std::size_t{doc->width} * doc->height)
        __builtin_trap();
    }
  }
  return 0;
}
