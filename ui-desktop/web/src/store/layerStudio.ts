// The layers, selection and brush state that the studio answers with, the view's own settings
// (smart brush, selection tool), and the records its buttons and canvas tools send.
import { signal, type Signal } from "@preact/signals";
import type { ArgsOf } from "../bridge";
import {
  ENUMS,
  SLIDERS,
  type BlendMode,
  type BrushCatalogEntry,
  type CommandName,
  type CommandReplies,
  type CustomBrushPreset,
  type LayerKind,
  type LayerSummaryDto,
  type LayersState,
  type SelectionGeometry,
  type SelectionOp,
  type SmartBrushEffect,
  type UniversalBrushStroke,
} from "../generated/settings";
import type { StudioStore } from "./store";

export type Rgba = [number, number, number, number];

export type CatalogEntry = BrushCatalogEntry;
export type LayerSummary = LayerSummaryDto;
export type BrushStroke = UniversalBrushStroke;
export type { CustomBrushPreset, LayersState, SelectionOp };

export interface SmartBrush {
  effect: SmartBrushEffect;
  radius: number;
  hardness: number;
  opacity: number;
  flow: number;
  strength: number;
  autoMaskEdges: boolean;
  colorRgba: Rgba;
  selectionOp: SelectionOp;
  wandTolerance: number;
}

// The brush panel's brush as it starts: the tip where the stroke record's sliders start.
export function defaultSmartBrush(): SmartBrush {
  const tip = SLIDERS.UniversalBrushStroke;
  return {
    effect: "de_shine_glare",
    radius: tip.radius.default,
    hardness: tip.hardness.default,
    opacity: tip.opacity.default,
    flow: tip.flow.default,
    strength: tip.strength.default,
    autoMaskEdges: true,
    colorRgba: [216, 174, 99, 255],
    selectionOp: "replace",
    wandTolerance: SLIDERS.SelectionGeometryMagicWand.tolerance.default,
  };
}

// Canvas tools of this view: the smart brush paints strokes, the others make selections.
export const SELECTION_TOOLS: readonly string[] = [
  "sel_object",
  "sel_lasso",
  "sel_rect",
  "sel_ellipse",
  "sel_wand",
];
export const LAYER_CANVAS_TOOLS: readonly string[] = ["smart_brush", ...SELECTION_TOOLS];

export const BLEND_MODES: readonly BlendMode[] = ENUMS.BlendMode;

// "de_shine_glare" → "De Shine Glare", "color_burn" → "Color Burn".
export function titleOf(id: string): string {
  return id
    .split("_")
    .filter((w) => w.length > 0)
    .map((w) => w[0].toUpperCase() + w.slice(1))
    .join(" ");
}

// The catalogue's categories and their labels; "all" shows every entry.
export const BRUSH_CATEGORIES: readonly { id: string; labelKey: string }[] = [
  { id: "all", labelKey: "stage11.catAll" },
  { id: "cleanup", labelKey: "stage11.catCleanup" },
  { id: "portrait", labelKey: "stage11.catPortrait" },
  { id: "light_color", labelKey: "stage11.catLight" },
  { id: "pixel", labelKey: "stage11.catPixel" },
];

// The entries of `category` whose name (as `nameOf` gives it: the shown names) or effect id
// holds the search text.
export function filterCatalog(
  entries: readonly CatalogEntry[],
  category: string,
  search: string,
  nameOf: (effect: string) => string = titleOf,
): CatalogEntry[] {
  const q = search.trim().toLocaleLowerCase();
  return entries.filter(
    (e) =>
      (category === "all" || e.category === category) &&
      (q === "" ||
        e.effect.includes(q.replace(/\s+/g, "_")) ||
        nameOf(e.effect).toLocaleLowerCase().includes(q)),
  );
}

// The preset that saves the smart brush under `name`: the same name saves over the same preset.
export function customPresetOf(brush: SmartBrush, name: string): CustomBrushPreset {
  const slug = name
    .trim()
    .toLocaleLowerCase()
    .replace(/[^\p{L}\p{N}]+/gu, "-")
    .replace(/^-+|-+$/g, "");
  return {
    id: `custom-${slug || "brush"}`,
    name: name.trim(),
    effects: [[brush.effect, brush.strength]],
    radius: brush.radius,
    hardness: brush.hardness,
    autoMaskEdges: brush.autoMaskEdges,
  };
}

// The smart brush set up from a saved preset: its first effect with that effect's amount and
// the preset's tip; what the preset does not hold stays as it is.
export function brushFromPreset(brush: SmartBrush, preset: CustomBrushPreset): SmartBrush {
  const [effect, amount] = preset.effects[0] ?? [brush.effect, brush.strength];
  return {
    ...brush,
    effect,
    strength: amount,
    radius: preset.radius,
    hardness: preset.hardness,
    autoMaskEdges: preset.autoMaskEdges,
  };
}

// One painted stroke of the smart brush, from the pointer's points (photo fractions).
export function smartStroke(
  brush: SmartBrush,
  points: readonly [number, number][],
  now: number,
  random: () => number = Math.random,
): BrushStroke {
  return {
    id: `ub-${now}-${Math.floor(random() * 1000)}`,
    effect: brush.effect,
    points: points.map(([x, y]) => [x, y, 1]),
    radius: brush.radius,
    hardness: brush.hardness,
    opacity: brush.opacity,
    flow: brush.flow,
    strength: brush.strength,
    autoMaskEdges: brush.autoMaskEdges,
    colorRgba: brush.colorRgba,
    sourceOffset: null,
    enabled: true,
  };
}

// The selection shape that a pointer gesture of `tool` makes, or null when it makes none (a
// click where a drag is needed, a lasso of fewer than three points).
export function selectionGeometry(
  tool: string,
  points: readonly [number, number][],
  brush: SmartBrush,
): SelectionGeometry | null {
  if (points.length === 0) return null;
  const [x0, y0] = points[0];
  const [x1, y1] = points[points.length - 1];
  const dragged = Math.hypot(x1 - x0, y1 - y0) >= 0.005;
  switch (tool) {
    case "sel_rect":
      return dragged
        ? {
            type: "rect",
            x0: Math.min(x0, x1),
            y0: Math.min(y0, y1),
            x1: Math.max(x0, x1),
            y1: Math.max(y0, y1),
          }
        : null;
    case "sel_ellipse":
      return dragged
        ? {
            type: "ellipse",
            cx: (x0 + x1) / 2,
            cy: (y0 + y1) / 2,
            rx: Math.abs(x1 - x0) / 2,
            ry: Math.abs(y1 - y0) / 2,
          }
        : null;
    case "sel_lasso":
      return points.length >= 3
        ? { type: "lasso", points: points.map(([x, y]): [number, number] => [x, y]) }
        : null;
    case "sel_wand":
      return {
        type: "magic_wand",
        nx: x0,
        ny: y0,
        tolerance: brush.wandTolerance,
        contiguous: true,
      };
    case "sel_object":
      return { type: "smart_object1_click", nx: x0, ny: y0, sensitivity: 50 };
  }
  return null;
}

// The place a dragged layer takes: rows are shown top layer first, the stack counts from the
// bottom. Dropping on the row shown at `targetRow` of `count` rows gives that row's stack index.
export function stackIndexOfRow(targetRow: number, count: number): number {
  return Math.max(0, Math.min(count - 1, count - 1 - targetRow));
}

// The kinds that the four add buttons send.
export function adjustmentLayerKind(): LayerKind {
  return {
    type: "adjustment",
    params: {
      exposure: 0.3,
      contrast: 12,
      highlights: 0,
      shadows: 0,
      warmth: 8,
      saturation: 6,
      hueShiftDeg: 0,
      gamma: 1,
      blackAndWhite: false,
      invert: false,
    },
  };
}

export function gradientLayerKind(): LayerKind {
  return {
    type: "gradient_fill",
    start_rgba: [216, 174, 99, 120],
    end_rgba: [10, 10, 10, 0],
    angle_deg: 45,
    radial: false,
  };
}

export function frameLayerKind(): LayerKind {
  return {
    type: "shape",
    shape: "frame",
    x_norm: 0.5,
    y_norm: 0.5,
    w_norm: 0.92,
    h_norm: 0.92,
    fill_rgba: [0, 0, 0, 0],
    stroke_rgba: [216, 174, 99, 230],
    stroke_px: 6,
  };
}

export function textLayerKind(text: string): LayerKind {
  return {
    type: "text",
    text,
    x_norm: 0.5,
    y_norm: 0.88,
    font_scale: 1.5,
    rgba: [240, 240, 240, 235],
    shadow: true,
  };
}

// ---- the view's state, one per store ------------------------------------------------------------

export interface LayerUi {
  brush: Signal<SmartBrush>;
  catalog: Signal<CatalogEntry[]>;
  busy: Signal<boolean>;
}

const uis = new WeakMap<StudioStore, LayerUi>();

export function layerUi(store: StudioStore): LayerUi {
  let ui = uis.get(store);
  if (!ui) {
    ui = { brush: signal(defaultSmartBrush()), catalog: signal([]), busy: signal(false) };
    uis.set(store, ui);
  }
  return ui;
}

export function layersState(store: StudioStore): LayersState | null {
  const v = store.layerStudio.value;
  return v && Array.isArray(v.layers) ? v : null;
}

// The commands that answer the layers state.
export type LayerCommand = {
  [C in CommandName]: CommandReplies[C] extends LayersState ? C : never;
}[CommandName];

// Runs one layer, selection or brush command: the answer's state replaces the stored one and
// its frame, when it carries one, becomes the shown frame. A failure is shown in the toast.
export async function runLayerCommand<C extends LayerCommand>(
  store: StudioStore,
  cmd: C,
  ...args: ArgsOf<C>
): Promise<LayersState | null> {
  const ui = layerUi(store);
  ui.busy.value = true;
  try {
    const state: LayersState = await store.bridge.invoke(cmd, ...args);
    applyLayersState(store, state);
    return state;
  } catch (err) {
    store.reportFailure(err);
    return null;
  } finally {
    ui.busy.value = false;
  }
}

// Writes the layered document to `path` (a PSD or the studio's own project file); the bytes
// written, or null when it failed (the toast tells why).
export async function writeLayerFile(
  store: StudioStore,
  cmd: "layers_export_psd" | "layers_save_zavren",
  path: string,
): Promise<number | null> {
  const ui = layerUi(store);
  ui.busy.value = true;
  try {
    return await store.bridge.invoke(cmd, { path });
  } catch (err) {
    store.reportFailure(err);
    return null;
  } finally {
    ui.busy.value = false;
  }
}

export function applyLayersState(store: StudioStore, state: LayersState): void {
  const { renderedFrame, ...rest } = state;
  store.layerStudio.value = { ...rest, renderedFrame: null };
  if (renderedFrame) store.syncExternalFrame(renderedFrame);
}

export async function loadCatalog(store: StudioStore): Promise<void> {
  const ui = layerUi(store);
  if (ui.catalog.value.length > 0) return;
  try {
    const entries = await store.bridge.invoke("brush_list_catalog");
    if (Array.isArray(entries)) ui.catalog.value = entries;
  } catch (err) {
    store.reportFailure(err);
  }
}

// The smart brush turned to one effect of the catalogue, with the effect's own strength, size and
// edge masking, and taken up on the photo when one is open.
export function chooseBrushEffect(store: StudioStore, entry: CatalogEntry): void {
  const ui = layerUi(store);
  ui.brush.value = {
    ...ui.brush.value,
    effect: entry.effect,
    strength: entry.defaultStrength,
    radius: entry.defaultRadius,
    autoMaskEdges: entry.defaultAutoMask,
  };
  if (store.frame.value) store.activeCanvasTool.value = "smart_brush";
}

// The same by the effect's id, once the catalogue has arrived; an effect it does not hold is left
// alone.
export async function chooseBrushEffectById(store: StudioStore, effect: string): Promise<void> {
  await loadCatalog(store);
  const entry = layerUi(store).catalog.value.find((e) => e.effect === effect);
  if (entry) chooseBrushEffect(store, entry);
}
