import { afterEach, describe, expect, it, vi } from "vitest";
import {
  BACKDROP_HOVER_MS,
  backdropStatusText,
  composeSettings,
  DEFAULT_COMPOSITE,
  filterCatalog,
  hexToRgb,
  infiniteStudioEntry,
  nextSeed,
  rgbToHex,
  type BackdropCatalogEntry,
} from "../src/store/backdrops";
import { StudioStore } from "../src/store/store";
import { translate } from "../src/i18n";
import type { PreviewFrame } from "../src/store/types";
import { FakeBridge, deferred, frameFor } from "./fakeBridge";

const entry = (
  id: string,
  name: string,
  category: string,
  style: BackdropCatalogEntry["style"],
): BackdropCatalogEntry => ({
  id,
  name,
  category,
  style,
  primaryRgb: [10, 20, 30],
  accentRgb: [200, 210, 220],
  seed: 7,
  customPath: null,
});

const CATALOGUE = [
  entry("st1", "Old Masters Charcoal", "studio", "old_masters_canvas"),
  entry("pk1", "Golden Autumn Park", "park", "autumn_park_golden"),
  entry("ur1", "Neon Rainy Street", "urban", "neon_rainy_street"),
  { ...entry("cu1", "Playa Cádiz", "custom", "custom_image_file"), customPath: "/b/cadiz.jpg" },
];

describe("backdrop catalogue", () => {
  it("filters by category and by every word of the search", () => {
    const cases: [Parameters<typeof filterCatalog>[1], string, string[]][] = [
      ["all", "", ["st1", "pk1", "ur1", "cu1"]],
      ["studio", "", ["st1"]],
      ["all", "  park  golden ", ["pk1"]],
      ["all", "NEON", ["ur1"]],
      // The style's words count too.
      ["all", "masters canvas", ["st1"]],
      // Accents do not matter either way.
      ["all", "cadiz", ["cu1"]],
      ["custom", "cádiz", ["cu1"]],
      ["park", "neon", []],
      ["events", "", []],
    ];
    for (const [category, query, ids] of cases) {
      expect(
        filterCatalog(CATALOGUE, category, query).map((e) => e.id),
        `${category}/${query}`,
      ).toEqual(ids);
    }
  });

  it("builds the apply settings from the entry and the composite", () => {
    const s = composeSettings(CATALOGUE[1], {
      ...DEFAULT_COMPOSITE,
      edgeFeatherPx: 6,
      bgFlipH: true,
    });
    expect(s).toMatchObject({
      style: "autumn_park_golden",
      primaryRgb: [10, 20, 30],
      accentRgb: [200, 210, 220],
      seed: 7,
      edgeFeatherPx: 6,
      bgFlipH: true,
      bgRotationDeg: 0,
    });
    expect(s.customPath).toBeNull();
    expect(composeSettings(CATALOGUE[3], DEFAULT_COMPOSITE).customPath).toBe("/b/cadiz.jpg");
  });

  it("makes the infinite studio from its colours and a fresh seed", () => {
    expect(rgbToHex([255, 0, 16.4])).toBe("#ff0010");
    expect(hexToRgb("#FF0010")).toEqual([255, 0, 16]);
    expect(hexToRgb("nonsense")).toEqual([0, 0, 0]);
    const studio = infiniteStudioEntry([1, 2, 3], [4, 5, 6], -1);
    expect(studio.style).toBe("cyclorama_spotlight");
    expect(studio.seed).toBe(0xffffffff);
    // A new variation never repeats the seed it replaces.
    expect(nextSeed(5, () => 5 / 0xffffffff)).toBe(6);
    expect(nextSeed(5, () => 0.5)).not.toBe(5);
  });
});

describe("the backdrop status line", () => {
  // The line as the panel shows it in `language`, from one status kept across a language switch.
  const shown = (status: Parameters<typeof backdropStatusText>[0], language: string) =>
    backdropStatusText(status, (key) => translate(language, key), language);

  it("names the chosen style in the page's language, whichever tile carried it", () => {
    const applied = { kind: "applied", entry: CATALOGUE[0] } as const;
    expect(shown(applied, "en")).toBe("Backdrop applied: Old Masters Canvas");
    expect(shown(applied, "es")).toBe("Fondo aplicado: Lienzo de viejos maestros");
    expect(shown(applied, "pl")).toBe("Tło zastosowane: Płótno dawnych mistrzów");
    const studio = {
      kind: "applied",
      entry: infiniteStudioEntry([1, 2, 3], [4, 5, 6], 9),
    } as const;
    expect(shown(studio, "es")).toBe("Fondo aplicado: Ciclorama con foco");
  });

  it("names the photographer's own picture by its file beside the style", () => {
    expect(shown({ kind: "applied", entry: CATALOGUE[3] }, "pl")).toBe(
      "Tło zastosowane: Własne zdjęcie (Playa Cádiz)",
    );
  });

  it("follows the language when cleared, and keeps the studio's words for a refusal", () => {
    expect(shown({ kind: "cleared" }, "en")).toBe("Backdrop removed");
    expect(shown({ kind: "cleared" }, "es")).toBe("Fondo eliminado");
    expect(shown({ kind: "failed", text: "No image loaded" }, "pl")).toBe("No image loaded");
  });
});

// A studio whose previews and backdrop previews answer only when the test says so.
function hoverStudio() {
  const answers: {
    cmd: string;
    args: Record<string, unknown>;
    answer: (f: PreviewFrame) => void;
  }[] = [];
  const later = (cmd: string) => (args: Record<string, unknown>) => {
    const d = deferred<PreviewFrame>();
    answers.push({ cmd, args, answer: d.resolve });
    return d.promise;
  };
  const bridge = new FakeBridge()
    .on("apply_preview_adjustments", later("apply_preview_adjustments"))
    .on("backdrops_preview_photorealistic", later("backdrops_preview_photorealistic"))
    .on("timeline_get_state", () => ({
      cursor: 0,
      total: 0,
      canUndo: false,
      canRedo: false,
      steps: [],
    }));
  const store = new StudioStore({ bridge });
  store.frame.value = frameFor("p");
  const picture = (name: string) => ({ ...frameFor("p"), afterDataUrl: name });
  const styles = () =>
    answers.map((a) =>
      a.cmd === "apply_preview_adjustments"
        ? `photo${a.args.commitLabel ? `:${a.args.commitLabel}` : ""}`
        : (a.args.settings as { style: string }).style,
    );
  return { bridge, store, answers, picture, styles };
}

describe("a backdrop shown while the pointer rests on its tile", () => {
  afterEach(() => vi.useRealTimers());
  const settings = (i: number) => composeSettings(CATALOGUE[i], DEFAULT_COMPOSITE);
  const wait = (ms: number) => vi.advanceTimersByTimeAsync(ms);

  it("asks for the tile rested on, the newest rest winning, and never keeps a step", async () => {
    vi.useFakeTimers();
    const { store, answers, picture, styles } = hoverStudio();
    const hover = store.backdropHover;
    // Passing over tiles asks for nothing.
    hover.rest("st1", settings(0));
    await wait(BACKDROP_HOVER_MS - 50);
    hover.rest("pk1", settings(1));
    await wait(BACKDROP_HOVER_MS + 10);
    expect(styles()).toEqual(["autumn_park_golden"]);
    expect(hover.tile.value).toBe("pk1");
    // While it renders, two more rests: only the last is asked for next, and the picture of a
    // rest since left is not shown.
    hover.rest("ur1", settings(2));
    await wait(BACKDROP_HOVER_MS + 10);
    hover.rest("st1", settings(0));
    await wait(BACKDROP_HOVER_MS + 10);
    answers[0].answer(picture("park"));
    await wait(0);
    expect(store.frame.value?.afterDataUrl).not.toBe("park");
    expect(styles()).toEqual(["autumn_park_golden", "old_masters_canvas"]);
    answers[1].answer(picture("canvas"));
    await wait(0);
    expect(store.frame.value?.afterDataUrl).toBe("canvas");
    // Leaving the tiles shows the photo as it is again, without a step.
    hover.leave();
    await wait(0);
    expect(styles()).toEqual(["autumn_park_golden", "old_masters_canvas", "photo"]);
    answers[2].answer(picture("photo"));
    await wait(0);
    expect(store.frame.value?.afterDataUrl).toBe("photo");
    expect(hover.tile.value).toBeNull();
    // Leaving again asks for nothing more.
    hover.leave();
    await wait(BACKDROP_HOVER_MS + 10);
    expect(answers).toHaveLength(3);
  });

  it("shows nothing once the pointer left or the tile was applied, and gives way to a kept edit", async () => {
    vi.useFakeTimers();
    const { store, answers, picture, styles } = hoverStudio();
    const hover = store.backdropHover;
    hover.rest("st1", settings(0));
    await wait(BACKDROP_HOVER_MS + 10);
    // Applied while its picture renders: the rest ends, the late picture is not shown.
    hover.end();
    answers[0].answer(picture("canvas"));
    await wait(0);
    expect(store.frame.value?.afterDataUrl).not.toBe("canvas");
    // A rest left before its wait ends asks for nothing.
    hover.rest("pk1", settings(1));
    await wait(BACKDROP_HOVER_MS - 50);
    hover.leave();
    await wait(BACKDROP_HOVER_MS);
    expect(answers).toHaveLength(1);
    // An edit to keep waiting behind a render is not replaced by a rest.
    void store.updateAdjustments({ exposure: 0.2 });
    void store.updateAdjustments({ exposure: 0.4 }, "Exposure");
    hover.rest("ur1", settings(2));
    await wait(BACKDROP_HOVER_MS + 10);
    answers[1].answer(picture("live"));
    await wait(0);
    expect(styles()).toEqual(["old_masters_canvas", "photo", "photo:Exposure"]);
  });
});
