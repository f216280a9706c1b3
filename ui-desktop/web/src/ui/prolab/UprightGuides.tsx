// Guide lines for the upright, drawn on the photo: while drawing is on, each drag over the photo
// lays one line, vertical when it runs more up and down than across. The lines are in the
// photo's normalised frame (0..1 across and down), as the upright command reads them, also
// when the picture on screen shows only the photo's crop.
import { signal } from "@preact/signals";
import type { UprightGuideLine } from "../../generated/settings";
import { useRef } from "preact/hooks";
import { useShownPart } from "./openPhoto";
import { photoToPicture, pictureToPhoto, toPicture } from "./overlayPoints";

export type Guide = UprightGuideLine;

export const drawingGuides = signal(false);
export const guides = signal<Guide[]>([]);

export function UprightGuidesOverlay() {
  const part = useShownPart();
  const el = useRef<HTMLDivElement>(null);
  if (!drawingGuides.value) return null;
  const onDown = (ev: PointerEvent) => {
    if (ev.button !== 0 || !el.current) return;
    ev.stopPropagation();
    const box = el.current.getBoundingClientRect();
    const at = (e: PointerEvent) => toPicture(e.clientX, e.clientY, box);
    const start = at(ev);
    const kept = pictureToPhoto(start, part);
    const index = guides.value.length;
    const lay = (e: PointerEvent) => {
      const end = at(e);
      const vertical =
        Math.abs(end[1] - start[1]) * box.height >= Math.abs(end[0] - start[0]) * box.width;
      const next = guides.value.slice(0, index);
      next.push({ start: kept, end: pictureToPhoto(end, part), vertical });
      guides.value = next;
    };
    const up = (e: PointerEvent) => {
      lay(e);
      window.removeEventListener("pointermove", lay);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", lay);
    window.addEventListener("pointerup", up);
  };
  return (
    <div class="upright-guides" ref={el} data-testid="upright-guides" onPointerDown={onDown}>
      <svg viewBox="0 0 1 1" preserveAspectRatio="none">
        {guides.value.map((g, i) => {
          const [a, b] = [photoToPicture(g.start, part), photoToPicture(g.end, part)];
          return (
            <line
              key={i}
              class={g.vertical ? "vertical" : "horizontal"}
              x1={a[0]}
              y1={a[1]}
              x2={b[0]}
              y2={b[1]}
            />
          );
        })}
      </svg>
    </div>
  );
}
