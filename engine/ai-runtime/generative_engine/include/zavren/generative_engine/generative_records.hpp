// The records of generative variations: the kind of generative edit, the request the interface
// sends with `gen_run_variations`, the hardware tier of a model pack and the state of one pack.
//
// A request is read as sent; `bounded()` gives the request with its variation count and canvas
// margins within the ranges the engine works in, and the command bridge reads requests through
// it.
//
// Thread safety: plain values.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "zavren/contracts/json/tables.hpp"

namespace zavren::generative_engine {

enum class GenerativeMode : std::uint8_t {
  GenerativeRemove,
  GenerativeFill,
  GenerativeOutpaint,
  HarmonizedBackdrop,
  IdentityFaceRestore,
};

// How a free-text request is best served.
enum class PromptRoute : std::uint8_t { DeterministicPhotoEdit, GenerativePixelSynthesis };

enum class GenerativeTier : std::uint8_t { Light4Gb, StudioPro8Gb, Ultra12Gb, CpuLocal };

// Variations per request and the largest canvas margin, in percent of the image side.
inline constexpr std::uint64_t kMinVariations = 1;
inline constexpr std::uint64_t kMaxVariations = 3;
inline constexpr float kMaxOutpaintPct = 45.0f;

struct GenerativeRequest {
  GenerativeMode mode = GenerativeMode::GenerativeFill;
  std::string prompt;
  float creativity = 70.0f;
  float identity_fidelity = 88.0f;
  std::uint64_t seed = 0;
  std::array<float, 4> outpaint_pct{};  // top, bottom, left, right
  contracts::json::Usize variations{3};

  // The request with `variations` in 1..3 and each margin in 0..45 (a NaN margin becomes 0).
  GenerativeRequest bounded() const {
    GenerativeRequest r = *this;
    r.variations.value = std::clamp(r.variations.value, kMinVariations, kMaxVariations);
    for (float& m : r.outpaint_pct) m = m > 0.0f ? std::min(m, kMaxOutpaintPct) : 0.0f;
    return r;
  }
  bool operator==(const GenerativeRequest&) const = default;
};

struct GenerativeTierStatus {
  std::string id;
  std::string name;
  GenerativeTier tier = GenerativeTier::CpuLocal;
  std::uint32_t min_vram_mb = 0;
  std::uint32_t disk_size_mb = 0;
  std::string license;
  std::string filename;
  bool installed = false;  // the checkpoint was found with more than 1 MiB
  std::optional<std::string> installed_path;
  std::optional<std::string> sha256;  // 64 lowercase hexadecimal digits
  bool tiled_vae_enabled = false;     // min_vram_mb < 6145
  bool sequential_offload = false;    // min_vram_mb < 6145
  bool operator==(const GenerativeTierStatus&) const = default;
};

}  // namespace zavren::generative_engine

namespace zavren::contracts::json {

template <>
struct EnumJson<generative_engine::GenerativeMode> {
  static constexpr std::string_view name = "GenerativeMode";
  static constexpr std::array<std::string_view, 5> names = {
      "generative_remove", "generative_fill", "generative_outpaint", "harmonized_backdrop",
      "identity_face_restore"};
};

template <>
struct EnumJson<generative_engine::PromptRoute> {
  static constexpr std::string_view name = "PromptRoute";
  static constexpr std::array<std::string_view, 2> names = {"deterministic_photo_edit",
                                                            "generative_pixel_synthesis"};
};

template <>
struct EnumJson<generative_engine::GenerativeTier> {
  static constexpr std::string_view name = "GenerativeTier";
  static constexpr std::array<std::string_view, 4> names = {"light4_gb", "studio_pro8_gb",
                                                            "ultra12_gb", "cpu_local"};
};

template <>
struct RecordJson<generative_engine::GenerativeRequest> {
  using R = generative_engine::GenerativeRequest;
  static constexpr std::string_view name = "GenerativeRequest";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {
      field<&R::mode>("mode", Presence::Required),
      field<&R::prompt>("prompt", Presence::Required),
      // The interface's ranges; the engine itself never clamps the two.
      field<&R::creativity>("creativity", Presence::Required).slider("stage12.creativity", 10, 100),
      field<&R::identity_fidelity>("identityFidelity", Presence::Required)
          .slider("stage12.identityFidelity", 40, 100),
      field<&R::seed>("seed", Presence::Required),
      // bounded() keeps each margin in this range.
      field<&R::outpaint_pct>("outpaintPct", Presence::Required)
          .range(0, generative_engine::kMaxOutpaintPct),
      field<&R::variations>("variations", Presence::Required),
  };
};

template <>
struct RecordJson<generative_engine::GenerativeTierStatus> {
  using R = generative_engine::GenerativeTierStatus;
  static constexpr std::string_view name = "GenerativeTierStatus";
  static constexpr bool has_record_default = true;
  static constexpr std::array fields = {
      field<&R::id>("id"),
      field<&R::name>("name"),
      field<&R::tier>("tier"),
      field<&R::min_vram_mb>("minVramMb"),
      field<&R::disk_size_mb>("diskSizeMb"),
      field<&R::license>("license"),
      field<&R::filename>("filename"),
      field<&R::installed>("installed"),
      field<&R::installed_path>("installedPath"),
      field<&R::sha256>("sha256"),
      field<&R::tiled_vae_enabled>("tiledVaeEnabled"),
      field<&R::sequential_offload>("sequentialOffload"),
  };
};

}  // namespace zavren::contracts::json
