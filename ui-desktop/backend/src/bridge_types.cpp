/*
 * Builds the texts that go to a window: replies to a request, carrying its id, and events. A reply
 * claims the right to answer first, then locks its weak sink, and only then writes the message, so
 * one request gets at most one answer and a closed window costs no formatting. Large results can
 * travel as pieces, with long picture URLs split from the JSON around them. Joined in order, the
 * pieces give the same text again.
 */
#include "zavren/backend/bridge_types.hpp"

#include <algorithm>

#include "zavren/contracts/json/writer.hpp"

namespace zavren::backend {

// Matches the room exactly, with no nearest size; null means there is no picture made for it, also
// when no list of fits is set.
std::shared_ptr<const std::string> TextPiece::fit_for(ViewportSize room) const {
  if (!fits_) return nullptr;
  for (const FitPicture& fit : *fits_) {
    if (fit.room == room) return fit.data_url;
  }
  return nullptr;
}

std::size_t joined_size(const TextPieces& pieces) {
  std::size_t n = 0;
  for (const TextPiece& p : pieces) n += p.size();
  return n;
}

// Order matters: the pieces are cut from one text and carry no separators.
std::string join_pieces(const TextPieces& pieces) {
  std::string out;
  out.reserve(joined_size(pieces));
  for (const TextPiece& p : pieces) out.append(p.view());
  return out;
}

TextPieces frame_pictures_apart(std::string json) {
  // Shorter texts are no frame's pictures; a data URL holds neither quote nor backslash.
  constexpr std::size_t kPicture = 4096;
  constexpr std::string_view kMembers[] = {"\"beforeDataUrl\":\"data:", "\"afterDataUrl\":\"data:"};
  std::vector<std::pair<std::size_t, std::size_t>> pictures;  // [start, end) of each value
  for (const std::string_view member : kMembers) {
    for (std::size_t at = json.find(member); at != std::string::npos;
         at = json.find(member, at + 1)) {
      // A member's name starts after the object's brace or a comma (the writer puts no blanks);
      // anything else is the tail of another text.
      if (at == 0 || (json[at - 1] != '{' && json[at - 1] != ',')) continue;
      // The match ends with the five characters of "data:", so stepping back 5 lands on them. With
      // {"afterDataUrl":"data: the match is at 1 and 21 long, so start is 17.
      const std::size_t start = at + member.size() - 5;  // at "data:"
      const std::size_t end = json.find('"', start);
      // With no closing quote after this point, later matches can't have one either, so the search
      // for this member ends.
      if (end == std::string::npos) break;
      const std::string_view value = std::string_view(json).substr(start, end - start);
      if (value.size() >= kPicture && value.find('\\') == std::string_view::npos) {
        pictures.emplace_back(start, end);
      }
    }
  }
  TextPieces pieces;
  if (pictures.empty()) {
    pieces.emplace_back(std::move(json));
    return pieces;
  }
  // The search ran member by member, so the list is not in text order; the copying below needs
  // rising starts, or start - copied would wrap around.
  std::sort(pictures.begin(), pictures.end());
  std::size_t copied = 0;
  // Each picture adds the text before it and then itself, so one picture gives three pieces with
  // the tail. The end is exclusive, which leaves the closing quote to the next text piece.
  for (const auto& [start, end] : pictures) {
    pieces.emplace_back(json.substr(copied, start - copied));
    pieces.emplace_back(std::make_shared<const std::string>(json.substr(start, end - start)));
    copied = end;
  }
  pieces.emplace_back(json.substr(copied));
  return pieces;
}

BridgeReply::BridgeReply(std::weak_ptr<MessageSink> sink, std::string id_json)
    : shared_(std::make_shared<Shared>()) {
  shared_->sink = std::move(sink);
  shared_->id_json = std::move(id_json);
}

// The exchange is atomic, so of several threads answering through the same shared state just one
// gets true. A reply without shared state can't be claimed.
bool BridgeReply::claim() {
  return shared_ && !shared_->answered.exchange(true, std::memory_order_acq_rel);
}

bool BridgeReply::answered() const {
  return shared_ && shared_->answered.load(std::memory_order_acquire);
}

void BridgeReply::succeed(std::string_view result_json) {
  if (!claim()) return;
  auto sink = shared_->sink.lock();
  if (!sink) return;  // the window went away; nobody waits for the answer
  std::string msg;
  // The fixed text takes 27 characters, so 32 spare ones avoid a second allocation.
  msg.reserve(result_json.size() + shared_->id_json.size() + 32);
  msg.append("{\"id\":").append(shared_->id_json).append(",\"ok\":true,\"result\":");
  // The result goes in as it is, so it must already be valid JSON.
  msg.append(result_json).push_back('}');
  sink->send(std::move(msg));
}

void BridgeReply::succeed(TextPieces result_pieces) {
  if (!claim()) return;
  auto sink = shared_->sink.lock();
  if (!sink) return;
  std::string head;
  head.append("{\"id\":").append(shared_->id_json).append(",\"ok\":true,\"result\":");
  // The envelope becomes pieces of its own around the result, so the pictures are not copied into
  // one long string.
  result_pieces.insert(result_pieces.begin(), std::move(head));
  result_pieces.emplace_back("}");
  sink->send_pieces(std::move(result_pieces));
}

void BridgeReply::fail(std::string_view error_text) {
  if (!claim()) return;
  auto sink = shared_->sink.lock();
  if (!sink) return;
  std::string msg;
  msg.append("{\"id\":").append(shared_->id_json).append(",\"ok\":false,\"error\":");
  // Unlike a result, the error is plain text and has to be quoted and escaped here.
  contracts::json::append_json_string(msg, error_text);
  msg.push_back('}');
  sink->send(std::move(msg));
}

bool EventScope::includes(std::string_view window_label) const {
  switch (kind) {
    case Kind::All:
      return true;
    case Kind::Window:
      return window_label == label;
    case Kind::AllExcept:
      return window_label != label;
  }
  // Reached only if kind holds a value outside the enumerators; such an event goes to no window.
  return false;
}

std::string event_message(std::string_view event, std::string_view payload_json) {
  std::string msg;
  msg.reserve(payload_json.size() + event.size() + 32);
  msg.append("{\"event\":");
  contracts::json::append_json_string(msg, event);
  msg.append(",\"payload\":").append(payload_json).push_back('}');
  return msg;
}

}  // namespace zavren::backend
