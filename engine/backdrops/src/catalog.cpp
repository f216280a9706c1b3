// The backdrop gallery: the built-in entries and the pictures of a chosen folder.
#include <array>
#include <string>
#include <string_view>
#include <system_error>

#include "zavren/backdrops/backdrops.hpp"
#include "zavren/contracts/utf8.hpp"

namespace zavren::backdrops {

namespace {

using S = ProceduralBackdropStyle;

// One row of the built-in table. It holds views of string literals and plain values so the table
// can be constexpr; list_builtin_backdrops makes the owning copies. Rows are filled by position,
// so swapping primary and accent here would still compile and silently exchange the colours of all
// entries.
struct Builtin {
  std::string_view id;
  std::string_view name;
  // Take the category from this field, not from the id's prefix: st_brick_warm is "urban". The
  // folder scan adds "custom" to the categories used here.
  std::string_view category;
  S style;
  std::array<std::uint8_t, 3> primary;
  std::array<std::uint8_t, 3> accent;
  // Differs in every row, so entries that share a style still have different seeds.
  std::uint32_t seed;
};

// Row order is the order of the gallery, and it is not strictly grouped by category. The size is
// written out: an extra row fails to compile, but a missing one leaves an entry with an empty id
// at the end, so change the number together with the rows.
constexpr std::array<Builtin, 38> kBuiltins = {{
    {"st_om_charcoal",
     "Old Masters Charcoal",
     "studio",
     S::OldMastersCanvas,
     {38, 38, 40},
     {112, 108, 102},
     11},
    {"st_om_mocha",
     "Old Masters Warm Mocha",
     "studio",
     S::OldMastersCanvas,
     {66, 48, 38},
     {168, 134, 102},
     12},
    {"st_om_olive",
     "Old Masters Olive Sage",
     "studio",
     S::OldMastersCanvas,
     {46, 56, 44},
     {126, 140, 114},
     13},
    {"st_om_navy",
     "Old Masters Deep Navy",
     "studio",
     S::OldMastersCanvas,
     {22, 34, 56},
     {84, 112, 148},
     14},
    {"st_om_burgundy",
     "Old Masters Royal Burgundy",
     "studio",
     S::OldMastersCanvas,
     {68, 22, 30},
     {156, 78, 86},
     15},
    {"st_om_cream",
     "Fine Art Cream Canvas",
     "studio",
     S::OldMastersCanvas,
     {218, 208, 194},
     {244, 238, 226},
     16},
    {"st_muslin_grey",
     "Studio Muslin Slate",
     "studio",
     S::CrushedMuslin,
     {72, 74, 78},
     {142, 144, 148},
     21},
    {"st_muslin_sand",
     "Studio Muslin Desert Sand",
     "studio",
     S::CrushedMuslin,
     {168, 146, 122},
     {224, 206, 184},
     22},
    {"st_muslin_rose",
     "Newborn Blush Muslin",
     "studio",
     S::CrushedMuslin,
     {196, 162, 166},
     {238, 218, 220},
     23},
    {"st_cyc_black",
     "Cyclorama Pure Black Spot",
     "studio",
     S::CycloramaSpotlight,
     {6, 6, 6},
     {42, 42, 44},
     31},
    {"st_cyc_white",
     "Cyclorama High-Key White",
     "studio",
     S::CycloramaSpotlight,
     {242, 242, 242},
     {255, 255, 255},
     32},
    {"st_cyc_gold",
     "Cyclorama Champagne Glow",
     "studio",
     S::CycloramaSpotlight,
     {42, 34, 24},
     {216, 174, 99},
     33},
    {"st_window_warm",
     "Window Sunbeams Loft",
     "studio",
     S::VenetianWindowLight,
     {74, 62, 52},
     {236, 208, 166},
     41},
    {"st_window_cool",
     "Minimalist Daylight Window",
     "studio",
     S::VenetianWindowLight,
     {148, 154, 162},
     {242, 244, 248},
     42},
    {"st_concrete",
     "Editorial Concrete Studio",
     "studio",
     S::ConcreteLoft,
     {92, 92, 94},
     {156, 156, 158},
     51},
    {"st_brick_warm", "Urban Brick Loft", "urban", S::BrickLoft, {118, 62, 48}, {186, 128, 96}, 61},
    {"st_wood_newborn",
     "Warm Oak Studio Floor",
     "studio",
     S::WarmWoodStudio,
     {104, 74, 48},
     {174, 134, 92},
     71},
    {"pk_spring_green",
     "Spring Park Sun Bokeh",
     "park",
     S::ParkFoliageBokeh,
     {34, 74, 38},
     {198, 224, 118},
     81},
    {"pk_emerald_forest",
     "Deep Emerald Woodland",
     "park",
     S::ParkFoliageBokeh,
     {22, 54, 34},
     {114, 172, 108},
     82},
    {"pk_meadow_bloom",
     "Flower Meadow Dream",
     "park",
     S::ParkFoliageBokeh,
     {64, 96, 52},
     {238, 186, 196},
     83},
    {"pk_autumn_gold",
     "Golden Autumn Park",
     "park",
     S::AutumnParkGolden,
     {122, 64, 24},
     {242, 176, 64},
     91},
    {"pk_autumn_maple",
     "Crimson Maple Avenue",
     "park",
     S::AutumnParkGolden,
     {128, 36, 26},
     {236, 136, 62},
     92},
    {"ub_night_gold",
     "European Street Night Bokeh",
     "urban",
     S::CityNightBokeh,
     {14, 18, 32},
     {246, 194, 98},
     101},
    {"ub_neon_cinema",
     "Cinema City Lights",
     "urban",
     S::CityNightBokeh,
     {18, 22, 42},
     {116, 196, 238},
     102},
    {"ub_paris_cafe",
     "Warm Bistro Evening",
     "urban",
     S::CityNightBokeh,
     {32, 22, 18},
     {238, 168, 92},
     103},
    {"ub_tunnel_sodium",
     "Night Tunnel (Warm Lights)",
     "urban",
     S::NightTunnelLights,
     {12, 16, 24},
     {248, 176, 82},
     151},
    {"ub_tunnel_cyan",
     "Night Tunnel (Cyan & Amber)",
     "urban",
     S::NightTunnelLights,
     {10, 20, 32},
     {96, 218, 244},
     152},
    {"ub_neon_rain",
     "Rainy Neon Street Night",
     "urban",
     S::NeonRainyStreet,
     {14, 12, 28},
     {236, 86, 168},
     153},
    {"pk_forest_rays",
     "Sunlit Forest God-Rays",
     "park",
     S::SunlitForestPath,
     {18, 44, 24},
     {246, 208, 118},
     154},
    {"bc_golden_hour",
     "Golden Sunset Beach",
     "beach",
     S::SunsetBeachGlow,
     {42, 62, 92},
     {248, 162, 84},
     111},
    {"bc_pastel_coast",
     "Pastel Ocean Horizon",
     "beach",
     S::SunsetBeachGlow,
     {98, 132, 168},
     {246, 192, 198},
     112},
    {"ev_christmas_gold",
     "Christmas Warm Fairy Lights",
     "events",
     S::ChristmasWarmLights,
     {28, 18, 14},
     {250, 206, 104},
     121},
    {"ev_christmas_pine",
     "Holiday Pine & Sparkle",
     "events",
     S::ChristmasWarmLights,
     {18, 44, 28},
     {244, 192, 96},
     122},
    {"ev_wedding_ivory",
     "Wedding Ivory Floral Arch",
     "events",
     S::WeddingFloralArch,
     {212, 204, 196},
     {250, 242, 234},
     131},
    {"ev_wedding_rose",
     "Romantic Rose Garden",
     "events",
     S::WeddingFloralArch,
     {82, 98, 72},
     {244, 196, 206},
     132},
    {"cp_office_glass",
     "Modern Glass Office (LinkedIn)",
     "corporate",
     S::CorporateOfficeGlass,
     {52, 66, 82},
     {186, 204, 218},
     141},
    {"cp_exec_warm",
     "Executive Wood & Glass",
     "corporate",
     S::CorporateOfficeGlass,
     {66, 56, 48},
     {198, 184, 164},
     142},
    {"cp_arch_minimal",
     "Architectural Neutral Grey",
     "corporate",
     S::ConcreteLoft,
     {128, 132, 138},
     {218, 220, 224},
     143},
}};

// Indexed by the numeric value of the style, so the order must follow the enumeration. A style
// inserted in the middle needs its label at the same place, or all later styles get the wrong
// text.
constexpr std::array<std::string_view, 18> kStyleLabels = {
    "OldMastersCanvas",  "CrushedMuslin",   "CycloramaSpotlight",  "VenetianWindowLight",
    "ConcreteLoft",      "BrickLoft",       "WarmWoodStudio",      "ParkFoliageBokeh",
    "AutumnParkGolden",  "CityNightBokeh",  "NightTunnelLights",   "NeonRainyStreet",
    "SunlitForestPath",  "SunsetBeachGlow", "ChristmasWarmLights", "CorporateOfficeGlass",
    "WeddingFloralArch", "CustomImageFile",
};

// Counts entries looked at, not pictures found: a folder that lists 250 other files first gives no
// backdrops, even when pictures follow.
constexpr std::size_t kMaxFolderEntries = 250;

// Expects the extension without its dot. An empty one matches nothing, so a file called "photo."
// is refused.
bool is_picture_extension(std::string_view ext) {
  std::string lower(ext);
  for (char& c : lower) {
    // Only ASCII letters are lowered, which makes the result independent of the locale: "JPG"
    // becomes "jpg", and other bytes stay as they are.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower == "jpg" || lower == "jpeg" || lower == "png" || lower == "webp" || lower == "tif" ||
         lower == "tiff";
}

}  // namespace

std::string_view backdrop_style_label(ProceduralBackdropStyle style) {
  const auto i = static_cast<std::size_t>(style);
  // A value beyond the table gets the first label instead of reading past the end.
  return i < kStyleLabels.size() ? kStyleLabels[i] : kStyleLabels[0];
}

std::vector<BackdropCatalogEntry> list_builtin_backdrops() {
  std::vector<BackdropCatalogEntry> out;
  out.reserve(kBuiltins.size());
  for (const Builtin& b : kBuiltins) {
    // Filled by position, so the order must match the fields of BackdropCatalogEntry. The last
    // value leaves the entry without a picture path.
    out.push_back(BackdropCatalogEntry{std::string(b.id), std::string(b.name),
                                       std::string(b.category), b.style, b.primary, b.accent,
                                       b.seed, std::nullopt});
  }
  return out;
}

// Looks at one folder level only and opens no picture, so a damaged file with a fitting name still
// gets an entry. The order is whatever the file system gives, which the standard leaves
// unspecified.
std::vector<BackdropCatalogEntry> scan_custom_backdrop_folder(const std::filesystem::path& folder) {
  std::vector<BackdropCatalogEntry> out;
  std::error_code ec;
  std::filesystem::directory_iterator it(folder, ec);
  // A missing or unreadable folder gives an empty list, not an error.
  if (ec) return out;
  std::size_t examined = 0;
  // Steps with increment(ec) because ++ throws when reading the folder fails.
  for (const std::filesystem::directory_iterator end; it != end && examined < kMaxFolderEntries;
       it.increment(ec)) {
    // A failure partway ends the walk but keeps the entries gathered so far.
    if (ec) break;
    ++examined;
    const std::filesystem::path path = it->path();
    std::error_code type_ec;
    // A separate error code, so that a file whose type cannot be read is skipped without ending
    // the walk. Links are followed: a link to a picture counts, while a folder named "old.jpg"
    // does not.
    if (!std::filesystem::is_regular_file(path, type_ec) || type_ec) continue;
    const std::string file = path.filename().string();
    const std::size_t dot = file.rfind('.');
    // The last dot decides: "beach.v2.JPG" splits into "beach.v2" and "JPG". A name whose only dot
    // comes first, such as ".jpg", has nothing before the extension and is skipped.
    if (dot == std::string::npos || dot == 0) continue;
    const std::string_view ext = std::string_view(file).substr(dot + 1);
    // The text check comes first, so the extension is compared only when it is valid UTF-8.
    if (!contracts::is_valid_utf8(ext) || !is_picture_extension(ext)) continue;
    std::string name = file.substr(0, dot);
    // A name that is not valid UTF-8 is replaced, and the entry is kept.
    if (name.empty() || !contracts::is_valid_utf8(name)) name = "Backdrop";
    BackdropCatalogEntry e;
    // Numbered by accepted pictures, so skipped files leave no gaps: the third picture is
    // "custom-2". The id depends on the listing order and may mean another file after the folder
    // changes, so do not store it as a lasting key.
    e.id = "custom-" + std::to_string(out.size());
    e.name = std::move(name);
    e.category = "custom";
    e.style = S::CustomImageFile;
    // Fixed greys and seed 0, the same for all custom entries; they are not taken from the
    // picture.
    e.primary_rgb = {40, 40, 40};
    e.accent_rgb = {180, 180, 180};
    e.seed = 0;
    e.custom_path = contracts::utf8_path_text(path.string());
    out.push_back(std::move(e));
  }
  return out;
}

}  // namespace zavren::backdrops
