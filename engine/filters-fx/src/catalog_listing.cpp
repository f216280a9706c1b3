#include "zavren/contracts/json/writer.hpp"
#include "zavren/filters_fx/effects.hpp"
#include "zavren/filters_fx/looks.hpp"

namespace zavren::filters_fx {

namespace {

void write_rgb(contracts::json::Writer& w, const Rgb8& c) {
  w.begin_array();
  for (std::uint8_t v : c) w.u64(v);
  w.end_array();
}

void write_name(contracts::json::Writer& w, const LocalizedName& name) {
  w.plain_key("name");
  w.begin_object();
  w.plain_key("en");
  w.string(name.en);
  w.plain_key("es");
  w.string(name.es);
  w.plain_key("pl");
  w.string(name.pl);
  w.end_object();
}

}  // namespace

std::string catalog_listing_json() {
  std::string out;
  out.reserve(128);
  contracts::json::Writer w(out);
  // The members a look and an effect have alike; the object is left open for the effect's own.
  const auto write_shared_members = [&](const auto& preset) {
    w.begin_object();
    w.plain_key("id");
    w.string(preset.id);
    w.plain_key("category");
    w.string(preset.category);
    write_name(w, preset.name);
    w.plain_key("tags");
    w.string(preset.tags);
    w.plain_key("swatchA");
    write_rgb(w, preset.swatch_a);
    w.plain_key("swatchB");
    write_rgb(w, preset.swatch_b);
    w.plain_key("defaultIntensity");
    w.f32(preset.default_intensity);
  };
  w.begin_object();
  w.plain_key("filters");
  w.begin_array();
  for (const LookPreset& look : look_presets()) {
    write_shared_members(look);
    w.end_object();
  }
  w.end_array();
  w.plain_key("effects");
  w.begin_array();
  for (const FxPreset& fx : fx_presets()) {
    write_shared_members(fx);
    w.plain_key("defaultPosX");
    w.f32(fx.default_pos_x);
    w.plain_key("defaultPosY");
    w.f32(fx.default_pos_y);
    w.plain_key("defaultScale");
    w.f32(fx.default_scale);
    w.plain_key("defaultAngleDeg");
    w.f32(fx.default_angle_deg);
    w.plain_key("defaultSeed");
    w.u64(fx.default_seed);
    w.plain_key("hasPosition");
    w.boolean(fx.has_position);
    w.plain_key("hasAngle");
    w.boolean(fx.has_angle);
    w.end_object();
  }
  w.end_array();
  w.end_object();
  return out;
}

}  // namespace zavren::filters_fx
