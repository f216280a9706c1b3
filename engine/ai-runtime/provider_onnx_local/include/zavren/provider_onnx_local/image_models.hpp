// The two image models of the retouch tools, run in the calling process on the inference engine:
// LaMa fills a masked part of a photo (the model always sees a 512 × 512 square cut around the
// mask and blended back with a soft edge) and NAFNet denoises a whole photo in overlapping,
// feathered tiles. Both retry a failed run once on a CPU session and report only that second
// error; on any error the photo is left as it was (the result is built in a copy).
//
// Thread safety: need exclusive use of the engine (the AI provider's lock, or the worker's
// single thread).
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/image.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/provider_onnx_local/face_pose.hpp"

namespace zavren::provider_onnx_local {

class OnnxEngine;
using contracts::EngineError;
using contracts::ImageRgba8;

struct ImageModelResult {
  ImageRgba8 image;
  AiExecutionProvider provider = AiExecutionProvider::Cpu;
};

// ---- LaMa -----------------------------------------------------------------------------------

inline constexpr std::uint32_t kLamaSide = 512;

// The part of the photo the model works on: x0 ≤ x < x1, y0 ≤ y < y1.
struct LamaRegion {
  std::uint32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool operator==(const LamaRegion&) const = default;
};
// The region around the mask's bytes of 19 or more (2.35 × the larger side, at least 192, at
// most the photo's larger side); none when no byte reaches 19 or the mask is not width × height.
std::optional<LamaRegion> lama_region(std::span<const std::uint8_t> mask, std::uint32_t width,
                                      std::uint32_t height);

// Refuses a mask that is not one byte per pixel of a width × height photo:
// "Invalid parameter: Inpaint mask size mismatch: expected <n> bytes (<w> × <h>), got <m>".
Result<void, EngineError> check_lama_mask(std::uint32_t width, std::uint32_t height,
                                          std::size_t mask_bytes);

// The photo with the mask's part filled. A mask without any marked byte or an empty photo gives
// the photo back unchanged with the engine's active provider; a mask of another size than the
// photo is refused (check_lama_mask).
Result<ImageModelResult, EngineError> run_lama_inpaint(OnnxEngine& engine,
                                                       const std::string& model_path,
                                                       const std::string& sha_key,
                                                       const ImageRgba8& image,
                                                       std::span<const std::uint8_t> mask);

// ---- NAFNet ---------------------------------------------------------------------------------

// The tile side for a limit: clamped to 256..1024, down to a multiple of 16.
std::uint32_t nafnet_tile_side(std::uint32_t max_tile);
// Tile starts along an axis of `length`: 32 pixels of overlap, the last tile ending at the end.
std::vector<std::uint32_t> nafnet_tile_positions(std::uint32_t length, std::uint32_t tile);

// The photo denoised and mixed with itself by `strength` (0..1). Strength 0.005 or less, or an
// empty photo, gives the photo back unchanged with the engine's active provider.
Result<ImageModelResult, EngineError> run_nafnet_denoise(OnnxEngine& engine,
                                                         const std::string& model_path,
                                                         const std::string& sha_key,
                                                         const ImageRgba8& image, float strength,
                                                         std::uint32_t max_tile);

}  // namespace zavren::provider_onnx_local
