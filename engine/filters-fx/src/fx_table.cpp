// The rows of the FX preset table in listing order; the categories hold consecutive runs of rows.
#include <unordered_map>
#include <vector>

#include "zavren/filters_fx/effects.hpp"

namespace zavren::filters_fx {

namespace {

struct FxRow {
  const char* id;
  const char* en;
  const char* es;
  const char* pl;
  FxRenderSpec render;
};

struct FxCategoryRows {
  FxCategory category;
  std::size_t rows;  // how many of the following rows belong to it
};

// clang-format off
constexpr FxCategoryRows kCategories[] = {
    {{"sun_rays", "rayos sol luz sun rays god beam contraluz promienie światło"}, 16},
    {{"flares_reflections", "reflejo destello flare prisma agua espejo anamorphic cristal odbicie flara"}, 18},
    {{"light_leaks", "fuga luz light leak film burn analog 35mm vintage prześwit"}, 15},
    {{"glow_bloom", "brillo halo glow bloom promist orton estrellas dream poświata"}, 15},
    {{"bokeh_particles", "bokeh chispas sparkles polvo oro corazones estrellas petalos burbujas confeti fuego iskry"}, 16},
    {{"weather_atmosphere", "clima lluvia nieve niebla humo rayo tormenta hojas rain snow fog smoke lightning deszcz śnieg mgła"}, 14},
    {{"glitch_prism", "glitch rgb vhs prisma zoom movimiento tilt shift comic pixel capcut"}, 14},
    {{"frames_vintage", "marco frame polaroid 35mm cine viñeta vintage polvo papel ramka winieta"}, 12},
};

// Fields of each render record: count, spread, intensity, posX, posY, scale, angle, seed, colour A, colour B,
// kind, variant, has position, has angle.
const FxRow kRows[] = {
// sun_rays
    {"fx_sun_rays_tl", "Sun Rays (Top Left)", "Rayos de Sol (Izq.)", "Promienie Słońca (Lewy)", {14, 0.0f, 76.0f, 0.08f, 0.06f, 1.1f, 35.0f, 11, {0xff, 0xe0, 0x8e}, {0xff, 0xa8, 0x48}, 0, 0, true, true}},
    {"fx_sun_rays_tr", "Sun Rays (Top Right)", "Rayos de Sol (Der.)", "Promienie Słońca (Prawy)", {14, 0.0f, 76.0f, 0.92f, 0.06f, 1.1f, -35.0f, 13, {0xff, 0xe0, 0x8e}, {0xff, 0xa8, 0x48}, 0, 0, true, true}},
    {"fx_sun_rays_center", "Center Sunburst Rays", "Rayos Solares Centrales", "Centralne Promienie", {16, 0.0f, 72.0f, 0.5f, 0.32f, 1.0f, 0.0f, 17, {0xff, 0xf2, 0xc4}, {0xff, 0xc8, 0x70}, 0, 1, true, true}},
    {"fx_forest_god_rays", "Forest God Rays", "Rayos de Bosque", "Leśne Promienie Światła", {11, 0.0f, 80.0f, 0.62f, 0.0f, 1.25f, 18.0f, 19, {0xff, 0xf0, 0xb4}, {0xc8, 0xe8, 0x90}, 0, 2, true, true}},
    {"fx_sunset_orange_rays", "Sunset Orange Rays", "Rayos de Atardecer", "Pomarańczowe Promienie", {12, 0.0f, 78.0f, 0.85f, 0.2f, 1.15f, -20.0f, 23, {0xff, 0xb0, 0x60}, {0xff, 0x6a, 0x3a}, 0, 0, true, true}},
    {"fx_divine_gold_rays", "Divine Golden Shafts", "Rayos Divinos Dorados", "Złote Smugi Światła", {10, 0.0f, 82.0f, 0.5f, 0.02f, 1.3f, 8.0f, 29, {0xff, 0xe2, 0x8a}, {0xff, 0xb4, 0x3c}, 0, 2, true, true}},
    {"fx_soft_morning_rays", "Soft Morning Beams", "Sol de Mañana Suave", "Poranne Smugi", {8, 0.0f, 64.0f, 0.2f, 0.1f, 1.2f, 28.0f, 31, {0xff, 0xf6, 0xdc}, {0xff, 0xdc, 0xb0}, 0, 1, true, true}},
    {"fx_window_blinds_gobo", "Window Blinds Light", "Luz de Persianas", "Światło Żaluzji", {9, 0.0f, 72.0f, 0.5f, 0.5f, 1.0f, 24.0f, 53, {0xff, 0xe8, 0xbc}, {0x20, 0x1a, 0x16}, 1, 0, false, true}},
    {"fx_palm_leaf_gobo", "Tropical Palm Shadow", "Sombra de Palmera", "Cień Liści Palmy", {6, 0.0f, 70.0f, 0.5f, 0.5f, 1.1f, -12.0f, 59, {0xff, 0xf0, 0xc8}, {0x1c, 0x24, 0x14}, 1, 1, true, true}},
    {"fx_window_pane_gobo", "Studio Window Frame", "Luz de Ventana", "Światło Okna", {4, 0.0f, 68.0f, 0.62f, 0.42f, 1.0f, 6.0f, 61, {0xff, 0xf4, 0xd8}, {0x18, 0x18, 0x1c}, 1, 2, true, true}},
    {"fx_pink_sky_rays", "Rose Sky Rays", "Rayos de Cielo Rosa", "Różowe Promienie", {13, 0.0f, 74.0f, 0.78f, 0.08f, 1.1f, -26.0f, 67, {0xff, 0xc2, 0xd8}, {0xff, 0x8a, 0xb4}, 0, 0, true, true}},
    {"fx_summer_radiance", "Summer Sun Radiance", "Sol Radiante Verano", "Letnie Słońce", {18, 0.0f, 76.0f, 0.72f, 0.14f, 1.2f, 12.0f, 71, {0xff, 0xf0, 0xa0}, {0xff, 0xb8, 0x50}, 0, 1, true, true}},
    {"fx_stage_spotlight_rays", "Stage Concert Beams", "Rayos de Foco / Escenario", "Reflektory Sceniczne", {7, 0.0f, 84.0f, 0.5f, 0.0f, 1.0f, 0.0f, 73, {0xe8, 0xf0, 0xff}, {0x9c, 0xb4, 0xff}, 0, 2, true, true}},
    {"fx_rainbow_rays", "Rainbow Prism Rays", "Rayos Arcoíris Suaves", "Tęczowe Promienie", {20, 0.0f, 70.0f, 0.3f, 0.12f, 1.15f, 20.0f, 79, {0xff, 0xf8, 0xf0}, {0xff, 0xd0, 0xff}, 0, 3, true, true}},
    {"fx_dramatic_diagonal_ray", "Dramatic Shaft", "Rayo Diagonal Dramático", "Dramatyczny Promień", {5, 0.0f, 86.0f, 0.1f, 0.02f, 1.3f, 42.0f, 83, {0xff, 0xf0, 0xc0}, {0xff, 0xc0, 0x68}, 0, 2, true, true}},
    {"fx_golden_backlight", "Golden Rim Backlight", "Contraluz Dorado", "Złote Światło Tylne", {15, 0.0f, 74.0f, 0.5f, 0.55f, 0.9f, 0.0f, 89, {0xff, 0xd8, 0x88}, {0xff, 0x9c, 0x40}, 0, 1, true, true}},
// flares_reflections
    {"fx_anamorphic_blue", "Anamorphic Blue Streak", "Destello Anamórfico Azul", "Anamorficzna Flara Niebieska", {1, 0.0f, 80.0f, 0.5f, 0.35f, 1.0f, 0.0f, 101, {0x48, 0xb2, 0xff}, {0xdc, 0xf2, 0xff}, 2, 0, true, true}},
    {"fx_anamorphic_gold", "Anamorphic Gold Streak", "Destello Anamórfico Dorado", "Anamorficzna Flara Złota", {1, 0.0f, 80.0f, 0.5f, 0.4f, 1.05f, 0.0f, 103, {0xff, 0xb4, 0x3c}, {0xff, 0xf0, 0xc8}, 2, 0, true, true}},
    {"fx_anamorphic_neon", "Anamorphic Neon Pink", "Destello Anamórfico Neón", "Anamorficzny Neon Róż", {2, 0.0f, 82.0f, 0.55f, 0.38f, 1.0f, 0.0f, 107, {0xff, 0x4c, 0xc8}, {0xff, 0xd0, 0xf4}, 2, 1, true, true}},
    {"fx_lens_chain_hex", "Hexagonal Lens Flare", "Cadena Óptica Hexagonal", "Flara Obiektywu Sześciokątna", {7, 0.0f, 82.0f, 0.16f, 0.14f, 1.0f, 0.0f, 109, {0xff, 0xd4, 0x84}, {0x74, 0xc4, 0xff}, 3, 0, true, false}},
    {"fx_lens_chain_gold", "Golden Sun Flare Chain", "Cadena Óptica Sol Dorado", "Złota Flara Słoneczna", {6, 0.0f, 80.0f, 0.82f, 0.16f, 1.1f, 0.0f, 113, {0xff, 0xc4, 0x5a}, {0xff, 0x8c, 0x3a}, 3, 1, true, false}},
    {"fx_lens_chain_cinema", "50mm Cinema Flare", "Destello Lente Cine 50mm", "Flara Kinowa 50mm", {8, 0.0f, 78.0f, 0.24f, 0.2f, 0.95f, 0.0f, 127, {0xe8, 0xf4, 0xff}, {0x8a, 0xb8, 0xff}, 3, 2, true, false}},
    {"fx_starburst_6", "6-Point Sun Starburst", "Estrella Solar 6 Puntas", "Gwiazda Słoneczna 6-Ramienna", {6, 0.0f, 84.0f, 0.74f, 0.18f, 1.0f, 15.0f, 131, {0xff, 0xf4, 0xd4}, {0xff, 0xc8, 0x70}, 4, 0, true, true}},
    {"fx_starburst_8", "8-Point Diamond Star", "Estrella Solar 8 Puntas", "Gwiazda Diamentowa 8-Ramienna", {8, 0.0f, 82.0f, 0.3f, 0.22f, 0.9f, -10.0f, 137, {0xf4, 0xfb, 0xff}, {0xbc, 0xd8, 0xff}, 4, 1, true, true}},
    {"fx_prism_rainbow_left", "Rainbow Prism (Left)", "Reflejo Prisma Arcoíris (Izq.)", "Pryzmat Tęczowy (Lewy)", {5, 0.0f, 74.0f, 0.2f, 0.45f, 1.1f, -28.0f, 139, {0xff, 0xff, 0xff}, {0xff, 0xff, 0xff}, 5, 0, true, true}},
    {"fx_prism_rainbow_right", "Rainbow Prism (Right)", "Reflejo Prisma Arcoíris (Der.)", "Pryzmat Tęczowy (Prawy)", {5, 0.0f, 74.0f, 0.8f, 0.45f, 1.1f, 28.0f, 149, {0xff, 0xff, 0xff}, {0xff, 0xff, 0xff}, 5, 1, true, true}},
    {"fx_crystal_double_prism", "Crystal Glass Flare", "Doble Prisma Cristal", "Kryształowy Pryzmat", {6, 0.0f, 72.0f, 0.56f, 0.36f, 0.95f, 14.0f, 151, {0xff, 0xff, 0xff}, {0xff, 0xff, 0xff}, 5, 2, true, true}},
    {"fx_glass_window_refl", "Glass Window Reflection", "Reflejo de Cristal / Ventana", "Odbicie w Szybie", {6, 0.0f, 70.0f, 0.6f, 0.4f, 1.1f, -24.0f, 157, {0xe4, 0xf2, 0xff}, {0xff, 0xff, 0xff}, 7, 0, true, true}},
    {"fx_water_caustics_refl", "Water Caustics Reflection", "Reflejo de Agua (Cáusticas)", "Refleksy Wody (Kaustyka)", {8, 0.0f, 66.0f, 0.5f, 0.5f, 1.0f, 10.0f, 163, {0x9c, 0xe8, 0xff}, {0xe8, 0xfc, 0xff}, 7, 1, true, true}},
    {"fx_water_mirror_bottom", "Water Mirror Reflection", "Reflejo de Agua (Espejo)", "Odbicie w Wodzie (Lustro)", {6, 0.0f, 86.0f, 0.5f, 0.6f, 1.0f, 0.0f, 167, {0xb8, 0xdc, 0xf0}, {0xe8, 0xf6, 0xff}, 6, 0, true, false}},
    {"fx_water_mirror_sunset", "Golden Lake Reflection", "Reflejo Lago Dorado", "Złote Odbicie Jeziora", {7, 0.0f, 84.0f, 0.5f, 0.56f, 1.15f, 0.0f, 173, {0xff, 0xb4, 0x54}, {0xff, 0xe0, 0xa0}, 6, 1, true, false}},
    {"fx_rainbow_halo_ring", "Rainbow Halo Ring", "Halo Arcoíris Circular", "Tęczowa Aureola", {5, 0.0f, 76.0f, 0.5f, 0.4f, 1.0f, 0.0f, 179, {0xff, 0xff, 0xff}, {0xff, 0xff, 0xff}, 3, 3, true, false}},
    {"fx_red_cinema_flare", "Sci-Fi Red Flare", "Destello Rojo Cine", "Czerwona Flara Sci-Fi", {2, 0.0f, 82.0f, 0.45f, 0.5f, 0.95f, 0.0f, 181, {0xff, 0x3a, 0x2a}, {0xff, 0xb4, 0xa0}, 2, 2, true, true}},
    {"fx_holographic_shimmer", "Holographic Reflection", "Reflejo Holográfico", "Odbicie Holograficzne", {5, 0.0f, 68.0f, 0.5f, 0.5f, 1.2f, 32.0f, 191, {0xa0, 0xff, 0xf0}, {0xff, 0x9c, 0xff}, 7, 2, true, true}},
// light_leaks
    {"fx_leak_red_35mm", "35mm Red Light Leak", "Fuga de Luz Roja 35mm", "Czerwony Prześwit 35mm", {3, 0.75f, 76.0f, 0.08f, 0.45f, 1.0f, 0.0f, 211, {0xff, 0x44, 0x2a}, {0xff, 0xa8, 0x48}, 8, 0, true, true}},
    {"fx_leak_orange_side", "Warm Orange Side Leak", "Fuga Naranja Lateral", "Pomarańczowy Prześwit", {3, 0.6f, 74.0f, 0.96f, 0.5f, 1.1f, 0.0f, 223, {0xff, 0x8a, 0x2e}, {0xff, 0xc0, 0x70}, 8, 0, true, true}},
    {"fx_leak_summer_gold", "Summer Golden Leak", "Fuga Dorada de Verano", "Złoty Prześwit Lata", {4, 0.7f, 72.0f, 0.9f, 0.1f, 1.2f, 0.0f, 227, {0xff, 0xc8, 0x48}, {0xff, 0xf0, 0xa8}, 8, 1, true, true}},
    {"fx_leak_pink_dream", "Pink Dream Leak", "Fuga Rosa Dream", "Różowy Prześwit", {3, 0.8f, 70.0f, 0.2f, 0.7f, 1.05f, 0.0f, 229, {0xff, 0x7a, 0xb4}, {0xff, 0xc4, 0xe0}, 8, 0, true, true}},
    {"fx_leak_violet_cyan", "Violet & Cyan Leak", "Fuga Violeta y Cian", "Fiolet i Cyjan", {4, 0.85f, 74.0f, 0.1f, 0.3f, 1.1f, 0.0f, 233, {0x9a, 0x48, 0xff}, {0x3a, 0xe4, 0xff}, 8, 2, true, true}},
    {"fx_burn_left", "Film Burn Left Edge", "Quemado Película Izq.", "Przepalenie Kliszy (Lewo)", {2, 0.55f, 80.0f, 0.02f, 0.5f, 1.0f, 0.0f, 239, {0xff, 0x5a, 0x14}, {0xff, 0xd0, 0x6a}, 8, 3, true, true}},
    {"fx_burn_right", "Film Burn Right Edge", "Quemado Película Der.", "Przepalenie Kliszy (Prawo)", {2, 0.55f, 80.0f, 0.98f, 0.5f, 1.0f, 0.0f, 241, {0xff, 0x5a, 0x14}, {0xff, 0xd0, 0x6a}, 8, 3, true, true}},
    {"fx_leak_dual_analog", "Dual Analog Leak", "Doble Fuga Analógica", "Podwójny Prześwit", {5, 0.95f, 74.0f, 0.5f, 0.5f, 1.0f, 12.0f, 251, {0xff, 0x72, 0x3a}, {0xff, 0xba, 0x62}, 8, 2, true, true}},
    {"fx_leak_warm_edge", "Warm Edge Glow", "Destello Cálido Borde", "Ciepła Poświata Krawędzi", {3, 0.65f, 68.0f, 0.94f, 0.62f, 0.9f, 0.0f, 257, {0xff, 0x98, 0x48}, {0xff, 0xd8, 0x9c}, 8, 1, true, true}},
    {"fx_leak_kodak_vintage", "Kodak Vintage Flare", "Fuga Vintage Kodak", "Prześwit Vintage Kodak", {3, 0.7f, 72.0f, 0.12f, 0.18f, 1.15f, 0.0f, 263, {0xff, 0xb0, 0x40}, {0xff, 0x5c, 0x30}, 8, 0, true, true}},
    {"fx_leak_rainbow_retro", "Retro Rainbow Leak", "Fuga Arcoíris Retro", "Tęczowy Prześwit Retro", {5, 0.9f, 70.0f, 0.3f, 0.4f, 1.2f, 0.0f, 269, {0xff, 0xff, 0xff}, {0xff, 0xff, 0xff}, 8, 4, true, true}},
    {"fx_leak_sun_corner", "Sun Corner Wash", "Brillo Esquina Solar", "Słoneczny Narożnik", {2, 0.6f, 66.0f, 0.96f, 0.04f, 1.0f, 0.0f, 271, {0xff, 0xe0, 0x70}, {0xff, 0xb4, 0x48}, 8, 1, true, true}},
    {"fx_leak_neon_night", "Night Neon Spill", "Fuga Neón Nocturna", "Nocny Blask Neonu", {4, 0.85f, 76.0f, 0.86f, 0.66f, 1.1f, 0.0f, 277, {0xff, 0x2c, 0xc8}, {0x3a, 0x6c, 0xff}, 8, 2, true, true}},
    {"fx_leak_peach_soft", "Soft Peach Leak", "Fuga Melocotón Suave", "Brzoskwiniowy Prześwit", {3, 0.7f, 58.0f, 0.16f, 0.84f, 1.1f, 0.0f, 281, {0xff, 0xb8, 0x98}, {0xff, 0xe0, 0xcc}, 8, 1, true, true}},
    {"fx_leak_old_cinema", "Old Cinema Sprocket Burn", "Fuga Cine Antiguo", "Stare Kino Prześwit", {3, 0.75f, 78.0f, 0.04f, 0.3f, 0.95f, 0.0f, 283, {0xff, 0x6a, 0x1c}, {0xff, 0xe0, 0xa0}, 8, 3, true, true}},
// glow_bloom
    {"fx_orton_dream", "Orton Dream Glow", "Brillo Mágico (Orton)", "Magiczny Blask Orton", {4, 0.0f, 70.0f, 0.5f, 0.5f, 1.0f, 0.0f, 307, {0xff, 0xec, 0xce}, {0xff, 0xd0, 0xa8}, 9, 0, false, false}},
    {"fx_cinestill_halation", "CineStill Red Halation", "Halo CineStill (Rojo)", "Halacja CineStill", {3, 0.0f, 72.0f, 0.5f, 0.5f, 1.0f, 0.0f, 311, {0xff, 0x5a, 0x3c}, {0xff, 0x9a, 0x7a}, 9, 1, false, false}},
    {"fx_promist_quarter", "Black Pro-Mist 1/4", "Filtro Pro-Mist 1/4", "Filtr Pro-Mist 1/4", {5, 0.0f, 62.0f, 0.5f, 0.5f, 0.9f, 0.0f, 313, {0xf4, 0xf0, 0xec}, {0xff, 0xff, 0xff}, 9, 2, false, false}},
    {"fx_promist_half", "Dream Pro-Mist 1/2", "Filtro Pro-Mist 1/2 Suave", "Filtr Pro-Mist 1/2", {6, 0.0f, 68.0f, 0.5f, 0.5f, 1.1f, 0.0f, 317, {0xff, 0xf4, 0xee}, {0xff, 0xff, 0xff}, 9, 2, false, false}},
    {"fx_star_twinkle_auto", "Highlight Star Twinkles", "Destellos Estrella en Luces", "Gwiazdki na Światłach", {20, 0.0f, 78.0f, 0.5f, 0.5f, 1.0f, 0.0f, 331, {0xff, 0xf8, 0xe8}, {0xff, 0xe4, 0xb0}, 10, 0, false, true}},
    {"fx_star_twinkle_diamond", "Diamond Sparkle Stars", "Estrellas Diamante", "Diamentowe Gwiazdki", {24, 0.0f, 82.0f, 0.5f, 0.5f, 1.15f, 22.0f, 337, {0xe0, 0xf4, 0xff}, {0xff, 0xba, 0xee}, 10, 1, false, true}},
    {"fx_angelic_bloom", "Soft Angelic Bloom", "Brillo Angelical Suave", "Anielska Poświata", {5, 0.0f, 66.0f, 0.5f, 0.5f, 1.1f, 0.0f, 347, {0xff, 0xf8, 0xf0}, {0xff, 0xe8, 0xf0}, 9, 0, false, false}},
    {"fx_moonlight_aura", "Blue Moonlight Aura", "Aura de Luna Azul", "Księżycowa Aura", {4, 0.0f, 70.0f, 0.5f, 0.5f, 1.0f, 0.0f, 349, {0xa8, 0xc8, 0xff}, {0xd8, 0xe8, 0xff}, 9, 1, false, false}},
    {"fx_golden_skin_glow", "Golden Hour Skin Glow", "Resplandor Dorado Piel", "Złoty Blask Skóry", {4, 0.0f, 68.0f, 0.5f, 0.5f, 1.0f, 0.0f, 353, {0xff, 0xc8, 0x80}, {0xff, 0xe0, 0xb0}, 9, 2, false, false}},
    {"fx_neon_cyber_bloom", "Cyberpunk Neon Bloom", "Bloom Neón Cyberpunk", "Neonowy Bloom", {5, 0.0f, 74.0f, 0.5f, 0.5f, 1.05f, 0.0f, 359, {0xff, 0x44, 0xe0}, {0x44, 0xd8, 0xff}, 9, 1, false, false}},
    {"fx_candle_warm_glow", "Candlelight Warm Bloom", "Brillo de Velas Cálido", "Blask Świec", {4, 0.0f, 72.0f, 0.5f, 0.5f, 0.95f, 0.0f, 367, {0xff, 0xa8, 0x50}, {0xff, 0xd0, 0x90}, 9, 1, false, false}},
    {"fx_dream_haze", "Ethereal Dream Haze", "Niebla de Ensueño", "Senna Mgła", {6, 0.0f, 64.0f, 0.5f, 0.5f, 1.2f, 0.0f, 373, {0xf0, 0xe8, 0xff}, {0xff, 0xe8, 0xf8}, 9, 3, false, false}},
    {"fx_rose_pastel_halo", "Rose Pastel Halo", "Halo Pastel Rosa", "Różowa Aureola", {5, 0.0f, 66.0f, 0.5f, 0.5f, 1.1f, 0.0f, 379, {0xff, 0xb4, 0xd0}, {0xff, 0xe0, 0xec}, 9, 3, false, false}},
    {"fx_ice_crystal_glow", "Frosted Ice Glow", "Resplandor de Hielo", "Lodowy Blask", {4, 0.0f, 68.0f, 0.5f, 0.5f, 1.0f, 0.0f, 383, {0xc8, 0xf0, 0xff}, {0xe8, 0xfa, 0xff}, 9, 2, false, false}},
    {"fx_vogue_soft_glow", "Editorial Soft Focus", "Suavidad Romántica", "Romantyczna Miękkość", {3, 0.0f, 60.0f, 0.5f, 0.5f, 0.85f, 0.0f, 389, {0xff, 0xf2, 0xea}, {0xff, 0xf8, 0xf4}, 9, 0, false, false}},
// bokeh_particles
    {"fx_bokeh_gold", "Floating Golden Bokeh", "Bokeh Dorado Flotante", "Złote Bokeh", {36, 0.0f, 76.0f, 0.5f, 0.5f, 1.0f, 0.0f, 401, {0xff, 0xd4, 0x70}, {0xff, 0xa2, 0x44}, 11, 0, false, false}},
    {"fx_bokeh_hearts", "Romantic Heart Bokeh", "Bokeh Corazones", "Bokeh Serca", {30, 0.0f, 74.0f, 0.5f, 0.5f, 0.9f, 0.0f, 409, {0xff, 0x5a, 0x8c}, {0xff, 0xb0, 0xc8}, 11, 1, false, false}},
    {"fx_bokeh_stars", "Magic Star Bokeh", "Bokeh Estrellas Mágicas", "Bokeh Gwiazdy", {34, 0.0f, 76.0f, 0.5f, 0.5f, 0.85f, 0.0f, 419, {0xff, 0xf0, 0xb0}, {0xc8, 0xe0, 0xff}, 11, 2, false, false}},
    {"fx_bokeh_christmas", "Christmas Fairy Lights", "Bokeh Luces de Navidad", "Świąteczne Lampki", {48, 0.0f, 78.0f, 0.5f, 0.5f, 0.8f, 0.0f, 421, {0xff, 0xd0, 0x70}, {0xff, 0x5a, 0x4a}, 11, 0, false, false}},
    {"fx_bokeh_neon_city", "City Neon Bokeh", "Bokeh Neón Ciudad", "Neonowe Bokeh Miasta", {44, 0.0f, 76.0f, 0.5f, 0.5f, 1.0f, 0.0f, 431, {0xff, 0x3c, 0xc8}, {0x3a, 0xd0, 0xff}, 11, 0, false, false}},
    {"fx_bokeh_pastel_rainbow", "Pastel Rainbow Bokeh", "Bokeh Pastel Arcoíris", "Pastelowe Bokeh", {40, 0.0f, 72.0f, 0.5f, 0.5f, 0.95f, 0.0f, 433, {0xff, 0xff, 0xff}, {0xff, 0xff, 0xff}, 11, 3, false, false}},
    {"fx_golden_dust", "Floating Gold Dust", "Polvo de Oro en el Aire", "Złoty Pył w Powietrzu", {95, 0.0f, 76.0f, 0.5f, 0.5f, 0.9f, 0.0f, 439, {0xff, 0xe2, 0x8e}, {0xff, 0xb8, 0x58}, 11, 4, false, false}},
    {"fx_magic_sparkles", "Magic Sparkles", "Chispas Mágicas", "Magiczne Iskierki", {60, 0.0f, 74.0f, 0.5f, 0.5f, 0.75f, 0.0f, 443, {0xff, 0xff, 0xff}, {0xff, 0xf0, 0xb0}, 11, 2, false, false}},
    {"fx_night_fireflies", "Night Fireflies", "Luciérnagas de Noche", "Nocne Świetliki", {38, 0.0f, 80.0f, 0.5f, 0.5f, 0.9f, 0.0f, 449, {0xd8, 0xff, 0x70}, {0xff, 0xe8, 0x60}, 11, 4, false, false}},
    {"fx_rose_petals", "Falling Rose Petals", "Pétalos de Rosa", "Płatki Róż", {32, 0.0f, 82.0f, 0.5f, 0.5f, 1.0f, 0.0f, 457, {0xd0, 0x10, 0x2c}, {0xff, 0x5a, 0x6a}, 11, 5, false, false}},
    {"fx_sakura_petals", "Sakura Cherry Blossoms", "Pétalos de Sakura", "Płatki Sakury", {36, 0.0f, 80.0f, 0.5f, 0.5f, 0.9f, 0.0f, 461, {0xff, 0xc0, 0xd8}, {0xff, 0xf0, 0xf6}, 11, 5, false, false}},
    {"fx_soap_bubbles", "Iridescent Soap Bubbles", "Burbujas de Jabón", "Bańki Mydlane", {24, 0.0f, 74.0f, 0.5f, 0.5f, 1.1f, 0.0f, 463, {0xe8, 0xf8, 0xff}, {0xff, 0xd8, 0xf8}, 11, 6, false, false}},
    {"fx_party_confetti", "Celebration Confetti", "Confeti de Fiesta", "Konfetti Imprezowe", {70, 0.0f, 84.0f, 0.5f, 0.5f, 1.0f, 0.0f, 467, {0xff, 0xff, 0xff}, {0xff, 0xff, 0xff}, 11, 7, false, false}},
    {"fx_fairy_dust_pink", "Pink Fairy Dust", "Polvo de Hadas Rosa", "Różowy Pył Wróżek", {80, 0.0f, 74.0f, 0.5f, 0.5f, 0.85f, 0.0f, 479, {0xff, 0x9c, 0xe0}, {0xff, 0xe0, 0xf4}, 11, 4, false, false}},
    {"fx_fire_embers", "Glowing Fire Embers", "Chispas de Fuego / Brasas", "Żarzące Iskry Ognia", {64, 0.0f, 80.0f, 0.5f, 0.5f, 0.9f, 0.0f, 487, {0xff, 0x7a, 0x1e}, {0xff, 0xd0, 0x40}, 11, 8, false, false}},
    {"fx_glamour_glitter", "Glamour Diamond Glitter", "Brillantina Glamour", "Brokat Glamour", {90, 0.0f, 72.0f, 0.5f, 0.5f, 0.8f, 0.0f, 491, {0xff, 0xff, 0xff}, {0xff, 0xe8, 0xc8}, 11, 2, false, false}},
// weather_atmosphere
    {"fx_rain_soft", "Gentle Rain", "Lluvia Fina Suave", "Delikatny Deszcz", {180, 0.0f, 70.0f, 0.5f, 0.5f, 1.0f, 8.0f, 499, {0xdc, 0xe8, 0xf4}, {0xa8, 0xbc, 0xcc}, 12, 0, false, true}},
    {"fx_rain_cinema", "Cinematic Diagonal Rain", "Lluvia Cinematográfica", "Kinowy Deszcz", {280, 0.0f, 82.0f, 0.5f, 0.5f, 1.15f, 22.0f, 509, {0xda, 0xec, 0xfc}, {0x86, 0xa8, 0xc6}, 12, 1, false, true}},
    {"fx_rain_neon_storm", "Neon Night Rain", "Lluvia Neón Nocturna", "Neonowy Deszcz", {220, 0.0f, 80.0f, 0.5f, 0.5f, 1.05f, -14.0f, 521, {0xff, 0x48, 0xd0}, {0x48, 0xd0, 0xff}, 12, 2, false, true}},
    {"fx_snow_gentle", "Soft Falling Snow", "Nieve Suave Cayendo", "Delikatny Śnieg", {130, 0.0f, 78.0f, 0.5f, 0.5f, 1.0f, 6.0f, 523, {0xff, 0xff, 0xff}, {0xff, 0xff, 0xff}, 13, 0, false, true}},
    {"fx_snow_blizzard", "Winter Blizzard", "Ventisca Invernal", "Zimowa Zamieć", {230, 0.0f, 86.0f, 0.5f, 0.5f, 0.8f, 30.0f, 541, {0xf4, 0xf8, 0xff}, {0xff, 0xff, 0xff}, 13, 1, false, true}},
    {"fx_fog_ground", "Mysterious Ground Fog", "Niebla Baja Misteriosa", "Niska Mgła", {5, 0.0f, 72.0f, 0.5f, 0.6f, 1.0f, 0.0f, 547, {0xe8, 0xee, 0xf2}, {0xff, 0xff, 0xff}, 14, 0, true, false}},
    {"fx_morning_golden_mist", "Golden Morning Mist", "Bruma Matutina Dorada", "Złota Poranna Mgła", {4, 0.0f, 70.0f, 0.5f, 0.4f, 1.2f, 0.0f, 557, {0xff, 0xd8, 0x9a}, {0xff, 0xf0, 0xd0}, 14, 1, true, false}},
    {"fx_studio_smoke_white", "White Studio Smoke", "Humo de Estudio Blanco", "Biały Dym Studyjny", {5, 0.0f, 68.0f, 0.5f, 0.7f, 1.1f, 0.0f, 563, {0xf2, 0xf2, 0xf2}, {0xff, 0xff, 0xff}, 14, 2, true, false}},
    {"fx_color_smoke_neon", "Pink & Blue Smoke", "Humo Neón Rosa/Azul", "Kolorowy Dym Neon", {6, 0.0f, 74.0f, 0.5f, 0.66f, 1.05f, 0.0f, 569, {0xff, 0x4c, 0xb4}, {0x4c, 0x8c, 0xff}, 14, 3, true, false}},
    {"fx_lightning_storm", "Electric Lightning Bolt", "Rayo Eléctrico Tormenta", "Błyskawica Burzowa", {1, 0.0f, 88.0f, 0.65f, 0.04f, 1.0f, 12.0f, 571, {0xda, 0xec, 0xff}, {0x94, 0x84, 0xff}, 15, 0, true, true}},
    {"fx_lightning_gold", "Golden Thunder Bolt", "Relámpago Dorado", "Złoty Piorun", {1, 0.0f, 86.0f, 0.35f, 0.02f, 1.1f, -8.0f, 577, {0xff, 0xe8, 0x8a}, {0xff, 0xa8, 0x30}, 15, 1, true, true}},
    {"fx_autumn_leaves", "Falling Autumn Leaves", "Hojas de Otoño Cayendo", "Spadające Liście Jesieni", {30, 0.0f, 82.0f, 0.5f, 0.5f, 1.1f, 0.0f, 587, {0xd8, 0x74, 0x1e}, {0xb0, 0x40, 0x1a}, 11, 5, false, false}},
    {"fx_sun_pollen_breeze", "Warm Summer Breeze", "Brisa Solar de Verano", "Letnia Bryza", {4, 0.0f, 64.0f, 0.7f, 0.3f, 1.25f, 0.0f, 593, {0xff, 0xe4, 0xa0}, {0xff, 0xf4, 0xd4}, 14, 1, true, false}},
    {"fx_dream_clouds", "Dreamy Low Clouds", "Nubes Bajas de Ensueño", "Marzycielskie Chmury", {6, 0.0f, 70.0f, 0.5f, 0.9f, 1.3f, 0.0f, 599, {0xff, 0xff, 0xff}, {0xf4, 0xf0, 0xff}, 14, 0, true, false}},
// glitch_prism
    {"fx_rgb_split", "RGB Chromatic Split", "Separación RGB", "Rozdzielenie RGB", {1, 0.0f, 76.0f, 0.5f, 0.5f, 1.0f, 0.0f, 601, {0xff, 0x3e, 0x6c}, {0x2e, 0xe8, 0xff}, 16, 0, false, true}},
    {"fx_anaglyph_3d", "3D Retro Anaglyph", "Efecto 3D Rojo/Cian", "Efekt 3D Anaglif", {1, 0.0f, 80.0f, 0.5f, 0.5f, 1.2f, 0.0f, 607, {0xff, 0x20, 0x20}, {0x20, 0xff, 0xff}, 16, 1, false, true}},
    {"fx_radial_chroma", "Edge Prism Aberration", "Aberración Prisma Bordes", "Aberracja Krawędzi", {1, 0.0f, 72.0f, 0.5f, 0.5f, 1.0f, 0.0f, 613, {0xff, 0x4a, 0x4a}, {0x4a, 0x8a, 0xff}, 16, 2, true, true}},
    {"fx_vhs_glitch", "VHS Digital Glitch", "Glitch Digital VHS", "VHS Glitch", {12, 0.0f, 80.0f, 0.5f, 0.5f, 1.0f, 0.0f, 617, {0xff, 0x40, 0xa0}, {0x40, 0xff, 0xe0}, 17, 0, false, false}},
    {"fx_crt_scanlines", "CRT Retro TV Lines", "Líneas TV Retro CRT", "Linie CRT Retro", {6, 0.0f, 70.0f, 0.5f, 0.5f, 1.0f, 0.0f, 619, {0xa0, 0xff, 0xb0}, {0xe0, 0xff, 0xe8}, 17, 1, false, false}},
    {"fx_prism_double_glass", "Double Glass Split", "Prisma Doble Cristal", "Podwójny Pryzmat", {2, 0.0f, 72.0f, 0.5f, 0.5f, 1.0f, 0.0f, 631, {0xff, 0xff, 0xff}, {0xe0, 0xf0, 0xff}, 18, 0, true, false}},
    {"fx_kaleido_prism", "Crystal Kaleidoscope", "Caleidoscopio Cristal", "Kalejdoskop Kryształ", {4, 0.0f, 74.0f, 0.5f, 0.5f, 1.0f, 0.0f, 641, {0xff, 0xff, 0xff}, {0xf0, 0xe0, 0xff}, 18, 1, true, false}},
    {"fx_ghost_double_exp", "Ghost Double Exposure", "Reflejo Fantasma", "Podwójna Ekspozycja", {3, 0.0f, 66.0f, 0.5f, 0.5f, 1.1f, 0.0f, 643, {0xff, 0xff, 0xff}, {0xff, 0xff, 0xff}, 18, 2, false, false}},
    {"fx_radial_zoom_speed", "Radial Speed Zoom", "Zoom Radial Velocidad", "Zoom Prędkości", {8, 0.0f, 78.0f, 0.5f, 0.5f, 1.0f, 0.0f, 647, {0xff, 0xff, 0xff}, {0xff, 0xff, 0xff}, 19, 0, true, false}},
    {"fx_motion_blur_cine", "Cinematic Motion Blur", "Desenfoque Movimiento", "Rozmycie Ruchu", {9, 0.0f, 80.0f, 0.5f, 0.5f, 1.0f, 0.0f, 653, {0xff, 0xff, 0xff}, {0xff, 0xff, 0xff}, 20, 0, false, true}},
    {"fx_tilt_shift_mini", "Miniature Tilt-Shift", "Miniatura Tilt-Shift", "Miniatura Tilt-Shift", {5, 0.0f, 84.0f, 0.5f, 0.52f, 1.0f, 0.0f, 659, {0xff, 0xd8, 0x98}, {0x76, 0xb8, 0xe8}, 21, 0, true, true}},
    {"fx_halftone_comic", "Pop-Art Halftone", "Cómic Halftone Pop", "Komiks Halftone", {8, 0.0f, 86.0f, 0.5f, 0.5f, 1.0f, 0.0f, 661, {0x10, 0x10, 0x10}, {0xff, 0xf4, 0xe0}, 22, 0, false, false}},
    {"fx_retro_pixel_art", "Retro Pixel Mosaic", "Pixel Art Retro", "Mozaika Pixel Art", {6, 0.0f, 88.0f, 0.5f, 0.5f, 1.0f, 0.0f, 673, {0xff, 0xff, 0xff}, {0x00, 0x00, 0x00}, 22, 1, false, false}},
    {"fx_dream_wave", "Dreamy Heat Ripple", "Onda Psicodélica Suave", "Senna Fala", {8, 0.0f, 70.0f, 0.5f, 0.5f, 1.0f, 0.0f, 677, {0xff, 0xb0, 0xf0}, {0xb0, 0xf0, 0xff}, 17, 2, false, false}},
// frames_vintage
    {"fx_frame_polaroid", "Classic Polaroid Frame", "Marco Polaroid Clásico", "Ramka Polaroid", {1, 0.0f, 100.0f, 0.5f, 0.5f, 1.0f, 0.0f, 701, {0xf8, 0xf4, 0xec}, {0xda, 0xd4, 0xca}, 23, 0, false, false}},
    {"fx_frame_35mm_film", "35mm Film Sprockets", "Marco Película 35mm", "Klisza 35mm", {1, 0.0f, 100.0f, 0.5f, 0.5f, 1.0f, 0.0f, 709, {0x14, 0x14, 0x14}, {0xec, 0xe6, 0xda}, 23, 1, false, false}},
    {"fx_frame_gallery_white", "White Gallery Mat", "Marco Galería Blanco", "Biała Ramka Galerii", {1, 0.0f, 100.0f, 0.5f, 0.5f, 1.0f, 0.0f, 719, {0xfa, 0xfa, 0xfa}, {0xe8, 0xe8, 0xe8}, 23, 2, false, false}},
    {"fx_frame_cinema_bars", "Cinema 2.39:1 Letterbox", "Marco Cine Panorámico", "Kinowe Pasy 2.39:1", {1, 0.0f, 100.0f, 0.5f, 0.5f, 1.0f, 0.0f, 727, {0x08, 0x08, 0x08}, {0x20, 0x20, 0x20}, 23, 3, false, false}},
    {"fx_frame_editorial_gold", "Editorial Gold Border", "Marco Dorado Editorial", "Złota Ramka Editorial", {1, 0.0f, 100.0f, 0.5f, 0.5f, 1.0f, 0.0f, 733, {0xd8, 0xb0, 0x60}, {0xb0, 0x8a, 0x3a}, 23, 4, false, false}},
    {"fx_vignette_heart", "Romantic Heart Vignette", "Viñeta Corazón", "Winieta Serce", {1, 0.0f, 80.0f, 0.5f, 0.5f, 1.0f, 0.0f, 739, {0xff, 0xff, 0xff}, {0xff, 0xd4, 0xe0}, 23, 5, true, false}},
    {"fx_vignette_oval_classic", "Classic Portrait Oval", "Viñeta Óvalo Clásico", "Klasyczny Owal", {1, 0.0f, 82.0f, 0.5f, 0.48f, 1.0f, 0.0f, 743, {0xff, 0xff, 0xff}, {0x1a, 0x14, 0x10}, 23, 6, true, false}},
    {"fx_vintage_scratches", "1970s Dust & Scratches", "Arañazos y Polvo 1970", "Rysy i Kurz 1970", {42, 0.0f, 76.0f, 0.5f, 0.5f, 1.0f, 0.0f, 751, {0xf4, 0xe8, 0xce}, {0x60, 0x52, 0x40}, 23, 7, false, false}},
    {"fx_antique_paper_tex", "Old Photo Paper Texture", "Papel Fotográfico Antiguo", "Stary Papier Foto", {1, 0.0f, 78.0f, 0.5f, 0.5f, 1.0f, 0.0f, 757, {0xf0, 0xdc, 0xb4}, {0xc8, 0xa8, 0x78}, 23, 8, false, false}},
    {"fx_vintage_burnt_edge", "Burnt Vintage Edges", "Borde Quemado Vintage", "Przypalone Krawędzie", {1, 0.0f, 84.0f, 0.5f, 0.5f, 1.05f, 0.0f, 761, {0xff, 0xff, 0xff}, {0x3a, 0x1c, 0x08}, 23, 6, true, false}},
    {"fx_retro_date_98", "Retro '98 Date Stamp", "Sello de Fecha '98", "Datownik Retro '98", {1, 0.0f, 90.0f, 0.5f, 0.5f, 1.0f, 0.0f, 769, {0xff, 0x8a, 0x2a}, {0xff, 0xb0, 0x60}, 23, 7, false, false}},
    {"fx_magazine_frame", "Luxury Magazine Border", "Marco Revista Moda", "Okładka Magazynu", {1, 0.0f, 100.0f, 0.5f, 0.5f, 1.0f, 0.0f, 773, {0xff, 0xff, 0xff}, {0x10, 0x10, 0x10}, 23, 4, false, false}},
};
// clang-format on

FxPreset make_fx_preset(const FxRow& row, const FxCategory& category) {
  const FxRenderSpec& s = row.render;
  return FxPreset{row.id,
                  std::string(category.id),
                  {row.en, row.es, row.pl},
                  std::string(category.keywords),
                  s.color_a,
                  s.color_b,
                  s.default_intensity,
                  s.default_pos_x,
                  s.default_pos_y,
                  s.default_scale,
                  s.default_angle_deg,
                  s.default_seed,
                  s.has_position,
                  s.has_angle,
                  s};
}

struct FxTable {
  std::vector<FxCategory> categories;
  std::vector<FxPreset> presets;
  std::unordered_map<std::string_view, std::size_t> by_id;
};

const FxTable& table() {
  static const FxTable t = [] {
    FxTable out;
    out.presets.reserve(std::size(kRows));
    std::size_t next = 0;
    for (const FxCategoryRows& c : kCategories) {
      out.categories.push_back(c.category);
      for (std::size_t i = 0; i < c.rows; ++i)
        out.presets.push_back(make_fx_preset(kRows[next++], c.category));
    }
    // The strings live in the vector, which never changes again.
    for (std::size_t i = 0; i < out.presets.size(); ++i) out.by_id[out.presets[i].id] = i;
    return out;
  }();
  return t;
}

}  // namespace

std::span<const FxCategory> fx_categories() {
  return table().categories;
}

std::span<const FxPreset> fx_presets() {
  return table().presets;
}

const FxPreset* find_fx_preset(std::string_view id) {
  const FxTable& t = table();
  auto it = t.by_id.find(id);
  return it == t.by_id.end() ? nullptr : &t.presets[it->second];
}

}  // namespace zavren::filters_fx
