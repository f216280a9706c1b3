// The develop settings of a photo as the page knows them from the studio's declarations: the
// default settings, the global sliders and whether a photo's settings differ from the default.
import { defaultOf, SLIDERS } from "../generated/settings";
import type { Adjustments } from "./types";

// The develop settings of a photo nobody has touched: the studio's own default.
export function defaultAdjustments(): Adjustments {
  return defaultOf("PreviewAdjustments");
}

export type GlobalSlider = keyof typeof SLIDERS.PreviewAdjustments;

// Every global slider of the light and colour panels, in the record's order.
export const GLOBAL_SLIDERS = Object.keys(SLIDERS.PreviewAdjustments) as GlobalSlider[];
// The global sliders whose values are whole numbers.
export const INTEGER_SLIDERS = GLOBAL_SLIDERS.filter(
  (key) => SLIDERS.PreviewAdjustments[key].step === 1,
);

// True when any setting differs from its default (the session's "edited" mark).
export function isEdited(adjustments: Adjustments): boolean {
  return JSON.stringify(normalise(adjustments)) !== JSON.stringify(normalise(defaultAdjustments()));
}

function normalise(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(normalise);
  if (value && typeof value === "object") {
    const out: Record<string, unknown> = {};
    for (const key of Object.keys(value as object).sort())
      out[key] = normalise((value as Record<string, unknown>)[key]);
    return out;
  }
  return value;
}
