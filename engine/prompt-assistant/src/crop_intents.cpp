// Print crops to fixed ratios, rotation by a written angle, canvas expansion and the two detail
// tools. None needs the analysis or reads the negation.
#include <fmt/format.h>

#include <array>

#include "parse_context.hpp"

namespace zavren::prompt_assistant::detail {

namespace {

using contracts::CropAspect;

struct PrintCrop {
  std::initializer_list<std::string_view> words;
  CropAspect aspect;
  float x, y, w, h;
  std::string_view label;
};

// The offsets are (1 - size) / 2 in single precision.
constexpr float centred(float size) {
  return (1.0f - size) / 2.0f;
}

void crop_intent(const Clause& c, ParseState& s) {
  if (!has(c.text, {"recorta", "encuadre", "formato", "crop", "wykadruj", "kadr"})) return;
  const float wide = 1.0f / 1.7778f;
  const std::array<PrintCrop, 6> rows = {{
      {{"1:1", "cuadrado", "square", "kwadrat"},
       CropAspect::Ratio1x1,
       0.0f,
       0.0f,
       1.0f,
       1.0f,
       "Print Crop -> 1:1 Square"},
      {{"4:5", "instagram"},
       CropAspect::Ratio4x5,
       centred(0.8f),
       0.0f,
       0.8f,
       1.0f,
       "Print Crop -> 4:5 Portrait"},
      {{"2:3", "clasic"},
       CropAspect::Ratio2x3,
       centred(0.6667f),
       0.0f,
       0.6667f,
       1.0f,
       "Print Crop -> 2:3 Classic"},
      {{"5:7"},
       CropAspect::Ratio5x7,
       centred(0.7143f),
       0.0f,
       0.7143f,
       1.0f,
       "Print Crop -> 5:7 Print"},
      {{"16:9", "panoramic", "cine", "youtube"},
       CropAspect::Ratio16x9,
       0.0f,
       centred(wide),
       1.0f,
       wide,
       "Print Crop -> 16:9 Wide"},
      {{"original", "sin recorte", "reset"},
       CropAspect::Original,
       0.0f,
       0.0f,
       1.0f,
       1.0f,
       "Reset Crop to Original"},
  }};
  for (const PrintCrop& row : rows) {
    if (!has(c.text, row.words)) continue;
    contracts::OpticsCrop& o = s.a.optics;
    o.crop_aspect = row.aspect;
    o.crop_x = row.x;
    o.crop_y = row.y;
    o.crop_w = row.w;
    o.crop_h = row.h;
    s.add_label(std::string(row.label));
    return;
  }
}

void rotation_intent(const Clause& c, ParseState& s) {
  if (!has(c.text, {"rota", "gira", "rotate", "obroc"})) return;
  const float step = clamp_to(parse_first_number(c.text).value_or(2.0f), -45.0f, 45.0f);
  s.a.optics.rotation_deg = clamp_to(s.a.optics.rotation_deg + step, -45.0f, 45.0f);
  s.add_label(fmt::format("Rotate Photo ({:+.1f}\u00b0)", step));
}

void canvas_intent(const Clause& c, ParseState& s) {
  if (!has(c.text, {"expande", "amplia bordes", "expand canvas", "rozszerz kadr"})) return;
  contracts::EdgeExpandSettings& e = s.a.edge_expand;
  const float p = clamp_to(12.0f * c.k, 5.0f, 28.0f);
  e.enabled = true;
  e.top_pct = e.bottom_pct = e.left_pct = e.right_pct = p;
  s.add_label(fmt::format("Expand Canvas Borders (+{:.0f}%)", p));
}

void detail_intents(const Clause& c, ParseState& s) {
  contracts::DenoiseSettings& d = s.a.denoise;
  if (has(c.text, {"ruido", "iso", "denoise", "noise", "szum", "odszum"}) &&
      !has(c.text, {"nocturn", "iglesia", "night"})) {
    d.enabled = true;
    raise_to(d.luminance, 42.0f * c.k, 95.0f);
    raise_to(d.chroma, 48.0f * c.k, 95.0f);
    s.add_label("Wavelet / NLM Denoise");
  }
  if (has(c.text, {"nitid", "enfoque", "enfoca", "sharp", "crisp", "ostr"})) {
    d.enabled = true;
    raise_to(d.high_pass_sharpen, 38.0f * c.k, 90.0f);
    s.a.clarity = clamp_to(s.a.clarity + 10.0f * c.k, -100.0f, 100.0f);
    s.add_label("Optical High-Pass Sharpen");
  }
}

}  // namespace

void apply_crop_intents(const Clause& c, ParseState& s) {
  crop_intent(c, s);
  rotation_intent(c, s);
  canvas_intent(c, s);
  detail_intents(c, s);
}

}  // namespace zavren::prompt_assistant::detail
