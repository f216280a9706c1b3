import { describe, expect, it } from "vitest";
import { StudioStore, blendRecipe } from "../src/store/store";
import { defaultAdjustments } from "../src/store/adjustments";
import { clippedShares, formatShare } from "../src/store/clipping";
import {
  applyProfile,
  defaultExportForm,
  exportSettings,
  suggestedName,
} from "../src/store/exportFlow";
import { pickCategories } from "../src/store/copyPaste";
import { withKeptCopies } from "../src/store/develop";
import { GUIDE_SHORTCUTS, handleShortcut } from "../src/ui/shortcuts";
import { layRecipe } from "../src/store/recipes";
import type { Adjustments, TimelineState } from "../src/store/types";
import { FakeBridge, flush, frameFor } from "./fakeBridge";
import { record } from "./records";

function keyEvent(extra: Partial<KeyboardEvent>): KeyboardEvent {
  return {
    key: "",
    code: "",
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    target: null,
    ...extra,
  } as KeyboardEvent;
}

function editedStore(bridge: FakeBridge) {
  const store = new StudioStore({ bridge });
  const edited = { ...defaultAdjustments(), exposure: 1.2, contrast: 30 };
  store.frame.value = frameFor("a", { adjustments: edited });
  store.adjustments.value = edited;
  return store;
}

describe("reset to the original", () => {
  it("takes the frame and the settings from the rebuilt timeline, so the next move starts from them", async () => {
    const reset = frameFor("a", { afterDataUrl: "data:image/jpeg;base64,RESET", renderMs: 0 });
    const state: TimelineState = {
      cursor: 0,
      total: 0,
      canUndo: false,
      canRedo: false,
      steps: [],
      renderedFrame: reset,
    };
    const bridge = new FakeBridge()
      .on("reset_to_original_photo", () => state)
      .on("layers_get_state", () => null)
      .on("apply_preview_adjustments", (a) =>
        frameFor("a", { adjustments: a.adjustments as Adjustments }),
      );
    const store = editedStore(bridge);
    await store.resetToOriginal();
    expect(store.errorMessage.value).toBeNull();
    expect(store.frame.value?.afterDataUrl).toBe("data:image/jpeg;base64,RESET");
    expect(store.frame.value?.meta.width).toBe(300);
    expect(store.timeline.value).toEqual(state);
    expect(store.adjustments.value.exposure).toBe(0);
    await store.updateAdjustments({ warmth: 10 });
    await flush();
    const sent = bridge.callsOf("apply_preview_adjustments")[0].args.adjustments as Adjustments;
    expect(sent.exposure).toBe(0);
    expect(sent.contrast).toBe(0);
    expect(sent.warmth).toBe(10);
  });
});

describe("asking before a reset to the original", () => {
  const resetState: TimelineState = {
    cursor: 0,
    total: 0,
    canUndo: false,
    canRedo: false,
    steps: [],
    renderedFrame: null,
  };

  it("resets only once the question is answered yes", async () => {
    const bridge = new FakeBridge()
      .on("reset_to_original_photo", () => resetState)
      .on("layers_get_state", () => null);
    const store = editedStore(bridge);
    store.askResetToOriginal();
    expect(store.resetConfirmOpen.value).toBe(true);
    expect(bridge.callsOf("reset_to_original_photo")).toHaveLength(0);
    await store.answerResetToOriginal(false);
    expect(store.resetConfirmOpen.value).toBe(false);
    expect(bridge.callsOf("reset_to_original_photo")).toHaveLength(0);
    expect(store.adjustments.value.exposure).toBe(1.2);

    store.askResetToOriginal();
    await store.answerResetToOriginal(true);
    expect(store.resetConfirmOpen.value).toBe(false);
    expect(bridge.callsOf("reset_to_original_photo")).toHaveLength(1);
  });

  it("asks nothing without a photo", () => {
    const store = new StudioStore({ bridge: new FakeBridge() });
    store.askResetToOriginal();
    expect(store.resetConfirmOpen.value).toBe(false);
  });

  it("says in every language that the history goes too", () => {
    for (const lang of ["en", "es", "pl"] as const) {
      const store = new StudioStore({ bridge: new FakeBridge() });
      store.language.value = lang;
      expect(store.t("timeline.resetOriginalTooltip")).not.toMatch(
        /stays in the history|quedan en el historial|zostają w historii/,
      );
    }
  });
});

describe("the mask overlay", () => {
  function storeWithOverlay(showOverlay: boolean) {
    const bridge = new FakeBridge().on("apply_preview_adjustments", (a) =>
      frameFor("a", { adjustments: a.adjustments as Adjustments }),
    );
    const store = new StudioStore({ bridge });
    const masks = { showOverlay, activeMaskId: "mask-1", masks: [{ id: "mask-1", kind: "brush" }] };
    const edited = { ...defaultAdjustments(), manualMasks: masks } as Adjustments;
    store.frame.value = frameFor("a", { adjustments: edited });
    store.adjustments.value = edited;
    store.activeCanvasTool.value = "mask_brush";
    return { bridge, store };
  }

  it("goes away with the Masks tool, keeping the masks and leaving the brush", async () => {
    const { bridge, store } = storeWithOverlay(true);
    await store.hideMaskOverlay();
    await flush();
    const sent = bridge.callsOf("apply_preview_adjustments")[0].args;
    const masks = (sent.adjustments as Adjustments).manualMasks;
    expect(masks.showOverlay).toBe(false);
    expect(masks.activeMaskId).toBe("mask-1");
    expect(masks.masks).toHaveLength(1);
    expect(sent.commitLabel).toBeUndefined();
    expect(store.activeCanvasTool.value).toBe("pan");
  });

  it("sends nothing when it is already off", async () => {
    const { bridge, store } = storeWithOverlay(false);
    await store.hideMaskOverlay();
    await flush();
    expect(bridge.callsOf("apply_preview_adjustments")).toHaveLength(0);
  });
});

describe("recipes", () => {
  const recipe = record("OneClickRecipe", {
    id: "r-glow",
    name: { en: "Wedding Glow", es: "Brillo de Boda", pl: "" },
    category: "weddings",
    adjustments: { ...defaultAdjustments(), exposure: 0.75 },
  });

  it.each([
    ["en", "Wedding Glow"],
    ["es", "Brillo de Boda"],
    ["pl", "Wedding Glow"], // an empty text falls back to English
  ] as const)("show the recipe's name in %s as %s and commit under it", async (language, name) => {
    const bridge = new FakeBridge().on("apply_preview_adjustments", (a) =>
      frameFor("a", { adjustments: a.adjustments as Adjustments }),
    );
    const store = new StudioStore({ bridge });
    store.frame.value = frameFor("a");
    store.language.value = language;
    expect(store.recipeName(recipe)).toBe(name);
    await store.applyRecipe(recipe, 50);
    await flush();
    expect(bridge.callsOf("apply_preview_adjustments")[0].args.commitLabel).toBe(
      `1-Click: ${name}`,
    );
  });

  it("commits only where the intensity drag ends, labelled with the intensity", async () => {
    const bridge = new FakeBridge().on("apply_preview_adjustments", (a) =>
      frameFor("a", { adjustments: a.adjustments as Adjustments }),
    );
    const store = new StudioStore({ bridge });
    store.frame.value = frameFor("a");
    store.recipes.value = [recipe];
    store.activeRecipeId.value = recipe.id;
    await store.setRecipeIntensity(30, false);
    await flush();
    await store.setRecipeIntensity(40, true);
    await flush();
    const labels = bridge
      .callsOf("apply_preview_adjustments")
      .map((c) => c.args.commitLabel ?? null);
    expect(labels[labels.length - 1]).toBe("1-Click 40%: Wedding Glow");
    expect(labels.slice(0, -1).every((l) => l === null)).toBe(true);
  });
});

describe("a recipe that names its settings", () => {
  // An imported "Dark Vignette": the back end lays it over the settings it is sent.
  const vignette = record("OneClickRecipe", {
    id: "custom-dark-vignette-2",
    name: { en: "Dark Vignette 2", es: "Dark Vignette 2", pl: "Dark Vignette 2" },
    category: "imported_xmp",
    adjustments: { ...defaultAdjustments(), vignette: -45, exposure: -2 },
    changes: ["vignette"],
  });

  it("keeps the exposure and every other setting, at each intensity, as one committed edit", async () => {
    const bridge = new FakeBridge().on("apply_preview_adjustments", (a) =>
      frameFor("a", { adjustments: a.adjustments as Adjustments }),
    );
    const store = editedStore(bridge);
    store.recipes.value = [vignette];
    await store.applyRecipe(vignette);
    await flush();
    const sent = bridge.callsOf("apply_preview_adjustments")[0].args;
    expect(sent.commitLabel).toBe("1-Click: Dark Vignette 2");
    const adjustments = sent.adjustments as Adjustments;
    expect([adjustments.exposure, adjustments.contrast, adjustments.vignette]).toEqual([
      1.2, 30, -45,
    ]);
    await store.setRecipeIntensity(50, true);
    await flush();
    const half = bridge.callsOf("apply_preview_adjustments").at(-1)!.args;
    expect(half.commitLabel).toBe("1-Click 50%: Dark Vignette 2");
    const halfSettings = half.adjustments as Adjustments;
    expect([halfSettings.exposure, halfSettings.vignette]).toEqual([1.2, -23]);
  });

  it("changes a named mixer band alone and passes over names it does not know", () => {
    const current = { ...defaultAdjustments(), exposure: 0.8 };
    const hsl = structuredClone(defaultAdjustments().hsl);
    hsl.red.hue = 20;
    hsl.blue.saturation = -30;
    const laid = layRecipe(
      record("OneClickRecipe", {
        id: "custom-red",
        name: { en: "Red", es: "Red", pl: "Red" },
        category: "imported_xmp",
        adjustments: { ...defaultAdjustments(), hsl, clarity: 40 },
        changes: ["hsl.red.hue", "no.such.setting", "nothing"],
      }),
      current,
      100,
    );
    expect([laid.hsl.red.hue, laid.hsl.blue.saturation, laid.clarity, laid.exposure]).toEqual([
      20, 0, 0, 0.8,
    ]);
    expect("nothing" in laid).toBe(false);
  });
});

describe("custom recipes", () => {
  it("saves the current settings under the child-safe mode and forgets a deleted active recipe", async () => {
    const list = [{ id: "custom-1", name: "Mine", category: "studio", custom: true }];
    const bridge = new FakeBridge()
      .on("save_custom_one_click_recipe", () => list)
      .on("delete_custom_one_click_recipe", () => [])
      .on("render_recipe_thumbnails", () => ({}));
    const store = editedStore(bridge);
    store.childSafeMode.value = true;
    expect(await store.saveCustomRecipe("   ", "studio")).toBe(false);
    expect(await store.saveCustomRecipe("  Mine ", "studio")).toBe(true);
    const args = bridge.callsOf("save_custom_one_click_recipe")[0].args as {
      name: string;
      category: string;
      childSafe: boolean;
      adjustments: Adjustments;
    };
    expect([args.name, args.category, args.childSafe, args.adjustments.exposure]).toEqual([
      "Mine",
      "studio",
      true,
      1.2,
    ]);
    expect(store.recipes.value).toEqual(list);
    await flush();
    expect(bridge.callsOf("render_recipe_thumbnails")).toHaveLength(1);
    store.activeRecipeId.value = "custom-1";
    await store.deleteCustomRecipe("custom-1");
    expect(bridge.callsOf("delete_custom_one_click_recipe")[0].args).toEqual({
      recipeId: "custom-1",
    });
    expect(store.activeRecipeId.value).toBeNull();
    expect(store.recipes.value).toEqual([]);
  });
});

describe("the recipe blend", () => {
  const current = (): Adjustments => {
    const c = defaultAdjustments();
    c.aiScene.magicEraseStrokes = [{ id: "me-1", points: [], radius: 0.04 }];
    c.optics.cropW = 0.8;
    c.skinLab.rednessReduce = 12;
    return c;
  };
  const recipe = {
    exposure: 0.75,
    contrast: 25,
    blackAndWhite: true,
    toneCurves: {
      rgb: [
        [0, 0],
        [0.5, 0.7],
        [1, 1],
      ] as [number, number][],
    },
    hsl: { red: { hue: 10, saturation: -25, luminance: 7 } },
    colorWheels: { shadows: { hue: 210, saturation: 15, luminance: -5 } },
    aiPortrait: {
      ...(defaultAdjustments().aiPortrait as object),
      enabled: true,
      skinSmooth: 45,
      preservePores: 82,
      glassesGlareRemove: 11,
    },
    aiScene: {
      ...(defaultAdjustments().aiScene as object),
      enabled: true,
      bgExposure: -0.35,
      bokehStrength: 40,
      bokehSpecular: 38,
      magicEraseStrokes: [{ id: "me-recipe" }],
    },
    denoise: { ...(defaultAdjustments().denoise as object), enabled: false, luminance: 50 },
    optics: { ...(defaultAdjustments().optics as object), cropW: 0.5 },
  } as Partial<Adjustments>;
  const at = (k: number) => blendRecipe(recipe, current(), k) as Record<string, any>;

  it.each([
    ["exposure", (b: Record<string, any>) => b.exposure, 0.38],
    ["contrast", (b: Record<string, any>) => b.contrast, 13],
    ["curve point (0.5, 0.7)", (b: Record<string, any>) => b.toneCurves.rgb[1], [0.5, 0.6]],
    [
      "HSL red, one decimal",
      (b: Record<string, any>) => b.hsl.red,
      { hue: 5, saturation: -12.5, luminance: 3.5 },
    ],
    [
      "wheel: hue kept, the rest rounded",
      (b: Record<string, any>) => b.colorWheels.shadows,
      { hue: 210, saturation: 8, luminance: -3 },
    ],
    ["AI portrait strength", (b: Record<string, any>) => b.aiPortrait.skinSmooth, 23],
    ["AI portrait preservation kept", (b: Record<string, any>) => b.aiPortrait.preservePores, 82],
    ["AI portrait switched on", (b: Record<string, any>) => b.aiPortrait.enabled, true],
    ["background exposure, two decimals", (b: Record<string, any>) => b.aiScene.bgExposure, -0.18],
    ["bokeh strength", (b: Record<string, any>) => b.aiScene.bokehStrength, 20],
    [
      "erase strokes stay the photo's",
      (b: Record<string, any>) => b.aiScene.magicEraseStrokes,
      [{ id: "me-1", points: [], radius: 0.04 }],
    ],
    [
      "a record the recipe leaves off is the photo's",
      (b: Record<string, any>) => b.skinLab.rednessReduce,
      12,
    ],
    ["a disabled recipe record is the photo's", (b: Record<string, any>) => b.denoise.luminance, 0],
    ["the crop is the photo's", (b: Record<string, any>) => b.optics.cropW, 0.8],
  ])("at 50 %%: %s", (_name, read, expected) => {
    expect(read(at(50))).toEqual(expected);
  });

  it("at 1 % applies no black and white and switches on no tool record", () => {
    const b = at(1);
    expect(b.blackAndWhite).toBe(false);
    expect(b.aiPortrait.enabled).toBe(false);
    expect(b.aiScene.enabled).toBe(false);
  });
});

describe("choosing files without a native chooser", () => {
  it("asks for a typed path offering the recent folders, and opens what was typed", async () => {
    const bridge = new FakeBridge().on("open_image_file", (a) =>
      frameFor("typed", {
        meta: {
          ...record("ImageMeta"),
          id: "typed",
          filename: "IMG.CR2",
          sourcePath: String(a.path),
          width: 1,
          height: 1,
          format: "CR2",
        },
      }),
    );
    const store = new StudioStore({ bridge });
    store.diagnostics.value = record("DiagnosticsReport", {
      recentFolders: [{ path: "/shoots/wedding", name: "wedding" }],
    });
    const chosen = store.paths.open({});
    await flush();
    const req = store.paths.request.value;
    expect(req?.recentFolders).toEqual([{ path: "/shoots/wedding", name: "wedding" }]);
    store.paths.answer("  /shoots/wedding/IMG.CR2 ");
    expect(await chosen).toBe("/shoots/wedding/IMG.CR2");
    expect(store.paths.request.value).toBeNull();
  });

  it("answers null for a cancelled or empty field, and uses the native chooser where there is one", async () => {
    const bridge = new FakeBridge();
    const store = new StudioStore({ bridge });
    const cancelled = store.paths.open({ directory: true });
    await flush();
    store.paths.answer("   ");
    expect(await cancelled).toBeNull();

    const native = new FakeBridge();
    native.nativeDialogs = true;
    native.dialog.open = async () => ["/native/pick.jpg"];
    const withChooser = new StudioStore({ bridge: native });
    expect(await withChooser.paths.open({})).toEqual(["/native/pick.jpg"]);
    expect(withChooser.paths.request.value).toBeNull();
  });
});

describe("keys", () => {
  it("leaves the arrow keys to a focused slider", async () => {
    const bridge = new FakeBridge();
    const store = new StudioStore({ bridge });
    store.frame.value = frameFor("a");
    const slider = { tagName: "INPUT", type: "range" } as unknown as EventTarget;
    for (const key of ["ArrowLeft", "ArrowRight", "ArrowUp", "ArrowDown", "Home", "End"]) {
      expect(handleShortcut(store, keyEvent({ key, target: slider })), key).toBe(false);
    }
    // Away from a slider the arrows still step through the session.
    expect(handleShortcut(store, keyEvent({ key: "ArrowRight" }))).toBe(true);
    // A letter shortcut still works while a slider has the focus.
    expect(handleShortcut(store, keyEvent({ key: "j", target: slider }))).toBe(true);
  });

  it.each(GUIDE_SHORTCUTS.map((s) => [s.textKey, s.press] as const))(
    "the guide's %s does something",
    (_key, press) => {
      const bridge = new FakeBridge().on("update_photo_culling", () => null);
      const store = new StudioStore({ bridge });
      store.frame.value = frameFor("a");
      store.activeCanvasTool.value = "mask_brush";
      expect(handleShortcut(store, keyEvent(press))).toBe(true);
    },
  );

  it("opens selective copy with a photo, and paste only once something was copied", () => {
    const store = new StudioStore({ bridge: new FakeBridge() });
    const paste = keyEvent({ key: "V", ctrlKey: true, shiftKey: true });
    expect(handleShortcut(store, paste)).toBe(true);
    expect(store.copyPaste.mode.value).toBeNull();
    store.frame.value = frameFor("a");
    handleShortcut(store, keyEvent({ key: "C", ctrlKey: true, shiftKey: true }));
    expect(store.copyPaste.mode.value).toBe("copy");
    store.copyPaste.copy(["light"]);
    handleShortcut(store, paste);
    expect(store.copyPaste.mode.value).toBe("paste");
  });
});

describe("clipping warnings", () => {
  // Bins as the studio sends them: square roots of counts over the largest count.
  const bins = (counts: number[]) => {
    const max = Math.max(...counts);
    return {
      bins: counts.length,
      r: [],
      g: [],
      b: [],
      luma: counts.map((c) => Math.sqrt(c / max)),
    };
  };
  it.each([
    ["8 of 100,000 pixels black", [8, 50000, 49992, 0], 0.008, 0],
    ["a quarter white", [0, 37500, 37500, 25000], 0, 25],
    ["nothing clipped", [0, 60000, 40000, 0], 0, 0],
    ["everything black", [100, 0, 0, 0], 100, 0],
  ])("%s", (_name, counts, shadows, highlights) => {
    const shares = clippedShares(bins(counts));
    expect(shares.shadows).toBeCloseTo(shadows, 6);
    expect(shares.highlights).toBeCloseTo(highlights, 6);
  });

  it("shows tiny shares instead of rounding them away, and an empty histogram as none", () => {
    expect(formatShare(0.008)).toBe("0.008");
    expect(formatShare(47.62)).toBe("47.6");
    expect(clippedShares({ bins: 0, r: [], g: [], b: [], luma: [] })).toEqual({
      shadows: 0,
      highlights: 0,
    });
  });
});

describe("the export form", () => {
  it.each([
    [
      "web",
      {
        format: "jpg",
        jpegQuality: 88,
        iccProfile: "srgb",
        maxLongEdgePx: 2048,
        dpi: 72,
        upscaleFactor: 1,
        watermarkText: null,
      },
    ],
    [
      "client",
      {
        format: "jpg",
        jpegQuality: 92,
        iccProfile: "srgb",
        maxLongEdgePx: 4000,
        dpi: 240,
        upscaleFactor: 1,
        watermarkText: "ZAVREN STUDIO",
      },
    ],
    [
      "print",
      {
        format: "tiff16",
        iccProfile: "adobe_rgb",
        maxLongEdgePx: null,
        dpi: 300,
        upscaleFactor: 1,
        watermarkText: null,
      },
    ],
  ] as const)("the %s profile", (profile, expected) => {
    const settings = exportSettings(
      applyProfile({ ...defaultExportForm(), upscaleFactor: 4 }, profile),
      "/out/a.jpg",
    );
    expect(settings).toMatchObject({ outputPath: "/out/a.jpg", ...expected });
  });

  it("keeps a typed watermark for clients and sends the defaults as the studio expects", () => {
    const typed = applyProfile(
      { ...defaultExportForm(), watermarkText: "  Ana & Tom  " },
      "client",
    );
    expect(exportSettings(typed, "/o.jpg").watermarkText).toBe("Ana & Tom");
    expect(exportSettings(defaultExportForm(), "/o.jpg")).toEqual({
      outputPath: "/o.jpg",
      format: "jpg",
      jpegQuality: 94,
      iccProfile: "srgb",
      maxLongEdgePx: null,
      dpi: 300,
      upscaleFactor: 1,
      watermarkText: null,
      watermarkOpacity: 0.52,
      watermarkLogoPath: null,
      watermarkPosition: "bottom_right",
      watermarkScale: 0.16,
      preserveExif: true,
    });
    expect(suggestedName("IMG_0001.CR2", "tiff16")).toBe("IMG_0001_zavren.tif");
  });

  it("exports to the typed path with the current settings and shows the result", async () => {
    const result = {
      outputPath: "/out/a.jpg",
      width: 5184,
      height: 3456,
      format: "jpg",
      iccProfileName: "sRGB",
      iccEmbedded: true,
      fileSizeBytes: 1,
      exportMs: 5,
    };
    const bridge = new FakeBridge().on("export_current_photo", () => result);
    const store = editedStore(bridge);
    store.exporter.show();
    const run = store.exporter.run();
    await flush();
    expect(store.paths.request.value?.defaultPath).toBe("/photos/a_zavren.jpg");
    expect(store.paths.request.value?.filters).toEqual([{ name: "JPG", extensions: ["jpg"] }]);
    store.paths.answer("/out/a.jpg");
    await run;
    const call = bridge.callsOf("export_current_photo")[0].args as {
      settings: { outputPath: string };
      adjustments: Adjustments;
    };
    expect(call.settings.outputPath).toBe("/out/a.jpg");
    expect(call.adjustments.exposure).toBe(1.2);
    expect(store.exporter.result.value).toEqual(result);
    expect(store.exporter.busy.value).toBe(false);
  });

  it("shows the studio's error in the dialog and writes nothing when the path is cancelled", async () => {
    const bridge = new FakeBridge().on("export_current_photo", () => {
      throw new Error("No image loaded to export");
    });
    const store = editedStore(bridge);
    const cancelled = store.exporter.run();
    await flush();
    store.paths.answer(null);
    await cancelled;
    expect(bridge.callsOf("export_current_photo")).toHaveLength(0);
    const failing = store.exporter.run();
    await flush();
    store.paths.answer("/out/b.jpg");
    await failing;
    expect(store.exporter.error.value).toBe("No image loaded to export");
  });
});

describe("selective copy and paste", () => {
  const source = (): Adjustments => {
    const a = { ...defaultAdjustments(), exposure: 0.6, warmth: 14, blackAndWhite: true };
    a.filtersFx.filter.filterId = "film-portra";
    a.aiPortrait.skinSmooth = 40;
    a.optics.rotationDeg = 3;
    return a;
  };

  it.each([
    [
      "light",
      ["exposure", "warmth", "blackAndWhite", "filtersFx", "grain"],
      ["aiPortrait", "toneCurves", "optics"],
    ],
    ["color", ["toneCurves", "hsl", "colorWheels", "colorMatch"], ["exposure", "filtersFx"]],
    ["portrait", ["aiPortrait", "freqSep", "skinLab"], ["aiScene"]],
    ["posture", ["aiPostureClothes"], ["aiPortrait"]],
    ["scene", ["aiScene", "denoise"], ["aiPostureClothes"]],
    ["optics", ["optics", "opticsProfile"], ["exposure"]],
  ] as const)("the %s category", (category, carried, left) => {
    const picked = pickCategories(source(), [category]) as Record<string, unknown>;
    for (const key of carried) expect(picked, key).toHaveProperty(key);
    for (const key of left) expect(picked, key).not.toHaveProperty(key);
  });

  it("leaves the filters behind when the copy has none", () => {
    expect(pickCategories(defaultAdjustments(), ["light"])).not.toHaveProperty("filtersFx");
  });

  it("pastes a deep copy taken at copy time, labelled with the source photo", async () => {
    const bridge = new FakeBridge().on("apply_preview_adjustments", (a) =>
      frameFor("b", { adjustments: a.adjustments as Adjustments }),
    );
    const store = new StudioStore({ bridge });
    store.frame.value = frameFor("a");
    store.adjustments.value = source();
    store.copyPaste.copy(["light", "portrait"]);
    store.adjustments.value.aiPortrait.skinSmooth = 99;
    store.frame.value = frameFor("b");
    store.adjustments.value = defaultAdjustments();
    await store.copyPaste.paste(["portrait"]);
    await flush();
    const call = bridge.callsOf("apply_preview_adjustments")[0].args as {
      adjustments: Adjustments;
      commitLabel: string;
    };
    expect(call.commitLabel).toBe("Paste Settings (a.jpg)");
    expect(call.adjustments.aiPortrait.skinSmooth).toBe(40);
    expect(call.adjustments.exposure).toBe(0);
  });
});

describe("settings and tool search", () => {
  it("puts the display target's colour status into the diagnostics and shows its frame", async () => {
    const { setDisplayTarget } = await import("../src/store/displayColor");
    const bridge = new FakeBridge().on("set_display_color_target", (a) => [
      { target: a.target, monitorIccName: "sRGB" },
      frameFor("a", { afterDataUrl: "data:image/jpeg;base64,P3" }),
    ]);
    bridge.on("timeline_get_state", () => null);
    const store = new StudioStore({ bridge });
    store.diagnostics.value = record("DiagnosticsReport", { appVersion: "1.0.0" });
    store.frame.value = frameFor("a");
    await setDisplayTarget(store, "display_p3");
    expect(bridge.callsOf("set_display_color_target")[0].args).toEqual({ target: "display_p3" });
    expect(store.diagnostics.value?.colorStatus).toEqual({
      target: "display_p3",
      monitorIccName: "sRGB",
    });
    expect(store.frame.value?.afterDataUrl).toBe("data:image/jpeg;base64,P3");
  });

  it("opens a tool's view with the right panel shown and the canvas tool back to pan", async () => {
    const { openTool, SPOT_TOOLS } = await import("../src/ui/toolSearch");
    const store = new StudioStore({ bridge: new FakeBridge() });
    store.rightCollapsed.value = true;
    store.activeCanvasTool.value = "mask_brush";
    openTool(
      store,
      SPOT_TOOLS.find((s) => s.view === "posture_bg")!,
      undefined,
    );
    expect(store.activeNav.value).toBe("posture_bg");
    expect(store.rightCollapsed.value).toBe(false);
    expect(store.activeCanvasTool.value).toBe("pan");
  });
});

describe("picked files the studio keeps", () => {
  const lut = (path: string | null): Adjustments => {
    const a = defaultAdjustments();
    return { ...a, opticsProfile: { ...a.opticsProfile, enabled: true, customLutPath: path } };
  };
  const copy = "/data/kept_pictures/ab12.cube";
  it.each([
    ["the picked table is named by its kept copy", lut("/looks/Swap.cube"), copy],
    ["a table picked since stays as picked", lut("/looks/Other.cube"), "/looks/Other.cube"],
    ["a table taken off since stays off", lut(null), null],
  ])("%s", (_, current, expected) => {
    const next = withKeptCopies(current, lut("/looks/Swap.cube"), lut(copy));
    expect(next.opticsProfile.customLutPath).toBe(expected);
  });

  it("a scene background and a camera profile are named by their copies too", () => {
    const a = defaultAdjustments();
    const sent = {
      ...a,
      aiScene: { ...a.aiScene, bgReplaceCustomPath: "/pics/beach.jpg" },
      opticsProfile: { ...a.opticsProfile, customDcpPath: "/profiles/cam.dcp" },
    };
    const answered = {
      ...a,
      aiScene: { ...a.aiScene, bgReplaceCustomPath: "/data/kept_pictures/cd.jpg" },
      opticsProfile: { ...a.opticsProfile, customDcpPath: "/data/kept_pictures/ef.dcp" },
    };
    const next = withKeptCopies(sent, sent, answered);
    expect(next.aiScene.bgReplaceCustomPath).toBe("/data/kept_pictures/cd.jpg");
    expect(next.opticsProfile.customDcpPath).toBe("/data/kept_pictures/ef.dcp");
  });
});
