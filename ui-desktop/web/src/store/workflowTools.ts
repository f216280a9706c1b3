// The Pro Lab's workflow tools: action macros and Lightroom preset import on the open photo, the
// client proofing gallery and its picks, and the offline session search with burst groups. Each
// action reports one line in `status`; a failure goes to the error toast.
import { signal } from "@preact/signals";
import { errorText } from "../bridge";
import type { BurstGroup, SemanticSearchHit, StudioActionMacro } from "../generated/settings";
import type { TextKey } from "../i18n/keys";
import { recipeDisplayName } from "./recipes";
import { DEFAULT_FILTERS } from "./sessionBrowse";
import type { StudioStore } from "./store";

export interface BuiltinMacro {
  macro: StudioActionMacro;
  labelKey: TextKey;
}

export const BUILTIN_MACROS: readonly BuiltinMacro[] = [
  {
    labelKey: "stage16.macroBwEditorial",
    macro: {
      id: "editorial_bw_punch",
      name: "Editorial B&W Studio",
      steps: [
        { type: "toggle_black_and_white", enabled: true },
        { type: "adjust_tone", exposure: 0.15, contrast: 28, warmth: 0, saturation: 0 },
      ],
    },
  },
  {
    labelKey: "stage16.macroGoldenPop",
    macro: {
      id: "golden_hour_pop",
      name: "Golden Hour Pop",
      steps: [
        { type: "toggle_black_and_white", enabled: false },
        { type: "adjust_tone", exposure: 0.2, contrast: 16, warmth: 24, saturation: 14 },
      ],
    },
  },
  {
    labelKey: "stage16.macroCleanPortrait",
    macro: {
      id: "clean_portrait_matte",
      name: "Clean Portrait Studio",
      steps: [
        { type: "toggle_black_and_white", enabled: false },
        { type: "adjust_tone", exposure: 0.25, contrast: 10, warmth: 8, saturation: 6 },
      ],
    },
  },
];

export type WorkflowWork = "macro" | "preset" | "gallery" | "picks" | "index" | "search" | "bursts";

export class WorkflowTools {
  readonly busy = signal<WorkflowWork | null>(null);
  readonly status = signal("");
  readonly galleryTitle = signal("Zavren Client Session");
  readonly watermark = signal("PROOF • ZAVREN STUDIO");
  readonly galleryPath = signal<string | null>(null);
  readonly query = signal("");
  // Photos in the session's offline index (0: not indexed yet).
  readonly indexed = signal(0);
  readonly indexProgress = signal<{ done: number; total: number } | null>(null);
  readonly hits = signal<SemanticSearchHit[] | null>(null);
  readonly groups = signal<BurstGroup[] | null>(null);
  readonly openGroup = signal<number | null>(null);

  constructor(private readonly store: StudioStore) {}

  private async run(work: WorkflowWork, body: () => Promise<void>): Promise<void> {
    this.busy.value = work;
    try {
      await body();
    } catch (err) {
      this.store.showError(errorText(err));
    } finally {
      this.busy.value = null;
    }
  }

  runMacro({ macro }: BuiltinMacro): Promise<void> {
    const { store } = this;
    return this.run("macro", async () => {
      store.syncExternalFrame(
        await store.bridge.invoke("actions_run_macro_on_current", { action: macro }),
      );
      this.status.value = store.t("stage16.macroApplied") + macro.name;
    });
  }

  importPreset(): Promise<void> {
    const { store } = this;
    const t = store.t;
    return this.run("preset", async () => {
      const path = await store.paths.open({
        title: t("stage16.importXmpBtn"),
        filters: [{ name: "Lightroom Presets", extensions: ["xmp", "lrtemplate"] }],
      });
      if (typeof path !== "string") return;
      const [recipe, frame] = await store.bridge.invoke("xmp_import_lightroom_preset", { path });
      store.recipes.value = await store.bridge.invoke("list_recipes");
      if (frame) store.syncExternalFrame(frame);
      this.status.value =
        t("stage16.presetImported") + recipeDisplayName(recipe, store.language.value);
    });
  }

  exportGallery(): Promise<void> {
    const { store } = this;
    const t = store.t;
    return this.run("gallery", async () => {
      const outputPath = await store.paths.save({
        title: t("stage16.exportProofingBtn"),
        defaultPath: "Zavren_Client_Proofing.html",
        filters: [{ name: "Offline HTML5 Gallery", extensions: ["html"] }],
      });
      if (!outputPath) return;
      const r = await store.bridge.invoke("proofing_generate_html_gallery", {
        galleryTitle: this.galleryTitle.value,
        watermarkText: this.watermark.value,
        outputPath,
      });
      this.status.value = t("stage16.galleryReady")
        .replace("{count}", String(r.photoCount))
        .replace("{kb}", String(Math.round(r.fileSizeBytes / 1024)));
      this.galleryPath.value = outputPath;
    });
  }

  importPicks(): Promise<void> {
    const { store } = this;
    const t = store.t;
    return this.run("picks", async () => {
      const picksPath = await store.paths.open({
        title: t("stage16.importPicksBtn"),
        filters: [{ name: "Zavren Client Picks", extensions: ["json"] }],
      });
      if (typeof picksPath !== "string") return;
      const r = await store.bridge.invoke("proofing_import_client_picks", { picksPath });
      await store.refreshSessionFolder(true);
      this.status.value = t("stage16.picksImported")
        .replace("{matched}", String(r.matchedInSession))
        .replace("{requested}", String(r.requestedPicks));
      if (r.failedPaths.length > 0) {
        store.showError(t("stage16.picksNotSaved") + r.failedPaths.join(", "));
      }
    });
  }

  indexSession(): Promise<void> {
    return this.run("index", () => this.index());
  }

  private async index(): Promise<void> {
    const { store } = this;
    this.indexProgress.value = { done: 0, total: store.sessionFolder.value?.items.length ?? 0 };
    const off = store.bridge.listen<{ done: number; total: number }>(
      "zavren://semantic-index-progress",
      (p) => (this.indexProgress.value = p),
    );
    try {
      this.indexed.value = await store.bridge.invoke("semantic_index_current_session");
      this.status.value = store
        .t("stage16.indexedCount")
        .replace("{count}", String(this.indexed.value));
    } finally {
      off();
      this.indexProgress.value = null;
    }
  }

  search(): Promise<void> {
    const { store } = this;
    return this.run("search", async () => {
      const q = this.query.value.trim();
      if (!q) return;
      if (this.indexed.value === 0) await this.index();
      const hits = await store.bridge.invoke("semantic_search_session", { query: q });
      this.hits.value = hits;
      this.status.value = `${hits.length} ${store.t("stage16.matchesFor")} ${q}`;
    });
  }

  groupBursts(): Promise<void> {
    const { store } = this;
    return this.run("bursts", async () => {
      if (this.indexed.value === 0) await this.index();
      const groups = await store.bridge.invoke("semantic_group_bursts");
      this.groups.value = groups;
      this.openGroup.value = null;
      this.status.value = `${groups.length} ${store.t("stage16.burstGroupsAnalyzed")}`;
    });
  }

  toggleGroup(groupId: number): void {
    this.openGroup.value = this.openGroup.value === groupId ? null : groupId;
  }

  // The browse view, filtered to `paths`.
  showInBrowser(paths: readonly string[]): void {
    this.store.browseFilters.value = { ...DEFAULT_FILTERS, paths };
    this.store.activeNav.value = "browse";
  }
}
