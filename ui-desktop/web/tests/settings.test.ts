import { describe, expect, it } from "vitest";
import { SLIDERS, COMMAND_NAMES } from "../src/generated/settings";
import { LANGUAGES, translate } from "../src/i18n";
import { defaultAdjustments } from "../src/store/defaults";

// Where each record of the slider table sits in the page's settings.
const MEMBER_OF: Record<string, string | null> = {
  PreviewAdjustments: null,
  OpticsCrop: "optics",
  ColorMatchState: "colorMatch",
  OpticsProfileSettings: "opticsProfile",
  FreqSeparationSettings: "freqSep",
  SkinLabSettings: "skinLab",
  DodgeBurnState: "dodgeBurn",
  DenoiseSettings: "denoise",
  EdgeExpandSettings: "edgeExpand",
  AiPortraitSettings: "aiPortrait",
  AiPostureClothesSettings: "aiPostureClothes",
  AiSceneSettings: "aiScene",
};

describe("the settings module the build writes", () => {
  it("starts every slider at the page's default settings and labels it in every language", () => {
    const defaults = defaultAdjustments() as Record<string, unknown>;
    for (const [record, sliders] of Object.entries(SLIDERS)) {
      expect(Object.keys(MEMBER_OF), record).toContain(record);
      const member = MEMBER_OF[record];
      const values = (member ? defaults[member] : defaults) as Record<string, unknown>;
      for (const [key, declared] of Object.entries(sliders)) {
        expect(values[key], `${record}.${key}`).toBe(declared.default);
        expect(declared.min, `${record}.${key}`).toBeLessThan(declared.max);
        for (const lang of LANGUAGES) {
          expect(translate(lang, declared.labelKey), `${lang} ${declared.labelKey}`).not.toBe(
            declared.labelKey,
          );
        }
      }
    }
  });

  it("names the studio's commands", () => {
    expect(COMMAND_NAMES).toContain("apply_preview_adjustments");
    expect(new Set(COMMAND_NAMES).size).toBe(COMMAND_NAMES.length);
  });
});
