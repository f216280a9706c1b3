// EngineError: the one error kind of the engine components. Every variant carries text; its
// display text (what commands hand to the interface) is a fixed template around that text.
//
//   EngineError e = EngineError::ToolIsolatedFailure("heal", "timeout");
//   e.to_string();     // "Tool 'heal' isolated failure: timeout"
//   e.debug_string();  // ToolIsolatedFailure { tool: "heal", message: "timeout" }
//   fmt::format("{}", e) / fmt::format("{:?}", e) give the same two forms (engine_error_fmt.hpp).
//
// Thread safety: a plain value; distinct values may be used on distinct threads.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

namespace zavren::contracts {

class EngineError {
 public:
  // The variants in their declared order.
  enum class Kind : std::uint8_t {
    Io,
    ImageDecode,
    Gpu,
    GraphCycle,
    ToolIsolatedFailure,
    ColorManagement,
    Storage,
    Export,
    InvalidParameter,
  };

  // One constructor per variant, named as the variant.
  static EngineError Io(std::string text) { return {Kind::Io, std::move(text)}; }
  static EngineError ImageDecode(std::string text) { return {Kind::ImageDecode, std::move(text)}; }
  static EngineError Gpu(std::string text) { return {Kind::Gpu, std::move(text)}; }
  // `node`: the id of a node on the cycle.
  static EngineError GraphCycle(std::string node) { return {Kind::GraphCycle, std::move(node)}; }
  static EngineError ToolIsolatedFailure(std::string tool, std::string message) {
    return {Kind::ToolIsolatedFailure, std::move(message), std::move(tool)};
  }
  static EngineError ColorManagement(std::string text) {
    return {Kind::ColorManagement, std::move(text)};
  }
  static EngineError Storage(std::string text) { return {Kind::Storage, std::move(text)}; }
  static EngineError Export(std::string text) { return {Kind::Export, std::move(text)}; }
  static EngineError InvalidParameter(std::string text) {
    return {Kind::InvalidParameter, std::move(text)};
  }

  // Only for containers and Result<void, EngineError>; a real error always comes from one of the
  // constructors above.
  EngineError() = default;

  Kind kind() const { return kind_; }
  // The carried text; for ToolIsolatedFailure its `message`.
  const std::string& text() const { return text_; }
  // ToolIsolatedFailure's `tool`; empty for every other variant.
  const std::string& tool() const { return tool_; }
  const std::string& message() const { return text_; }

  // Appends the display text, e.g. "I/O error: disk full".
  void display(std::string& sink) const;
  std::string to_string() const;
  // The form for logs: the variant name and its text, e.g. Io("disk full").
  std::string debug_string() const;

  friend bool operator==(const EngineError&, const EngineError&) = default;

 private:
  EngineError(Kind kind, std::string text, std::string tool = {})
      : kind_(kind), text_(std::move(text)), tool_(std::move(tool)) {}

  Kind kind_ = Kind::Io;
  std::string text_;
  std::string tool_;
};

// "Io", "ImageDecode", … as declared.
std::string_view engine_error_kind_name(EngineError::Kind kind);

}  // namespace zavren::contracts
