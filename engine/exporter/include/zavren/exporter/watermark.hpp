// Export watermarks: a logo image or a line of text drawn into the 8-bit RGBA render before its
// colour conversion. Only R, G and B change; alpha is never touched.
//
// The text is drawn from a built-in stroke font (no font files): capitals, digits, a few signs
// and the accented letters of English, Spanish and Polish studio names, lowercase drawn as
// uppercase, with a soft drop shadow. A logo wins over text (the exporter decides).
//
// Thread safety: each call works on its own image; safe on any thread.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zavren/contracts/engine_error.hpp"
#include "zavren/contracts/image.hpp"
#include "zavren/contracts/json/tables.hpp"
#include "zavren/contracts/result.hpp"

namespace zavren::exporter {

enum class WatermarkPosition : std::uint8_t { BottomRight, BottomLeft, TopRight, TopLeft, Center };

// One straight stroke of a glyph, in font units (1 = the font size; y grows downwards, 0 is the
// top of the capitals and 1 the baseline).
struct GlyphSegment {
  float x0, y0, x1, y1;
};

// The strokes of a character's glyph, accents appended; empty for characters without one.
std::vector<GlyphSegment> glyph_segments(char32_t c);

// Where a w × h box goes on a W × H image.
struct BoxOrigin {
  std::int64_t x, y;
};
BoxOrigin place_box(std::uint32_t W, std::uint32_t H, std::uint64_t w, std::uint64_t h,
                    WatermarkPosition position);

// The text layout of draw_text_watermark: font size, advance, box and its origin.
struct TextLayout {
  std::size_t characters = 0;
  float font_size = 0;
  float advance = 0;
  std::uint64_t box_width = 0, box_height = 0;
  BoxOrigin origin{};
  std::int64_t margin = 0;
};
TextLayout text_watermark_layout(std::uint32_t W, std::uint32_t H, std::u32string_view text,
                                 float scale, WatermarkPosition position);

// Draws the logo file (decoded by format) fitted into a square of the scaled size. Images below
// 32 pixels on a side are left alone. "Cannot load watermark logo {}: {}".
Result<void, contracts::EngineError> draw_logo_watermark(contracts::ImageRgba8& image,
                                                         const std::string& logo_path,
                                                         float opacity, WatermarkPosition position,
                                                         float scale);

// Draws the first 54 characters of `text` (UTF-8). Images below 64 pixels on a side are left
// alone. Cannot fail.
void draw_text_watermark(contracts::ImageRgba8& image, std::string_view text, float opacity,
                         WatermarkPosition position, float scale);

}  // namespace zavren::exporter

namespace zavren::contracts::json {

template <>
struct EnumJson<exporter::WatermarkPosition> {
  static constexpr std::string_view name = "WatermarkPosition";
  static constexpr std::array<std::string_view, 5> names = {"bottom_right", "bottom_left",
                                                            "top_right", "top_left", "center"};
};

}  // namespace zavren::contracts::json
