// How a window's store starts: the first reports and records it asks the studio for, the demo
// contents of a page outside the studio, the return after an unclean exit, and the studio events
// it follows from then on.
import { batch, signal } from "@preact/signals";
import { errorText, type Unlisten } from "../bridge";
import { isLanguage } from "../i18n";
import { optional } from "./answers";
import { demoData } from "./demo";
import type { StudioStore } from "./store";
import type { AiModulesStatus } from "../generated/settings";
import type {
  Diagnostics,
  OpeningPicture,
  PreviewFrame,
  RecoveryInfo,
  SessionFolderScan,
} from "./types";

export const EVENTS = [
  "zavren://frame-updated",
  "zavren://session-updated",
  "zavren://mode-changed",
  "zavren://ai-modules-updated",
  "zavren://panel-detached",
  "zavren://panel-redocked",
  "zavren://prefs-sync",
  "zavren://open-preview",
] as const;

export class StartUp {
  readonly recoveryBanner = signal<RecoveryInfo | null>(null);
  // Why the studio keeps its edits in the temporary fallback catalogue; null on the normal one.
  readonly catalogueFallback = signal<string | null>(null);
  unlisteners: Unlisten[] = [];

  applyDiagnostics(this: StudioStore, d: Diagnostics): void {
    this.diagnostics.value = d;
    if (typeof d.activeMode === "string") this.engineMode.value = d.activeMode;
    if (d.activeMode === "pure_math") this.forgetAiAnalysis();
    this.catalogueFallback.value =
      typeof d.catalogueFallback === "string" ? d.catalogueFallback : null;
  }

  async bootstrap(
    this: StudioStore,
    query: { lang?: string | null; glass?: string | null } = {},
  ): Promise<void> {
    if (isLanguage(query.lang)) this.language.value = query.lang;
    const glass = query.glass != null && query.glass !== "" ? Number(query.glass) : NaN;
    this.setGlassOpacity(Number.isFinite(glass) ? glass : this.glassOpacity.value, false);

    if (!this.bridge.inShell) {
      this.fillDemo();
      this.bootstrapped.value = true;
      return;
    }
    this.subscribeEvents();
    const b = this.bridge;
    let results;
    try {
      results = await Promise.all([
        optional(b.invoke("get_diagnostics")),
        optional(b.invoke("get_current_snapshot")),
        optional(b.invoke("load_workspace_presets")),
        optional(b.invoke("list_recipes")),
        optional(b.invoke("get_current_session_folder")),
        optional(
          b.invoke("get_ai_status_and_modules", {
            ensureWorker: false,
          }),
        ),
      ]);
    } catch (err) {
      this.showError(errorText(err));
      this.bootstrapped.value = true;
      return;
    }
    const [diagnostics, snapshot, presets, recipes, folder, ai] = results;
    batch(() => {
      if (diagnostics) {
        this.applyDiagnostics(diagnostics);
        if (Array.isArray(diagnostics.detachedPanels))
          this.detachedPanels.value = [...diagnostics.detachedPanels];
      }
      if (ai) {
        this.aiRuntime.value = ai.runtime ?? null;
        this.aiModules.value = Array.isArray(ai.modules) ? ai.modules : [];
      }
      if (presets) this.savedWorkspaces.value = presets;
      if (recipes) this.recipes.value = recipes;
      if (folder) this.sessionFolder.value = folder;
      if (snapshot) this.storeFrame(snapshot, true);
      this.bootstrapped.value = true;
    });
    void this.refreshRecipeThumbnails();
    if (!this.detached && diagnostics?.recoveryInfo?.recoveredFromUncleanExit) {
      const info = diagnostics.recoveryInfo;
      this.recoveryBanner.value = info;
      if (info.lastFolderPath)
        await this.openSessionFolder(info.lastFolderPath, { switchView: false });
      if (info.lastPhotoPath) await this.openImagePath(info.lastPhotoPath, "develop");
    }
  }

  fillDemo(this: StudioStore): void {
    const demo = demoData();
    batch(() => {
      this.diagnostics.value = demo.diagnostics;
      this.recipes.value = demo.recipes;
      this.sessionFolder.value = demo.session;
      this.storeFrame(demo.frame, true);
    });
  }

  subscribeEvents(this: StudioStore): void {
    if (!this.bridge.inShell || this.unlisteners.length > 0) return;
    const on = <T>(name: (typeof EVENTS)[number], handler: (payload: T) => void) =>
      this.unlisteners.push(this.bridge.listen<T>(name, handler));
    on<PreviewFrame>("zavren://frame-updated", (f) => this.syncExternalFrame(f));
    on<SessionFolderScan>("zavren://session-updated", (s) => (this.sessionFolder.value = s));
    on<Diagnostics>("zavren://mode-changed", (d) => {
      batch(() => {
        this.applyDiagnostics(d);
        this.aiRuntime.value = d.aiRuntime ?? this.aiRuntime.value;
      });
    });
    on<AiModulesStatus>("zavren://ai-modules-updated", (s) => {
      batch(() => {
        this.aiRuntime.value = s.runtime ?? null;
        this.aiModules.value = Array.isArray(s.modules) ? s.modules : [];
        if (this.diagnostics.value && s.runtime)
          this.diagnostics.value = { ...this.diagnostics.value, aiRuntime: s.runtime };
      });
    });
    on<unknown>("zavren://panel-detached", (p) => this.markDetached(panelIdOf(p), true));
    on<unknown>("zavren://panel-redocked", (p) => this.markDetached(panelIdOf(p), false));
    on<Record<string, unknown>>("zavren://prefs-sync", (p) => this.applyPrefs(p));
    on<OpeningPicture>("zavren://open-preview", (p) => {
      if (
        this.isLoadingPhoto.value &&
        p?.path === this.openingPath &&
        typeof p.dataUrl === "string"
      )
        this.openingPicture.value = p;
    });
  }

  dispose(this: StudioStore): void {
    for (const u of this.unlisteners) u();
    this.unlisteners = [];
  }
}

function panelIdOf(payload: unknown): string {
  if (typeof payload === "string") return payload;
  if (payload && typeof payload === "object") {
    const p = payload as Record<string, unknown>;
    const id = p.panelId ?? p.panel ?? p.id;
    if (typeof id === "string") return id;
  }
  return "";
}
