// Tone-curve point editing and the curve shape the renderer draws through the points.
//
// A curve is a list of [x, y] points in 0..1, kept sorted by x. The two end points stay at the
// left and right edges (their x is fixed, their y moves); inner points move freely between their
// neighbours and can be added or removed.

export type CurvePoint = [number, number];
export type CurveChannel = "rgb" | "red" | "green" | "blue";
export const CURVE_CHANNELS: readonly CurveChannel[] = ["rgb", "red", "green", "blue"];

// Two points closer than this in x would make a vertical step the renderer cannot follow.
export const MIN_POINT_GAP = 0.01;
// At most this many points per curve: enough for any tonal shape, few enough to hit with a pointer.
export const MAX_POINTS = 16;

const clamp01 = (v: number) => (Number.isFinite(v) ? Math.min(1, Math.max(0, v)) : 0);
const round3 = (v: number) => Math.round(v * 1000) / 1000;

export function identityCurve(): CurvePoint[] {
  return [
    [0, 0],
    [1, 1],
  ];
}

// The points in the form the studio works on: finite, clamped to 0..1, sorted by x; fewer than
// two points give the diagonal.
export function preparePoints(
  points: readonly (readonly number[])[] | null | undefined,
): CurvePoint[] {
  const out: CurvePoint[] = [];
  for (const p of points ?? []) {
    if (!Array.isArray(p) || p.length < 2) continue;
    const [x, y] = p;
    if (!Number.isFinite(x) || !Number.isFinite(y)) continue;
    out.push([clamp01(x), clamp01(y)]);
  }
  if (out.length < 2) return identityCurve();
  return out
    .map((p, i) => [p, i] as const)
    .sort((a, b) => a[0][0] - b[0][0] || a[1] - b[1])
    .map(([p]) => p);
}

// Adds a point at x with the given y, between its neighbours. Returns the new list and the index
// of the new point, or null when x is too close to an existing point or the curve is full.
export function insertPoint(
  points: readonly CurvePoint[],
  x: number,
  y: number,
): { points: CurvePoint[]; index: number } | null {
  const pts = preparePoints(points);
  if (pts.length >= MAX_POINTS) return null;
  const px = round3(clamp01(x));
  const py = round3(clamp01(y));
  if (pts.some((p) => Math.abs(p[0] - px) < MIN_POINT_GAP)) return null;
  const index = pts.findIndex((p) => p[0] > px);
  if (index <= 0) return null; // outside the end points
  const next = [...pts.slice(0, index), [px, py] as CurvePoint, ...pts.slice(index)];
  return { points: next, index };
}

// Moves point `index` to (x, y): the end points keep their x, inner points stay strictly between
// their neighbours (MIN_POINT_GAP apart); y is clamped to 0..1.
export function movePoint(
  points: readonly CurvePoint[],
  index: number,
  x: number,
  y: number,
): CurvePoint[] {
  const pts = preparePoints(points).map((p) => [...p] as CurvePoint);
  if (index < 0 || index >= pts.length) return pts;
  const last = pts.length - 1;
  let nx: number;
  if (index === 0) nx = pts[0][0];
  else if (index === last) nx = pts[last][0];
  else
    nx = Math.min(
      pts[index + 1][0] - MIN_POINT_GAP,
      Math.max(pts[index - 1][0] + MIN_POINT_GAP, clamp01(x)),
    );
  pts[index] = [round3(nx), round3(clamp01(y))];
  return pts;
}

// Removes an inner point; the end points stay.
export function removePoint(points: readonly CurvePoint[], index: number): CurvePoint[] {
  const pts = preparePoints(points);
  if (index <= 0 || index >= pts.length - 1) return pts;
  return pts.filter((_, i) => i !== index);
}

// The index of the point within `radius` of (x, y), nearest first, or -1.
export function hitPoint(
  points: readonly CurvePoint[],
  x: number,
  y: number,
  radius: number,
): number {
  let best = -1;
  let bestDist = radius * radius;
  points.forEach(([px, py], i) => {
    const d = (px - x) ** 2 + (py - y) ** 2;
    if (d <= bestDist) {
      best = i;
      bestDist = d;
    }
  });
  return best;
}

export function isIdentity(points: readonly CurvePoint[]): boolean {
  return preparePoints(points).every(([x, y]) => Math.abs(x - y) < 1e-3);
}

// The output level for `count` evenly spaced input levels: a monotone cubic through the points,
// flat outside them, the same shape the develop engine's lookup table takes.
export function sampleCurve(points: readonly CurvePoint[], count = 256): number[] {
  const p = preparePoints(points);
  const n = p.length - 1;
  const d: number[] = [];
  for (let k = 0; k < n; k++)
    d.push((p[k + 1][1] - p[k][1]) / Math.max(p[k + 1][0] - p[k][0], 1e-5));
  const m: number[] = new Array(n + 1).fill(0);
  m[0] = d[0];
  m[n] = d[n - 1];
  for (let k = 1; k < n; k++) m[k] = d[k - 1] * d[k] > 0 ? (d[k - 1] + d[k]) / 2 : 0;
  for (let k = 0; k < n; k++) {
    if (Math.abs(d[k]) < 1e-6) {
      m[k] = 0;
      m[k + 1] = 0;
      continue;
    }
    const a = m[k] / d[k];
    const b = m[k + 1] / d[k];
    const s = a * a + b * b;
    if (s > 9) {
      const tau = 3 / Math.sqrt(s);
      m[k] = d[k] * a * tau;
      m[k + 1] = d[k] * b * tau;
    }
  }
  const out: number[] = [];
  for (let i = 0; i < count; i++) {
    const t = count === 1 ? 0 : i / (count - 1);
    if (t <= p[0][0]) {
      out.push(p[0][1]);
      continue;
    }
    if (t >= p[n][0]) {
      out.push(p[n][1]);
      continue;
    }
    let k = 1;
    while (t > p[k][0]) k++;
    const h = Math.max(p[k][0] - p[k - 1][0], 1e-5);
    const u = Math.min(1, Math.max(0, (t - p[k - 1][0]) / h));
    const u2 = u * u;
    const u3 = u2 * u;
    const v =
      (2 * u3 - 3 * u2 + 1) * p[k - 1][1] +
      (u3 - 2 * u2 + u) * h * m[k - 1] +
      (3 * u2 - 2 * u3) * p[k][1] +
      (u3 - u2) * h * m[k];
    out.push(clamp01(v));
  }
  return out;
}
