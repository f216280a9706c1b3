// The share of the picture's pixels in the darkest and the brightest histogram bin, in percent.
// The histogram's bins are square roots of counts over the largest count of any channel, so a
// bin's share of the pixels is its square over the sum of the squares of its channel.
import type { Histogram } from "./types";

export function clippedShares(h: Histogram | null | undefined): {
  shadows: number;
  highlights: number;
} {
  const luma = h?.luma ?? [];
  let total = 0;
  for (const v of luma) if (Number.isFinite(v) && v > 0) total += v * v;
  if (luma.length === 0 || total <= 0) return { shadows: 0, highlights: 0 };
  const share = (v: number | undefined) =>
    Number.isFinite(v) && (v as number) > 0 ? ((v as number) ** 2 / total) * 100 : 0;
  return { shadows: share(luma[0]), highlights: share(luma[luma.length - 1]) };
}

// One decimal, more for shares that one decimal would show as nothing (0.008 stays 0.008).
export function formatShare(percent: number): string {
  if (percent <= 0) return "0";
  if (percent >= 0.1) return percent.toFixed(1);
  return percent.toPrecision(1);
}
