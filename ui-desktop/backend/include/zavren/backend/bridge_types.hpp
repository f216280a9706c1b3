// What travels between the windows and the command dispatcher, independent of the transport:
// one interface call with its reply handle, and the event emitter the commands push events
// through.
//
// Wire form on a window's WebSocket (text frames, JSON):
//   call    {"id": <number or string>, "cmd": "<command>", "args": {...}}
//   answer  {"id": <same>, "ok": true, "result": <value>}  or  {"id": ..., "ok": false, "error":
//           "<text>"}
//   event   {"event": "zavren://<name>", "payload": <value>}
// Answers go out in the order in which commands finish; events in the order of emission.
//
// A page that opens its socket with "pictures=bytes" in the address takes the pictures of
// frames as bytes: each picture crosses once per connection, in a binary frame
//   <picture number: 4 bytes, little-endian> <media type> "\n" <the picture's file>
// sent just before the first message that shows it, and that message and every later one
// holding the same picture carry "zavren-picture:<number>" where the data URL stood. The page
// keeps at least the last `kPicturesHeld` pictures it was sent or shown; numbers are never reused
// on a connection. Every other client gets whole data URLs.
//
// A page that has announced its viewport (see viewport_pictures.hpp) gets, in place of a frame's
// working-size after picture, the one made for its size, when the frame holds one.
//
// Thread safety: a BridgeReply may be moved to and answered from any thread; only its first
// answer is sent. EventEmitter implementations accept calls from any thread.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/backend/viewport_pictures.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::backend {

// One piece of a message: a text of its own, or a text shared with the studio's caches (a
// picture's data URL that later frames show again), which leaves without being copied.
class TextPiece {
 public:
  TextPiece() = default;
  TextPiece(std::string text) : own_(std::move(text)) {}  // NOLINT: a text is a piece
  TextPiece(const char* text) : own_(text) {}             // NOLINT: a text is a piece
  explicit TextPiece(std::shared_ptr<const std::string> shared) : shared_(std::move(shared)) {}
  // A shared picture with the same picture made for viewport sizes, which a connection that
  // announced one of them sends in its place.
  TextPiece(std::shared_ptr<const std::string> shared, std::shared_ptr<const FitPictures> fits)
      : shared_(std::move(shared)), fits_(std::move(fits)) {}

  const char* data() const { return shared_ ? shared_->data() : own_.data(); }
  std::size_t size() const { return shared_ ? shared_->size() : own_.size(); }
  std::string_view view() const { return {data(), size()}; }
  // The shared text, or null for a text of its own.
  const std::shared_ptr<const std::string>& shared() const { return shared_; }
  // The picture made for `room`, or null.
  std::shared_ptr<const std::string> fit_for(ViewportSize room) const;

 private:
  std::string own_;
  std::shared_ptr<const std::string> shared_;
  std::shared_ptr<const FitPictures> fits_;
};

// One message text held in pieces that leave one after another, as if joined. The pictures of a
// preview frame (megabytes of data URL each) travel as pieces of their own, moved or shared from
// the frame to the socket without ever being copied into one string.
using TextPieces = std::vector<TextPiece>;

inline constexpr std::string_view kPictureBytesQuery = "pictures";
inline constexpr std::string_view kPictureBytesAbility = "bytes";
inline constexpr std::string_view kPictureReferencePrefix = "zavren-picture:";
// The pictures a connection's page holds at least (the studio refers to no older one).
inline constexpr std::size_t kPicturesHeld = 6;

std::size_t joined_size(const TextPieces& pieces);
std::string join_pieces(const TextPieces& pieces);
// A message text with the pictures of its frames ("beforeDataUrl" and "afterDataUrl" members
// holding data URLs, a frame inside a timeline or layer reply too) as pieces of their own, so a
// connection that takes pictures as bytes sends each once. The pieces join to `json`.
TextPieces frame_pictures_apart(std::string json);

// Where the messages of one window's connection go (the connection's ordered write queue).
class MessageSink {
 public:
  virtual ~MessageSink() = default;
  // Queues one whole message; messages leave in the order they were queued.
  virtual void send(std::string message) = 0;
  // Queues one message given in pieces. A sink that cannot send pieces as they are joins them.
  virtual void send_pieces(TextPieces pieces) { send(join_pieces(pieces)); }
};

// The reply channel of one call: accepts exactly one answer.
class BridgeReply {
 public:
  BridgeReply() = default;
  // `id_json`: the call's id as compact JSON text.
  BridgeReply(std::weak_ptr<MessageSink> sink, std::string id_json);

  // Sends {"id", "ok": true, "result"} with `result_json` (valid JSON text) as the result.
  void succeed(std::string_view result_json);
  // The same with the result's JSON text in pieces, which are sent without being joined.
  void succeed(TextPieces result_pieces);
  // Sends {"id", "ok": false, "error"} with `error_text` as a JSON string.
  void fail(std::string_view error_text);
  bool answered() const;

 private:
  struct Shared {
    std::weak_ptr<MessageSink> sink;
    std::string id_json;
    std::atomic<bool> answered{false};
  };
  bool claim();
  std::shared_ptr<Shared> shared_;
};

// One interface call.
struct BridgeCall {
  std::string window;           // label of the calling window, bound by the server
  std::string command;          // command name, compared byte for byte
  contracts::json::Value args;  // the arguments object (an empty object when absent)
  BridgeReply reply;
};

// Which windows an event goes to.
struct EventScope {
  enum class Kind : std::uint8_t { All, Window, AllExcept };
  Kind kind = Kind::All;
  std::string label;

  static EventScope all() { return {}; }
  static EventScope window(std::string label) { return {Kind::Window, std::move(label)}; }
  static EventScope all_except(std::string label) { return {Kind::AllExcept, std::move(label)}; }
  bool includes(std::string_view window_label) const;
};

class EventEmitter {
 public:
  virtual ~EventEmitter() = default;
  // Pushes {"event", "payload"} to every window in `scope`; `payload_json` is valid JSON text.
  virtual Result<void, std::string> emit(std::string_view event, std::string_view payload_json,
                                         const EventScope& scope) = 0;
  // The same with the payload in pieces (a frame's pictures apart, with the pictures made for the
  // windows' rooms), which a window's connection sends as it sends an answer's pieces. An emitter
  // that cannot send pieces joins them.
  virtual Result<void, std::string> emit_pieces(std::string_view event, TextPieces payload,
                                                const EventScope& scope) {
    return emit(event, join_pieces(payload), scope);
  }
};

// The bridge's side of a window: the ticket its page presents when it opens its WebSocket.
class WindowPages {
 public:
  virtual ~WindowPages() = default;
  // The ticket of `label` (the same one while the label is open).
  virtual std::string open_window(std::string label) = 0;
  // Forgets the ticket and closes the label's connections.
  virtual void close_window(std::string_view label) = 0;
  // "http://127.0.0.1:<port>"
  virtual std::string origin() const = 0;
};

// The text of an event message.
std::string event_message(std::string_view event, std::string_view payload_json);

}  // namespace zavren::backend
