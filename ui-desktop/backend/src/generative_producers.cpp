#include "zavren/backend/generative_producers.hpp"

#include <algorithm>
#include <cmath>

#include "zavren/backdrops/backdrops.hpp"
#include "zavren/backend/reply_text.hpp"
#include "zavren/portrait_ai/portrait_pass.hpp"
#include "zavren/provider_onnx_local/ai_provider.hpp"
#include "zavren/provider_onnx_local/mask_pack.hpp"
#include "zavren/raw_io/photo_import.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/support/unicode_text.hpp"

namespace zavren::backend {

namespace ge = generative_engine;
using bridge_records::BackdropComposeSettings;
using bridge_records::ProceduralBackdropStyle;
using contracts::ImageRgba8;

namespace {

bool contains_any(std::string_view text, std::initializer_list<std::string_view> words) {
  return std::any_of(words.begin(), words.end(),
                     [&](std::string_view w) { return text.find(w) != std::string_view::npos; });
}

std::uint64_t count_of(const ge::GenerativeRequest& r) {
  return r.variations.value == 0 ? 1 : std::min<std::uint64_t>(r.variations.value, 3);
}

std::uint8_t round_byte(float v) {
  return static_cast<std::uint8_t>(
      std::clamp(std::round(std::clamp(v, 0.0f, 255.0f)), 0.0f, 255.0f));
}

// d + (e − d) × s on red, green and blue; alpha from `alpha_from`.
ImageRgba8 blend(const ImageRgba8& d, const ImageRgba8& e, float s, const ImageRgba8& alpha_from) {
  ImageRgba8 out = alpha_from;
  std::span<std::uint8_t> px = out.pixels();
  const auto& a = d.data();
  const auto& b = e.data();
  support::parallel_rows(d.height(), [&](std::uint32_t y0, std::uint32_t y1) {
    for (std::size_t i = std::size_t{y0} * d.width(); i < std::size_t{y1} * d.width(); ++i) {
      for (int c = 0; c < 3; ++c) {
        const float dv = a[i * 4 + c];
        px[i * 4 + c] = round_byte(dv + (static_cast<float>(b[i * 4 + c]) - dv) * s);
      }
    }
  });
  return out;
}

ge::GenerativeVariation record(ImageRgba8 image, std::vector<std::uint8_t> mask, std::string label,
                               std::string backend, std::uint64_t seed) {
  ge::GenerativeVariation v;
  v.image = std::move(image);
  v.mask = std::move(mask);
  v.id = raw_io::new_uuid_v4();
  v.label = std::move(label);
  v.backend_used = std::move(backend);
  v.seed = seed;
  return v;
}

std::optional<ge::SubjectMatte> matte_of(const provider_onnx_local::AiVisionMaskPack* pack) {
  if (pack == nullptr) return std::nullopt;
  ge::SubjectMatte m{pack->matte_w, pack->matte_h, pack->subject_matte};
  // A matte of the wrong length is treated as absent.
  if (!m.usable()) return std::nullopt;
  return m;
}

using Produced = Result<std::vector<ge::GenerativeVariation>, std::string>;

Produced synthesis(const ProducerInputs& in) {
  return ge::synthesize_variations(*in.developed, *in.selection, matte_of(in.pack), *in.request,
                                   in.models_dir);
}

Produced lama(const ProducerInputs& in) {
  const ImageRgba8& d = *in.developed;
  const std::vector<std::uint8_t>& mask = **in.selection;
  auto inpainted = in.ai->inpaint_with_lama(d, mask);
  if (!inpainted) return Err(reply_text(inpainted.error()));
  if (!*inpainted) return Err(std::string("LaMa ONNX unavailable"));
  const ImageRgba8& e = **inpainted;
  static constexpr const char* kBackend = "Zavren LaMa Big-Fourier Neural ONNX (100% Offline)";
  static constexpr const char* kLabels[] = {"LaMa Neural Clean", "LaMa Soft Blend",
                                            "LaMa Micro-Grain"};
  std::vector<ge::GenerativeVariation> out;
  for (std::uint64_t k = 0; k < count_of(*in.request); ++k) {
    ImageRgba8 image = e;
    if (k == 1) image = blend(d, e, 0.92f, e);
    if (k == 2) {
      std::span<std::uint8_t> px = image.pixels();
      for (std::uint32_t y = 0; y < d.height(); ++y) {
        for (std::uint32_t x = 0; x < d.width(); ++x) {
          const std::size_t i = std::size_t{y} * d.width() + x;
          if (mask[i] <= 16) continue;
          const std::uint32_t a = (x * 5662641u) ^ (y * 13953839u);
          const std::uint32_t g = ((a * 15834977u) >> 16) & 255u;
          const float v = (static_cast<float>(g) / 255.0f - 0.5f) * 4.5f;
          for (int c = 0; c < 3; ++c) px[i * 4 + c] = round_byte(px[i * 4 + c] + v);
        }
      }
    }
    out.push_back(record(std::move(image), mask, kLabels[k], kBackend, in.request->seed + 101 * k));
  }
  return out;
}

Produced nafnet(const ProducerInputs& in) {
  const ImageRgba8& d = *in.developed;
  auto denoised = in.ai->denoise_with_nafnet(d, 1.0f);
  if (!denoised) return Err(reply_text(denoised.error()));
  if (!*denoised) return Err(std::string("NAFNet ONNX unavailable"));
  static constexpr const char* kBackend =
      "Zavren NAFNet Neural Deblur & Denoise ONNX (100% Offline)";
  static constexpr const char* kLabels[] = {"NAFNet Studio (75%)", "NAFNet Natural (50%)",
                                            "NAFNet Deep (100%)"};
  static constexpr float kStrength[] = {0.75f, 0.5f, 1.0f};
  std::vector<ge::GenerativeVariation> out;
  const std::size_t pixels = std::size_t{d.width()} * d.height();
  for (std::uint64_t k = 0; k < count_of(*in.request); ++k) {
    out.push_back(record(blend(d, **denoised, kStrength[k], d),
                         std::vector<std::uint8_t>(pixels, 255), kLabels[k], kBackend,
                         in.request->seed + 307 * k));
  }
  return out;
}

contracts::AiPortraitSettings backdrop_portrait_settings(float creativity) {
  contracts::AiPortraitSettings s;
  s.enabled = true;
  s.child_safe_mode = false;
  s.protect_freckles = true;
  s.blemish_remove = 42;
  s.skin_smooth = std::clamp(creativity * 0.55f, 24.0f, 52.0f);
  s.preserve_pores = 86;
  s.shine_remove = 32;
  s.eye_brighten = 34;
  s.eye_catchlights = 20;
  s.dark_circles_reduce = 42;
  s.eye_sharpen = 32;
  return s;
}

constexpr std::string_view kPresetBackdropBackend =
    "Zavren BiRefNet Multi-Person + Photorealistic Harmonizer (0% Cloud)";

Produced backdrops(const ProducerInputs& in) {
  const ge::GenerativeRequest& r = *in.request;
  ImageRgba8 subject = *in.developed;
  if (prompt_mentions_portrait(r.prompt)) {
    auto retouched = portrait_ai::portrait_retouch_default(
        *in.developed, backdrop_portrait_settings(r.creativity), in.pack);
    if (retouched) subject = std::move(*retouched);
  }
  auto run = ge::run_diffusion_variations(in.models_dir, r.prompt, subject.width(),
                                          subject.height(), r.seed, count_of(r), in.diffusion);
  if (run && *run && !(*run)->images.empty()) {
    // Each generated picture goes behind the subject through the compositor, which cleans the
    // hair's edges of the old background, matches the subject's light to the picture and grounds
    // it with a shadow.
    const BackdropComposeSettings settings = diffusion_backdrop_settings(r.creativity);
    const std::size_t pixels = std::size_t{subject.width()} * subject.height();
    std::vector<ge::GenerativeVariation> out;
    for (std::size_t j = 0; j < (*run)->images.size(); ++j) {
      auto composed =
          backdrops::compose_backdrop_with_image(subject, &(*run)->images[j], in.pack, settings);
      if (!composed) return Err(reply_text(composed.error()));
      out.push_back(record(std::move(*composed), std::vector<std::uint8_t>(pixels, 255),
                           "AI Scene #" + std::to_string(j + 1), (*run)->label,
                           r.seed + 13 + 7919 * j));
    }
    return out;
  }
  // Without a diffusion image the scene's presets are painted procedurally behind the subject.
  const std::array<SceneBackdropPreset, 3> presets = scene_backdrop_presets(r.prompt, r.seed);
  const std::size_t pixels = std::size_t{subject.width()} * subject.height();
  std::vector<ge::GenerativeVariation> out;
  for (std::size_t j = 0; j < std::min<std::size_t>(count_of(r), presets.size()); ++j) {
    contracts::BackdropComposeSettings settings = presets[j].settings;
    settings.harmonize_light =
        std::clamp((r.creativity / 160.0f + 0.6f) * settings.harmonize_light, 35.0f, 92.0f);
    auto composed = backdrops::compose_backdrop_with_image(subject, nullptr, in.pack, settings);
    if (!composed) return Err(reply_text(composed.error()));
    out.push_back(record(std::move(*composed), std::vector<std::uint8_t>(pixels, 255),
                         presets[j].name, std::string(kPresetBackdropBackend),
                         r.seed + 13 + 7919 * j));
  }
  return out;
}

}  // namespace

BackdropComposeSettings diffusion_backdrop_settings(float creativity) {
  // The record's own start: the old-masters canvas in its colours, seed 101, no picture file, a
  // 3 px feather without shift, f/2, the picture unscaled, unmoved, unturned and unmirrored.
  BackdropComposeSettings s;
  s.edge_decontaminate = 78;
  s.harmonize_light = std::clamp(creativity * 0.95f, 50.0f, 88.0f);
  s.rim_light_wrap = 56;
  s.ground_shadow = 54;
  return s;
}

bool prompt_mentions_portrait(std::string_view prompt) {
  const std::string lower = support::to_lower_unicode(prompt);
  return contains_any(lower, {"piel", "rostro", "cara", "ojos", "retrato", "mejora", "suaviza",
                              "skin", "face", "portrait", "smooth", "polish", "skór", "skor",
                              "twarz", "portret", "wygład", "wyglad"});
}

std::array<SceneBackdropPreset, 3> scene_backdrop_presets(std::string_view prompt,
                                                          std::uint64_t seed) {
  struct Row {
    const char* name;
    std::uint32_t offset;
    float harmonize, rim, aperture;
    ProceduralBackdropStyle style;
    bridge_records::Rgb8 primary, accent;
  };
  using S = ProceduralBackdropStyle;
  static const Row kTunnel[3] = {
      {"Night Tunnel (Warm Sodium)",
       17,
       78,
       62,
       1.8f,
       S::NightTunnelLights,
       {12, 16, 24},
       {248, 176, 82}},
      {"Night Tunnel (Cyan & Amber)",
       28,
       76,
       60,
       1.8f,
       S::NightTunnelLights,
       {10, 20, 34},
       {96, 218, 244}},
      {"Rainy Neon Boulevard", 46, 74, 58, 1.6f, S::NeonRainyStreet, {14, 12, 28}, {236, 98, 168}}};
  static const Row kPark[3] = {
      {"Spring Park Sun Bokeh",
       17,
       66,
       46,
       2.0f,
       S::ParkFoliageBokeh,
       {34, 74, 38},
       {204, 228, 122}},
      {"Sunlit Forest God-Rays",
       30,
       68,
       52,
       1.8f,
       S::SunlitForestPath,
       {18, 46, 26},
       {246, 208, 118}},
      {"Golden Autumn Park", 44, 70, 48, 2.0f, S::AutumnParkGolden, {122, 64, 24}, {242, 176, 64}}};
  static const Row kBeach[3] = {
      {"Golden Sunset Beach", 17, 70, 54, 2.0f, S::SunsetBeachGlow, {42, 62, 92}, {248, 162, 84}},
      {"Pastel Ocean Horizon",
       36,
       64,
       44,
       2.2f,
       S::SunsetBeachGlow,
       {98, 132, 168},
       {246, 192, 198}},
      {"Warm Window Sunbeams",
       48,
       64,
       46,
       2.0f,
       S::VenetianWindowLight,
       {74, 62, 52},
       {236, 208, 166}}};
  static const Row kNight[3] = {{"European Street Night Bokeh",
                                 17,
                                 76,
                                 60,
                                 1.6f,
                                 S::CityNightBokeh,
                                 {14, 18, 32},
                                 {246, 194, 98}},
                                {"Rainy Neon Street Night",
                                 34,
                                 76,
                                 62,
                                 1.6f,
                                 S::NeonRainyStreet,
                                 {14, 12, 28},
                                 {236, 86, 168}},
                                {"Night Tunnel Lights",
                                 54,
                                 78,
                                 62,
                                 1.8f,
                                 S::NightTunnelLights,
                                 {12, 16, 24},
                                 {248, 176, 82}}};
  static const Row kOffice[3] = {{"Modern Glass Office",
                                  17,
                                  62,
                                  40,
                                  2.2f,
                                  S::CorporateOfficeGlass,
                                  {52, 66, 82},
                                  {186, 204, 218}},
                                 {"Executive Wood & Glass",
                                  28,
                                  62,
                                  40,
                                  2.2f,
                                  S::CorporateOfficeGlass,
                                  {66, 56, 48},
                                  {198, 184, 164}},
                                 {"Editorial Concrete Studio",
                                  40,
                                  58,
                                  38,
                                  2.4f,
                                  S::ConcreteLoft,
                                  {82, 84, 88},
                                  {156, 158, 162}}};
  static const Row kDefault[3] = {{"Editorial Warm Mocha Studio",
                                   17,
                                   64,
                                   44,
                                   2.0f,
                                   S::OldMastersCanvas,
                                   {62, 46, 38},
                                   {168, 134, 102}},
                                  {"Sunlit Park Golden Bokeh",
                                   36,
                                   66,
                                   48,
                                   1.8f,
                                   S::ParkFoliageBokeh,
                                   {32, 68, 38},
                                   {208, 224, 124}},
                                  {"Evening City Lights Bokeh",
                                   54,
                                   72,
                                   56,
                                   1.6f,
                                   S::CityNightBokeh,
                                   {18, 22, 36},
                                   {244, 188, 96}}};

  const std::string lower = support::to_lower_unicode(prompt);
  const Row* rows = kDefault;
  if (contains_any(lower, {"tunel", "túnel", "tunnel"})) {
    rows = kTunnel;
  } else if (contains_any(lower, {"parque", "park", "bosque", "forest", "jard", "las"})) {
    rows = kPark;
  } else if (contains_any(lower, {"playa", "beach", "atardecer", "sunset", "mar"})) {
    rows = kBeach;
  } else if (contains_any(lower, {"noche", "night", "neon", "neón", "ciudad", "noc"})) {
    rows = kNight;
  } else if (contains_any(lower, {"oficina", "office", "linkedin", "biuro"})) {
    rows = kOffice;
  }
  const auto m = static_cast<std::uint32_t>(seed % 900);
  std::array<SceneBackdropPreset, 3> out;
  for (int k = 0; k < 3; ++k) {
    const Row& row = rows[k];
    BackdropComposeSettings s;
    s.custom_path = std::nullopt;
    s.seed = m + row.offset;
    s.edge_decontaminate = 76;
    s.edge_feather_px = 3;
    s.edge_shift_px = 0;
    s.harmonize_light = row.harmonize;
    s.rim_light_wrap = row.rim;
    s.virtual_aperture_f = row.aperture;
    s.ground_shadow = 54;
    s.bg_scale = 1;
    s.bg_offset_x = 0;
    s.bg_offset_y = 0;
    s.bg_rotation_deg = 0;
    s.bg_flip_h = false;
    s.style = row.style;
    s.primary_rgb = row.primary;
    s.accent_rgb = row.accent;
    out[k] = SceneBackdropPreset{row.name, s};
  }
  return out;
}

Result<std::vector<ge::GenerativeVariation>, std::string> produce_variations(
    const ProducerInputs& in) {
  const ImageRgba8& d = *in.developed;
  const std::size_t pixels = std::size_t{d.width()} * d.height();
  switch (in.request->mode) {
    case ge::GenerativeMode::GenerativeRemove: {
      const auto& sel = *in.selection;
      const bool usable =
          sel && sel->size() == pixels && pixels != 0 &&
          std::any_of(sel->begin(), sel->end(), [](std::uint8_t v) { return v > 12; });
      if (usable && in.ai && in.ai->enabled_module_model("lama_inpaint")) return lama(in);
      return synthesis(in);
    }
    case ge::GenerativeMode::IdentityFaceRestore:
      if (in.ai && in.ai->enabled_module_model("nafnet_denoise")) return nafnet(in);
      return synthesis(in);
    case ge::GenerativeMode::HarmonizedBackdrop:
      return backdrops(in);
    default:
      return synthesis(in);
  }
}

}  // namespace zavren::backend
