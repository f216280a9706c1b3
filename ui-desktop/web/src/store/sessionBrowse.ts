// The session browser's filters, its culling keys and its selection.
import type { Culling, SessionItem } from "./types";

export type FlagFilter = "all" | "pick" | "none" | "reject";
export type LabelFilter = "all" | "red" | "yellow" | "green" | "blue" | "purple";
export const COLOR_LABELS = ["red", "yellow", "green", "blue", "purple"] as const;

export interface BrowseFilters {
  flag: FlagFilter;
  minRating: number;
  label: LabelFilter;
  rawOnly: boolean;
  query: string;
  // Only these photos (a search of the session index found them); null for every photo.
  paths: readonly string[] | null;
}

export const DEFAULT_FILTERS: BrowseFilters = {
  flag: "all",
  minRating: 0,
  label: "all",
  rawOnly: false,
  query: "",
  paths: null,
};

// The search text matches file name, format, camera make and model and lens, ignoring case.
export function filterItems(items: SessionItem[], f: BrowseFilters): SessionItem[] {
  const q = f.query.trim().toLowerCase();
  const only = f.paths ? new Set(f.paths) : null;
  return items.filter((i) => {
    if (only && !only.has(i.path)) return false;
    if (f.rawOnly && !i.isRaw) return false;
    if ((i.culling?.rating ?? 0) < f.minRating) return false;
    if (f.flag !== "all" && (i.culling?.flag ?? "none") !== f.flag) return false;
    if (f.label !== "all" && (i.culling?.colorLabel ?? "none") !== f.label) return false;
    if (!q) return true;
    const exif = (i.exif ?? {}) as {
      cameraMake?: string | null;
      cameraModel?: string | null;
      lensModel?: string | null;
    };
    return `${i.filename} ${i.format ?? ""} ${exif.cameraMake ?? ""} ${exif.cameraModel ?? ""} ${exif.lensModel ?? ""}`
      .toLowerCase()
      .includes(q);
  });
}

const LABEL_KEYS: Record<string, Culling["colorLabel"]> = {
  "6": "red",
  "7": "yellow",
  "8": "green",
  "9": "blue",
};

// The culling change a key press asks for on a photo with culling `current`: 0–5 rate, P / X / U
// pick, reject or unflag, 6–9 toggle red, yellow, green and blue, Shift+9 toggles purple.
export function cullingForKey(
  e: Pick<KeyboardEvent, "key" | "code" | "shiftKey">,
  current: Culling | undefined,
): Partial<Culling> | null {
  const label = current?.colorLabel ?? "none";
  if (e.shiftKey && (e.code === "Digit9" || e.key === "("))
    return { colorLabel: label === "purple" ? "none" : "purple" };
  if (/^[0-5]$/.test(e.key)) return { rating: Number(e.key) };
  const wanted = LABEL_KEYS[e.key];
  if (wanted) return { colorLabel: label === wanted ? "none" : wanted };
  const lower = e.key.toLowerCase();
  if (lower === "p") return { flag: "pick" };
  if (lower === "x") return { flag: "reject" };
  if (lower === "u") return { flag: "none" };
  return null;
}

// A click on a card: alone it selects that card; with Ctrl it adds or removes it; with Shift it
// selects the run from the last clicked card, in grid order.
export function nextSelection(
  selected: string[],
  clicked: string,
  order: string[],
  mods: { ctrl: boolean; shift: boolean },
): string[] {
  if (mods.shift && selected.length > 0) {
    const anchor = order.indexOf(selected[selected.length - 1]);
    const at = order.indexOf(clicked);
    if (anchor >= 0 && at >= 0) {
      const run =
        anchor <= at ? order.slice(anchor, at + 1) : order.slice(at, anchor + 1).reverse();
      return [...selected.filter((p) => !run.includes(p)), ...run];
    }
  }
  if (mods.ctrl)
    return selected.includes(clicked)
      ? selected.filter((p) => p !== clicked)
      : [...selected, clicked];
  return [clicked];
}

const ARROW_STEPS: Record<string, (columns: number) => number> = {
  ArrowLeft: () => -1,
  ArrowRight: () => 1,
  ArrowUp: (columns) => -columns,
  ArrowDown: (columns) => columns,
};

// The card an arrow key moves to from `focused` in a grid of `columns` columns, in grid order:
// left and right one card, up and down one row; a move past either end stays on the card. Without
// a card in the grid the move starts on the first. Null when the key is no arrow or the grid is
// empty.
export function arrowTarget(
  order: string[],
  focused: string | null,
  key: string,
  columns: number,
): string | null {
  const step = ARROW_STEPS[key];
  if (!step || order.length === 0) return null;
  const at = focused === null ? -1 : order.indexOf(focused);
  if (at < 0) return order[0];
  const next = at + step(Math.max(1, Math.floor(columns)));
  return next >= 0 && next < order.length ? order[next] : order[at];
}
