// The pointer on the photo for the "Layers & Brush" view: the smart brush paints one stroke per
// drag; the selection tools draw a rectangle, an ellipse or a lasso, or pick a point (magic
// wand, 1-click object). The left button draws; the right button still pans.
import { useRef, useState } from "preact/hooks";
import { useStore } from "../context";
import { BrushCursor } from "../CanvasOverlay";
import { StrokeCapture, strokeSpacing, toPhotoPoint, type Point } from "../../store/strokes";
import {
  LAYER_CANVAS_TOOLS,
  layerUi,
  runLayerCommand,
  selectionGeometry,
  smartStroke,
} from "../../store/layerStudio";

export function LayerCanvas() {
  const store = useStore();
  const tool = store.activeCanvasTool.value;
  const el = useRef<HTMLDivElement>(null);
  const [live, setLive] = useState<Point[] | null>(null);
  const [cursor, setCursor] = useState<{ x: number; y: number } | null>(null);
  if (!LAYER_CANVAS_TOOLS.includes(tool)) return null;
  const ui = layerUi(store);
  const brush = ui.brush.value;
  const box = () => el.current!.getBoundingClientRect();
  const size = el.current ? box() : { width: 1, height: 1 };
  const radiusPx = brush.radius * Math.min(size.width, size.height);
  const painting = tool === "smart_brush";

  const finish = (points: Point[]) => {
    setLive(null);
    if (points.length === 0) return;
    if (painting) {
      void runLayerCommand(store, "brush_add_stroke", {
        stroke: smartStroke(ui.brush.value, points, Date.now()),
      });
      return;
    }
    const geom = selectionGeometry(tool, points, ui.brush.value);
    if (geom)
      void runLayerCommand(store, "selection_apply", { geom, op: ui.brush.value.selectionOp });
  };

  const onDown = (e: PointerEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    const start = toPhotoPoint(e.clientX, e.clientY, box());
    // A click tool answers at once.
    if (tool === "sel_wand" || tool === "sel_object") return finish([start]);
    const capture = new StrokeCapture(painting ? strokeSpacing(brush.radius) : 0.002);
    capture.begin(start);
    setLive([start]);
    (e.currentTarget as HTMLElement).setPointerCapture?.(e.pointerId);
    const move = (ev: PointerEvent) => {
      const p = toPhotoPoint(ev.clientX, ev.clientY, box());
      setCursor({ x: ev.clientX - box().left, y: ev.clientY - box().top });
      if (capture.add(p)) setLive([...capture.points]);
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      finish(capture.end());
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const w = size.width || 1;
  const h = size.height || 1;
  const first = live?.[0];
  const last = live?.[live.length - 1];
  return (
    <div
      ref={el}
      class={`canvas-overlay tool-${tool}`}
      data-testid="layer-canvas"
      data-tool={tool}
      onPointerDown={onDown}
      onPointerMove={(e) => setCursor({ x: e.clientX - box().left, y: e.clientY - box().top })}
      onPointerLeave={() => setCursor(null)}
    >
      <svg viewBox={`0 0 ${w} ${h}`} preserveAspectRatio="none">
        {live && painting && (
          <polyline
            points={live.map(([x, y]) => `${x * w},${y * h}`).join(" ")}
            class="live-stroke"
            stroke-width={Math.max(2, radiusPx * 2)}
          />
        )}
        {live && tool === "sel_lasso" && (
          <polygon
            points={live.map(([x, y]) => `${x * w},${y * h}`).join(" ")}
            class="guide marching"
          />
        )}
        {first && last && tool === "sel_rect" && (
          <rect
            x={Math.min(first[0], last[0]) * w}
            y={Math.min(first[1], last[1]) * h}
            width={Math.abs(last[0] - first[0]) * w}
            height={Math.abs(last[1] - first[1]) * h}
            class="guide marching"
          />
        )}
        {first && last && tool === "sel_ellipse" && (
          <ellipse
            cx={((first[0] + last[0]) / 2) * w}
            cy={((first[1] + last[1]) / 2) * h}
            rx={(Math.abs(last[0] - first[0]) / 2) * w}
            ry={(Math.abs(last[1] - first[1]) / 2) * h}
            class="guide marching"
          />
        )}
      </svg>
      {cursor && painting && <BrushCursor at={cursor} radiusPx={radiusPx} />}
    </div>
  );
}
