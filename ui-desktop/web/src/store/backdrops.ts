// The backdrop studio's state: the catalogue with its categories and search, the composite
// settings sent with an apply, the backdrop shown while the pointer rests on a tile, and the
// cut-out refine brush that paints on the viewport.
import { signal } from "@preact/signals";
import type { ArgsOf } from "../bridge";
import {
  defaultOf,
  type BackdropCatalogEntry,
  type BackdropComposeSettings,
} from "../generated/settings";
import type { PreviewRequest } from "./previewLoop";
import type { StudioStore } from "./store";
import type { PreviewFrame, TimelineState } from "./types";
import { backdropStyleName } from "./localNames";

export const BACKDROP_CATEGORIES = [
  "all",
  "studio",
  "park",
  "urban",
  "beach",
  "events",
  "corporate",
  "custom",
] as const;
export type BackdropCategory = (typeof BACKDROP_CATEGORIES)[number];

export type { BackdropCatalogEntry };

// The composite settings the panel's sliders and switches hold (the backdrop itself comes from
// the chosen entry or the infinite studio).
export type BackdropComposite = Pick<
  BackdropComposeSettings,
  | "edgeDecontaminate"
  | "edgeFeatherPx"
  | "edgeShiftPx"
  | "harmonizeLight"
  | "rimLightWrap"
  | "virtualApertureF"
  | "groundShadow"
  | "bgScale"
  | "bgOffsetX"
  | "bgOffsetY"
  | "bgFlipH"
>;

// The compose record's own defaults.
const COMPOSE_DEFAULTS = defaultOf("BackdropComposeSettings");
export const DEFAULT_COMPOSITE: BackdropComposite = {
  edgeDecontaminate: COMPOSE_DEFAULTS.edgeDecontaminate,
  edgeFeatherPx: COMPOSE_DEFAULTS.edgeFeatherPx,
  edgeShiftPx: COMPOSE_DEFAULTS.edgeShiftPx,
  harmonizeLight: COMPOSE_DEFAULTS.harmonizeLight,
  rimLightWrap: COMPOSE_DEFAULTS.rimLightWrap,
  virtualApertureF: COMPOSE_DEFAULTS.virtualApertureF,
  groundShadow: COMPOSE_DEFAULTS.groundShadow,
  bgScale: COMPOSE_DEFAULTS.bgScale,
  bgOffsetX: COMPOSE_DEFAULTS.bgOffsetX,
  bgOffsetY: COMPOSE_DEFAULTS.bgOffsetY,
  bgFlipH: COMPOSE_DEFAULTS.bgFlipH,
};

// The entries of a category whose name or style holds every word of the search, in catalogue
// order; case and accents do not matter.
export function filterCatalog(
  entries: readonly BackdropCatalogEntry[],
  category: BackdropCategory,
  query: string,
): BackdropCatalogEntry[] {
  const fold = (s: string) => s.normalize("NFD").replace(/\p{M}/gu, "").toLowerCase();
  const words = fold(query).split(/\s+/).filter(Boolean);
  return entries.filter((e) => {
    if (category !== "all" && e.category !== category) return false;
    const hay = fold(`${e.name} ${e.style.replace(/_/g, " ")}`);
    return words.every((w) => hay.includes(w));
  });
}

export function rgbToHex(rgb: readonly number[]): string {
  return `#${rgb
    .slice(0, 3)
    .map((c) =>
      Math.max(0, Math.min(255, Math.round(c)))
        .toString(16)
        .padStart(2, "0"),
    )
    .join("")}`;
}

export function hexToRgb(hex: string): [number, number, number] {
  const m = /^#?([0-9a-f]{2})([0-9a-f]{2})([0-9a-f]{2})$/i.exec(hex.trim());
  if (!m) return [0, 0, 0];
  return [parseInt(m[1], 16), parseInt(m[2], 16), parseInt(m[3], 16)];
}

// The `settings` of `backdrops_apply_photorealistic` for an entry with the panel's composite.
export function composeSettings(
  entry: Pick<BackdropCatalogEntry, "style" | "primaryRgb" | "accentRgb" | "seed" | "customPath">,
  composite: BackdropComposite,
): BackdropComposeSettings {
  return {
    ...COMPOSE_DEFAULTS,
    style: entry.style,
    primaryRgb: [...entry.primaryRgb],
    accentRgb: [...entry.accentRgb],
    seed: entry.seed >>> 0,
    ...composite,
    bgRotationDeg: 0,
    customPath: entry.customPath || null,
  };
}

// The procedural infinite studio: a lit cyclorama in the two chosen colours.
export function infiniteStudioEntry(
  base: [number, number, number],
  light: [number, number, number],
  seed: number,
): BackdropCatalogEntry {
  return {
    id: "infinite_studio",
    name: "Infinite studio",
    category: "studio",
    style: "cyclorama_spotlight",
    primaryRgb: base,
    accentRgb: light,
    seed: seed >>> 0,
    customPath: null,
  };
}

// The backdrop the photographer chose, as the status line names it in `language`: its style's
// name, and for a picture of their own its file's name beside it.
export function chosenBackdropName(
  entry: Pick<BackdropCatalogEntry, "style" | "name">,
  language: string,
): string {
  const style = backdropStyleName(entry.style, language);
  return entry.style === "custom_image_file" ? `${style} (${entry.name})` : style;
}

// What the backdrop panel's status line says, kept as what happened rather than as text, so that
// it follows the page's language: a backdrop applied, the backdrop cleared, or the studio's own
// words for a refusal.
export type BackdropStatus =
  | { kind: "applied"; entry: Pick<BackdropCatalogEntry, "style" | "name"> }
  | { kind: "cleared" }
  | { kind: "failed"; text: string };

export function backdropStatusText(
  status: BackdropStatus,
  t: (key: string) => string,
  language: string,
): string {
  switch (status.kind) {
    case "applied":
      return `${t("stage17.appliedOk")}: ${chosenBackdropName(status.entry, language)}`;
    case "cleared":
      return t("stage17.clearedOk");
    case "failed":
      return status.text;
  }
}

// A new variation seed, different from the one before.
export function nextSeed(previous: number, random: () => number = Math.random): number {
  const seed = Math.floor(random() * 0xffffffff) >>> 0;
  return seed === previous >>> 0 ? (seed + 1) >>> 0 : seed;
}

// The cut-out refine brush: keep or erase, its radius as a share of the photo's diagonal and the
// softness of its edge (0..100).
export interface MatteBrush {
  keep: boolean;
  radius: number;
  softness: number;
}
export const MATTE_BRUSH_TOOL = "matte_refine";
export const MATTE_BRUSH_START: Readonly<MatteBrush> = { keep: true, radius: 0.035, softness: 45 };
export const matteBrush = signal<MatteBrush>({ ...MATTE_BRUSH_START });

// A cut-out command (`matte_refine_add_stroke`, `matte_refine_reset`): the back end answers with
// the rebuilt timeline, whose rendered frame carries the re-composed backdrop.
export async function runMatteCommand<C extends "matte_refine_add_stroke" | "matte_refine_reset">(
  store: StudioStore,
  command: C,
  ...args: ArgsOf<C>
): Promise<boolean> {
  try {
    const state: TimelineState = await store.bridge.invoke(command, ...args);
    store.timeline.value = state;
    if (state?.renderedFrame) store.syncExternalFrame(state.renderedFrame);
    return true;
  } catch (e) {
    store.showError(String(e instanceof Error ? e.message : e));
    return false;
  }
}

// The commands that change the backdrop behind the subject; each answers the photo's new frame.
export type BackdropCommand =
  "backdrops_apply_photorealistic" | "backdrops_rotate_active" | "backdrops_clear_layer";

// Runs one backdrop command and shows the frame it answers; rejects with the studio's text.
export async function runBackdropCommand<C extends BackdropCommand>(
  store: StudioStore,
  command: C,
  ...args: ArgsOf<C>
): Promise<void> {
  const frame: PreviewFrame = await store.bridge.invoke(command, ...args);
  store.syncExternalFrame(frame);
}

// The backdrop catalogue, with the backdrops of `customFolder` when one is chosen.
export function loadBackdropCatalogue(
  store: StudioStore,
  customFolder: string | null,
): Promise<BackdropCatalogEntry[]> {
  return store.bridge.invoke("backdrops_list_catalog", { customFolder });
}

// How long the pointer rests on a backdrop tile before the photo shows it: passing over tiles
// asks for nothing (a backdrop costs a develop and a composite).
export const BACKDROP_HOVER_MS = 250;

// The backdrop shown on the photo while the pointer rests on its tile, through the preview loop
// and without a step: the newest rest wins, and leaving the tiles brings the photo back.
export class BackdropHover {
  // The tile whose backdrop is asked for or shown.
  readonly tile = signal<string | null>(null);
  private timer: ReturnType<typeof setTimeout> | null = null;
  // Counts the rests; a picture is shown only for the one still going on.
  private rests = 0;
  private showing = 0;
  // Whether a backdrop was asked for since the photo was last shown as it is.
  private asked = false;

  constructor(private readonly store: StudioStore) {}

  // The pointer came to rest on the tile `id` of `settings`.
  rest(id: string, settings: BackdropComposeSettings): void {
    this.stopTimer();
    this.timer = setTimeout(() => {
      this.timer = null;
      this.show(id, settings);
    }, BACKDROP_HOVER_MS);
  }

  private show(id: string, settings: BackdropComposeSettings): void {
    if (!this.canRender()) return;
    this.showing = ++this.rests;
    this.asked = true;
    this.tile.value = id;
    this.render({ settings, rest: this.showing });
  }

  private canRender(): boolean {
    return this.store.frame.value !== null && this.store.bridge.inShell;
  }

  // The photo as it is, or with `backdrop`, through the preview loop and without a step.
  private render(backdrop?: PreviewRequest["backdrop"]): void {
    const store = this.store;
    void store.loop.submit({
      adjustments: store.adjustments.value,
      commitLabel: null,
      compareSection: null,
      epoch: store.epoch,
      askedAt: performance.now(),
      ...(backdrop ? { backdrop } : {}),
    });
  }

  // Whether the picture asked for by rest `rest` is still to be shown.
  shows(rest: number): boolean {
    return rest === this.showing;
  }

  // The pointer left the tiles: the photo as it is comes back.
  leave(): void {
    if (this.end() && this.canRender()) this.render();
  }

  // No backdrop is shown for a moment any more (a tile was applied, which shows the photo anew);
  // whether one had been asked for.
  end(): boolean {
    this.stopTimer();
    const asked = this.asked;
    this.asked = false;
    this.showing = 0;
    this.tile.value = null;
    this.store.loop.dropPendingBackdrop();
    return asked;
  }

  private stopTimer(): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }
}
