// Text put into an HTML page the studio writes: the five characters that can end a text or a
// quoted attribute value become character references, so the text stays text.
//
// Thread safety: a pure function.
#pragma once

#include <string>
#include <string_view>

namespace zavren::support {

std::string html_escaped(std::string_view text);

}  // namespace zavren::support
