// Photo edits: the photo_edits row and the sidecar file beside the photo.
#include <algorithm>
#include <cerrno>
#include <filesystem>

#include "files.hpp"
#include "store_impl.hpp"
#include "text_utf8.hpp"
#include "zavren/contracts/edit_history_json.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/contracts/preview_adjustments_json.hpp"
#include "zavren/contracts/utf8.hpp"
#include "zavren/support/logging.hpp"

namespace zavren::session_store {

namespace {

using contracts::ColorLabel;
using contracts::PhotoFlag;
using sqlite::Statement;
namespace json = contracts::json;

constexpr std::string_view kUpsertEdit =
    "INSERT INTO photo_edits\n"
    "                    (photo_path, rating, flag, color_label, adjustments_json, history_json, "
    "history_cursor, updated_at_ms, edit_steps_json)\n"
    "                 VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9)\n"
    "                 ON CONFLICT(photo_path) DO UPDATE SET\n"
    "                    rating = ?2,\n"
    "                    flag = ?3,\n"
    "                    color_label = ?4,\n"
    "                    adjustments_json = ?5,\n"
    "                    history_json = ?6,\n"
    "                    history_cursor = ?7,\n"
    "                    updated_at_ms = ?8,\n"
    "                    edit_steps_json = ?9";
constexpr std::string_view kSelectEdit =
    "SELECT rating, flag, color_label, adjustments_json, history_json, history_cursor, "
    "updated_at_ms, edit_steps_json\n"
    "                     FROM photo_edits WHERE photo_path = ?1";

// The warning of a sidecar that could not be written, with the likely cause of `error` (an
// errno): a read-only medium only when the system says so.
std::string sidecar_warning(int error) {
  const char* cause = nullptr;
  switch (error) {
    case EROFS:
      cause = " (read-only medium?)";
      break;
    case EACCES:
    case EPERM:
      cause = " (the photo's folder is not writable for this user)";
      break;
    case ENOENT:
    case ENOTDIR:
      cause = " (the photo's folder is not there)";
      break;
    case ENOSPC:
    case EDQUOT:
      cause = " (the disk is full)";
      break;
    default:
      cause = "";
  }
  return std::string("Could not write sidecar file") + cause +
         "; edits remain safely persisted in SQLite WAL";
}

std::string_view flag_text(PhotoFlag flag) {
  return json::EnumJson<PhotoFlag>::names[static_cast<std::size_t>(flag)];
}

std::string_view label_text(ColorLabel label) {
  return json::EnumJson<ColorLabel>::names[static_cast<std::size_t>(label)];
}

PhotoFlag flag_from_column(std::string_view text) {
  if (text == "pick") return PhotoFlag::Pick;
  if (text == "reject") return PhotoFlag::Reject;
  return PhotoFlag::None;
}

ColorLabel label_from_column(std::string_view text) {
  const auto& names = json::EnumJson<ColorLabel>::names;
  for (std::size_t i = 1; i < names.size(); ++i) {
    if (text == names[i]) return static_cast<ColorLabel>(i);
  }
  return ColorLabel::None;
}

// Whether this studio knows the sidecar layout `version`.
bool known_layout(std::uint64_t version) {
  return version >= PhotoSidecar::kFirstSchemaVersion && version <= PhotoSidecar::kSchemaVersion;
}

// A sidecar's text as the record this code works on, by its layout version: each older layout
// gets its upgrade here, in order, when a new one is added. A sidecar from a newer studio is not
// read as if it were this one's (its fields may mean something else): it counts as unreadable,
// so the catalogue's copy is used.
Result<PhotoSidecar, EngineError> read_sidecar(std::string_view text) {
  auto parsed = PhotoSidecar::read_json_text(text);
  if (!parsed) return Err(EngineError::Storage(parsed.error().to_string()));
  PhotoSidecar sidecar = std::move(parsed).value();
  switch (sidecar.schema_version) {
    case 1:
      // Layout 1 has no edit steps: the edit is its history alone.
      sidecar.edit_steps.reset();
      return sidecar;
    case 2:
      return sidecar;
    default:
      return Err(EngineError::Storage("schemaVersion " + std::to_string(sidecar.schema_version) +
                                      " is not a layout this studio reads (it writes " +
                                      std::to_string(PhotoSidecar::kSchemaVersion) + ")"));
  }
}

// Beside the file the path text names (contracts/utf8.hpp: a name that is not UTF-8 travels as
// text in the reversible form).
std::string sidecar_path_of(std::string_view photo_path) {
  return contracts::path_from_utf8_text(photo_path).append(kSidecarSuffix);
}

// Why the sidecar at `path` must not be replaced: it is a JSON object whose "schemaVersion" is not
// a layout this studio knows (a newer studio's file, or one no studio wrote), so writing this
// layout over it would lose what it holds. None when there is no such file, or when it is a damaged
// copy in no layout at all (not an object), which the catalogue's copy may repair.
std::optional<std::string> foreign_sidecar(const std::string& path) {
  const files::ReadOutcome file = files::read_file(path);
  if (file.missing || file.error) return std::nullopt;
  auto parsed = json::Value::parse(file.content);
  if (!parsed || parsed->as_object() == nullptr) return std::nullopt;
  const json::Value* version = parsed->find("schemaVersion");
  if (version == nullptr) return std::string("it has no schemaVersion");
  const json::Number* number = version->as_number();
  if (number != nullptr && number->kind == json::Number::Kind::Unsigned &&
      known_layout(number->u)) {
    return std::nullopt;
  }
  return "its schemaVersion " + version->to_compact() + " is not a layout this studio knows";
}

// The columns of a photo_edits row as stored.
struct EditRow {
  std::int64_t rating = 0;
  std::string flag;
  std::string color_label;
  std::string adjustments_json;
  std::string history_json;
  std::int64_t history_cursor = 0;
  std::int64_t updated_at_ms = 0;
  std::optional<std::string> edit_steps_json;
};

// A row turned into a state; `damage` says why part of it could not be read.
struct RowState {
  PhotoSidecar state;
  std::optional<std::string> damage;
};

RowState state_of_row(std::string_view photo_path, EditRow row) {
  RowState out;
  PhotoSidecar& s = out.state;
  s.schema_version = PhotoSidecar::kSchemaVersion;
  s.photo_filename = photo_filename_of(photo_path);
  s.updated_at_ms = row.updated_at_ms;
  s.culling.rating = static_cast<std::uint8_t>(std::clamp<std::int64_t>(row.rating, 0, 5));
  s.culling.flag = flag_from_column(row.flag);
  s.culling.color_label = label_from_column(row.color_label);
  auto adjustments = json::read_json_text<PreviewAdjustments>(row.adjustments_json);
  if (adjustments) {
    s.adjustments = std::move(adjustments).value();
  } else {
    out.damage = "adjustments: " + adjustments.error().to_string();
  }
  auto history = json::read_json_text_list<EditCommand>(row.history_json);
  if (history) {
    s.history = std::move(history).value();
  } else {
    std::string why = "history: " + history.error().to_string();
    out.damage = out.damage ? *out.damage + "; " + why : why;
  }
  s.history_cursor = static_cast<std::uint64_t>(std::max<std::int64_t>(row.history_cursor, 0));
  if (row.edit_steps_json) {
    auto steps = json::read_json_text<json::Value>(*row.edit_steps_json);
    if (steps) {
      if (!steps->is_null()) s.edit_steps = std::move(steps).value();
    } else {
      std::string why = "edit steps: " + steps.error().to_string();
      out.damage = out.damage ? *out.damage + "; " + why : why;
    }
  }
  return out;
}

// A cursor past the end of its history is brought to the last entry (0 for an empty history):
// the editor indexes the history with it.
void repair_history_cursor(PhotoSidecar& state, std::string_view photo_path,
                           std::string_view source) {
  const std::uint64_t last = state.history.empty() ? 0 : state.history.size() - 1;
  if (state.history_cursor <= last) return;
  support::logger(support::LogTarget::SessionStore)
      .warn("History cursor {} of the {} of {:?} lies past its {} history entries; using {}",
            state.history_cursor, source, photo_path, state.history.size(), last);
  state.history_cursor = last;
}

void warn_sidecar(std::string_view photo_path, const EngineError& error, int cause) {
  support::logger(support::LogTarget::SessionStore)
      .warn("{} photo={:?} error={:?}", sidecar_warning(cause), photo_path, error.to_string());
}

}  // namespace

std::string photo_filename_of(std::string_view photo_path) {
  // The last component, ignoring trailing separators and "." components; ".." and a bare root
  // name nothing.
  std::string_view rest = photo_path;
  for (;;) {
    while (!rest.empty() && rest.back() == '/') rest.remove_suffix(1);
    const std::size_t slash = rest.rfind('/');
    std::string_view last = slash == std::string_view::npos ? rest : rest.substr(slash + 1);
    if (last == "." && slash != std::string_view::npos) {
      rest = rest.substr(0, slash);
      continue;
    }
    if (last.empty() || last == "." || last == ".." || !text::is_valid_utf8(last)) {
      return "Untitled";
    }
    return std::string(last);
  }
}

StoreResult<PhotoSidecar> SessionStore::Impl::save_photo_edit_unlocked(
    std::string_view photo_path, PhotoCullingState culling, PreviewAdjustments adjustments,
    std::vector<EditCommand> history, std::uint64_t history_cursor,
    std::optional<json::Value> edit_steps) {
  PhotoSidecar saved;
  saved.schema_version = PhotoSidecar::kSchemaVersion;
  saved.photo_filename = photo_filename_of(contracts::path_from_utf8_text(photo_path));
  saved.updated_at_ms = now_ms();
  saved.culling = culling;
  saved.culling.rating = std::min<std::uint8_t>(culling.rating, 5);
  saved.adjustments = adjustments.sanitized();
  saved.history = std::move(history);
  saved.history_cursor = history_cursor;
  if (edit_steps && !edit_steps->is_null()) saved.edit_steps = std::move(edit_steps);

  const std::string adjustments_json = json::to_json_text(saved.adjustments);
  std::string history_json;
  json::write_json_text_list(history_json, saved.history);
  // The history is kept as given, but an infinity in it (a number beyond the 32-bit range read
  // from a file) would be written as a null that no reader takes back: the stored edit would be
  // lost to the next load. Such a history is saved with its entries brought into range.
  if (!json::read_json_text_list<EditCommand>(history_json)) {
    for (EditCommand& entry : saved.history) entry.adjustments = entry.adjustments.sanitized();
    history_json.clear();
    json::write_json_text_list(history_json, saved.history);
  }

  // The row and the sidecar are two copies of one state: a row that cannot be written (a full
  // disk, a catalogue held by another program) does not keep the sidecar from being written, and
  // the row's failure is still returned, so the caller can tell the user.
  auto write_row = [&]() -> StoreResult<void> {
    auto locked = db.lock();
    if (!locked) return Err(poisoned_db_lock());
    Statement upsert = ZAVREN_TRY(Statement::prepare(**locked, kUpsertEdit));
    ZAVREN_TRY(upsert.bind_text(1, photo_path));
    ZAVREN_TRY(upsert.bind_int(2, saved.culling.rating));
    ZAVREN_TRY(upsert.bind_text(3, flag_text(saved.culling.flag)));
    ZAVREN_TRY(upsert.bind_text(4, label_text(saved.culling.color_label)));
    ZAVREN_TRY(upsert.bind_text(5, adjustments_json));
    ZAVREN_TRY(upsert.bind_text(6, history_json));
    // The column is a signed integer; the cursor's bits are kept.
    ZAVREN_TRY(upsert.bind_int(7, static_cast<std::int64_t>(saved.history_cursor)));
    ZAVREN_TRY(upsert.bind_int(8, saved.updated_at_ms));
    std::optional<std::string> steps_json;
    if (saved.edit_steps) steps_json = saved.edit_steps->to_compact();
    ZAVREN_TRY(upsert.bind_optional_text(9, steps_json));
    ZAVREN_TRY(upsert.run());
    return {};
  };
  StoreResult<void> row = write_row();

  // The file work runs without the DB lock; the photo's own lock keeps saves of it in order.
  const std::string sidecar_path = sidecar_path_of(photo_path);
  if (auto foreign = foreign_sidecar(sidecar_path)) {
    support::logger(support::LogTarget::SessionStore)
        .warn("Sidecar of {:?} left as it is ({}); the edit is kept in the catalogue", photo_path,
              *foreign);
    if (!row) return Err(row.error());
    return saved;
  }
  auto replaced = files::replace_file(sidecar_path, saved.write_json_text());
  if (!replaced) {
    const char* prefix = replaced.error().stage == files::ReplaceStage::TempWrite
                             ? "Sidecar temp write failed: "
                             : "Sidecar atomic rename failed: ";
    const EngineError sidecar_error = EngineError::Storage(prefix + replaced.error().message);
    if (row) {
      warn_sidecar(photo_path, sidecar_error, replaced.error().error);
    } else {
      // Neither copy was written: the log must not call the edit safe.
      support::logger(support::LogTarget::SessionStore)
          .error(
              "Edit of {:?} not saved: the sidecar file could not be written ({}) and the "
              "catalogue row could not be written either ({})",
              photo_path, sidecar_error.to_string(), row.error().to_string());
    }
  }
  if (!row) {
    if (replaced) {
      support::logger(support::LogTarget::SessionStore)
          .warn("Catalogue row of {:?} not written ({}); the edit is kept in its sidecar",
                photo_path, row.error().to_string());
    }
    return Err(row.error());
  }
  return saved;
}

StoreResult<std::optional<PhotoSidecar>> SessionStore::Impl::load_photo_edit_unlocked(
    std::string_view photo_path) {
  std::optional<EditRow> row;
  {
    auto locked = db.lock();
    if (!locked) return Err(poisoned_db_lock());
    Statement select = ZAVREN_TRY(Statement::prepare(**locked, kSelectEdit));
    ZAVREN_TRY(select.bind_text(1, photo_path));
    if (ZAVREN_TRY(select.step())) {
      EditRow r;
      r.rating = ZAVREN_TRY(select.column_int(0));
      r.flag = ZAVREN_TRY(select.column_text(1));
      r.color_label = ZAVREN_TRY(select.column_text(2));
      r.adjustments_json = ZAVREN_TRY(select.column_text(3));
      r.history_json = ZAVREN_TRY(select.column_text(4));
      r.history_cursor = ZAVREN_TRY(select.column_int(5));
      r.updated_at_ms = ZAVREN_TRY(select.column_int(6));
      r.edit_steps_json = ZAVREN_TRY(select.column_optional_text(7));
      row = std::move(r);
    }
  }

  std::optional<RowState> from_row;
  if (row) from_row = state_of_row(photo_path, std::move(*row));

  const std::string sidecar_path = sidecar_path_of(photo_path);
  std::optional<PhotoSidecar> from_sidecar;
  std::optional<std::string> sidecar_damage;
  files::ReadOutcome file = files::read_file(sidecar_path);
  if (file.error) {
    sidecar_damage = *file.error;
  } else if (!file.missing) {
    auto parsed = read_sidecar(file.content);
    if (parsed) {
      from_sidecar = std::move(parsed).value();
    } else {
      sidecar_damage = std::move(parsed).error().text();
    }
  }

  auto& log = support::logger(support::LogTarget::SessionStore);
  std::optional<PhotoSidecar> chosen;
  std::string_view source;
  if (from_row && !from_row->damage) {
    if (sidecar_damage) {
      log.warn("Sidecar of {:?} is unreadable ({}); using the catalogue's copy", photo_path,
               *sidecar_damage);
    }
    if (from_sidecar && from_sidecar->updated_at_ms > from_row->state.updated_at_ms) {
      chosen = std::move(from_sidecar);
      source = "sidecar";
    } else {
      chosen = std::move(from_row->state);
      source = "catalogue row";
    }
  } else if (from_sidecar) {
    if (from_row) {
      log.warn("Catalogue row of {:?} is unreadable ({}); using its sidecar", photo_path,
               *from_row->damage);
    }
    chosen = std::move(from_sidecar);
    source = "sidecar";
  } else if (from_row || sidecar_damage) {
    // A stored state exists but no copy of it can be read: never report that as "no edit",
    // which would let the next save replace it.
    std::string why = from_row ? *from_row->damage : *sidecar_damage;
    return Err(EngineError::Storage("Stored edit of " + std::string(photo_path) +
                                    " is unreadable: " + why));
  } else {
    return std::optional<PhotoSidecar>();
  }
  repair_history_cursor(*chosen, photo_path, source);
  return chosen;
}

StoreResult<std::optional<PhotoSidecar>> SessionStore::load_photo_edit(
    std::string_view photo_path) {
  return impl_->load_photo_edit_unlocked(photo_path);
}

StoreResult<PhotoSidecar> SessionStore::save_photo_edit(std::string_view photo_path,
                                                        PhotoCullingState culling,
                                                        PreviewAdjustments adjustments,
                                                        std::vector<EditCommand> history,
                                                        std::uint64_t history_cursor,
                                                        std::optional<json::Value> edit_steps) {
  PhotoLocks::Held held = impl_->photo_locks.hold(photo_path);
  return impl_->save_photo_edit_unlocked(photo_path, culling, std::move(adjustments),
                                         std::move(history), history_cursor, std::move(edit_steps));
}

std::uint64_t SessionStore::next_save_ticket() {
  return impl_->save_tickets.fetch_add(1) + 1;
}

StoreResult<std::optional<PhotoSidecar>> SessionStore::save_photo_edit_in_order(
    std::uint64_t ticket, std::string_view photo_path, PhotoCullingState culling,
    PreviewAdjustments adjustments, std::vector<EditCommand> history, std::uint64_t history_cursor,
    std::optional<json::Value> edit_steps) {
  PhotoLocks::Held held = impl_->photo_locks.hold(photo_path);
  {
    std::lock_guard<std::mutex> lock(impl_->written_mutex);
    auto found = impl_->written_tickets.find(std::string(photo_path));
    if (found != impl_->written_tickets.end() && found->second > ticket) {
      return std::optional<PhotoSidecar>();
    }
  }
  PhotoSidecar saved = ZAVREN_TRY(
      impl_->save_photo_edit_unlocked(photo_path, culling, std::move(adjustments),
                                      std::move(history), history_cursor, std::move(edit_steps)));
  {
    std::lock_guard<std::mutex> lock(impl_->written_mutex);
    std::uint64_t& last = impl_->written_tickets[std::string(photo_path)];
    last = std::max(last, ticket);
  }
  return std::optional<PhotoSidecar>(std::move(saved));
}

StoreResult<PhotoSidecar> SessionStore::update_photo_culling(std::string_view photo_path,
                                                             PhotoCullingState culling) {
  // Load and save under one holding of the photo's lock, so a save of this photo that runs at
  // the same time is not replaced by the state loaded before it.
  PhotoLocks::Held held = impl_->photo_locks.hold(photo_path);
  std::optional<PhotoSidecar> stored = ZAVREN_TRY(impl_->load_photo_edit_unlocked(photo_path));
  if (!stored) {
    PhotoSidecar fresh;
    fresh.history.push_back({std::string(kOriginalHistoryLabel), PreviewAdjustments{}});
    fresh.history_cursor = 0;
    stored = std::move(fresh);
  }
  return impl_->save_photo_edit_unlocked(photo_path, culling, std::move(stored->adjustments),
                                         std::move(stored->history), stored->history_cursor,
                                         std::move(stored->edit_steps));
}

}  // namespace zavren::session_store
