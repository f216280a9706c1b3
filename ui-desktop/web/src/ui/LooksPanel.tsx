// The "Filters & FX" view's panel: the colour looks and the optical effects of the catalogue,
// each tab with categories, favourites, a search and thumbnails of the open photo that arrive
// as they render. A look is chosen with its intensity (resting on a thumbnail previews it); an
// effect is added as a layer of the stack below the grid.
import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { Star } from "lucide-preact";
import { useStore } from "./context";
import { declaredRange, Slider, TabBar, useSubTab } from "./common";
import { SLIDERS } from "../generated/settings";
import { FxLayerStack } from "./FxLayerStack";
import {
  entriesOf,
  entryName,
  FAVORITES_CATEGORY,
  matchEntries,
  type CatalogEntry,
  type CatalogKind,
  type FxPreset,
} from "../store/filtersFx";

// How long the pointer rests on a look before the photo shows it.
const HOVER_PREVIEW_MS = 180;

const swatch = (rgb?: number[]) => (rgb?.length === 3 ? `rgb(${rgb.join(",")})` : "#2a2b2d");

function CatalogGrid<T extends CatalogEntry>(props: {
  kind: CatalogKind;
  entries: readonly T[];
  activeIds: readonly string[];
  onChoose: (entry: T) => void;
  onHover?: (entry: T | null) => void;
}) {
  const store = useStore();
  const t = store.t;
  const fx = store.fx;
  const language = store.language.value;
  const [query, setQuery] = useState("");
  const [category, setCategory] = useState("all");
  const favorites = fx.favorites.value;
  const thumbs = fx.thumbnails.value[props.kind];

  const categories = useMemo(
    () => [...new Set(props.entries.map((e) => e.category))],
    [props.entries],
  );
  const shown = useMemo(
    () => matchEntries(entriesOf(props.entries, category, favorites), query),
    [props.entries, category, favorites, query],
  );

  // Thumbnails of the shown entries, one request per category; the store asks for each id once
  // per photo.
  const photoId = store.frame.value?.meta?.id ?? null;
  useEffect(() => {
    if (!photoId) return;
    for (const cat of categories) {
      const ids = shown.filter((e) => e.category === cat).map((e) => e.id);
      if (ids.length > 0) void fx.requestThumbnails(props.kind, ids);
    }
  }, [shown, categories, photoId]);

  const groups = categories.filter((cat) => shown.some((e) => e.category === cat));
  return (
    <>
      <input
        type="search"
        class="looks-search"
        data-testid="looks-search"
        placeholder={t("filtersFx.searchPlaceholder")}
        value={query}
        onInput={(e) => setQuery((e.currentTarget as HTMLInputElement).value)}
      />
      <div class="looks-cats">
        {["all", FAVORITES_CATEGORY, ...categories].map((cat) => (
          <button
            key={cat}
            class={`chip ${category === cat ? "active" : ""}`}
            data-category={cat}
            onClick={() => setCategory(cat)}
          >
            {cat === FAVORITES_CATEGORY && <Star size={10} />} {t(`filtersFx.cat_${cat}`)}
          </button>
        ))}
      </div>
      {shown.length === 0 && (
        <div class="hint">
          {category === FAVORITES_CATEGORY && !query
            ? t("filtersFx.noFavorites")
            : t("filtersFx.emptySearch")}
        </div>
      )}
      {groups.map((cat) => (
        <div key={cat} class="looks-group" data-group={cat}>
          <div class="looks-group-title">{t(`filtersFx.cat_${cat}`)}</div>
          <div class="looks-grid" onMouseLeave={() => props.onHover?.(null)}>
            {shown
              .filter((e) => e.category === cat)
              .map((entry) => {
                const favorite = favorites.includes(entry.id);
                return (
                  <div
                    key={entry.id}
                    class={`look-tile ${props.activeIds.includes(entry.id) ? "active" : ""}`}
                    data-look={props.kind === "filter" ? entry.id : undefined}
                    data-effect={props.kind === "effect" ? entry.id : undefined}
                    title={entryName(entry, language)}
                    role="button"
                    tabIndex={0}
                    onClick={() => props.onChoose(entry)}
                    onKeyDown={(e) => {
                      if (e.key === "Enter" || e.key === " ") {
                        e.preventDefault();
                        props.onChoose(entry);
                      }
                    }}
                    onMouseEnter={() => props.onHover?.(entry)}
                  >
                    {thumbs[entry.id] ? (
                      <img src={thumbs[entry.id]} alt="" />
                    ) : (
                      <span
                        class="look-thumb-wait"
                        style={{
                          background: `linear-gradient(135deg, ${swatch(entry.swatchA)}, ${swatch(entry.swatchB)})`,
                        }}
                      />
                    )}
                    <span class="look-name">{entryName(entry, language)}</span>
                    <button
                      class={`look-fav ${favorite ? "on" : ""}`}
                      data-action="favorite"
                      aria-pressed={favorite}
                      title={t(favorite ? "filtersFx.favoriteRemoveTip" : "filtersFx.favoritesTip")}
                      aria-label={t(
                        favorite ? "filtersFx.favoriteRemoveTip" : "filtersFx.favoritesTip",
                      )}
                      onClick={(e) => {
                        e.stopPropagation();
                        fx.toggleFavorite(entry.id);
                      }}
                    >
                      <Star size={11} />
                    </button>
                  </div>
                );
              })}
          </div>
        </div>
      ))}
    </>
  );
}

function LooksTab({ looks }: { looks: readonly CatalogEntry[] }) {
  const store = useStore();
  const t = store.t;
  const fx = store.fx;
  const chosen = fx.chosenLook();
  const chosenLook = looks.find((l) => l.id === chosen.filterId);
  const hoverTimer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const stopHoverTimer = () => {
    if (hoverTimer.current !== null) clearTimeout(hoverTimer.current);
    hoverTimer.current = null;
  };
  useEffect(
    () => () => {
      stopHoverTimer();
      void fx.endPreview();
    },
    [],
  );
  const hover = (look: CatalogEntry | null) => {
    stopHoverTimer();
    if (!look) {
      void fx.endPreview();
      return;
    }
    hoverTimer.current = setTimeout(() => void fx.previewLook(look), HOVER_PREVIEW_MS);
  };

  return (
    <>
      <button
        class={`look-tile none ${chosen.filterId ? "" : "active"}`}
        data-look="none"
        onClick={() => {
          stopHoverTimer();
          void fx.chooseLook(null);
        }}
      >
        {t("filtersFx.noneFilter")}
      </button>
      {chosenLook && (
        <div class="fx-active" data-testid="fx-active">
          <Slider
            id="filtersFx.filter.intensity"
            label={t(SLIDERS.ActiveFilterState.intensity.labelKey)}
            value={chosen.intensity}
            {...declaredRange(SLIDERS.ActiveFilterState.intensity)}
            defaultValue={chosenLook.defaultIntensity ?? 85}
            onInput={(v) => void fx.setLookIntensity(v, false)}
            onCommit={(v) => void fx.setLookIntensity(v, true)}
          />
        </div>
      )}
      <CatalogGrid
        kind="filter"
        entries={looks}
        activeIds={chosen.filterId ? [chosen.filterId] : []}
        onChoose={(look) => {
          stopHoverTimer();
          void fx.chooseLook(look);
        }}
        onHover={hover}
      />
    </>
  );
}

function EffectsTab({ effects }: { effects: readonly FxPreset[] }) {
  const store = useStore();
  const fx = store.fx;
  const layers = fx.section().effects;
  return (
    <>
      <div class="fx-active" data-testid="fx-active">
        <FxLayerStack presets={effects} />
      </div>
      <CatalogGrid
        kind="effect"
        entries={effects}
        activeIds={layers.map((l) => l.effectId)}
        onChoose={(preset) => void fx.addEffect(preset)}
      />
    </>
  );
}

export function LooksPanel() {
  const store = useStore();
  const t = store.t;
  const fx = store.fx;
  const [tab, setTab] = useSubTab<"filters" | "effects">("looks", "filters");
  useEffect(() => void fx.loadCatalogue(), []);
  const catalogue = fx.catalogue.value;

  return (
    <section class="panel" style={{ flex: 1 }} data-testid="looks-panel">
      <header class="panel-head">
        <span class="panel-title">{t("filtersFx.panelTitle")}</span>
      </header>
      <TabBar
        tabs={[
          { id: "filters", label: t("filtersFx.tabFilters") },
          { id: "effects", label: t("filtersFx.tabEffects") },
        ]}
        value={tab}
        onChange={setTab}
      />
      <div class="panel-body looks-body">
        {fx.catalogueError.value && <div class="hint error">{fx.catalogueError.value}</div>}
        {catalogue &&
          (tab === "filters" ? (
            <LooksTab looks={catalogue.filters} />
          ) : (
            <EffectsTab effects={catalogue.effects} />
          ))}
      </div>
    </section>
  );
}
