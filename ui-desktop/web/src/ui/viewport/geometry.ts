// Where the photo sits in the viewport: the stage's size, the picture's working size, the zoom
// (fit or a scale) and the pan, the pointer's pan and the wheel's zoom about the pointer, and the
// room told to the studio at fit.
import type { RefObject } from "preact";
import { useEffect, useRef, useState } from "preact/hooks";
import { isOverlayTool } from "../CanvasOverlay";
import { useStore } from "../context";
import type { PreviewFrame } from "../../store/types";
import { useDevicePixelRatio, usePictureSize, useViewportAnnouncement } from "./pictures";

export type Zoom = "fit" | number;

export interface ViewportGeometry {
  stage: RefObject<HTMLDivElement | null>;
  // The picture's working size, and its size and scale on screen.
  w: number;
  h: number;
  dw: number;
  dh: number;
  zoom: Zoom;
  fitScale: number;
  scale: number;
  // The zoom figure the photo line shows.
  zoomLabel: string;
  pan: { x: number; y: number };
  setZoom: (zoom: Zoom) => void;
  fit: () => void;
  // The rendered picture's own size once loaded (a crop or a border expansion changes its shape).
  noteNatural: (img: HTMLImageElement) => void;
  onPointerDown: (e: PointerEvent) => void;
  onWheel: (e: WheelEvent) => void;
}

// Follows the pointer from a press until it is released.
export function dragWithPointer(move: (e: PointerEvent) => void): void {
  const up = () => {
    window.removeEventListener("pointermove", move);
    window.removeEventListener("pointerup", up);
  };
  window.addEventListener("pointermove", move);
  window.addEventListener("pointerup", up);
}

// The stage's size, followed as it changes while a photo is shown.
function useStageBox(stage: RefObject<HTMLDivElement | null>, shown: boolean) {
  const [box, setBox] = useState({ w: 800, h: 600 });
  useEffect(() => {
    const el = stage.current;
    if (!el) return;
    const ro = new ResizeObserver(() => setBox({ w: el.clientWidth, h: el.clientHeight }));
    ro.observe(el);
    setBox({ w: el.clientWidth, h: el.clientHeight });
    return () => ro.disconnect();
  }, [shown]);
  return box;
}

export function useViewportGeometry(frame: PreviewFrame | null): ViewportGeometry {
  const store = useStore();
  const stage = useRef<HTMLDivElement>(null);
  const [zoom, setZoom] = useState<Zoom>("fit");
  const [pan, setPan] = useState({ x: 0, y: 0 });
  const [natural, setNatural] = useState<{ w: number; h: number } | null>(null);
  const box = useStageBox(stage, frame != null);
  useEffect(() => {
    setZoom("fit");
    setPan({ x: 0, y: 0 });
    setNatural(null);
  }, [frame?.meta?.id]);

  // The before picture has the working size and the shape of the after one, which may come
  // smaller (at the size the viewport shows it): zoom, pan and the overlays measure from it.
  const working = usePictureSize(frame?.beforeDataUrl ?? "");
  const w = working?.w || natural?.w || frame?.meta?.width || 3;
  const h = working?.h || natural?.h || frame?.meta?.height || 2;
  // Room for the floating toolbar above, kept below too so the photo stays centred (the prompt
  // bar and the photo line are docked under the stage).
  const roomW = box.w - 48;
  const roomH = box.h - 96;
  const fitScale = Math.max(0.01, Math.min(roomW / w, roomH / h));
  const scale = zoom === "fit" ? fitScale : zoom;
  // At fit the figure is read once the working size is known: the sizes guessed before it (the
  // photo's own, the shown picture's) would make it jump.
  const zoomLabel = useRef("");
  if (zoom !== "fit" || working || !zoomLabel.current)
    zoomLabel.current = `${Math.round(scale * 100)}%`;
  const ratio = useDevicePixelRatio();
  useViewportAnnouncement(
    { width: Math.round(roomW * ratio), height: Math.round(roomH * ratio) },
    scale > fitScale * 1.0001,
  );

  const onPointerDown = (e: PointerEvent) => {
    if (
      e.button !== 2 &&
      !(e.button === 0 && zoom !== "fit" && !isOverlayTool(store.activeCanvasTool.value))
    )
      return;
    const start = { x: e.clientX, y: e.clientY, px: pan.x, py: pan.y };
    dragWithPointer((ev) =>
      setPan({ x: start.px + ev.clientX - start.x, y: start.py + ev.clientY - start.y }),
    );
  };
  // The wheel zooms about the pointer: the photo point under it stays where it is.
  const onWheel = (e: WheelEvent) => {
    if (store.loupe.value.on || store.viewportMode.value !== "single") return;
    e.preventDefault();
    const next = Math.min(4, Math.max(fitScale * 0.5, scale * (e.deltaY < 0 ? 1.15 : 1 / 1.15)));
    const r = stage.current!.getBoundingClientRect();
    const px = e.clientX - (r.left + r.width / 2) - pan.x;
    const py = e.clientY - (r.top + r.height / 2) - pan.y;
    const k = next / scale;
    setPan({ x: pan.x - px * (k - 1), y: pan.y - py * (k - 1) });
    setZoom(next);
  };

  return {
    stage,
    w,
    h,
    dw: Math.max(1, w * scale),
    dh: Math.max(1, h * scale),
    zoom,
    fitScale,
    scale,
    zoomLabel: zoomLabel.current,
    pan,
    setZoom,
    fit: () => {
      setZoom("fit");
      setPan({ x: 0, y: 0 });
    },
    noteNatural: (img) => {
      if (
        img.naturalWidth > 0 &&
        (img.naturalWidth !== natural?.w || img.naturalHeight !== natural?.h)
      )
        setNatural({ w: img.naturalWidth, h: img.naturalHeight });
    },
    onPointerDown,
    onWheel,
  };
}
