// Generative variations made inside the studio, without a neural network or the outside
// diffusion program: the procedural masked fill (rays to the nearest known colour, relaxation,
// an optional keyword tint with sparkles, grain matched to the photo) and the variation
// synthesis built on it for removal, fill, harmonized backdrops, outpainting and identity
// restore. Variation j differs by its seed and by j itself.
//
// Thread safety: pure functions; pixel rows run on the shared row-parallel pool, and the result
// does not depend on the number of threads.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/image.hpp"
#include "zavren/generative_engine/generative_records.hpp"

namespace zavren::generative_engine {

// One candidate of a generative run.
struct GenerativeVariation {
  contracts::ImageRgba8 image;
  std::vector<std::uint8_t> mask;  // one byte per image pixel: the working mask used
  std::string id;                  // random version-4 UUID, lowercase, hyphenated
  std::string label;
  std::string backend_used;
  std::uint64_t seed = 0;
};

// The candidates of the last generative run, kept so another can be chosen without recomputing.
struct GenerativeVariationCache {
  std::string layer_id;
  std::string layer_name;
  std::vector<GenerativeVariation> variations;
};

// What the timeline records of a generative run: the layer it made and the first candidate.
struct GeneratedLayerStep {
  std::string layer_id;
  std::string layer_name;
  contracts::ImageRgba8 image;
};

// The photo's subject matte (255 = subject), `width` × `height` bytes row by row. A matte whose
// length is not width × height is treated as absent.
struct SubjectMatte {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::span<const std::uint8_t> bytes;
  bool usable() const {
    return width != 0 && height != 0 && bytes.size() == std::size_t{width} * height;
  }
};

struct MaskedFill {
  contracts::ImageRgba8 image;
  std::vector<std::uint8_t> mask;
};

// Fills the masked part of `image` (mask: one byte per pixel, 0 keep, 255 replace). `j` is the
// variation index 0..2. A mask of the wrong length or an empty image gives the input unchanged.
MaskedFill synthesize_masked_fill(const contracts::ImageRgba8& image,
                                  std::span<const std::uint8_t> mask, std::string_view prompt,
                                  bool tint, float creativity, std::uint64_t seed, std::uint32_t j);

// The label of procedurally made variations: the last installed tier's name, else the
// synthesizer's own.
std::string synthesis_backend_label(const std::filesystem::path& models_dir);

// One to three candidates for `request` (variations 0 counts as 1, above 3 as 3).
std::vector<GenerativeVariation> synthesize_variations(
    const contracts::ImageRgba8& source, const std::optional<std::vector<std::uint8_t>>& selection,
    std::optional<SubjectMatte> matte, const GenerativeRequest& request,
    const std::filesystem::path& models_dir);

}  // namespace zavren::generative_engine
