import { describe, expect, it } from "vitest";
import { SLIDERS, COMMAND_NAMES } from "../src/generated/settings";
import { LANGUAGES, translate } from "../src/i18n";
import { defaultAdjustments } from "../src/store/defaults";
import { defaultCanvasBrush, newMask } from "../src/store/strokes";

type Values = Record<string, unknown>;

// Where the page keeps the starting values of each record of the slider table.
const adjustments = () => defaultAdjustments() as Values;
const member = (key: string) => () => adjustments()[key] as Values;
const brushMask = () => newMask("brush", [], 0);
const STARTS: Record<string, () => Values> = {
  PreviewAdjustments: adjustments,
  OpticsCrop: member("optics"),
  ColorMatchState: member("colorMatch"),
  OpticsProfileSettings: member("opticsProfile"),
  FreqSeparationSettings: member("freqSep"),
  SkinLabSettings: member("skinLab"),
  DodgeBurnState: member("dodgeBurn"),
  DenoiseSettings: member("denoise"),
  EdgeExpandSettings: member("edgeExpand"),
  AiPortraitSettings: member("aiPortrait"),
  AiPostureClothesSettings: member("aiPostureClothes"),
  AiSceneSettings: member("aiScene"),
  ManualMask: brushMask,
  MaskLocalAdjustments: () => brushMask().adjustments as Values,
  // A mask stroke takes the canvas brush's values.
  MaskBrushStroke: () => defaultCanvasBrush() as unknown as Values,
};

// Members whose page start is not the record's default, on purpose: a new mask's feather is
// chosen by its kind (35 or 55), and the canvas brush starts at 0.88 opacity.
const OWN_START = new Set(["ManualMask.feather", "MaskBrushStroke.opacity"]);

describe("the settings module the build writes", () => {
  it("starts every slider at the page's default settings and labels it in every language", () => {
    for (const [record, sliders] of Object.entries(SLIDERS)) {
      expect(Object.keys(STARTS), record).toContain(record);
      const values = STARTS[record]();
      for (const [key, declared] of Object.entries(sliders)) {
        if (!OWN_START.has(`${record}.${key}`)) {
          expect(values[key], `${record}.${key}`).toBe(declared.default);
        }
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
