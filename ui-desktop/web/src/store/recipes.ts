// A one-click recipe laid over the current settings at an intensity. The global sliders, the
// curves, the HSL mixer and the colour wheels are weakened toward neutral; each portrait, skin,
// denoise and AI record that the recipe switches on comes from the recipe with its strengths
// weakened; everything that belongs to one photo (crop, masks, strokes, spots, colour match,
// lens profile, filters) stays as the photo has it.
import { defaultAdjustments, INTEGER_SLIDERS } from "./adjustments";
import type { Adjustments, Language, Recipe } from "./types";

// Halves round away from zero, so a negative amount weakens exactly like a positive one.
const round = (v: number, digits: number) => {
  const f = 10 ** digits;
  return (Math.sign(v) * Math.round(Math.abs(v) * f)) / f || 0;
};

const num = (v: unknown) => (typeof v === "number" && Number.isFinite(v) ? v : 0);

// The members of each tool record that say how strongly the tool acts; the others (preservation
// levels, radii, angles, the chosen person) are taken from the recipe as they are.
const TOOL_STRENGTHS: Record<string, readonly string[]> = {
  freqSep: ["lowSmooth", "textureDetail"],
  skinLab: [
    "rednessReduce",
    "jaundiceReduce",
    "greenBounceFix",
    "shineReduce",
    "toneUnify",
    "skinWarmth",
  ],
  denoise: ["luminance", "chroma", "highPassSharpen"],
  aiPortrait: [
    "blemishRemove",
    "skinSmooth",
    "autoDodgeBurn",
    "unifyFaceNeck",
    "rednessReduce",
    "shineRemove",
    "glassesGlareRemove",
    "eyeBrighten",
    "eyeCatchlights",
    "redVeinRemove",
    "darkCirclesReduce",
    "eyeSharpen",
    "teethWhiten",
    "lipEnhance",
    "flyawayHairReduce",
    "subtleMakeup",
  ],
  aiPostureClothes: [
    "levelShoulders",
    "straightenHead",
    "waistSculpt",
    "armsSculpt",
    "hipsSculpt",
    "heightStretch",
    "jawlineSculpt",
    "dewrinkleClothes",
  ],
  aiScene: [
    "bokehStrength",
    "bgExposure",
    "bgWarmth",
    "bgSaturation",
    "bgBackdropSmooth",
    "relightStrength",
    "nightRescueStrength",
    "deblurStrength",
  ],
};

type Band = { hue?: unknown; saturation?: unknown; luminance?: unknown };

function blendBands(
  bands: unknown,
  k: number,
  scaleHue: boolean,
  digits: number,
): Record<string, Band> | undefined {
  if (!bands || typeof bands !== "object") return undefined;
  const out: Record<string, Band> = {};
  for (const [name, band] of Object.entries(bands as Record<string, Band>)) {
    const b = band ?? {};
    out[name] = {
      hue: scaleHue ? round(num(b.hue) * k, digits) : num(b.hue),
      saturation: round(num(b.saturation) * k, digits),
      luminance: round(num(b.luminance) * k, digits),
    };
  }
  return out;
}

function blendTool(
  key: string,
  recipe: Record<string, unknown> | undefined,
  current: unknown,
  fallback: unknown,
  k: number,
): unknown {
  if (!recipe || recipe.enabled !== true) return structuredClone(current ?? fallback);
  const out: Record<string, unknown> = structuredClone(recipe);
  for (const member of TOOL_STRENGTHS[key]) {
    out[member] = round(num(recipe[member]) * k, member === "bgExposure" ? 2 : 0);
  }
  out.enabled = k > 0.01;
  if (key === "aiScene") {
    // Erase strokes were painted on the photo being edited, never on the recipe's.
    const strokes = (current as Record<string, unknown> | undefined)?.magicEraseStrokes;
    out.magicEraseStrokes = Array.isArray(strokes) ? structuredClone(strokes) : [];
  }
  return out;
}

// The recipe `recipe` over the settings `current` at `intensity` percent (clamped to 0..100).
export function blendRecipe(
  recipe: Partial<Adjustments>,
  current: Adjustments,
  intensity: number,
): Partial<Adjustments> {
  const k = Math.min(100, Math.max(0, Number.isFinite(intensity) ? intensity : 0)) / 100;
  const defaults = defaultAdjustments() as unknown as Record<string, unknown>;
  const r = recipe as unknown as Record<string, unknown>;
  const c = current as unknown as Record<string, unknown>;
  const out: Record<string, unknown> = {};
  out.exposure = round(num(r.exposure) * k, 2);
  for (const key of INTEGER_SLIDERS) out[key] = round(num(r[key]) * k, 0);
  out.blackAndWhite = Boolean(r.blackAndWhite) && k > 0.01;

  const curves = r.toneCurves as Record<string, [number, number][]> | undefined;
  if (curves && typeof curves === "object") {
    const blended: Record<string, [number, number][]> = {};
    for (const [channel, points] of Object.entries(curves)) {
      blended[channel] = (Array.isArray(points) ? points : []).map(([x, y]) => [
        x,
        round(x + (y - x) * k, 3),
      ]);
    }
    out.toneCurves = blended;
  } else {
    out.toneCurves = structuredClone(c.toneCurves ?? defaults.toneCurves);
  }
  out.hsl = blendBands(r.hsl, k, true, 1) ?? structuredClone(defaults.hsl);
  out.colorWheels = blendBands(r.colorWheels, k, false, 0) ?? structuredClone(defaults.colorWheels);

  for (const key of Object.keys(TOOL_STRENGTHS)) {
    out[key] = blendTool(
      key,
      r[key] as Record<string, unknown> | undefined,
      c[key],
      defaults[key],
      k,
    );
  }
  for (const key of [
    "optics",
    "colorMatch",
    "manualMasks",
    "dodgeBurn",
    "healClone",
    "manualLiquify",
    "edgeExpand",
    "opticsProfile",
    "filtersFx",
  ]) {
    out[key] = structuredClone(c[key] ?? defaults[key]);
  }
  return out as unknown as Partial<Adjustments>;
}

// A recipe laid over the settings `current` at `intensity` percent, as the studio applies it
// everywhere: one that names the settings it changes (an imported Lightroom preset, `changes`
// holding their paths such as "vignette" or "hsl.red.hue") changes only those, at the blended
// strength, and leaves every other setting as it is; a complete one is blended whole.
export function layRecipe(recipe: Recipe, current: Adjustments, intensity: number): Adjustments {
  const blended = blendRecipe(recipe.adjustments, current, intensity);
  if (!Array.isArray(recipe.changes)) return { ...current, ...blended } as Adjustments;
  const out = structuredClone(current) as unknown as Record<string, unknown>;
  // The record that holds `keys`' last member, or undefined when a record on the way is missing.
  const holder = (root: unknown, keys: string[]) =>
    keys
      .slice(0, -1)
      .reduce<unknown>(
        (at, key) =>
          at && typeof at === "object" ? (at as Record<string, unknown>)[key] : undefined,
        root,
      ) as Record<string, unknown> | undefined;
  for (const path of recipe.changes) {
    const keys = path.split(".");
    const last = keys[keys.length - 1];
    const from = holder(blended, keys);
    const into = holder(out, keys);
    if (!from || typeof from !== "object" || !into || typeof into !== "object") continue;
    if (from[last] !== undefined) into[last] = structuredClone(from[last]);
  }
  return out as unknown as Adjustments;
}

// A recipe's name in `language`: recipes carry their names in all three languages; an empty text
// falls back to English, then to the id.
export function recipeDisplayName(recipe: Recipe, language: Language): string {
  return recipe.name[language] || recipe.name.en || recipe.id;
}
