// The row loops of the frequency separation (freq_sep.cpp): their plain forms (the reference)
// and the table of the forms one vector path takes (freq_sep_vector.cpp).
//
// Thread safety: pure functions over the rows they are given.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zavren::skin_freq_sep::detail {

// Pixels a run of the recombination holds: its output bytes are planar, kRecombineRun apart.
inline constexpr std::size_t kRecombineRun = 256;

struct FreqSepRows {
  // out[x] = in[4x] / 255: one channel of n RGBA pixels, `in` at the first pixel's channel.
  void (*channel_row)(const std::uint8_t* in, std::size_t n, float* out);
  // The chroma skin likelihood of n RGBA pixels.
  void (*likelihood_row)(const std::uint8_t* px, std::size_t n, float* out);
  // The recombination of n ≤ kRecombineRun pixels into planar bytes (channel k at
  // out + k × kRecombineRun): the base b1 pulled towards the second base b2 by ls × mask, the
  // texture v − b1 scaled by 1 + (gain_full − 1) × mask.
  void (*recombine_run)(const float* const* v, const float* const* b1, const float* const* b2,
                        const float* mask, float ls, float gain_full, std::size_t n,
                        std::uint8_t* out);
};

// The plain forms; a vector form takes whole vectors and leaves the rest of a run to them.
extern const FreqSepRows kFreqSepRowsPlain;

// The forms the vector path takes.
const FreqSepRows& freq_sep_rows();

}  // namespace zavren::skin_freq_sep::detail
