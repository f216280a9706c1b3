// Standard base64 (RFC 4648 alphabet A–Z a–z 0–9 + /, "=" padding), strict in both directions.
//
// Encoding always pads to a multiple of four characters and never breaks lines. Decoding
// accepts only that canonical form: no white space or line breaks, padding present and
// correct, and the unused low bits of the last character zero. A failed decode describes the
// first fault found, an InvalidParameter error with one of four fixed texts:
//   "Invalid symbol {}, offset {}."       a byte outside the alphabet, or "=" where it may not
//                                         stand (the byte's value in decimal, its zero-based
//                                         position)
//   "Invalid input length: {}"            a last group of a single character (the count of
//                                         characters before it ends)
//   "Invalid last symbol {}, offset {}."  the last character carries bits that encode nothing
//   "Invalid padding"                     padding missing or wrong
//
// Both directions run over lookup tables and allocate their output once; they serve texts of
// many megabytes (whole images travel as base64), which they split into blocks of about a
// megabyte on the data-parallel pool (the same text and the same first fault as one pass).
//
// Thread safety: pure functions (callable from any thread, also from inside a pool band).
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::support {

std::string encode_base64(std::span<const std::uint8_t> bytes);
std::string encode_base64(std::string_view bytes);
// Appends the base64 text of `bytes` to `out` (e.g. after a "data:image/jpeg;base64," prefix).
void append_base64(std::string& out, std::span<const std::uint8_t> bytes);

// The decoded bytes, or the description of the first fault.
Result<std::vector<std::uint8_t>, contracts::EngineError> decode_base64(std::string_view text);

// The same decode over a text that arrives in pieces (one too long to hold), with the same rules
// and fault texts, offsets counted from the text's start. The bytes go to the sink as they are
// decoded, in order, a few kilobytes at a time.
class Base64Decoder {
 public:
  using Sink = std::function<void(std::span<const std::uint8_t>)>;
  Result<void, contracts::EngineError> feed(std::string_view piece, const Sink& sink);
  // After the last piece.
  Result<void, contracts::EngineError> finish(const Sink& sink);

 private:
  static constexpr std::size_t kChunk = 16384;
  std::array<std::uint8_t, 4> carry_{};  // the last group seen, which may end the text
  std::size_t carry_size_ = 0;
  std::uint64_t offset_ = 0;  // of carry_[0] in the text
};

}  // namespace zavren::support
