// The pictures of the viewport: the rendered picture swapped in once decoded, drawn on a canvas
// at the size it is shown, the quick picture of a photo being opened, and the viewport's room
// told to the studio.
import type { Ref } from "preact";
import { useEffect, useLayoutEffect, useRef, useState } from "preact/hooks";
import {
  drawPicturesOnArrival,
  pictureDecoded,
  setShownPictureSize,
  shownPictureKey,
  takePictureBitmap,
  traceMark,
  tracing,
} from "../../bridge";
import type { OpeningPicture } from "../../store/types";
import { useStore } from "../context";

// The picture to show for `url`: a new picture takes the place of the one on show only once the
// browser has decoded it, so drawing the page never waits for a decode (the old picture stays up
// meanwhile) and a burst of frames shows the newest one decoded.
export function useDecodedPicture(url: string, onPainted?: (url: string) => void): string {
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
export function usePictureSize(url: string): { w: number; h: number } | null {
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
export function useDevicePixelRatio(): number {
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
export function useViewportAnnouncement(room: { width: number; height: number }, zoomed: boolean) {
  const store = useStore();
  const last = useRef<{ width: number; height: number; zoomed: boolean } | null>(null);
  const { width, height } = room;
  useEffect(() => {
    if (width < 1 || height < 1) return;
    const before = last.current;
    const needsMore =
      before != null &&
      ((zoomed && !before.zoomed) || (!zoomed && (width > before.width || height > before.height)));
    // A window being dragged to a new size announces once it rests.
    const timer = setTimeout(
      () => {
        last.current = { width, height, zoomed };
        void store.announceViewport({ width, height, zoomed }, needsMore);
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
export function ShownPicture(props: {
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
  // The picture whose pixels the canvas holds right now, whoever drew them. A picture shown again
  // (a slider moved back to an earlier value) may have been drawn on arrival long ago: the canvas
  // stands in for it only while it still holds that picture.
  const holds = useRef("");
  useLayoutEffect(() => {
    const el = canvas.current;
    if (el && url && holds.current === url) {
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
    holds.current = url;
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
        holds.current = arrived;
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
export function OpeningPictureView({ picture }: { picture: OpeningPicture }) {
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
