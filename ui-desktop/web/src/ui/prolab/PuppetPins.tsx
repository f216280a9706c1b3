// Puppet pins on the photo: while placing is on, a click on the photo sets a pin that holds that
// point, dragging from it (or from any pin's handle) pulls the pin's target, and a right click
// on a pin takes it away. The pins belong to the photo they were placed on.
import { computed, signal } from "@preact/signals";
import { useRef } from "preact/hooks";
import {
  addPin,
  moveTarget,
  photoToPicture,
  pictureToPhoto,
  pinUnder,
  removePin,
  toPicture,
  type Point,
  type PuppetPin,
} from "./overlayPoints";
import { openPhoto, useOpenPhoto, useShownPart } from "./openPhoto";

export const placingPins = signal(false);
/** Pins are drawn only while the puppet card is on screen. */
export const pinsCardOpen = signal(false);
const placed = signal<{ photo: string; pins: PuppetPin[] }>({ photo: "", pins: [] });

/** The pins of the open photo. */
export const puppetPins = computed(() =>
  placed.value.photo === openPhoto.value ? placed.value.pins : [],
);

export function setPuppetPins(pins: PuppetPin[]) {
  placed.value = { photo: openPhoto.value, pins };
}

const HANDLE_REACH_PX = 12;
const pct = (v: number) => `${v * 100}%`;

export function PuppetPinsOverlay() {
  useOpenPhoto();
  const part = useShownPart();
  const el = useRef<HTMLDivElement>(null);
  // Drawn and hit in the picture's frame, kept in the photo's.
  const shown = (p: Point) => photoToPicture(p, part);
  const pins = puppetPins.value.map((p) => ({
    ...p,
    anchor: shown(p.anchor),
    target: shown(p.target),
    rx: p.radius / part.w,
    ry: p.radius / part.h,
  }));
  if (!pinsCardOpen.value || (!placingPins.value && pins.length === 0)) return null;
  const pointAt = (e: PointerEvent, box: DOMRect) =>
    pictureToPhoto(toPicture(e.clientX, e.clientY, box), part);
  const onDown = (ev: PointerEvent) => {
    if (ev.button !== 0 || !el.current || !placingPins.value) return;
    ev.stopPropagation();
    ev.preventDefault();
    const box = el.current.getBoundingClientRect();
    let id = pinUnder(pins, ev.clientX, ev.clientY, box, HANDLE_REACH_PX)?.id;
    if (!id) {
      const next = addPin(puppetPins.value, pointAt(ev, box));
      id = next[next.length - 1].id;
      setPuppetPins(next);
    }
    const drag = (e: PointerEvent) =>
      setPuppetPins(moveTarget(puppetPins.value, id, pointAt(e, box)));
    const up = (e: PointerEvent) => {
      drag(e);
      window.removeEventListener("pointermove", drag);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", drag);
    window.addEventListener("pointerup", up);
  };
  const onMenu = (ev: MouseEvent) => {
    if (!el.current || !placingPins.value) return;
    const box = el.current.getBoundingClientRect();
    const hit = pinUnder(pins, ev.clientX, ev.clientY, box, HANDLE_REACH_PX);
    if (!hit) return;
    ev.preventDefault();
    ev.stopPropagation();
    setPuppetPins(removePin(puppetPins.value, hit.id));
  };
  return (
    <div
      class={`puppet-pins ${placingPins.value ? "placing" : ""}`}
      ref={el}
      data-testid="puppet-pins"
      onPointerDown={onDown}
      onContextMenu={onMenu}
    >
      <svg viewBox="0 0 1 1" preserveAspectRatio="none">
        {pins.map((p) => (
          <g key={p.id}>
            <ellipse class="reach" cx={p.target[0]} cy={p.target[1]} rx={p.rx} ry={p.ry} />
            <line x1={p.anchor[0]} y1={p.anchor[1]} x2={p.target[0]} y2={p.target[1]} />
          </g>
        ))}
      </svg>
      {pins.map((p) => (
        <span
          key={`${p.id}-anchor`}
          class="pin-anchor"
          style={{ left: pct(p.anchor[0]), top: pct(p.anchor[1]) }}
        />
      ))}
      {pins.map((p) => (
        <span
          key={p.id}
          class="pin-target"
          data-testid="puppet-pin"
          data-pin-id={p.id}
          style={{ left: pct(p.target[0]), top: pct(p.target[1]) }}
        />
      ))}
    </div>
  );
}
