#include "zavren/backend/frame_replies.hpp"

#include <cstddef>
#include <memory>
#include <string_view>
#include <utility>

namespace zavren::backend {

namespace {

// Whether a text is written into JSON as it is: printable ASCII without quote or backslash (the
// characters of a data URL). The texts are megabytes long: the blocks of sixteen bytes keep one
// flag per byte without a branch, which the compiler turns into one vector compare a block.
bool verbatim_json_text(std::string_view text) {
  constexpr std::size_t kBlock = 16;
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const std::size_t n = text.size();
  // A byte below 0x20 wraps round to 0xE0 and up, so one comparison finds it and 0x7F onwards.
  const auto bad = [](unsigned char c) {
    return static_cast<unsigned char>((static_cast<unsigned char>(c - 0x20u) >= 0x5Fu) |
                                      (c == '"') | (c == '\\'));
  };
  unsigned char flags[kBlock] = {};
  std::size_t i = 0;
  for (; i + kBlock <= n; i += kBlock) {
    for (std::size_t k = 0; k < kBlock; ++k) flags[k] |= bad(p[i + k]);
  }
  unsigned char any = 0;
  for (const unsigned char f : flags) any |= f;
  for (; i < n; ++i) any |= bad(p[i]);
  return any == 0;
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
