#include "zavren/backend/replaced_pictures.hpp"

#include <memory>
#include <utility>

#include "zavren/backend/document_services.hpp"
#include "zavren/backend/edit_commit.hpp"
#include "zavren/backend/image_loader.hpp"
#include "zavren/backend/reply_text.hpp"
#include "zavren/backend/stored_edit.hpp"
#include "zavren/geometry_warp/geometry_warp.hpp"
#include "zavren/photo_scanner_restore/photo_scanner_restore.hpp"
#include "zavren/raw_io/image_codecs.hpp"
#include "zavren/support/logging.hpp"

namespace zavren::backend {

namespace {

namespace gw = geometry_warp;
namespace psr = photo_scanner_restore;
using contracts::ImageRgba8;

gw::PuppetWarp to_engine(const bridge_records::PuppetWarpSettings& s) {
  gw::PuppetWarp out;
  out.stiffness = s.stiffness;
  for (const bridge_records::PuppetPin& p : s.pins)
    out.pins.push_back({p.anchor, p.target, p.radius});
  return out;
}

gw::UprightSettings to_engine(const bridge_records::GuidedUprightSettings& s) {
  gw::UprightSettings out;
  out.mode = static_cast<gw::UprightMode>(s.mode);
  out.auto_crop = s.auto_crop;
  for (const bridge_records::UprightGuideLine& g : s.guides) {
    out.guides.push_back({g.start, g.end, g.vertical});
  }
  return out;
}

template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// A full-size picture, shared, and the quarter turns it stands at.
struct SharedPicture {
  SharedImage image;
  std::int32_t rotation_deg = 0;
};

// The picture the document's file and picture steps make, from the loupe cache when it holds
// them; the cache keeps what this makes.
Result<SharedPicture, std::string> file_picture(const AppEngineState& state,
                                                const std::string& path,
                                                const std::vector<PictureStep>& steps) {
  SharedImage decoded;
  {
    auto l = state->caches.loupe_cache.lock();
    if (!l) return Err(std::string(kLockText));
    if (**l && (**l)->path == path) {
      if (!steps.empty() && (**l)->replaced && (**l)->replaced_for == steps) {
        return SharedPicture{(**l)->replaced, (**l)->replaced_rotation};
      }
      decoded = (**l)->image;
    }
  }
  if (!decoded) {
    if (!state->color) return Err(std::string("Colour management is not available"));
    auto loaded = load_image_file(path, false, 0, *state->color);
    if (!loaded) return Err(reply_text(loaded.error()));
    decoded = std::make_shared<const ImageRgba8>(std::move(loaded->image));
    auto l = state->caches.loupe_cache.lock();
    if (!l) return Err(std::string(kLockText));
    **l = LoupeCache{path, decoded, nullptr, {}, 0};
  }
  if (steps.empty()) return SharedPicture{decoded, 0};
  RebuiltPicture rebuilt = ZAVREN_TRY(rebuild_picture(*decoded, steps));
  SharedPicture made{std::make_shared<const ImageRgba8>(std::move(rebuilt.image)),
                     rebuilt.rotation_deg};
  auto l = state->caches.loupe_cache.lock();
  if (!l) return Err(std::string(kLockText));
  if (**l && (**l)->path == path) {
    (**l)->replaced = made.image;
    (**l)->replaced_for = steps;
    (**l)->replaced_rotation = made.rotation_deg;
  }
  return made;
}

}  // namespace

std::optional<std::string> photo_file_path(const raw_io::ImageMeta& meta) {
  if (meta.format == "ZAVREN" || meta.format == "PSD") return std::nullopt;
  return meta.source_path;
}

Result<ImageRgba8, std::string> run_picture_step(const ImageRgba8& picture,
                                                 const PictureStep& step) {
  auto result = std::visit(Overloaded{
                               [&](const bridge_records::GuidedUprightSettings& s) {
                                 return gw::apply_guided_upright(picture, to_engine(s));
                               },
                               [&](const bridge_records::PuppetWarpSettings& s) {
                                 return gw::apply_puppet_warp(picture, to_engine(s));
                               },
                               [&](const bridge_records::AlbumRestoreSettings& s) {
                                 return psr::rescue_album_photo(picture, s);
                               },
                           },
                           step.settings);
  if (!result) return Err(reply_text(result.error()));
  return std::move(*result);
}

bool step_resets_turn(const PictureStep& step) {
  return std::holds_alternative<bridge_records::AlbumRestoreSettings>(step.settings);
}

std::int32_t turn_of_steps(const std::vector<PictureStep>& steps) {
  if (steps.empty() || step_resets_turn(steps.back())) return 0;
  return normalize_degrees(steps.back().rotation_deg);
}

Result<RebuiltPicture, std::string> rebuild_picture(ImageRgba8 decoded,
                                                    const std::vector<PictureStep>& steps) {
  RebuiltPicture out{std::move(decoded), 0};
  for (const PictureStep& step : steps) {
    const std::int32_t turn = normalize_degrees(step.rotation_deg - out.rotation_deg);
    if (turn != 0) out.image = rotate_rgba_quarter_turns(out.image, turn);
    out.image = ZAVREN_TRY(run_picture_step(out.image, step));
    out.rotation_deg = step_resets_turn(step) ? 0 : normalize_degrees(step.rotation_deg);
  }
  return out;
}

Result<RebuiltPicture, std::string> replaced_picture(const std::filesystem::path& kept_dir,
                                                     const std::filesystem::path& path,
                                                     const ImageRgba8& decoded,
                                                     const std::vector<PictureStep>& steps,
                                                     KeptReplacement& kept, KeepMadePicture keep) {
  auto& log = support::logger(support::LogTarget::StudioLib);
  auto made_from = replacement_source(path, steps);
  if (!made_from)
    log.warn("The replaced picture of {} is made again: {}", path.string(), made_from.error());
  if (made_from && !kept.empty()) {
    if (auto image = read_replaced_picture(kept_dir, kept, *made_from)) {
      return RebuiltPicture{std::move(*image), turn_of_steps(steps)};
    }
  }
  kept = {};
  if (steps.size() > kMaxReplayedPictureSteps) {
    return Err("its " + std::to_string(steps.size()) +
               " replaced pictures have no kept copy, and an opening makes at most " +
               std::to_string(kMaxReplayedPictureSteps) + " again");
  }
  RebuiltPicture rebuilt = ZAVREN_TRY(rebuild_picture(decoded, steps));
  if (keep == KeepMadePicture::Yes && made_from && !kept_dir.empty()) {
    // Kept now; the photo's next save names it.
    if (auto made = keep_replaced_picture(kept_dir, rebuilt.image, std::move(*made_from))) {
      kept = std::move(*made);
    } else {
      log.warn("The replaced picture of {} is not kept: {}", path.string(), made.error());
    }
  }
  return rebuilt;
}

ImageRgba8 working_picture(const ImageRgba8& full) {
  if (full.width() <= kOpenPhotoMaxEdge && full.height() <= kOpenPhotoMaxEdge) return full;
  const auto [w, h] = raw_io::fit_inside(full.width(), full.height(), kOpenPhotoMaxEdge);
  return raw_io::resize_lanczos3(full, w, h);
}

Result<SharedImage, std::string> full_size_picture(const AppEngineState& state) {
  // The file, its picture steps and its turns, one photo's.
  std::optional<std::string> path;
  std::vector<PictureStep> steps;
  std::int32_t rotation = 0;
  {
    auto l = state->document.lock();
    if (!l) return Err(std::string(kLockText));
    if ((*l)->meta) path = photo_file_path(*(*l)->meta);
    if (!path) {
      if (!(*l)->source || !*(*l)->source) return Err(std::string("No image loaded"));
      return *(*l)->source;
    }
    steps = (*l)->picture_steps;
    rotation = (*l)->rotation;
  }
  const SharedPicture picture = ZAVREN_TRY(file_picture(state, *path, steps));
  // The picture stands at its own turn; the document may have been turned since.
  const std::int32_t turn = normalize_degrees(rotation - picture.rotation_deg);
  if (turn == 0) return picture.image;
  return std::make_shared<const ImageRgba8>(rotate_rgba_quarter_turns(*picture.image, turn));
}

Result<bridge_records::PreviewFrame, std::string> replace_with_tool(
    const AppEngineState& state, decltype(PictureStep::settings) settings) {
  EditCommit change = EditCommit::on(state, "Replace picture");
  change.push_history = false;
  PictureStep step{std::move(settings), current_rotation(state)};
  const SharedImage full = ZAVREN_TRY(full_size_picture(state));
  auto result = std::make_shared<const ImageRgba8>(ZAVREN_TRY(run_picture_step(*full, step)));
  if (step_resets_turn(step)) {
    change.settings = contracts::PreviewAdjustments{};
  } else {
    auto l = state->document.lock();
    if (!l) return Err(std::string(kLockText));
    change.settings = (*l)->adjustments;
  }
  change.picture = ReplacedPicture{std::move(step), std::move(result)};
  SharedPicturesFrame frame = ZAVREN_TRY(commit_edit_and_render(state, std::move(change)));
  return std::move(frame).to_frame();
}

}  // namespace zavren::backend
