import { describe, expect, it } from "vitest";
import {
  applyLayersState,
  defaultSmartBrush,
  filterCatalog,
  layersState,
  runLayerCommand,
  selectionGeometry,
  smartStroke,
  stackIndexOfRow,
  titleOf,
  type CatalogEntry,
  type LayersState,
} from "../src/store/layerStudio";
import { StudioStore } from "../src/store/store";
import { FakeBridge, frameFor } from "./fakeBridge";

const brush = defaultSmartBrush();

describe("selection shapes from a pointer gesture", () => {
  it.each([
    [
      "a rectangle dragged up and left is normalised",
      "sel_rect",
      [
        [0.6, 0.7],
        [0.2, 0.1],
      ],
      { type: "rect", x0: 0.2, y0: 0.1, x1: 0.6, y1: 0.7 },
    ],
    [
      "an ellipse spans the drag",
      "sel_ellipse",
      [
        [0.2, 0.2],
        [0.6, 0.4],
      ],
      { type: "ellipse", cx: 0.4, cy: 0.3, rx: 0.2, ry: 0.1 },
    ],
    [
      "a click with the rectangle makes nothing",
      "sel_rect",
      [
        [0.5, 0.5],
        [0.501, 0.5],
      ],
      null,
    ],
    [
      "a lasso needs three points",
      "sel_lasso",
      [
        [0.1, 0.1],
        [0.5, 0.5],
      ],
      null,
    ],
    [
      "a lasso keeps its points",
      "sel_lasso",
      [
        [0.1, 0.1],
        [0.5, 0.1],
        [0.3, 0.4],
      ],
      {
        type: "lasso",
        points: [
          [0.1, 0.1],
          [0.5, 0.1],
          [0.3, 0.4],
        ],
      },
    ],
    [
      "the wand carries the tolerance",
      "sel_wand",
      [[0.3, 0.6]],
      { type: "magic_wand", nx: 0.3, ny: 0.6, tolerance: 28, contiguous: true },
    ],
    [
      "the 1-click object",
      "sel_object",
      [[0.3, 0.6]],
      { type: "smart_object1_click", nx: 0.3, ny: 0.6, sensitivity: 50 },
    ],
    ["the brush is no selection tool", "smart_brush", [[0.3, 0.6]], null],
  ])("%s", (_, tool, points, expected) => {
    const rounded = JSON.parse(
      JSON.stringify(
        selectionGeometry(tool as string, points as [number, number][], brush),
        (_k, v) => (typeof v === "number" ? Math.round(v * 1e6) / 1e6 : v),
      ),
    );
    expect(rounded).toEqual(expected);
  });
});

describe("the smart brush stroke", () => {
  it("carries the brush's settings, full pressure and no source offset", () => {
    const stroke = smartStroke(
      { ...brush, effect: "teeth_whiten", strength: -40 },
      [
        [0.1, 0.2],
        [0.3, 0.4],
      ],
      1700000000000,
      () => 0.4567,
    );
    expect(stroke).toEqual({
      id: "ub-1700000000000-456",
      effect: "teeth_whiten",
      points: [
        [0.1, 0.2, 1],
        [0.3, 0.4, 1],
      ],
      radius: 0.045,
      hardness: 0.35,
      opacity: 100,
      flow: 85,
      strength: -40,
      autoMaskEdges: true,
      colorRgba: [216, 174, 99, 255],
      sourceOffset: null,
      enabled: true,
    });
  });
});

describe("the layer rows and the catalogue", () => {
  it.each([
    [0, 3, 2],
    [2, 3, 0],
    [1, 3, 1],
    [5, 3, 0],
    [-1, 3, 2],
  ])("row %i of %i is stack index %i", (row, count, index) => {
    expect(stackIndexOfRow(row, count)).toBe(index);
  });

  const catalog: CatalogEntry[] = [
    {
      effect: "de_shine_glare",
      category: "cleanup",
      defaultStrength: 70,
      defaultRadius: 0.045,
      defaultAutoMask: true,
    },
    {
      effect: "teeth_whiten",
      category: "portrait",
      defaultStrength: 65,
      defaultRadius: 0.025,
      defaultAutoMask: true,
    },
    {
      effect: "highlights_paint",
      category: "light_color",
      defaultStrength: -60,
      defaultRadius: 0.08,
      defaultAutoMask: true,
    },
  ];
  it.each([
    ["all", "", ["de_shine_glare", "teeth_whiten", "highlights_paint"]],
    ["portrait", "", ["teeth_whiten"]],
    ["all", "Shine G", ["de_shine_glare"]],
    ["all", "highlights_", ["highlights_paint"]],
    ["cleanup", "teeth", []],
  ])("category %s, search %j", (category, search, effects) => {
    expect(filterCatalog(catalog, category, search).map((e) => e.effect)).toEqual(effects);
  });

  it("names effects and modes in words", () => {
    expect(titleOf("de_shine_glare")).toBe("De Shine Glare");
    expect(titleOf("normal")).toBe("Normal");
  });
});

function stateWith(extra: Partial<LayersState> = {}): LayersState {
  return {
    width: 300,
    height: 200,
    activeLayerId: "a",
    layers: [],
    brushStrokes: [],
    customBrushes: [],
    selectionCoveragePct: 0,
    showSelectionOverlay: false,
    renderedFrame: null,
    ...extra,
  };
}

describe("layer commands in the store", () => {
  it("keep the answer's state, show its frame and leave the frame alone without one", async () => {
    const bridge = new FakeBridge();
    const store = new StudioStore({ bridge });
    store.frame.value = frameFor("before");
    bridge.on("layers_add", () => stateWith({ renderedFrame: frameFor("after") }));
    bridge.on("layers_select", () => stateWith({ activeLayerId: "b" }));
    bridge.on("timeline_get_state", () => ({ steps: [], cursor: 0 }));
    await runLayerCommand(store, "layers_add", {
      name: "Gradient Overlay",
      kind: {
        type: "gradient_fill",
        start_rgba: [0, 0, 0, 1],
        end_rgba: [0, 0, 0, 0],
        angle_deg: 90,
        radial: false,
      },
    });
    expect(store.frame.value?.afterDataUrl).toBe("data:image/jpeg;base64,after");
    expect(layersState(store)?.renderedFrame).toBeNull();
    await runLayerCommand(store, "layers_select", { layerId: "b" });
    expect(layersState(store)?.activeLayerId).toBe("b");
    expect(store.frame.value?.afterDataUrl).toBe("data:image/jpeg;base64,after");
  });

  it("show a refusal and keep the last state", async () => {
    const bridge = new FakeBridge();
    const store = new StudioStore({ bridge });
    applyLayersState(store, stateWith({ selectionCoveragePct: 12 }));
    bridge.on("layers_mask_from_source", () => {
      throw new Error("Run Local AI Analysis first to build an AI Subject/Background mask");
    });
    expect(
      await runLayerCommand(store, "layers_mask_from_source", { layerId: "a", source: "subject" }),
    ).toBeNull();
    expect(store.errorMessage.value).toContain("Run Local AI Analysis first");
    expect(layersState(store)?.selectionCoveragePct).toBe(12);
  });
});
