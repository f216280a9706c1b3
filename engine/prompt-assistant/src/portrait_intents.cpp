// Portrait depth blur, the child-safe mode, skin retouching and the face details: nearly all
// switch the portrait retouch on and raise one of its amounts through the face masks.
#include <fmt/format.h>

#include "parse_context.hpp"

namespace zavren::prompt_assistant::detail {

namespace {

// An intent of the portrait retouch: switches it on, adds the label and needs the analysis.
void portrait(ParseState& s, std::string label) {
  s.a.ai_portrait.enabled = true;
  s.add_label(std::move(label));
  s.needs_ai = true;
}

void skin_intents(const Clause& c, ParseState& s) {
  const std::string_view t = c.text;
  const float k = c.k;
  contracts::AiPortraitSettings& p = s.a.ai_portrait;
  if (has(t, {"bokeh", "efecto retrato", "portrait mode", "shallow depth"})) {
    s.a.ai_scene.enabled = true;
    raise_to(s.a.ai_scene.bokeh_strength, 65.0f * k, 96.0f);
    s.add_label(fmt::format("3D Optical Bokeh ({:.0f}%)", s.a.ai_scene.bokeh_strength));
    s.needs_ai = true;
  }
  if (has(t, {"bebe", "recien nacido", "nino", "nina", "infantil", "baby", "newborn", "child",
              "kid", "dzieck", "niemowl"})) {
    p.child_safe_mode = true;
    p.protect_freckles = true;
    p.preserve_pores = 90.0f;
    s.a.ai_posture_clothes.child_safe_mode = true;
    s.a.skin_lab.enabled = true;
    raise_to(s.a.skin_lab.redness_reduce, 35.0f * k, 75.0f);
    raise_to(s.a.skin_lab.jaundice_reduce, 28.0f * k, 70.0f);
    portrait(s, "Child-Safe Natural Mode + Newborn Skin Calm");
  }
  if (has(t, {"piel", "skin", "skor", "cara", "rostro", "face", "twarz"}) &&
      has(t, {"suaviz", "suave", "retoca", "retouch", "smooth", "soften", "wygladz", "gladk",
              "retusz"})) {
    raise_to(p.skin_smooth, 48.0f * k, 85.0f);
    if (has(t, {"poros", "natural", "textura", "pores", "texture", "pory"})) {
      p.preserve_pores = 90.0f;
    }
    portrait(
        s, fmt::format("AI Skin Smooth ({:.0f}%, Pores {:.0f}%)", p.skin_smooth, p.preserve_pores));
  }
  if (has(t, {"separacion de frecuencias", "frequency separation", "separacja czestotliwosci"})) {
    s.a.freq_sep.enabled = true;
    raise_to(s.a.freq_sep.low_smooth, 50.0f * k, 90.0f);
    s.add_label("GPU Frequency Separation (0% AI)");
  }
  if (has(t, {"acne", "granos", "granitos", "manchas", "imperfecciones", "espinillas", "blemish",
              "pimple", "spot", "tradzik", "pryszcz", "niedoskonalosc"})) {
    raise_to(p.blemish_remove, 62.0f * k, 95.0f);
    portrait(s, "AI Blemish & Acne Removal");
  }
  if (has(t, {"pecas", "freckle", "pieg"})) {
    if (c.negated) {
      p.protect_freckles = false;
      p.blemish_remove = std::max(p.blemish_remove, 55.0f * k);
      portrait(s, "Reduce Freckles");
    } else {
      p.protect_freckles = true;
      portrait(s, "Protect Natural Freckles");
    }
  }
  if (has(t, {"dodge", "burn", "volumen facial", "esculpe rostro", "contorno facial"})) {
    raise_to(p.auto_dodge_burn, 44.0f * k, 90.0f);
    portrait(s, "Auto Facial Dodge & Burn");
  }
  if (has(t, {"rojec", "rojez", "redness", "zaczerwien"})) {
    raise_to(p.redness_reduce, 52.0f * k, 95.0f);
    portrait(s, "Neutralize Skin Redness");
  }
  if (has(t, {"ictericia", "piel amarilla", "jaundice", "zoltaczk"})) {
    s.a.skin_lab.enabled = true;
    raise_to(s.a.skin_lab.jaundice_reduce, 52.0f * k, 95.0f);
    s.add_label("Reduce Yellow/Jaundice Skin Cast");
  }
  if (has(t, {"rebote verde", "piel verde", "green bounce", "zielony zafarb"})) {
    s.a.skin_lab.enabled = true;
    raise_to(s.a.skin_lab.green_bounce_fix, 58.0f * k, 95.0f);
    s.add_label("Neutralize Green Skin Bounce");
  }
  const bool eye_word = has(t, {"ojo", "mirada", "eye", "oczy", "catchlight"});
  if (has(t, {"grasa", "oily", "shine", "swiecen", "quita brillo", "sin brillo", "elimina brillo",
              "brillos"}) ||
      (has(t, {"brillo", "blys"}) && !eye_word)) {
    raise_to(p.shine_remove, 58.0f * k, 95.0f);
    portrait(s, "Remove Facial Oil Shine");
  }
  if (has(t, {"cuello", "unifica piel", "neck", "szyj"})) {
    raise_to(p.unify_face_neck, 55.0f * k, 95.0f);
    portrait(s, "Unify Face & Neck Skin Tone");
  }
}

void face_detail_intents(const Clause& c, ParseState& s) {
  const std::string_view t = c.text;
  const float k = c.k;
  contracts::AiPortraitSettings& p = s.a.ai_portrait;
  if (has(t, {"ojos", "mirada", "iris", "eyes", "eye ", "oczy", "oczu", "spojrzen"})) {
    raise_to(p.eye_sharpen, 38.0f * k, 80.0f);
    raise_to(p.eye_brighten, 45.0f * k, 85.0f);
    raise_to(p.eye_catchlights, 36.0f * k, 80.0f);
    if (has(t, {"vena", "rojos", "red vein", "zylk"}))
      raise_to(p.red_vein_remove, 65.0f * k, 100.0f);
    portrait(s, "AI Eye Brighten, Sharpen & Catchlights");
  }
  if (has(t, {"ojeras", "bolsas", "dark circle", "under eye", "cienie pod ocz", "worki pod ocz"})) {
    raise_to(p.dark_circles_reduce, 58.0f * k, 95.0f);
    portrait(s, "Reduce Under-Eye Dark Circles");
  }
  if (has(t, {"gafas", "lentes", "anteojos", "glasses", "glare", "okular", "odblask"})) {
    raise_to(p.glasses_glare_remove, 72.0f * k, 100.0f);
    portrait(s, "Remove Eyeglasses Lens Glare");
  }
  if (has(t, {"dientes", "sonrisa", "teeth", "smile", "zeb"})) {
    raise_to(p.teeth_whiten, 52.0f * k, 90.0f);
    portrait(s, "Natural Teeth Whitening");
  }
  if (has(t, {"labios", "lips", "usta", "ust "})) {
    raise_to(p.lip_enhance, 44.0f * k, 85.0f);
    portrait(s, "Lip Hydration & Natural Color");
  }
  if (has(t, {"pelos sueltos", "cabellos sueltos", "flyaway", "stray hair", "kosmyk",
              "odstajace wlos"})) {
    raise_to(p.flyaway_hair_reduce, 60.0f * k, 95.0f);
    portrait(s, "Reduce Flyaway Hairs");
  }
  if (!p.child_safe_mode && has(t, {"maquillaje", "makeup", "makijaz"})) {
    raise_to(p.subtle_makeup, 38.0f * k, 85.0f);
    portrait(s, "Subtle Adult Studio Makeup");
  }
}

}  // namespace

void apply_portrait_intents(const Clause& c, ParseState& s) {
  skin_intents(c, s);
  face_detail_intents(c, s);
}

}  // namespace zavren::prompt_assistant::detail
