import { useState } from "preact/hooks";
import { ImagePlus, Plus, Sparkles, Trash2 } from "lucide-preact";
import { useStore } from "./context";
import { RangeInput } from "./common";
import { demoPictureUrl } from "../store/demo";
import { defaultAdjustments } from "../store/adjustments";
import type { Adjustments, Recipe } from "../store/types";
import { demoFilter } from "./Viewport";
import { choosePhotoToOpen } from "./photoFiles";

type Store = ReturnType<typeof useStore>;

export const CATEGORIES = [
  { id: "weddings", key: "oneClick.catWeddings" },
  { id: "newborn", key: "oneClick.catNewborn" },
  { id: "children", key: "oneClick.catChildren" },
  { id: "family", key: "oneClick.catFamily" },
  { id: "studio", key: "oneClick.catStudio" },
  { id: "rescue", key: "oneClick.catRescue" },
];

const categoryOf = (r: Recipe) => (r.category ?? "").toLowerCase();

// The browser preview renders no thumbnails: the demo picture takes each recipe's look as a
// filter instead.
function previewLook(store: Store, recipe: Recipe): string | undefined {
  if (store.inShell || store.recipeThumbnails.value[recipe.id]) return undefined;
  return demoFilter({ ...defaultAdjustments(), ...(recipe.adjustments ?? {}) } as Adjustments);
}

function categoryName(store: Store, category: string | undefined): string {
  const found = CATEGORIES.find((c) => c.id === (category ?? "").toLowerCase());
  return found ? store.t(found.key) : (category ?? "");
}

function RecipeCard({ recipe }: { recipe: Recipe }) {
  const store = useStore();
  const thumb =
    store.recipeThumbnails.value[recipe.id] ??
    store.frame.value?.afterDataUrl ??
    (store.inShell ? null : demoPictureUrl());
  const name = store.recipeName(recipe);
  return (
    <div class="recipe-card-wrap">
      <button
        class={`recipe-card ${store.activeRecipeId.value === recipe.id ? "on" : ""}`}
        data-recipe={recipe.id}
        onClick={() => void store.applyRecipe(recipe)}
        title={name}
      >
        <div
          class="thumb"
          style={
            thumb
              ? { backgroundImage: `url("${thumb}")`, filter: previewLook(store, recipe) }
              : undefined
          }
        />
        <div class="label">{name}</div>
      </button>
      {recipe.isCustom && (
        <button
          class="icon-btn sm recipe-delete"
          title={`${store.t("timeline.deleteStepTip").split(" ")[0]} ${name}`}
          aria-label={`delete ${name}`}
          onClick={() => void store.deleteCustomRecipe(recipe.id)}
        >
          <Trash2 size={12} />
        </button>
      )}
    </div>
  );
}

// Saving the current settings as a recipe of one's own.
function SaveRecipe() {
  const store = useStore();
  const t = store.t;
  const [open, setOpen] = useState(false);
  const [name, setName] = useState("");
  const [category, setCategory] = useState("studio");
  if (!store.inShell) return null;
  if (!open) {
    return (
      <button
        class="btn small"
        disabled={!store.frame.value}
        data-action="save-recipe"
        onClick={() => setOpen(true)}
      >
        <Plus size={13} /> {t("oneClick.saveCustomBtn")}
      </button>
    );
  }
  return (
    <form
      class="save-recipe"
      onSubmit={async (e) => {
        e.preventDefault();
        if (await store.saveCustomRecipe(name, category)) {
          setName("");
          setOpen(false);
        }
      }}
    >
      <input
        class="text-input"
        name="recipeName"
        placeholder={t("oneClick.customNamePlaceholder")}
        value={name}
        onInput={(e) => setName((e.currentTarget as HTMLInputElement).value)}
      />
      <select
        class="select"
        value={category}
        onChange={(e) => setCategory((e.currentTarget as HTMLSelectElement).value)}
      >
        {CATEGORIES.map((c) => (
          <option value={c.id}>{t(c.key)}</option>
        ))}
      </select>
      <button class="btn small primary" type="submit" disabled={!name.trim()}>
        {t("oneClick.saveConfirm")}
      </button>
    </form>
  );
}

export function OneClickSidebar() {
  const store = useStore();
  const t = store.t;
  const recipes = store.recipes.value;
  const grouped = CATEGORIES.map((c) => ({
    ...c,
    items: recipes.filter((r) => categoryOf(r) === c.id),
  })).filter((g) => g.items.length);
  const other = recipes.filter((r) => !CATEGORIES.some((c) => c.id === categoryOf(r)));
  return (
    <div data-tool="recipes">
      <div class="intensity">
        <div class="slider-row">
          <label>{t("oneClick.intensity")}</label>
          <span class="val">{store.recipeIntensity.value}%</span>
          <RangeInput
            min={0}
            max={100}
            value={store.recipeIntensity.value}
            data-key="recipe-intensity"
            onInput={(x) => void store.setRecipeIntensity(x, false)}
            onCommit={(x) => void store.setRecipeIntensity(x, true)}
          />
        </div>
        <SaveRecipe />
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

export function HubView() {
  const store = useStore();
  const t = store.t;
  const [category, setCategory] = useState<string | null>(null);
  const pic = store.frame.value?.afterDataUrl ?? demoPictureUrl();
  const shown = store.recipes.value.filter((r) => !category || categoryOf(r) === category);
  const present = CATEGORIES.filter((c) => store.recipes.value.some((r) => categoryOf(r) === c.id));
  // Each tool card shows a sample photograph twice: as taken, and as the tool leaves it.
  const tools = [
    [
      "oneClick.toolSkinTitle",
      "oneClick.toolSkinDesc",
      "portrait",
      "samples/newborn.jpg",
      "brightness(1.06) contrast(.94) saturate(.92)",
    ],
    [
      "oneClick.toolLiquifyTitle",
      "oneClick.toolLiquifyDesc",
      "posture_bg",
      "samples/bride.jpg",
      "brightness(1.04) contrast(1.06) sepia(.12)",
    ],
    [
      "oneClick.toolGlassesTitle",
      "oneClick.toolGlassesDesc",
      "portrait",
      "samples/glasses.jpg",
      "brightness(1.08) contrast(1.04)",
    ],
    [
      "oneClick.toolExpandTitle",
      "oneClick.toolExpandDesc",
      "posture_bg",
      "samples/bride.jpg",
      "saturate(1.1) contrast(1.04)",
    ],
  ] as const;
  const openPhoto = () => void choosePhotoToOpen(store, "develop");
  return (
    <div class="fullview" data-testid="hub">
      <div class="kicker">{t("oneClick.hubKicker")}</div>
      <h1>{t("oneClick.hubTitle")}</h1>
      <p class="sub">{t("oneClick.hubSub")}</p>
      <div style={{ display: "flex", gap: "8px", marginBottom: "18px" }}>
        <button class="btn primary" data-action="hub-open-photo" onClick={() => void openPhoto()}>
          <ImagePlus size={14} /> {t("viewport.openFileBtn")}
        </button>
        <button class="btn" data-action="hub-load-demo" onClick={() => void store.loadDemoImage()}>
          <Sparkles size={14} /> {t("topbar.loadDemo")}
        </button>
      </div>
      {present.length > 1 && (
        <div class="segmented hub-filters" role="group" style={{ marginBottom: "14px" }}>
          <button class={category === null ? "on" : ""} onClick={() => setCategory(null)}>
            {t("browser.filterAll")}
          </button>
          {present.map((c) => (
            <button
              class={category === c.id ? "on" : ""}
              data-category={c.id}
              onClick={() => setCategory(c.id)}
            >
              {t(c.key)}
            </button>
          ))}
        </div>
      )}
      <div class="hub-grid" style={{ marginBottom: "28px" }}>
        {shown.map((r) => (
          <button
            class={`hub-card ${store.activeRecipeId.value === r.id ? "on" : ""}`}
            data-recipe={r.id}
            onClick={() => void store.applyRecipe(r)}
            title={store.recipeName(r)}
          >
            <div
              class="img"
              style={{
                backgroundImage: `url("${store.recipeThumbnails.value[r.id] ?? pic}")`,
                filter: previewLook(store, r),
              }}
            />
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
              <div
                style={{
                  backgroundImage: `url("${sample}")`,
                  filter: "saturate(.85) brightness(.92)",
                }}
              />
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
