import { describe, expect, it } from "vitest";
import { SLIDERS, COMMAND_NAMES } from "../src/generated/settings";
import { LANGUAGES, translate } from "../src/i18n";
import { defaultAdjustments } from "../src/store/adjustments";
import { defaultCanvasBrush, newMask } from "../src/store/strokes";
import { defaultSmartBrush } from "../src/store/layerStudio";
import { defaultExportForm } from "../src/store/exportFlow";
import { DEFAULT_COMPOSITE } from "../src/store/backdrops";

type Values = Record<string, unknown>;

// Where the page keeps the starting values of each record of the slider table.
const values = (v: object) => v as unknown as Values;
const adjustments = () => values(defaultAdjustments());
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
  HslBand: () => (member("hsl")() as Record<string, Values>).red,
  ColorWheel: () => (member("colorWheels")() as Record<string, Values>).midtones,
  ActiveFilterState: () => (member("filtersFx")() as Record<string, Values>).filter,
  ManualMask: () => values(brushMask()),
  MaskLocalAdjustments: () => values(brushMask().adjustments),
  // A mask stroke takes the canvas brush's values.
  MaskBrushStroke: () => values(defaultCanvasBrush()),
  DodgeBurnStroke: () => values(defaultCanvasBrush()),
  HealSpot: () => values(defaultCanvasBrush()),
  LiquifyStroke: () => ({ strength: defaultCanvasBrush().liquifyStrength }),
  BackdropComposeSettings: () => values(DEFAULT_COMPOSITE),
  // The export dialog's form, and the wand's tolerance on the smart brush.
  ExportSettings: () => values(defaultExportForm()),
  SelectionGeometryMagicWand: () => ({ tolerance: defaultSmartBrush().wandTolerance }),
  // A smart-brush stroke takes the brush panel's values.
  UniversalBrushStroke: () => values(defaultSmartBrush()),
};

// Records the page keeps no starting values of its own for: a layer of the stack is shown as the
// studio sends it, a new effect layer takes its catalogue entry's values, and the Gen tab, the
// merge and sky cards and the restore tab start from the declared slider starts.
const NO_PAGE_START = new Set([
  "ActiveEffectLayer",
  "LayerSummaryDto",
  "LayerTransform",
  "AdjustmentLayerParams",
  "GenerativeRequest",
  "HdrMergeOptions",
  "FocusStackOptions",
  "SkyReplaceSettings",
  "AlbumRestoreSettings",
]);

// Members whose page start is not the record's default, on purpose: a new mask's feather is
// chosen by its kind (35 or 55), the canvas brush that paints every retouch stroke has its own
// start (opacity 0.88, flow 24, feather 0.65, liquify strength 48) and the export dialog's
// watermark starts at 0.52.
const OWN_START = new Set([
  "ManualMask.feather",
  "MaskBrushStroke.opacity",
  "ExportSettings.watermarkOpacity",
  "DodgeBurnStroke.flow",
  "DodgeBurnStroke.feather",
  "HealSpot.feather",
  "LiquifyStroke.strength",
]);

describe("the settings module the build writes", () => {
  it("starts every slider at the page's default settings and labels it in every language", () => {
    for (const [record, sliders] of Object.entries(SLIDERS)) {
      const known = record in STARTS || NO_PAGE_START.has(record);
      expect(known, `where the page starts ${record}`).toBe(true);
      const start = STARTS[record]?.();
      for (const [key, declared] of Object.entries(sliders)) {
        if (start && !OWN_START.has(`${record}.${key}`)) {
          expect(start[key], `${record}.${key}`).toBe(declared.default);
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
