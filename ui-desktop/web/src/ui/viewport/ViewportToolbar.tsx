// The viewport's floating toolbar: single or compared views, the zoom, the before/after split,
// the original flashed, the clipping warnings, the 1:1 loupe, the crop and the quarter turns.
import {
  Columns2,
  Crop,
  Eye,
  EyeOff,
  GalleryHorizontal,
  LayoutGrid,
  Maximize2,
  RotateCcw,
  RotateCw,
  Rows2,
  Scan,
  ScanSearch,
  Square,
  ZoomIn,
  ZoomOut,
} from "lucide-preact";
import { useStore } from "../context";
import type { PreviewFrame } from "../../store/types";
import type { ViewportGeometry } from "./geometry";
import type { SplitView } from "./PhotoFrame";

const MODES = [
  { mode: "single", key: "viewport.singleView", icon: Square },
  { mode: "compare2", key: "viewport.compare2Up", icon: GalleryHorizontal },
  { mode: "compare4", key: "viewport.compare4Up", icon: LayoutGrid },
] as const;

function ViewModes() {
  const store = useStore();
  const t = store.t;
  return (
    <>
      {MODES.map(({ mode, key, icon: Icon }) => (
        <button
          class={`icon-btn sm ${store.viewportMode.value === mode ? "active" : ""}`}
          title={t(key)}
          aria-label={t(key)}
          data-action={`mode-${mode}`}
          disabled={mode !== "single" && !store.inShell}
          onClick={() => void store.setViewportMode(mode)}
        >
          <Icon size={14} />
        </button>
      ))}
    </>
  );
}

function ZoomButtons({ view }: { view: ViewportGeometry }) {
  const t = useStore().t;
  const { zoom, fitScale } = view;
  const current = zoom === "fit" ? fitScale : zoom;
  return (
    <>
      <button
        class={`icon-btn sm ${zoom === "fit" ? "active" : ""}`}
        title={t("viewport.fit")}
        aria-label={t("viewport.fit")}
        data-action="zoom-fit"
        onClick={view.fit}
      >
        <Maximize2 size={14} />
      </button>
      <button
        class={`icon-btn sm zoom-100 ${zoom === 1 ? "active" : ""}`}
        title={t("viewport.zoom100")}
        aria-label={t("viewport.zoom100")}
        data-action="zoom-100"
        onClick={() => view.setZoom(1)}
      >
        1:1
      </button>
      <button
        class={`icon-btn sm ${zoom !== "fit" && zoom > 1 ? "active" : ""}`}
        title="200%"
        aria-label="200%"
        data-action="zoom-in"
        onClick={() => view.setZoom(Math.min(4, current * 2))}
      >
        <ZoomIn size={14} />
      </button>
      <button
        class="icon-btn sm"
        title="50%"
        aria-label="50%"
        data-action="zoom-out"
        onClick={() => view.setZoom(Math.max(0.05, current / 2))}
      >
        <ZoomOut size={14} />
      </button>
    </>
  );
}

function CompareButtons({ split }: { split: SplitView }) {
  const store = useStore();
  const t = store.t;
  const horizontal = store.splitView.value === "horizontal";
  const choose = (direction: "vertical" | "horizontal", shownNow: boolean) => {
    split.set(!shownNow);
    store.splitView.value = direction;
    split.setPos(0.5);
  };
  return (
    <>
      <button
        class={`icon-btn sm ${split.on && !horizontal ? "active" : ""}`}
        title={t("viewport.splitVertical")}
        aria-label={t("viewport.splitVertical")}
        data-action="split-vertical"
        onClick={() => choose("vertical", split.on && !horizontal)}
      >
        <Columns2 size={14} />
      </button>
      <button
        class={`icon-btn sm ${split.on && horizontal ? "active" : ""}`}
        title={t("viewport.splitHorizontal")}
        aria-label={t("viewport.splitHorizontal")}
        data-action="split-horizontal"
        onClick={() => choose("horizontal", split.on && horizontal)}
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
    </>
  );
}

function PhotoButtons({ frame }: { frame: PreviewFrame }) {
  const store = useStore();
  const t = store.t;
  return (
    <>
      <button
        class={`icon-btn sm ${store.loupe.value.on ? "active" : ""}`}
        title={t("viewport.loupe1to1")}
        aria-label={t("viewport.loupe1to1")}
        data-action="loupe"
        disabled={!frame.meta?.sourcePath || !store.inShell}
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
        onClick={() => void store.rotatePhoto(-90)}
        disabled={!store.inShell}
      >
        <RotateCcw size={14} />
      </button>
      <button
        class="icon-btn sm"
        title={t("viewport.rotatePhotoRight")}
        aria-label={t("viewport.rotatePhotoRight")}
        data-action="rotate-right"
        onClick={() => void store.rotatePhoto(90)}
        disabled={!store.inShell}
      >
        <RotateCw size={14} />
      </button>
    </>
  );
}

export function ViewportToolbar(props: {
  frame: PreviewFrame;
  view: ViewportGeometry;
  split: SplitView;
}) {
  return (
    <div class="viewport-toolbar glass">
      <ViewModes />
      <span class="divider-v" />
      <ZoomButtons view={props.view} />
      <span class="divider-v" />
      <CompareButtons split={props.split} />
      <PhotoButtons frame={props.frame} />
    </div>
  );
}
