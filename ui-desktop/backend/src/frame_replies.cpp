#include "zavren/backend/frame_replies.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <memory>
#include <string_view>
#include <utility>

namespace zavren::backend {

namespace {

// Whether a text is written into JSON as it is: printable ASCII without quote or backslash (the
// characters of a data URL). Sixteen bytes at a time, since the texts are megabytes long.
bool verbatim_json_text(std::string_view text) {
  std::size_t i = 0;
#if defined(__SSE2__)
  // As signed bytes, everything below 0x20 and everything from 0x80 up is less than 0x20.
  const __m128i space = _mm_set1_epi8(0x20);
  const __m128i del = _mm_set1_epi8(0x7F);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  __m128i bad = _mm_setzero_si128();
  for (; i + 16 <= text.size(); i += 16) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
    bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmplt_epi8(v, space), _mm_cmpeq_epi8(v, del)));
    bad = _mm_or_si128(bad, _mm_or_si128(_mm_cmpeq_epi8(v, quote), _mm_cmpeq_epi8(v, backslash)));
  }
  if (_mm_movemask_epi8(bad) != 0) return false;
#endif
  for (; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c >= 0x7F || c == '"' || c == '\\') return false;
  }
  return true;
}

}  // namespace

TextPieces preview_frame_pieces(PreviewFrame frame) {
  SharedPicturesFrame shared;
  shared.before = std::make_shared<const std::string>(std::move(frame.before_data_url));
  shared.after = std::make_shared<const std::string>(std::move(frame.after_data_url));
  frame.before_data_url.clear();
  frame.after_data_url.clear();
  shared.frame = std::move(frame);
  return preview_frame_pieces(std::move(shared));
}

TextPieces preview_frame_pieces(SharedPicturesFrame shared) {
  static const std::string kNone;
  // Every reader of the message finds a picture: the working-size one, or one of the rooms'.
  shared.after = shared.after_or_largest();
  const std::string& before = shared.before ? *shared.before : kNone;
  const std::string& after = shared.after ? *shared.after : kNone;
  const auto whole = [&] {
    TextPieces one;
    one.push_back(bridge_records::preview_frame_to_ipc_body(std::move(shared).to_frame()));
    return one;
  };
  if (!shared.encoder_texts && (!verbatim_json_text(before) || !verbatim_json_text(after))) {
    return whole();
  }
  shared.frame.before_data_url.clear();
  shared.frame.after_data_url.clear();
  std::string rest = bridge_records::preview_frame_to_ipc_body(shared.frame);
  // The two members follow the document's record, whose texts cannot hold these keys unescaped
  // (a quote inside a JSON string is always written as \"), so the first match is the member.
  constexpr std::string_view kBefore = "\"beforeDataUrl\":\"";
  constexpr std::string_view kAfter = "\"afterDataUrl\":\"";
  const std::size_t b = rest.find(kBefore);
  const std::size_t a = b == std::string::npos ? b : rest.find(kAfter, b);
  if (a == std::string::npos) return whole();
  const std::size_t b_end = b + kBefore.size();
  const std::size_t a_end = a + kAfter.size();
  TextPieces pieces;
  pieces.reserve(5);
  pieces.push_back(rest.substr(0, b_end));
  pieces.emplace_back(shared.before ? std::move(shared.before)
                                    : std::make_shared<const std::string>());
  pieces.push_back(rest.substr(b_end, a_end - b_end));
  pieces.emplace_back(
      shared.after ? std::move(shared.after) : std::make_shared<const std::string>(),
      std::move(shared.after_fits));
  pieces.push_back(rest.substr(a_end));
  return pieces;
}

CommandValue frame_value(PreviewFrame frame) {
  CommandValue value;
  value.json_pieces = preview_frame_pieces(std::move(frame));
  value.frame_is_answer = true;
  return value;
}

CommandValue frame_value(SharedPicturesFrame frame) {
  CommandValue value;
  value.json_pieces = preview_frame_pieces(std::move(frame));
  value.frame_is_answer = true;
  return value;
}

CommandValue optional_frame_value(std::optional<PreviewFrame> frame) {
  if (!frame) return CommandValue::of_json("null");
  return frame_value(std::move(*frame));
}

CommandValue timeline_value(const bridge_records::TimelineState& state) {
  CommandValue value = CommandValue::of_json(bridge_records::timeline_state_to_ipc_body(state));
  if (state.rendered_frame) {
    value.frame_json = bridge_records::preview_frame_to_ipc_body(*state.rendered_frame);
  }
  return value;
}

CommandOutcome frame_outcome(Result<PreviewFrame, std::string> frame) {
  if (!frame) return Err(std::move(frame).error());
  return frame_value(std::move(*frame));
}

CommandOutcome frame_outcome(Result<SharedPicturesFrame, std::string> frame) {
  if (!frame) return Err(std::move(frame).error());
  return frame_value(std::move(*frame));
}

CommandOutcome timeline_outcome(Result<bridge_records::TimelineState, std::string> timeline) {
  if (!timeline) return Err(std::move(timeline).error());
  return timeline_value(*timeline);
}

}  // namespace zavren::backend
