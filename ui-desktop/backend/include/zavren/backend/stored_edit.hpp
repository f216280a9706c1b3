// The steps a photo's edit is rebuilt from, as its stored edit keeps them ("editSteps" of the
// catalogue row and the sidecar): the timeline (the settings it applies to, its steps with what
// each replay needs, and its cursor) and the pictures the photo was replaced with (their
// recipes). Pictures a step holds (a generated layer with its mask, a generated backdrop) and the
// full-size picture the recipes made are kept as files in the studio's private data folder, named
// by the SHA-256 of their content, and the stored edit names them.
//
// The stored form is versioned ("version" 1 is this layout); a later layout adds its reading
// here. What is read is outside input: ids and names of kept files are checked before they
// become paths, a kept file must decompress to exactly the size its step states and match its
// digest, and a step whose kept picture is missing or damaged keeps its place and its name (the
// picture may come back) but has no picture until then (logged).
//
// Thread safety: plain functions; the kept files are written through the one atomic writer and
// never changed once written (their names are their content).
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/backend/app_state.hpp"
#include "zavren/backend/custom_pictures.hpp"
#include "zavren/contracts/json/value.hpp"

namespace zavren::backend {

struct EditSteps {
  // The settings the timeline's steps apply to.
  contracts::PreviewAdjustments base;
  std::vector<TimelineStep> steps;
  std::uint64_t cursor = 0;
  std::vector<PictureStep> pictures;
  // The kept full-size picture `pictures` made (stored only with them).
  KeptReplacement replaced;
  // The custom pictures the stored steps named outside the kept pictures, taken out on reading.
  DroppedPictures dropped;
};

// The folder of kept pictures for a catalogue in `catalogue_folder`: "kept_pictures" in it.
std::filesystem::path kept_pictures_dir(const std::filesystem::path& catalogue_folder);

// Writes the pictures of `step` that are not kept yet (a generated layer and its mask, a generated
// backdrop) to `dir` and names them in the step. Errors: the writer's text (the step keeps the
// names it had).
Result<void, std::string> keep_step_pictures(const std::filesystem::path& dir, TimelineStep& step);

// The digest a kept replaced picture is tied to: the bytes of the photo's file `file` and the
// stored form of `steps`. Errors: the file cannot be read.
Result<std::string, std::string> replacement_source(const std::filesystem::path& file,
                                                    const std::vector<PictureStep>& steps);

// Keeps `full`, the picture the steps of `made_from` made, in `dir`. Errors: the writer's text.
Result<KeptReplacement, std::string> keep_replaced_picture(const std::filesystem::path& dir,
                                                           const contracts::ImageRgba8& full,
                                                           std::string made_from);

// The kept picture of `kept` when it was made from `made_from` and reads back whole; none
// otherwise (logged when it is missing or damaged).
std::optional<contracts::ImageRgba8> read_replaced_picture(const std::filesystem::path& dir,
                                                           const KeptReplacement& kept,
                                                           std::string_view made_from);

// The stored value of `steps`, keeping first the pictures not kept yet. A step whose settings do
// not read back (a number beyond the 32-bit range, written as null) is not stored (logged).
Result<contracts::json::Value, std::string> store_edit_steps(EditSteps steps,
                                                             const std::filesystem::path& dir);

// The steps of a stored value, their pictures read from `dir`; a custom picture a step names
// is read only as a kept copy in `dir` (others are taken out, noted in `dropped`). Errors: the
// reader's text (the stored edit then counts as unreadable).
Result<EditSteps, std::string> read_edit_steps(const contracts::json::Value& stored,
                                               const std::filesystem::path& dir);

}  // namespace zavren::backend
