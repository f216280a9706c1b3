import { describe, expect, it } from "vitest";
import {
  composeSettings,
  DEFAULT_COMPOSITE,
  filterCatalog,
  hexToRgb,
  infiniteStudioEntry,
  nextSeed,
  rgbToHex,
  type BackdropCatalogEntry,
} from "../src/store/backdrops";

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
