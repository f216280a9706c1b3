// The print's corners on the photo: once the print has been found, its four corners are drawn
// over the photo and each can be dragged to where the print's corner really is. The rescue
// straightens the quad as it stands. The corners belong to the photo they were found on.
import { computed, signal } from "@preact/signals";
import { useRef } from "preact/hooks";
import { moveCorner, photoToPicture, pictureToPhoto, toPicture, type Quad } from "./overlayPoints";
import { openPhoto, useOpenPhoto, useShownPart } from "./openPhoto";

/** The corners are drawn only while the restore tools are on screen. */
export const cornersToolOpen = signal(false);
const found = signal<{ photo: string; quad: Quad } | null>(null);

/** The corners of the open photo's print, null until they have been found. */
export const printCorners = computed(() =>
  found.value && found.value.photo === openPhoto.value ? found.value.quad : null,
);

export function setPrintCorners(quad: Quad | null) {
  found.value = quad ? { photo: openPhoto.value, quad } : null;
}

const NAMES = ["top-left", "top-right", "bottom-right", "bottom-left"];
const pct = (v: number) => `${v * 100}%`;

export function PrintCornersOverlay() {
  useOpenPhoto();
  const part = useShownPart();
  const el = useRef<HTMLDivElement>(null);
  const kept = printCorners.value;
  if (!kept || !cornersToolOpen.value) return null;
  // Drawn in the picture's frame, kept in the photo's.
  const quad = kept.map((c) => photoToPicture(c, part));
  const onDown = (index: number) => (ev: PointerEvent) => {
    if (ev.button !== 0 || !el.current) return;
    ev.stopPropagation();
    ev.preventDefault();
    const box = el.current.getBoundingClientRect();
    const drag = (e: PointerEvent) => {
      const now = printCorners.value;
      const at = pictureToPhoto(toPicture(e.clientX, e.clientY, box), part);
      if (now) setPrintCorners(moveCorner(now, index, at));
    };
    const up = (e: PointerEvent) => {
      drag(e);
      window.removeEventListener("pointermove", drag);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", drag);
    window.addEventListener("pointerup", up);
  };
  return (
    <div class="print-corners" ref={el} data-testid="print-corners">
      <svg viewBox="0 0 1 1" preserveAspectRatio="none">
        <polygon points={quad.map((c) => `${c[0]},${c[1]}`).join(" ")} />
      </svg>
      {quad.map((c, i) => (
        <span
          key={NAMES[i]}
          class="corner-handle"
          data-testid="print-corner"
          data-corner={NAMES[i]}
          style={{ left: pct(c[0]), top: pct(c[1]) }}
          onPointerDown={onDown(i)}
        />
      ))}
    </div>
  );
}
