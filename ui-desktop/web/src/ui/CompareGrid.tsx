// The two-up and four-up compare views: session photos side by side with their stored edits
// (the open photo with its live edit), each slot with its photo choice, stars and flag. A double
// click opens the slot's photo.
import { Flag, Star } from "lucide-preact";
import { useStore } from "./context";

export function CompareGrid() {
  const store = useStore();
  const t = store.t;
  const mode = store.viewportMode.value;
  const paths = store.comparePaths.value;
  const items = (store.sessionFolder.value?.items ?? []).filter((i) => !i.error);
  const frame = store.frame.value;
  const count = mode === "compare4" ? 4 : 2;
  const slots = Array.from({ length: count }, (_, i) => paths[i] ?? null);
  return (
    <div class={`compare-grid n${count}`} data-testid="compare-grid">
      {slots.map((path, index) => {
        const preview = path ? store.comparePreviews.value[path] : undefined;
        const live = path && frame?.meta?.sourcePath === path;
        const src = live ? frame!.afterDataUrl : preview?.dataUrl;
        const item = items.find((i) => i.path === path);
        const culling = preview?.culling ?? item?.culling ?? (live ? frame?.culling : undefined);
        const name = preview?.filename ?? item?.filename ?? (live ? frame?.meta?.filename : null);
        return (
          <div
            class={`compare-slot ${live ? "current" : ""}`}
            data-slot={index}
            onDblClick={() => path && !live && void store.openImagePath(path)}
          >
            {src ? (
              <img src={src} alt={name ?? ""} draggable={false} />
            ) : (
              <div class="slot-empty">{t("viewport.emptyCompareSlot")}</div>
            )}
            <div class="slot-bar">
              <select
                class="select"
                value={path ?? ""}
                aria-label={t("viewport.emptyCompareSlot")}
                onChange={(e) => {
                  const v = (e.currentTarget as HTMLSelectElement).value;
                  if (v) void store.setCompareSlot(index, v);
                }}
              >
                {!path && <option value="">{t("viewport.emptyCompareSlot")}</option>}
                {path && !item && <option value={path}>{name ?? path}</option>}
                {items.map((i) => (
                  <option value={i.path}>{i.filename}</option>
                ))}
              </select>
              {path && (
                <span class="slot-marks">
                  {[1, 2, 3, 4, 5].map((n) => (
                    <button
                      class={`star ${(culling?.rating ?? 0) >= n ? "on" : ""}`}
                      aria-label={`${n}`}
                      onClick={() =>
                        void store.setPhotoCulling(path, {
                          rating: (culling?.rating ?? 0) === n ? 0 : n,
                        })
                      }
                    >
                      <Star size={11} />
                    </button>
                  ))}
                  <button
                    class={`flag ${culling?.flag === "pick" ? "on" : ""}`}
                    aria-label={t("browser.filterPicks")}
                    title={t("browser.filterPicks")}
                    onClick={() =>
                      void store.setPhotoCulling(path, {
                        flag: culling?.flag === "pick" ? "none" : "pick",
                      })
                    }
                  >
                    <Flag size={11} />
                  </button>
                </span>
              )}
            </div>
          </div>
        );
      })}
    </div>
  );
}
