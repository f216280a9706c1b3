// The learned style memory: its row in the catalogue, learning, undo dislikes, the bias and the
// prompt block.
#include "zavren/session_store/style_memory.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "store_impl.hpp"
#include "text_utf8.hpp"
#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/style_memory_json.hpp"

namespace zavren::session_store {

namespace {

using contracts::PreviewAdjustments;
using contracts::UserStyleMemoryProfile;
using sqlite::Statement;
namespace json = contracts::json;

// The whole profile lives in one row, id 1, as JSON text. The select and the upsert both name that
// id, so the two must change together.
constexpr std::string_view kSelectStyle = "SELECT profile_json FROM user_style_memory WHERE id = 1";
constexpr std::string_view kUpsertStyle =
    "INSERT INTO user_style_memory (id, profile_json, updated_at_ms)\n"
    "             VALUES (1, ?1, ?2)\n"
    "             ON CONFLICT(id) DO UPDATE SET profile_json = excluded.profile_json, "
    "updated_at_ms = excluded.updated_at_ms";

// Stops at the largest 32-bit value instead of wrapping to 0, because a learned_photos_count of 0
// makes bias_adjustments and prompt_block act as if nothing had been learned.
void add_saturating(std::uint32_t& count) {
  if (count != std::numeric_limits<std::uint32_t>::max()) ++count;
}

// A value "counts" for the portrait and scene averages above 0.5; NaN never does.
bool counts(float value) {
  return value > 0.5f;
}

// Moves the average toward the value by the share `rate`; the caller passes keep = 1 - rate so
// that the weights add up to 1. An average of 10 and a value of 20 at rate 0.32 give 6.4 + 6.8 =
// 13.2.
void move_average(float& average, float value, float rate, float keep) {
  average = value * rate + average * keep;
}

// Counts one use of a tool under its trimmed label, then restores the order of the list, highest
// count first. prompt_block relies on that order when it takes the leading entries.
void count_tool(UserStyleMemoryProfile& profile, std::string_view label) {
  std::string_view trimmed = text::trim_unicode_space(label);
  if (trimmed.empty()) return;
  auto& usage = profile.tool_usage;
  // The comparison is exact after trimming, so labels that differ only in letter case are counted
  // as separate tools.
  auto found = std::find_if(usage.begin(), usage.end(),
                            [&](const contracts::ToolUsageEntry& e) { return e.name == trimmed; });
  if (found != usage.end()) {
    add_saturating(found->count);
  } else {
    usage.push_back({std::string(trimmed), 1});
  }
  if (usage.size() >= 2) {
    // A stable sort keeps tools with equal counts in their former order, so the list does not
    // reshuffle between ties.
    std::stable_sort(usage.begin(), usage.end(),
                     [](const auto& a, const auto& b) { return a.count > b.count; });
  }
  // The cut has to follow the sort: the entries at the end are then the ones with the lowest
  // counts.
  if (usage.size() > kMaxToolUsageEntries) usage.resize(kMaxToolUsageEntries);
}

// "+12", "-3", "+0.35": the float's exact value rounded half to even by the C library; a
// negative value keeps its minus sign even when it rounds to zero, zero itself is positive.
std::string format_number(float value, int decimals, bool sign) {
  // A negative zero compares equal to 0.0f and becomes plain 0.0 here; otherwise its sign would be
  // printed as "-0".
  double v = value == 0.0f ? 0.0 : static_cast<double>(value);
  // The largest finite float has 39 digits before the point. With a sign, the point, two decimals
  // and the terminator that makes 44 characters, so the buffer holds the formats used below.
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, sign ? "%+.*f" : "%.*f", decimals, v);
  return buffer;
}

std::string join(const std::vector<std::string>& items, std::string_view empty) {
  if (items.empty()) return std::string(empty);
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out.append(", ");
    out.append(items[i]);
  }
  return out;
}

}  // namespace

// ---- pure rules ---------------------------------------------------------------------------------

StyleUpdate learn_from_edit(UserStyleMemoryProfile& profile, std::string_view photo_key,
                            const PreviewAdjustments& adjustments,
                            std::optional<std::string_view> tool_label, bool is_export) {
  // Both early returns leave the profile untouched, including the tool counts and the last learned
  // key. Unchanged also tells learn_style_from_edit not to write the row.
  if (!profile.enabled) return StyleUpdate::Unchanged;
  if (adjustments.is_neutral()) return StyleUpdate::Unchanged;

  // An export teaches each time, any other edit only when its photo differs from the last one
  // learned. Only that one key is remembered, so editing photos A, B and A again counts three
  // learned photos.
  bool learn = is_export;
  if (profile.last_learned_photo_key != photo_key) {
    add_saturating(profile.learned_photos_count);
    profile.last_learned_photo_key = std::string(photo_key);
    learn = true;
  }
  if (learn) {
    add_saturating(profile.manual_adjustments_count);
    const float m =
        static_cast<float>(std::max<std::uint32_t>(profile.learned_photos_count, 1)) + 1.0f;
    // The rate falls as photos add up and stays between a floor and a cap. With one photo m is 2,
    // so an edit gets 0.5 capped to 0.32 and an export 0.75 capped to 0.45; with nine photos they
    // get 0.1 and 0.15. The floors keep a long-trained profile able to follow a change of taste.
    const float r = is_export ? std::max(std::min(1.5f / m, 0.45f), 0.14f)
                              : std::max(std::min(1.0f / m, 0.32f), 0.08f);
    const float keep = 1.0f - r;
    const PreviewAdjustments& a = adjustments;
    UserStyleMemoryProfile& p = profile;
    // These nine sliders are averaged whatever their value, so one left at 0 pulls its average
    // toward 0.
    move_average(p.avg_exposure, a.exposure, r, keep);
    move_average(p.avg_contrast, a.contrast, r, keep);
    move_average(p.avg_highlights, a.highlights, r, keep);
    move_average(p.avg_shadows, a.shadows, r, keep);
    move_average(p.avg_warmth, a.warmth, r, keep);
    move_average(p.avg_tint, a.tint, r, keep);
    move_average(p.avg_vibrance, a.vibrance, r, keep);
    move_average(p.avg_clarity, a.clarity, r, keep);
    move_average(p.avg_vignette, a.vignette, r, keep);
    const auto& portrait = a.ai_portrait;
    // Portrait values move their averages only when the section is on and the slider counts as
    // used. An edit that leaves a tool alone therefore does not wear down what was learned about
    // it.
    if (portrait.enabled) {
      if (counts(portrait.skin_smooth)) {
        move_average(p.avg_skin_smooth, portrait.skin_smooth, r, keep);
        // Pores are learned together with skin smoothing, whatever their own value.
        move_average(p.avg_preserve_pores, portrait.preserve_pores, r, keep);
      }
      if (counts(portrait.eye_brighten))
        move_average(p.avg_eye_brighten, portrait.eye_brighten, r, keep);
      if (counts(portrait.teeth_whiten))
        move_average(p.avg_teeth_whiten, portrait.teeth_whiten, r, keep);
      if (counts(portrait.dark_circles_reduce)) {
        move_average(p.avg_dark_circles, portrait.dark_circles_reduce, r, keep);
      }
    }
    const auto& scene = a.ai_scene;
    if (scene.enabled) {
      if (counts(scene.bokeh_strength)) move_average(p.avg_bokeh, scene.bokeh_strength, r, keep);
      if (counts(scene.relight_strength))
        move_average(p.avg_relight, scene.relight_strength, r, keep);
    }
  }
  // Runs even when the averages were not touched, so repeated edits of one photo still count their
  // tools. From here on the result is Changed, with or without a label.
  if (tool_label) count_tool(profile, *tool_label);
  return StyleUpdate::Changed;
}

StyleUpdate record_undo(UserStyleMemoryProfile& profile, const std::vector<std::string>& undone) {
  if (!profile.enabled) return StyleUpdate::Unchanged;
  // Counted once per call, not per action; an empty list still raises the count and returns
  // Changed.
  add_saturating(profile.ai_undone_count);
  for (const std::string& action : undone) {
    std::string_view trimmed = text::trim_unicode_space(action);
    if (trimmed.empty()) continue;
    // The lower-case copy serves only the keyword tests; the list of dislikes keeps the trimmed
    // text in its own letter case.
    const std::string lower = text::to_lower_unicode(trimmed);
    auto contains = [&](std::string_view word) { return lower.find(word) != std::string::npos; };
    // The tests look for the word anywhere in the action, and one action may match several of
    // them. Repeated undos compound: a smoothing average of 50 drops to 41 and then to 33.62.
    if (contains("skin") || contains("piel") || contains("sk\xC3\xB3r")) {
      profile.avg_skin_smooth *= 0.82f;
    }
    if (contains("bokeh")) profile.avg_bokeh *= 0.8f;
    // The literal is split because a hex escape takes in all hex digits that follow it, and the
    // "e" of "eta" would become part of the escape.
    if (contains("vignette") || contains("vi\xC3\xB1"
                                         "eta"))
      profile.avg_vignette *= 0.7f;
    auto& disliked = profile.disliked_actions;
    // A known dislike is not added again and keeps its place in the list. The averages above have
    // been reduced by then, so repeating an undo still has an effect.
    if (std::find(disliked.begin(), disliked.end(), trimmed) != disliked.end()) continue;
    disliked.emplace_back(trimmed);
    // New entries go to the back, so dropping the front one removes the oldest dislike.
    if (disliked.size() > kMaxDislikedActions) disliked.erase(disliked.begin());
  }
  return StyleUpdate::Changed;
}

bool bias_adjustments(const UserStyleMemoryProfile& profile, PreviewAdjustments& adjustments,
                      std::vector<std::string>& notes) {
  // Without an enabled profile that has learned something, neither the adjustments nor the notes
  // are touched.
  if (!profile.enabled || profile.learned_photos_count == 0) return false;
  // The weight grows with the learned photos: 1 gives 0.071 raised to 0.08, 7 give 0.5, and from 8
  // on it stays at 0.55. The memory thus shifts the suggested values but never replaces them
  // outright.
  const float w =
      std::min(std::max(static_cast<float>(profile.learned_photos_count) / 14.0f, 0.08f), 0.55f);
  const float s = 0.65f * w;
  PreviewAdjustments& a = adjustments;
  // The warmth gains 0.45 × w × the learned warmth; it is not pulled toward the average.
  const float t = (0.45f * profile.avg_warmth + a.warmth) - a.warmth;
  // With a learned warmth of 20, a weight of 0.5 and a current warmth of 10, the result is 10 + 9
  // × 0.5 = 14.5. The clamp covers the sum, so an incoming warmth beyond 60 either way is brought
  // back too.
  a.warmth = std::clamp(t * w + a.warmth, -60.0f, 60.0f);
  // The learned average is limited before the pull, not the result after it. With seven photos s
  // is 0.325, so a learned contrast of 60 counts as 38 and moves a contrast of 0 to 12.35.
  a.contrast = (std::clamp(profile.avg_contrast, -20.0f, 38.0f) - a.contrast) * s + a.contrast;
  a.vibrance = (std::clamp(profile.avg_vibrance, -10.0f, 35.0f) - a.vibrance) * s + a.vibrance;
  auto& portrait = a.ai_portrait;
  // The memory adjusts a portrait section that is already on and does not switch one on. The pull
  // uses the full weight w, not the smaller s.
  if (portrait.enabled) {
    auto pull = [w](float& x, float average) { x = (average - x) * w + x; };
    pull(portrait.skin_smooth, profile.avg_skin_smooth);
    pull(portrait.preserve_pores, profile.avg_preserve_pores);
    portrait.preserve_pores = std::clamp(portrait.preserve_pores, 55.0f, 98.0f);
    pull(portrait.eye_brighten, profile.avg_eye_brighten);
    pull(portrait.teeth_whiten, profile.avg_teeth_whiten);
    pull(portrait.dark_circles_reduce, profile.avg_dark_circles);
  }
  notes.push_back("Personal Style Memory applied (" + std::to_string(profile.learned_photos_count) +
                  " learned photos, warmth " + format_number(profile.avg_warmth, 0, true) +
                  ", skin " + format_number(profile.avg_skin_smooth, 0, false) + "%)");
  return true;
}

std::string prompt_block(const UserStyleMemoryProfile& p) {
  if (!p.enabled || p.learned_photos_count == 0) {
    return "LEARNED USER STYLE MEMORY: No prior sessions learned yet (use balanced natural "
           "photography defaults).";
  }
  std::vector<std::string> tools;
  // count_tool keeps the list sorted by count, so the first five entries are the most used tools.
  for (std::size_t i = 0; i < p.tool_usage.size() && i < 5; ++i) {
    tools.push_back(p.tool_usage[i].name + " (" + std::to_string(p.tool_usage[i].count) + "x)");
  }
  // Values that can go either way are shown with their sign, percentages without one.
  auto signed0 = [](float v) { return format_number(v, 0, true); };
  auto plain0 = [](float v) { return format_number(v, 0, false); };
  std::string out;
  out.append("LEARNED PHOTOGRAPHER STYLE MEMORY (")
      .append(std::to_string(p.learned_photos_count))
      .append(" edited photos across sessions):\n");
  out.append("- Preferred Develop taste: exposure ")
      .append(format_number(p.avg_exposure, 2, true))
      .append(" EV, contrast ")
      .append(signed0(p.avg_contrast))
      .append(", highlights ")
      .append(signed0(p.avg_highlights))
      .append(", shadows ")
      .append(signed0(p.avg_shadows))
      .append(", warmth ")
      .append(signed0(p.avg_warmth))
      .append(", tint ")
      .append(signed0(p.avg_tint))
      .append(", vibrance ")
      .append(signed0(p.avg_vibrance))
      .append(", clarity ")
      .append(signed0(p.avg_clarity))
      .append(", vignette ")
      .append(signed0(p.avg_vignette))
      .append("\n");
  out.append("- Preferred Portrait taste: skinSmooth ")
      .append(plain0(p.avg_skin_smooth))
      .append("% (preservePores ")
      .append(plain0(p.avg_preserve_pores))
      .append("%), eyeBrighten ")
      .append(plain0(p.avg_eye_brighten))
      .append("%, teethWhiten ")
      .append(plain0(p.avg_teeth_whiten))
      .append("%, darkCircles ")
      .append(plain0(p.avg_dark_circles))
      .append("%, bokeh ")
      .append(plain0(p.avg_bokeh))
      .append("%\n");
  out.append("- Favorite manual tools: ").append(join(tools, "none yet")).append("\n");
  out.append("- Previously undone/avoided by user: ")
      .append(join(p.disliked_actions, "none"))
      .append("\n");
  out.append(
      "Adapt your tool choices & slider intensities to match this photographer's proven taste "
      "unless they explicitly ask for a different look!");
  return out;
}

// ---- the stored profile -------------------------------------------------------------------------

StoredStyleProfile SessionStore::Impl::read_style_profile(const sqlite::Connection& connection) {
  // Starts from the default profile and replaces it only after a successful parse. The caller can
  // tell three outcomes apart: `read` set, `error` set, or neither when there is no row yet.
  StoredStyleProfile out;
  auto select = Statement::prepare(connection, kSelectStyle);
  if (!select) {
    out.error = select.error().text();
    return out;
  }
  auto has_row = select->step();
  if (!has_row) {
    out.error = has_row.error().text();
    return out;
  }
  // A missing row is no error: it is the state before the first save.
  if (!*has_row) return out;
  auto text = select->column_text(0);
  if (!text) {
    out.error = text.error().text();
    return out;
  }
  auto profile = json::read_json_text<UserStyleMemoryProfile>(*text);
  if (!profile) {
    out.error = profile.error().to_string();
    return out;
  }
  out.profile = std::move(profile).value();
  out.read = true;
  return out;
}

StoreResult<void> SessionStore::Impl::save_style_memory(const sqlite::Connection& connection,
                                                        const UserStyleMemoryProfile& profile,
                                                        std::int64_t now_ms) {
  std::string text;
  text.reserve(128);
  json::write_json_text(text, profile);
  Statement upsert = ZAVREN_TRY(Statement::prepare(connection, kUpsertStyle));
  ZAVREN_TRY(upsert.bind_text(1, text));
  ZAVREN_TRY(upsert.bind_int(2, now_ms));
  return upsert.run();
}

namespace {

// Learning, undo recording and switching start from the stored profile; one that exists but
// cannot be read is reported instead of being replaced by a default one.
StoreResult<StoredStyleProfile> read_for_update(const sqlite::Connection& connection) {
  StoredStyleProfile stored = SessionStore::Impl::read_style_profile(connection);
  // A missing row passes this test, so the first update starts from the default profile.
  if (stored.error) {
    return Err(EngineError::Storage("Stored style memory is unreadable: " + *stored.error));
  }
  return stored;
}

}  // namespace

UserStyleMemoryProfile SessionStore::load_style_memory() {
  auto locked = impl_->db.lock();
  // This signature has no way to report an error, so a poisoned lock and an unreadable row both
  // give the default profile.
  if (!locked) return UserStyleMemoryProfile{};
  return Impl::read_style_profile(**locked).profile;
}

StoreResult<UserStyleMemoryProfile> SessionStore::reset_style_memory() {
  auto locked = impl_->db.lock();
  if (!locked) return Err(poisoned_db_lock());
  // The old row is not read first, so a reset also succeeds when the stored text is unreadable and
  // read_for_update would refuse it.
  UserStyleMemoryProfile fresh;
  ZAVREN_TRY(Impl::save_style_memory(**locked, fresh, impl_->now_ms()));
  return fresh;
}

StoreResult<UserStyleMemoryProfile> SessionStore::set_style_memory_enabled(bool enabled) {
  // The lock is held from the read to the write in each of the updating operations. If it were
  // released in between, another thread's update could be overwritten.
  auto locked = impl_->db.lock();
  if (!locked) return Err(poisoned_db_lock());
  StoredStyleProfile stored = ZAVREN_TRY(read_for_update(**locked));
  stored.profile.enabled = enabled;
  ZAVREN_TRY(Impl::save_style_memory(**locked, stored.profile, impl_->now_ms()));
  // A member of a local object is not moved implicitly on return; without std::move the profile
  // would be copied.
  return std::move(stored.profile);
}

StoreResult<UserStyleMemoryProfile> SessionStore::learn_style_from_edit(
    std::string_view photo_key, const PreviewAdjustments& adjustments,
    std::optional<std::string_view> tool_label, bool is_export) {
  auto locked = impl_->db.lock();
  if (!locked) return Err(poisoned_db_lock());
  StoredStyleProfile stored = ZAVREN_TRY(read_for_update(**locked));
  // The rules change the local copy only; the row follows in the save below, and an unchanged
  // profile leaves its updated_at_ms as it was.
  if (learn_from_edit(stored.profile, photo_key, adjustments, tool_label, is_export) ==
      StyleUpdate::Unchanged) {
    return std::move(stored.profile);
  }
  ZAVREN_TRY(Impl::save_style_memory(**locked, stored.profile, impl_->now_ms()));
  return std::move(stored.profile);
}

StoreResult<UserStyleMemoryProfile> SessionStore::record_ai_undo(
    const std::vector<std::string>& undone) {
  auto locked = impl_->db.lock();
  if (!locked) return Err(poisoned_db_lock());
  StoredStyleProfile stored = ZAVREN_TRY(read_for_update(**locked));
  if (record_undo(stored.profile, undone) == StyleUpdate::Unchanged) {
    return std::move(stored.profile);
  }
  ZAVREN_TRY(Impl::save_style_memory(**locked, stored.profile, impl_->now_ms()));
  return std::move(stored.profile);
}

}  // namespace zavren::session_store
