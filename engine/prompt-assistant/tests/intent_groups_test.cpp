// One table per intent group, requests in English, Spanish and Polish.
#include "parse_cases.hpp"

namespace zavren::prompt_assistant::testing {
namespace {

using contracts::BgReplacePreset;
using contracts::CropAspect;

// Each row holds a request, the labels it must give, a flag, then optionally a check of the
// adjustments and the adjustments to start from. Close phrases sit side by side to pin down which
// wording wins: "fondo azul marino" must give navy and not the plain studio blue of "fondo azul".
TEST(PromptIntents, Background) {
  PreviewAdjustments blurred;
  // Starting point for a repeated wish: "más desenfocado" gives 65 from the defaults but 96 from
  // here, which shows that the second request builds on the first.
  blurred.ai_scene.bokeh_strength = 65.0f;
  // Builds a check for one preset. The inner lambda copies `p`, because it is called long after
  // this outer call has returned.
  const auto preset = [](BgReplacePreset p) {
    return [p](const PreviewAdjustments& a) {
      // EXPECT_ carries on after a failure, so one run reports both a scene left switched off and
      // a wrong preset.
      EXPECT_TRUE(a.ai_scene.enabled);
      EXPECT_EQ(a.ai_scene.bg_replace_preset, p);
    };
  };
  // Some rows guard against reading too much into a word. "fondo dorado" alone picks nothing and
  // needs "reemplaza" or "bokeh" beside it; "fondo gris oscuro" picks grey without also darkening,
  // while "oscurece el fondo" does lower the background exposure.
  const std::vector<ParseCase> cases = {
      {"fondo negro",
       {"Background -> Pure Studio Black (#000)"},
       true,
       preset(BgReplacePreset::PureBlack)},
      {"black background", {"Background -> Pure Studio Black (#000)"}, true},
      {"czarne tło", {"Background -> Pure Studio Black (#000)"}, true},
      {"fondo blanco y negro",
       {"Desaturate Background Only (Color Pop)"},
       true,
       [](auto& a) {
         // The request holds "fondo blanco" and "negro", yet neither backdrop may be chosen: the
         // photo keeps its own background and only loses the colour in it.
         EXPECT_EQ(a.ai_scene.bg_replace_preset, BgReplacePreset::None);
         EXPECT_EQ(a.ai_scene.bg_saturation, -100.0f);
       }},
      {"fondo verde esmeralda", {"Background -> Solid Emerald"}, true},
      {"fondo azul marino",
       {"Background -> Solid Navy Blue"},
       true,
       [](auto& a) {
         // Checks the colour as well as the label, since a right label could still come with the
         // wrong blue.
         EXPECT_EQ(a.ai_scene.bg_replace_custom_rgb, (std::array<std::uint8_t, 3>{18, 32, 64}));
       }},
      {"fondo azul", {"Background -> Solid Studio Blue"}, true},
      {"zielone tło", {"Background -> Solid Studio Green"}, true},
      {"fondo dorado", {}, false},
      {"reemplaza el fondo por uno dorado", {"Background -> Golden Bokeh Studio"}, true},
      {"fondo dorado bokeh", {"Background -> Golden Bokeh Studio", "3D Optical Bokeh (65%)"}, true},
      {"quita el fondo", {"Restore Original Background"}, false},
      {"fondo más desenfocado",
       {"3D Optical Bokeh (65%)"},
       true,
       [](auto& a) { EXPECT_EQ(a.ai_scene.bokeh_strength, 65.0f); }},
      {"fondo más desenfocado", {"3D Optical Bokeh (96%)"}, true, {}, blurred},
      {"fondo menos desenfocado",
       {"3D Optical Bokeh (0%)"},
       true,
       [](auto& a) { EXPECT_EQ(a.ai_scene.bokeh_strength, 0.0f); }},
      {"oscurece el fondo",
       {"Darken Background Independently"},
       true,
       [](auto& a) { EXPECT_FLOAT_EQ(a.ai_scene.bg_exposure, -0.65f); }},
      {"fondo gris oscuro",
       {"Background -> Studio Misty Grey"},
       true,
       [](auto& a) { EXPECT_EQ(a.ai_scene.bg_exposure, 0.0f); }},
      {"fondo frío",
       {"Cool Background Tone"},
       true,
       [](auto& a) { EXPECT_EQ(a.ai_scene.bg_warmth, -28.0f); }},
      {"warm background", {"Warm Background Tone"}, true},
      {"wygładź tło", {"Smooth Studio Paper Backdrop"}, true},
      {"behind", {}, false},
      // A colour word at the start of a longer word chooses no backdrop: "reduce" is no red.
      {"reduce background blur",
       {"3D Optical Bokeh (0%)"},
       true,
       [](auto& a) { EXPECT_EQ(a.ai_scene.bg_replace_preset, BgReplacePreset::None); }},
      // "subtle", "gentle" and "castle" hold the Polish "tle" but name no background.
      {"subtle contrast", {"Contrast (+13)"}, false},
      {"make the castle black", {}, false},
  };
  run_cases(cases);
}

// Shows how small words steer the skin rules. "suaviza la piel" gives 48% with pores at 82%,
// adding "natural" raises the pores to 90%, "piel suave" asks for only 28%, and "suaviza" without
// skin does nothing.
TEST(PromptIntents, PortraitAndSkin) {
  PreviewAdjustments no_makeup;
  // Two rows swap the clause order around a baby. With "bebé" first, makeup is not applied and
  // gets no label; with "bebé" last, its label is already there but the value must be back at 0.
  // Other rows expect tone labels too: "ojos rojos" also meets the "rojos" test in hsl_intents,
  // and "cienie pod oczami" the shadow test.
  const std::vector<ParseCase> cases = {
      {"suaviza la piel",
       {"AI Skin Smooth (48%, Pores 82%)"},
       true,
       [](auto& a) {
         // The slider and its switch are checked together, because a smoothing value set with the
         // portrait group left off would otherwise pass.
         EXPECT_TRUE(a.ai_portrait.enabled);
         EXPECT_EQ(a.ai_portrait.skin_smooth, 48.0f);
       }},
      {"suaviza la piel natural", {"AI Skin Smooth (48%, Pores 90%)"}, true},
      {"piel suave", {"AI Skin Smooth (28%, Pores 82%)"}, true},
      {"smooth skin", {"AI Skin Smooth (48%, Pores 82%)"}, true},
      {"wygładź skórę", {"AI Skin Smooth (48%, Pores 82%)"}, true},
      {"suaviza", {}, false},
      {"sin pecas",
       {"Reduce Freckles"},
       true,
       [](auto& a) {
         // "sin" turns the meaning round: protection goes off and blemish removal rises to 55.
         // Plain "pecas" must give the protecting label instead.
         EXPECT_FALSE(a.ai_portrait.protect_freckles);
         EXPECT_EQ(a.ai_portrait.blemish_remove, 55.0f);
       }},
      {"pecas", {"Protect Natural Freckles"}, true},
      {"brillo en la frente", {"Remove Facial Oil Shine"}, true},
      {"brillo en los ojos", {"AI Eye Brighten, Sharpen & Catchlights"}, true},
      {"ojos rojos",
       {"AI Eye Brighten, Sharpen & Catchlights", "HSL Reds (+24)"},
       true,
       [](auto& a) { EXPECT_EQ(a.ai_portrait.red_vein_remove, 65.0f); }},
      {"frequency separation",
       {"GPU Frequency Separation (0% AI)"},
       false,
       [](auto& a) { EXPECT_EQ(a.freq_sep.low_smooth, 50.0f); }},
      {"bebé, maquillaje", {"Child-Safe Natural Mode + Newborn Skin Calm"}, true},
      {"maquillaje, bebé",
       {"Subtle Adult Studio Makeup", "Child-Safe Natural Mode + Newborn Skin Calm"},
       true,
       [](auto& a) { EXPECT_EQ(a.ai_portrait.subtle_makeup, 0.0f); }},
      {"remove acne", {"AI Blemish & Acne Removal"}, true},
      {"usuń trądzik", {"AI Blemish & Acne Removal"}, true},
      {"whiten teeth and remove glasses glare",
       {"Natural Teeth Whitening", "Remove Eyeglasses Lens Glare"},
       true},
      {"usta i cienie pod oczami",
       {"Lip Hydration & Natural Color", "Reduce Under-Eye Dark Circles", "Shadows (+36)"},
       true},
  };
  run_cases(cases);
}

// Covers body shaping, relighting and rescue of dark or blurred photos. "ramiona" must give both
// the shoulder and the arm label, and a baby in the request cancels waist shaping in either clause
// order, just as it cancels makeup.
TEST(PromptIntents, BodyRelightAndRescue) {
  // The relight rows differ only in direction: right gives 48, left -48, and no side named gives
  // -35. Losing the side word would therefore show up as -35.
  const std::vector<ParseCase> cases = {
      {"level the shoulders",
       {"AI Level Shoulders (BG-Repair On)"},
       true,
       [](auto& a) {
         // One plain request gives 70. The next row asks twice with "mucho" and must stop at 100,
         // with a single label for the two clauses.
         EXPECT_EQ(a.ai_posture_clothes.level_shoulders, 70.0f);
         EXPECT_TRUE(a.ai_posture_clothes.bg_repair_enabled);
       }},
      {"level the shoulders mucho, level the shoulders mucho",
       {"AI Level Shoulders (BG-Repair On)"},
       true,
       [](auto& a) { EXPECT_EQ(a.ai_posture_clothes.level_shoulders, 100.0f); }},
      {"brazos", {"AI Arms Sculpt (BG-Repair On)"}, true},
      {"ramiona", {"AI Level Shoulders (BG-Repair On)", "AI Arms Sculpt (BG-Repair On)"}, true},
      {"bebé, cintura más fina", {"Child-Safe Natural Mode + Newborn Skin Calm"}, true},
      {"cintura más fina, bebé",
       {"AI Waist Sculpt (BG-Repair On)", "Child-Safe Natural Mode + Newborn Skin Calm"},
       true,
       [](auto& a) { EXPECT_EQ(a.ai_posture_clothes.waist_sculpt, 0.0f); }},
      {"relight from the right",
       {"3D Surface-Normal Studio Relighting"},
       true,
       [](auto& a) { EXPECT_EQ(a.ai_scene.relight_angle_deg, 48.0f); }},
      {"relight desde la izquierda",
       {"3D Surface-Normal Studio Relighting"},
       true,
       [](auto& a) { EXPECT_EQ(a.ai_scene.relight_angle_deg, -48.0f); }},
      {"relight",
       {"3D Surface-Normal Studio Relighting"},
       true,
       [](auto& a) { EXPECT_EQ(a.ai_scene.relight_angle_deg, -35.0f); }},
      {"iglesia oscura",
       {"Night ISO 6400\u201312800 Deep Rescue"},
       false,
       [](auto& a) { EXPECT_EQ(a.ai_scene.night_rescue_strength, 65.0f); }},
      {"foto movida", {"Optical Micro-Motion Deblur"}, false},
      {"iron the dress",
       {"AI Garment De-Wrinkle (Preserve Lace)"},
       true,
       [](auto& a) {
         // The label promises that lace is kept, so the lace value is checked beside the
         // de-wrinkle strength.
         EXPECT_EQ(a.ai_posture_clothes.dewrinkle_clothes, 68.0f);
         EXPECT_EQ(a.ai_posture_clothes.dewrinkle_preserve_lace, 86.0f);
       }},
      {"doświetl twarz", {"3D Surface-Normal Studio Relighting"}, true},
  };
  run_cases(cases);
}

// The numbers follow from the deltas in apply_tone_intents at full strength. "un poco" and
// "subtle" scale them down: 0.45 becomes 0.26 and contrast 22 becomes 13. Changing a delta there
// means changing its row here.
TEST(PromptIntents, ToneAndColour) {
  PreviewAdjustments curved;
  // A red curve that is clearly not identity. Without it the "mate" check on red would pass even
  // if the reset were missing.
  curved.tone_curves.red = {{0.0f, 0.2f}, {1.0f, 1.0f}};
  PreviewAdjustments rotated;
  // The first rows fix how signs work: a written sign counts, "menos" and "baja" force a minus,
  // and the label keeps the asked-for 9 EV though the slider stops at 4. "warm and cold" gives two
  // labels and "cálido frío" one, so the joining word splits the request into clauses.
  const std::vector<ParseCase> cases = {
      {"exposicion +1.5", {"Exposure (+1.50 EV)"}},
      {"menos exposicion 1", {"Exposure (-1.00 EV)"}},
      {"baja la exposicion +2", {"Exposure (-2.00 EV)"}},
      {"exposicion 9",
       {"Exposure (+9.00 EV)"},
       false,
       [](auto& a) { EXPECT_EQ(a.exposure, 4.0f); }},
      {"más exposición", {"Exposure (+0.45 EV)"}},
      {"un poco más de exposición", {"Exposure (+0.26 EV)"}},
      {"más luz",
       {"Brighten Exposure (+0.42 EV)"},
       false,
       [](auto& a) { EXPECT_EQ(a.shadows, 20.0f); }},
      {"make it brighter", {"Brighten Exposure (+0.42 EV)"}},
      // "rostro" holds the Polish sharpen stem "ostr".
      {"ilumina el rostro",
       {"3D Surface-Normal Studio Relighting", "Optical High-Pass Sharpen"},
       true,
       [](auto& a) { EXPECT_EQ(a.exposure, 0.0f); }},
      {"ilumina la cara de la foto",
       {"3D Surface-Normal Studio Relighting", "Brighten Exposure (+0.42 EV)"},
       true},
      {"recover the highlights", {"Highlights (-38)"}},
      {"highlights", {"Highlights (+24)"}},
      {"menos highlights", {"Highlights (-38)"}},
      {"contraluz", {"Shadows (+36)"}, false, [](auto& a) { EXPECT_EQ(a.highlights, -24.0f); }},
      {"sombras bajo los ojos", {"AI Eye Brighten, Sharpen & Catchlights"}, true},
      {"más blancos", {"Whites (+22)"}},
      {"blacks", {"Blacks (+18)"}},
      {"deep blacks", {"Blacks (-22)"}},
      {"mate",
       {"Editorial Matte Film Curve"},
       false,
       [](auto& a) {
         EXPECT_EQ(a.blacks, 14.0f);
         // Has to hold although the case starts from `curved`, whose red curve begins at 0.2.
         EXPECT_EQ(a.tone_curves.red, contracts::identity_curve_points());
         // The first point maps black to 0.06, the lifted black that makes the look matte.
         EXPECT_EQ(a.tone_curves.rgb.front(), (contracts::CurvePoint{0.0f, 0.06f}));
       },
       curved},
      {"menos viñeta", {"Optical Vignette"}, false, [](auto& a) { EXPECT_EQ(a.vignette, 0.0f); }},
      {"viñeta", {"Optical Vignette"}, false, [](auto& a) { EXPECT_EQ(a.vignette, -26.0f); }},
      {"warm and cold", {"Warm Golden White Balance", "Cool Editorial White Balance"}},
      {"cálido frío", {"Warm Golden White Balance"}},
      {"blanco y negro",
       {"Fine-Art Black & White Film"},
       false,
       [](auto& a) {
         EXPECT_TRUE(a.black_and_white);
         // 12 is the floor set for black and white, reached here from 0. "film grain" further down
         // ends at 30 because two rules add up: 18 for the grain and 12 for the film look.
         EXPECT_EQ(a.grain, 12.0f);
       }},
      {"czarno białe zdjęcie", {"Fine-Art Black & White Film"}},
      {"desaturate", {"Soft Pastel Desaturation"}},
      {"film grain",
       {"Organic Studio Film Grain", "Editorial Analog Film Look"},
       false,
       [](auto& a) { EXPECT_EQ(a.grain, 30.0f); }},
      {"cielo azul frío", {"Cool Editorial White Balance"}},
      {"menos azul",
       {"HSL Blue / Sky (-28)"},
       false,
       [](auto& a) { EXPECT_EQ(a.hsl.blue.luminance, 0.0f); }},
      {"więcej kontrastu i cieplej", {"Contrast (+22)", "Warm Golden White Balance"}},
      {"menos contraste", {"Contrast (-20)"}},
  };
  run_cases(cases);
}

// Covers framing, canvas and detail requests. A ratio needs a crop word: "4:5" alone does nothing,
// while "formato instagram" implies it. When a request offers two shapes, as "crop 1:1 y 16:9"
// does, one crop comes out and the first one named wins.
TEST(PromptIntents, CropRotationCanvasAndDetail) {
  PreviewAdjustments at_limit;
  // Already at the end of the rotation range, so "rota 10" can't turn further: the angle stays 45
  // while the label still says +10.0. In "rota 90" the request itself is cut, and its label reads
  // +45.0.
  at_limit.optics.rotation_deg = 45.0f;
  // A missing number falls back to a default: "gira un poco" turns by 2 degrees and "expande el
  // lienzo" adds 12%, or 7% with "un poco".
  const std::vector<ParseCase> cases = {
      {"recorta a 4:5",
       {"Print Crop -> 4:5 Portrait"},
       false,
       [](auto& a) {
         EXPECT_EQ(a.optics.crop_aspect, CropAspect::Ratio4x5);
         // The crop is centred: (1 - 0.8) / 2 leaves 0.1 on each side. EXPECT_EQ compares exactly,
         // so the literal carries the float rounding; reordering the crop arithmetic can break it.
         EXPECT_EQ(a.optics.crop_x, 0.099999994f);
         EXPECT_EQ(a.optics.crop_w, 0.8f);
       }},
      {"formato instagram", {"Print Crop -> 4:5 Portrait"}},
      {"4:5", {}},
      {"crop 1:1 y 16:9", {"Print Crop -> 1:1 Square"}},
      {"crop square 16:9", {"Print Crop -> 1:1 Square"}},
      {"wykadruj 16:9",
       {"Print Crop -> 16:9 Wide"},
       false,
       [](auto& a) {
         // Centred again, now from top to bottom: (1 - 0.56249297) / 2. That height is 1 / 1.7778,
         // a touch below 9/16 = 0.5625, so writing the ratio more precisely would change both
         // literals.
         EXPECT_EQ(a.optics.crop_y, 0.21875352f);
         EXPECT_EQ(a.optics.crop_h, 0.56249297f);
       }},
      {"crop original", {"Reset Crop to Original"}},
      {"rota 3", {"Rotate Photo (+3.0\u00b0)"}},
      {"rotate -1.5", {"Rotate Photo (-1.5\u00b0)"}},
      {"gira un poco", {"Rotate Photo (+2.0\u00b0)"}},
      {"rota 90", {"Rotate Photo (+45.0\u00b0)"}},
      {"rota 10",
       {"Rotate Photo (+10.0\u00b0)"},
       false,
       [](auto& a) { EXPECT_EQ(a.optics.rotation_deg, 45.0f); },
       at_limit},
      {"expande el lienzo",
       {"Expand Canvas Borders (+12%)"},
       false,
       [](auto& a) { EXPECT_EQ(a.edge_expand.left_pct, 12.0f); }},
      {"expande un poco", {"Expand Canvas Borders (+7%)"}},
      {"reduce el ruido",
       {"Wavelet / NLM Denoise"},
       false,
       [](auto& a) {
         // Brightness noise and colour noise have separate strengths, 42 and 48, so both are
         // checked; swapping them would leave the label unchanged.
         EXPECT_EQ(a.denoise.luminance, 42.0f);
         EXPECT_EQ(a.denoise.chroma, 48.0f);
       }},
      {"ruido nocturno", {"Night ISO 6400\u201312800 Deep Rescue"}},
      {"night noise", {}},
      {"high iso", {"Night ISO 6400\u201312800 Deep Rescue", "Wavelet / NLM Denoise"}},
      {"odszum", {"Wavelet / NLM Denoise"}},
      {"sharpen",
       {"Optical High-Pass Sharpen"},
       false,
       [](auto& a) { EXPECT_EQ(a.clarity, 10.0f); }},
      {"más nitidez", {"Optical High-Pass Sharpen"}},
  };
  run_cases(cases);
}

}  // namespace
}  // namespace zavren::prompt_assistant::testing
