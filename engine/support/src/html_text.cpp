/*
 * Replaces the five characters that HTML markup gives a meaning with entities, for use in element
 * content or quoted attribute values; other bytes, UTF-8 sequences included, pass unchanged.
 */
#include "zavren/support/html_text.hpp"

namespace zavren::support {

std::string html_escaped(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

}  // namespace zavren::support
