// The bytes of every look and every effect preset on one small picture, pinned by their hashes:
// the plain kernels may get faster, but what they draw stays the same to the last byte, on one
// thread and on many. The vector forms are held to the plain bytes within the tolerance
// (vector_forms_test.cpp).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "zavren/filters_fx/effects.hpp"
#include "zavren/filters_fx/looks.hpp"
#include "zavren/support/parallel.hpp"
#include "zavren/tool_common/vector_forms.hpp"

namespace zavren::filters_fx {
namespace {

using contracts::ImageRgba8;

// Every tone and colour, soft ramps and hard steps, an odd size so no row splits evenly.
ImageRgba8 picture() {
  constexpr std::uint32_t w = 149, h = 83;
  std::vector<std::uint8_t> px(std::size_t{w} * h * 4);
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* p = &px[(std::size_t{y} * w + x) * 4];
      p[0] = static_cast<std::uint8_t>(x * 255 / (w - 1));
      p[1] = static_cast<std::uint8_t>(y * 255 / (h - 1));
      p[2] = static_cast<std::uint8_t>((x * 7 + y * 13) % 256);
      p[3] = static_cast<std::uint8_t>(255 - (x + y) % 64);
    }
  return std::move(ImageRgba8::from_raw(w, h, std::move(px)).value());
}

std::uint64_t fnv1a(const ImageRgba8& img) {
  std::uint64_t hash = 0xcbf29ce484222325ull;
  for (std::uint8_t b : img.data()) {
    hash ^= b;
    hash *= 0x100000001b3ull;
  }
  return hash;
}

// Hashes of every look at 85 % and of every effect preset at its preview defaults.
std::map<std::string, std::uint64_t> hashes() {
  const ImageRgba8 src = picture();
  std::map<std::string, std::uint64_t> out;
  for (const LookPreset& look : look_presets())
    out["look:" + look.id] = fnv1a(apply_look(src, look.params, 85.0f));
  for (const FxPreset& p : fx_presets())
    out["fx:" + p.id] = fnv1a(render_fx_layer(src, p.render, preview_layer(p)));
  return out;
}

// clang-format off
const std::map<std::string, std::uint64_t> kPinned = {
#include "pinned_output_hashes.inc"
};
// clang-format on

class PinnedOutput : public ::testing::TestWithParam<bool> {
 protected:
  void TearDown() override { support::set_parallel_enabled(true); }
};

TEST_P(PinnedOutput, EveryLookAndEffectDrawsItsPinnedBytes) {
  tool_common::VectorPathGuard paths(tool_common::VectorPath::Plain);
  support::set_parallel_enabled(GetParam());
  const std::map<std::string, std::uint64_t> got = hashes();
  EXPECT_EQ(got.size(), kPinned.size());
  for (const auto& [id, hash] : got) {
    char text[32];
    std::snprintf(text, sizeof text, "0x%016llx", static_cast<unsigned long long>(hash));
    const auto it = kPinned.find(id);
    if (it == kPinned.end()) {
      ADD_FAILURE() << "{\"" << id << "\", " << text << "ull},";
      continue;
    }
    EXPECT_EQ(hash, it->second) << id << " now draws " << text;
  }
}

INSTANTIATE_TEST_SUITE_P(Threads, PinnedOutput, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "many" : "one"; });

}  // namespace
}  // namespace zavren::filters_fx
