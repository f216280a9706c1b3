import { effect } from "@preact/signals";
import { describe, expect, it } from "vitest";
import { FakeBridge, deferred, frameFor } from "./fakeBridge";
import { StudioStore } from "../src/store/store";
import { FAVORITES_KEY } from "../src/store/favorites";
import {
  addEffect,
  entriesOf,
  FAVORITES_CATEGORY,
  fxSectionOf,
  matchEntries,
  MAX_FX_LAYERS,
  type FilterCatalogue,
  type FxLayer,
} from "../src/store/filtersFx";
import { stepLabel } from "../src/store/localNames";
import type { Adjustments } from "../src/store/types";

const CATALOGUE: FilterCatalogue = {
  filters: [
    {
      id: "bw_classic_sepia",
      category: "bw",
      name: { en: "Classic Sepia", es: "Sepia Clásico", pl: "Klasyczna Sepia" },
      tags: "mono monocromo",
      swatchA: [120, 90, 60],
      swatchB: [220, 200, 170],
      defaultIntensity: 85,
    },
    {
      id: "sunset_golden_hour",
      category: "sunset",
      name: { en: "Golden Hour", es: "Hora Dorada", pl: "Złota Godzina" },
      tags: "warm calido",
      swatchA: [120, 90, 60],
      swatchB: [220, 200, 170],
      defaultIntensity: 85,
    },
  ],
  effects: [
    {
      id: "fx_sun_rays_tl",
      category: "sun_rays",
      name: { en: "Sun Rays Top Left", es: "Rayos arriba izquierda", pl: "Promienie z lewej" },
      tags: "sun sol slonce",
      swatchA: [120, 90, 60],
      swatchB: [220, 200, 170],
      defaultIntensity: 70,
      defaultPosX: 0.1,
      defaultPosY: 0.05,
      defaultScale: 1.2,
      defaultAngleDeg: 35,
      defaultSeed: 11,
      hasPosition: true,
      hasAngle: true,
    },
    {
      id: "fx_bokeh_warm",
      category: "bokeh_particles",
      name: { en: "Warm Bokeh", es: "Bokeh cálido", pl: "Ciepłe bokeh" },
      tags: "",
      swatchA: [255, 190, 120],
      swatchB: [60, 40, 30],
      defaultIntensity: 60,
      defaultPosX: 0.2,
      defaultPosY: 0.15,
      defaultScale: 1,
      defaultAngleDeg: 0,
      defaultSeed: 5,
      hasPosition: false,
      hasAngle: false,
    },
  ],
};

class MemoryStorage {
  items = new Map<string, string>();
  constructor(initial?: string) {
    if (initial !== undefined) this.items.set(FAVORITES_KEY, initial);
  }
  getItem(key: string) {
    return this.items.get(key) ?? null;
  }
  setItem(key: string, value: string) {
    this.items.set(key, value);
  }
}

// A store with a photo open and the catalogue loaded; every preview answers at once.
async function studio(storage = new MemoryStorage()) {
  const bridge = new FakeBridge()
    .on("filters_fx_list_catalog", () => CATALOGUE)
    .on("apply_preview_adjustments", (args) =>
      frameFor("p1", { adjustments: args.adjustments as Adjustments }),
    )
    .on("timeline_get_state", () => null);
  let clock = 1000;
  const store = new StudioStore({ bridge, storage, now: () => clock++ });
  store.frame.value = frameFor("p1");
  await store.fx.loadCatalogue();
  return { bridge, store, storage };
}

const previews = (bridge: FakeBridge) =>
  bridge.callsOf("apply_preview_adjustments").map((c) => ({
    label: c.args.commitLabel ?? null,
    fx: (c.args.adjustments as Adjustments).filtersFx as {
      filter: { filterId: string | null; intensity: number };
      effects: FxLayer[];
    },
  }));

describe("the catalogue search", () => {
  it.each([
    ["", ["bw_classic_sepia", "sunset_golden_hour"]],
    ["  SEPIA ", ["bw_classic_sepia"]],
    ["clasico", ["bw_classic_sepia"]],
    ["Sepia Clásico", ["bw_classic_sepia"]],
    // Every language's name is searched, whatever the page's language.
    ["dorada", ["sunset_golden_hour"]],
    ["zlota", ["sunset_golden_hour"]],
    ["monocromo", ["bw_classic_sepia"]],
    ["sunset", ["sunset_golden_hour"]],
    ["golden_hour", ["sunset_golden_hour"]],
    ["nothing like it", []],
  ])("%j finds %j", (query, ids) => {
    expect(matchEntries(CATALOGUE.filters, query).map((l) => l.id)).toEqual(ids);
  });

  it("keeps a category, all, or the favourites", () => {
    const ids = (cat: string, fav: string[] = []) =>
      entriesOf(CATALOGUE.filters, cat, fav).map((l) => l.id);
    expect(ids("all")).toEqual(["bw_classic_sepia", "sunset_golden_hour"]);
    expect(ids("bw")).toEqual(["bw_classic_sepia"]);
    expect(ids(FAVORITES_CATEGORY, ["sunset_golden_hour", "fx_sun_rays_tl"])).toEqual([
      "sunset_golden_hour",
    ]);
    expect(ids(FAVORITES_CATEGORY)).toEqual([]);
  });
});

describe("the catalogue and the thumbnails", () => {
  it("asks for the catalogue once per page, again only after a failure", async () => {
    const bridge = new FakeBridge();
    let fail = true;
    bridge.on("filters_fx_list_catalog", () => {
      if (fail) throw new Error("busy");
      return CATALOGUE;
    });
    const store = new StudioStore({ bridge, storage: null });
    await store.fx.loadCatalogue();
    expect(store.fx.catalogueError.value).toContain("busy");
    fail = false;
    await Promise.all([store.fx.loadCatalogue(), store.fx.loadCatalogue()]);
    await store.fx.loadCatalogue();
    expect(bridge.callsOf("filters_fx_list_catalog")).toHaveLength(2);
    expect(store.fx.catalogue.value?.effects).toHaveLength(2);
    expect(store.fx.catalogueError.value).toBeNull();
  });

  it("asks for each thumbnail once per photo and drops one of a photo left meanwhile", async () => {
    const { bridge, store } = await studio();
    const slow = deferred<Record<string, string>>();
    bridge.on("filters_fx_render_thumbnails", (args) =>
      (args.ids as string[]).includes("fx_bokeh_warm")
        ? slow.promise
        : Object.fromEntries((args.ids as string[]).map((id) => [id, `data:${id}`])),
    );
    await store.fx.requestThumbnails("filter", ["bw_classic_sepia"]);
    await store.fx.requestThumbnails("filter", ["bw_classic_sepia", "sunset_golden_hour"]);
    expect(bridge.callsOf("filters_fx_render_thumbnails").map((c) => c.args)).toEqual([
      { kind: "filter", ids: ["bw_classic_sepia"] },
      { kind: "filter", ids: ["sunset_golden_hour"] },
    ]);
    expect(Object.keys(store.fx.thumbnails.value.filter)).toHaveLength(2);

    const late = store.fx.requestThumbnails("effect", ["fx_bokeh_warm"]);
    store.frame.value = frameFor("p2");
    slow.resolve({ fx_bokeh_warm: "data:old-photo" });
    await late;
    expect(store.fx.thumbnails.value.effect).toEqual({});
    // The next photo's thumbnails are asked for afresh.
    await store.fx.requestThumbnails("filter", ["bw_classic_sepia"]);
    expect(store.fx.thumbnails.value.filter).toEqual({ bw_classic_sepia: "data:bw_classic_sepia" });
  });
});

describe("favourites", () => {
  it.each([
    ['["bw_classic_sepia", 3, null, "fx_sun_rays_tl"]', ["bw_classic_sepia", "fx_sun_rays_tl"]],
    ['{"bw_classic_sepia": true}', []],
    ["not json", []],
    [undefined, []],
  ])("read from %j as %j", async (stored, ids) => {
    const { store } = await studio(new MemoryStorage(stored));
    expect(store.fx.favorites.value).toEqual(ids);
  });

  it("are written after every change and survive a new page", async () => {
    const storage = new MemoryStorage();
    const { store } = await studio(storage);
    store.fx.toggleFavorite("bw_classic_sepia");
    store.fx.toggleFavorite("fx_bokeh_warm");
    store.fx.toggleFavorite("bw_classic_sepia");
    expect(storage.getItem(FAVORITES_KEY)).toBe('["fx_bokeh_warm"]');
    const again = await studio(storage);
    expect(again.store.fx.isFavorite("fx_bokeh_warm")).toBe(true);
  });

  it("a storage that refuses writing keeps them for the page", async () => {
    const storage = new MemoryStorage();
    storage.setItem = () => {
      throw new Error("quota");
    };
    const { store } = await studio(storage);
    store.fx.toggleFavorite("bw_classic_sepia");
    expect(store.fx.isFavorite("bw_classic_sepia")).toBe(true);
  });
});

describe("choosing a look", () => {
  it("starts at the look's intensity, keeps the set one when chosen again, and commits steps", async () => {
    const { bridge, store } = await studio();
    const [sepia] = CATALOGUE.filters;
    await store.fx.chooseLook(sepia);
    await store.fx.setLookIntensity(42, false);
    await store.fx.setLookIntensity(60, true);
    await store.fx.chooseLook(sepia);
    await store.fx.chooseLook(null);
    expect(previews(bridge).map((p) => [p.label, p.fx.filter])).toEqual([
      ["Look: Classic Sepia", { filterId: "bw_classic_sepia", intensity: 85 }],
      [null, { filterId: "bw_classic_sepia", intensity: 42 }],
      ["Look: Classic Sepia 60", { filterId: "bw_classic_sepia", intensity: 60 }],
      ["Look: Classic Sepia", { filterId: "bw_classic_sepia", intensity: 60 }],
      ["Look: None", { filterId: null, intensity: 60 }],
    ]);
  });

  it("previews a hovered look without a step and puts the chosen one back on leaving", async () => {
    const { bridge, store } = await studio();
    const [sepia, golden] = CATALOGUE.filters;
    await store.fx.chooseLook(sepia);
    await store.fx.previewLook(golden);
    await store.fx.previewLook(sepia);
    await store.fx.previewLook(golden);
    expect(store.fx.chosenLook().filterId).toBe("bw_classic_sepia");
    await store.fx.endPreview();
    await store.fx.endPreview();
    expect(previews(bridge).map((p) => [p.label, p.fx.filter.filterId])).toEqual([
      ["Look: Classic Sepia", "bw_classic_sepia"],
      [null, "sunset_golden_hour"],
      [null, "bw_classic_sepia"],
      [null, "sunset_golden_hour"],
      [null, "bw_classic_sepia"],
    ]);
  });

  it("choosing the hovered look commits it at its own intensity", async () => {
    const { bridge, store } = await studio();
    const [sepia, golden] = CATALOGUE.filters;
    await store.fx.chooseLook(sepia);
    await store.fx.setLookIntensity(30, true);
    await store.fx.previewLook(golden);
    await store.fx.chooseLook(golden);
    await store.fx.endPreview();
    const last = previews(bridge).at(-1)!;
    expect([last.label, last.fx.filter]).toEqual([
      "Look: Golden Hour",
      { filterId: "sunset_golden_hour", intensity: 85 },
    ]);
    expect(store.fx.section().filter.filterId).toBe("sunset_golden_hour");
  });
});

describe("effect layers", () => {
  it("are added with their preset's defaults; an effect in the stack is selected instead", async () => {
    const { bridge, store } = await studio();
    const [rays, bokeh] = CATALOGUE.effects;
    await store.fx.addEffect(rays);
    await store.fx.addEffect(bokeh);
    const first = store.fx.section().effects[0].uid;
    await store.fx.addEffect(rays);
    expect(store.fx.selectedLayer.value).toBe(first);
    expect(previews(bridge).map((p) => p.label)).toEqual([
      "Add Effect: Sun Rays Top Left",
      "Add Effect: Warm Bokeh",
    ]);
    const layers = store.fx.section().effects;
    expect(new Set(layers.map((l) => l.uid)).size).toBe(2);
    expect(layers.map(({ uid: _uid, ...fields }) => fields)).toEqual([
      {
        effectId: "fx_sun_rays_tl",
        enabled: true,
        intensity: 70,
        posX: 0.1,
        posY: 0.05,
        scale: 1.2,
        angleDeg: 35,
        warmth: 0,
        seed: 11,
      },
      {
        effectId: "fx_bokeh_warm",
        enabled: true,
        intensity: 60,
        posX: 0.2,
        posY: 0.15,
        scale: 1,
        angleDeg: 0,
        warmth: 0,
        seed: 5,
      },
    ]);
  });

  it("stack another copy with another seed, up to a full stack", () => {
    const [rays] = CATALOGUE.effects;
    let section = fxSectionOf({} as Adjustments);
    section = addEffect(section, rays, "a").section;
    const copy = addEffect(section, rays, "b", { seedOffset: 699 });
    expect(copy.added).toBe(true);
    expect(copy.section.effects.map((l) => l.seed)).toEqual([11, 710]);
    let full = section;
    for (let i = 1; i < MAX_FX_LAYERS; i++)
      full = addEffect(full, rays, `c${i}`, { seedOffset: i }).section;
    expect(full.effects).toHaveLength(MAX_FX_LAYERS);
    expect(addEffect(full, rays, "z", { seedOffset: 1 })).toEqual({
      section: full,
      uid: null,
      added: false,
    });
  });

  it("are moved, switched off, tuned and removed, each a step naming the effect", async () => {
    const { bridge, store } = await studio();
    const [rays, bokeh] = CATALOGUE.effects;
    await store.fx.addEffect(rays);
    await store.fx.addEffect(bokeh);
    const [a, b] = store.fx.section().effects.map((l) => l.uid);
    const from = bridge.callsOf("apply_preview_adjustments").length;
    await store.fx.moveLayer(b, -1);
    await store.fx.moveLayer(b, -1);
    await store.fx.toggleLayer(a);
    await store.fx.setLayerField(a, "scale", 2, false);
    await store.fx.setLayerField(a, "posX", 0.7, true);
    await store.fx.newVariation(b);
    await store.fx.removeLayer(b);
    await store.fx.clearEffects();
    const steps = previews(bridge).slice(from);
    expect(steps.map((p) => p.label)).toEqual([
      "Move Effect Up: Warm Bokeh",
      "Hide Effect: Sun Rays Top Left",
      null,
      "Effect Position: Sun Rays Top Left",
      "Effect Variation: Warm Bokeh",
      "Remove Effect: Warm Bokeh",
      "Clear Effects",
    ]);
    expect(steps[0].fx.effects.map((l) => l.uid)).toEqual([b, a]);
    const tuned = steps[3].fx.effects[1];
    expect([tuned.enabled, tuned.scale, tuned.posX]).toEqual([false, 2, 0.7]);
    expect(steps[4].fx.effects[0].seed).not.toBe(5);
    expect(steps[5].fx.effects.map((l) => l.uid)).toEqual([a]);
    expect(steps[6].fx.effects).toEqual([]);
  });
});

describe("timeline labels of looks and effects", () => {
  it.each([
    ["Look: Classic Sepia", "es", "Filtro: Sepia Clásico"],
    ["Look: Classic Sepia 60", "pl", "Filtr: Klasyczna Sepia 60"],
    ["Look: None", "es", "Filtro: Sin filtro"],
    ["Add Effect: Warm Bokeh", "pl", "Dodanie efektu: Ciepłe bokeh"],
    ["Move Effect Up: Sun Rays Top Left", "es", "Subir efecto: Rayos arriba izquierda"],
    ["Clear Effects", "es", "Quitar todos los efectos"],
    // A name the catalogue does not hold stays as stored.
    ["Look: Something Older", "es", "Filtro: Something Older"],
    ["Look: Classic Sepia", "en", "Look: Classic Sepia"],
  ])("%j in %s reads %j", (label, language, shown) => {
    expect(stepLabel(label, language, CATALOGUE)).toBe(shown);
  });

  it("without the catalogue keep the stored names", () => {
    expect(stepLabel("Add Effect: Warm Bokeh", "es")).toBe("Añadir efecto: Warm Bokeh");
  });
});

describe("a view of the chosen look", () => {
  it("follows the look after a hover preview has ended", async () => {
    const { store } = await studio();
    const [sepia, golden] = CATALOGUE.filters;
    const seen: (string | null)[] = [];
    const stop = effect(() => {
      seen.push(store.fx.chosenLook().filterId);
    });
    await store.fx.previewLook(golden);
    await store.fx.endPreview();
    await store.fx.chooseLook(sepia);
    stop();
    expect(seen.at(-1)).toBe("bw_classic_sepia");
  });
});
