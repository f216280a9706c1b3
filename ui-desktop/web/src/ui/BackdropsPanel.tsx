// The backdrop studio: the catalogue of built-in and folder backdrops with categories and search
// (resting on a tile shows its backdrop on the photo, a click applies it), the composite settings with the Apply that re-applies the chosen
// backdrop with them, turn and clear, the sky replacement, the procedural infinite studio with its
// own Apply, and the cut-out refine brush on the viewport.
import { useEffect } from "preact/hooks";
import { useSignal } from "@preact/signals";
import { Eraser, FolderOpen, Paintbrush, RotateCcw, RotateCw, Shuffle } from "lucide-preact";
import { useStore } from "./context";
import { SkyCard } from "./prolab/SkyCard";
import { declaredRange, Slider, Switch } from "./common";
import { SLIDERS } from "../generated/settings";
import {
  BACKDROP_CATEGORIES,
  composeSettings,
  DEFAULT_COMPOSITE,
  filterCatalog,
  hexToRgb,
  infiniteStudioEntry,
  loadBackdropCatalogue,
  MATTE_BRUSH_TOOL,
  MATTE_BRUSH_START,
  matteBrush,
  nextSeed,
  rgbToHex,
  backdropStatusText,
  runBackdropCommand,
  runMatteCommand,
  type BackdropCatalogEntry,
  type BackdropCategory,
  type BackdropComposite,
  type BackdropStatus,
} from "../store/backdrops";
import { ModelNotices } from "./ModelNotices";

type NumericKey = Exclude<keyof BackdropComposite, "bgFlipH">;

// The sliders of the composite and of the cut-out's edge, as the compose record declares them.
const COMPOSITE_SLIDERS: readonly NumericKey[] = [
  "edgeDecontaminate",
  "harmonizeLight",
  "rimLightWrap",
  "virtualApertureF",
  "groundShadow",
  "bgScale",
  "bgOffsetX",
  "bgOffsetY",
];
const EDGE_SLIDERS: readonly NumericKey[] = ["edgeFeatherPx", "edgeShiftPx"];
const COMPOSE = SLIDERS.BackdropComposeSettings;

function swatch(e: BackdropCatalogEntry): string {
  return `linear-gradient(135deg, ${rgbToHex(e.primaryRgb)} 0 55%, ${rgbToHex(e.accentRgb)})`;
}

export function BackdropsPanel() {
  const store = useStore();
  const t = store.t;
  const catalogue = useSignal<BackdropCatalogEntry[]>([]);
  const folder = useSignal<string | null>(null);
  const category = useSignal<BackdropCategory>("all");
  const query = useSignal("");
  const chosen = useSignal<BackdropCatalogEntry | null>(null);
  const composite = useSignal<BackdropComposite>({ ...DEFAULT_COMPOSITE });
  const studioBase = useSignal<[number, number, number]>([44, 46, 52]);
  const studioLight = useSignal<[number, number, number]>([196, 200, 210]);
  const studioSeed = useSignal(101);
  const busy = useSignal(false);
  const status = useSignal<BackdropStatus | null>(null);

  const load = async (customFolder: string | null) => {
    try {
      catalogue.value = await loadBackdropCatalogue(store, customFolder);
    } catch (e) {
      store.showError(String(e instanceof Error ? e.message : e));
    }
  };
  useEffect(() => {
    void load(null);
  }, []);
  // A backdrop shown for a moment goes when the panel does.
  const hover = store.backdropHover;
  useEffect(() => () => hover.leave(), []);

  // One frame-producing command at a time; the status line says what happened.
  const run = async (change: () => Promise<void>, done?: BackdropStatus) => {
    busy.value = true;
    try {
      await change();
      status.value = done ?? null;
      return true;
    } catch (e) {
      const text = String(e instanceof Error ? e.message : e);
      status.value = { kind: "failed", text };
      store.showError(text);
      return false;
    } finally {
      busy.value = false;
    }
  };

  const pickFolder = async () => {
    const path = await store.paths.open({ directory: true, title: t("stage17.loadFolderBtn") });
    if (typeof path !== "string") return;
    folder.value = path;
    await load(path);
    category.value = "custom";
  };

  const apply = (entry: BackdropCatalogEntry | null) => {
    if (!entry) return;
    hover.end();
    void run(
      () =>
        runBackdropCommand(store, "backdrops_apply_photorealistic", {
          settings: composeSettings(entry, composite.value),
        }),
      { kind: "applied", entry },
    );
  };
  const setComposite = (key: NumericKey, v: number) =>
    (composite.value = { ...composite.value, [key]: v });
  const studio = () => infiniteStudioEntry(studioBase.value, studioLight.value, studioSeed.value);

  const brush = matteBrush.value;
  const brushOn = store.activeCanvasTool.value === MATTE_BRUSH_TOOL;
  const useBrush = (keep: boolean) => {
    matteBrush.value = { ...brush, keep };
    store.activeCanvasTool.value = MATTE_BRUSH_TOOL;
  };
  const noPhoto = !store.frame.value;
  const previewing = hover.tile.value;
  const shown = filterCatalog(catalogue.value, category.value, query.value);

  return (
    <section class="panel backdrops-panel" style={{ flex: 1 }} data-testid="backdrops-panel">
      <header class="panel-head">
        <span class="panel-title">{t("stage17.title")}</span>
      </header>
      <div class="panel-body">
        <div class="prolab-card">
          <div class="row">
            <input
              class="text-input"
              type="search"
              data-testid="backdrop-search"
              placeholder={t("stage17.searchPh")}
              value={query.value}
              onInput={(e) => (query.value = (e.target as HTMLInputElement).value)}
            />
            <button
              class="btn sm"
              data-action="backdrop-folder"
              title={folder.value ?? t("stage17.loadFolderBtn")}
              onClick={() => void pickFolder()}
            >
              <FolderOpen size={13} />{" "}
              {folder.value ? t("stage17.folderShort") : t("stage17.loadFolderBtn")}
            </button>
          </div>
          <div class="chip-row" role="tablist">
            {BACKDROP_CATEGORIES.map((c) => (
              <button
                class={`chip ${category.value === c ? "active" : ""}`}
                data-category={c}
                aria-pressed={category.value === c}
                onClick={() => (category.value = c)}
              >
                {t(`stage17.cat_${c}`)}
              </button>
            ))}
          </div>
          <div class="backdrop-grid" data-testid="backdrop-grid" onMouseLeave={() => hover.leave()}>
            {shown.map((e) => (
              <button
                class={`backdrop-tile ${chosen.value?.id === e.id ? "active" : ""} ${
                  previewing === e.id ? "previewing" : ""
                }`}
                data-backdrop={e.id}
                data-previewing={
                  previewing === e.id ? (store.isRendering.value ? "busy" : "shown") : undefined
                }
                title={e.name}
                aria-pressed={chosen.value?.id === e.id}
                disabled={busy.value || noPhoto}
                onMouseEnter={() => {
                  if (!busy.value && !noPhoto)
                    hover.rest(e.id, composeSettings(e, composite.value));
                }}
                onClick={() => {
                  chosen.value = e;
                  apply(e);
                }}
              >
                <span class="backdrop-swatch" style={{ background: swatch(e) }} />
                <span class="backdrop-name">{e.name}</span>
              </button>
            ))}
          </div>
        </div>

        <div class="prolab-card" data-testid="backdrop-composite">
          <div class="prolab-card-head">
            <strong>{t("stage17.photorealTitle")}</strong>
            {chosen.value && (
              <span
                class="chip backdrop-chosen"
                data-testid="backdrop-chosen"
                title={chosen.value.name}
              >
                {chosen.value.name}
              </span>
            )}
          </div>
          {COMPOSITE_SLIDERS.map((key) => (
            <Slider
              id={`bd-${key}`}
              label={t(COMPOSE[key].labelKey)}
              value={composite.value[key]}
              {...declaredRange(COMPOSE[key])}
              defaultValue={DEFAULT_COMPOSITE[key]}
              onInput={(v) => setComposite(key, v)}
              onCommit={(v) => setComposite(key, v)}
            />
          ))}
          <div class="row switch-row">
            <span>{t("stage17.flipBtn")}</span>
            <Switch
              on={composite.value.bgFlipH}
              label={t("stage17.flipBtn")}
              onChange={(v) => (composite.value = { ...composite.value, bgFlipH: v })}
            />
          </div>
          <div class="row">
            <button
              class="btn sm primary"
              data-action="backdrop-apply"
              disabled={busy.value || noPhoto || !chosen.value}
              onClick={() => apply(chosen.value)}
            >
              {t("stage17.applyBtn")}
            </button>
            <button
              class="icon-btn sm"
              data-action="backdrop-rotate-left"
              title={t("stage17.rotateLeftTip")}
              aria-label={t("stage17.rotateLeftTip")}
              disabled={busy.value || noPhoto}
              onClick={() =>
                void run(() =>
                  runBackdropCommand(store, "backdrops_rotate_active", { deltaDeg: -90 }),
                )
              }
            >
              <RotateCcw size={14} />
            </button>
            <button
              class="icon-btn sm"
              data-action="backdrop-rotate-right"
              title={t("stage17.rotateRightTip")}
              aria-label={t("stage17.rotateRightTip")}
              disabled={busy.value || noPhoto}
              onClick={() =>
                void run(() =>
                  runBackdropCommand(store, "backdrops_rotate_active", { deltaDeg: 90 }),
                )
              }
            >
              <RotateCw size={14} />
            </button>
            <button
              class="btn sm ghost"
              data-action="backdrop-clear"
              disabled={busy.value || noPhoto}
              onClick={() =>
                void run(() => runBackdropCommand(store, "backdrops_clear_layer"), {
                  kind: "cleared",
                })
              }
            >
              {t("stage17.clearBtn")}
            </button>
          </div>
          {status.value && (
            <div class="hint" data-testid="backdrop-status">
              {backdropStatusText(status.value, t, store.language.value)}
            </div>
          )}
          <ModelNotices tools={["backdrop"]} />
        </div>
        {/* The sky is replaced beside the backdrop behind the subject. */}
        <SkyCard />

        <div class="prolab-card" data-testid="infinite-studio">
          <div class="prolab-card-head">
            <strong>{t("stage17.infiniteStudio")}</strong>
          </div>
          <div class="row">
            <label class="color-field">
              {t("stage17.baseColor")}
              <input
                type="color"
                data-field="studio-base"
                value={rgbToHex(studioBase.value)}
                onInput={(e) => (studioBase.value = hexToRgb((e.target as HTMLInputElement).value))}
              />
            </label>
            <label class="color-field">
              {t("stage17.lightColor")}
              <input
                type="color"
                data-field="studio-light"
                value={rgbToHex(studioLight.value)}
                onInput={(e) =>
                  (studioLight.value = hexToRgb((e.target as HTMLInputElement).value))
                }
              />
            </label>
          </div>
          <div class="row">
            <button
              class="btn sm"
              data-action="studio-seed"
              disabled={busy.value || noPhoto}
              onClick={() => {
                studioSeed.value = nextSeed(studioSeed.value);
                chosen.value = studio();
                apply(chosen.value);
              }}
            >
              <Shuffle size={13} /> {t("stage17.randomSeedBtn")}
            </button>
            <button
              class="btn sm"
              data-action="studio-apply"
              disabled={busy.value || noPhoto}
              onClick={() => {
                chosen.value = studio();
                apply(chosen.value);
              }}
            >
              {t("stage17.applyBtn")}
            </button>
          </div>
        </div>

        <div class="prolab-card" data-testid="cutout-refine">
          <div class="prolab-card-head">
            <strong>{t("stage17.cutoutTitle")}</strong>
          </div>
          <div class="hint">{t("stage17.cutoutHint")}</div>
          <div class="row">
            <button
              class={`btn sm ${brushOn && brush.keep ? "primary" : ""}`}
              data-action="cutout-keep"
              disabled={noPhoto}
              onClick={() => useBrush(true)}
            >
              <Paintbrush size={13} /> {t("stage17.cutoutKeepBtn")}
            </button>
            <button
              class={`btn sm ${brushOn && !brush.keep ? "primary" : ""}`}
              data-action="cutout-erase"
              disabled={noPhoto}
              onClick={() => useBrush(false)}
            >
              <Eraser size={13} /> {t("stage17.cutoutEraseBtn")}
            </button>
            <button
              class="btn sm ghost"
              data-action="cutout-reset"
              disabled={busy.value || noPhoto}
              onClick={() => void runMatteCommand(store, "matte_refine_reset")}
            >
              {t("stage17.cutoutResetBtn")}
            </button>
          </div>
          <Slider
            id="cutout-size"
            label={t("stage17.cutoutBrushSize")}
            value={Math.round(brush.radius * 1000) / 10}
            min={0.5}
            max={18}
            step={0.5}
            defaultValue={MATTE_BRUSH_START.radius * 100}
            onInput={(v) => (matteBrush.value = { ...matteBrush.value, radius: v / 100 })}
            onCommit={(v) => (matteBrush.value = { ...matteBrush.value, radius: v / 100 })}
          />
          {EDGE_SLIDERS.map((key) => (
            <Slider
              id={`bd-${key}`}
              label={t(COMPOSE[key].labelKey)}
              value={composite.value[key]}
              {...declaredRange(COMPOSE[key])}
              defaultValue={DEFAULT_COMPOSITE[key]}
              onInput={(v) => setComposite(key, v)}
              onCommit={(v) => setComposite(key, v)}
            />
          ))}
        </div>
      </div>
    </section>
  );
}
