/*
 * Turns an engine error into text in two forms. display, and to_string through it, gives a
 * sentence with the raw text, while debug_string gives the kind's name with its texts quoted and
 * escaped. Both depend on the kind: ToolIsolatedFailure alone also uses tool_.
 */
#include "zavren/contracts/engine_error.hpp"

#include <array>

namespace zavren::contracts {

namespace {

// Indexed by the numeric value of the kind, so the order must follow the enum's.
constexpr std::array<std::string_view, 9> kKindNames = {
    "Io",
    "ImageDecode",
    "Gpu",
    "GraphCycle",
    "ToolIsolatedFailure",
    "ColorManagement",
    "Storage",
    "Export",
    "InvalidParameter",
};

// Quotes a text the way the debugging form shows it: escapes for the quote, the backslash and
// control characters; everything else as it is.
void append_quoted(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  for (char c : text) {
    // Where char is signed, a UTF-8 byte such as 0xc3 is negative and would pass the test for
    // values below 0x20; as unsigned it is copied unchanged.
    const auto u = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\0':
        out += "\\0";
        break;
      default:
        if (u < 0x20 || u == 0x7f) {
          out += "\\u{";
          if (u >= 0x10) out.push_back(kHex[u >> 4]);
          out.push_back(kHex[u & 0xf]);
          out.push_back('}');
        } else {
          out.push_back(c);
        }
    }
  }
  out.push_back('"');
}

}  // namespace

std::string_view engine_error_kind_name(EngineError::Kind kind) {
  // at throws std::out_of_range for a value past the end of the table.
  return kKindNames.at(static_cast<std::size_t>(kind));
}

void EngineError::display(std::string& sink) const {
  switch (kind_) {
    case Kind::Io:
      sink += "I/O error: ";
      break;
    case Kind::ImageDecode:
      sink += "Image decode error: ";
      break;
    case Kind::Gpu:
      sink += "GPU pipeline error: ";
      break;
    case Kind::GraphCycle:
      sink += "Render graph cycle detected involving node '";
      // The text stands inside the quotes here, so this case returns before the common append at
      // the end.
      sink += text_;
      sink += '\'';
      return;
    case Kind::ToolIsolatedFailure:
      sink += "Tool '";
      sink += tool_;
      sink += "' isolated failure: ";
      break;
    case Kind::ColorManagement:
      sink += "Color management error: ";
      break;
    case Kind::Storage:
      sink += "Session storage error: ";
      break;
    case Kind::Export:
      sink += "Export error: ";
      break;
    case Kind::InvalidParameter:
      sink += "Invalid parameter: ";
      break;
  }
  sink += text_;
}

std::string EngineError::to_string() const {
  std::string out;
  display(out);
  return out;
}

std::string EngineError::debug_string() const {
  // A plain kind gives Io("disk full"); a tool failure gives ToolIsolatedFailure { tool: "crop",
  // message: "failed" }.
  std::string out(engine_error_kind_name(kind_));
  if (kind_ == Kind::ToolIsolatedFailure) {
    out += " { tool: ";
    append_quoted(out, tool_);
    out += ", message: ";
    append_quoted(out, text_);
    out += " }";
  } else {
    out.push_back('(');
    append_quoted(out, text_);
    out.push_back(')');
  }
  return out;
}

}  // namespace zavren::contracts
