// PSD exchange with other image editors (version 1, 8-bit RGB, big-endian).
//
//   auto bytes = write_psd(doc, "/out/anna.psd", &developed);  // one raw layer per non-group
//   auto doc2 = read_psd("/in/poster.psd");                     // merged image as "Background"
//
// Writing flattens the document (composite_layers) for the merged image and stores every
// non-group layer as a full-canvas RGBA layer with its name, blend mode, opacity, clipping and
// visibility; the layer count is stored negative, the file format's way of saying that the
// merged image's fourth channel is its transparency. The file goes to a temporary name and is
// renamed over the target. What the format cannot state (more than 32767 layers, a side over
// 30000 pixels, sections over 4 GiB) and a base image of another size than the canvas are
// refused with an export error before anything is written. Layer names are cut to 255 bytes on
// a character boundary.
//
// Reading takes only the merged image data (raw or PackBits) of an 8-bit RGB file of version 1;
// the PSD's own layers are skipped. Its fourth channel is used as transparency only when the
// layer section says so (a negative layer count); otherwise it is a user channel and the image
// is opaque. The header's size is checked against the limits, and against the image data the
// file holds, before any pixel is allocated: the data must fill every plane the image reads
// (raw: one byte a pixel; PackBits: the row table and two bytes for every 128 pixels), or for a
// picture of at most raw_io::kPixelsWithoutBacking pixels at least the first. A file cut later
// than that reads with its missing part white and opaque.
//
// Thread safety: pure functions; the caller keeps the document from changing while it is saved.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/image.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/layers_engine/layer_document.hpp"

namespace zavren::layers_engine {

struct PsdLimits {
  std::uint64_t max_file_bytes = std::uint64_t{6} << 30;
  std::uint32_t max_side = 30'000;  // the most a version-1 file can hold
  std::uint64_t max_pixels = 300'000'000;
};

// The four-byte blend mode key of the layer record ("norm", "mul ", …).
std::string_view psd_blend_key(BlendMode mode);

// The file's bytes for the document (`base`, when given, stands for the "Background" layer and
// must have the canvas size).
Result<std::vector<std::uint8_t>, contracts::EngineError> encode_psd(
    const LayerDocument& doc, const contracts::ImageRgba8* base);

// Writes the file; returns its length in bytes.
Result<std::uint64_t, contracts::EngineError> write_psd(const LayerDocument& doc,
                                                        const std::string& path,
                                                        const contracts::ImageRgba8* base);

Result<LayerDocument, contracts::EngineError> read_psd(const std::string& path,
                                                       const PsdLimits& limits = {});
// The same from the file's bytes (the fuzz target's entry).
Result<LayerDocument, contracts::EngineError> read_psd_bytes(const std::vector<std::uint8_t>& bytes,
                                                             const PsdLimits& limits = {});

}  // namespace zavren::layers_engine
