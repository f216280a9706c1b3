/*
 * Packs the analysis records as text and reads them back, and does the arithmetic around their
 * maps: cell lookup by relative position, grid sizes and the depth stretch. Packing runs from
 * record to JSON text to one gzip member to base64; unpacking undoes those steps in reverse and
 * gives none at the first that fails. The two gzip functions share no state: a call opens its own
 * zlib stream and must end it on each way out.
 */
#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <limits>

#include "zavren/analysis/face_pose.hpp"
#include "zavren/analysis/mask_pack.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/support/base64.hpp"

namespace zavren::analysis {

namespace json = contracts::json;

std::string_view label(AiExecutionProvider provider) {
  switch (provider) {
    case AiExecutionProvider::Cuda:
      return "NVIDIA CUDA GPU";
    case AiExecutionProvider::DirectMl:
      return "DirectML GPU (DX12)";
    case AiExecutionProvider::CoreMl:
      return "Apple CoreML";
    case AiExecutionProvider::Cpu:
      break;
  }
  // Cpu breaks out of the switch to here, so a value outside the enumerators also gets this label.
  return "CPU (AVX2)";
}

void write_json(json::Writer& w, const AiFaceDetection& face) {
  json::Codec<AiFaceDetection>::write(w, face);
}
void write_json(json::Writer& w, const AiBodyPose& pose) {
  json::Codec<AiBodyPose>::write(w, pose);
}
void write_json(json::Writer& w, AiExecutionProvider provider) {
  json::Codec<AiExecutionProvider>::write(w, provider);
}

// ---- mask pack -----------------------------------------------------------------------------

std::uint8_t MapGrid::at_normalized(float u, float v) const {
  // std::clamp lets NaN through, and casting NaN to an integer is undefined, so non-finite
  // positions become 0 first. Plus infinity therefore reads the first cell, not the last.
  const float cu = std::isfinite(u) ? std::clamp(u, 0.0f, 1.0f) : 0.0f;
  const float cv = std::isfinite(v) ? std::clamp(v, 0.0f, 1.0f) : 0.0f;
  const std::uint32_t width = cells_.width(), height = cells_.height();
  // A position of exactly 1 lands one past the end and is pulled back: with width 4, 0.5 gives
  // cell 2 and 1.0 gives 4, then 3. The width - 1 relies on a width above 0.
  const auto x = std::min<std::uint32_t>(static_cast<std::uint32_t>(cu * static_cast<float>(width)),
                                         width - 1);
  const auto y = std::min<std::uint32_t>(
      static_cast<std::uint32_t>(cv * static_cast<float>(height)), height - 1);
  return cells_.at(x, y)[0];
}

namespace {
std::optional<MapGrid> checked_map(std::uint32_t w, std::uint32_t h,
                                   const std::vector<std::uint8_t>& cells) {
  // The product is taken in 64 bits: 65536 × 65536 would wrap to 0 in 32 bits and match an empty
  // vector.
  if (w == 0 || h == 0 || cells.size() != std::uint64_t{w} * h) return std::nullopt;
  // The view is built from a span, which does not own the bytes, so use the grid only while the
  // pack lives and its vector is unchanged.
  return MapGrid{contracts::plane_view(std::span<const std::uint8_t>(cells), w, h)};
}
}  // namespace

std::optional<MapGrid> AiVisionMaskPack::parsing_map() const {
  return checked_map(parsing_w, parsing_h, parsing_classes);
}
std::optional<MapGrid> AiVisionMaskPack::matte_map() const {
  return checked_map(matte_w, matte_h, subject_matte);
}
std::optional<MapGrid> AiVisionMaskPack::depth_map_grid() const {
  return checked_map(depth_w, depth_h, depth_map);
}

std::string AiVisionMaskPack::write_json() const {
  return json::to_json_text(*this);
}

json::JsonResult<AiVisionMaskPack> AiVisionMaskPack::read_json(std::string_view text) {
  return json::read_json_text<AiVisionMaskPack>(text);
}

Result<std::string, contracts::EngineError> AiVisionMaskPack::to_gz_b64() const {
  const std::string text = write_json();
  std::vector<std::uint8_t> packed =
      ZAVREN_TRY(gzip_member(std::span<const std::uint8_t>(
                                 reinterpret_cast<const std::uint8_t*>(text.data()), text.size()),
                             1));
  return support::encode_base64(packed);
}

namespace {
// The largest decompressed pack text taken: the three maps at their largest grids come to under
// a million numbers of at most four characters, plus the faces and poses.
constexpr std::size_t kMaxPackText = std::size_t{64} << 20;
}  // namespace

std::optional<AiVisionMaskPack> AiVisionMaskPack::from_gz_b64(std::string_view text) {
  auto bytes = support::decode_base64(text);
  if (!bytes) return std::nullopt;
  // One gzip member; anything after it is not read.
  auto plain = read_gzip(*bytes, kMaxPackText);
  if (!plain) return std::nullopt;
  auto pack =
      read_json(std::string_view(reinterpret_cast<const char*>(plain->data()), plain->size()));
  if (!pack) return std::nullopt;
  // The move is needed because *pack is an lvalue of another type than the result; without it the
  // vectors would be copied.
  return std::move(*pack);
}

namespace {
// Rounds half away from zero.
std::uint32_t round_side(float v) {
  return static_cast<std::uint32_t>(std::round(v));
}
}  // namespace

GridSize analysis_grid_size(std::uint32_t image_width, std::uint32_t image_height, float limit) {
  const float w = static_cast<float>(image_width);
  const float h = static_cast<float>(image_height);
  // The 1.0f inside max avoids dividing by zero for an image without pixels. Example: 6000 × 4000
  // with limit 512 gives s = 0.0853 and a grid of 512 × 341.
  const float s = std::min(1.0f, limit / std::max({w, h, 1.0f}));
  // The minimum is applied to each side after scaling, so a thin image loses its aspect: 10000 ×
  // 100 at 512 gives 512 × 5, then 512 × 16.
  return GridSize{std::max(round_side(w * s), 16u), std::max(round_side(h * s), 16u)};
}

std::vector<std::uint8_t> stretch_depth(std::span<const float> output) {
  std::vector<float> finite;
  finite.reserve(output.size());
  for (float v : output) {
    // NaN has no place in an ordering, so std::sort needs it gone; infinities would spoil the
    // range.
    if (std::isfinite(v)) finite.push_back(v);
  }
  std::vector<std::uint8_t> bytes(output.size(), 0);
  if (finite.empty()) return bytes;
  std::sort(finite.begin(), finite.end());
  const float n = static_cast<float>(finite.size());
  // With 1000 finite values the two ends are the sorted values at 20 and 980; with a single value
  // both are that value.
  const auto lo_index = static_cast<std::size_t>(std::floor(0.02f * n));
  const auto hi_index =
      std::min(static_cast<std::size_t>(std::floor(0.98f * n)), finite.size() - 1);
  const float lo = finite[std::min(lo_index, finite.size() - 1)];
  const float hi = finite[hi_index];
  // Keeps a flat output, where hi equals lo, from dividing by zero.
  const float range = std::max(hi - lo, 0.00001f);
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (!std::isfinite(output[i])) continue;
    // With lo 2 and hi 6, a cell of 3 gives 0.25 and the byte 64; cells beyond the two ends
    // saturate at 0 or 255.
    const float v = std::clamp((output[i] - lo) / range, 0.0f, 1.0f);
    bytes[i] = static_cast<std::uint8_t>(std::round(v * 255.0f));
  }
  return bytes;
}

// ---- gzip -----------------------------------------------------------------------------------

Result<std::vector<std::uint8_t>, contracts::EngineError> gzip_member(
    std::span<const std::uint8_t> bytes, int level) {
  z_stream zs{};
  // 15 is the largest window; adding 16 makes zlib write a gzip wrapper instead of its own.
  if (deflateInit2(&zs, level, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
    return Err(contracts::EngineError::Io("cannot start compressing"));
  }
  gz_header header{};
  // 255 means an unknown system. Left to itself zlib writes the code of the platform it was built
  // for, and the bytes would differ between platforms. zlib keeps the pointer, so header must live
  // until deflate has run.
  header.os = 255;
  deflateSetHeader(&zs, &header);
  // The single deflate call below must finish the whole member, so the buffer is sized for the
  // worst case, after the header is set.
  std::vector<std::uint8_t> out(deflateBound(&zs, static_cast<uLong>(bytes.size())) + 32);
  zs.next_in = const_cast<Bytef*>(bytes.data());
  zs.avail_in = static_cast<uInt>(bytes.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&zs, Z_FINISH);
  const std::size_t produced = out.size() - zs.avail_out;
  deflateEnd(&zs);
  if (rc != Z_STREAM_END) return Err(contracts::EngineError::Io("compressed data did not fit"));
  out.resize(produced);
  return out;
}

Result<std::vector<std::uint8_t>, contracts::EngineError> read_gzip(
    std::span<const std::uint8_t> compressed, std::size_t max_output) {
  z_stream zs{};
  if (inflateInit2(&zs, 15 + 16) != Z_OK) {
    return Err(contracts::EngineError::Io("cannot start decompressing"));
  }
  std::vector<std::uint8_t> out;
  std::vector<std::uint8_t> buffer(32768);
  zs.next_in = const_cast<Bytef*>(compressed.data());
  zs.avail_in = static_cast<uInt>(compressed.size());
  for (;;) {
    zs.next_out = buffer.data();
    zs.avail_out = static_cast<uInt>(buffer.size());
    const int rc = inflate(&zs, Z_NO_FLUSH);
    const std::size_t got = buffer.size() - zs.avail_out;
    // Checked before the chunk is appended, so out never grows past max_output.
    if (out.size() + got > max_output) {
      inflateEnd(&zs);
      return Err(contracts::EngineError::Io("gzip data inflates beyond its limit"));
    }
    out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(got));
    // Tested after the append because the final call can deliver bytes too. zlib reports the end
    // only once the CRC-32 and length agree.
    if (rc == Z_STREAM_END) break;
    // The output buffer is fresh each round, so no progress with no input left means the member
    // stops early. Empty input ends here as well.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) {
      inflateEnd(&zs);
      return Err(contracts::EngineError::Io("gzip data is truncated"));
    }
    if (rc != Z_OK && rc != Z_BUF_ERROR) {
      std::string why = zs.msg != nullptr ? zs.msg : "gzip data is damaged";
      inflateEnd(&zs);
      return Err(contracts::EngineError::Io(std::move(why)));
    }
  }
  inflateEnd(&zs);
  return out;
}

}  // namespace zavren::analysis

namespace zavren::contracts::json {

template struct RecordIo<analysis::AiFaceDetection>;
template struct RecordIo<analysis::AiBodyPose>;
// The header declares this instantiation extern; without this definition its users would not link.
template struct RecordIo<analysis::AiVisionMaskPack>;

}  // namespace zavren::contracts::json
