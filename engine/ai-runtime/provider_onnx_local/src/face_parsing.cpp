// The face-parsing stage: a square context crop around each face, labelled into zones by the
// parsing model and pasted into one map of the photo, plus its colour overlay.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>

#include "timed_run.hpp"
#include "zavren/provider_onnx_local/analysis_stages.hpp"
#include "zavren/provider_onnx_local/mask_pack.hpp"
#include "zavren/provider_onnx_local/onnx_engine.hpp"

namespace zavren::provider_onnx_local {

namespace {

constexpr std::uint32_t kParsingSide = 512;
// Both the size of the colour table and the fewest class channels the model output may have.
constexpr std::size_t kZones = 19;

// RGBA per class number. Class 0 has alpha 0, so background stays transparent in the overlay.
constexpr std::array<std::array<std::uint8_t, 4>, kZones> kZoneColours = {{
    {0, 0, 0, 0},         {216, 174, 99, 125},  {92, 214, 172, 185},  {92, 214, 172, 185},
    {96, 224, 240, 215},  {96, 224, 240, 215},  {240, 225, 110, 210}, {190, 150, 95, 130},
    {190, 150, 95, 130},  {255, 215, 90, 195},  {235, 196, 128, 150}, {250, 250, 245, 200},
    {232, 92, 118, 190},  {232, 92, 118, 190},  {180, 138, 86, 115},  {220, 195, 120, 145},
    {120, 140, 195, 105}, {166, 118, 228, 135}, {150, 180, 130, 135},
}};
// Used for class numbers past the table, which can occur when the model has more than 19 channels.
constexpr std::array<std::uint8_t, 4> kOtherZone = {180, 180, 180, 90};

// Truncation toward zero into a 32-bit signed integer, saturating; NaN gives 0.
std::int32_t trunc_i32(float v) {
  // Casting NaN or an out-of-range float to an integer is undefined in C++, so these cases are
  // settled before the cast. The upper limit is held as 2^31 in a float, hence `>=`.
  if (std::isnan(v)) return 0;
  if (v >= 2147483647.0f) return std::numeric_limits<std::int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(v);
}

// Unlike the landmark tensor this one is planar, all red values first, then green, then blue, and
// the crop is not rotated. Each channel is shifted and scaled by its mean and deviation: a red
// byte of 255 becomes (1 - 0.485) / 0.229, about 2.25.
std::vector<float> crop_tensor(const ImageRgba8& image, const FaceContextCrop& crop) {
  constexpr float kMean[3] = {0.485f, 0.456f, 0.406f};
  constexpr float kStd[3] = {0.229f, 0.224f, 0.225f};
  const std::size_t plane = static_cast<std::size_t>(kParsingSide) * kParsingSide;
  std::vector<float> tensor(3 * plane);
  // The corner can lie outside the photo: the whole-photo crop of a 1000 × 800 image has side 1000
  // and so starts at y = -100.
  const float x0 = crop.cx - 0.5f * crop.side, y0 = crop.cy - 0.5f * crop.side;
  for (std::uint32_t i = 0; i < kParsingSide; ++i) {
    const float y = y0 + (static_cast<float>(i) + 0.5f) / kParsingSide * crop.side;
    for (std::uint32_t j = 0; j < kParsingSide; ++j) {
      const float x = x0 + (static_cast<float>(j) + 0.5f) / kParsingSide * crop.side;
      const auto rgb = sample_rgb_bilinear(image, x, y);
      const std::size_t at = static_cast<std::size_t>(i) * kParsingSide + j;
      for (int c = 0; c < 3; ++c) tensor[c * plane + at] = (rgb[c] / 255.0f - kMean[c]) / kStd[c];
    }
  }
  return tensor;
}

}  // namespace

// Picks the strongest channel for each pixel of a channel-first map. The caller must supply at
// least channels × oh × ow values, since nothing is checked here.
std::vector<std::uint8_t> parsing_argmax(std::span<const float> values, std::size_t channels,
                                         std::size_t oh, std::size_t ow) {
  const std::size_t plane = oh * ow;
  std::vector<std::uint8_t> classes(plane, 0);
  for (std::size_t p = 0; p < plane; ++p) {
    float best = -std::numeric_limits<float>::infinity();
    std::size_t best_class = 0;
    for (std::size_t c = 0; c < channels; ++c) {
      const float v = values[c * plane + p];
      // The strict comparison lets the lowest class win a tie and keeps NaN from winning; a pixel
      // with nothing but NaN stays class 0.
      if (v > best) {
        best = v;
        best_class = c;
      }
    }
    classes[p] = static_cast<std::uint8_t>(std::min<std::size_t>(best_class, 255));
  }
  return classes;
}

// Goes through the map's pixels and looks each one up in the crop, so the pasted area has no holes
// whatever the two scales are. Buffers smaller than their stated size leave the map untouched.
void paste_parsing_crop(std::span<std::uint8_t> map, std::uint32_t pw, std::uint32_t ph,
                        std::span<const std::uint8_t> classes, std::uint32_t oh, std::uint32_t ow,
                        const FaceContextCrop& crop, float width, float height) {
  if (oh == 0 || ow == 0 || classes.size() < static_cast<std::size_t>(oh) * ow) return;
  if (map.size() < static_cast<std::size_t>(pw) * ph) return;
  const float s = crop.side;
  const float x0 = crop.cx - 0.5f * s, y0 = crop.cy - 0.5f * s;
  const auto fpw = static_cast<float>(pw), fph = static_cast<float>(ph);
  auto range = [](float lo, float hi, std::uint32_t limit) {
    const float a = std::max(std::floor(lo), 0.0f);
    const float b = std::min(std::ceil(hi), static_cast<float>(limit));
    // Written as a negation so that NaN limits also give an empty range.
    if (!(a < b)) return std::pair<std::uint32_t, std::uint32_t>{0, 0};
    return std::pair{static_cast<std::uint32_t>(a), static_cast<std::uint32_t>(b)};
  };
  // Converts the crop's edges from photo to map pixels: with a photo 800 high, a map 400 high, y0
  // = 100 and s = 200, rows 50 to 149 are visited.
  const auto [ya, yb] = range(y0 / height * fph, (y0 + s) / height * fph, ph);
  const auto [xa, xb] = range(x0 / width * fpw, (x0 + s) / width * fpw, pw);
  // For a class map 512 high the top band is 16 rows, hair is accepted down to row 491 and
  // clothing down to row 460.
  const std::int32_t top_band = static_cast<std::int32_t>(oh / 32);
  const std::int32_t side_band = static_cast<std::int32_t>(ow / 32);
  const std::int32_t hair_limit = static_cast<std::int32_t>(oh - oh / 24);
  const float cloth_limit = 0.9f * static_cast<float>(oh);
  for (std::uint32_t y = ya; y < yb; ++y) {
    // Map pixel centre to photo pixel to class row. In the example above, row 50 has its centre at
    // photo row 101, which is 1 / 200 of the crop and lands in class row 2 of 512.
    const std::int32_t sy = trunc_i32(((static_cast<float>(y) + 0.5f) / fph * height - y0) / s *
                                      static_cast<float>(oh));
    if (sy < 0 || sy >= static_cast<std::int32_t>(oh)) continue;
    for (std::uint32_t x = xa; x < xb; ++x) {
      const std::int32_t sx = trunc_i32(((static_cast<float>(x) + 0.5f) / fpw * width - x0) / s *
                                        static_cast<float>(ow));
      if (sx < 0 || sx >= static_cast<std::int32_t>(ow)) continue;
      const std::uint8_t k = classes[static_cast<std::size_t>(sy) * ow + sx];
      // The band runs along the top and both sides but not the bottom, which has its own limits
      // for hair and clothing. Within it background, clothing and hair are held back, while the
      // other classes are written.
      const bool band =
          sy < top_band || sx < side_band || sx > static_cast<std::int32_t>(ow) - side_band;
      bool write;
      if (band) {
        write = k != parsing_class::kBackground && k != parsing_class::kClothing &&
                k != parsing_class::kHair;
      } else if (k == parsing_class::kBackground) {
        // Background is never written, so a later crop cannot erase what an earlier one found.
        write = false;
      } else if (k == parsing_class::kHair) {
        write = sy <= hair_limit;
      } else if (k == parsing_class::kClothing) {
        write = static_cast<float>(sy) <= cloth_limit;
      } else {
        write = true;
      }
      // Where crops overlap, the later one replaces the earlier class.
      if (write) map[static_cast<std::size_t>(y) * pw + x] = k;
    }
  }
}

std::vector<std::uint8_t> parsing_overlay(std::span<const std::uint8_t> classes) {
  std::vector<std::uint8_t> rgba(classes.size() * 4);
  for (std::size_t i = 0; i < classes.size(); ++i) {
    const auto& colour = classes[i] < kZones ? kZoneColours[classes[i]] : kOtherZone;
    std::copy(colour.begin(), colour.end(), rgba.begin() + static_cast<std::ptrdiff_t>(i * 4));
  }
  return rgba;
}

// Each crop is parsed on its own and pasted into one shared map, and the overlay is made once from
// the finished map. Any failure returns an error instead of a partial map, and `provider` is set
// only at the end.
Result<ParsingOutput, EngineError> run_parsing_stage(OnnxEngine& engine, const ImageRgba8& image,
                                                     const EnabledModel& model,
                                                     std::span<const AiFaceDetection> faces,
                                                     std::span<const FaceCandidate> candidates,
                                                     AiExecutionProvider& provider,
                                                     RunClock* clock) {
  const auto width = static_cast<float>(image.width());
  const auto height = static_cast<float>(image.height());
  const GridSize grid = parsing_grid_size(image.width(), image.height());
  ParsingOutput out;
  out.width = grid.width;
  out.height = grid.height;
  out.classes.assign(static_cast<std::size_t>(grid.width) * grid.height, 0);

  std::vector<FaceBox> boxes;
  for (const AiFaceDetection& f : faces) boxes.push_back(f.bbox);
  // Detector candidates count only when the landmark stage kept no face; their first four numbers
  // serve as the box.
  if (boxes.empty()) {
    for (const FaceCandidate& c : candidates) boxes.push_back({c[0], c[1], c[2], c[3]});
  }
  std::vector<FaceContextCrop> crops = face_context_crops(boxes, width, height);
  // With no crop at all, one square as long as the photo's longer side covers the whole picture.
  if (crops.empty()) crops.push_back({0.5f * width, 0.5f * height, std::max(width, height)});

  OnnxEngine::Entry* entry =
      ZAVREN_TRY(engine.cached_model_session(model.module_id, model.model_path, model.sha_key));
  const std::string input_name =
      entry->session.inputs().empty() ? "input" : entry->session.inputs().front().name;
  for (const FaceContextCrop& crop : crops) {
    const std::vector<float> tensor = crop_tensor(image, crop);
    const InputTensor input{input_name, {1, 3, kParsingSide, kParsingSide}, tensor};
    const RunOutputs outputs =
        ZAVREN_TRY(run_timed(entry->session, std::span(&input, 1), clock,
                             "BiSeNet tensor error: ", "BiSeNet inference error: "));
    const std::span<const float> values =
        ZAVREN_TRY(first_output_floats(outputs, "BiSeNet extract error: "));
    auto shape = outputs.shape(0);
    if (!shape) return Err(EngineError::Gpu("BiSeNet extract error: " + shape.error().text()));
    const std::vector<std::int64_t>& dims = *shape;
    // Four axes with at least 19 classes, and a class map with at least one pixel; the value
    // count then follows from the shape (the runtime's tensor holds exactly that many).
    if (dims.size() != 4 || dims[1] < static_cast<std::int64_t>(kZones) || dims[0] < 1 ||
        dims[2] < 1 || dims[3] < 1 || dims[2] > 0xFFFF || dims[3] > 0xFFFF) {
      return Err(EngineError::Gpu("Unexpected BiSeNet output shape: " + shape_text(dims)));
    }
    const auto channels = static_cast<std::size_t>(dims[1]);
    const auto oh = static_cast<std::uint32_t>(dims[2]);
    const auto ow = static_cast<std::uint32_t>(dims[3]);
    // parsing_argmax indexes without checks, so this comparison keeps its reads within the buffer.
    // Only the first item of a batch is used.
    if (values.size() < channels * oh * ow) {
      return Err(EngineError::Gpu("Unexpected BiSeNet output shape: " + shape_text(dims)));
    }
    const std::vector<std::uint8_t> classes = parsing_argmax(values, channels, oh, ow);
    paste_parsing_crop(out.classes, out.width, out.height, classes, oh, ow, crop, width, height);
  }
  const std::vector<std::uint8_t> overlay = parsing_overlay(out.classes);
  out.preview_url = ZAVREN_TRY(encode_png_data_url(overlay, out.width, out.height));
  provider = entry->provider;
  return out;
}

}  // namespace zavren::provider_onnx_local
