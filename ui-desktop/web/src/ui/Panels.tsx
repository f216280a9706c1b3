import { useState } from "preact/hooks";
import { FolderOpen, RefreshCw, Sparkles, Star } from "lucide-preact";
import { useStore } from "./context";
import { demoPictureUrl } from "../store/demo";
import { defaultAdjustments } from "../store/defaults";
import type { Adjustments, Recipe, SessionItem } from "../store/types";
import { demoFilter } from "./Viewport";

// The browser preview renders no thumbnails: the demo picture takes each recipe's look as a
// filter instead.
function previewLook(store: ReturnType<typeof useStore>, recipe: Recipe): string | undefined {
  if (store.bridge.inShell || store.recipeThumbnails.value[recipe.id]) return undefined;
  return demoFilter({ ...defaultAdjustments(), ...(recipe.adjustments ?? {}) } as Adjustments);
}

function categoryName(store: ReturnType<typeof useStore>, category: string | undefined): string {
  const found = CATEGORIES.find((c) => c.id === (category ?? "").toLowerCase());
  return found ? store.t(found.key) : (category ?? "");
}

const CATEGORIES = [
  { id: "weddings", key: "oneClick.catWeddings" },
  { id: "newborn", key: "oneClick.catNewborn" },
  { id: "children", key: "oneClick.catChildren" },
  { id: "family", key: "oneClick.catFamily" },
  { id: "studio", key: "oneClick.catStudio" },
  { id: "rescue", key: "oneClick.catRescue" },
];

function RecipeCard({ recipe }: { recipe: Recipe }) {
  const store = useStore();
  const thumb = store.recipeThumbnails.value[recipe.id] ?? store.frame.value?.afterDataUrl ?? (store.bridge.inShell ? null : demoPictureUrl());
  return (
    <button class={`recipe-card ${store.activeRecipeId.value === recipe.id ? "on" : ""}`} onClick={() => void store.applyRecipe(recipe)} title={store.recipeName(recipe)}>
      <div class="thumb" style={thumb ? { backgroundImage: `url("${thumb}")`, filter: previewLook(store, recipe) } : undefined} />
      <div class="label">{store.recipeName(recipe)}</div>
    </button>
  );
}

export function OneClickSidebar() {
  const store = useStore();
  const t = store.t;
  const recipes = store.recipes.value;
  const grouped = CATEGORIES.map((c) => ({ ...c, items: recipes.filter((r) => (r.category ?? "").toLowerCase() === c.id) })).filter((g) => g.items.length);
  const other = recipes.filter((r) => !CATEGORIES.some((c) => c.id === (r.category ?? "").toLowerCase()));
  return (
    <div>
      <div class="intensity">
        <div class="slider-row">
          <label>{t("oneClick.intensity")}</label>
          <span class="val">{store.recipeIntensity.value}%</span>
          <input
            type="range"
            min={0}
            max={100}
            value={store.recipeIntensity.value}
            onInput={(e) => (store.recipeIntensity.value = Number((e.currentTarget as HTMLInputElement).value))}
            onChange={() => {
              const active = recipes.find((r) => r.id === store.activeRecipeId.value);
              if (active) void store.applyRecipe(active, store.recipeIntensity.value);
            }}
          />
        </div>
      </div>
      {grouped.map((g) => (
        <div class="recipe-group">
          <h4>{t(g.key)}</h4>
          <div class="recipe-grid">
            {g.items.map((r) => (
              <RecipeCard recipe={r} />
            ))}
          </div>
        </div>
      ))}
      {other.length > 0 && (
        <div class="recipe-group">
          <div class="recipe-grid">
            {other.map((r) => (
              <RecipeCard recipe={r} />
            ))}
          </div>
        </div>
      )}
      {recipes.length === 0 && <div class="hint">{t("oneClick.hubSub")}</div>}
    </div>
  );
}

function Stars({ n }: { n: number }) {
  return <span class="stars">{"★".repeat(Math.max(0, Math.min(5, n)))}</span>;
}

async function chooseFolder(store: ReturnType<typeof useStore>) {
  const path = await store.bridge.dialog.open({ directory: true });
  if (typeof path === "string") await store.openSessionFolder(path, { switchView: false });
}

export function Filmstrip() {
  const store = useStore();
  const t = store.t;
  const folder = store.sessionFolder.value;
  const current = store.frame.value?.meta?.sourcePath;
  if (!folder || folder.items.length === 0) {
    return (
      <div class="film-empty">
        <span>{t("filmstrip.stage1Hint")}</span>
        <button class="btn small" onClick={() => void chooseFolder(store)}>
          <FolderOpen size={13} /> {t("browser.openFolder")}
        </button>
      </div>
    );
  }
  return (
    <div class="filmstrip-body">
      {folder.items.map((item: SessionItem) => (
        <button
          class={`film-item ${item.path === current ? "on" : ""}`}
          title={item.filename}
          style={item.thumbnailDataUrl ? { backgroundImage: `url("${item.thumbnailDataUrl}")` } : undefined}
          onClick={() => store.bridge.inShell && void store.openImagePath(item.path)}
        >
          {item.hasEdits && <span class="edited" title={t("browser.editedBadge")} />}
          <span class="meta">
            <span>{item.format}</span>
            <Stars n={item.culling?.rating ?? 0} />
          </span>
        </button>
      ))}
    </div>
  );
}

export function HubView() {
  const store = useStore();
  const t = store.t;
  const pic = store.frame.value?.afterDataUrl ?? demoPictureUrl();
  // Each tool card shows a sample photograph twice: as taken, and as the tool leaves it.
  const tools = [
    ["oneClick.toolSkinTitle", "oneClick.toolSkinDesc", "portrait", "samples/newborn.jpg", "brightness(1.06) contrast(.94) saturate(.92)"],
    ["oneClick.toolLiquifyTitle", "oneClick.toolLiquifyDesc", "posture_bg", "samples/bride.jpg", "brightness(1.04) contrast(1.06) sepia(.12)"],
    ["oneClick.toolGlassesTitle", "oneClick.toolGlassesDesc", "portrait", "samples/glasses.jpg", "brightness(1.08) contrast(1.04)"],
    ["oneClick.toolExpandTitle", "oneClick.toolExpandDesc", "posture_bg", "samples/bride.jpg", "saturate(1.1) contrast(1.04)"],
  ] as const;
  return (
    <div class="fullview">
      <div class="kicker">{t("oneClick.hubKicker")}</div>
      <h1>{t("oneClick.hubTitle")}</h1>
      <p class="sub">{t("oneClick.hubSub")}</p>
      <div style={{ display: "flex", gap: "8px", marginBottom: "26px" }}>
        <button class="btn primary" onClick={() => void store.loadDemoImage()}>
          <Sparkles size={14} /> {t("topbar.loadDemo")}
        </button>
      </div>
      <div class="hub-grid" style={{ marginBottom: "28px" }}>
        {store.recipes.value.map((r) => (
          <button class="hub-card" onClick={() => void store.applyRecipe(r)}>
            <div class="img" style={{ backgroundImage: `url("${store.recipeThumbnails.value[r.id] ?? pic}")`, filter: previewLook(store, r) }} />
            <div class="cap">
              <b>{store.recipeName(r)}</b>
              <span>{categoryName(store, r.category)}</span>
            </div>
          </button>
        ))}
      </div>
      <div class="hub-grid">
        {tools.map(([title, desc, view, sample, after]) => (
          <button class="hub-card" onClick={() => store.setActiveNav(view)}>
            <div class="img pair">
              <div style={{ backgroundImage: `url("${sample}")`, filter: "saturate(.85) brightness(.92)" }} />
              <div style={{ backgroundImage: `url("${sample}")`, filter: after }} />
            </div>
            <div class="cap">
              <b>{t(title)}</b>
              <span>{t(desc)}</span>
            </div>
          </button>
        ))}
      </div>
    </div>
  );
}

export function BrowseView() {
  const store = useStore();
  const t = store.t;
  const folder = store.sessionFolder.value;
  const [query, setQuery] = useState("");
  const [minStars, setMinStars] = useState(0);
  const [rawOnly, setRawOnly] = useState(false);
  const items = (folder?.items ?? []).filter((i) => {
    if (rawOnly && !i.isRaw) return false;
    if ((i.culling?.rating ?? 0) < minStars) return false;
    const q = query.trim().toLowerCase();
    return !q || `${i.filename} ${i.format ?? ""}`.toLowerCase().includes(q);
  });
  return (
    <div class="fullview">
      <div class="browse-toolbar">
        <button class="btn" onClick={() => void chooseFolder(store)}>
          <FolderOpen size={14} /> {t("browser.openFolder")}
        </button>
        <button class="btn" disabled={!folder} onClick={() => void store.refreshSessionFolder(false)}>
          <RefreshCw size={14} /> {t("browser.refreshFolder")}
        </button>
        <input class="text-input" type="search" placeholder={t("browser.searchPlaceholder")} value={query} onInput={(e) => setQuery((e.currentTarget as HTMLInputElement).value)} />
        <select class="select" value={minStars} onChange={(e) => setMinStars(Number((e.currentTarget as HTMLSelectElement).value))} title={t("browser.minStars")}>
          {[0, 1, 2, 3, 4, 5].map((n) => (
            <option value={n}>{n === 0 ? t("browser.filterAll") : "★".repeat(n)}</option>
          ))}
        </select>
        <label class="toggle-row" style={{ gap: "6px" }}>
          <input type="checkbox" checked={rawOnly} onChange={(e) => setRawOnly((e.currentTarget as HTMLInputElement).checked)} /> {t("browser.rawOnly")}
        </label>
        <span class="muted" style={{ marginLeft: "auto" }}>
          {folder ? `${items.length} ${t("browser.photosCount")}` : t("browser.noFolderSelected")}
        </span>
      </div>
      {!folder && (
        <div class="empty-state" style={{ margin: "60px auto" }}>
          <div class="glyph">
            <FolderOpen size={28} />
          </div>
          <h2>{t("browser.emptyTitle")}</h2>
          <p>{t("browser.emptySubtitle")}</p>
        </div>
      )}
      {folder && items.length === 0 && <div class="hint">{t("browser.noFilterMatches")}</div>}
      <div class="grid-browse">
        {items.map((i) => (
          <button class="browse-card" onClick={() => store.bridge.inShell && void store.openImagePath(i.path)}>
            <div class="img" style={i.thumbnailDataUrl ? { backgroundImage: `url("${i.thumbnailDataUrl}")` } : undefined} />
            <div class="cap">
              <span style={{ overflow: "hidden", textOverflow: "ellipsis", whiteSpace: "nowrap" }}>{i.filename}</span>
              <span>
                {i.hasEdits && <Star size={11} style={{ color: "var(--gold)" }} />} {i.format}
              </span>
            </div>
          </button>
        ))}
      </div>
    </div>
  );
}

export function BatchView() {
  const store = useStore();
  const t = store.t;
  return (
    <div class="fullview">
      <div class="kicker">{t("nav.batch")}</div>
      <h1>{t("batch.title")}</h1>
      <p class="sub">{store.sessionFolder.value ? t("batch.syncDesc") : t("batch.noSessionHint")}</p>
    </div>
  );
}
