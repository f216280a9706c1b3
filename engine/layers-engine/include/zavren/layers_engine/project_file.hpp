// The layered project file (".zavren" by convention): one gzip member around compact JSON with
// the magic "ZAVREN_PROJECT_V2", every layer's summary and its pixels and mask as base64 of the
// raw canvas-size bytes.
//
//   auto saved = write_zavren_project(doc, "/photos/anna.zavren");   // Result<void, EngineError>
//   auto doc2 = read_zavren_project("/photos/anna.zavren");          // a new LayerDocument
//
// The writer writes to a temporary file beside the target and renames it over the target, so a
// failed save never leaves a half-written project where the old one was. Numbers that JSON
// cannot carry (NaN, infinities) are written as the member's default, so a saved project always
// reopens. The reader caps the file and the decompressed text, and reads the text as it inflates:
// each layer's pixel and mask texts are decoded into tiles as they stream in and never held
// whole, so what it holds is the document it builds and the layers' settings (capped apart). It
// refuses a file as soon as the text shows what no project may hold: a zero-size canvas or one
// beyond the limits once the opening names it, a layer past the layer count or the drawing the
// limits allow as soon as it ends, a mask that is not one byte per canvas pixel; a text that is
// no project JSON already in its first mebibyte, more than 64 KiB of blanks in a row, or a text
// longer than the largest one its canvas needs, or a mask beyond what the file's bytes back
// (see ProjectLimits), before the mask is held. A large canvas must be backed by layer pixels
// (a canvas of layers without pixels is capped lower). It returns a whole document or an error.
//
// Thread safety: pure functions; the caller keeps the document from changing while it is saved.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/json/tables.hpp"
#include "zavren/contracts/result.hpp"
#include "zavren/layers_engine/layer_document.hpp"

namespace zavren::layers_engine {

inline constexpr std::string_view kProjectMagic = "ZAVREN_PROJECT_V2";

// One layer in the file.
struct SerializedLayer {
  LayerSummaryDto summary;
  std::optional<std::string> raster_b64;  // canvas-size RGBA, base64; none without a raster
  std::optional<std::string> mask_b64;    // canvas-size mask, base64; none without a mask
  bool operator==(const SerializedLayer&) const = default;
};

// The file's JSON root.
struct SerializedZavrenProject {
  std::string magic;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::optional<std::string> active_layer_id;
  std::vector<SerializedLayer> layers;
  bool operator==(const SerializedZavrenProject&) const = default;
};

// What the reader accepts before it allocates.
struct ProjectLimits {
  std::uint64_t max_file_bytes = std::uint64_t{2} << 30;  // compressed file
  std::uint64_t max_text_bytes = std::uint64_t{6} << 30;  // decompressed JSON
  std::uint32_t max_side = 100'000;                       // canvas width or height
  std::uint64_t max_pixels = 300'000'000;                 // canvas width × height
  // A canvas that no layer fills with pixels is claimed by the file's header alone: it may not
  // be larger than this (8192 × 8192).
  std::uint64_t max_pixels_without_raster = std::uint64_t{8192} * 8192;
  std::size_t max_layers = 8000;
  // Each fill, gradient, text, shape or adjustment layer (and each pixel layer moved by its
  // transform) is worked out over the whole canvas on every render: together at most this many
  // pixels (a hundred layers over a 45-megapixel canvas, some seconds of drawing).
  std::uint64_t max_drawn_pixels = std::uint64_t{1} << 32;
  // The text besides the layers' pixel and mask texts (root and layer settings), which the
  // reader holds whole: some kilobytes a layer.
  std::uint64_t max_settings_bytes = std::uint64_t{64} << 20;
  // Each mask holds one byte per canvas pixel, and a mask's text compresses some hundred times
  // over (a photo's pixels hardly twice): the masks together may hold this many bytes, and
  // beyond it at most mask_bytes_per_file_byte for each byte of the file, so that the photo a
  // project keeps backs the masks painted over it while a file of masks alone stays small.
  std::uint64_t mask_bytes_without_backing = std::uint64_t{128} << 20;
  std::uint64_t mask_bytes_per_file_byte = 8;
};

// Why `limits` refuse a canvas ("17320x17320 with no layer pixels (…)"), or none when they accept
// it (`has_raster`: some layer holds pixels).
std::optional<std::string> project_canvas_refusal(std::uint32_t width, std::uint32_t height,
                                                  bool has_raster, const ProjectLimits& limits);

// The summary with every non-finite number replaced by the member's default.
LayerSummaryDto finite_summary(LayerSummaryDto summary);

// The compact JSON text of the document as the file holds it (before compression).
std::string project_json_text(const LayerDocument& doc);

// The gzip member of `text` as the writer stores it: no name, time 0, OS 255, deflate level 1.
Result<std::vector<std::uint8_t>, contracts::EngineError> compress_project_text(
    const std::string& text);

// Refuses, writing nothing, a document that `read_zavren_project` with the same limits would
// refuse to open.
Result<void, contracts::EngineError> write_zavren_project(const LayerDocument& doc,
                                                          const std::string& path,
                                                          const ProjectLimits& limits = {});

Result<LayerDocument, contracts::EngineError> read_zavren_project(const std::string& path,
                                                                  const ProjectLimits& limits = {});
// The same from the file's bytes (the fuzz target's entry).
Result<LayerDocument, contracts::EngineError> read_zavren_project_bytes(
    const std::vector<std::uint8_t>& bytes, const ProjectLimits& limits = {});

}  // namespace zavren::layers_engine

namespace zavren::contracts::json {

template <>
struct RecordJson<layers_engine::SerializedLayer> {
  using R = layers_engine::SerializedLayer;
  static constexpr std::string_view name = "SerializedLayer";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {
      field<&R::summary>("summary", Presence::Required),
      field<&R::raster_b64>("raster_b64", Presence::Optional),
      field<&R::mask_b64>("mask_b64", Presence::Optional),
  };
};

template <>
struct RecordJson<layers_engine::SerializedZavrenProject> {
  using R = layers_engine::SerializedZavrenProject;
  static constexpr std::string_view name = "SerializedZavrenProject";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {
      field<&R::magic>("magic", Presence::Required),
      field<&R::width>("width", Presence::Required),
      field<&R::height>("height", Presence::Required),
      field<&R::active_layer_id>("active_layer_id", Presence::Optional),
      field<&R::layers>("layers", Presence::Required),
  };
};

extern template struct RecordIo<layers_engine::SerializedLayer>;
extern template struct RecordIo<layers_engine::SerializedZavrenProject>;

}  // namespace zavren::contracts::json
