// The photos of the two-up and four-up compare views.

export type ViewportMode = "single" | "compare2" | "compare4";

export const COMPARE_SLOTS: Record<
  Exclude<ViewportMode, "single">,
  { count: number; edge: number }
> = {
  compare2: { count: 2, edge: 1200 },
  compare4: { count: 4, edge: 900 },
};
// A photo put into a slot by hand.
export const SLOT_EDGE = 1100;

// The slots: the current photo, then the photos compared before, then the items after the
// current one in the list (wrapping round), no photo twice.
export function compareSlots(
  current: string | null,
  previous: readonly string[],
  items: readonly string[],
  count: number,
): string[] {
  const out: string[] = [];
  const add = (p: string | null | undefined) => {
    if (p && out.length < count && !out.includes(p)) out.push(p);
  };
  add(current);
  for (const p of previous) add(p);
  const start = current ? items.indexOf(current) : -1;
  for (let i = 1; i <= items.length && out.length < count; i++)
    add(items[(start + i + items.length) % items.length]);
  return out;
}
