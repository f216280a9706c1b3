// Points drawn on the photo by the Pro Lab overlays (upright guides, puppet pins, print corners).
// An overlay covers exactly the picture's box on screen, which already follows the viewport's
// fit, zoom and pan, so a pointer maps to the photo's normalised frame (0..1 across and down)
// through that box alone, and a point maps back the same way.
import type { PuppetPin } from "../../generated/settings";

export type Point = [number, number];

export interface Box {
  left: number;
  top: number;
  width: number;
  height: number;
}

const clamp01 = (v: number) => Math.min(1, Math.max(0, v));

/** The normalised point of the photo under a pointer, kept inside the photo. */
export function toPicture(clientX: number, clientY: number, box: Box): Point {
  if (!(box.width > 0) || !(box.height > 0)) return [0.5, 0.5];
  return [clamp01((clientX - box.left) / box.width), clamp01((clientY - box.top) / box.height)];
}

/** Where a normalised point of the photo lies on screen. */
export function toScreen(point: Point, box: Box): Point {
  return [box.left + point[0] * box.width, box.top + point[1] * box.height];
}

/**
 * The part of the photo that the picture on screen shows, normalised: the whole photo, or the
 * crop of the develop settings. Pins and corners are kept in the photo's own frame, as the
 * commands read them, and drawn through this part.
 */
export interface ShownPart {
  x: number;
  y: number;
  w: number;
  h: number;
}

export const WHOLE_PHOTO: ShownPart = { x: 0, y: 0, w: 1, h: 1 };

/** The shown part from a crop rectangle; anything unusable shows the whole photo. */
export function shownPart(crop: { x?: unknown; y?: unknown; w?: unknown; h?: unknown }): ShownPart {
  const [x, y, w, h] = [crop.x ?? 0, crop.y ?? 0, crop.w ?? 1, crop.h ?? 1].map(Number);
  const usable =
    [x, y, w, h].every(Number.isFinite) &&
    w > 0 &&
    h > 0 &&
    x >= 0 &&
    y >= 0 &&
    x + w <= 1.000001 &&
    y + h <= 1.000001;
  return usable ? { x, y, w, h } : WHOLE_PHOTO;
}

export function pictureToPhoto(p: Point, part: ShownPart): Point {
  return [part.x + p[0] * part.w, part.y + p[1] * part.h];
}

export function photoToPicture(p: Point, part: ShownPart): Point {
  return [(p[0] - part.x) / part.w, (p[1] - part.y) / part.h];
}

/** One pin of the puppet warp, in the form the warp command reads. */
export type { PuppetPin };

/** The reach a new pin starts with, in normalised units. */
export const PIN_RADIUS = 0.22;

/** Pins are named in the order they were placed; a removed pin's name is not reused. */
export function nextPinId(pins: readonly PuppetPin[]): string {
  const used = pins.map((p) => Number(/^pin-(\d+)$/.exec(p.id)?.[1] ?? 0));
  return `pin-${Math.max(0, ...used) + 1}`;
}

/** A new pin holds the point it is placed on until its target is dragged away. */
export function addPin(pins: readonly PuppetPin[], at: Point, radius = PIN_RADIUS): PuppetPin[] {
  return [...pins, { id: nextPinId(pins), anchor: at, target: at, radius }];
}

export function moveTarget(pins: readonly PuppetPin[], id: string, to: Point): PuppetPin[] {
  return pins.map((p) => (p.id === id ? { ...p, target: to } : p));
}

export function removePin(pins: readonly PuppetPin[], id: string): PuppetPin[] {
  return pins.filter((p) => p.id !== id);
}

/** A pin counts as moved once its target is more than the warp's threshold from its anchor. */
export function isMoved(pin: PuppetPin): boolean {
  return Math.hypot(pin.target[0] - pin.anchor[0], pin.target[1] - pin.anchor[1]) > 0.0001;
}

/**
 * The pin whose target handle lies under a pointer (within `reachPx` screen pixels), the
 * nearest one when handles overlap; null when the pointer is on the bare photo.
 */
export function pinUnder(
  pins: readonly PuppetPin[],
  clientX: number,
  clientY: number,
  box: Box,
  reachPx: number,
): PuppetPin | null {
  let best: PuppetPin | null = null;
  let bestDistance = reachPx;
  for (const pin of pins) {
    const [x, y] = toScreen(pin.target, box);
    const d = Math.hypot(clientX - x, clientY - y);
    if (d <= bestDistance) {
      best = pin;
      bestDistance = d;
    }
  }
  return best;
}

/** The print's four corners: top-left, top-right, bottom-right, bottom-left, normalised. */
export type Quad = [Point, Point, Point, Point];

export function moveCorner(quad: Quad, index: number, to: Point): Quad {
  const next = quad.map((c) => [c[0], c[1]] as Point) as Quad;
  if (index >= 0 && index < 4) next[index] = [clamp01(to[0]), clamp01(to[1])];
  return next;
}
