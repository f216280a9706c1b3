// The colour manager as the photo import's display encoder: linear ACEScg to 8-bit sRGB through
// convert_acescg_to_display with the srgb target, as the importers ask.
//
//   ColorManagerDisplayEncoder encoder(colours);
//   auto loaded = raw_io::decode_raw_to_acescg(path, std::nullopt, &encoder, size, "CR2");
//
// Header-only so that the colour manager itself does not depend on the import; a target that
// includes this header links zavren::raw_io.
//
// Thread safety: as the colour manager; one encoder may serve many imports at once.
#pragma once

#include "zavren/color_mgmt/color_manager.hpp"
#include "zavren/raw_io/photo_import.hpp"

namespace zavren::color_mgmt {

class ColorManagerDisplayEncoder : public raw_io::AcescgDisplayEncoder {
 public:
  explicit ColorManagerDisplayEncoder(ColorManager& colours) : colours_(colours) {}

  Result<raw_io::DisplayFrame, contracts::EngineError> convert_acescg_to_display(
      const contracts::ImageRgbF32& image) const override {
    auto converted =
        color_mgmt::convert_acescg_to_display(colours_, image, DisplayColorTarget::Srgb);
    if (!converted) return Err(std::move(converted).error());
    return raw_io::DisplayFrame{std::move(converted->image), std::move(converted->profile_name)};
  }

  std::optional<raw_io::DisplayRowEncoding> row_encoding() const override {
    auto converter = acescg_row_converter(DisplayColorTarget::Srgb);
    if (!converter) return std::nullopt;
    std::string name = converter->profile_name();
    return raw_io::DisplayRowEncoding{std::make_shared<const Rows>(std::move(*converter)),
                                      std::move(name)};
  }

 private:
  struct Rows : raw_io::AcescgRowEncoder {
    explicit Rows(AcescgRowConverter c) : converter(std::move(c)) {}
    void encode_row(const float* acescg, std::uint8_t* rgba, std::uint32_t width) const override {
      converter.encode_row(acescg, rgba, width);
    }
    AcescgRowConverter converter;
  };

  ColorManager& colours_;
};

}  // namespace zavren::color_mgmt
