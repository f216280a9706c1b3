// Pointer strokes on the photo and the records they add to the develop settings.
//
// Positions are fractions of the displayed photo (x: 0 left .. 1 right, y: 0 top .. 1 bottom);
// brush radii are fractions of the photo's shorter side, the magic eraser's of its diagonal.
import {
  defaultOf,
  RANGES,
  type DodgeBurnMode,
  type HealMode,
  type LiquifyToolMode,
  type ManualMask,
  type MaskKind,
  type Range,
  type TonalRange,
} from "../generated/settings";
import type { Adjustments } from "./types";

export type { MaskKind };

export type Point = [number, number];

// Canvas tools that paint on the photo.
export type StrokeTool = "mask_brush" | "dodge_burn" | "heal_clone" | "liquify" | "magic_erase";
export type GradientTool = "mask_linear" | "mask_radial";
export const STROKE_TOOLS: readonly string[] = [
  "mask_brush",
  "dodge_burn",
  "heal_clone",
  "liquify",
  "magic_erase",
];
export const GRADIENT_TOOLS: readonly string[] = ["mask_linear", "mask_radial"];

export interface CanvasBrush {
  feather: number;
  opacity: number;
  erase: boolean;
  edgeAware: boolean;
  dodgeBurnMode: DodgeBurnMode;
  dodgeBurnRange: TonalRange;
  flow: number;
  healMode: HealMode;
  cloneSource: Point | null;
  liquifyMode: LiquifyToolMode;
  liquifyStrength: number;
  // Painting the freeze mask instead of warping: "freeze", "thaw" or off (null).
  freezeBrush: "freeze" | "thaw" | null;
}

export function defaultCanvasBrush(): CanvasBrush {
  return {
    feather: 0.65,
    opacity: 0.88,
    erase: false,
    edgeAware: true,
    dodgeBurnMode: "dodge",
    dodgeBurnRange: "midtones",
    flow: 24,
    healMode: "heal",
    cloneSource: null,
    liquifyMode: "push",
    liquifyStrength: 48,
    freezeBrush: null,
  };
}

const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
// `v` within a member's declared range.
const within = (v: number, range: Range) => clamp(v, range.min, range.max);
const round4 = (v: number) => Math.round(v * 10000) / 10000;

// The position of a pointer over the photo's box, in photo fractions, clamped to the photo.
export function toPhotoPoint(
  clientX: number,
  clientY: number,
  box: { left: number; top: number; width: number; height: number },
): Point {
  const x = box.width > 0 ? (clientX - box.left) / box.width : 0;
  const y = box.height > 0 ? (clientY - box.top) / box.height : 0;
  return [round4(clamp(x, 0, 1)), round4(clamp(y, 0, 1))];
}

// Collects the points of one stroke while the pointer moves. A point closer than `spacing` to
// the last kept one is skipped (a pointer reports far more positions than a brush needs), but
// the final position is always kept so a stroke ends where the pointer was released.
export class StrokeCapture {
  private pts: Point[] = [];
  private lastSeen: Point | null = null;
  constructor(private readonly spacing: number) {}

  begin(p: Point): void {
    this.pts = [p];
    this.lastSeen = p;
  }

  add(p: Point): boolean {
    if (this.pts.length === 0) {
      this.begin(p);
      return true;
    }
    this.lastSeen = p;
    const [lx, ly] = this.pts[this.pts.length - 1];
    if (Math.hypot(p[0] - lx, p[1] - ly) < this.spacing) return false;
    this.pts.push(p);
    return true;
  }

  get points(): readonly Point[] {
    return this.pts;
  }

  end(): Point[] {
    const out = [...this.pts];
    const last = this.lastSeen;
    if (last && out.length > 0) {
      const [lx, ly] = out[out.length - 1];
      if (lx !== last[0] || ly !== last[1]) out.push(last);
    }
    this.pts = [];
    this.lastSeen = null;
    return out;
  }
}

// The spacing of captured points for a brush of `radius`: a quarter of the radius, so the
// stamps of a stroke overlap smoothly, never below a thousandth of the photo.
export function strokeSpacing(radius: number): number {
  return Math.max(0.001, radius * 0.25);
}

// A new local mask of `kind`, numbered after the masks already there: the mask record's defaults
// with the masks panel's own starts (the feather by kind, the gradient's end).
export function newMask(
  kind: MaskKind,
  existing: readonly ManualMask[],
  now: number,
  name?: string,
): ManualMask {
  const ranged = kind === "color_range" || kind === "luminance_range";
  return {
    ...defaultOf("ManualMask"),
    id: `mask-${now}`,
    name: name ?? `Mask ${existing.length + 1}`,
    kind,
    feather: ranged ? 35 : 55,
    end: [0.5, 0.72],
  };
}

// Changes one mask (by id) of the settings.
export function maskChange(
  a: Adjustments,
  id: string,
  patch: Partial<ManualMask>,
): Partial<Adjustments> {
  const state = a.manualMasks;
  return {
    manualMasks: {
      ...state,
      masks: state.masks.map((m) => (m.id === id ? { ...m, ...patch } : m)),
    },
  };
}

// The canvas tool that edits a mask of `kind`.
export function toolOfMaskKind(kind: string): string {
  switch (kind) {
    case "brush":
      return "mask_brush";
    case "linear_gradient":
      return "mask_linear";
    case "radial_gradient":
      return "mask_radial";
    case "color_range":
      return "color_range";
    default:
      return "pan";
  }
}

export interface StrokeEdit {
  change: Partial<Adjustments>;
  label: string;
  // The clone source after the stroke (clone mode keeps its source), when it changes.
  cloneSource?: Point | null;
}

// The change to the settings that one finished stroke of `tool` makes, or null when the stroke
// adds nothing (no points). Each value is kept within its record's declared range.
export function strokeEdit(
  a: Adjustments,
  tool: string,
  points: readonly Point[],
  radius: number,
  brush: CanvasBrush,
  now: number,
): StrokeEdit | null {
  if (points.length === 0) return null;
  const pts = points.map(([x, y]) => [round4(x), round4(y)] as Point);
  switch (tool) {
    case "mask_brush": {
      const masks = a.manualMasks;
      const all = [...masks.masks];
      let index = all.findIndex((m) => m.id === masks.activeMaskId && m.kind === "brush");
      if (index < 0) {
        const brushes = all.filter((m) => m.kind === "brush").length;
        all.push(newMask("brush", all, now, `Brush ${brushes + 1}`));
        index = all.length - 1;
      }
      const range = RANGES.MaskBrushStroke;
      const stroke = {
        points: pts,
        radius: within(radius, range.radius),
        feather: within(brush.feather, range.feather),
        opacity: within(brush.opacity, range.opacity),
        erase: brush.erase,
        edgeAware: brush.edgeAware,
      };
      const mask = { ...all[index], strokes: [...all[index].strokes, stroke] };
      all[index] = mask;
      return {
        change: {
          manualMasks: {
            ...masks,
            masks: all,
            activeMaskId: mask.id,
            showOverlay: masks.showOverlay ?? true,
          },
        },
        label: brush.erase ? "Mask Erase Stroke" : "Mask Brush Stroke",
      };
    }
    case "dodge_burn": {
      const db = a.dodgeBurn;
      const range = RANGES.DodgeBurnStroke;
      const stroke = {
        id: `db-${now}`,
        mode: brush.dodgeBurnMode,
        range: brush.dodgeBurnRange,
        points: pts,
        radius: within(radius, range.radius),
        feather: within(brush.feather, range.feather),
        flow: within(brush.flow, range.flow),
      };
      return {
        change: { dodgeBurn: { ...db, enabled: true, strokes: [...db.strokes, stroke] } },
        label: brush.dodgeBurnMode === "dodge" ? "Dodge Stroke" : "Burn Stroke",
      };
    }
    case "heal_clone": {
      const hc = a.healClone;
      const [tx, ty] = pts[0];
      const source = brush.healMode === "clone" ? brush.cloneSource : null;
      if (brush.healMode === "clone" && !source) return null;
      const range = RANGES.HealSpot;
      const spot = {
        id: `heal-${now}`,
        mode: brush.healMode,
        targetX: tx,
        targetY: ty,
        sourceX: source ? source[0] : null,
        sourceY: source ? source[1] : null,
        radius: within(radius, range.radius),
        feather: within(brush.feather, range.feather),
        opacity: within(brush.opacity * 100, range.opacity),
      };
      return {
        change: { healClone: { ...hc, enabled: true, spots: [...hc.spots, spot] } },
        label: source ? "Clone Stamp" : "Spot Heal",
      };
    }
    case "liquify": {
      const lq = a.manualLiquify;
      if (brush.freezeBrush) {
        const stroke = {
          id: `frz-${now}`,
          points: pts,
          radius: within(radius, RANGES.FreezeStroke.radius),
          thaw: brush.freezeBrush === "thaw",
        };
        return {
          change: {
            manualLiquify: {
              ...lq,
              showFreezeOverlay: true,
              freezeStrokes: [...lq.freezeStrokes, stroke],
            },
          },
          label: brush.freezeBrush === "thaw" ? "Thaw Mask" : "Freeze Mask",
        };
      }
      // A push needs a direction: a click without a drag moves nothing.
      if (brush.liquifyMode === "push" && pts.length < 2) return null;
      const range = RANGES.LiquifyStroke;
      const stroke = {
        id: `liq-${now}`,
        mode: brush.liquifyMode,
        points: pts,
        radius: within(radius, range.radius),
        strength: within(brush.liquifyStrength, range.strength),
      };
      const name = brush.liquifyMode[0].toUpperCase() + brush.liquifyMode.slice(1);
      return {
        change: { manualLiquify: { ...lq, enabled: true, strokes: [...lq.strokes, stroke] } },
        label: `Liquify ${name}`,
      };
    }
    case "magic_erase": {
      const scene = a.aiScene;
      const stroke = {
        id: `erase-${now}`,
        points: pts,
        radius: within(radius, RANGES.MagicEraseStroke.radius),
      };
      return {
        change: {
          aiScene: {
            ...scene,
            enabled: true,
            magicEraseStrokes: [...scene.magicEraseStrokes, stroke],
          },
        },
        label: "Magic Erase Stroke",
      };
    }
  }
  return null;
}

// The active gradient mask placed by a drag from `from` to `to`: a linear gradient runs from the
// first point to the second, a radial one is centred on the first with the drag as its radii.
export function gradientEdit(
  a: Adjustments,
  tool: string,
  from: Point,
  to: Point,
): StrokeEdit | null {
  const masks = a.manualMasks;
  const all = [...masks.masks];
  const kind =
    tool === "mask_linear" ? "linear_gradient" : tool === "mask_radial" ? "radial_gradient" : null;
  if (!kind) return null;
  const index = all.findIndex((m) => m.id === masks.activeMaskId && m.kind === kind);
  if (index < 0) return null;
  const mask = { ...all[index] };
  if (kind === "linear_gradient") {
    if (Math.hypot(to[0] - from[0], to[1] - from[1]) < 0.005) return null;
    mask.start = from;
    mask.end = to;
  } else {
    const range = RANGES.ManualMask;
    mask.center = from;
    mask.radiusX = round4(within(Math.abs(to[0] - from[0]), range.radiusX));
    mask.radiusY = round4(within(Math.abs(to[1] - from[1]), range.radiusY));
  }
  all[index] = mask;
  return {
    change: { manualMasks: { ...masks, masks: all } },
    label: kind === "linear_gradient" ? "Linear Gradient" : "Radial Gradient",
  };
}

// The develop sections whose lists the retouch tools add strokes to, and those lists.
export type StrokeLists = {
  manualMasks: "masks";
  dodgeBurn: "strokes";
  healClone: "spots";
  manualLiquify: "strokes" | "freezeStrokes";
  aiScene: "magicEraseStrokes";
};

// The section `member` with its list `listKey` changed by `change` (null: unchanged).
function withList<M extends keyof StrokeLists>(
  a: Adjustments,
  member: M,
  listKey: StrokeLists[M],
  change: (items: readonly unknown[]) => unknown[] | null,
): Partial<Adjustments> | null {
  const section = a[member] as Adjustments[M] & Record<StrokeLists[M], unknown[]>;
  const items = change(section[listKey]);
  return items ? ({ [member]: { ...section, [listKey]: items } } as Partial<Adjustments>) : null;
}

// Removes the last item of a stroke list (undo last stroke); null when there is none.
export function dropLast<M extends keyof StrokeLists>(
  a: Adjustments,
  member: M,
  listKey: StrokeLists[M],
): Partial<Adjustments> | null {
  return withList(a, member, listKey, (items) => (items.length ? items.slice(0, -1) : null));
}

export function clearList<M extends keyof StrokeLists>(
  a: Adjustments,
  member: M,
  listKey: StrokeLists[M],
): Partial<Adjustments> | null {
  return withList(a, member, listKey, (items) => (items.length ? [] : null));
}
