// The Pro Lab's workflow tools beside the tethering card: action macros and Lightroom preset
// import on the open photo, the client proofing gallery and its picks, and the offline session
// search with burst groups.
import { signal } from "@preact/signals";
import { useStore } from "../context";
import { errorText } from "../../bridge";
import { recipeDisplayName } from "../../store/recipes";
import { DEFAULT_FILTERS } from "../../store/sessionBrowse";
import type { PreviewFrame, Recipe } from "../../store/types";

interface MacroStep {
  type: string;
  [key: string]: unknown;
}
interface Macro {
  id: string;
  name: string;
  labelKey: string;
  steps: MacroStep[];
}

export const BUILTIN_MACROS: Macro[] = [
  {
    id: "editorial_bw_punch",
    name: "Editorial B&W Studio",
    labelKey: "stage16.macroBwEditorial",
    steps: [
      { type: "toggle_black_and_white", enabled: true },
      { type: "adjust_tone", exposure: 0.15, contrast: 28, warmth: 0, saturation: 0 },
    ],
  },
  {
    id: "golden_hour_pop",
    name: "Golden Hour Pop",
    labelKey: "stage16.macroGoldenPop",
    steps: [
      { type: "toggle_black_and_white", enabled: false },
      { type: "adjust_tone", exposure: 0.2, contrast: 16, warmth: 24, saturation: 14 },
    ],
  },
  {
    id: "clean_portrait_matte",
    name: "Clean Portrait Studio",
    labelKey: "stage16.macroCleanPortrait",
    steps: [
      { type: "toggle_black_and_white", enabled: false },
      { type: "adjust_tone", exposure: 0.25, contrast: 10, warmth: 8, saturation: 6 },
    ],
  },
];

interface SearchHit {
  path: string;
  filename: string;
  score: number;
  matchedTags: string[];
}
interface BurstGroup {
  groupId: number;
  bestPath: string;
  bestFilename: string;
  memberPaths: string[];
  bestSharpness: number;
}

const busy = signal<string | null>(null);
const status = signal("");
const galleryTitle = signal("Zavren Client Session");
const watermark = signal("PROOF • ZAVREN STUDIO");
const query = signal("");
const indexed = signal(0);
const indexProgress = signal<{ done: number; total: number } | null>(null);
const hits = signal<SearchHit[] | null>(null);
const groups = signal<BurstGroup[] | null>(null);
const openGroup = signal<number | null>(null);
const galleryPath = signal<string | null>(null);

export function WorkflowTools() {
  const store = useStore();
  const t = store.t;
  const photoOpen = store.frame.value !== null;
  const session = store.sessionFolder.value;
  const thumbOf = (path: string) =>
    session?.items.find((i) => i.path === path)?.thumbnailDataUrl ?? null;

  async function run<T>(key: string, work: () => Promise<T>): Promise<T | null> {
    busy.value = key;
    try {
      return await work();
    } catch (err) {
      store.showError(errorText(err));
      return null;
    } finally {
      busy.value = null;
    }
  }

  const runMacro = (m: Macro) =>
    run("macro", async () => {
      const frame = await store.bridge.invoke<PreviewFrame>("actions_run_macro_on_current", {
        action: { id: m.id, name: m.name, steps: m.steps },
      });
      store.syncExternalFrame(frame);
      status.value = t("stage16.macroApplied") + m.name;
    });

  const importPreset = () =>
    run("preset", async () => {
      const path = await store.paths.open({
        title: t("stage16.importXmpBtn"),
        filters: [{ name: "Lightroom Presets", extensions: ["xmp", "lrtemplate"] }],
      });
      if (typeof path !== "string") return;
      const [recipe, frame] = await store.bridge.invoke<[Recipe, PreviewFrame | null]>(
        "xmp_import_lightroom_preset",
        { path },
      );
      store.recipes.value = await store.bridge.invoke<Recipe[]>("list_recipes");
      if (frame) store.syncExternalFrame(frame);
      status.value =
        t("stage16.presetImported") + recipeDisplayName(recipe, store.language.value, t);
    });

  const exportGallery = () =>
    run("gallery", async () => {
      const outputPath = await store.paths.save({
        title: t("stage16.exportProofingBtn"),
        defaultPath: "Zavren_Client_Proofing.html",
        filters: [{ name: "Offline HTML5 Gallery", extensions: ["html"] }],
      });
      if (!outputPath) return;
      const r = await store.bridge.invoke<{ photoCount: number; fileSizeBytes: number }>(
        "proofing_generate_html_gallery",
        { galleryTitle: galleryTitle.value, watermarkText: watermark.value, outputPath },
      );
      status.value = t("stage16.galleryReady")
        .replace("{count}", String(r.photoCount))
        .replace("{kb}", String(Math.round(r.fileSizeBytes / 1024)));
      galleryPath.value = outputPath;
    });

  const importPicks = () =>
    run("picks", async () => {
      const picksPath = await store.paths.open({
        title: t("stage16.importPicksBtn"),
        filters: [{ name: "Zavren Client Picks", extensions: ["json"] }],
      });
      if (typeof picksPath !== "string") return;
      const r = await store.bridge.invoke<{
        requestedPicks: number;
        matchedInSession: number;
        failedPaths: string[];
      }>("proofing_import_client_picks", { picksPath });
      await store.refreshSessionFolder(true);
      status.value = t("stage16.picksImported")
        .replace("{matched}", String(r.matchedInSession))
        .replace("{requested}", String(r.requestedPicks));
      if (r.failedPaths.length > 0) {
        store.showError(t("stage16.picksNotSaved") + r.failedPaths.join(", "));
      }
    });

  const indexSession = () =>
    run("index", async () => {
      indexProgress.value = { done: 0, total: session?.items.length ?? 0 };
      const off = store.bridge.listen<{ done: number; total: number }>(
        "zavren://semantic-index-progress",
        (p) => (indexProgress.value = p),
      );
      try {
        indexed.value = await store.bridge.invoke<number>("semantic_index_current_session");
        status.value = t("stage16.indexedCount").replace("{count}", String(indexed.value));
      } finally {
        off();
        indexProgress.value = null;
      }
    });

  const search = () =>
    run("search", async () => {
      const q = query.value.trim();
      if (!q) return;
      if (indexed.value === 0) await indexSession();
      hits.value = await store.bridge.invoke<SearchHit[]>("semantic_search_session", { query: q });
      status.value = `${hits.value.length} ${t("stage16.matchesFor")} ${q}`;
    });

  const groupBursts = () =>
    run("bursts", async () => {
      if (indexed.value === 0) await indexSession();
      groups.value = await store.bridge.invoke<BurstGroup[]>("semantic_group_bursts");
      openGroup.value = null;
      status.value = `${groups.value.length} ${t("stage16.burstGroupsAnalyzed")}`;
    });

  const nameOf = (path: string) => path.split(/[\\/]/).pop() ?? path;
  const showInBrowser = (paths: readonly string[]) => {
    store.browseFilters.value = { ...DEFAULT_FILTERS, paths };
    store.activeNav.value = "browse";
  };
  const progress = indexProgress.value;

  return (
    <div class="workflow-tools" data-testid="workflow-tools">
      <section class="workflow-card" data-testid="workflow-macros">
        <strong>{t("stage16.xmpMacrosTitle")}</strong>
        <div class="workflow-row">
          {BUILTIN_MACROS.map((m) => (
            <button
              class="btn small"
              data-macro={m.id}
              disabled={!photoOpen || busy.value !== null}
              onClick={() => void runMacro(m)}
            >
              {t(m.labelKey)}
            </button>
          ))}
        </div>
        <div class="workflow-row">
          <button
            class="btn small"
            data-action="workflow-undo"
            disabled={!photoOpen || busy.value !== null}
            onClick={() => void store.undo()}
          >
            {t("stage16.undoBtn")}
          </button>
          <button
            class="btn small"
            data-action="import-preset"
            disabled={busy.value !== null}
            onClick={() => void importPreset()}
          >
            {t("stage16.importXmpBtn")}
          </button>
        </div>
      </section>

      <section class="workflow-card" data-testid="workflow-proofing">
        <strong>{t("stage16.proofingTitle")}</strong>
        <input
          class="text-input"
          data-field="gallery-title"
          placeholder={t("stage16.galleryTitlePh")}
          value={galleryTitle.value}
          onInput={(e) => (galleryTitle.value = (e.currentTarget as HTMLInputElement).value)}
        />
        <input
          class="text-input"
          data-field="watermark"
          placeholder={t("stage16.watermarkPh")}
          value={watermark.value}
          onInput={(e) => (watermark.value = (e.currentTarget as HTMLInputElement).value)}
        />
        <div class="workflow-row">
          <button
            class="btn small"
            data-action="export-gallery"
            disabled={!session || busy.value !== null}
            onClick={() => void exportGallery()}
          >
            {t("stage16.exportProofingBtn")}
          </button>
          <button
            class="btn small"
            data-action="import-picks"
            disabled={!session || busy.value !== null}
            onClick={() => void importPicks()}
          >
            {t("stage16.importPicksBtn")}
          </button>
        </div>
        {galleryPath.value && (
          <div class="muted workflow-status" data-testid="gallery-path" title={galleryPath.value}>
            {galleryPath.value}
          </div>
        )}
      </section>

      <section class="workflow-card" data-testid="workflow-search">
        <strong>{t("stage16.semanticTitle")}</strong>
        <div class="workflow-row">
          <input
            class="text-input"
            data-field="semantic-query"
            placeholder={t("stage16.semanticPlaceholder")}
            value={query.value}
            onInput={(e) => (query.value = (e.currentTarget as HTMLInputElement).value)}
            onKeyDown={(e) => e.key === "Enter" && void search()}
          />
          <button
            class="btn small"
            data-action="semantic-search"
            disabled={!session || busy.value !== null}
            onClick={() => void search()}
          >
            {t("stage16.searchBtn")}
          </button>
        </div>
        <div class="workflow-row">
          <button
            class="btn small"
            data-action="semantic-index"
            disabled={!session || busy.value !== null}
            onClick={() => void indexSession()}
          >
            {t("stage16.indexFolderBtn")}
          </button>
          <button
            class="btn small"
            data-action="group-bursts"
            disabled={!session || busy.value !== null}
            onClick={() => void groupBursts()}
          >
            {t("stage16.groupBurstsBtn")}
          </button>
        </div>
        {progress && (
          <progress data-testid="index-progress" max={progress.total} value={progress.done} />
        )}
        {hits.value && hits.value.length > 0 && (
          <button
            class="btn small"
            data-action="hits-in-browser"
            onClick={() => showInBrowser(hits.value?.map((h) => h.path) ?? [])}
          >
            {t("stage16.showInBrowserBtn")}
          </button>
        )}
        {hits.value && (
          <ul class="workflow-list" data-testid="semantic-hits">
            {hits.value.slice(0, 8).map((h) => (
              <li>
                <button class="link" onClick={() => void store.openImagePath(h.path)}>
                  {h.filename}
                </button>{" "}
                <span class="muted">{Math.round(h.score * 100)}%</span>
              </li>
            ))}
          </ul>
        )}
        {groups.value && (
          <ul class="burst-stacks" data-testid="burst-groups">
            {groups.value.slice(0, 6).map((g) => (
              <li data-group={g.groupId} class={openGroup.value === g.groupId ? "open" : ""}>
                {/* The sharpest frame on top of its stack, with the count of frames. */}
                <button
                  class="burst-stack"
                  title={`${g.bestFilename} · ${g.memberPaths.length}`}
                  aria-expanded={openGroup.value === g.groupId}
                  onClick={() =>
                    (openGroup.value = openGroup.value === g.groupId ? null : g.groupId)
                  }
                >
                  <span class="burst-thumb">
                    {thumbOf(g.bestPath) ? (
                      <img src={thumbOf(g.bestPath)!} alt="" draggable={false} />
                    ) : null}
                  </span>
                  <span class="burst-count" data-testid="burst-count">
                    {g.memberPaths.length}
                  </span>
                  <span class="burst-name">{g.bestFilename}</span>
                </button>
                {openGroup.value === g.groupId && (
                  <ul class="workflow-stack">
                    <li>
                      <button
                        class="btn small"
                        data-action="stack-in-browser"
                        onClick={() => showInBrowser(g.memberPaths)}
                      >
                        {t("stage16.showInBrowserBtn")}
                      </button>
                    </li>
                    {g.memberPaths.map((p) => (
                      <li>
                        <button class="link" onClick={() => void store.openImagePath(p)}>
                          {nameOf(p)}
                        </button>
                      </li>
                    ))}
                  </ul>
                )}
              </li>
            ))}
          </ul>
        )}
      </section>
      {status.value && (
        <div class="workflow-status" data-testid="workflow-status">
          {status.value}
        </div>
      )}
    </div>
  );
}
