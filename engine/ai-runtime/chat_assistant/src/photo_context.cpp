/*
 * Measures a photo's brightness and color from sampled pixels and turns such readings into text in
 * two forms: an English fact sheet with fixed keys, and a chat reply in the user's language. Both
 * descriptions read a ChatPhotoContext and not the image, so the measuring has to be done and its
 * results stored there first. The wording of the reply sits in three-language tables whose {}
 * slots are filled from left to right. No state is kept between calls.
 */
#include "zavren/chat_assistant/photo_context.hpp"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <vector>

#include "zavren/chat_assistant/reply_texts.hpp"

namespace zavren::chat_assistant {

namespace {

// printf-style formatting of one number ("%.1f", "%+.0f", ...).
std::string number(const char* format, double value) {
  // The format must take exactly one double, since that is what is passed. A negative result from
  // snprintf means a formatting error and gives an empty string.
  char buffer[64];
  const int n = std::snprintf(buffer, sizeof buffer, format, value);
  return std::string(buffer, n > 0 ? static_cast<std::size_t>(n) : 0);
}

std::string flag(bool value) {
  return value ? "true" : "false";
}

// The shortest decimal text that reads back as the same float ("2.8", "4").
std::string shortest(float value) {
  // to_chars writes no terminating zero, so its end pointer marks where the text stops. It ignores
  // the locale, so the decimal sign is a point on every system, and 32 characters are more than
  // the shortest form of a float needs.
  char buffer[32];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, end.ptr);
}

// Initialized by position: English, Spanish, Polish. A translation must keep its {} slots in the
// same number and order as the others, because one list of values serves all three.
struct Texts {
  std::string_view english;
  std::string_view spanish;
  std::string_view polish;
};

// pick_language_text wants Spanish, Polish, English, which differs from the field order of Texts.
// All are string_view, so a swapped argument would compile and show the wrong language.
std::string_view pick(std::string_view language, const Texts& t) {
  return pick_language_text(language, t.spanish, t.polish, t.english);
}

constexpr Texts kNoPhoto = {
    "You don't have a photo open in the studio yet. Open a RAW or JPG photo and I'll analyze its "
    "light, color, and subjects right away so we can edit it together.",
    "Todavía no tienes ninguna foto abierta en el estudio. Abre una foto RAW o JPG y la analizaré "
    "al instante para decirte exactamente qué necesita o editarla contigo paso a paso.",
    "Nie masz jeszcze otwartego żadnego zdjęcia w studiu. Otwórz plik RAW lub JPG, a od razu "
    "przeanalizuję światło, kolory i twarze, żeby doradzić najlepsze poprawki."};

// Slots: mean luma, then the percentage of dark pixels.
constexpr Texts kDark = {
    "the exposure is slightly dark (mean luma {}/255, {}% deep shadows) — lifting exposure and "
    "shadows will open it up cleanly",
    "la imagen está algo subexpuesta (luz media {}/255, {}% sombras oscuras) — ganaría mucho "
    "levantando exposición y sombras",
    "zdjęcie jest lekko niedoświetlone (średnia jasność {}/255, {}% ciemnych cieni) — warto "
    "podnieść ekspozycję i cienie"};

constexpr Texts kHighlights = {
    "about {}% of highlights are near clipping — recovering highlights first will protect bright "
    "detail",
    "hay {}% de altas luces cerca del quemado — conviene recuperar altas luces antes de dar "
    "contraste",
    "{}% jasnych partii jest blisko przepalenia — warto najpierw odzyskać światła"};

constexpr Texts kBalanced = {"overall exposure is well balanced (mean luma {}/255)",
                             "la exposición general está bien equilibrada (luz media {}/255)",
                             "ogólna ekspozycja jest dobrze zbalansowana (średnia jasność {}/255)"};

constexpr Texts kWarm = {
    "there is a noticeable warm/yellow cast we can gently cool down in White Balance",
    "tiene una dominante cálida/amarillenta que podemos neutralizar un poco en Balance de Blancos",
    "widać ciepły/żółtawy zafarb, który możemy delikatnie schłodzić balansem bieli"};

constexpr Texts kCool = {
    "it leans slightly cool/blue; adding a touch of warmth will make tones feel more natural",
    "se nota un toque frío/azulado; subir un poco la calidez favorecería los tonos de piel",
    "zdjęcie jest lekko chłodne/niebieskawe — odrobina ciepła ożywi kolory i skórę"};

// The second slot follows the count without a space because both suffixes below bring their own.
constexpr Texts kFaces = {"I detect {} face(s){}", "detecto {} rostro(s){}",
                          "wykryłem {} twarz(e){}"};

constexpr Texts kGlareSuffix = {
    " with specular glasses glare we can reconstruct with LaMa AI",
    " con reflejo brillante en gafas que podemos limpiar con LaMa IA",
    " z wyraźnym odblaskiem na okularach, który możemy usunąć przez LaMa AI"};

constexpr Texts kRetouchSuffix = {
    " — we can do pore-preserving skin polish, natural eye clarity, and subtle under-eye lift",
    " — podemos suavizar piel conservando poros, iluminar ojos y equilibrar ojeras",
    " — możemy naturalnie wygładzić skórę z zachowaniem porów i rozświetlić oczy"};

// Slots: photo name, width, height, findings. The findings are fragments joined with semicolons,
// which is why the fragment texts above have no final period.
constexpr Texts kFinal = {
    "I inspected \"{}\" ({}×{}): {}. Tell me \"improve everything automatically\" to apply a "
    "balanced studio pass, or ask for any specific edit (lighting, portrait retouch, scene "
    "backdrop, or crop).",
    "He revisado «{}» ({}×{}): {}. Si quieres que aplique todo esto automáticamente con criterio "
    "de estudio, dime «mejora lo que creas conveniente» o pídeme cualquier cambio concreto (luz, "
    "piel, fondo, recorte).",
    "Sprawdziłem «{}» ({}×{}): {}. Jeśli chcesz, żebym zastosował te poprawki automatycznie, "
    "napisz «popraw wszystko według uznania» albo poproś o konkretny efekt (światło, portret, "
    "tło, kadr)."};

}  // namespace

// Samples at an even stride, so the cost hardly grows with the size of the photo; averages and
// percentages are taken over the samples. Expects four bytes per pixel in the order R, G, B, A,
// with no padding between rows.
PixelTelemetry measure_pixel_telemetry(const contracts::ImageRgba8& image) {
  PixelTelemetry t;
  const std::uint64_t pixels = std::uint64_t{image.width()} * image.height();
  const std::vector<std::uint8_t>& px = image.data();
  // An empty image would lead to a division by zero below and a short buffer to reads past its
  // end, so both return the default telemetry.
  if (pixels == 0 || px.size() < pixels * 4) return t;
  // Aims at about 8000 samples: 6000x4000 pixels give a step of 3000 and exactly 8000 samples.
  // Below 8000 pixels the division yields 0, and max raises it to 1 so that the loop still
  // advances.
  const std::uint64_t step = std::max<std::uint64_t>(1, pixels / 8000);
  // Rounded up to equal the number of loop passes, since pixel 0 is sampled too: 700000 pixels
  // with a step of 87 take 8046 passes.
  const std::uint64_t n = (pixels + step - 1) / step;
  double luma_sum = 0.0;
  double rb_sum = 0.0;
  std::uint64_t dark = 0;
  std::uint64_t blown = 0;
  for (std::uint64_t i = 0; i < pixels; i += step) {
    const std::uint8_t* p = &px[i * 4];
    // Rec. 601 luma weights. They add up to 1, so the result stays within 0..255; alpha is not
    // read.
    const double luma = 0.299 * p[0] + 0.587 * p[1] + 0.114 * p[2];
    if (luma < 28.0) ++dark;
    // One channel near the top is enough: pure red (255, 0, 0) counts as blown although its luma
    // is only about 76.
    if (p[0] >= 248 || p[1] >= 248 || p[2] >= 248) ++blown;
    luma_sum += luma;
    // Red minus blue, so warm pixels add and cool ones subtract: (200, 150, 120) adds 80.
    rb_sum += static_cast<double>(p[0]) - static_cast<double>(p[2]);
  }
  const double count = static_cast<double>(n);
  t.mean_luma = static_cast<float>(luma_sum / count);
  t.warm_rb_cast = static_cast<float>(rb_sum / count);
  t.dark_shadows = static_cast<float>(100.0 * static_cast<double>(dark) / count);
  t.blown_highlights = static_cast<float>(100.0 * static_cast<double>(blown) / count);
  return t;
}

// Absent values leave no stray separator: with only ISO 400 and aperture 2.8 the result is "ISO
// 400 · f/2.8". With nothing present it is empty, and describe_live_photo_state prints an empty
// summary as N/A.
std::string exif_summary(const std::optional<std::string>& camera_model,
                         const std::optional<std::string>& lens_model,
                         std::optional<std::uint32_t> iso, std::optional<float> aperture_f) {
  std::vector<std::string> parts;
  if (camera_model) parts.push_back(*camera_model);
  if (lens_model) parts.push_back(*lens_model);
  if (iso) parts.push_back("ISO " + std::to_string(*iso));
  if (aperture_f) parts.push_back("f/" + shortest(*aperture_f));
  return join(parts, " · ");
}

// The text is English whatever the user's language. The rules in build_chat_system_prompt refer to
// glasses_glare_detected and active_backdrop_present by name, so these keys must keep their
// spelling.
std::string describe_live_photo_state(const ChatPhotoContext& c,
                                      const contracts::PreviewAdjustments& a) {
  if (!c.photo_loaded) return "NO PHOTO LOADED YET.";
  // The values are views, some of them of temporary strings. Those live until the end of the
  // statement, which is enough because fill_slots copies them into its result.
  std::string out = fill_slots("ACTIVE PHOTO: '{}' ({}x{}, EXIF: '{}').",
                               {c.photo_name, std::to_string(c.width), std::to_string(c.height),
                                c.exif_summary.empty() ? "N/A" : c.exif_summary});
  out += '\n';
  out += fill_slots(
      "PIXEL TELEMETRY: mean_luma={}/255, dark_shadows={}%, blown_highlights={}%, "
      "warm_rb_cast={} (+warm/-cool).",
      {number("%.1f", c.mean_luma), number("%.1f", c.dark_shadows),
       number("%.1f", c.blown_highlights), number("%+.1f", c.warm_rb_cast)});
  out += '\n';
  out += fill_slots(
      "AI VISION: faces_detected={}, eyes_closed={}, glasses_glare_detected={}, "
      "subject_matte_ready={}, layers_count={}, active_backdrop_present={}, "
      "active_backdrop_rotation_deg={}, local_diffusion_installed={}.",
      {std::to_string(c.faces_detected), flag(c.eyes_closed), flag(c.glasses_glare_detected),
       flag(c.subject_matte_ready), std::to_string(c.layers_count), flag(c.active_backdrop_present),
       std::to_string(c.active_backdrop_rotation_deg), flag(c.local_diffusion_installed)});
  out += '\n';
  // Sliders that go both ways print with a sign, strengths without one. Exposure keeps two
  // decimals, as +0.35 would otherwise show as +0.
  out += fill_slots(
      "CURRENT SLIDERS: exposure={}, contrast={}, highlights={}, shadows={}, warmth={}, tint={}, "
      "vibrance={}, clarity={}, b&w={}, portrait_skin_smooth={}, portrait_eyes={}, "
      "portrait_teeth={}, portrait_glare={}, bokeh={}.",
      {number("%+.2f", a.exposure), number("%+.0f", a.contrast), number("%+.0f", a.highlights),
       number("%+.0f", a.shadows), number("%+.0f", a.warmth), number("%+.0f", a.tint),
       number("%+.0f", a.vibrance), number("%+.0f", a.clarity), flag(a.black_and_white),
       number("%.0f", a.ai_portrait.skin_smooth), number("%.0f", a.ai_portrait.eye_brighten),
       number("%.0f", a.ai_portrait.teeth_whiten),
       number("%.0f", a.ai_portrait.glasses_glare_remove),
       number("%.0f", a.ai_scene.bokeh_strength)});
  return out;
}

// Collects up to three fragments: exposure, color cast and faces. The exposure chain adds exactly
// one, so the findings slot of kFinal is never left without text.
std::string describe_photo_for_chat(std::string_view language, const ChatPhotoContext& c) {
  if (!c.photo_loaded) return std::string(pick(language, kNoPhoto));
  std::vector<std::string> fragments;
  // Darkness is tested first and hides the highlight test: mean luma 80 with 10% blown highlights
  // reports only the dark exposure.
  if (c.mean_luma < 92.0f) {
    fragments.push_back(fill_slots(pick(language, kDark),
                                   {number("%.0f", c.mean_luma), number("%.0f", c.dark_shadows)}));
  } else if (c.blown_highlights > 6.0f) {
    fragments.push_back(
        fill_slots(pick(language, kHighlights), {number("%.1f", c.blown_highlights)}));
  } else {
    fragments.push_back(fill_slots(pick(language, kBalanced), {number("%.0f", c.mean_luma)}));
  }
  // Values from -14 to 22, both included, count as neutral and add no fragment.
  if (c.warm_rb_cast > 22.0f) {
    fragments.emplace_back(pick(language, kWarm));
  } else if (c.warm_rb_cast < -14.0f) {
    fragments.emplace_back(pick(language, kCool));
  }
  // A detected glare replaces the retouch offer, so the face fragment carries one suggestion and
  // not both.
  if (c.faces_detected > 0) {
    fragments.push_back(
        fill_slots(pick(language, kFaces),
                   {std::to_string(c.faces_detected),
                    pick(language, c.glasses_glare_detected ? kGlareSuffix : kRetouchSuffix)}));
  }
  // A photo name that contains {} does not shift the other values, since inserted text is not
  // scanned again.
  return fill_slots(pick(language, kFinal), {c.photo_name, std::to_string(c.width),
                                             std::to_string(c.height), join(fragments, "; ")});
}

}  // namespace zavren::chat_assistant
