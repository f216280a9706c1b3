// The global sliders, the matte curve, the film looks and three colour bands of the HSL mixer.
// None needs the analysis; the negation flag turns most of them around.
#include <fmt/format.h>

#include <cmath>

#include "parse_context.hpp"

namespace zavren::prompt_assistant::detail {

namespace {

// Adds `delta` to a global slider, clamped to -100..100.
void add(float& member, float delta) {
  member = clamp_to(member + delta, -100.0f, 100.0f);
}

// True when the light is meant for a face or eyes and not the whole photo. "ilumina el rostro" is
// true, so global exposure stays put; "ilumina la cara de la foto" is false because "foto" widens
// it again.
bool about_subject(std::string_view t) {
  return has(t, {"ojo", "ojos", "eye", "eyes", "oczy", "rostro", "cara", "sujeto", "relight"}) &&
         !has(t, {"foto", "imagen", "exposicion", "photo", "exposure", "zdjecie"});
}

// At most one branch runs per clause. The explicit word for exposure goes first, since only that
// branch reads a number.
void exposure_intents(const Clause& c, ParseState& s) {
  const std::string_view t = c.text;
  contracts::PreviewAdjustments& a = s.a;
  if (has(t, {"exposicion", "exposure", "ekspozycj"})) {
    float delta = 0.0f;
    if (const std::optional<float> number = parse_first_number(t)) {
      // The size is taken before the sign is forced, so "baja la exposicion +2" gives -2 and a
      // negated -1 stays -1 instead of flipping to +1. A number given by the user is not scaled by
      // c.k.
      delta = c.negated ? -std::fabs(*number) : *number;
    } else {
      delta = (c.negated ? -0.45f : 0.45f) * c.k;
    }
    a.exposure = clamp_to(a.exposure + delta, -4.0f, 4.0f);
    // The label shows the requested change, not the clamped result: "exposicion 9" from 0 reads
    // +9.00 EV while the exposure stops at 4.
    s.add_label(fmt::format("Exposure ({:+.2f} EV)", delta));
  } else if (!about_subject(t) && has(t, {"mas luz", "ilumina", "luminos", "aclara", "bright",
                                          "lighter", "jasniej", "rozjasnij"})) {
    // Shadows rise together with exposure. With c.k at 1 that is +0.42 EV and +20.
    a.exposure = clamp_to(a.exposure + 0.42f * c.k, -4.0f, 4.0f);
    add(a.shadows, 20.0f * c.k);
    s.add_label(fmt::format("Brighten Exposure (+{:.2f} EV)", 0.42f * c.k));
  } else if (has(t,
                 {"mas oscur", "oscurece", "moody", "darker", "darken", "ciemniej", "przyciemn"})) {
    a.exposure = clamp_to(a.exposure - 0.38f * c.k, -4.0f, 4.0f);
    add(a.contrast, 16.0f * c.k);
    add(a.vignette, -16.0f * c.k);
    s.add_label("Moody Exposure & Contrast");
  }
}

// Mostly separate tests, so one clause can move several sliders; only matte and blacks exclude
// each other. Each delta is worked out once and used for both slider and label, which keeps the
// two in step.
void tonal_range_intents(const Clause& c, ParseState& s) {
  const std::string_view t = c.text;
  const float k = c.k;
  contracts::PreviewAdjustments& a = s.a;
  if (has(t, {"altas luces", "luces quemad", "quemad", "highlights", "swiatl"})) {
    // "quemad" is in both lists, so merely naming burnt highlights pulls them down. "highlights"
    // alone gives +24, "menos highlights" -38.
    const bool recover = c.negated || has(t, {"recuper", "quemad", "baja", "suaviz", "recover"});
    const float delta = (recover ? -38.0f : 24.0f) * k;
    add(a.highlights, delta);
    s.add_label(fmt::format("Highlights ({:+.0f})", delta));
  }
  // Dark circles under the eyes are also called shadows; the excluded phrases keep "sombras bajo
  // los ojos" from lifting the whole photo's shadows.
  if (has(t, {"sombras", "contraluz", "shadow", "backlit", "cien"}) &&
      !has(t, {"ojeras", "bajo los ojos"})) {
    const float delta = (c.negated ? -26.0f : 36.0f) * k;
    add(a.shadows, delta);
    // A backlit photo has a bright background as well as a dark subject, so highlights drop by 24
    // while shadows rise by 36, at c.k of 1.
    if (has(t, {"contraluz", "backlit"})) add(a.highlights, -24.0f * k);
    s.add_label(fmt::format("Shadows ({:+.0f})", delta));
  }
  // Keeps "balance de blancos", a colour matter, away from the whites slider.
  if (has(t, {"blancos", "whites", "biel"}) && !has(t, {"blanco y negro", "balance"})) {
    const float delta = (c.negated ? -22.0f : 22.0f) * k;
    add(a.whites, delta);
    s.add_label(fmt::format("Whites ({:+.0f})", delta));
  }
  if (has(t, {"mate", "matte", "lavado", "faded"})) {
    add(a.blacks, 14.0f * k);
    // The curve is replaced, not added to: black is lifted to 0.06 and white lowered to 0.96. The
    // three channel curves go back to identity, or an earlier colour curve would still tint the
    // matte look.
    a.tone_curves.rgb = {{0.0f, 0.06f}, {0.25f, 0.25f}, {0.75f, 0.76f}, {1.0f, 0.96f}};
    a.tone_curves.red = contracts::identity_curve_points();
    a.tone_curves.green = contracts::identity_curve_points();
    a.tone_curves.blue = contracts::identity_curve_points();
    s.add_label("Editorial Matte Film Curve");
  } else if (has(t, {"negros", "blacks", "czern"}) && !has(t, {"blanco y negro"})) {
    // "blacks" lifts by 18, "deep blacks" and a negated clause lower by 22. Matte wording never
    // gets here, having already lifted blacks by 14.
    const bool deepen = c.negated || has(t, {"profund", "deep"});
    const float delta = (deepen ? -22.0f : 18.0f) * k;
    add(a.blacks, delta);
    s.add_label(fmt::format("Blacks ({:+.0f})", delta));
  }
  if (has(t, {"contraste", "contrast", "kontrast"})) {
    const float delta = (c.negated ? -20.0f : 22.0f) * k;
    add(a.contrast, delta);
    s.add_label(fmt::format("Contrast ({:+.0f})", delta));
  }
  if (has(t, {"claridad", "clarity", "przejrzyst"})) {
    const float delta = (c.negated ? -20.0f : 22.0f) * k;
    add(a.clarity, delta);
    s.add_label(fmt::format("Clarity ({:+.0f})", delta));
  }
}

void presence_intents(const Clause& c, ParseState& s) {
  const std::string_view t = c.text;
  const float k = c.k;
  contracts::PreviewAdjustments& a = s.a;
  if (has(t, {"neblina", "niebla", "bruma", "dehaze", "haze", "mgl"})) {
    add(a.dehaze, 26.0f * k);
    s.add_label("Atmospheric Dehaze");
  }
  if (has(t, {"vineta", "vignette", "bordes oscuros", "winiet"})) {
    // Negation clears the vignette whatever its size or sign; adding the opposite amount would
    // leave a rest or overshoot.
    if (c.negated) {
      a.vignette = 0.0f;
    } else {
      add(a.vignette, -26.0f * k);
    }
    s.add_label("Optical Vignette");
  }
  if (has(t,
          {"anade grano", "con grano", "grano de pelicula", "film grain", "add grain", "ziarno"})) {
    // Grain runs from 0 to 100, so it can't go through add(), whose lower limit is -100.
    a.grain = clamp_to(a.grain + 18.0f * k, 0.0f, 100.0f);
    s.add_label("Organic Studio Film Grain");
  }
}

void colour_intents(const Clause& c, ParseState& s) {
  const std::string_view t = c.text;
  const float k = c.k;
  contracts::PreviewAdjustments& a = s.a;
  // Warm wins within one clause: "cálido frío" only warms. "warm and cold" does both, as the tests
  // expect a label for each.
  if (has(t,
          {"calid", "atardecer", "dorad", "golden", "warm", "sunset", "ciepl", "zlot", "zachod"})) {
    add(a.warmth, 18.0f * k);
    add(a.vibrance, 10.0f * k);
    s.add_label("Warm Golden White Balance");
  } else if (has(t, {"frio", "fria", "cool", "cold", "chlodn", "zimn"})) {
    add(a.warmth, -18.0f * k);
    s.add_label("Cool Editorial White Balance");
  }
  if (has(t, {"magenta", "menos verde"})) {
    add(a.tint, 14.0f * k);
    s.add_label("Tint Shift (+Magenta)");
  }
  if (has(t, {"blanco y negro", "monocrom", "black and white", "bw", "czarno bial"})) {
    a.black_and_white = true;
    add(a.contrast, 20.0f * k);
    // Sets a floor, so repeating the request doesn't pile up grain and a stronger grain survives.
    a.grain = std::max(a.grain, 12.0f);
    s.add_label("Fine-Art Black & White Film");
  } else if (has(t, {"pastel", "colores suaves", "desatura", "menos saturacion", "less saturated",
                     "desaturate"})) {
    add(a.saturation, -22.0f * k);
    s.add_label("Soft Pastel Desaturation");
  } else if (has(t, {"colores vivos", "mas color", "vibrante", "mas saturacion", "vibrant", "vivid",
                     "saturate", "zywe kolor", "nasyc"})) {
    add(a.vibrance, 24.0f * k);
    add(a.saturation, 8.0f * k);
    s.add_label("Boost Skin-Safe Vibrance");
  }
  // Stands apart from the chain above and so can add to it: "bw film" at c.k of 1 gives contrast
  // 20 + 12 and, from no grain, 12 + 12.
  if (has(t, {"cinemat", "editorial", "pelicula", "portra", "film", "kino"})) {
    add(a.contrast, 12.0f * k);
    add(a.highlights, -18.0f * k);
    add(a.shadows, 16.0f * k);
    add(a.vignette, -14.0f * k);
    a.grain = clamp_to(a.grain + 12.0f * k, 0.0f, 100.0f);
    s.add_label("Editorial Analog Film Look");
  }
}

void hsl_intents(const Clause& c, ParseState& s) {
  const std::string_view t = c.text;
  const float k = c.k;
  contracts::HslMixer& hsl = s.a.hsl;
  // "frio" marks a wish for a cooler white balance, so "cielo azul frío" is left to
  // colour_intents.
  if (has(t, {"cielo", "azul", "blue", "sky", "niebiesk"}) && !has(t, {"frio"})) {
    const float delta = (c.negated ? -28.0f : 26.0f) * k;
    add(hsl.blue.saturation, delta);
    // A stronger blue is also darkened for depth; "menos azul" changes saturation only and leaves
    // luminance alone.
    if (!c.negated) add(hsl.blue.luminance, -10.0f * k);
    s.add_label(fmt::format("HSL Blue / Sky ({:+.0f})", delta));
  }
  if (has(t, {"verdes", "hojas", "cesped", "foliage", "greens", "zielen"})) {
    // Calming words count like a negation: plain "verdes" gives +24, "verdes suave" -34.
    const bool calm = c.negated || has(t, {"suave", "calma", "apaga", "sereno", "calm"});
    const float delta = (calm ? -34.0f : 24.0f) * k;
    add(hsl.green.saturation, delta);
    s.add_label(fmt::format("HSL Greens / Foliage ({:+.0f})", delta));
  }
  if (has(t, {"rojos", "reds", "czerwon"})) {
    const float delta = (c.negated ? -26.0f : 24.0f) * k;
    add(hsl.red.saturation, delta);
    s.add_label(fmt::format("HSL Reds ({:+.0f})", delta));
  }
}

}  // namespace

// The groups share s.a, so their order shows in the result. For "bw con grano" presence adds 18
// grain and the black-and-white floor of 12 changes nothing; the other way round it would be 12 +
// 18. Labels are added in the same order.
void apply_tone_intents(const Clause& c, ParseState& s) {
  exposure_intents(c, s);
  tonal_range_intents(c, s);
  presence_intents(c, s);
  colour_intents(c, s);
  hsl_intents(c, s);
}

}  // namespace zavren::prompt_assistant::detail
