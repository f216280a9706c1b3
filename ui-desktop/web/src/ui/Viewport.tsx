import type { Ref } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import {
  Columns2,
  GalleryHorizontal,
  LayoutGrid,
  Square,
  ScanSearch,
  Crop,
  Eye,
  EyeOff,
  ImagePlus,
  Maximize2,
  Redo2,
  RotateCcw,
  RotateCw,
  Rows2,
  Scan,
  Sparkles,
  Trash2,
  Undo2,
  X,
  ZoomIn,
  ZoomOut,
} from "lucide-preact";
import { PromptBar } from "./PromptBar";
import { useStore } from "./context";
import {
  drawPicturesOnArrival,
  pictureDecoded,
  pictureDrawnOnArrival,
  setShownPictureSize,
  shownPictureKey,
  takePictureBitmap,
  traceMark,
  tracing,
  type BusyEntry,
} from "../bridge";
import type { Adjustments, OpeningPicture } from "../store/types";
import { choosePhotoToOpen } from "./photoFiles";
import { CanvasOverlay, isOverlayTool } from "./CanvasOverlay";
import { LayerCanvas } from "./layers/LayerCanvas";
import { AiOverlay } from "./AiOverlay";
import { CropOverlay, CropToolbar, useCropSession } from "./CropOverlay";
import { PrintCornersOverlay } from "./prolab/PrintCorners";
import { PuppetPinsOverlay } from "./prolab/PuppetPins";
import { UprightGuidesOverlay } from "./prolab/UprightGuides";
import { clippedShares, formatShare } from "../store/clipping";
import { LoupePane } from "./Loupe";
import { CompareGrid } from "./CompareGrid";
import { pillPercent } from "../store/chatFlow";
import { stepLabel } from "../store/localNames";
import { namesCatalogEntry } from "../store/filtersFx";

// The browser preview has no renderer: the demo picture follows the sliders through a filter.
export function demoFilter(a: Adjustments): string {
  const bright = Math.pow(2, a.exposure) * (1 + (a.shadows + a.whites) / 600);
  const contrast = 1 + a.contrast / 200 + a.clarity / 600;
  const saturate = a.blackAndWhite ? 0 : Math.max(0, 1 + (a.saturation + a.vibrance * 0.6) / 100);
  const sepia = a.warmth > 0 ? a.warmth / 260 : 0;
  const hue = a.tint * 0.3 + (a.warmth < 0 ? a.warmth * 0.25 : 0);
  return `brightness(${bright.toFixed(3)}) contrast(${contrast.toFixed(3)}) saturate(${saturate.toFixed(3)}) sepia(${sepia.toFixed(3)}) hue-rotate(${hue.toFixed(1)}deg)`;
}

function workingTextKey(busy: readonly BusyEntry[], loading: boolean): string {
  const cmd = busy.length ? busy[busy.length - 1].cmd : "";
  if (loading || cmd === "open_image_file" || cmd === "load_demo_image")
    return "viewport.workingOpening";
  if (cmd.startsWith("brush_") || cmd.startsWith("matte_refine_")) return "viewport.workingBrush";
  if (cmd.startsWith("backdrops_") || cmd === "apply_autonomous_custom_backdrop")
    return "viewport.workingBackdrop";
  if (cmd === "analyze_current_photo_ai" || cmd === "apply_prompt_edit" || cmd.startsWith("gen_"))
    return "viewport.workingAi";
  if (cmd.includes("export")) return "viewport.workingExport";
  return "viewport.workingGeneric";
}

// The working pill: shown 150 ms after work starts, with the seconds elapsed.
export function BusyPill() {
  const store = useStore();
  const [busy, setBusy] = useState<readonly BusyEntry[]>([]);
  const [since, setSince] = useState<number | null>(null);
  const [now, setNow] = useState(0);
  useEffect(() => store.bridge.onBusyChange(setBusy), []);
  const chatProgress = store.chat.sending.value ? store.chat.progress.value : null;
  const working = busy.length > 0 || store.isLoadingPhoto.value || store.chat.sending.value;
  useEffect(() => {
    if (!working) {
      setSince(null);
      return;
    }
    const start = performance.now();
    setSince(start);
    setNow(start);
    const timer = setInterval(() => setNow(performance.now()), 100);
    return () => clearInterval(timer);
  }, [working]);
  if (!working || since === null || now - since < 150) return null;
  return (
    <div class="busy-pill glass" data-testid="busy-pill">
      <span class="dot" />
      {chatProgress
        ? chatProgress.stepLabel
        : store.t(workingTextKey(busy, store.isLoadingPhoto.value))}
      {chatProgress && <span class="secs">{pillPercent(chatProgress.percent)}%</span>}
      <span class="secs">{((now - since) / 1000).toFixed(1)}s</span>
    </div>
  );
}

// The picture to show for `url`: a new picture takes the place of the one on show only once the
// browser has decoded it, so drawing the page never waits for a decode (the old picture stays up
// meanwhile) and a burst of frames shows the newest one decoded.
function useDecodedPicture(url: string, onPainted?: (url: string) => void): string {
  const [shown, setShown] = useState(url);
  useEffect(() => {
    if (url === shown) return;
    let live = true;
    const swap = () => {
      if (!live) return;
      if (tracing()) traceMark("swap", { key: shownPictureKey(url) });
      setShown(url);
    };
    if (!url) return swap();
    void pictureDecoded(url).then(swap);
    return () => {
      live = false;
    };
  }, [url]);
  // With timings asked for: the first animation frame after the swap was drawn, and the task
  // after it, by when the frame has been painted.
  // The task after the first animation frame after the swap runs once the frame has been
  // painted: the moment the user sees the picture.
  useLayoutEffect(() => {
    if (!shown) return;
    const traced = tracing();
    const key = traced ? shownPictureKey(shown) : "";
    if (traced) traceMark("committed", { key });
    requestAnimationFrame(() => {
      if (traced) traceMark("animationFrame", { key });
      setTimeout(() => {
        if (traced) traceMark("painted", { key });
        onPainted?.(shown);
      }, 0);
    });
  }, [shown]);
  return shown;
}

// The natural size of a picture, once it is decoded (null before, or without a picture).
function usePictureSize(url: string): { w: number; h: number } | null {
  const [size, setSize] = useState<{ url: string; w: number; h: number } | null>(null);
  useEffect(() => {
    if (!url || size?.url === url) return;
    let live = true;
    const img = new Image();
    img.src = url;
    img.decode().then(
      () => {
        if (live && img.naturalWidth > 0)
          setSize({ url, w: img.naturalWidth, h: img.naturalHeight });
      },
      () => {},
    );
    return () => {
      live = false;
    };
  }, [url]);
  return size && size.url === url ? { w: size.w, h: size.h } : null;
}

// The device pixel ratio, followed when it changes (the page zoomed, the window on another screen).
function useDevicePixelRatio(): number {
  const [ratio, setRatio] = useState(devicePixelRatio);
  useEffect(() => {
    if (typeof matchMedia !== "function") return;
    const query = matchMedia(`(resolution: ${ratio}dppx)`);
    const changed = () => setRatio(devicePixelRatio);
    query.addEventListener("change", changed);
    return () => query.removeEventListener("change", changed);
  }, [ratio]);
  return ratio;
}

// Tells the studio the room the viewport has for the photo at fit and whether it is zoomed beyond
// fit, in device pixels. When the picture on show no longer has the pixels the view needs (the
// view zoomed in, or grew), the current frame is asked for again: it comes for the new room.
function useViewportAnnouncement(room: { width: number; height: number }, zoomed: boolean) {
  const store = useStore();
  const last = useRef<{ width: number; height: number; zoomed: boolean } | null>(null);
  const { width, height } = room;
  useEffect(() => {
    const announce = store.bridge.announceViewport;
    if (!announce || width < 1 || height < 1) return;
    const before = last.current;
    const needsMore =
      before != null &&
      ((zoomed && !before.zoomed) || (!zoomed && (width > before.width || height > before.height)));
    // A window being dragged to a new size announces once it rests.
    const timer = setTimeout(
      () => {
        last.current = { width, height, zoomed };
        void announce
          .call(store.bridge, { width, height, zoomed })
          .then(() => (needsMore ? store.resendFrame() : undefined))
          .catch(() => {});
      },
      before == null || zoomed !== before.zoomed ? 0 : 200,
    );
    return () => clearTimeout(timer);
  }, [width, height, zoomed]);
}

// The picture on show, `width` × `height` CSS pixels. A rendered picture that arrives decoded (by
// the socket's worker, for the size it is shown at, which this tells the worker) is drawn on the
// canvas over the picture element, as it is: the element, which keeps the picture's address and
// size, then neither decodes nor scales its file. The canvas stands in while its picture has a
// pixel for each one shown; a zoom past that shows the element, decoded whole. While the canvas
// stands in, the next picture (`next`, the one the page waits for) goes onto it the moment its
// bitmap arrives when it has the same size, before the page renders anything for it.
function ShownPicture(props: {
  url: string;
  next: string;
  alt: string;
  filter?: string;
  width: number;
  height: number;
  imgRef: Ref<HTMLImageElement>;
  onLoad: (img: HTMLImageElement) => void;
}) {
  const { url, filter } = props;
  const shownWidth = Math.round(props.width * devicePixelRatio);
  const shownHeight = Math.round(props.height * devicePixelRatio);
  useEffect(() => setShownPictureSize(shownWidth, shownHeight), [shownWidth, shownHeight]);
  const canvas = useRef<HTMLCanvasElement>(null);
  // The picture the canvas holds, and its width.
  const [onCanvas, setOnCanvas] = useState({ url: "", width: 0 });
  useLayoutEffect(() => {
    const el = canvas.current;
    if (el && url && pictureDrawnOnArrival(url)) {
      setOnCanvas({ url, width: el.width });
      return;
    }
    const bitmap = url ? takePictureBitmap(url) : null;
    if (!bitmap) return;
    const context = el?.getContext("bitmaprenderer");
    if (!el || !context) return bitmap.close();
    const { width, height } = bitmap;
    if (el.width !== width) el.width = width;
    if (el.height !== height) el.height = height;
    context.transferFromImageBitmap(bitmap);
    setOnCanvas({ url, width });
  }, [url]);
  const canvasShown =
    onCanvas.url !== "" && onCanvas.url === url && !filter && onCanvas.width >= shownWidth - 1;
  const early = useRef({ next: props.next, canvasShown });
  early.current = { next: props.next, canvasShown };
  useEffect(
    () =>
      drawPicturesOnArrival((arrived, bitmap) => {
        const el = canvas.current;
        const context = el?.getContext("bitmaprenderer");
        if (!el || !context || arrived !== early.current.next || !early.current.canvasShown)
          return false;
        if (bitmap.width !== el.width || bitmap.height !== el.height) return false;
        context.transferFromImageBitmap(bitmap);
        el.dataset.pictureKey = shownPictureKey(arrived);
        return true;
      }),
    [],
  );
  return (
    <>
      <img
        ref={props.imgRef}
        data-testid="preview-after"
        data-picture-key={shownPictureKey(url)}
        elementtiming="preview-after"
        src={url}
        alt={props.alt}
        style={{
          willChange: "transform",
          ...(filter ? { filter } : {}),
          ...(canvasShown ? { opacity: 0 } : {}),
        }}
        draggable={false}
        onLoad={(e) => props.onLoad(e.currentTarget as HTMLImageElement)}
      />
      <canvas
        ref={canvas}
        class="after-canvas"
        data-testid="preview-after-canvas"
        data-picture-key={canvasShown ? shownPictureKey(onCanvas.url) : undefined}
        hidden={!canvasShown}
      />
    </>
  );
}

// The quick picture of a photo being opened, over whatever the stage showed, until the photo's
// first frame replaces it.
function OpeningPictureView({ picture }: { picture: OpeningPicture }) {
  return (
    <img
      class="opening-picture"
      data-testid="preview-early"
      src={picture.dataUrl}
      alt=""
      draggable={false}
      decoding="async"
    />
  );
}

const TOOL_LABELS: Record<string, string> = {
  wb_eyedropper: "develop.wbPickerBanner",
  mask_brush: "masks.kindBrush",
  mask_linear: "masks.dragLinearHint",
  mask_radial: "masks.dragRadialHint",
  color_range: "masks.pickColorBtn",
  dodge_burn: "retouch.sectionDodgeBurn",
  heal_clone: "retouch.sectionHealClone",
  liquify: "liquify.sectionTitle",
  magic_erase: "aiScene.magicEraseBtn",
  matte_refine: "stage17.cutoutTitle",
  smart_brush: "stage11.activateSmartBrush",
  sel_object: "stage11.selSmart1Click",
  sel_lasso: "stage11.selLasso",
  sel_rect: "stage11.selRect",
  sel_ellipse: "stage11.selEllipse",
  sel_wand: "stage11.selWand",
};

export function Viewport() {
  const store = useStore();
  const t = store.t;
  const frame = store.frame.value;
  const [split, setSplit] = useState(false);
  const [splitPos, setSplitPos] = useState(0.5);
  const [zoom, setZoom] = useState<"fit" | number>("fit");
  const [pan, setPan] = useState({ x: 0, y: 0 });
  // The rendered picture's own size: a crop or a border expansion changes its shape.
  const [natural, setNatural] = useState<{ w: number; h: number } | null>(null);
  const stage = useRef<HTMLDivElement>(null);
  useCropSession(store);
  const [box, setBox] = useState({ w: 800, h: 600 });
  useEffect(() => {
    const el = stage.current;
    if (!el) return;
    const ro = new ResizeObserver(() => setBox({ w: el.clientWidth, h: el.clientHeight }));
    ro.observe(el);
    setBox({ w: el.clientWidth, h: el.clientHeight });
    return () => ro.disconnect();
  }, [frame != null]);
  useEffect(() => {
    setZoom("fit");
    setPan({ x: 0, y: 0 });
    setNatural(null);
  }, [frame?.meta?.id]);

  const opening = store.openingPicture.value;
  const afterImg = useRef<HTMLImageElement>(null);
  const wanted = frame ? (store.showOriginal.value ? frame.beforeDataUrl : frame.afterDataUrl) : "";
  const after = useDecodedPicture(wanted, (url) => store.notePainted(url, shownPictureKey(url)));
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
  // The opened photo's frame replaces the quick picture once its own picture is decoded, so the
  // stage never shows an empty frame in between.
  useEffect(() => {
    const img = afterImg.current;
    if (!opening || !frame || store.isLoadingPhoto.value || after !== wanted) return;
    let live = true;
    const done = () => {
      if (live && store.openingPicture.value === opening) store.openingPicture.value = null;
    };
    if (!img) done();
    else void img.decode().then(done, done);
    return () => {
      live = false;
    };
  }, [opening, frame?.afterDataUrl, store.isLoadingPhoto.value, after]);
  if (!frame) {
    return (
      <div class="viewport">
        {/* A request typed with no photo open opens the demo photo first. */}
        {!opening && <PromptBar />}
        <div class="viewport-stage" ref={stage}>
          {opening ? (
            <OpeningPictureView picture={opening} />
          ) : (
            <div class="empty-state">
              <div class="glyph">
                <ImagePlus size={28} />
              </div>
              <h2>{t("viewport.emptyTitle")}</h2>
              <p>{t("viewport.emptySubtitle")}</p>
              <div class="row">
                <button class="btn primary" onClick={() => void choosePhotoToOpen(store)}>
                  <ImagePlus size={14} /> {t("viewport.openFileBtn")}
                </button>
                <button class="btn" onClick={() => void store.loadDemoImage()}>
                  <Sparkles size={14} /> {t("viewport.loadDemoBtn")}
                </button>
              </div>
            </div>
          )}
        </div>
        <BusyPill />
      </div>
    );
  }

  const dw = Math.max(1, w * scale);
  const dh = Math.max(1, h * scale);
  const filter = store.bridge.inShell
    ? undefined
    : demoFilter(frame.adjustments ?? store.adjustments.value);
  const hist = frame.histogram;
  const shownWait = store.shownWait.value;
  const clipped = clippedShares(hist);

  const onPointerDown = (e: PointerEvent) => {
    if (
      e.button !== 2 &&
      !(e.button === 0 && zoom !== "fit" && !isOverlayTool(store.activeCanvasTool.value))
    )
      return;
    const start = { x: e.clientX, y: e.clientY, px: pan.x, py: pan.y };
    const move = (ev: PointerEvent) =>
      setPan({ x: start.px + ev.clientX - start.x, y: start.py + ev.clientY - start.y });
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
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
  const horizontal = store.splitView.value === "horizontal";
  const onSplitDown = (e: PointerEvent) => {
    e.stopPropagation();
    const frameEl = (e.currentTarget as HTMLElement).parentElement!;
    const move = (ev: PointerEvent) => {
      const r = frameEl.getBoundingClientRect();
      const f = horizontal ? (ev.clientY - r.top) / r.height : (ev.clientX - r.left) / r.width;
      setSplitPos(Math.min(1, Math.max(0, f)));
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  return (
    <div class="viewport" onContextMenu={(e) => e.preventDefault()}>
      {/* The compared photos take the whole stage; the prompt bar edits the one photo shown. */}
      {store.viewportMode.value === "single" && !store.cropOpen.value && <PromptBar />}
      <div class="viewport-toolbar glass">
        {(["single", "compare2", "compare4"] as const).map((m) => {
          const Icon = m === "single" ? Square : m === "compare2" ? GalleryHorizontal : LayoutGrid;
          const key =
            m === "single"
              ? "viewport.singleView"
              : m === "compare2"
                ? "viewport.compare2Up"
                : "viewport.compare4Up";
          return (
            <button
              class={`icon-btn sm ${store.viewportMode.value === m ? "active" : ""}`}
              title={t(key)}
              aria-label={t(key)}
              data-action={`mode-${m}`}
              disabled={m !== "single" && !store.bridge.inShell}
              onClick={() => void store.setViewportMode(m)}
            >
              <Icon size={14} />
            </button>
          );
        })}
        <span class="divider-v" />
        <button
          class={`icon-btn sm ${zoom === "fit" ? "active" : ""}`}
          title={t("viewport.fit")}
          aria-label={t("viewport.fit")}
          data-action="zoom-fit"
          onClick={() => {
            setZoom("fit");
            setPan({ x: 0, y: 0 });
          }}
        >
          <Maximize2 size={14} />
        </button>
        <button
          class={`icon-btn sm zoom-100 ${zoom === 1 ? "active" : ""}`}
          title={t("viewport.zoom100")}
          aria-label={t("viewport.zoom100")}
          data-action="zoom-100"
          onClick={() => setZoom(1)}
        >
          1:1
        </button>
        <button
          class={`icon-btn sm ${zoom !== "fit" && zoom > 1 ? "active" : ""}`}
          title="200%"
          aria-label="200%"
          data-action="zoom-in"
          onClick={() => setZoom(Math.min(4, (zoom === "fit" ? fitScale : zoom) * 2))}
        >
          <ZoomIn size={14} />
        </button>
        <button
          class="icon-btn sm"
          title="50%"
          aria-label="50%"
          data-action="zoom-out"
          onClick={() => setZoom(Math.max(0.05, (zoom === "fit" ? fitScale : zoom) / 2))}
        >
          <ZoomOut size={14} />
        </button>
        <span class="divider-v" />
        <button
          class={`icon-btn sm ${split && !horizontal ? "active" : ""}`}
          title={t("viewport.splitVertical")}
          aria-label={t("viewport.splitVertical")}
          data-action="split-vertical"
          onClick={() => {
            setSplit(!(split && !horizontal));
            store.splitView.value = "vertical";
            setSplitPos(0.5);
          }}
        >
          <Columns2 size={14} />
        </button>
        <button
          class={`icon-btn sm ${split && horizontal ? "active" : ""}`}
          title={t("viewport.splitHorizontal")}
          aria-label={t("viewport.splitHorizontal")}
          data-action="split-horizontal"
          onClick={() => {
            setSplit(!(split && horizontal));
            store.splitView.value = "horizontal";
            setSplitPos(0.5);
          }}
        >
          <Rows2 size={14} />
        </button>
        <button
          class={`icon-btn sm ${store.showOriginal.value ? "active" : ""}`}
          title={t("viewport.flashOriginalHint")}
          aria-label={t("viewport.flashOriginalBtn")}
          data-action="flash-original"
          onPointerDown={() => (store.showOriginal.value = true)}
          onPointerUp={() => (store.showOriginal.value = false)}
          onPointerLeave={() => (store.showOriginal.value = false)}
        >
          {store.showOriginal.value ? <EyeOff size={14} /> : <Eye size={14} />}
        </button>
        <button
          class={`icon-btn sm ${store.clippingWarnings.value ? "active" : ""}`}
          title={t("viewport.clippingTooltip")}
          aria-label={t("viewport.clippingTooltip")}
          data-action="clipping"
          onClick={() => (store.clippingWarnings.value = !store.clippingWarnings.value)}
        >
          <Scan size={14} />
        </button>
        <button
          class={`icon-btn sm ${store.loupe.value.on ? "active" : ""}`}
          title={t("viewport.loupe1to1")}
          aria-label={t("viewport.loupe1to1")}
          data-action="loupe"
          disabled={!frame.meta?.sourcePath || !store.bridge.inShell}
          onClick={() => store.toggleLoupe()}
        >
          <ScanSearch size={14} />
        </button>
        <span class="divider-v" />
        <button
          class={`icon-btn sm ${store.cropOpen.value ? "active" : ""}`}
          title={t("crop.openInteractiveBtn")}
          aria-label={t("crop.openInteractiveBtn")}
          data-action="crop"
          onClick={() => (store.cropOpen.value = !store.cropOpen.value)}
        >
          <Crop size={14} />
        </button>
        <button
          class="icon-btn sm"
          title={t("viewport.rotatePhotoLeft")}
          aria-label={t("viewport.rotatePhotoLeft")}
          data-action="rotate-left"
          onClick={() =>
            void store.bridge
              .invoke("rotate_current_image", { deltaDeg: -90 })
              .then((f) => store.syncExternalFrame(f as never))
              .catch((e) => store.reportFailure(e))
          }
          disabled={!store.bridge.inShell}
        >
          <RotateCcw size={14} />
        </button>
        <button
          class="icon-btn sm"
          title={t("viewport.rotatePhotoRight")}
          aria-label={t("viewport.rotatePhotoRight")}
          data-action="rotate-right"
          onClick={() =>
            void store.bridge
              .invoke("rotate_current_image", { deltaDeg: 90 })
              .then((f) => store.syncExternalFrame(f as never))
              .catch((e) => store.reportFailure(e))
          }
          disabled={!store.bridge.inShell}
        >
          <RotateCw size={14} />
        </button>
      </div>
      <div class="viewport-stage" ref={stage} onPointerDown={onPointerDown} onWheel={onWheel}>
        {opening && store.viewportMode.value === "single" && (
          <OpeningPictureView picture={opening} />
        )}
        {store.viewportMode.value !== "single" && <CompareGrid />}
        {store.loupe.value.on && store.viewportMode.value === "single" && <LoupePane />}
        <div
          class="photo-frame"
          data-working-width={w}
          data-working-height={h}
          hidden={store.loupe.value.on || store.viewportMode.value !== "single" || opening != null}
          style={{
            width: `${dw}px`,
            height: `${dh}px`,
            transform: `translate(${pan.x}px, ${pan.y}px)`,
          }}
        >
          <ShownPicture
            url={after}
            next={wanted}
            alt={frame.meta?.filename ?? ""}
            filter={filter}
            width={dw}
            height={dh}
            imgRef={afterImg}
            onLoad={(img) => {
              if (store.showOriginal.value) return;
              if (
                img.naturalWidth > 0 &&
                (img.naturalWidth !== natural?.w || img.naturalHeight !== natural?.h)
              )
                setNatural({ w: img.naturalWidth, h: img.naturalHeight });
            }}
          />
          {split && !store.showOriginal.value && (
            <>
              <div
                class="before"
                data-testid="split-before"
                style={{
                  clipPath: horizontal
                    ? `inset(0 0 ${(1 - splitPos) * 100}% 0)`
                    : `inset(0 ${(1 - splitPos) * 100}% 0 0)`,
                }}
              >
                <img src={frame.beforeDataUrl} alt="" draggable={false} />
              </div>
              <div
                class={`split-line ${horizontal ? "horizontal" : ""}`}
                style={
                  horizontal
                    ? { top: `calc(${splitPos * 100}% - 1px)` }
                    : { left: `calc(${splitPos * 100}% - 1px)` }
                }
                onPointerDown={onSplitDown}
                onDblClick={() => setSplitPos(0.5)}
                title={t("viewport.resetSplit")}
              />
              <span class="corner-tag" style={{ left: "10px" }}>
                {store.compareSection.value === "all"
                  ? t("viewport.beforeOriginal")
                  : t("viewport.beforeTool")}
              </span>
              <span
                class="corner-tag"
                style={
                  horizontal ? { left: "10px", top: "auto", bottom: "10px" } : { right: "10px" }
                }
              >
                {t("viewport.afterZavren")}
              </span>
            </>
          )}
          {!store.showOriginal.value && !store.cropOpen.value && <AiOverlay />}
          {!store.showOriginal.value && <CanvasOverlay />}
          {!store.showOriginal.value && <LayerCanvas />}
          <CropOverlay />
          <UprightGuidesOverlay />
          {!store.showOriginal.value && <PuppetPinsOverlay />}
          {!store.showOriginal.value && <PrintCornersOverlay />}
          {store.showOriginal.value && (
            <span class="corner-tag" style={{ left: "10px" }}>
              {t("viewport.modeOriginal")}
            </span>
          )}
        </div>
      </div>
      <div class="viewport-info">
        <span>
          <b>{frame.meta?.filename}</b>
        </span>
        <span>
          {frame.meta?.width}×{frame.meta?.height}
        </span>
        <span data-testid="zoom-level">{zoomLabel.current}</span>
        {shownWait && shownWait.key === shownPictureKey(after) ? (
          <span data-testid="shown-wait">
            {t("viewport.shownIn").replace("{ms}", String(Math.round(shownWait.ms)))}
            {frame.renderMs != null &&
              frame.renderMs > 0 &&
              ` · ${t("viewport.developIn").replace("{ms}", String(Math.round(frame.renderMs)))}`}
          </span>
        ) : (
          frame.renderMs != null &&
          frame.renderMs > 0 && (
            <span>
              {t("viewport.renderTime")} {Math.round(frame.renderMs)} ms
            </span>
          )
        )}
      </div>
      <CropToolbar />
      {store.activeCanvasTool.value !== "pan" && !store.cropOpen.value && (
        <div class="tool-pill glass" data-testid="tool-pill">
          <span>
            {store.t(TOOL_LABELS[store.activeCanvasTool.value] ?? "viewport.workingBrush")}
          </span>
          <button
            class="icon-btn sm"
            aria-label={t("retouch.exitBrush")}
            title={t("retouch.exitBrush")}
            onClick={() => {
              store.activeCanvasTool.value = "pan";
              store.eyedropper.value = false;
            }}
          >
            <X size={12} />
          </button>
        </div>
      )}
      {store.clippingWarnings.value && (
        <div class="clip-badges">
          <span style={{ color: "#7fa7ff" }}>
            {t("viewport.clipShadows")} {formatShare(clipped.shadows)}%
          </span>
          <span style={{ color: "#ff8a7a" }}>
            {t("viewport.clipHighlights")} {formatShare(clipped.highlights)}%
          </span>
        </div>
      )}
      <BusyPill />
    </div>
  );
}

export function Timeline() {
  const store = useStore();
  const t = store.t;
  const tl = store.timeline.value;
  const frame = store.frame.value;
  const steps = tl?.steps ?? [];
  const strip = useRef<HTMLDivElement>(null);
  // The step in effect stays in sight as steps are added or the cursor moves.
  useEffect(() => {
    const current = strip.current?.querySelector(".current") as HTMLElement | null;
    current?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }, [tl?.cursor, tl?.total]);
  // Steps that name a look or an effect show its name in the language from the catalogue.
  const language = store.language.value;
  useEffect(() => {
    if (language !== "en" && steps.some((s) => namesCatalogEntry(s.label)))
      void store.fx.loadCatalogue();
  }, [language, tl?.total]);
  return (
    <div class="timeline" data-testid="timeline">
      <button
        class="icon-btn sm"
        title={t("inspector.undo")}
        aria-label={t("inspector.undo")}
        data-action="timeline-undo"
        disabled={!frame || (tl && tl.total > 0 ? !tl.canUndo : !frame?.canUndo)}
        onClick={() => void store.undo()}
      >
        <Undo2 size={14} />
      </button>
      <button
        class="icon-btn sm"
        title={t("inspector.redo")}
        aria-label={t("inspector.redo")}
        data-action="timeline-redo"
        disabled={!frame || (tl && tl.total > 0 ? !tl.canRedo : !frame?.canRedo)}
        onClick={() => void store.redo()}
      >
        <Redo2 size={14} />
      </button>
      <div class="steps" ref={strip}>
        <button
          class={`t-node ${tl && tl.cursor === 0 ? "on current" : ""}`}
          title={t("timeline.originalNodeTip")}
          data-step-index={0}
          onClick={() => tl && void store.runTimelineCommand("timeline_jump_to", { index: 0 })}
        >
          {t("timeline.originalNode")}
        </button>
        {steps.length === 0 && <span class="t-hint">{t("timeline.emptyHint")}</span>}
        {steps.map((s) => (
          <>
            <span class={`t-link ${s.active ? "on" : ""}`} />
            <div
              class={`t-step ${s.active ? "on" : ""} ${s.enabled ? "" : "off"} ${tl && s.index === tl.cursor ? "current" : ""}`}
              data-step-id={s.id}
              data-step-index={s.index}
            >
              <button
                class={`t-node ${s.active ? "on" : ""} ${s.enabled ? "" : "off"}`}
                title={`${s.index}. ${stepLabel(s.label, store.language.value, store.fx.catalogue.value)}${s.category ? ` · ${s.category}` : ""}`}
                data-label={s.label}
                onClick={() =>
                  void store.runTimelineCommand("timeline_jump_to", { index: s.index })
                }
              >
                {stepLabel(s.label, store.language.value, store.fx.catalogue.value)}
              </button>
              <span class="t-actions">
                <button
                  class="t-mini"
                  title={t("timeline.toggleStepTip")}
                  aria-label={t("timeline.toggleStepTip")}
                  data-action="toggle-step"
                  onClick={() =>
                    void store.runTimelineCommand("timeline_toggle_step", { opId: s.id })
                  }
                >
                  {s.enabled ? <Eye size={11} /> : <EyeOff size={11} />}
                </button>
                <button
                  class="t-mini"
                  title={t("timeline.deleteStepTip")}
                  aria-label={t("timeline.deleteStepTip")}
                  data-action="delete-step"
                  onClick={() =>
                    void store.runTimelineCommand("timeline_delete_step", { opId: s.id })
                  }
                >
                  <X size={11} />
                </button>
              </span>
            </div>
          </>
        ))}
      </div>
      {frame && (
        <button
          class="btn small ghost"
          title={t("timeline.resetOriginalTooltip")}
          data-action="reset-original"
          onClick={() => store.askResetToOriginal()}
        >
          <Trash2 size={13} /> {t("timeline.resetOriginalBtn")}
        </button>
      )}
    </div>
  );
}
