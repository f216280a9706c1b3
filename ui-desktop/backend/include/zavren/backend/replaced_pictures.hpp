// The open photo's pictures at full size: the geometry and restore tools (guided upright, puppet
// warp, album rescue) run on the full-size decode of the photo's file, as the export does, and
// the working picture is made from their result. Each replacement is kept as a recipe (a
// PictureStep), so the full-size picture can be made again from the file whenever it is needed
// (the export and the 1:1 loupe); the result is kept as well (KeptReplacement), so that opening
// the photo again reads it rather than running the tools.
//
// Thread safety: the tools are pure; full_size_picture takes the state's locks one at a time and
// holds none while it decodes or runs a tool.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zavren/backend/app_state.hpp"
#include "zavren/bridge_records/preview_frame.hpp"

namespace zavren::backend {

// The photo file a document's pictures come from: its source path, unless it has none (a merge
// result, the demo) or it is a layered file (a project or a PSD), whose working picture is the
// photo.
std::optional<std::string> photo_file_path(const raw_io::ImageMeta& meta);

// The step's tool run on `picture`. Errors: the engine error's display text.
Result<contracts::ImageRgba8, std::string> run_picture_step(const contracts::ImageRgba8& picture,
                                                            const PictureStep& step);

// Whether the step's tool makes the picture upright anew (the album rescue: its result counts as
// unturned, whatever the photo's turn was).
bool step_resets_turn(const PictureStep& step);

// The picture the steps make from the file's full-size decode (in the file's own orientation):
// before each step the picture is turned to the quarter turns the step was applied at. The
// result and the turn it stands at.
struct RebuiltPicture {
  contracts::ImageRgba8 image;
  std::int32_t rotation_deg = 0;
};
Result<RebuiltPicture, std::string> rebuild_picture(contracts::ImageRgba8 decoded,
                                                    const std::vector<PictureStep>& steps);

// The quarter turns the picture `steps` make stands at (rebuild_picture's `rotation_deg`).
std::int32_t turn_of_steps(const std::vector<PictureStep>& steps);

// Whether replaced_picture keeps a picture it had to make again (an opening does, and the photo's
// next save names it; an export from the stored edit, which saves nothing, does not).
enum class KeepMadePicture : std::uint8_t { No, Yes };

// The full-size picture the file `path`'s picture `steps` make on its full-size decode
// `decoded`: the kept one of `kept` (in `kept_dir`) when it still belongs to the file and the
// steps, else made again by the tools (at most kMaxReplayedPictureSteps of them) and, with
// KeepMadePicture::Yes, kept in `kept_dir`, whose record goes to `kept` (emptied otherwise).
// Errors: more steps than are made again without a kept copy, or a tool's text.
Result<RebuiltPicture, std::string> replaced_picture(const std::filesystem::path& kept_dir,
                                                     const std::filesystem::path& path,
                                                     const contracts::ImageRgba8& decoded,
                                                     const std::vector<PictureStep>& steps,
                                                     KeptReplacement& kept, KeepMadePicture keep);

// The working picture of a full-size one: its long edge at most 2560 pixels (Lanczos3), as
// opening a photo makes it.
contracts::ImageRgba8 working_picture(const contracts::ImageRgba8& full);

// The open document at full size, turned as it is now: the photo's file decoded at full size (kept
// in the loupe cache) with its replaced pictures made again; a document without a file (a merge,
// a layered file) gives its working picture. Errors: "Lock", "No image loaded", the decoder's or
// a tool's text.
Result<SharedImage, std::string> full_size_picture(const AppEngineState& state);

// Runs the tool of `settings` on the open photo at full size, as it stands now, and commits the
// result as the photo's picture (replace_document_picture): the settings in effect stay, the
// album rescue's start at the defaults. The preview with the new picture. Errors: "Lock", "No
// image loaded", the decoder's or the tool's text, the render's text, or "Edit not saved: ...".
Result<bridge_records::PreviewFrame, std::string> replace_with_tool(
    const AppEngineState& state, decltype(PictureStep::settings) settings);

}  // namespace zavren::backend
