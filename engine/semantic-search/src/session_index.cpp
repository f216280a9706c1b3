/*
 * Turns photos into index entries by measuring their pixels. A file is screened by extension and
 * decoded, then tag_image shrinks it, collects sums and counts, and converts them to means and
 * ratios. Tags come after those ratios because the rules read them from the entry. The batch
 * builder runs this on several threads with one slot per path, then packs the filled slots in path
 * order.
 */
#include "zavren/semantic_search/session_index.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <filesystem>
#include <mutex>

#include "zavren/contracts/luma.hpp"
#include "zavren/contracts/utf8.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/raw_io/photo_import.hpp"
#include "zavren/support/parallel.hpp"

namespace zavren::semantic_search {

namespace {

// The 8..56 bounds and the divisors 4096, 2304 and 2048 below all assume 64, so they have to
// change together with it.
constexpr std::uint32_t kSide = 64;
constexpr float kPixels = 4096.0f;

// Raw sums and pixel counts; tag_image divides them into means and ratios.
struct Counts {
  float luma = 0, warmth = 0, saturation = 0;
  std::uint32_t skin = 0, sky = 0, green = 0, white = 0, dark = 0;
};

// Statistics of the 64 × 64 copy, with its luma grid for the sharpness.
Counts measure(const contracts::ImageRgba8& small, std::array<float, kSide * kSide>& luma) {
  Counts c;
  const std::vector<std::uint8_t>& px = small.data();
  for (std::uint32_t y = 0; y < kSide; ++y) {
    for (std::uint32_t x = 0; x < kSide; ++x) {
      const std::size_t i = (std::size_t{y} * kSide + x) * 4;
      const float r = px[i] / 255.0f, g = px[i + 1] / 255.0f, b = px[i + 2] / 255.0f;
      const float l = contracts::luma_rec601(r, g, b);
      const float w = r - b;
      const float mx = std::max({r, g, b}), mn = std::min({r, g, b});
      // The guard avoids dividing by zero on black pixels, which count as unsaturated. That is why
      // an all-black photo is also tagged black_and_white.
      const float s = mx > 0.0001f ? (mx - mn) / mx : 0.0f;
      luma[y * kSide + x] = l;
      c.luma += l;
      c.warmth += w;
      c.saturation += s;
      // Example: (200, 140, 110) scales to about 0.78, 0.55, 0.43 with a warmth of 0.35, so it
      // passes. The tests are independent, and one pixel may add to several counts.
      if (r > g && g > b && r > 0.35f && g > 0.2f && b > 0.12f && w > 0.08f && w < 0.45f) ++c.skin;
      // Only rows 0..31 can count as sky, so blue water or clothing in the lower half adds
      // nothing.
      if (y < kSide / 2 && b > r + 0.06f && l > 0.35f) ++c.sky;
      if (g > r + 0.04f && g > b + 0.04f && l > 0.12f) ++c.green;
      if (l > 0.82f && s < 0.16f) ++c.white;
      if (l < 0.18f) ++c.dark;
    }
  }
  return c;
}

// Mean absolute Laplacian of the inner 48 × 48 block, × 100, clamped to 0..100.
float sharpness_of(const std::array<float, kSide * kSide>& y) {
  float sum = 0.0f;
  // Staying 8 pixels inside the border keeps the four neighbour reads within the grid and leaves
  // 48 × 48 = 2304 samples.
  for (std::uint32_t r = 8; r < 56; ++r) {
    for (std::uint32_t x = 8; x < 56; ++x) {
      const std::size_t i = r * kSide + x;
      sum += std::fabs(4.0f * y[i] - y[i - 1] - y[i + 1] - y[i - kSide] - y[i + kSide]);
    }
  }
  return std::clamp(sum / 2304.0f * 100.0f, 0.0f, 100.0f);
}

// Bit 8·r + x is set when grey(x, r) > grey(x + 1, r) on the 9 × 8 grey copy.
std::uint64_t difference_hash(const contracts::ImageRgba8& image) {
  // Nine columns give eight left-right comparisons per row, and eight rows of them fill the 64
  // bits.
  const contracts::ImageRgba8 tiny = raw_io::resize_triangle(image, 9, 8);
  const std::vector<std::uint8_t>& px = tiny.data();
  auto grey = [&](std::uint32_t x, std::uint32_t r) {
    const std::size_t i = (std::size_t{r} * 9 + x) * 4;
    // Here the luma is taken from 0..255 levels and rounded, so neighbours that round to the same
    // grey leave their bit clear. A flat picture hashes to 0.
    return static_cast<int>(std::lround(contracts::luma_rec601(px[i], px[i + 1], px[i + 2])));
  };
  std::uint64_t hash = 0;
  for (std::uint32_t r = 0; r < 8; ++r) {
    for (std::uint32_t x = 0; x < 8; ++x) {
      // The 64-bit one is required, since the shift reaches 8 × 7 + 7 = 63.
      if (grey(x, r) > grey(x + 1, r)) hash |= std::uint64_t{1} << (8 * r + x);
    }
  }
  return hash;
}

// Rules do not exclude each other, and a picture may match none. The ratios and means of `e` must
// be filled in before the call.
std::vector<std::string> tags_of(const SemanticIndexEntry& e) {
  std::vector<std::string> tags;
  auto rule = [&](bool holds, const char* tag) {
    if (holds) tags.emplace_back(tag);
  };
  rule(e.skin_ratio > 0.07f, "portrait");
  rule(e.white_ratio > 0.18f && e.skin_ratio > 0.04f, "wedding_bride");
  rule(e.sky_ratio > 0.22f, "sky_outdoor");
  rule(e.green_ratio > 0.14f, "park_nature");
  rule(e.mean_warmth > 0.08f && e.mean_luma > 0.35f, "golden_sunset");
  rule(e.dark_ratio > 0.45f || e.mean_luma < 0.28f, "night_dark");
  rule(e.mean_saturation < 0.06f, "black_and_white");
  rule(e.white_ratio > 0.25f && e.mean_luma > 0.65f, "bright_studio");
  return tags;
}

// Only the name is made valid UTF-8; the entry's path keeps the bytes it was given.
std::string filename_text(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  return contracts::is_valid_utf8(name) ? name : contracts::utf8_lossy(name);
}

}  // namespace

SemanticIndexEntry tag_image(const contracts::ImageRgba8& image, std::string path) {
  SemanticIndexEntry e;
  const contracts::ImageRgba8 small = raw_io::resize_triangle(image, kSide, kSide);
  std::array<float, kSide * kSide> luma{};
  const Counts c = measure(small, luma);
  e.mean_luma = c.luma / kPixels;
  e.mean_warmth = c.warmth / kPixels;
  e.mean_saturation = c.saturation / kPixels;
  e.skin_ratio = static_cast<float>(c.skin) / kPixels;
  // Sky is counted in the upper half only, 64 × 32 = 2048 pixels, so an all-sky upper half gives
  // 1.0.
  e.sky_ratio = static_cast<float>(c.sky) / 2048.0f;
  e.green_ratio = static_cast<float>(c.green) / kPixels;
  e.white_ratio = static_cast<float>(c.white) / kPixels;
  e.dark_ratio = static_cast<float>(c.dark) / kPixels;
  e.sharpness = sharpness_of(luma);
  // Hashes the full picture, not the 64 × 64 copy.
  e.dhash = difference_hash(image);
  e.tags = tags_of(e);
  e.filename = filename_text(path);
  // Moved last, because filename_text still reads the path on the line before.
  e.path = std::move(path);
  return e;
}

std::optional<SemanticIndexEntry> tag_photo(const std::string& path) {
  const std::string ext = std::filesystem::path(path).extension().string();
  // The extension includes its dot, so a size below 2 means there is none or just a dot. Rejecting
  // here spares the decoder from opening such files.
  if (ext.size() < 2 || raw_io::is_raw_extension(std::string_view(ext).substr(1))) {
    return std::nullopt;
  }
  auto decoded = raw_io::decode_image_file(path);
  if (!decoded || decoded->image.empty()) return std::nullopt;
  return tag_image(decoded->image, path);
}

std::vector<SemanticIndexEntry> build_semantic_index(
    const std::vector<std::string>& paths,
    const std::function<void(std::size_t, std::size_t)>& progress) {
  // Each worker writes only the slots of its own range, so no lock is needed and the path order
  // survives any scheduling.
  std::vector<std::optional<SemanticIndexEntry>> slots(paths.size());
  std::atomic<std::size_t> done{0};
  std::mutex progress_lock;
  support::parallel_rows(
      static_cast<std::uint32_t>(paths.size()),
      [&](std::uint32_t first, std::uint32_t last) {
        for (std::uint32_t i = first; i < last; ++i) {
          slots[i] = tag_photo(paths[i]);
          // fetch_add returns the old value, so adding 1 gives each photo its own number from 1 to
          // the total. Photos that could not be read are counted too.
          const std::size_t now = done.fetch_add(1) + 1;
          if (progress) {
            // Keeps callbacks from overlapping. The number is taken before the lock, so a higher
            // one can be delivered ahead of a lower one.
            std::lock_guard lock(progress_lock);
            progress(now, paths.size());
          }
        }
      },
      1);
  std::vector<SemanticIndexEntry> index;
  index.reserve(paths.size());
  for (auto& slot : slots) {
    if (slot) index.push_back(std::move(*slot));
  }
  return index;
}

}  // namespace zavren::semantic_search
