// The "Filters & FX" view's state: the catalogue of looks and effects (asked for once per page),
// the favourites, the thumbnails of the open photo, the chosen look and the stack of effect
// layers. Every change of the photo's settings goes through the preview loop with a step label.
import { signal } from "@preact/signals";
import { readFavorites, writeFavorites } from "./favorites";
import {
  defaultOf,
  type ActiveEffectLayer,
  type ActiveFilterState,
  type ColorLookSummary,
  type FiltersFxCatalog,
  type FiltersFxSettings,
  type FxOverlaySummary,
  type LocalizedText,
} from "../generated/settings";
import type { StudioStore } from "./store";
import type { Adjustments } from "./types";

export type LocalizedName = LocalizedText;
export type CatalogEntry = ColorLookSummary;
export type FxPreset = FxOverlaySummary;
export type FilterCatalogue = FiltersFxCatalog;
export type ChosenLook = ActiveFilterState;
export type FxLayer = ActiveEffectLayer;
export type FxSection = FiltersFxSettings;

export type CatalogKind = "filter" | "effect";

// The studio keeps at most this many layers; more are dropped when the settings are read.
export const MAX_FX_LAYERS = 12;
// The category of the catalogue tabs that shows the favourites of that tab.
export const FAVORITES_CATEGORY = "favorites";
// A look and an effect layer as the studio starts them.
const LOOK_DEFAULT: ChosenLook = defaultOf("ActiveFilterState");
const LAYER_DEFAULT: FxLayer = defaultOf("ActiveEffectLayer");

export function entryName(entry: CatalogEntry, language: string): string {
  return entry.name[language as keyof LocalizedName] || entry.name.en || entry.id;
}

// Case and accents aside ("zlota" finds "Złota").
const fold = (s: string) =>
  s
    .normalize("NFD")
    .replace(/[\u0300-\u036f]/g, "")
    .toLowerCase()
    .replace(/ł/g, "l");

// The entries whose names in the three languages, tags, category or id hold the query.
export function matchEntries<T extends CatalogEntry>(entries: readonly T[], query: string): T[] {
  const q = fold(query.trim());
  if (!q) return [...entries];
  return entries.filter((e) =>
    fold(
      [e.name.en, e.name.es ?? "", e.name.pl ?? "", e.tags ?? "", e.category, e.id].join(" "),
    ).includes(q),
  );
}

// The entries of a category tab: all, the favourites, or one category.
export function entriesOf<T extends CatalogEntry>(
  entries: readonly T[],
  category: string,
  favorites: readonly string[],
): T[] {
  if (category === "all") return [...entries];
  if (category === FAVORITES_CATEGORY) return entries.filter((e) => favorites.includes(e.id));
  return entries.filter((e) => e.category === category);
}

const num = (v: unknown, fallback: number) =>
  typeof v === "number" && Number.isFinite(v) ? v : fallback;

// The section of the settings, with the studio's defaults for what is missing.
export function fxSectionOf(adjustments: Adjustments): FxSection {
  const fx = (adjustments.filtersFx ?? {}) as { filter?: Partial<ChosenLook>; effects?: unknown[] };
  const filter = fx.filter ?? {};
  const effects = Array.isArray(fx.effects) ? fx.effects : [];
  return {
    filter: {
      filterId: typeof filter.filterId === "string" ? filter.filterId : null,
      intensity: num(filter.intensity, LOOK_DEFAULT.intensity),
    },
    effects: effects.map((l) => ({ ...LAYER_DEFAULT, ...(l as Partial<FxLayer>) })),
  };
}

// Choosing a look starts it at its own intensity; choosing the same look again keeps the
// intensity the photographer set.
export function chooseLook(section: FxSection, look: CatalogEntry | null): FxSection {
  if (!look) return { ...section, filter: { ...section.filter, filterId: null } };
  if (section.filter.filterId === look.id) return section;
  return {
    ...section,
    filter: { filterId: look.id, intensity: look.defaultIntensity },
  };
}

// A layer id not yet in the stack.
export function newLayerUid(section: FxSection, now: number): string {
  const taken = new Set(section.effects.map((l) => l.uid));
  let n = now;
  while (taken.has(`fx-${n}`)) n += 1;
  return `fx-${n}`;
}

function layerOf(preset: FxPreset, uid: string, seedOffset: number): FxLayer {
  return {
    uid,
    effectId: preset.id,
    enabled: true,
    intensity: preset.defaultIntensity,
    posX: preset.defaultPosX,
    posY: preset.defaultPosY,
    scale: preset.defaultScale,
    angleDeg: preset.defaultAngleDeg,
    warmth: 0,
    seed: (preset.defaultSeed + seedOffset) >>> 0,
  };
}

export interface StackChange {
  section: FxSection;
  // The layer the change is about (selected afterwards); null when nothing changed.
  uid: string | null;
  added: boolean;
}

// Adds an effect as a layer with its preset's defaults. An effect already in the stack is
// selected instead; with `another`, a further copy with another seed is stacked. A full stack
// takes nothing more.
export function addEffect(
  section: FxSection,
  preset: FxPreset,
  uid: string,
  another: { seedOffset: number } | null = null,
): StackChange {
  const present = section.effects.find((l) => l.effectId === preset.id);
  if (present && !another) return { section, uid: present.uid, added: false };
  if (section.effects.length >= MAX_FX_LAYERS) return { section, uid: null, added: false };
  const layer = layerOf(preset, uid, another ? another.seedOffset : 0);
  return { section: { ...section, effects: [...section.effects, layer] }, uid, added: true };
}

// Moves a layer one place up (-1, drawn earlier) or down (+1, drawn later); at an end nothing
// changes.
export function moveLayer(section: FxSection, uid: string, step: -1 | 1): FxSection {
  const from = section.effects.findIndex((l) => l.uid === uid);
  const to = from + step;
  if (from < 0 || to < 0 || to >= section.effects.length) return section;
  const effects = [...section.effects];
  [effects[from], effects[to]] = [effects[to], effects[from]];
  return { ...section, effects };
}

export function removeLayer(section: FxSection, uid: string): FxSection {
  return { ...section, effects: section.effects.filter((l) => l.uid !== uid) };
}

export function changeLayer(section: FxSection, uid: string, patch: Partial<FxLayer>): FxSection {
  return {
    ...section,
    effects: section.effects.map((l) => (l.uid === uid ? { ...l, ...patch, uid } : l)),
  };
}

// The English step labels of the view; the timeline shows them in the user's language.
export const FX_STEP_PREFIXES = {
  Look: "filtersFx.stepLook",
  "Add Effect": "filtersFx.stepAddEffect",
  "Remove Effect": "filtersFx.stepRemoveEffect",
  "Show Effect": "filtersFx.stepShowEffect",
  "Hide Effect": "filtersFx.stepHideEffect",
  "Move Effect Up": "filtersFx.stepMoveUp",
  "Move Effect Down": "filtersFx.stepMoveDown",
  "Effect Intensity": "filtersFx.stepEffectIntensity",
  "Effect Position": "filtersFx.stepEffectPosition",
  "Effect Scale": "filtersFx.stepEffectScale",
  "Effect Angle": "filtersFx.stepEffectAngle",
  "Effect Warmth": "filtersFx.stepEffectWarmth",
  "Effect Variation": "filtersFx.stepEffectVariation",
} as const;
export type FxStepPrefix = keyof typeof FX_STEP_PREFIXES;
// The label of the look taken off, and of the whole stack cleared.
export const NO_LOOK_NAME = "None";
export const CLEAR_EFFECTS_LABEL = "Clear Effects";

// Whether a step label names a look or an effect of the catalogue.
export const namesCatalogEntry = (label: string) =>
  Object.keys(FX_STEP_PREFIXES).some((prefix) => label.startsWith(`${prefix}: `));

export const fxStepLabel = (prefix: FxStepPrefix, name: string, value?: number) =>
  `${prefix}: ${name}${value === undefined ? "" : ` ${Math.round(value)}`}`;

// The layer fields a slider changes, with the label of its step.
export const LAYER_FIELD_STEPS: Record<
  "intensity" | "posX" | "posY" | "scale" | "angleDeg" | "warmth",
  FxStepPrefix
> = {
  intensity: "Effect Intensity",
  posX: "Effect Position",
  posY: "Effect Position",
  scale: "Effect Scale",
  angleDeg: "Effect Angle",
  warmth: "Effect Warmth",
};

export interface FiltersFxOptions {
  storage?: Pick<Storage, "getItem" | "setItem"> | null;
  random?: () => number;
}

function pageStorage(): Pick<Storage, "getItem" | "setItem"> | null {
  try {
    return globalThis.localStorage ?? null;
  } catch {
    return null;
  }
}

// The view's state of one window.
export class FiltersFxFlow {
  readonly catalogue = signal<FilterCatalogue | null>(null);
  readonly catalogueError = signal<string | null>(null);
  readonly favorites = signal<string[]>([]);
  // Thumbnails of the open photo by kind and id; `thumbsPhoto` is the photo they show.
  readonly thumbnails = signal<Record<CatalogKind, Record<string, string>>>({
    filter: {},
    effect: {},
  });
  readonly selectedLayer = signal<string | null>(null);
  private thumbsPhoto: string | null = null;
  private readonly asked: Record<CatalogKind, Set<string>> = {
    filter: new Set(),
    effect: new Set(),
  };
  private loading: Promise<void> | null = null;
  private readonly storage: Pick<Storage, "getItem" | "setItem"> | null;
  private readonly random: () => number;
  // The look in place before a hover preview, put back when the pointer leaves. A signal, so
  // that a view reading the chosen look follows the preview's start and end.
  private readonly hoverBaseSignal = signal<ChosenLook | null>(null);
  private get hoverBase(): ChosenLook | null {
    return this.hoverBaseSignal.value;
  }
  private set hoverBase(value: ChosenLook | null) {
    this.hoverBaseSignal.value = value;
  }

  constructor(
    private readonly store: StudioStore,
    options: FiltersFxOptions = {},
  ) {
    this.storage = options.storage === undefined ? pageStorage() : options.storage;
    this.random = options.random ?? Math.random;
    this.favorites.value = readFavorites(this.storage);
  }

  // The catalogue, asked for once per page (a failed answer may be asked for again).
  loadCatalogue(): Promise<void> {
    if (this.catalogue.value) return Promise.resolve();
    this.loading ??= this.store.bridge
      .invoke("filters_fx_list_catalog", {})
      .then((answer) => {
        this.catalogue.value = { filters: answer.filters ?? [], effects: answer.effects ?? [] };
        this.catalogueError.value = null;
      })
      .catch((e: unknown) => {
        this.catalogueError.value = String(e);
        this.loading = null;
      });
    return this.loading;
  }

  isFavorite(id: string): boolean {
    return this.favorites.value.includes(id);
  }

  toggleFavorite(id: string): void {
    const now = this.favorites.value;
    this.favorites.value = now.includes(id) ? now.filter((f) => f !== id) : [...now, id];
    writeFavorites(this.storage, this.favorites.value);
  }

  // Asks for the thumbnails of `ids` not yet asked for on the open photo; they arrive as they
  // render and are kept only while the same photo is open.
  requestThumbnails(kind: CatalogKind, ids: readonly string[]): Promise<void> {
    const photo = this.store.frame.value?.meta?.id ?? null;
    if (!photo) return Promise.resolve();
    if (photo !== this.thumbsPhoto) {
      this.thumbsPhoto = photo;
      this.asked.filter.clear();
      this.asked.effect.clear();
      this.thumbnails.value = { filter: {}, effect: {} };
    }
    const asked = this.asked[kind];
    const wanted = ids.filter((id) => !asked.has(id));
    if (wanted.length === 0) return Promise.resolve();
    wanted.forEach((id) => asked.add(id));
    return this.store.bridge
      .invoke("filters_fx_render_thumbnails", { kind, ids: wanted })
      .then((answer) => {
        if (this.thumbsPhoto !== photo || this.store.frame.value?.meta?.id !== photo) return;
        const now = this.thumbnails.value;
        this.thumbnails.value = { ...now, [kind]: { ...now[kind], ...answer } };
      })
      .catch(() => {
        if (this.thumbsPhoto === photo) wanted.forEach((id) => asked.delete(id));
      });
  }

  section(): FxSection {
    return fxSectionOf(this.store.adjustments.value);
  }

  private apply(section: FxSection, label: string | null): Promise<void> {
    return this.store.updateAdjustments({ filtersFx: section }, label);
  }

  private lookById(id: string | null): CatalogEntry | undefined {
    return id ? this.catalogue.value?.filters.find((l) => l.id === id) : undefined;
  }

  private presetById(id: string): FxPreset | undefined {
    return this.catalogue.value?.effects.find((p) => p.id === id);
  }

  // The English name of a layer's effect, for its step labels.
  layerName(layer: FxLayer): string {
    const preset = this.presetById(layer.effectId);
    return preset ? entryName(preset, "en") : layer.effectId;
  }

  chooseLook(look: CatalogEntry | null): Promise<void> {
    const base = this.hoverBase;
    this.hoverBase = null;
    const section = this.section();
    const from = base ? { ...section, filter: base } : section;
    const next = chooseLook(from, look);
    return this.apply(next, fxStepLabel("Look", look ? entryName(look, "en") : NO_LOOK_NAME));
  }

  // The look's intensity: live while dragging (no label), a step when let go.
  setLookIntensity(intensity: number, commit: boolean): Promise<void> {
    const section = this.section();
    const look = this.lookById(section.filter.filterId);
    if (!look) return Promise.resolve();
    const next = { ...section, filter: { ...section.filter, intensity } };
    return this.apply(next, commit ? fxStepLabel("Look", entryName(look, "en"), intensity) : null);
  }

  // Shows a look on the photo while the pointer rests on its thumbnail, without a step.
  previewLook(look: CatalogEntry): Promise<void> {
    const section = this.section();
    if (!this.hoverBase) {
      if (section.filter.filterId === look.id) return Promise.resolve();
      this.hoverBase = section.filter;
    }
    return this.apply(chooseLook({ ...section, filter: this.hoverBase }, look), null);
  }

  // The pointer left the thumbnails: the look in place before comes back.
  endPreview(): Promise<void> {
    const base = this.hoverBase;
    this.hoverBase = null;
    if (!base) return Promise.resolve();
    return this.apply({ ...this.section(), filter: base }, null);
  }

  // The look the photo keeps: during a hover preview, the one in place before it.
  chosenLook(): ChosenLook {
    // Both are read, so that a view rendering this follows either.
    const section = this.section();
    return this.hoverBase ?? section.filter;
  }

  addEffect(preset: FxPreset, another = false): Promise<void> {
    const section = this.section();
    const change = addEffect(
      section,
      preset,
      newLayerUid(section, this.store.now()),
      another ? { seedOffset: Math.floor(this.random() * 700) } : null,
    );
    if (change.uid) this.selectedLayer.value = change.uid;
    if (!change.added) return Promise.resolve();
    return this.apply(change.section, fxStepLabel("Add Effect", entryName(preset, "en")));
  }

  private withLayer(uid: string, run: (layer: FxLayer, section: FxSection) => Promise<void>) {
    const section = this.section();
    const layer = section.effects.find((l) => l.uid === uid);
    return layer ? run(layer, section) : Promise.resolve();
  }

  moveLayer(uid: string, step: -1 | 1): Promise<void> {
    return this.withLayer(uid, (layer, section) => {
      const next = moveLayer(section, uid, step);
      if (next === section) return Promise.resolve();
      const prefix = step < 0 ? "Move Effect Up" : "Move Effect Down";
      return this.apply(next, fxStepLabel(prefix, this.layerName(layer)));
    });
  }

  toggleLayer(uid: string): Promise<void> {
    return this.withLayer(uid, (layer, section) =>
      this.apply(
        changeLayer(section, uid, { enabled: !layer.enabled }),
        fxStepLabel(layer.enabled ? "Hide Effect" : "Show Effect", this.layerName(layer)),
      ),
    );
  }

  removeLayer(uid: string): Promise<void> {
    return this.withLayer(uid, (layer, section) => {
      if (this.selectedLayer.value === uid) this.selectedLayer.value = null;
      return this.apply(
        removeLayer(section, uid),
        fxStepLabel("Remove Effect", this.layerName(layer)),
      );
    });
  }

  clearEffects(): Promise<void> {
    const section = this.section();
    if (section.effects.length === 0) return Promise.resolve();
    this.selectedLayer.value = null;
    return this.apply({ ...section, effects: [] }, CLEAR_EFFECTS_LABEL);
  }

  // A slider of a layer: live while dragging, a step when let go.
  setLayerField(
    uid: string,
    field: keyof typeof LAYER_FIELD_STEPS,
    value: number,
    commit: boolean,
  ): Promise<void> {
    return this.withLayer(uid, (layer, section) =>
      this.apply(
        changeLayer(section, uid, { [field]: value }),
        commit ? fxStepLabel(LAYER_FIELD_STEPS[field], this.layerName(layer)) : null,
      ),
    );
  }

  // Another pattern of the same effect.
  newVariation(uid: string): Promise<void> {
    return this.withLayer(uid, (layer, section) => {
      const seed = (layer.seed + 1 + Math.floor(this.random() * 699)) >>> 0;
      return this.apply(
        changeLayer(section, uid, { seed }),
        fxStepLabel("Effect Variation", this.layerName(layer)),
      );
    });
  }
}
