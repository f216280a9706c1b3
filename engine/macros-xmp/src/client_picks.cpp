/*
 * Turns a picks text into names and tests session photos against them. The text is tried as the
 * JSON document first and read as plain lines when that fails. PickMatcher then lower-cases the
 * names once, and each photo costs at most two set look-ups.
 */
#include "zavren/macros_xmp/client_picks.hpp"

#include "text_file.hpp"
#include "zavren/contracts/filters_fx.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/support/unicode_text.hpp"

namespace zavren::contracts::json {
// These match the extern template declarations in the header, which keep other sources from
// instantiating the codecs themselves.
template struct RecordIo<macros_xmp::ClientPickEntry>;
template struct RecordIo<macros_xmp::ClientPicksFile>;
}  // namespace zavren::contracts::json

namespace zavren::macros_xmp {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

std::vector<std::string> plain_lines(std::string_view text) {
  std::vector<std::string> names;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Without a further newline the rest becomes empty, which ends the loop after the last line.
    // Trimming below also drops the "\r" of Windows line ends.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    line = contracts::trim_white_space(line);
    if (!line.empty()) names.emplace_back(line);
  }
  return names;
}

std::string_view stem_of(std::string_view filename) {
  // Only the last extension goes: "a.b.jpg" gives "a.b". A name whose only dot comes first, such
  // as ".hidden", is kept whole.
  const std::size_t dot = filename.rfind('.');
  if (dot == std::string_view::npos || dot == 0) return filename;
  return filename.substr(0, dot);
}

}  // namespace

std::vector<std::string> parse_client_picks(std::string_view text) {
  if (text.substr(0, kByteOrderMark.size()) == kByteOrderMark) {
    text.remove_prefix(kByteOrderMark.size());
  }
  auto document = contracts::json::read_json_text<ClientPicksFile>(text);
  if (!document) return plain_lines(text);
  std::vector<std::string> names;
  for (ClientPickEntry& pick : document->picks) {
    // Blank names are dropped, but a kept name is stored untrimmed, unlike a name from plain
    // lines.
    if (!contracts::trim_white_space(pick.filename).empty()) {
      names.push_back(std::move(pick.filename));
    }
  }
  return names;
}

Result<std::vector<std::string>, contracts::EngineError> read_client_picks_file(
    const std::filesystem::path& path) {
  auto text = detail::read_utf8_file(path);
  if (!text)
    return Err(contracts::EngineError::Io("Read picks file failed: " + text.error().text()));
  return parse_client_picks(*text);
}

PickMatcher::PickMatcher(const std::vector<std::string>& names) {
  names_.reserve(names.size());
  for (const std::string& name : names) {
    if (!name.empty()) names_.insert(support::to_lower_unicode(name));
  }
}

bool PickMatcher::picks(std::string_view filename) const {
  const std::string lower = support::to_lower_unicode(filename);
  // For "IMG_0001.CR2" this looks up "img_0001.cr2", then "img_0001". The pick's own extension is
  // never removed, so a pick "IMG_0001.jpg" does not select the CR2.
  return names_.contains(lower) || names_.contains(std::string(stem_of(lower)));
}

}  // namespace zavren::macros_xmp
