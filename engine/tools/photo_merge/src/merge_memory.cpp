#include <string>

#include "zavren/photo_merge/merges.hpp"

namespace zavren::photo_merge {

namespace {

// Bytes held for each pixel of the frames: the frame, its conformed and aligned copies, and
// the merge's own planes.
std::uint64_t bytes_per_pixel(MergeKind kind) {
  switch (kind) {
    case MergeKind::Hdr:
      return 12;
    case MergeKind::FocusStack:
      return 16;  // and the sharpness map of floats
    case MergeKind::Panorama:
      return 24;  // and the canvas of four floats a pixel
  }
  return 24;
}

const char* merge_name(MergeKind kind) {
  switch (kind) {
    case MergeKind::Hdr:
      return "HDR Merge";
    case MergeKind::FocusStack:
      return "Focus Stacking";
    case MergeKind::Panorama:
      return "Panorama Stitch";
  }
  return "The merge";
}

std::string megabytes(std::uint64_t bytes) {
  return std::to_string((bytes + (1u << 20) - 1) >> 20) + " MB";
}

}  // namespace

std::uint64_t merge_frame_pixels(std::span<const ImageRgba8> frames) {
  if (frames.empty()) return 0;
  const std::uint64_t first = std::uint64_t{frames.front().width()} * frames.front().height();
  std::uint64_t total = 0;
  for (const ImageRgba8& f : frames) {
    total += std::max(first, std::uint64_t{f.width()} * f.height());
  }
  return total;
}

Result<void, EngineError> check_merge_memory(MergeKind kind, std::uint64_t pixels) {
  const std::uint64_t held = pixels * bytes_per_pixel(kind);
  if (held <= kMergeMemoryLimit) return ok<EngineError>();
  return Err(EngineError::InvalidParameter(
      std::string(merge_name(kind)) + " of these photos would hold " + megabytes(held) +
      ", more than its limit of " + megabytes(kMergeMemoryLimit) +
      "; merge fewer photos at a time"));
}

}  // namespace zavren::photo_merge
