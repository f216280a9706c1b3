// Posture and clothes, body sculpting, studio relighting and the two scene rescues.
#include "parse_context.hpp"

namespace zavren::prompt_assistant::detail {

namespace {

// A posture or sculpt intent: the posture tool on with the background repair behind the body.
void reshape(ParseState& s, float& member, float amount, float lo, float hi, std::string label) {
  s.a.ai_posture_clothes.enabled = true;
  s.a.ai_posture_clothes.bg_repair_enabled = true;
  member = clamp_to(member + amount, lo, hi);
  s.add_label(std::move(label));
  s.needs_ai = true;
}

void posture_intents(const Clause& c, ParseState& s) {
  const std::string_view t = c.text;
  const float k = c.k;
  contracts::AiPostureClothesSettings& b = s.a.ai_posture_clothes;
  if (has(t, {"hombro", "shoulder", "ramion", "bark"})) {
    reshape(s, b.level_shoulders, 70.0f * k, -100.0f, 100.0f, "AI Level Shoulders (BG-Repair On)");
  }
  if (has(t, {"endereza cabeza", "cabeza recta", "straighten head", "wyprostuj glow"})) {
    reshape(s, b.straighten_head, 65.0f * k, -100.0f, 100.0f, "AI Straighten Head Posture");
  }
  if (has(t, {"plancha", "arrugas", "vestido", "camisa", "traje", "ropa", "dewrinkle", "iron",
              "wrinkle", "wyprasuj", "zagniecen", "sukienk"})) {
    b.enabled = true;
    raise_to(b.dewrinkle_clothes, 68.0f * k, 95.0f);
    b.dewrinkle_preserve_lace = 86.0f;
    s.add_label("AI Garment De-Wrinkle (Preserve Lace)");
    s.needs_ai = true;
  }
  // The sculpts never reshape a child.
  if (b.child_safe_mode) return;
  if (has(t, {"cintura", "waist", "tali"})) {
    reshape(s, b.waist_sculpt, 38.0f * k, -100.0f, 100.0f, "AI Waist Sculpt (BG-Repair On)");
  }
  if (has(t, {"brazos", "arms", "ramiona"})) {
    reshape(s, b.arms_sculpt, 34.0f * k, -100.0f, 100.0f, "AI Arms Sculpt (BG-Repair On)");
  }
  if (has(t, {"caderas", "hips", "biodr"})) {
    reshape(s, b.hips_sculpt, 34.0f * k, -100.0f, 100.0f, "AI Hips Sculpt (BG-Repair On)");
  }
  if (has(t, {"piernas", "mas alt", "estira altura", "taller", "height", "wzrost", "nogi"})) {
    reshape(s, b.height_stretch, 24.0f * k, -50.0f, 50.0f, "AI Lower-Body Proportion Stretch");
  }
  if (has(t, {"mandibula", "papada", "jawline", "zuchw"})) {
    b.enabled = true;
    b.bg_repair_enabled = true;
    raise_to(b.jawline_sculpt, 42.0f * k, 85.0f);
    s.add_label("AI Subtle Jawline Sculpt");
    s.needs_ai = true;
  }
}

void scene_intents(const Clause& c, ParseState& s) {
  const std::string_view t = c.text;
  const float k = c.k;
  contracts::AiSceneSettings& scene = s.a.ai_scene;
  if (has(t, {"relight", "reilumina", "luz de estudio", "ilumina el rostro", "ilumina la cara",
              "ilumina al sujeto", "ilumina sujeto", "studio key light", "softbox", "doswietl"})) {
    scene.enabled = true;
    raise_to(scene.relight_strength, 54.0f * k, 92.0f);
    if (has(t, {"derecha", "right", "praw"})) {
      scene.relight_angle_deg = 48.0f;
    } else if (has(t, {"izquierda", "left", "lew"})) {
      scene.relight_angle_deg = -48.0f;
    } else if (has(t, {"frente", "frontal", "front"})) {
      scene.relight_angle_deg = 0.0f;
    }
    s.add_label("3D Surface-Normal Studio Relighting");
    s.needs_ai = true;
  }
  if (has(t, {"nocturn", "iglesia", "night rescue", "high iso", "iso alto", "nocn"})) {
    scene.enabled = true;
    raise_to(scene.night_rescue_strength, 65.0f * k, 95.0f);
    s.add_label("Night ISO 6400\u201312800 Deep Rescue");
  }
  if (has(t, {"deblur", "trepidacion", "movida", "motion blur", "desenfocada", "poruszon"})) {
    scene.enabled = true;
    raise_to(scene.deblur_strength, 58.0f * k, 95.0f);
    s.add_label("Optical Micro-Motion Deblur");
  }
}

}  // namespace

void apply_body_intents(const Clause& c, ParseState& s) {
  posture_intents(c, s);
  scene_intents(c, s);
}

}  // namespace zavren::prompt_assistant::detail
