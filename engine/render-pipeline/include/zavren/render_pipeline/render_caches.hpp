// What the render keeps of the open document between previews and what it draws over them: the
// AI results of its source, and the selection's coverage.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zavren/contracts/image.hpp"

namespace zavren::render_pipeline {

using SharedImage = std::shared_ptr<const contracts::ImageRgba8>;

// A handle to a picture that the caller keeps alive for as long as the handle is used (a render
// of a picture the caller holds by value); it owns nothing.
inline SharedImage borrowed(const contracts::ImageRgba8& picture) {
  return SharedImage(std::shared_ptr<void>(), &picture);
}

// The glare-free copy of a document's source for one target person (none: every face).
// `source` is the picture it was made from: a render that was still running when the document's
// picture was turned or replaced leaves an entry that no preview of the new picture takes.
struct InpaintCacheEntry {
  std::string document_id;
  std::optional<std::uint64_t> target_person;
  SharedImage image;
  SharedImage source;
};
// The denoised copy of a document's source (the network at full strength), made from `source`.
struct DenoiseCacheEntry {
  std::string document_id;
  SharedImage image;
  SharedImage source;
};

// One coverage byte (0..255) per pixel.
struct SelectionMask {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> coverage;
};

}  // namespace zavren::render_pipeline
