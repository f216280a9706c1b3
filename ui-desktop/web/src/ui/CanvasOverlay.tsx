// The canvas tools over the photo: brushes that paint strokes (mask brush, dodge and burn, heal
// and clone, liquify and its freeze mask, magic erase), gradient placement, and the pickers
// (white balance, colour range), and the backdrop cut-out's keep/erase brush. The left button
// paints; the right button still pans.
import { useRef, useState } from "preact/hooks";
import { useStore } from "./context";
import {
  gradientEdit,
  GRADIENT_TOOLS,
  STROKE_TOOLS,
  StrokeCapture,
  strokeEdit,
  strokeSpacing,
  toPhotoPoint,
  type Point,
} from "../store/strokes";
import { recordOf } from "./develop/controls";
import { LAYER_CANVAS_TOOLS } from "../store/layerStudio";
import { MATTE_BRUSH_TOOL, matteBrush, runMatteCommand } from "../store/backdrops";

const PICKERS = ["wb_eyedropper", "color_range"];

export function isOverlayTool(tool: string): boolean {
  return (
    STROKE_TOOLS.includes(tool) ||
    GRADIENT_TOOLS.includes(tool) ||
    PICKERS.includes(tool) ||
    tool === MATTE_BRUSH_TOOL ||
    LAYER_CANVAS_TOOLS.includes(tool)
  );
}

export function CanvasOverlay() {
  const store = useStore();
  const tool = store.activeCanvasTool.value;
  const el = useRef<HTMLDivElement>(null);
  const [live, setLive] = useState<Point[] | null>(null);
  const [cursor, setCursor] = useState<{ x: number; y: number } | null>(null);
  if (!isOverlayTool(tool) || LAYER_CANVAS_TOOLS.includes(tool)) return null;
  const brush = store.canvasBrush.value;
  const box = () => el.current!.getBoundingClientRect();
  const matte = tool === MATTE_BRUSH_TOOL;
  const radius = matte ? matteBrush.value.radius : store.brushRadius.value;
  const size = el.current ? box() : { width: 1, height: 1 };
  // The brush's radius in screen pixels: of the shorter side, of the diagonal for the eraser and
  // the cut-out brush.
  const radiusPx =
    tool === "magic_erase" || matte
      ? radius * Math.hypot(size.width, size.height)
      : radius * Math.min(size.width, size.height);

  // A cut-out stroke: keep or erase the subject along it, the backdrop re-composed by the back end.
  const refineMatte = (points: Point[]) =>
    runMatteCommand(store, "matte_refine_add_stroke", {
      keepSubject: matteBrush.value.keep,
      radius: matteBrush.value.radius,
      softness: matteBrush.value.softness,
      points,
    });

  const onDown = (e: PointerEvent) => {
    if (e.button !== 0) return; // the right button pans
    e.preventDefault();
    e.stopPropagation();
    const start = toPhotoPoint(e.clientX, e.clientY, box());
    if (tool === "wb_eyedropper") return void store.pickWhiteBalance(start[0], start[1]);
    if (tool === "color_range") return void store.sampleMaskColor(start[0], start[1]);
    if (tool === "heal_clone" && (e.altKey || (brush.healMode === "clone" && !brush.cloneSource))) {
      if (e.altKey) {
        store.canvasBrush.value = { ...brush, healMode: "clone", cloneSource: start };
      } else {
        store.showInfo(store.t("retouch.cloneHint"));
      }
      return;
    }
    const capture = new StrokeCapture(strokeSpacing(radius));
    capture.begin(start);
    setLive([start]);
    const target = e.currentTarget as HTMLElement;
    target.setPointerCapture?.(e.pointerId);
    const move = (ev: PointerEvent) => {
      const p = toPhotoPoint(ev.clientX, ev.clientY, box());
      setCursor({ x: ev.clientX - box().left, y: ev.clientY - box().top });
      if (capture.add(p)) setLive([...capture.points]);
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      const points = capture.end();
      setLive(null);
      if (matte) return void refineMatte(points);
      const a = store.adjustments.value;
      const edit = GRADIENT_TOOLS.includes(tool)
        ? gradientEdit(a, tool, points[0], points[points.length - 1])
        : strokeEdit(a, tool, points, radius, store.canvasBrush.value, Date.now());
      if (edit) void store.updateAdjustments(edit.change, edit.label);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const w = size.width || 1;
  const h = size.height || 1;
  const masks = recordOf(store.adjustments.value, "manualMasks");
  const active = masks.masks.find((m) => m.id === masks.activeMaskId);
  const paintsStroke = STROKE_TOOLS.includes(tool) || matte;
  const spots = recordOf(store.adjustments.value, "healClone").spots;
  return (
    <div
      ref={el}
      class={`canvas-overlay tool-${tool}`}
      data-testid="canvas-overlay"
      data-tool={tool}
      onPointerDown={onDown}
      onPointerMove={(e) => setCursor({ x: e.clientX - box().left, y: e.clientY - box().top })}
      onPointerLeave={() => setCursor(null)}
    >
      <svg viewBox={`0 0 ${w} ${h}`} preserveAspectRatio="none">
        {live && paintsStroke && live.length > 0 && (
          <polyline
            points={live.map(([x, y]) => `${x * w},${y * h}`).join(" ")}
            class={`live-stroke ${(brush.erase && tool === "mask_brush") || (matte && !matteBrush.value.keep) ? "erase" : ""}`}
            stroke-width={Math.max(2, radiusPx * 2)}
          />
        )}
        {live &&
          GRADIENT_TOOLS.includes(tool) &&
          live.length > 1 &&
          (tool === "mask_linear" ? (
            <line
              x1={live[0][0] * w}
              y1={live[0][1] * h}
              x2={live[live.length - 1][0] * w}
              y2={live[live.length - 1][1] * h}
              class="guide"
            />
          ) : (
            <ellipse
              cx={live[0][0] * w}
              cy={live[0][1] * h}
              rx={Math.abs(live[live.length - 1][0] - live[0][0]) * w}
              ry={Math.abs(live[live.length - 1][1] - live[0][1]) * h}
              class="guide"
            />
          ))}
        {!live && active && tool === "mask_linear" && (
          <line
            x1={(active.start as number[])[0] * w}
            y1={(active.start as number[])[1] * h}
            x2={(active.end as number[])[0] * w}
            y2={(active.end as number[])[1] * h}
            class="guide"
          />
        )}
        {!live && active && tool === "mask_radial" && (
          <ellipse
            cx={(active.center as number[])[0] * w}
            cy={(active.center as number[])[1] * h}
            rx={Number(active.radiusX) * w}
            ry={Number(active.radiusY) * h}
            class="guide"
          />
        )}
        {tool === "heal_clone" &&
          spots.map((spot) => {
            const tx = Number(spot.targetX) * w;
            const ty = Number(spot.targetY) * h;
            const r = Number(spot.radius) * Math.min(w, h);
            const hasSource = spot.sourceX != null && spot.sourceY != null;
            return (
              <g class={`heal-spot ${spot.mode === "clone" ? "clone" : ""}`}>
                <circle cx={tx} cy={ty} r={r} />
                {hasSource && (
                  <line
                    x1={Number(spot.sourceX) * w}
                    y1={Number(spot.sourceY) * h}
                    x2={tx}
                    y2={ty}
                  />
                )}
              </g>
            );
          })}
        {tool === "heal_clone" && brush.cloneSource && (
          <g class="clone-source">
            <circle cx={brush.cloneSource[0] * w} cy={brush.cloneSource[1] * h} r={radiusPx} />
            <line
              x1={brush.cloneSource[0] * w - 6}
              y1={brush.cloneSource[1] * h}
              x2={brush.cloneSource[0] * w + 6}
              y2={brush.cloneSource[1] * h}
            />
            <line
              x1={brush.cloneSource[0] * w}
              y1={brush.cloneSource[1] * h - 6}
              x2={brush.cloneSource[0] * w}
              y2={brush.cloneSource[1] * h + 6}
            />
          </g>
        )}
      </svg>
      {cursor && paintsStroke && <BrushCursor at={cursor} radiusPx={radiusPx} />}
    </div>
  );
}

// The brush's outline under the pointer: a circle of the brush's radius centred on `at`
// (pixels in the overlay).
export function BrushCursor({ at, radiusPx }: { at: { x: number; y: number }; radiusPx: number }) {
  return (
    <span
      class="brush-cursor"
      style={{
        left: `${at.x}px`,
        top: `${at.y}px`,
        width: `${radiusPx * 2}px`,
        height: `${radiusPx * 2}px`,
      }}
    />
  );
}
