// The content of the sidecar file written beside every edited photo: its culling marks, current
// adjustments and edit history with the history cursor, and the steps the edit is rebuilt from,
// so that the edits travel with the photo folder. Where the file lies and how it is replaced is
// the catalogue store's business.
//
// The file is indented JSON (two spaces per level, no final line break) with the seven keys
// "schemaVersion", "photoFilename", "updatedAtMs", "culling", "adjustments", "history" and
// "historyCursor", all required when reading, and, from layout 2 on, "editSteps": the edit's
// timeline and its replaced pictures as the application layer stores them (null or absent when
// the photo has none; layout 1 files have none). Use the two members below; the sidecar has no
// other JSON entry point. The cursor is carried as written, even past the end of the history: the
// catalogue store that loads a sidecar brings it back inside the history it came with.
//
// Thread safety: plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/edit_history.hpp"
#include "zavren/contracts/json/error.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/contracts/photo_culling.hpp"
#include "zavren/contracts/preview_adjustments.hpp"

namespace zavren::contracts {

struct PhotoSidecar {
  // The layout version this code writes, and the first one it reads.
  static constexpr std::uint32_t kSchemaVersion = 2;
  static constexpr std::uint32_t kFirstSchemaVersion = 1;

  std::uint32_t schema_version = kSchemaVersion;  // carried as read, not interpreted
  std::string photo_filename;
  std::int64_t updated_at_ms = 0;  // milliseconds since the Unix epoch
  PhotoCullingState culling;
  PreviewAdjustments adjustments;
  std::vector<EditCommand> history;       // oldest first
  std::uint64_t history_cursor = 0;       // index of the current entry in `history`
  std::optional<json::Value> edit_steps;  // the application layer's record, read as a value

  // The whole file content: indented JSON, two spaces per level, starting at depth 0.
  std::string write_json_text() const;

  // Reads a whole file content; only whitespace may follow the record.
  static json::JsonResult<PhotoSidecar> read_json_text(std::string_view text);

  bool operator==(const PhotoSidecar&) const = default;
};

}  // namespace zavren::contracts
