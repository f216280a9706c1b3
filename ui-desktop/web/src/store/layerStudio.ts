// The layers, selection and brush state that the studio answers with, the view's own settings
// (smart brush, selection tool), and the records its buttons and canvas tools send.
import { signal, type Signal } from "@preact/signals";
import type { StudioStore } from "./store";
import type { PreviewFrame } from "./types";

export type Rgba = [number, number, number, number];

export interface LayerSummary {
  id: string;
  name: string;
  kind: Record<string, unknown> & { type: string };
  visible: boolean;
  locked: boolean;
  opacity: number;
  fill: number;
  blendMode: string;
  clipToBelow: boolean;
  transform?: Record<string, unknown>;
  hasMask: boolean;
  maskInverted: boolean;
  maskEnabled: boolean;
  tileCount: number;
  memoryKb: number;
}

export interface BrushStroke {
  id: string;
  effect: string;
  points: [number, number, number][];
  radius: number;
  hardness: number;
  opacity: number;
  flow: number;
  strength: number;
  autoMaskEdges: boolean;
  colorRgba: Rgba;
  sourceOffset: [number, number] | null;
  enabled: boolean;
}

export interface LayersState {
  width: number;
  height: number;
  activeLayerId: string | null;
  layers: LayerSummary[];
  brushStrokes: BrushStroke[];
  customBrushes: CustomBrushPreset[];
  selectionCoveragePct: number;
  showSelectionOverlay: boolean;
  renderedFrame: PreviewFrame | null;
}

export interface CatalogEntry {
  effect: string;
  category: string;
  defaultStrength: number;
  defaultRadius: number;
  defaultAutoMask: boolean;
}

// A brush saved under a name: its effects, each with its own amount, and the tip's settings.
export interface CustomBrushPreset {
  id: string;
  name: string;
  effects: [string, number][];
  radius: number;
  hardness: number;
  autoMaskEdges: boolean;
}

export type SelectionOp = "replace" | "add" | "subtract" | "intersect";

export interface SmartBrush {
  effect: string;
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

export function defaultSmartBrush(): SmartBrush {
  return {
    effect: "de_shine_glare",
    radius: 0.045,
    hardness: 0.35,
    opacity: 100,
    flow: 85,
    strength: 70,
    autoMaskEdges: true,
    colorRgba: [216, 174, 99, 255],
    selectionOp: "replace",
    wandTolerance: 28,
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

export const BLEND_MODES: readonly string[] = [
  "normal",
  "dissolve",
  "darken",
  "multiply",
  "color_burn",
  "linear_burn",
  "darker_color",
  "lighten",
  "screen",
  "color_dodge",
  "linear_dodge",
  "lighter_color",
  "overlay",
  "soft_light",
  "hard_light",
  "vivid_light",
  "linear_light",
  "pin_light",
  "hard_mix",
  "difference",
  "exclusion",
  "subtract",
  "divide",
  "hue",
  "saturation",
  "color",
  "luminosity",
];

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
): Record<string, unknown> | null {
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
      return points.length >= 3 ? { type: "lasso", points: points.map(([x, y]) => [x, y]) } : null;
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
export function adjustmentLayerKind(): Record<string, unknown> {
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

export function gradientLayerKind(): Record<string, unknown> {
  return {
    type: "gradient_fill",
    start_rgba: [216, 174, 99, 120],
    end_rgba: [10, 10, 10, 0],
    angle_deg: 45,
    radial: false,
  };
}

export function frameLayerKind(): Record<string, unknown> {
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

export function textLayerKind(text: string): Record<string, unknown> {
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
  const v = store.layerStudio.value as LayersState | null;
  return v && Array.isArray(v.layers) ? v : null;
}

// Runs one layer, selection or brush command: the answer's state replaces the stored one and
// its frame, when it carries one, becomes the shown frame. A failure is shown in the toast.
export async function runLayerCommand(
  store: StudioStore,
  cmd: string,
  args: Record<string, unknown> = {},
): Promise<LayersState | null> {
  const ui = layerUi(store);
  ui.busy.value = true;
  try {
    const state = await store.bridge.invoke<LayersState>(cmd, args);
    applyLayersState(store, state);
    return state;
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
    const entries = await store.bridge.invoke<CatalogEntry[]>("brush_list_catalog");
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
