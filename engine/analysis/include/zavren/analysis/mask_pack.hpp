// The per-photo mask pack of an analysis: the faces and poses with the three per-pixel maps
// (face-parsing zones, subject matte, depth), and its packed text (base64 of gzip of JSON).
//
// Each map is a grid of cells covering the whole analysed image, row by row from the top, one
// byte per cell. A map the run did not make has width 0, height 0 and no bytes. Nothing here
// enforces that a map's byte count equals its width × height: use the `*_map()` accessors, which
// hand out a map only when it does.
//
// Thread safety: plain values; every operation is const and may run on any thread. A cached pack
// is shared read-only and replaced as a whole.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/analysis/face_pose.hpp"
#include "zavren/contracts/image_view.hpp"
#include "zavren/contracts/json/tables.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::analysis {

// Face-parsing zone numbers that the kernels rely on.
namespace parsing_class {
inline constexpr std::uint8_t kBackground = 0;
inline constexpr std::uint8_t kSkin = 1;
inline constexpr std::uint8_t kLeftEye = 4;
inline constexpr std::uint8_t kRightEye = 5;
inline constexpr std::uint8_t kEyeglasses = 6;
inline constexpr std::uint8_t kNose = 10;
inline constexpr std::uint8_t kMouth = 11;
inline constexpr std::uint8_t kUpperLip = 12;
inline constexpr std::uint8_t kLowerLip = 13;
inline constexpr std::uint8_t kNeck = 14;
inline constexpr std::uint8_t kClothing = 16;
inline constexpr std::uint8_t kHair = 17;
inline constexpr std::uint8_t kHat = 18;
}  // namespace parsing_class

// A checked, read-only map: a one-channel plane view of exactly width × height bytes, both sides
// above 0. The view is the way in for every reader (kernels read the map as an image).
class MapGrid {
 public:
  explicit MapGrid(contracts::ConstPlane8View cells) : cells_(cells) {}

  // The cells as a one-channel plane view.
  const contracts::ConstPlane8View& view() const { return cells_; }
  // The cell that covers the normalised position (u, v) in 0..1 (clamped), by nearest cell.
  std::uint8_t at_normalized(float u, float v) const;

 private:
  contracts::ConstPlane8View cells_;
};

struct AiVisionMaskPack {
  std::string photo_hash;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<AiFaceDetection> faces;
  std::vector<AiBodyPose> poses;
  std::uint32_t parsing_w = 0;
  std::uint32_t parsing_h = 0;
  std::vector<std::uint8_t> parsing_classes;
  std::uint32_t matte_w = 0;
  std::uint32_t matte_h = 0;
  std::vector<std::uint8_t> subject_matte;
  std::uint32_t depth_w = 0;
  std::uint32_t depth_h = 0;
  std::vector<std::uint8_t> depth_map;

  // The map when both its sides are above 0 and its byte count is their product; else none.
  std::optional<MapGrid> parsing_map() const;
  std::optional<MapGrid> matte_map() const;
  std::optional<MapGrid> depth_map_grid() const;

  // The compact JSON form.
  std::string write_json() const;
  // One pack with nothing but white space around it.
  static contracts::json::JsonResult<AiVisionMaskPack> read_json(std::string_view text);
  // The packed text: the JSON form gzip-compressed at level 1, in padded standard base64.
  Result<std::string, contracts::EngineError> to_gz_b64() const;
  // Unpacks a packed text; none for every failure (not canonical base64, not one valid gzip
  // member, not a pack).
  static std::optional<AiVisionMaskPack> from_gz_b64(std::string_view text);

  bool operator==(const AiVisionMaskPack&) const = default;
};

// Grid sizes of the maps for a W × H image: the longer side scaled to at most `limit` (never
// enlarged), each side at least 16. Parsing uses 512, the matte 640.
struct GridSize {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const GridSize&) const = default;
};
GridSize analysis_grid_size(std::uint32_t image_width, std::uint32_t image_height, float limit);
inline GridSize parsing_grid_size(std::uint32_t w, std::uint32_t h) {
  return analysis_grid_size(w, h, 512.0f);
}
inline GridSize matte_grid_size(std::uint32_t w, std::uint32_t h) {
  return analysis_grid_size(w, h, 640.0f);
}

// The depth model's output stretched between its 2nd and 98th percentiles of finite values and
// turned into bytes (larger outputs give larger bytes). Non-finite cells give 0.
std::vector<std::uint8_t> stretch_depth(std::span<const float> output);

// One gzip member (RFC 1952 header 1F 8B 08 00, mtime 0, XFL 04 at level 1, OS FF) of `bytes`:
// the form of the packed text and of the analysis cache's files. Errors are Io errors.
Result<std::vector<std::uint8_t>, contracts::EngineError> gzip_member(
    std::span<const std::uint8_t> bytes, int level);
// The content of the first gzip member of `compressed`, its CRC-32 and length checked; bytes
// after that member are not read. At most `max_output` bytes. Errors are Io errors ("gzip data
// is truncated", "gzip data inflates beyond its limit", zlib's own text).
Result<std::vector<std::uint8_t>, contracts::EngineError> read_gzip(
    std::span<const std::uint8_t> compressed, std::size_t max_output);

}  // namespace zavren::analysis

namespace zavren::contracts::json {

template <>
struct RecordJson<analysis::AiVisionMaskPack> {
  using R = analysis::AiVisionMaskPack;
  static constexpr std::string_view name = "AiVisionMaskPack";
  static constexpr bool has_record_default = false;
  static constexpr std::array fields = {
      field<&R::photo_hash>("photo_hash", Presence::Required),
      field<&R::width>("width", Presence::Required),
      field<&R::height>("height", Presence::Required),
      field<&R::faces>("faces", Presence::Required),
      field<&R::poses>("poses", Presence::Required),
      field<&R::parsing_w>("parsing_w", Presence::Required),
      field<&R::parsing_h>("parsing_h", Presence::Required),
      field<&R::parsing_classes>("parsing_classes", Presence::Required),
      field<&R::matte_w>("matte_w", Presence::Required),
      field<&R::matte_h>("matte_h", Presence::Required),
      field<&R::subject_matte>("subject_matte", Presence::Required),
      field<&R::depth_w>("depth_w", Presence::Required),
      field<&R::depth_h>("depth_h", Presence::Required),
      field<&R::depth_map>("depth_map", Presence::Required),
  };
};

// Compiled once, in analysis_records.cpp.
extern template struct RecordIo<analysis::AiVisionMaskPack>;

}  // namespace zavren::contracts::json
