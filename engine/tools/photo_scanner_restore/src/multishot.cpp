/*
 * Prepares single shots of a print and merges several into one picture with the least glare.
 * Preparation scales a shot to the working box, looks for the print and straightens it if the find
 * is good enough. The merge assumes the shots already line up: it only matches their sizes, then
 * takes each pixel whole from the lowest-scoring shot.
 */
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "zavren/photo_scanner_restore/photo_scanner_restore.hpp"
#include "zavren/raw_io/image_codecs.hpp"

namespace zavren::photo_scanner_restore {

using contracts::EngineError;
using contracts::ImageRgba8;

namespace {

constexpr float kWorkingBox = 1600.0f;
// The detector's lowest confidence for a print it really found; its 0.25 and 0 fallbacks stay
// below, so those shots are not straightened.
constexpr float kRectifyConfidence = 0.45f;

ImageRgba8 fit_working_box(ImageRgba8 image) {
  const float w = static_cast<float>(image.width());
  const float h = static_cast<float>(image.height());
  if (image.width() == 0 || image.height() == 0) return image;
  // The tighter side decides, and small shots are enlarged too: 3000 × 2000 becomes 1600 × 1067.
  const float s = std::min(kWorkingBox / w, kWorkingBox / h);
  const auto nw = static_cast<std::uint32_t>(std::max(1.0f, std::round(w * s)));
  const auto nh = static_cast<std::uint32_t>(std::max(1.0f, std::round(h * s)));
  if (nw == image.width() && nh == image.height()) return image;
  return raw_io::resize_lanczos3(image, nw, nh);
}

// Low for dark or strongly coloured pixels, high for bright colourless ones (glare).
float glare_score(const std::uint8_t* p) {
  const float r = p[0] / 255.0f, g = p[1] / 255.0f, b = p[2] / 255.0f;
  // White scores 1, while pure yellow scores 0.886 - 0.35 = 0.536 and is preferred.
  return 0.299f * r + 0.587f * g + 0.114f * b - 0.35f * (std::max({r, g, b}) - std::min({r, g, b}));
}

}  // namespace

ImageRgba8 prepare_scan_shot(ImageRgba8 decoded) {
  ImageRgba8 shot = fit_working_box(std::move(decoded));
  const QuadDetection quad = detect_print_quad(shot);
  if (quad.confidence >= kRectifyConfidence) {
    // If straightening fails, the fitted shot is used as it is.
    if (auto straightened = rectify_print_quad(shot, quad.corners)) return std::move(*straightened);
  }
  return shot;
}

Result<ImageRgba8, EngineError> merge_multishot_glare_free(const std::vector<ImageRgba8>& shots) {
  if (shots.empty()) {
    return Err(EngineError::InvalidParameter("Provide at least 1 photo for multi-shot scan"));
  }
  if (shots.size() == 1) return shots.front();
  const std::uint32_t w = shots.front().width();
  const std::uint32_t h = shots.front().height();
  std::vector<ImageRgba8> resized;
  std::vector<const ImageRgba8*> frames;
  // frames keeps pointers into resized, so the vector must never reallocate; reserving one slot
  // per shot ensures that.
  resized.reserve(shots.size());
  for (const ImageRgba8& shot : shots) {
    if (shot.width() == w && shot.height() == h) {
      frames.push_back(&shot);
    } else {
      resized.push_back(raw_io::resize_lanczos3(shot, std::max(w, 1u), std::max(h, 1u)));
      frames.push_back(&resized.back());
    }
  }
  std::vector<std::uint8_t> out(static_cast<std::size_t>(w) * h * 4);
  const std::size_t n = static_cast<std::size_t>(w) * h;
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t* best = frames.front()->data().data() + i * 4;
    float best_score = glare_score(best);
    for (std::size_t f = 1; f < frames.size(); ++f) {
      const std::uint8_t* p = frames[f]->data().data() + i * 4;
      const float score = glare_score(p);
      // On equal scores the earlier shot wins, so the reference is kept unless another is strictly
      // better.
      if (score < best_score) {
        best_score = score;
        best = p;
      }
    }
    std::copy(best, best + 3, out.begin() + static_cast<std::ptrdiff_t>(i * 4));
    out[i * 4 + 3] = 255;
  }
  return ImageRgba8::from_raw(w, h, std::move(out));
}

}  // namespace zavren::photo_scanner_restore
