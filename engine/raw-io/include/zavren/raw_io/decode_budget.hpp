// What one decode may take, and the memory decodes running side by side share.
//
// Every decoder reads the picture's size from its header and, before it allocates pixels,
// checks three things: the size is within the pixel cap; the file holds enough image data for a
// picture of that size (in proportion to its bytes: each format's densest possible encoding, or
// for formats that can describe a flat picture in almost no bytes, a fixed density beyond
// kPixelsWithoutBacking); and the memory the decode will hold (its pixels and the codec's own
// buffers) is within max_decode_bytes and, beyond kPixelsWithoutBacking, in proportion to the
// file's bytes (kDecodeBytesPerFileByte). A decode given a DecodeShare then takes that memory from
// the budget it shares with the other decodes of a folder before it allocates.
//
// Thread safety: DecodeMemory implementations are called from many threads; a DecodeShare
// belongs to one task (one thread) at a time.
#pragma once

#include <cstdint>

namespace zavren::raw_io {

// A budget of bytes that decodes running at the same time share (the thumbnails of a folder).
// acquire waits until the bytes fit beside what is held, and a request larger than the whole
// budget waits until nothing else is held (so every picture still decodes, one at a time);
// release gives them back.
class DecodeMemory {
 public:
  virtual ~DecodeMemory() = default;
  virtual void acquire(std::uint64_t bytes) = 0;
  virtual void release(std::uint64_t bytes) = 0;
};

// One task's part of a DecodeMemory (one photo's thumbnail). Each decode the task runs asks for
// what its header says it will hold; a later, larger request (a fallback after a decode that
// failed) first gives back what the task holds, so that no task ever waits while holding memory.
// Everything goes back when the share ends, after the task's pictures are gone.
class DecodeShare {
 public:
  explicit DecodeShare(DecodeMemory* memory) : memory_(memory) {}
  ~DecodeShare();
  DecodeShare(const DecodeShare&) = delete;
  DecodeShare& operator=(const DecodeShare&) = delete;

  void need(std::uint64_t bytes);
  std::uint64_t held() const { return held_; }

 private:
  DecodeMemory* memory_;
  std::uint64_t held_ = 0;
};

// Beyond this many pixels a format without a bound of its own (WebP, JPEG XL, arithmetic-coded
// JPEG, BMP, GIF, the unbounded TIFF compressions) must hold at least one byte of image data for
// every kUnboundedPixelsPerByte pixels. Photographs hold ten times more; a flat picture of up to
// this size opens whatever its encoding.
inline constexpr std::uint64_t kPixelsWithoutBacking = std::uint64_t{16} << 20;
inline constexpr std::uint64_t kUnboundedPixelsPerByte = 256;

// And whatever the format, a decode of more than kPixelsWithoutBacking pixels may take at most
// kDecodeBytesPerFileByte of memory for each byte of its file: a one-bit picture that its format
// packs a thousand to one, or a one-colour TIFF strip, still expands to four bytes a pixel.
inline constexpr std::uint64_t kDecodeBytesPerFileByte = 8192;

struct DecodeLimits {
  std::uint64_t max_pixels = 300'000'000;        // width × height of one image
  std::uint64_t max_file_bytes = 2'000'000'000;  // bytes read from one file
  // The memory one decode may hold at once: its pixels and the codec's own buffers (a
  // progressive JPEG's coefficients, a TIFF's raster, a raw file's sensor data).
  std::uint64_t max_decode_bytes = std::uint64_t{6} << 30;
  // The folder budget this decode takes its memory from; none: it shares nothing.
  DecodeShare* share = nullptr;
};

}  // namespace zavren::raw_io
