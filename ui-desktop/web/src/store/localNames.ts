// Names shown in the user's language for things the studio keeps under fixed English names: the
// smart brush's effects, the HSL mixer's colour bands, the labels of the edit timeline and the
// actions the prompt bar reports.
import { DICTIONARIES, translate } from "../i18n";
import { titleOf } from "./layerStudio";
import {
  CLEAR_EFFECTS_LABEL,
  entryName,
  FX_STEP_PREFIXES,
  NO_LOOK_NAME,
  type FilterCatalogue,
} from "./filtersFx";

const has = (key: string) => translate("en", key) !== key;

// "de_shine_glare" → "Remove Shine" in English, "Quitar brillos" in Spanish; an effect the
// dictionaries do not name yet is shown by its id's words.
export function brushName(effect: string, language: string): string {
  const key = `stage11.fx_${effect}`;
  return has(key) ? translate(language, key) : titleOf(effect);
}

const BAND_KEYS: Record<string, string> = {
  red: "develop.hslRed",
  orange: "develop.hslOrange",
  yellow: "develop.hslYellow",
  green: "develop.hslGreen",
  aqua: "develop.hslAqua",
  blue: "develop.hslBlue",
  purple: "develop.hslPurple",
  magenta: "develop.hslMagenta",
};

export function hslBandName(band: string, language: string): string {
  const key = BAND_KEYS[band];
  return key ? translate(language, key) : titleOf(band);
}

// The English texts of the dictionary and their keys: the edit labels that the views commit are
// English texts of their controls, so the same key gives the label in another language.
let englishKeys: Map<string, string> | null = null;
function keyOfEnglish(text: string): string | undefined {
  if (!englishKeys) {
    englishKeys = new Map();
    for (const [section, entries] of Object.entries(DICTIONARIES.en))
      for (const [key, value] of Object.entries(entries))
        if (!englishKeys.has(value)) englishKeys.set(value, `${section}.${key}`);
  }
  return englishKeys.get(text);
}

// "DeShineGlare" → "de_shine_glare".
const snakeOf = (camel: string) => camel.replace(/(?<=[a-z0-9])(?=[A-Z])/g, "_").toLowerCase();

const HSL_ATTRS: Record<string, string> = {
  Hue: "develop.hslHue",
  Saturation: "develop.hslSat",
  Luminance: "develop.hslLuma",
};

// A step of the "Filters & FX" view ("Look: Classic Sepia 60", "Add Effect: Sun Rays") with its
// look or effect named in `language`; null for any other label.
function fxStepLabel(
  label: string,
  language: string,
  catalogue: FilterCatalogue | null,
): string | null {
  if (label === CLEAR_EFFECTS_LABEL) return translate(language, "filtersFx.stepClearEffects");
  const named = /^([^:]+): (.+)$/.exec(label);
  const key = named && FX_STEP_PREFIXES[named[1] as keyof typeof FX_STEP_PREFIXES];
  if (!named || !key) return null;
  const entries = named[1] === "Look" ? catalogue?.filters : catalogue?.effects;
  const nameOf = (english: string): string | null => {
    if (named[1] === "Look" && english === NO_LOOK_NAME)
      return translate(language, "filtersFx.noneFilter");
    const entry = entries?.find((e) => e.name.en === english);
    return entry ? entryName(entry, language) : null;
  };
  const valued = /^(.+) (-?\d+)$/.exec(named[2]);
  const name =
    nameOf(named[2]) ?? (valued && nameOf(valued[1]) ? `${nameOf(valued[1])} ${valued[2]}` : null);
  return `${translate(language, key)}: ${name ?? named[2]}`;
}

// A backdrop style ("sunset_beach_glow") by its name in `language`; a style the dictionaries do
// not name yet is shown by its words.
export function backdropStyleName(style: string, language: string): string {
  const key = `stage17.style_${style}`;
  return has(key) ? translate(language, key) : titleOf(style);
}

// The backdrop style the studio composes behind the subject for each scene a typed request
// names ("custom_ask", a new backdrop without a scene, gets the default style).
const SCENE_STYLES: Record<string, string> = {
  night_tunnel: "night_tunnel_lights",
  neon_street: "neon_rainy_street",
  park_autumn: "autumn_park_golden",
  forest_rays: "sunlit_forest_path",
  park_spring: "park_foliage_bokeh",
  beach_sunset: "sunset_beach_glow",
  office_glass: "corporate_office_glass",
  christmas_lights: "christmas_warm_lights",
  city_night: "city_night_bokeh",
  custom_ask: "old_masters_canvas",
};

// A scene of a typed request ("beach_sunset") by the name of the backdrop style it places, in
// `language`; a scene the studio does not know is shown by its words.
export function sceneName(sceneId: string, language: string): string {
  const style = SCENE_STYLES[sceneId];
  return style ? backdropStyleName(style, language) : titleOf(sceneId);
}

// A sky or backdrop step ("Sky: AlpineBlue", "Backdrop: SunsetBeachGlow") with its title in place
// of the stored name: the sky's or the backdrop style's name in `language`; null for any other
// label.
function sceneStepLabel(label: string, language: string): string | null {
  const scene = /^(Sky|Backdrop): ([A-Z][A-Za-z]*)$/.exec(label);
  if (!scene) return null;
  const key = keyOfEnglish(scene[1]);
  const head = key ? translate(language, key) : scene[1];
  const sky = `stage15.sky${scene[2]}`;
  const title =
    scene[1] === "Sky"
      ? has(sky)
        ? translate(language, sky)
        : titleOf(snakeOf(scene[2]))
      : backdropStyleName(snakeOf(scene[2]), language);
  return `${head}: ${title}`;
}

// A timeline step's label in `language`. Labels are stored in English; the parts this studio
// knows are shown translated and everything else (names of recipes, files, layers) as stored.
// The names of looks and effects come from the catalogue, when it is at hand.
export function stepLabel(
  label: string,
  language: string,
  catalogue: FilterCatalogue | null = null,
): string {
  const scene = sceneStepLabel(label, language);
  if (scene) return scene;
  if (language === "en") return label;
  const fx = fxStepLabel(label, language, catalogue);
  if (fx) return fx;
  const word = (key: string) => translate(language, key);
  const known = (text: string): string | null => {
    const key = keyOfEnglish(text);
    return key ? word(key) : null;
  };
  const exact = known(label);
  if (exact) return exact;
  const brush = /^Brush: ([A-Za-z0-9]+)$/.exec(label);
  if (brush && has(`stage11.fx_${snakeOf(brush[1])}`))
    return `${word("stage11.brushStepLabel")}: ${brushName(snakeOf(brush[1]), language)}`;
  const hsl = /^HSL (\w+) (Hue|Saturation|Luminance)$/.exec(label);
  if (hsl && BAND_KEYS[hsl[1].toLowerCase()])
    return `HSL ${hslBandName(hsl[1].toLowerCase(), language)} ${word(HSL_ATTRS[hsl[2]])}`;
  const toggle = /^(.+) (On|Off)$/.exec(label);
  const toggled = toggle && known(toggle[1]);
  if (toggle && toggled)
    return `${toggled} ${word(toggle[2] === "On" ? "timeline.stepOn" : "timeline.stepOff")}`;
  const reset = /^Reset (.+)$/.exec(label);
  const resetOf = reset && known(reset[1]);
  if (resetOf) return `${word("timeline.stepReset")}: ${resetOf}`;
  const named = /^([^:]+): (.+)$/.exec(label);
  const prefix = named && known(named[1]);
  if (named && prefix) return `${prefix}: ${named[2]}`;
  // A control's name with its amount: "Contrast (+22)", "Exposure (+0.45 EV)".
  const amount = /^(.+) (\([^()]*\))$/.exec(label);
  const control = amount && known(amount[1]);
  if (control) return `${control} ${amount[2]}`;
  return label;
}

// An action the prompt bar applied, as its answer lists it in English ("Contrast (+22)", "Warm
// Golden White Balance"), in `language`.
export const actionLabel = (label: string, language: string): string => stepLabel(label, language);
