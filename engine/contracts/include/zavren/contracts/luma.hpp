// The two luma weightings the engine uses. Each caller names the one it means: Rec. 601 for the
// tools' masks, detail and matte measures (the weights of the studio's first kernels), Rec. 709
// for measures on the sRGB primaries (develop, optics, previews).
//
// Written as one fixed sum, red term first, so that every caller rounds the same way it did when
// the weights stood inline (the build keeps float contraction off).
#pragma once

namespace zavren::contracts {

// 0.299 R + 0.587 G + 0.114 B.
constexpr float luma_rec601(float r, float g, float b) {
  return 0.299f * r + 0.587f * g + 0.114f * b;
}

// 0.2126 R + 0.7152 G + 0.0722 B.
constexpr float luma_rec709(float r, float g, float b) {
  return 0.2126f * r + 0.7152f * g + 0.0722f * b;
}

// The weights one at a time, for vector code that broadcasts them.
inline constexpr float kRec601Weights[3] = {0.299f, 0.587f, 0.114f};
inline constexpr float kRec709Weights[3] = {0.2126f, 0.7152f, 0.0722f};

}  // namespace zavren::contracts
