// The lossless JPEG of Canon's CR2 files, decoded on a quick road of its own.
//
// A CR2 holds its sensor data as one lossless JPEG scan whose rows are cut into vertical slices
// of the sensor: the scan's samples, in order, fill the first slice's rows from top to bottom,
// then the next slice's. The general decoder reads that scan a bit at a time; this one decodes
// each code with a table lookup that also takes the difference's extra bits when they fit.
//
// Only the plain case is taken: one scan holding every component, each sampled once per column,
// the first predictor (the sample to the left), no point transform and no restart interval, each
// component on the table the general decoder gives it, and slices that cover the sensor exactly.
// Anything else, and any stream that runs out, meets a marker, holds a code its tables lack or
// steps outside the sample depth, is left to the general decoder: `decode_sliced_lossless_jpeg`
// then says so and may have written part of `raw`.
//
// Thread safety: a pure function of its arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace zavren::raw_io::detail {

struct SlicedSensor {
  std::uint16_t* raw = nullptr;  // raw_height rows of `stride` values, raw_width used
  std::size_t stride = 0;        // values from one row to the next
  std::uint32_t raw_width = 0;
  std::uint32_t raw_height = 0;
  // The slices: `slices[0]` of width `slices[1]`, then one of width `slices[2]`; all zero for a
  // scan that is not cut (not taken here).
  std::uint16_t slices[3] = {};
  // The decoder's value curve (65536 entries), or null for none.
  const std::uint16_t* curve = nullptr;
};

enum class LosslessJpegOutcome : std::uint8_t { Decoded, LeftToGeneralDecoder };

// `stream`: the file from the JPEG's start-of-image marker on.
LosslessJpegOutcome decode_sliced_lossless_jpeg(std::span<const std::uint8_t> stream,
                                                const SlicedSensor& sensor);

}  // namespace zavren::raw_io::detail
