// The "Filters & FX" view's panel: the colour looks grouped by category, a search field, the
// chosen look's intensity and a "no filter" entry. Thumbnails arrive category by category.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { useStore } from "./context";
import { Slider } from "./common";
import { recordOf } from "./develop/controls";
import type { StudioStore } from "../store/store";

interface Look {
  id: string;
  category: string;
  name: Record<string, string>;
}

interface ChosenFilter {
  filterId: string | null;
  intensity: number;
}

function lookName(look: Look, language: string): string {
  return look.name[language] ?? look.name.en ?? look.id;
}

// Looks whose name in the language, or id, holds the query (case and accents aside: "zlota"
// finds "Złota").
export function matchLooks(looks: readonly Look[], query: string, language: string): Look[] {
  const fold = (s: string) =>
    s
      .normalize("NFD")
      .replace(/[\u0300-\u036f]/g, "")
      .toLowerCase()
      .replace(/ł/g, "l");
  const q = fold(query.trim());
  if (!q) return [...looks];
  return looks.filter((l) => fold(lookName(l, language)).includes(q) || fold(l.id).includes(q));
}

function chosenFilter(store: StudioStore): ChosenFilter {
  const fx = recordOf(store.adjustments.value, "filtersFx");
  const filter = (fx.filter ?? {}) as Partial<ChosenFilter>;
  return { filterId: filter.filterId ?? null, intensity: filter.intensity ?? 100 };
}

function setFilter(store: StudioStore, filter: ChosenFilter, label: string | null): void {
  const fx = recordOf(store.adjustments.value, "filtersFx");
  void store.updateAdjustments({ filtersFx: { ...fx, filter } } as never, label);
}

export function LooksPanel() {
  const store = useStore();
  const t = store.t;
  const language = store.language.value;
  const [looks, setLooks] = useState<Look[] | null>(null);
  const [failed, setFailed] = useState<string | null>(null);
  const [query, setQuery] = useState("");
  const [category, setCategory] = useState("all");
  const [thumbs, setThumbs] = useState<Record<string, string>>({});
  const [asked] = useState(() => new Set<string>());

  useEffect(() => {
    store.bridge
      .invoke<{ filters: Look[] }>("filters_fx_list_catalog", {})
      .then((answer) => setLooks(answer.filters ?? []))
      .catch((e: unknown) => setFailed(String(e)));
  }, []);

  const categories = useMemo(() => [...new Set((looks ?? []).map((l) => l.category))], [looks]);
  const shown = useMemo(
    () =>
      matchLooks(looks ?? [], query, language).filter(
        (l) => category === "all" || l.category === category,
      ),
    [looks, query, language, category],
  );

  // Thumbnails show the open photo: another photo asks for them afresh.
  const photoId = store.frame.value?.meta.id ?? null;
  const shownPhoto = useRef(photoId);
  shownPhoto.current = photoId;
  useEffect(() => {
    asked.clear();
    setThumbs({});
  }, [photoId]);

  // Thumbnails of the shown looks, one request per category, each id asked for once.
  useEffect(() => {
    if (!photoId) return;
    for (const cat of categories) {
      const ids = shown.filter((l) => l.category === cat && !asked.has(l.id)).map((l) => l.id);
      if (ids.length === 0) continue;
      ids.forEach((id) => asked.add(id));
      store.bridge
        .invoke<Record<string, string>>("filters_fx_render_thumbnails", { kind: "filter", ids })
        .then((answer) => {
          if (shownPhoto.current === photoId) setThumbs((old) => ({ ...old, ...answer }));
        })
        .catch(() => ids.forEach((id) => asked.delete(id)));
    }
  }, [shown, categories, photoId]);

  const chosen = chosenFilter(store);
  const chosenLook = looks?.find((l) => l.id === chosen.filterId);
  const choose = (look: Look | null) =>
    setFilter(
      store,
      { filterId: look?.id ?? null, intensity: 100 },
      look ? `Look: ${lookName(look, "en")}` : "Look: None",
    );

  return (
    <section class="panel" style={{ flex: 1 }} data-testid="looks-panel">
      <header class="panel-head">
        <span class="panel-title">{t("filtersFx.panelTitle")}</span>
      </header>
      <div class="panel-body looks-body">
        <input
          type="search"
          class="looks-search"
          data-testid="looks-search"
          placeholder={t("filtersFx.searchPlaceholder")}
          value={query}
          onInput={(e) => setQuery((e.currentTarget as HTMLInputElement).value)}
        />
        <div class="looks-cats">
          {["all", ...categories].map((cat) => (
            <button
              key={cat}
              class={`chip ${category === cat ? "active" : ""}`}
              data-category={cat}
              onClick={() => setCategory(cat)}
            >
              {t(`filtersFx.cat_${cat}`)}
            </button>
          ))}
        </div>
        <button
          class={`look-tile none ${chosen.filterId ? "" : "active"}`}
          data-look="none"
          onClick={() => choose(null)}
        >
          {t("filtersFx.noneFilter")}
        </button>
        {chosenLook && (
          <Slider
            id="filtersFx.filter.intensity"
            label={t("filtersFx.intensity")}
            value={chosen.intensity}
            min={0}
            max={100}
            defaultValue={100}
            onInput={(v) => setFilter(store, { ...chosen, intensity: v }, null)}
            onCommit={(v) =>
              setFilter(
                store,
                { ...chosen, intensity: v },
                `Look: ${lookName(chosenLook, "en")} ${Math.round(v)}`,
              )
            }
          />
        )}
        {failed && <div class="hint error">{failed}</div>}
        {looks && shown.length === 0 && <div class="hint">{t("filtersFx.emptySearch")}</div>}
        {categories
          .filter((cat) => shown.some((l) => l.category === cat))
          .map((cat) => (
            <div key={cat} class="looks-group" data-group={cat}>
              <div class="looks-group-title">{t(`filtersFx.cat_${cat}`)}</div>
              <div class="looks-grid">
                {shown
                  .filter((l) => l.category === cat)
                  .map((look) => (
                    <button
                      key={look.id}
                      class={`look-tile ${chosen.filterId === look.id ? "active" : ""}`}
                      data-look={look.id}
                      title={lookName(look, language)}
                      onClick={() => choose(look)}
                    >
                      {thumbs[look.id] ? (
                        <img src={thumbs[look.id]} alt="" />
                      ) : (
                        <span class="look-thumb-wait" />
                      )}
                      <span class="look-name">{lookName(look, language)}</span>
                    </button>
                  ))}
              </div>
            </div>
          ))}
      </div>
    </section>
  );
}
