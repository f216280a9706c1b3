import type { DevelopSection } from "./types";

// The develop section each top-level member of the settings belongs to.
const SECTION_OF: Record<string, DevelopSection> = {
  exposure: "light_tone",
  contrast: "light_tone",
  highlights: "light_tone",
  shadows: "light_tone",
  whites: "light_tone",
  blacks: "light_tone",
  warmth: "white_balance",
  tint: "white_balance",
  vibrance: "white_balance",
  saturation: "white_balance",
  blackAndWhite: "white_balance",
  toneCurves: "tone_curve",
  hsl: "hsl_mixer",
  colorWheels: "color_wheels",
  clarity: "presence_finish",
  texture: "presence_finish",
  dehaze: "presence_finish",
  vignette: "presence_finish",
  grain: "presence_finish",
  optics: "optics_crop",
  colorMatch: "color_match",
  freqSep: "freq_separation",
  skinLab: "skin_lab",
  manualMasks: "manual_masks",
  dodgeBurn: "dodge_burn",
  healClone: "heal_clone",
  manualLiquify: "manual_liquify",
  denoise: "denoise",
  edgeExpand: "edge_expand",
  aiPortrait: "ai_portrait",
  aiPostureClothes: "ai_posture_clothes",
  aiScene: "ai_scene_rescue",
  opticsProfile: "optics_profile",
  filtersFx: "filters_fx",
};

// The one section a change touches, or null when it touches none or several.
export function sectionOfChange(partial: Record<string, unknown>): DevelopSection | null {
  const found = new Set<DevelopSection>();
  for (const key of Object.keys(partial)) {
    const section = SECTION_OF[key];
    if (section) found.add(section);
  }
  return found.size === 1 ? [...found][0] : null;
}

// The comparison after a change: the given section; else, while one section is compared, the
// section of a single-section change elsewhere; else unchanged.
export function nextCompareSection(
  current: DevelopSection,
  changeSection: DevelopSection | null,
  given?: DevelopSection | null,
): DevelopSection {
  if (given) return given;
  if (current !== "all" && changeSection && changeSection !== current) return changeSection;
  return current;
}

const STROKE_MEMBERS = new Set(["manualMasks", "dodgeBurn", "healClone", "manualLiquify"]);

// Painting on the canvas keeps its tool; any other edit hands the pointer back to panning.
export function isCanvasStroke(partial: Record<string, unknown>, activeTool: string): boolean {
  const keys = Object.keys(partial);
  if (keys.length === 0) return false;
  return keys.every(
    (k) =>
      STROKE_MEMBERS.has(k) ||
      (k === "aiScene" && (activeTool === "matte_refine" || activeTool === "magic_erase")),
  );
}
