// An adjustments record in which every develop section is active, of the size a real edit
// reaches (several masks with painted strokes, dodge and burn, heal spots, liquify, magic erase
// and effect layers). Every value lies in its range, so sanitizing leaves the record unchanged.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <vector>

#include "zavren/contracts/json/codec.hpp"
#include "zavren/contracts/json/value.hpp"
#include "zavren/contracts/preview_adjustments.hpp"

namespace zavren::contracts::test {

// A brush path of `n` points across the image, starting at (x0, y0).
inline std::vector<std::array<float, 2>> sample_path(std::size_t n, float x0, float y0) {
  std::vector<std::array<float, 2>> points;
  points.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    // The step is fixed at 1/64, so a longer path reaches further instead of getting denser. With
    // n = 24 the last s is 23/64, about 0.36, which moves x by about 0.18 and y by about 0.09: a
    // path from (0.2, 0.3) ends near (0.38, 0.39). Choose n and the start so that the end stays
    // within 0 to 1.
    const float s = static_cast<float>(i) / 64.0f;
    points.push_back({x0 + s * 0.5f, y0 + s * 0.25f});
  }
  return points;
}

// Starts from a default record and overwrites members section by section, so whatever is not
// assigned here keeps its default. The values are constants or follow from loop counters, which
// makes two calls give equal records. A value added here must lie in its member's range, or
// sanitizing would change the record.
inline PreviewAdjustments active_adjustments() {
  PreviewAdjustments a;
  a.exposure = 0.35f;
  a.warmth = 12.0f;
  a.tint = -4.5f;
  a.contrast = 18.0f;
  a.highlights = -42.0f;
  a.shadows = 31.0f;
  a.whites = 8.0f;
  a.blacks = -12.0f;
  a.vibrance = 15.0f;
  a.saturation = -6.0f;
  a.clarity = 10.0f;
  a.texture = 5.5f;
  a.dehaze = 7.0f;
  a.vignette = -20.0f;
  a.grain = 14.0f;
  a.black_and_white = true;

  // Points are listed by rising x and run from x = 0 to x = 1; the end points may still lift or
  // lower y, as red and blue do.
  a.tone_curves.rgb = {{0.0f, 0.0f}, {0.25f, 0.2f}, {0.5f, 0.55f}, {0.75f, 0.82f}, {1.0f, 1.0f}};
  a.tone_curves.red = {{0.0f, 0.02f}, {0.5f, 0.52f}, {1.0f, 0.98f}};
  a.tone_curves.green = {{0.0f, 0.0f}, {0.4f, 0.38f}, {1.0f, 1.0f}};
  a.tone_curves.blue = {{0.0f, 0.05f}, {0.6f, 0.58f}, {1.0f, 0.95f}};

  a.hsl.orange = {-4.0f, -8.0f, 6.0f};
  a.hsl.blue = {10.0f, -15.0f, -5.0f};
  a.hsl.green = {12.0f, -20.0f, 0.0f};
  a.color_wheels.shadows = {210.0f, 8.0f, -3.0f};
  a.color_wheels.highlights = {40.0f, 6.0f, 2.0f};

  a.optics.rotation_deg = 1.5f;
  a.optics.lens_distortion = -4.0f;
  a.optics.crop_aspect = CropAspect::Ratio4x5;
  // Offset plus size stays below 1 on both axes: 0.05 + 0.8 and 0.1 + 0.75 both give 0.85.
  a.optics.crop_x = 0.05f;
  a.optics.crop_y = 0.1f;
  a.optics.crop_w = 0.8f;
  a.optics.crop_h = 0.75f;

  a.color_match.enabled = true;
  a.color_match.reference_path = "/photos/session/reference.jpg";
  a.color_match.reference_name = "reference.jpg";
  a.color_match.target_mean_lab = {62.5f, 4.25f, 11.0f};
  a.color_match.target_std_lab = {18.0f, 7.5f, 9.0f};
  a.color_match.strength = 60.0f;

  // Positional values depend on the declaration order: enabled, low_smooth, pore_preserve,
  // texture_detail, radius, skin_only. Reordering the struct's float members would still compile
  // but silently move these numbers to other sliders.
  a.freq_sep = {true, 35.0f, 85.0f, -10.0f, 8.0f, true};
  // Also positional: after the switch come redness_reduce, jaundice_reduce, green_bounce_fix,
  // shine_reduce, tone_unify and skin_warmth. The last has the narrower range of -30 to 30.
  a.skin_lab = {true, 20.0f, 5.0f, 0.0f, 15.0f, 25.0f, 3.0f};

  {
    ManualMask brush;
    brush.id = "mask-1718000000001";
    brush.name = "Face";
    brush.strokes.push_back({sample_path(24, 0.2f, 0.3f), 0.05f, 0.6f, 0.9f, false, true});
    brush.strokes.push_back({sample_path(24, 0.4f, 0.2f), 0.03f, 0.5f, 0.7f, true, false});
    brush.adjustments.exposure = 0.4f;
    brush.adjustments.skin_smooth = 25.0f;
    ManualMask sky;
    sky.id = "mask-1718000000002";
    sky.name = "Sky";
    sky.kind = MaskKind::LinearGradient;
    sky.start = {0.5f, 0.0f};
    sky.end = {0.5f, 0.45f};
    sky.adjustments.highlights = -30.0f;
    sky.adjustments.saturation = 12.0f;
    ManualMask subject;
    subject.id = "mask-1718000000003";
    subject.name = "Subject";
    subject.kind = MaskKind::RadialGradient;
    subject.inverted = true;
    subject.opacity = 70.0f;
    subject.center = {0.45f, 0.4f};
    subject.adjustments.exposure = -0.3f;
    subject.adjustments.clarity = 8.0f;
    a.manual_masks.show_overlay = true;
    // Must equal the id of one of the masks stored below; here it is the brush mask.
    a.manual_masks.active_mask_id = "mask-1718000000001";
    // The braced list copies the three masks, so they have to be complete by now; later changes to
    // the locals would not reach the record.
    a.manual_masks.masks = {brush, sky, subject};
  }

  a.dodge_burn.global_opacity = 80.0f;
  for (int i = 0; i < 4; ++i) {
    DodgeBurnStroke s;
    // Starting the suffix at 10 keeps it two digits long, so the ids run from db-1718000000010 to
    // db-1718000000013 and stay distinct.
    s.id = "db-17180000000" + std::to_string(10 + i);
    s.mode = i % 2 == 0 ? DodgeBurnMode::Dodge : DodgeBurnMode::Burn;
    // The cast relies on 0, 1 and 2 being enumerators of TonalRange. The four strokes get 0, 1, 2
    // and 0 again, while the mode alternates.
    s.range = static_cast<TonalRange>(i % 3);
    s.points = sample_path(16, 0.1f + 0.1f * static_cast<float>(i), 0.5f);
    s.flow = 18.0f + static_cast<float>(i);
    a.dodge_burn.strokes.push_back(s);
  }

  for (int i = 0; i < 6; ++i) {
    HealSpot s;
    s.id = "heal-17180000000" + std::to_string(20 + i);
    // Spots 0 and 3 are clones and the other four heal, so the list holds both kinds.
    s.mode = i % 3 == 0 ? HealMode::Clone : HealMode::Heal;
    s.target_x = 0.3f + 0.05f * static_cast<float>(i);
    s.target_y = 0.4f;
    // Only clone spots get a source position; the healing ones keep the default source members.
    if (s.mode == HealMode::Clone) {
      s.source_x = 0.2f;
      s.source_y = 0.45f;
    }
    // Small enough for the area limit on heal spots: a spot of radius 0.2 counts as 0.16 squares,
    // so one of 0.02 counts as 0.0016, and six come to about 0.01 of the 16 allowed.
    s.radius = 0.02f;
    a.heal_clone.spots.push_back(s);
  }

  for (int i = 0; i < 3; ++i) {
    LiquifyStroke s;
    s.id = "liq-17180000000" + std::to_string(30 + i);
    // One stroke for each of the tool values 0, 1 and 2; the cast relies on the enum having them.
    s.mode = static_cast<LiquifyToolMode>(i);
    s.points = sample_path(12, 0.35f, 0.25f + 0.1f * static_cast<float>(i));
    s.strength = 30.0f;
    a.manual_liquify.strokes.push_back(s);
  }
  for (int i = 0; i < 2; ++i) {
    FreezeStroke s;
    s.id = "frz-17180000000" + std::to_string(40 + i);
    s.points = sample_path(8, 0.6f, 0.2f);
    // Both strokes follow the same path; the first freezes and the second thaws.
    s.thaw = i == 1;
    a.manual_liquify.freeze_strokes.push_back(s);
  }
  a.manual_liquify.show_freeze_overlay = true;

  a.denoise = {true, 25.0f, 40.0f, 70.0f, 10.0f};
  a.edge_expand = {true, 5.0f, 5.0f, 10.0f, 10.0f, 60.0f};

  a.ai_portrait.enabled = true;
  a.ai_portrait.target_person_index = 0;
  a.ai_portrait.blemish_remove = 40.0f;
  a.ai_portrait.skin_smooth = 30.0f;
  a.ai_portrait.eye_brighten = 20.0f;
  a.ai_portrait.teeth_whiten = 15.0f;
  a.ai_portrait.subtle_makeup = 10.0f;

  a.ai_posture_clothes.enabled = true;
  a.ai_posture_clothes.level_shoulders = -6.0f;
  a.ai_posture_clothes.waist_sculpt = 12.0f;
  a.ai_posture_clothes.height_stretch = 4.0f;
  a.ai_posture_clothes.dewrinkle_clothes = 35.0f;

  a.ai_scene.enabled = true;
  a.ai_scene.bokeh_strength = 45.0f;
  a.ai_scene.bg_exposure = -0.5f;
  a.ai_scene.bg_replace_preset = BgReplacePreset::SolidColor;
  a.ai_scene.bg_replace_custom_rgb = {240, 236, 228};
  a.ai_scene.relight_strength = 25.0f;
  for (int i = 0; i < 2; ++i) {
    MagicEraseStroke s;
    s.id = "erase-17180000000" + std::to_string(50 + i);
    s.points = sample_path(10, 0.7f, 0.6f + 0.1f * static_cast<float>(i));
    a.ai_scene.magic_erase_strokes.push_back(s);
  }

  a.optics_profile.enabled = true;
  a.optics_profile.selected_camera_id = "sony-ilce-7m4";
  a.optics_profile.selected_lens_id = "sony-fe-24-70-f2.8-gm-ii";
  a.optics_profile.focal_length_override_mm = 35.0f;
  a.optics_profile.defringe_purple = 20.0f;
  a.optics_profile.camera_profile = CameraColorProfile::CameraPortrait;

  a.filters_fx.filter.filter_id = "film-portra-400";
  a.filters_fx.filter.intensity = 70.0f;
  for (int i = 0; i < 4; ++i) {
    ActiveEffectLayer layer;
    layer.uid = "fx-" + std::to_string(i + 1);
    layer.effect_id = i % 2 == 0 ? "light-leak-warm" : "lens-flare-anamorphic";
    layer.intensity = 50.0f + 5.0f * static_cast<float>(i);
    layer.pos_x = 0.15f * static_cast<float>(i + 1);
    // Gives -30, -10, 10 and 30 degrees, so both signs occur.
    layer.angle_deg = -30.0f + 20.0f * static_cast<float>(i);
    layer.seed = 1000u + static_cast<std::uint32_t>(i);
    a.filters_fx.effects.push_back(layer);
  }
  return a;
}

// `tree` with every number that was written as a float (with a fraction or an exponent) replaced
// by `v`. Integer members (counts, seeds, colour bytes, indices) are left alone.
inline json::Value replace_floats(const json::Value& tree, double v) {
  // Depends on the writer giving whole floats a fraction, as in 82.0; without it they would parse
  // as integers and be skipped.
  if (const json::Number* n = tree.as_number()) {
    return n->kind == json::Number::Kind::Float ? json::Value(json::Number::from_float(v)) : tree;
  }
  if (const json::Value::Array* items = tree.as_array()) {
    json::Value::Array out;
    for (const json::Value& item : *items) out.push_back(replace_floats(item, v));
    return json::Value(std::move(out));
  }
  if (const json::Value::Object* members = tree.as_object()) {
    json::Value::Object out;
    // Keys and their order are kept; only the values are rebuilt.
    for (const auto& [key, value] : *members) out.emplace_back(key, replace_floats(value, v));
    return json::Value(std::move(out));
  }
  // Strings, booleans and null come back unchanged.
  return tree;
}

// `a` with every float member, at every depth and in every list element, set to `v` (NaN and
// infinities included, which no JSON text can carry).
inline PreviewAdjustments with_every_float(const PreviewAdjustments& a, double v) {
  // `a` itself must be finite: a NaN or infinity in it would be written as null, which is no
  // number and would not be replaced. An empty list offers no elements to set, so pass a record
  // with filled lists, such as active_adjustments().
  json::Value tree = json::Value::parse(json::to_json_text(a)).value();
  // Reads from the tree rather than from text, and reading does not clamp, so `v` arrives as
  // given. The list limits still apply: with a huge `v` the six sample spots count as the largest
  // radius, 6 * 0.16 = 0.96 squares, well under 16.
  return json::read_json_value<PreviewAdjustments>(replace_floats(tree, v)).value();
}

}  // namespace zavren::contracts::test
