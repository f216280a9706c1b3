import { describe, expect, it } from "vitest";
import { matchLooks } from "../src/ui/LooksPanel";

const LOOKS = [
  {
    id: "bw_classic_sepia",
    category: "bw",
    name: { en: "Classic Sepia", es: "Sepia Clásico", pl: "Klasyczna Sepia" },
  },
  {
    id: "sunset_golden_hour",
    category: "sunset",
    name: { en: "Golden Hour", es: "Hora Dorada", pl: "Złota Godzina" },
  },
];

describe("the look search", () => {
  it.each([
    ["", "en", ["bw_classic_sepia", "sunset_golden_hour"]],
    ["  SEPIA ", "en", ["bw_classic_sepia"]],
    ["clasico", "es", ["bw_classic_sepia"]],
    ["Sepia Clásico", "es", ["bw_classic_sepia"]],
    ["dorada", "en", []],
    ["zlota", "pl", ["sunset_golden_hour"]],
    ["golden_hour", "pl", ["sunset_golden_hour"]],
  ])("%j in %s finds %j", (query, language, ids) => {
    expect(matchLooks(LOOKS, query, language).map((l) => l.id)).toEqual(ids);
  });
});
