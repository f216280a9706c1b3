// The working picture of a render and what a stage writes its picture into.
#include <utility>

#include "stages.hpp"
#include "zavren/support/pixel_buffers.hpp"

namespace zavren::render_pipeline {

void WorkingPicture::replace(ImageRgba8&& next) {
  if (owned_ && &next != &*owned_) support::recycle_pixel_bytes(std::move(*owned_).into_data());
  owned_ = std::move(next);
  current_ = &*owned_;
}

ImageRgba8 WorkingPicture::take() {
  return owned_ ? std::move(*owned_) : *current_;
}

contracts::Rgba8View StageOutput::fresh(std::uint32_t width, std::uint32_t height) {
  if (has_fresh_) support::recycle_pixel_bytes(std::move(fresh_));
  fresh_ = support::take_pixel_bytes(std::size_t{width} * height * 4);
  fresh_width_ = width;
  fresh_height_ = height;
  has_fresh_ = true;
  return contracts::Rgba8View(fresh_.data(), width, height, 4, std::size_t{width} * 4);
}

contracts::Rgba8View StageOutput::over_input_or_fresh() {
  if (ImageRgba8* own = work_.owned()) return contracts::view_of(*own);
  return fresh(work_.image().width(), work_.image().height());
}

contracts::Rgba8View StageOutput::in_place() {
  if (work_.owned() == nullptr) work_.replace(ImageRgba8(work_.image()));
  return contracts::view_of(*work_.owned());
}

void StageOutput::take(ImageRgba8&& picture) {
  made_ = std::move(picture);
}

ImageRgba8 StageOutput::claim_input() {
  return work_.take();
}

Result<void, EngineError> StageOutput::finish() {
  if (made_) {
    if (has_fresh_) support::recycle_pixel_bytes(std::move(fresh_));
    work_.replace(std::move(*made_));
  } else if (has_fresh_) {
    work_.replace(ZAVREN_TRY(ImageRgba8::from_raw(fresh_width_, fresh_height_, std::move(fresh_))));
  }
  return {};
}

}  // namespace zavren::render_pipeline
