// What the assistant knows about the open photo and the studio at the start of a turn, and the
// two texts made from it: the LIVE PHOTO STATE of the chat model's system prompt and the
// assistant's own description of the photo for greetings and questions.
//
// The snapshot itself is filled by the application layer (it reads the state's locks); the pixel
// measurements and both texts are here.
//
// Thread safety: pure functions of their arguments.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zavren/contracts/image.hpp"
#include "zavren/contracts/preview_adjustments.hpp"

namespace zavren::chat_assistant {

struct ChatPhotoContext {
  std::string photo_name;    // "Photo" without a metadata record; empty without a photo
  std::string exif_summary;  // camera · lens · ISO · f-number, those that are known
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  float mean_luma = 0.0f;         // 0..255
  float dark_shadows = 0.0f;      // percent of samples with luma below 28
  float blown_highlights = 0.0f;  // percent of samples with a channel of 248 or more
  float warm_rb_cast = 0.0f;      // mean of red minus blue
  std::uint64_t faces_detected = 0;
  bool eyes_closed = false;
  bool glasses_glare_detected = false;
  bool subject_matte_ready = false;
  std::uint64_t layers_count = 1;
  bool active_backdrop_present = false;
  std::int32_t active_backdrop_rotation_deg = 0;
  bool local_diffusion_installed = false;
  bool photo_loaded = false;
};

struct PixelTelemetry {
  float mean_luma = 0.0f;
  float dark_shadows = 0.0f;
  float blown_highlights = 0.0f;
  float warm_rb_cast = 0.0f;
};

// Samples every step-th pixel, step = max(1, w·h / 8000), so fewer than 16,000 pixels are read
// however large the picture is. An empty picture measures all zeros.
PixelTelemetry measure_pixel_telemetry(const contracts::ImageRgba8& image);

// "Canon EOS R5 · RF50mm F1.2 L · ISO 400 · f/2.8" from the values that are known.
std::string exif_summary(const std::optional<std::string>& camera_model,
                         const std::optional<std::string>& lens_model,
                         std::optional<std::uint32_t> iso, std::optional<float> aperture_f);

// Four lines (photo, telemetry, AI vision, current sliders), or "NO PHOTO LOADED YET.".
std::string describe_live_photo_state(const ChatPhotoContext& context,
                                      const contracts::PreviewAdjustments& adjustments);

// The assistant's reading of the photo in the turn's language, or the no-photo text.
std::string describe_photo_for_chat(std::string_view language, const ChatPhotoContext& context);

}  // namespace zavren::chat_assistant
