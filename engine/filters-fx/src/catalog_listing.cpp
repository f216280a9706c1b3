#include "zavren/contracts/json/writer.hpp"
#include "zavren/filters_fx/looks.hpp"

namespace zavren::filters_fx {

namespace {

void write_rgb(contracts::json::Writer& w, const Rgb8& c) {
  w.begin_array();
  for (std::uint8_t v : c) w.u64(v);
  w.end_array();
}

}  // namespace

std::string catalog_listing_json() {
  std::string out;
  out.reserve(128);
  contracts::json::Writer w(out);
  w.begin_object();
  w.plain_key("filters");
  w.begin_array();
  for (const LookPreset& look : look_presets()) {
    w.begin_object();
    w.plain_key("id");
    w.string(look.id);
    w.plain_key("category");
    w.string(look.category);
    w.plain_key("name");
    w.begin_object();
    w.plain_key("en");
    w.string(look.name.en);
    w.plain_key("es");
    w.string(look.name.es);
    w.plain_key("pl");
    w.string(look.name.pl);
    w.end_object();
    w.plain_key("tags");
    w.string(look.tags);
    w.plain_key("swatchA");
    write_rgb(w, look.swatch_a);
    w.plain_key("swatchB");
    write_rgb(w, look.swatch_b);
    w.plain_key("defaultIntensity");
    w.f32(look.default_intensity);
    w.end_object();
  }
  w.end_array();
  w.plain_key("effects");
  w.begin_array();
  w.end_array();
  w.end_object();
  return out;
}

}  // namespace zavren::filters_fx
