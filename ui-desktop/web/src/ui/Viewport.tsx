// The viewport: the photo on its stage with the floating toolbar and the prompt bar, the compare
// grid and the 1:1 loupe in its place when asked for, and the lines and badges around it.
import { useEffect, useRef } from "preact/hooks";
import { shownPictureKey } from "../bridge";
import type { Adjustments } from "../store/types";
import { CompareGrid } from "./CompareGrid";
import { useStore } from "./context";
import { useCropSession, CropToolbar } from "./CropOverlay";
import { LoupePane } from "./Loupe";
import { PromptBar } from "./PromptBar";
import { BusyPill } from "./viewport/BusyPill";
import { useViewportGeometry } from "./viewport/geometry";
import { PhotoFrame, useSplitView } from "./viewport/PhotoFrame";
import { OpeningPictureView, useDecodedPicture } from "./viewport/pictures";
import { ClipBadges, EmptyStage, PhotoLine, ToolPill } from "./viewport/ViewportChrome";
import { ViewportToolbar } from "./viewport/ViewportToolbar";

// The browser preview has no renderer: the demo picture follows the sliders through a filter.
export function demoFilter(a: Adjustments): string {
  const bright = Math.pow(2, a.exposure) * (1 + (a.shadows + a.whites) / 600);
  const contrast = 1 + a.contrast / 200 + a.clarity / 600;
  const saturate = a.blackAndWhite ? 0 : Math.max(0, 1 + (a.saturation + a.vibrance * 0.6) / 100);
  const sepia = a.warmth > 0 ? a.warmth / 260 : 0;
  const hue = a.tint * 0.3 + (a.warmth < 0 ? a.warmth * 0.25 : 0);
  return `brightness(${bright.toFixed(3)}) contrast(${contrast.toFixed(3)}) saturate(${saturate.toFixed(3)}) sepia(${sepia.toFixed(3)}) hue-rotate(${hue.toFixed(1)}deg)`;
}

// The opened photo's frame replaces the quick picture once its own picture is decoded, so the
// stage never shows an empty frame in between.
function useOpeningPictureHandOver(
  img: { current: HTMLImageElement | null },
  shown: string,
  wanted: string,
): void {
  const store = useStore();
  const opening = store.openingPicture.value;
  const frame = store.frame.value;
  useEffect(() => {
    const el = img.current;
    if (!opening || !frame || store.isLoadingPhoto.value || shown !== wanted) return;
    let live = true;
    const done = () => {
      if (live && store.openingPicture.value === opening) store.openingPicture.value = null;
    };
    if (!el) done();
    else void el.decode().then(done, done);
    return () => {
      live = false;
    };
  }, [opening, frame?.afterDataUrl, store.isLoadingPhoto.value, shown]);
}

export function Viewport() {
  const store = useStore();
  const frame = store.frame.value;
  const view = useViewportGeometry(frame);
  const split = useSplitView();
  useCropSession(store);
  const opening = store.openingPicture.value;
  const afterImg = useRef<HTMLImageElement>(null);
  const wanted = frame ? (store.showOriginal.value ? frame.beforeDataUrl : frame.afterDataUrl) : "";
  const shown = useDecodedPicture(wanted, (url) => store.notePainted(url, shownPictureKey(url)));
  useOpeningPictureHandOver(afterImg, shown, wanted);
  if (!frame) {
    return (
      <div class="viewport">
        {/* A request typed with no photo open opens the demo photo first. */}
        {!opening && <PromptBar />}
        <div class="viewport-stage" ref={view.stage}>
          <EmptyStage opening={opening} />
        </div>
        <BusyPill />
      </div>
    );
  }
  const single = store.viewportMode.value === "single";
  const filter = store.inShell
    ? undefined
    : demoFilter(frame.adjustments ?? store.adjustments.value);
  return (
    <div class="viewport" onContextMenu={(e) => e.preventDefault()}>
      {/* The compared photos take the whole stage; the prompt bar edits the one photo shown. */}
      {single && !store.cropOpen.value && <PromptBar />}
      <ViewportToolbar frame={frame} view={view} split={split} />
      <div
        class="viewport-stage"
        ref={view.stage}
        onPointerDown={view.onPointerDown}
        onWheel={view.onWheel}
      >
        {opening && single && <OpeningPictureView picture={opening} />}
        {!single && <CompareGrid />}
        {store.loupe.value.on && single && <LoupePane />}
        <PhotoFrame
          frame={frame}
          view={view}
          split={split}
          picture={shown}
          next={wanted}
          filter={filter}
          hidden={store.loupe.value.on || !single || opening != null}
          imgRef={afterImg}
        />
      </div>
      <PhotoLine frame={frame} zoomLabel={view.zoomLabel} shown={shown} />
      <CropToolbar />
      <ToolPill />
      <ClipBadges frame={frame} />
      <BusyPill />
    </div>
  );
}
