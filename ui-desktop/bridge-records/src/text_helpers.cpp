#include "zavren/bridge_records/text_helpers.hpp"

#include "zavren/bridge_records/reply_body.hpp"

namespace zavren::bridge_records {

namespace {

// Length in bytes of the UTF-8 sequence that starts at `i`, 1 for a byte that starts none (or a
// sequence cut short), so a malformed text still advances one byte at a time.
std::size_t sequence_length(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  std::size_t len = 1;
  if (lead >= 0xF0 && lead <= 0xF4) {
    len = 4;
  } else if (lead >= 0xE0) {
    len = lead <= 0xEF ? 3 : 1;
  } else if (lead >= 0xC2) {
    len = 2;
  }
  if (i + len > text.size()) return 1;
  for (std::size_t k = 1; k < len; ++k) {
    if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return 1;
  }
  return len;
}

}  // namespace

std::string take_chars(std::string_view text, std::size_t n) {
  std::size_t i = 0;
  for (std::size_t count = 0; count < n && i < text.size(); ++count) {
    i += sequence_length(text, i);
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
