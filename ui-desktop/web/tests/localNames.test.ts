import { describe, expect, it } from "vitest";
import { actionLabel, brushName, hslBandName, sceneName, stepLabel } from "../src/store/localNames";
import {
  brushFromPreset,
  customPresetOf,
  defaultSmartBrush,
  filterCatalog,
  type CatalogEntry,
} from "../src/store/layerStudio";
import { HSL_BANDS } from "../src/ui/develop/HslMixer";

// Every effect the brush engine knows, as the catalogue and the strokes name them.
const EFFECTS = [
  "de_shine_glare",
  "shadow_lift",
  "blemish_acne",
  "magic_erase_inpaint",
  "redness_neutralize",
  "jaundice_calm",
  "defringe_color",
  "skin_smooth_pores",
  "eye_brighten_iris",
  "teeth_whiten",
  "lip_enhance",
  "clothes_dewrinkle",
  "flyaway_hair_reduce",
  "dodge_sculpt",
  "burn_sculpt",
  "exposure_paint",
  "contrast_paint",
  "highlights_paint",
  "shadows_paint",
  "clarity_paint",
  "bokeh_blur_paint",
  "sharpen_paint",
  "denoise_paint",
  "warmth_paint",
  "saturation_paint",
  "desaturate_color_pop",
  "hue_shift_paint",
  "sun_glow_paint",
  "paint_color",
  "clone_stamp",
  "healing_poisson",
];

describe("names in the photographer's language", () => {
  it("give every brush effect a name of its own in Spanish and Polish", () => {
    for (const effect of EFFECTS) {
      const en = brushName(effect, "en");
      expect(en, effect).not.toMatch(/_/);
      expect(brushName(effect, "es"), effect).not.toBe(en);
      expect(brushName(effect, "pl"), effect).not.toBe(en);
    }
    expect(brushName("teeth_whiten", "es")).toBe("Blanquear dientes");
    expect(brushName("teeth_whiten", "pl")).toBe("Wybiel zęby");
    // An effect a newer engine adds still reads as words.
    expect(brushName("glitter_paint", "pl")).toBe("Glitter Paint");
  });

  it("name the eight HSL bands in each language", () => {
    const names = (lang: string) => HSL_BANDS.map((b) => hslBandName(b, lang));
    expect(names("en")).toEqual([
      "Red",
      "Orange",
      "Yellow",
      "Green",
      "Aqua",
      "Blue",
      "Purple",
      "Magenta",
    ]);
    expect(names("es")).toEqual([
      "Rojo",
      "Naranja",
      "Amarillo",
      "Verde",
      "Aguamarina",
      "Azul",
      "Morado",
      "Magenta",
    ]);
    expect(new Set(names("pl")).size).toBe(8);
  });

  it.each([
    ["Brush: DeShineGlare", "es", "Pincel: Quitar brillos"],
    ["Brush: TeethWhiten", "pl", "Pędzel: Wybiel zęby"],
    ["HSL Red Saturation", "es", "HSL Rojo Saturación"],
    ["HSL Aqua Hue", "pl", "HSL Akwamaryna Barwa"],
    // A slider commits its control's English text.
    ["Clarity", "es", "Claridad"],
    ["Camera: Canon EOS 5D", "es", "Cámara: Canon EOS 5D"],
    ["Enable lens correction On", "pl", "Włącz korekcję obiektywu Wł."],
    // What the studio does not know is shown as stored: names, and everything in English.
    ["1-Click: Wedding Glow", "es", "1-Click: Wedding Glow"],
    ["Brush: SomethingNew", "es", "Pincel: SomethingNew"],
    ["Brush: DeShineGlare", "en", "Brush: DeShineGlare"],
    // A sky and a backdrop show their own names in every language; a name the dictionaries do
    // not hold shows its words.
    ["Sky: GoldenSunset", "es", "Cielo: Atardecer dorado"],
    ["Sky: AlpineBlue", "en", "Sky: Alpine Blue"],
    ["Backdrop: SunsetBeachGlow", "pl", "Tło: Blask plaży o zachodzie"],
    ["Backdrop: CycloramaSpotlight", "en", "Backdrop: Cyclorama Spotlight"],
    ["Backdrop: CycloramaSpotlight", "es", "Fondo: Ciclorama con foco"],
    ["Backdrop: SomethingNew", "es", "Fondo: Something New"],
    ["Sky: SomethingNew", "es", "Cielo: Something New"],
  ])("the timeline shows %j in %s as %j", (label, lang, shown) => {
    expect(stepLabel(label, lang)).toBe(shown);
  });

  it.each([
    ["beach_sunset", "es", "Resplandor de playa al atardecer"],
    ["office_glass", "en", "Corporate Glass Office"],
    ["custom_ask", "pl", "Płótno dawnych mistrzów"],
    ["moon_base", "pl", "Moon Base"],
  ])("the prompt bar's scene badge names %j in %s as %j", (scene, lang, shown) => {
    expect(sceneName(scene, lang)).toBe(shown);
  });

  it.each([
    ["Contrast (+22)", "es", "Contraste (+22)"],
    ["Exposure (+0.45 EV)", "pl", "Ekspozycja (+0.45 EV)"],
    ["Warm Golden White Balance", "es", "Balance de blancos cálido dorado"],
    ["Tint Shift (+Magenta)", "pl", "Przesunięcie odcienia (+magenta)"],
    ["HSL Blue / Sky (+20)", "es", "HSL Azul / Cielo (+20)"],
    ["Contrast (+22)", "en", "Contrast (+22)"],
    // What the dictionaries do not hold stays as the studio wrote it.
    ["Background -> Pure Studio Black (#000)", "es", "Background -> Pure Studio Black (#000)"],
    ["AI Skin Smooth (48%, Pores 82%)", "pl", "AI Skin Smooth (48%, Pores 82%)"],
  ])("the prompt bar lists %j in %s as %j", (label, lang, shown) => {
    expect(actionLabel(label, lang)).toBe(shown);
  });
});

describe("the brush catalogue's search and presets", () => {
  const entry = (effect: CatalogEntry["effect"], category: string): CatalogEntry => ({
    effect,
    category,
    defaultStrength: 50,
    defaultRadius: 0.05,
    defaultAutoMask: true,
  });
  const catalog = [entry("de_shine_glare", "cleanup"), entry("teeth_whiten", "portrait")];

  it("finds a brush by the name shown in the current language", () => {
    const spanish = (effect: string) => brushName(effect, "es");
    expect(filterCatalog(catalog, "all", "DIENTES", spanish).map((e) => e.effect)).toEqual([
      "teeth_whiten",
    ]);
    expect(filterCatalog(catalog, "all", "zęby", (e) => brushName(e, "pl"))).toHaveLength(1);
    expect(filterCatalog(catalog, "all", "teeth", spanish)).toHaveLength(1);
  });

  it("saves the brush under its name and sets the brush up from it again", () => {
    const brush = {
      ...defaultSmartBrush(),
      effect: "lip_enhance" as const,
      strength: 40,
      radius: 0.02,
    };
    const preset = customPresetOf(brush, "  Sonrisa suave ");
    expect(preset).toEqual({
      id: "custom-sonrisa-suave",
      name: "Sonrisa suave",
      effects: [["lip_enhance", 40]],
      radius: 0.02,
      hardness: brush.hardness,
      autoMaskEdges: true,
    });
    // The same name, however typed, is the same preset; other names are others.
    expect(customPresetOf(brush, "sonrisa  SUAVE").id).toBe(preset.id);
    expect(customPresetOf(brush, "Uśmiech").id).toBe("custom-uśmiech");
    expect(customPresetOf(brush, "!!!").id).toBe("custom-brush");

    const other = { ...defaultSmartBrush(), opacity: 60, flow: 30, autoMaskEdges: false };
    const chosen = brushFromPreset(other, preset);
    expect(chosen).toEqual({
      ...other,
      effect: "lip_enhance",
      strength: 40,
      radius: 0.02,
      hardness: brush.hardness,
      autoMaskEdges: true,
    });
    // A preset without effects keeps the brush's effect.
    expect(brushFromPreset(other, { ...preset, effects: [] }).effect).toBe(other.effect);
  });
});
