// Crop rectangle maths: a rectangle in photo fractions (x, y, w, h), kept inside the photo, at
// least 0.1 on each side, and, for a fixed aspect, at the ratio of the photo's pixels.
import { RANGES } from "../generated/settings";

export interface CropRect {
  x: number;
  y: number;
  w: number;
  h: number;
}

// The smallest side, as the crop record's range declares it.
export const MIN_CROP = RANGES.OpticsCrop.cropW.min;
const clamp = (v: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, v));
const round4 = (v: number) => Math.round(v * 10000) / 10000;

// Width over height of an aspect choice, in pixels; null for a free crop. `original` is the
// photo's own ratio. A flipped crop turns the ratio on its side.
export function aspectRatio(
  aspect: string,
  photoW: number,
  photoH: number,
  flipped: boolean,
): number | null {
  const fixed: Record<string, number> = {
    ratio2x3: 2 / 3,
    ratio4x5: 4 / 5,
    ratio5x7: 5 / 7,
    ratio1x1: 1,
    ratio16x9: 16 / 9,
  };
  let r: number | null =
    aspect === "original" ? photoW / Math.max(1, photoH) : (fixed[aspect] ?? null);
  if (r == null) return null;
  // The named ratios are portrait-first (2:3 is taller than wide) except 16:9; a landscape photo
  // takes them on their side.
  if (aspect !== "original" && aspect !== "ratio16x9" && aspect !== "ratio1x1" && photoW > photoH)
    r = 1 / r;
  return flipped ? 1 / r : r;
}

// The largest rectangle of `ratio` (pixels, w/h) centred on the given one's centre.
export function fitAspect(
  rect: CropRect,
  ratio: number | null,
  photoW: number,
  photoH: number,
): CropRect {
  if (ratio == null) return normalise(rect);
  const fracRatio = (ratio * photoH) / Math.max(1, photoW); // w over h in fractions
  const cx = rect.x + rect.w / 2;
  const cy = rect.y + rect.h / 2;
  let w = rect.w;
  let h = w / fracRatio;
  if (h > rect.h) {
    h = rect.h;
    w = h * fracRatio;
  }
  // Never larger than the photo.
  if (w > 1) {
    w = 1;
    h = w / fracRatio;
  }
  if (h > 1) {
    h = 1;
    w = h * fracRatio;
  }
  return normalise({ x: cx - w / 2, y: cy - h / 2, w, h });
}

// Inside the photo and at least MIN_CROP on each side, position moved rather than size cut.
export function normalise(r: CropRect): CropRect {
  const w = clamp(r.w, MIN_CROP, 1);
  const h = clamp(r.h, MIN_CROP, 1);
  return {
    x: round4(clamp(r.x, 0, 1 - w)),
    y: round4(clamp(r.y, 0, 1 - h)),
    w: round4(w),
    h: round4(h),
  };
}

export type CropHandle = "move" | "nw" | "ne" | "sw" | "se";

// The rectangle after dragging `handle` by (dx, dy) photo fractions from `start`.
export function dragCrop(
  start: CropRect,
  handle: CropHandle,
  dx: number,
  dy: number,
  ratio: number | null,
  photoW: number,
  photoH: number,
): CropRect {
  if (handle === "move") return normalise({ ...start, x: start.x + dx, y: start.y + dy });
  const right = start.x + start.w;
  const bottom = start.y + start.h;
  let x0 = start.x;
  let y0 = start.y;
  let x1 = right;
  let y1 = bottom;
  if (handle === "nw" || handle === "sw") x0 = clamp(start.x + dx, 0, right - MIN_CROP);
  else x1 = clamp(right + dx, start.x + MIN_CROP, 1);
  if (handle === "nw" || handle === "ne") y0 = clamp(start.y + dy, 0, bottom - MIN_CROP);
  else y1 = clamp(bottom + dy, start.y + MIN_CROP, 1);
  let w = x1 - x0;
  let h = y1 - y0;
  if (ratio != null) {
    const fracRatio = (ratio * photoH) / Math.max(1, photoW);
    // The dragged width decides; the height follows, pinned at the opposite corner.
    h = w / fracRatio;
    const maxH = handle === "nw" || handle === "ne" ? bottom : 1 - start.y;
    if (h > maxH) {
      h = maxH;
      w = h * fracRatio;
    }
    if (handle === "nw" || handle === "sw") x0 = right - w;
    if (handle === "nw" || handle === "ne") y0 = bottom - h;
  }
  return normalise({ x: x0, y: y0, w, h });
}

// A turned crop kept inside the turned photo, as the studio renders it: while the rotation is
// active the rectangle shrinks about its centre until its four corners, turned back onto the
// photo, lie within the photo's outermost pixel centres; a centre outside the turned photo is
// first drawn towards the photo's middle, just far enough for the rectangle to keep the share
// that fits there. The same arithmetic as the back end's crop, so the overlay shows the part
// the export will hold.
export function keptInside(
  rect: CropRect,
  rotationDeg: number,
  photoW: number,
  photoH: number,
): CropRect {
  if (!(Math.abs(rotationDeg) >= 0.001) || photoW < 2 || photoH < 2) return rect;
  const rot = clamp(rotationDeg, -45, 45);
  const bx = (photoW - 1) / 2;
  const by = (photoH - 1) / 2;
  const t = (-rot * Math.PI) / 180;
  const c = Math.cos(t);
  const s = Math.sin(t);
  let cx = (rect.x + rect.w / 2 - 0.5) * photoW;
  let cy = (rect.y + rect.h / 2 - 0.5) * photoH;
  const a = (rect.w * photoW) / 2;
  const b = (rect.h * photoH) / 2;
  const reachX = a * Math.abs(c) + b * Math.abs(s);
  const reachY = a * Math.abs(s) + b * Math.abs(c);
  const share = (room: number, reach: number) => (reach > 0 ? Math.max(room, 0) / reach : 1);
  const atMiddle = Math.min(1, share(bx, reachX), share(by, reachY));
  const turnedX = Math.abs(cx * c - cy * s);
  const turnedY = Math.abs(cx * s + cy * c);
  let pull = 1;
  if (turnedX > bx || turnedY > by) {
    if (turnedX > 0) pull = Math.min(pull, (bx - atMiddle * reachX) / turnedX);
    if (turnedY > 0) pull = Math.min(pull, (by - atMiddle * reachY) / turnedY);
    pull = Math.max(pull, 0);
    cx *= pull;
    cy *= pull;
  }
  const rx = Math.abs(cx * c - cy * s);
  const ry = Math.abs(cx * s + cy * c);
  const scale = Math.min(1, share(bx - rx, reachX), share(by - ry, reachY));
  if (scale >= 1 && pull >= 1) return rect;
  const w = rect.w * scale;
  const h = rect.h * scale;
  return {
    x: clamp(cx / photoW + 0.5 - w / 2, 0, 1 - w),
    y: clamp(cy / photoH + 0.5 - h / 2, 0, 1 - h),
    w,
    h,
  };
}
