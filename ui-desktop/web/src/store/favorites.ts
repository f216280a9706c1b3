// Favourite filters and effects, kept in the page's own storage (per studio origin).
export const FAVORITES_KEY = "zavren.filtersFx.favorites";

// The stored ids; anything but a list of texts counts as none.
export function readFavorites(storage: Pick<Storage, "getItem"> | null | undefined): string[] {
  try {
    const raw = storage?.getItem(FAVORITES_KEY);
    if (!raw) return [];
    const value: unknown = JSON.parse(raw);
    return Array.isArray(value) ? value.filter((v): v is string => typeof v === "string") : [];
  } catch {
    return [];
  }
}

export function writeFavorites(
  storage: Pick<Storage, "setItem"> | null | undefined,
  ids: readonly string[],
): void {
  try {
    storage?.setItem(FAVORITES_KEY, JSON.stringify([...new Set(ids)]));
  } catch {
    /* storage full or switched off: favourites last for this page only */
  }
}
