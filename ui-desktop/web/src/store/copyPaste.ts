// Selective copy and paste of develop settings between photos, by category.
import { signal } from "@preact/signals";
import type { FiltersFxSettings } from "../generated/settings";
import type { Adjustments } from "./types";
import { GLOBAL_SLIDERS } from "./adjustments";

export type CopyCategory = "light" | "color" | "portrait" | "posture" | "scene" | "optics";

export const COPY_CATEGORIES: readonly { id: CopyCategory; titleKey: string; descKey: string }[] = [
  { id: "light", titleKey: "copyPaste.catLight", descKey: "copyPaste.catLightDesc" },
  { id: "color", titleKey: "copyPaste.catColor", descKey: "copyPaste.catColorDesc" },
  { id: "portrait", titleKey: "copyPaste.catPortrait", descKey: "copyPaste.catPortraitDesc" },
  { id: "posture", titleKey: "copyPaste.catPosture", descKey: "copyPaste.catPostureDesc" },
  { id: "scene", titleKey: "copyPaste.catScene", descKey: "copyPaste.catSceneDesc" },
  { id: "optics", titleKey: "copyPaste.catOptics", descKey: "copyPaste.catOpticsDesc" },
];

// The categories of a look alone: no retouching and no geometry of one photo.
export const LOOK_CATEGORIES: readonly CopyCategory[] = ["light", "color"];

const MEMBERS: Record<Exclude<CopyCategory, "light">, readonly (keyof Adjustments)[]> = {
  color: ["toneCurves", "hsl", "colorWheels", "colorMatch"],
  portrait: ["aiPortrait", "freqSep", "skinLab"],
  posture: ["aiPostureClothes"],
  scene: ["aiScene", "denoise"],
  optics: ["optics", "opticsProfile"],
};

function hasFilters(fx: FiltersFxSettings | undefined): boolean {
  return !!fx && ((fx.filter.filterId ?? "") !== "" || fx.effects.length > 0);
}

// The members of `copy` that the chosen categories carry, as a change of the settings.
export function pickCategories(
  copy: Adjustments,
  categories: readonly CopyCategory[],
): Partial<Adjustments> {
  const out: Partial<Adjustments> = {};
  const take = <K extends keyof Adjustments>(key: K) => {
    if (key in copy) out[key] = structuredClone(copy[key]);
  };
  for (const category of categories) {
    if (category === "light") {
      GLOBAL_SLIDERS.forEach(take);
      out.blackAndWhite = Boolean(copy.blackAndWhite);
      if (hasFilters(copy.filtersFx)) take("filtersFx");
      continue;
    }
    MEMBERS[category].forEach(take);
  }
  return out;
}

export interface CopiedSettings {
  sourceName: string;
  adjustments: Adjustments;
  categories: CopyCategory[];
}

interface Host {
  frame: { value: { meta?: { filename?: string } } | null };
  adjustments: { value: Adjustments };
  updateAdjustments(partial: Partial<Adjustments>, commitLabel?: string | null): Promise<void>;
}

export class CopyPaste {
  readonly mode = signal<"copy" | "paste" | null>(null);
  readonly copied = signal<CopiedSettings | null>(null);

  constructor(private readonly host: Host) {}

  open(mode: "copy" | "paste"): void {
    if (mode === "copy" && !this.host.frame.value) return;
    if (mode === "paste" && !this.copied.value) return;
    this.mode.value = mode;
  }

  close(): void {
    this.mode.value = null;
  }

  // Keeps the photo's name, a deep copy of its settings and the chosen categories.
  copy(categories: readonly CopyCategory[]): void {
    const frame = this.host.frame.value;
    if (!frame) return;
    this.copied.value = {
      sourceName: frame.meta?.filename ?? "",
      adjustments: structuredClone(this.host.adjustments.value),
      categories: [...categories],
    };
    this.close();
  }

  async paste(categories: readonly CopyCategory[]): Promise<void> {
    const copy = this.copied.value;
    this.close();
    if (!copy || categories.length === 0 || !this.host.frame.value) return;
    await this.host.updateAdjustments(
      pickCategories(copy.adjustments, categories),
      `Paste Settings (${copy.sourceName})`,
    );
  }
}
