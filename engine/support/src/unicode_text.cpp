#include "zavren/support/unicode_text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

#include <cstdint>
#include <limits>

namespace zavren::support {

namespace {

void append_lower(std::string& out, std::string_view run) {
  if (run.empty()) return;
  icu::UnicodeString::fromUTF8(icu::StringPiece(run.data(), static_cast<std::int32_t>(run.size())))
      .toLower(icu::Locale::getRoot())
      .toUTF8String(out);
}

}  // namespace

std::string to_lower_unicode(std::string_view text) {
  // ICU indexes text with 32-bit offsets; no name or keyword comes near that.
  if (text.size() > static_cast<std::size_t>(std::numeric_limits<std::int32_t>::max())) {
    return std::string(text);
  }
  std::string out;
  out.reserve(text.size());
  const auto n = static_cast<std::int32_t>(text.size());
  std::int32_t run_begin = 0;
  for (std::int32_t i = 0; i < n;) {
    const std::int32_t at = i;
    UChar32 c;
    U8_NEXT(text.data(), i, n, c);
    if (c < 0) {
      append_lower(out, text.substr(run_begin, at - run_begin));
      out.append(text.substr(at, i - at));
      run_begin = i;
    }
  }
  append_lower(out, text.substr(run_begin));
  return out;
}

}  // namespace zavren::support
