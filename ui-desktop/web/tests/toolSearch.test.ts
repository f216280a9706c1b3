import { describe, expect, it } from "vitest";
import { LANGUAGES, translate } from "../src/i18n";
import { SLIDERS } from "../src/generated/settings";
import { StudioStore } from "../src/store/store";
import { layerUi } from "../src/store/layerStudio";
import { PLACES, SLIDER_PLACES, type PlaceName } from "../src/ui/toolCatalogue";
import { foldText, openTool, searchTools, SPOT_TOOLS } from "../src/ui/toolSearch";
import { FakeBridge, flush, frameFor } from "./fakeBridge";

const ids = (query: string, language = "en") => searchTools(query, language).map((t) => t.id);
const byId = (id: string) => SPOT_TOOLS.find((t) => t.id === id)!;

describe("the tool search", () => {
  it("names every tool and place with a text of the dictionaries", () => {
    const seen = new Set<string>();
    for (const tool of SPOT_TOOLS) {
      expect(seen.has(tool.id), tool.id).toBe(false);
      seen.add(tool.id);
      expect(translate("en", tool.key), tool.id).not.toBe(tool.key);
      expect(translate("en", tool.placeKey), tool.id).not.toBe(tool.placeKey);
      expect(tool.within.length, tool.id).toBeGreaterThan(0);
    }
  });

  it("finds every tool by its own label in each language", () => {
    for (const language of LANGUAGES) {
      for (const tool of SPOT_TOOLS) {
        const label = translate(language, tool.key);
        expect(ids(label, language), `${language} "${label}"`).toContain(tool.id);
      }
    }
  });

  it("finds every declared slider by its label in each language, in the place that shows it", () => {
    for (const record of Object.keys(SLIDERS) as (keyof typeof SLIDERS)[]) {
      const where = SLIDER_PLACES[record] as PlaceName | ((field: string) => PlaceName);
      expect(where, record).toBeDefined();
      for (const [field, slider] of Object.entries(SLIDERS[record])) {
        const place = typeof where === "function" ? where(field) : where;
        expect(PLACES[place], `${record}.${field}`).toBeDefined();
        for (const language of LANGUAGES) {
          const found = searchTools(translate(language, slider.labelKey), language);
          expect(
            found.some((t) => t.key === slider.labelKey && t.id === `${place}:${slider.labelKey}`),
            `${language} ${record}.${field}`,
          ).toBe(true);
        }
      }
    }
  });

  it("answers the words photographers type", () => {
    const cases: [string, string][] = [
      ["exposure", "light:inspector.exposure"],
      ["sharpen", "denoise:retouch.highPassSharpen"],
      ["sharpen", "brush:sharpen_paint"],
      ["noise", "denoise:retouch.denoiseLuma"],
      ["heal", "healClone:retouch.healAuto"],
      ["clone", "healClone:retouch.cloneStamp"],
      ["straighten", "optics:crop.straighten"],
      ["preset", "macros:stage16.importXmpBtn"],
      ["watermark", "exportDialog:export.watermarkTitle"],
      ["sky", "place:sky"],
      ["HDR", "place:hdr"],
      ["print", "place:scopesPrint"],
      ["contact", "place:contactSheet"],
      ["auto", "place:aiInspector"],
      ["merge hdr", "hdr:stage14.mergeHdrBtn"],
    ];
    for (const [query, id] of cases) expect(ids(query), query).toContain(id);
    // The place itself comes before the controls and sliders that name it.
    expect(ids("sky")[0]).toBe("place:sky");
    expect(ids("exposure")[0]).toBe("light:inspector.exposure");
    expect(ids("HDR")[0]).toBe("place:hdr");
  });

  it("ignores case and accents, and takes the English name in every language", () => {
    expect(foldText("Naświetlenie Exposición ÓLEO Łódź")).toBe("naswietlenie exposicion oleo lodz");
    expect(ids("exposicion", "es")).toContain("light:inspector.exposure");
    expect(ids("EKSPOZYCJA", "pl")).toContain("light:inspector.exposure");
    expect(ids("stykowka", "pl")).toContain("place:contactSheet");
    expect(ids("sky", "es")).toContain("place:sky");
    expect(ids("cielo", "es")).toContain("place:sky");
    expect(ids("no such tool at all")).toEqual([]);
    expect(searchTools("", "en").every((t) => t.kind === "section" || t.kind === "dialog")).toBe(
      true,
    );
  });

  it("turns to the tool's view, sub-tabs and section", () => {
    const store = new StudioStore({ bridge: new FakeBridge() });
    openTool(store, byId("lensProfile:opticsDb.defringePurple"), undefined);
    expect(store.activeNav.value).toBe("develop");
    expect(store.subTabs.value.develop).toBe("manual");
    expect(store.revealedSection.value?.id).toBe("optics_profile");

    openTool(store, byId("hdr:stage14.hdrDeghost"), undefined);
    expect(store.activeNav.value).toBe("studio_pro");
    expect(store.subTabs.value).toMatchObject({ develop: "manual", proLab: "merge", merge: "hdr" });

    openTool(store, byId("dialog:settings.title"), undefined);
    expect(store.settingsOpen.value).toBe(true);
    expect(store.activeNav.value).toBe("studio_pro");
  });

  it("takes up the smart brush on a brush effect with the catalogue's settings", async () => {
    const bridge = new FakeBridge().on("brush_list_catalog", () => [
      {
        effect: "sharpen_paint",
        category: "light_color",
        defaultStrength: 65,
        defaultRadius: 0.045,
        defaultAutoMask: false,
      },
    ]);
    const store = new StudioStore({ bridge });
    store.frame.value = frameFor("a");
    store.activeCanvasTool.value = "mask_brush";
    openTool(
      store,
      searchTools("sharpen", "en").find((t) => t.kind === "brush")!,
      undefined,
    );
    expect(store.activeNav.value).toBe("layers");
    expect(store.subTabs.value.layers).toBe("brush");
    await flush();
    const brush = layerUi(store).brush.value;
    expect([brush.effect, brush.strength, brush.radius, brush.autoMaskEdges]).toEqual([
      "sharpen_paint",
      65,
      0.045,
      false,
    ]);
    expect(store.activeCanvasTool.value).toBe("smart_brush");
  });
});
