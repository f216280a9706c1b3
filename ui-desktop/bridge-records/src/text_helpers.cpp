#include "zavren/bridge_records/text_helpers.hpp"

#include <algorithm>

#include "zavren/bridge_records/reply_body.hpp"
#include "zavren/contracts/utf8.hpp"

namespace zavren::bridge_records {

std::string take_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; count < n && i < text.size(); ++count) {
    // A byte that starts no valid sequence (0) counts as one character of its own.
    i += std::max<std::size_t>(contracts::utf8_sequence_length(text, i), 1);
  }
  return std::string(text.substr(0, i));
}

std::string sanitize_window_label(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
        c == '-') {
      out.push_back(c);
    }
  }
  return out;
}

std::string string_to_ipc_body(std::string_view text) {
  std::string out;
  out.reserve(std::max(kReplyInitialCapacity, text.size() + 2));
  contracts::json::append_json_string(out, text);
  return out;
}

std::string json_error_text(std::string_view message) {
  return std::string("JSON error: ").append(message);
}

}  // namespace zavren::bridge_records
