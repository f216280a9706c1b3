import { batch, signal } from "@preact/signals";
import {
  errorText,
  isConnectionClosed,
  isNotAvailable,
  type ShellBridge,
  type Unlisten,
} from "../bridge";
import { isLanguage, translate } from "../i18n";
import { defaultAdjustments, isEdited } from "./defaults";
import { demoData } from "./demo";
import { applyGlassTheme } from "./glass";
import { BUILTIN_LAYOUTS, clamp, LIMITS, panelInfo, type LayoutPreset } from "./panels";
import { PreviewLoop, type PreviewRequest } from "./previewLoop";
import { isCanvasStroke, nextCompareSection, sectionOfChange } from "./sections";
import { defaultCanvasBrush, type CanvasBrush } from "./strokes";
import { blendRecipe, recipeDisplayName } from "./recipes";
import { PathPicker } from "./pathPicker";
import { CopyPaste } from "./copyPaste";
import { ExportFlow } from "./exportFlow";
import type { AiAnalysis, AiOverlayKind } from "./aiAnalysis";
import { BatchFlow } from "./batchFlow";
import { TetherFlow } from "./tetherFlow";
import { DEFAULT_FILTERS, type BrowseFilters } from "./sessionBrowse";
import { ChatFlow } from "../ui/chat/chatFlow";

export { blendRecipe } from "./recipes";
import { COMPARE_SLOTS, compareSlots, SLOT_EDGE, type ViewportMode } from "./compare";
import type {
  Adjustments,
  Culling,
  ComparePreview,
  DevelopSection,
  Diagnostics,
  LoupeView,
  Language,
  OpeningPicture,
  PreviewFrame,
  Recipe,
  RecoveryInfo,
  SessionFolderScan,
  TimelineState,
  WorkspacePreset,
} from "./types";

export type ViewId =
  | "hub"
  | "browse"
  | "develop"
  | "filters_fx"
  | "portrait"
  | "posture_bg"
  | "backdrops"
  | "layers"
  | "studio_pro"
  | "batch";

export const VIEWS: readonly { id: ViewId; labelKey: string; full: boolean }[] = [
  { id: "hub", labelKey: "nav.hub", full: true },
  { id: "browse", labelKey: "nav.browse", full: true },
  { id: "develop", labelKey: "nav.develop", full: false },
  { id: "filters_fx", labelKey: "nav.filtersFx", full: false },
  { id: "portrait", labelKey: "nav.portrait", full: false },
  { id: "posture_bg", labelKey: "nav.postureBg", full: false },
  { id: "backdrops", labelKey: "nav.backdrops", full: false },
  { id: "layers", labelKey: "nav.layers", full: false },
  { id: "studio_pro", labelKey: "nav.studioPro", full: false },
  { id: "batch", labelKey: "nav.batch", full: true },
];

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

export interface StoreOptions {
  bridge: ShellBridge;
  // The panel id of a detached window; null in the main window.
  detached?: string | null;
  now?: () => number;
}

// How the studio starts the answer of a command whose edit took effect but could not be saved.
export const EDIT_NOT_SAVED = "Edit not saved: ";

// Absent when the running studio does not carry the command yet; any other failure is thrown.
async function optional<T>(call: Promise<T>): Promise<T | null> {
  try {
    return await call;
  } catch (err) {
    if (isNotAvailable(err)) return null;
    throw err;
  }
}

// All the state of one window and the actions that change it. Each window has its own store;
// windows keep in step through the studio's events only.
export class StudioStore {
  readonly bridge: ShellBridge;
  readonly detached: string | null;
  private readonly now: () => number;

  readonly activeNav = signal<ViewId>("develop");
  readonly language = signal<Language>("en");
  readonly glassOpacity = signal(0.78);
  readonly childSafeMode = signal(false);
  readonly diagnostics = signal<Diagnostics | null>(null);
  readonly engineMode = signal<string>("local_ai_offline");
  readonly frame = signal<PreviewFrame | null>(null);
  readonly adjustments = signal<Adjustments>(defaultAdjustments());
  readonly compareSection = signal<DevelopSection>("all");
  readonly lastEditedSection = signal<DevelopSection>("light_tone");
  readonly isRendering = signal(false);
  readonly isLoadingPhoto = signal(false);
  // A quick picture of the photo being opened, shown until its first frame arrives.
  readonly openingPicture = signal<OpeningPicture | null>(null);
  readonly isScanningFolder = signal(false);
  readonly errorMessage = signal<string | null>(null);
  readonly recoveryBanner = signal<RecoveryInfo | null>(null);
  // Why the studio keeps its edits in the temporary fallback catalogue; null on the normal one.
  readonly catalogueFallback = signal<string | null>(null);
  readonly sessionFolder = signal<SessionFolderScan | null>(null);
  readonly activeCanvasTool = signal<string>("pan");
  readonly leftWidth = signal(282);
  readonly rightWidth = signal(362);
  readonly bottomHeight = signal(114);
  readonly leftCollapsed = signal(false);
  readonly rightCollapsed = signal(false);
  readonly bottomCollapsed = signal(false);
  readonly detachedPanels = signal<string[]>([]);
  readonly savedWorkspaces = signal<WorkspacePreset[]>([]);
  readonly aiRuntime = signal<unknown>(null);
  readonly aiModules = signal<unknown[]>([]);
  readonly timeline = signal<TimelineState | null>(null);
  readonly layerStudio = signal<unknown>(null);
  readonly recipes = signal<Recipe[]>([]);
  readonly recipeThumbnails = signal<Record<string, string>>({});
  readonly activeRecipeId = signal<string | null>(null);
  readonly recipeIntensity = signal(100);
  readonly showOriginal = signal(false);
  readonly clippingWarnings = signal(false);
  readonly cropOpen = signal(false);
  readonly spotlightOpen = signal(false);
  readonly guideOpen = signal(false);
  readonly settingsOpen = signal(false);
  readonly aiManagerOpen = signal(false);
  readonly aiBusyModule = signal<string | null>(null);
  readonly aiVerifyNotice = signal<{ id: string; status: string } | null>(null);
  // The open photo's last analysis, the overlay drawn from it and whether one is running.
  readonly aiAnalysis = signal<AiAnalysis | null>(null);
  readonly aiOverlay = signal<AiOverlayKind>("none");
  readonly aiAnalyzing = signal(false);
  readonly eyedropper = signal(false);
  readonly brushRadius = signal(0.055);
  readonly canvasBrush = signal<CanvasBrush>(defaultCanvasBrush());
  readonly splitView = signal<"vertical" | "horizontal">("vertical");
  // The 1:1 loupe: shown or not, its centre in photo fractions, the last window and loading.
  readonly loupe = signal<{ on: boolean; x: number; y: number }>({ on: false, x: 0.5, y: 0.5 });
  readonly loupeView = signal<LoupeView | null>(null);
  readonly loupeLoading = signal(false);
  // The compare views: the mode, the photos in their slots and their rendered previews by path.
  readonly viewportMode = signal<ViewportMode>("single");
  readonly comparePaths = signal<string[]>([]);
  readonly comparePreviews = signal<Record<string, ComparePreview>>({});
  readonly isMaximized = signal(false);
  readonly bootstrapped = signal(false);
  // Where no native file chooser exists (a browser served by the studio), paths are typed.
  readonly paths: PathPicker;
  readonly copyPaste: CopyPaste = new CopyPaste(this);
  readonly exporter: ExportFlow;
  readonly batchFlow: BatchFlow = new BatchFlow(this);
  readonly tether: TetherFlow = new TetherFlow(this);
  readonly chat: ChatFlow;
  readonly browseFilters = signal<BrowseFilters>(DEFAULT_FILTERS);

  private epochValue = 0;
  // The path of the photo being opened: only its quick picture is shown.
  private openingPath: string | null = null;
  private readonly loop: PreviewLoop;
  private unlisteners: Unlisten[] = [];

  constructor(options: StoreOptions) {
    this.bridge = options.bridge;
    this.detached = options.detached ?? null;
    this.now = options.now ?? (() => Date.now());
    this.paths = new PathPicker(this.bridge, () => this.diagnostics.value?.recentFolders ?? []);
    this.exporter = new ExportFlow(this);
    this.chat = new ChatFlow(this, this.now);
    this.loop = new PreviewLoop({
      send: (req) => this.sendPreview(req),
      currentEpoch: () => this.epochValue,
      onFrame: (frame, req) => this.onPreviewFrame(frame, req),
      onError: (err) => this.reportFailure(err, this.t("errors.openFailed")),
      setRendering: (r) => (this.isRendering.value = r),
      afterLoop: (startEpoch) => {
        if (this.loupe.value.on && startEpoch === this.epochValue) void this.loadLoupe();
      },
    });
  }

  get epoch(): number {
    return this.epochValue;
  }

  // The text of a key in the window's language (components reading it follow the language).
  t = (key: string): string => translate(this.language.value, key);

  showError(text: string): void {
    this.errorMessage.value = text;
  }

  clearError(): void {
    this.errorMessage.value = null;
  }

  // Shows a command's failure in the toast, behind `prefix` when given. A failed save is told
  // as such: the edit took effect in the studio, so the page takes the studio's frame again.
  reportFailure(err: unknown, prefix?: string): void {
    const text = errorText(err);
    if (text.startsWith(EDIT_NOT_SAVED)) {
      this.showError(`${this.t("errors.saveFailed")}: ${text.slice(EDIT_NOT_SAVED.length)}`);
      void this.reloadSnapshot();
      return;
    }
    this.showError(prefix ? `${prefix}: ${text}` : text);
  }

  private async reloadSnapshot(): Promise<void> {
    if (!this.bridge.inShell) return;
    try {
      const frame = await this.bridge.invoke<PreviewFrame | null>("get_current_snapshot");
      if (frame) this.storeFrame(frame, false);
    } catch {
      /* the toast already tells the failure */
    }
    void this.refreshTimeline();
  }

  private applyDiagnostics(d: Diagnostics): void {
    this.diagnostics.value = d;
    if (typeof d.activeMode === "string") this.engineMode.value = d.activeMode;
    if (d.activeMode === "pure_math") this.forgetAiAnalysis();
    this.catalogueFallback.value =
      typeof d.catalogueFallback === "string" ? d.catalogueFallback : null;
  }

  // ---- start-up ----------------------------------------------------------------------------

  async bootstrap(query: { lang?: string | null; glass?: string | null } = {}): Promise<void> {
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
        optional(b.invoke<Diagnostics>("get_diagnostics")),
        optional(b.invoke<PreviewFrame | null>("get_current_snapshot")),
        optional(b.invoke<WorkspacePreset[]>("load_workspace_presets")),
        optional(b.invoke<Recipe[]>("list_recipes")),
        optional(b.invoke<SessionFolderScan | null>("get_current_session_folder")),
        optional(
          b.invoke<{ runtime?: unknown; modules?: unknown[] }>("get_ai_status_and_modules", {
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

  private fillDemo(): void {
    const demo = demoData();
    batch(() => {
      this.diagnostics.value = demo.diagnostics;
      this.recipes.value = demo.recipes;
      this.sessionFolder.value = demo.session;
      this.storeFrame(demo.frame, true);
    });
  }

  subscribeEvents(): void {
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
    on<{ runtime?: unknown; modules?: unknown[] }>("zavren://ai-modules-updated", (s) => {
      batch(() => {
        this.aiRuntime.value = s.runtime ?? null;
        this.aiModules.value = Array.isArray(s.modules) ? s.modules : [];
        if (this.diagnostics.value)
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

  dispose(): void {
    for (const u of this.unlisteners) u();
    this.unlisteners = [];
  }

  applyPrefs(prefs: Record<string, unknown> | null | undefined): void {
    if (!prefs || typeof prefs !== "object") return;
    if (typeof prefs.language === "string" && prefs.language !== "")
      this.setLanguage(prefs.language, false);
    if (typeof prefs.glassOpacity === "number") this.setGlassOpacity(prefs.glassOpacity, false);
    if (typeof prefs.childSafeMode === "boolean") this.setChildSafeMode(prefs.childSafeMode, false);
  }

  // ---- frames --------------------------------------------------------------------------------

  storeFrame(frame: PreviewFrame, withAdjustments: boolean): void {
    batch(() => {
      this.frame.value = frame;
      if (withAdjustments && frame.adjustments) this.adjustments.value = frame.adjustments;
      if (frame.compareSection) this.compareSection.value = frame.compareSection;
    });
  }

  syncExternalFrame(frame: PreviewFrame): void {
    const previousId = this.frame.value?.meta?.id;
    this.storeFrame(frame, true);
    void this.refreshTimeline();
    if (frame.meta?.id !== previousId) void this.refreshRecipeThumbnails();
  }

  private async sendPreview(req: PreviewRequest): Promise<PreviewFrame> {
    const args: Record<string, unknown> = { adjustments: req.adjustments };
    if (req.commitLabel != null) args.commitLabel = req.commitLabel;
    if (req.compareSection != null) args.compareSection = req.compareSection;
    return this.bridge.invoke<PreviewFrame>("apply_preview_adjustments", args);
  }

  private onPreviewFrame(frame: PreviewFrame, req: PreviewRequest): void {
    batch(() => {
      this.frame.value = frame;
      if (frame.compareSection) this.compareSection.value = frame.compareSection;
      this.markSessionEdited(frame.meta?.sourcePath ?? null, isEdited(req.adjustments));
    });
    if (req.commitLabel != null) void this.refreshTimeline();
  }

  // The live-preview entry point of every develop control.
  updateAdjustments(
    partial: Partial<Adjustments>,
    commitLabel?: string | null,
    compareSection?: DevelopSection | null,
  ): Promise<void> {
    const change = partial as Record<string, unknown>;
    const merged = { ...this.adjustments.value, ...change } as Adjustments;
    const section = sectionOfChange(change);
    const compare = nextCompareSection(this.compareSection.value, section, compareSection ?? null);
    batch(() => {
      if (!isCanvasStroke(change, this.activeCanvasTool.value)) this.activeCanvasTool.value = "pan";
      this.adjustments.value = merged;
      this.compareSection.value = compare;
      if (section) this.lastEditedSection.value = section;
    });
    const frame = this.frame.value;
    if (!frame) return Promise.resolve();
    if (!this.bridge.inShell) {
      // The browser preview renders nothing: the viewport shows the demo picture with the
      // settings applied as a filter.
      this.frame.value = { ...frame, adjustments: merged };
      return Promise.resolve();
    }
    return this.loop.submit({
      adjustments: merged,
      commitLabel: commitLabel ?? null,
      compareSection: compare,
      epoch: this.epochValue,
    });
  }

  get previewBusy(): boolean {
    return this.loop.busy;
  }

  // ---- photos and folders -------------------------------------------------------------------

  forgetAiAnalysis(): void {
    batch(() => {
      this.aiAnalysis.value = null;
      this.aiOverlay.value = "none";
    });
  }

  private resetPhotoState(): void {
    this.epochValue++;
    this.loop.dropPending();
    this.forgetAiAnalysis();
    batch(() => {
      this.openingPicture.value = null;
      this.compareSection.value = "all";
      this.activeRecipeId.value = null;
      this.activeCanvasTool.value = "pan";
      this.eyedropper.value = false;
      this.layerStudio.value = null;
      this.timeline.value = null;
      this.showOriginal.value = false;
      this.cropOpen.value = false;
      this.canvasBrush.value = { ...this.canvasBrush.value, cloneSource: null };
      this.loupe.value = { on: false, x: 0.5, y: 0.5 };
      this.loupeView.value = null;
    });
    this.chat.clearConversation();
  }

  async openImagePath(path: string, view?: ViewId): Promise<void> {
    await this.openWith("open_image_file", { path }, view);
  }

  async loadDemoImage(): Promise<void> {
    if (!this.bridge.inShell) {
      this.fillDemo();
      this.activeNav.value = "develop";
      return;
    }
    this.viewportMode.value = "single";
    await this.openWith("load_demo_image", {}, "develop");
  }

  private async openWith(cmd: string, args: Record<string, unknown>, view?: ViewId): Promise<void> {
    this.resetPhotoState();
    const epoch = this.epochValue;
    this.isLoadingPhoto.value = true;
    this.openingPath = typeof args.path === "string" ? args.path : null;
    let opened = false;
    try {
      const frame = await this.bridge.invoke<PreviewFrame>(cmd, args);
      if (epoch !== this.epochValue) return;
      batch(() => {
        this.storeFrame(frame, true);
        if (view) this.activeNav.value = view;
        else if (this.activeNav.value === "hub" || this.activeNav.value === "browse")
          this.activeNav.value = "develop";
        const path = frame.meta?.sourcePath;
        if (path)
          this.patchSessionItem(path, {
            culling: frame.culling,
            hasEdits: isEdited(frame.adjustments),
          });
      });
      void this.refreshRecipeThumbnails();
      void this.refreshTimeline();
      void this.refreshLayerStudio();
      opened = true;
    } catch (err) {
      this.showError(`${this.t("errors.openFailed")}: ${errorText(err)}`);
    } finally {
      batch(() => {
        this.isLoadingPhoto.value = false;
        // After a success the viewport lets the quick picture go once the frame is decoded.
        if (!opened && epoch === this.epochValue) this.openingPicture.value = null;
      });
    }
  }

  async openDroppedPath(path: string): Promise<void> {
    try {
      const kind = await this.bridge.invoke<{
        path: string;
        isDirectory: boolean;
        parentFolder?: string | null;
      }>("inspect_path_kind", { path });
      if (kind.isDirectory) {
        await this.openSessionFolder(path, { switchView: true });
        return;
      }
      await this.openImagePath(path, "develop");
      const parent = kind.parentFolder;
      if (parent && parent !== this.sessionFolder.value?.folderPath) {
        await this.openSessionFolder(parent, { switchView: false, quietWhenMissing: true });
      }
    } catch (err) {
      this.showError(errorText(err));
    }
  }

  // `quietWhenMissing`: a studio without session folders yet leaves the photo's folder closed
  // without an error (the photo itself opened).
  async openSessionFolder(
    folderPath: string,
    opts: { switchView?: boolean; quietWhenMissing?: boolean } = {},
  ): Promise<void> {
    this.isScanningFolder.value = true;
    try {
      const scan = await this.bridge.invoke<SessionFolderScan>("open_session_folder", {
        folderPath,
      });
      const diagnostics = await optional(this.bridge.invoke<Diagnostics>("get_diagnostics"));
      batch(() => {
        this.sessionFolder.value = scan;
        this.comparePreviews.value = {};
        if (diagnostics) this.diagnostics.value = diagnostics;
        if (opts.switchView || this.activeNav.value === "hub") this.activeNav.value = "browse";
      });
    } catch (err) {
      if (!(opts.quietWhenMissing && isNotAvailable(err))) this.showError(errorText(err));
    } finally {
      this.isScanningFolder.value = false;
    }
  }

  async refreshSessionFolder(quiet: boolean): Promise<void> {
    const folder = this.sessionFolder.value?.folderPath;
    if (!folder || !this.bridge.inShell) return;
    if (!quiet) this.isScanningFolder.value = true;
    try {
      const scan = await this.bridge.invoke<SessionFolderScan>("open_session_folder", {
        folderPath: folder,
      });
      if (this.sessionFolder.value?.folderPath === folder) this.sessionFolder.value = scan;
    } catch (err) {
      if (!quiet) this.showError(errorText(err));
    } finally {
      if (!quiet) this.isScanningFolder.value = false;
    }
  }

  private patchSessionItem(path: string, patch: Record<string, unknown>): void {
    const folder = this.sessionFolder.value;
    if (!folder) return;
    let changed = false;
    const items = folder.items.map((item) => {
      if (item.path !== path) return item;
      changed = true;
      const next = { ...item };
      for (const [k, v] of Object.entries(patch)) if (v !== undefined) next[k] = v;
      return next;
    });
    if (changed) this.sessionFolder.value = { ...folder, items };
  }

  private markSessionEdited(path: string | null, edited: boolean): void {
    if (path) this.patchSessionItem(path, { hasEdits: edited });
  }

  // Rating, flag or colour label of a photo: shown at once, then stored.
  async setPhotoCulling(path: string, change: Partial<Culling>): Promise<void> {
    const item = this.sessionFolder.value?.items.find((i) => i.path === path);
    const old: Culling = item?.culling ??
      this.frame.value?.culling ?? { rating: 0, flag: "none", colorLabel: "none" };
    const culling: Culling = { ...old, ...change };
    culling.rating = Math.min(5, Math.max(0, Math.round(culling.rating)));
    this.patchSessionItem(path, { culling });
    const compared = this.comparePreviews.value[path];
    if (compared)
      this.comparePreviews.value = {
        ...this.comparePreviews.value,
        [path]: { ...compared, culling },
      };
    const frame = this.frame.value;
    if (frame && frame.meta?.sourcePath === path) this.frame.value = { ...frame, culling };
    if (!this.bridge.inShell) return;
    try {
      await this.bridge.invoke("update_photo_culling", { photoPath: path, culling });
    } catch (err) {
      this.showError(errorText(err));
    }
  }

  // Next or previous photo of the session (items that failed to load are skipped), wrapping.
  async navigateSession(step: number): Promise<void> {
    const items = (this.sessionFolder.value?.items ?? []).filter((i) => !i.error);
    if (items.length === 0) return;
    const current = this.frame.value?.meta?.sourcePath;
    const index = items.findIndex((i) => i.path === current);
    const start = index < 0 ? 0 : index + step;
    const target = items[((start % items.length) + items.length) % items.length];
    if (index >= 0 && target.path === current) return;
    await this.openImagePath(target.path);
  }

  // ---- history --------------------------------------------------------------------------------

  async undo(): Promise<void> {
    await this.stepHistory("timeline_undo", "undo_edit");
  }

  async redo(): Promise<void> {
    await this.stepHistory("timeline_redo", "redo_edit");
  }

  private async stepHistory(timelineCmd: string, fallbackCmd: string): Promise<void> {
    if (!this.frame.value || !this.bridge.inShell) return;
    this.epochValue++;
    this.loop.dropPending();
    // A timeline without steps (a photo reopened with its stored edit) leaves undo and redo to
    // the photo's history.
    if (this.timeline.value && this.timeline.value.total === 0) {
      try {
        const frame = await this.bridge.invoke<PreviewFrame | null>(fallbackCmd);
        if (frame) this.storeFrame(frame, true);
        void this.refreshTimeline();
      } catch (err) {
        this.reportFailure(err);
      }
      return;
    }
    try {
      const state = await this.bridge.invoke<TimelineState>(timelineCmd);
      this.timeline.value = state;
      if (state?.renderedFrame) this.storeFrame(state.renderedFrame, true);
      void this.refreshLayerStudio();
      // An empty timeline moves nothing: the photo's edit history (the demo photo's "Studio
      // Preview", a photo reopened with stored edits) is then what undo and redo walk.
      if (state && state.total === 0) {
        const frame = await this.bridge.invoke<PreviewFrame | null>(fallbackCmd);
        if (frame) this.storeFrame(frame, true);
      }
    } catch (timelineErr) {
      // The step was taken but not saved: not a reason to step again through the history.
      if (errorText(timelineErr).startsWith(EDIT_NOT_SAVED)) {
        this.reportFailure(timelineErr);
        return;
      }
      try {
        const frame = await this.bridge.invoke<PreviewFrame | null>(fallbackCmd);
        if (frame) this.storeFrame(frame, true);
      } catch (err) {
        this.reportFailure(err);
      }
    }
  }

  async resetToOriginal(): Promise<void> {
    if (!this.frame.value) return;
    if (!this.bridge.inShell) {
      batch(() => {
        this.adjustments.value = defaultAdjustments();
        this.frame.value = { ...this.frame.value!, adjustments: this.adjustments.value };
        this.activeRecipeId.value = null;
      });
      return;
    }
    this.epochValue++;
    this.loop.dropPending();
    try {
      // The answer is the rebuilt timeline; its rendered frame is the photo as it now stands.
      const state = await this.bridge.invoke<TimelineState>("reset_to_original_photo");
      batch(() => {
        this.timeline.value = state;
        if (state?.renderedFrame) this.storeFrame(state.renderedFrame, true);
        else this.adjustments.value = defaultAdjustments();
        this.activeRecipeId.value = null;
        this.activeCanvasTool.value = "pan";
        this.compareSection.value = "all";
      });
      void this.refreshLayerStudio();
    } catch (err) {
      this.reportFailure(err);
    }
  }

  // Runs a timeline command (jump, toggle, delete): its timeline state replaces the stored one
  // and its rendered frame, when it carries one, the shown frame.
  // Resolves to whether the command succeeded.
  async runTimelineCommand(cmd: string, args: Record<string, unknown>): Promise<boolean> {
    if (!this.frame.value || !this.bridge.inShell) return false;
    this.epochValue++;
    this.loop.dropPending();
    try {
      const state = await this.bridge.invoke<TimelineState>(cmd, args);
      this.timeline.value = state;
      if (state?.renderedFrame) this.storeFrame(state.renderedFrame, true);
      void this.refreshLayerStudio();
      return true;
    } catch (err) {
      this.showError(errorText(err));
      return false;
    }
  }

  // ---- compare views ------------------------------------------------------------------------

  // Switches between the single view and the two-up and four-up compares; a compare fills its
  // slots and loads the previews it lacks.
  async setViewportMode(mode: ViewportMode): Promise<void> {
    this.viewportMode.value = mode;
    if (mode === "single") return;
    const { count, edge } = COMPARE_SLOTS[mode];
    const items = (this.sessionFolder.value?.items ?? [])
      .filter((i) => !i.error)
      .map((i) => i.path);
    const paths = compareSlots(
      this.frame.value?.meta?.sourcePath ?? null,
      this.comparePaths.value,
      items,
      count,
    );
    this.comparePaths.value = paths;
    await Promise.all(
      paths
        .filter((p) => !this.comparePreviews.value[p])
        .map((p) => this.loadComparePreview(p, edge)),
    );
  }

  // Compares the photos chosen in the session browser, in the order chosen: the first opens as
  // the current photo and the others fill the slots after it.
  async compareSelection(paths: string[], mode: Exclude<ViewportMode, "single">): Promise<void> {
    if (paths.length === 0) return;
    await this.openImagePath(paths[0], "develop");
    if (this.frame.value?.meta?.sourcePath !== paths[0]) return;
    this.comparePaths.value = paths;
    await this.setViewportMode(mode);
  }

  // Puts a photo into a compare slot.
  async setCompareSlot(index: number, path: string): Promise<void> {
    const paths = [...this.comparePaths.value];
    paths[index] = path;
    this.comparePaths.value = paths;
    if (!this.comparePreviews.value[path]) await this.loadComparePreview(path, SLOT_EDGE);
  }

  private async loadComparePreview(path: string, maxEdge: number): Promise<void> {
    if (!this.bridge.inShell) return;
    try {
      const preview = await this.bridge.invoke<ComparePreview>("load_compare_preview", {
        path,
        maxEdge,
      });
      this.comparePreviews.value = { ...this.comparePreviews.value, [path]: preview };
    } catch {
      /* a slot without its preview shows its name only */
    }
  }

  // ---- 1:1 loupe -----------------------------------------------------------------------------

  // Shows or hides the loupe; only a photo opened from a file has full-resolution pixels.
  toggleLoupe(): void {
    const on = !this.loupe.value.on;
    if (on && !this.frame.value?.meta?.sourcePath) return;
    this.loupe.value = { ...this.loupe.value, on };
    if (on) void this.loadLoupe();
    else this.loupeView.value = null;
  }

  // Renders the loupe window at the given centre (clamped to the photo), else at its current one.
  async loadLoupe(x?: number, y?: number): Promise<void> {
    const path = this.frame.value?.meta?.sourcePath;
    if (!path || !this.bridge.inShell) return;
    const cx = Math.min(1, Math.max(0, x ?? this.loupe.value.x));
    const cy = Math.min(1, Math.max(0, y ?? this.loupe.value.y));
    this.loupe.value = { ...this.loupe.value, x: cx, y: cy };
    const epoch = this.epochValue;
    this.loupeLoading.value = true;
    try {
      const view = await this.bridge.invoke<LoupeView>("load_loupe_1to1", {
        path,
        centerX: cx,
        centerY: cy,
        viewportW: 920,
        viewportH: 620,
      });
      if (epoch === this.epochValue && this.loupe.value.on) this.loupeView.value = view;
    } catch (err) {
      this.showError(`${this.t("errors.openFailed")}: ${errorText(err)}`);
    } finally {
      this.loupeLoading.value = false;
    }
  }

  // ---- quiet refreshes -------------------------------------------------------------------------

  async refreshTimeline(): Promise<void> {
    if (!this.bridge.inShell) return;
    try {
      this.timeline.value = await this.bridge.invoke<TimelineState>("timeline_get_state");
    } catch {
      /* quiet */
    }
  }

  async refreshLayerStudio(): Promise<void> {
    if (!this.bridge.inShell) return;
    try {
      this.layerStudio.value = await this.bridge.invoke("layers_get_state");
    } catch {
      /* quiet */
    }
  }

  async refreshRecipeThumbnails(): Promise<void> {
    if (!this.bridge.inShell) return;
    try {
      const thumbs = await this.bridge.invoke<Record<string, string>>("render_recipe_thumbnails");
      if (thumbs && typeof thumbs === "object") this.recipeThumbnails.value = thumbs;
    } catch {
      /* quiet */
    }
  }

  // ---- preferences ----------------------------------------------------------------------------

  setLanguage(language: string, broadcast = true): void {
    if (!isLanguage(language)) return;
    this.language.value = language;
    if (broadcast) this.broadcast({ language });
  }

  setGlassOpacity(value: number, broadcast = true): void {
    this.glassOpacity.value = value;
    applyGlassTheme(value);
    if (broadcast) this.broadcast({ glassOpacity: value });
  }

  setChildSafeMode(on: boolean, broadcast = true): void {
    this.childSafeMode.value = on;
    if (broadcast) this.broadcast({ childSafeMode: on });
  }

  private broadcast(prefs: Record<string, unknown>): void {
    if (!this.bridge.inShell) return;
    this.bridge.invoke("broadcast_ui_preferences", { payload: prefs }).catch(() => {});
  }

  async setEngineMode(mode: "pure_math" | "local_ai_offline"): Promise<void> {
    if (!this.bridge.inShell) {
      this.engineMode.value = mode;
      return;
    }
    try {
      const report = await this.bridge.invoke<Diagnostics>("set_engine_mode", { mode });
      batch(() => {
        this.diagnostics.value = report;
        this.engineMode.value = typeof report.activeMode === "string" ? report.activeMode : mode;
        if (this.engineMode.value === "pure_math") this.forgetAiAnalysis();
      });
    } catch (err) {
      this.showError(errorText(err));
    }
  }

  // ---- AI module manager ----------------------------------------------------------------------

  private applyAiStatus(s: { runtime?: unknown; modules?: unknown[] } | null | undefined): void {
    if (!s) return;
    batch(() => {
      this.aiRuntime.value = s.runtime ?? null;
      this.aiModules.value = Array.isArray(s.modules) ? s.modules : [];
    });
  }

  // Opening the manager refreshes the status; in local_ai_offline mode the worker is started.
  async openAiManager(): Promise<void> {
    this.aiManagerOpen.value = true;
    await this.refreshAiStatus();
  }

  async refreshAiStatus(): Promise<void> {
    if (!this.bridge.inShell) return;
    try {
      const ensureWorker = this.engineMode.value === "local_ai_offline";
      this.applyAiStatus(await this.bridge.invoke("get_ai_status_and_modules", { ensureWorker }));
    } catch (err) {
      this.showError(errorText(err));
    }
  }

  async clearAiMaskCache(): Promise<void> {
    if (!this.bridge.inShell) return;
    try {
      const r = await this.bridge.invoke<{ runtime?: unknown }>("clear_ai_mask_cache", {});
      this.aiRuntime.value = r.runtime ?? this.aiRuntime.value;
    } catch (err) {
      this.showError(errorText(err));
    }
  }

  // One module command; `busy` is the module (or "*" for all) whose row shows the work. The
  // commands that change modules are followed by a fresh diagnostics report.
  async aiModuleCommand(cmd: string, args: Record<string, unknown>, busy: string): Promise<void> {
    if (!this.bridge.inShell || this.aiBusyModule.value !== null) return;
    this.aiBusyModule.value = busy;
    try {
      const answer = await this.bridge.invoke<{
        runtime?: unknown;
        modules?: unknown[];
        verified?: { id?: string; status?: string };
      }>(cmd, args);
      this.applyAiStatus(answer);
      if (cmd === "verify_ai_module_sha256") {
        const v = answer.verified;
        this.aiVerifyNotice.value =
          v && typeof v.id === "string" && typeof v.status === "string"
            ? { id: v.id, status: v.status }
            : null;
      } else {
        this.aiVerifyNotice.value = null;
        const report = await this.bridge.invoke<Diagnostics>("get_diagnostics", {});
        this.diagnostics.value = report;
      }
    } catch (err) {
      this.showError(errorText(err));
    } finally {
      this.aiBusyModule.value = null;
    }
  }

  installAiModule(moduleId: string): Promise<void> {
    return this.aiModuleCommand("install_ai_module_builtin", { moduleId }, moduleId);
  }
  installAllAiModules(): Promise<void> {
    return this.aiModuleCommand("install_all_stage4_ai_modules", {}, "*");
  }
  async importAiModule(moduleId: string): Promise<void> {
    // The path picker falls back to a typed path where the shell has no native chooser.
    const sourcePath = await this.paths.open({
      filters: [{ name: "ONNX Neural Network Model (.onnx)", extensions: ["onnx"] }],
    });
    if (typeof sourcePath !== "string") return;
    await this.aiModuleCommand("install_ai_module_from_file", { moduleId, sourcePath }, moduleId);
  }
  verifyAiModule(moduleId: string): Promise<void> {
    return this.aiModuleCommand("verify_ai_module_sha256", { moduleId }, moduleId);
  }
  setAiModuleEnabled(moduleId: string, enabled: boolean): Promise<void> {
    return this.aiModuleCommand("set_ai_module_enabled", { moduleId, enabled }, moduleId);
  }
  uninstallAiModule(moduleId: string): Promise<void> {
    return this.aiModuleCommand("uninstall_ai_module", { moduleId }, moduleId);
  }

  // ---- panels and layouts -----------------------------------------------------------------------

  markDetached(id: string, detached: boolean): void {
    if (!id) return;
    const list = this.detachedPanels.value;
    if (detached && !list.includes(id)) this.detachedPanels.value = [...list, id];
    if (!detached && list.includes(id)) this.detachedPanels.value = list.filter((p) => p !== id);
  }

  isDetached(id: string): boolean {
    return this.detachedPanels.value.includes(id);
  }

  async detachPanel(id: string): Promise<void> {
    const info = panelInfo(id);
    if (!info) return;
    if (!this.bridge.inShell) {
      this.markDetached(id, true);
      return;
    }
    try {
      await this.bridge.invoke("detach_panel", {
        panelId: id,
        title: this.t(info.titleKey),
        width: info.width,
        height: info.height,
        lang: this.language.value,
        glassOpacity: this.glassOpacity.value,
      });
      this.markDetached(id, true);
    } catch (err) {
      this.showError(errorText(err));
    }
  }

  async redockPanel(id: string): Promise<void> {
    if (!this.bridge.inShell) {
      this.markDetached(id, false);
      return;
    }
    const ownWindow = this.detached === id;
    try {
      await this.bridge.invoke("redock_panel", { panelId: id });
      this.markDetached(id, false);
    } catch (err) {
      // The studio closes a panel's own window as it docks the panel, and may drop this page's
      // connection before the answer arrives: that is the docking, not a failure.
      if (!(ownWindow && isConnectionClosed(err))) {
        this.showError(errorText(err));
        return;
      }
    }
    // A page the studio cannot close itself (a browser tab) closes when its panel goes home.
    if (ownWindow && typeof window !== "undefined") window.close();
  }

  setLeftWidth(v: number): void {
    this.leftWidth.value = clamp(v, LIMITS.left);
  }
  setRightWidth(v: number): void {
    this.rightWidth.value = clamp(v, LIMITS.right);
  }
  setBottomHeight(v: number): void {
    this.bottomHeight.value = clamp(v, LIMITS.bottom);
  }

  applyLayout(layout: LayoutPreset): void {
    batch(() => {
      if (layout.leftWidth != null) this.leftWidth.value = layout.leftWidth;
      if (layout.rightWidth != null) this.rightWidth.value = layout.rightWidth;
      if (layout.bottomHeight != null) this.bottomHeight.value = layout.bottomHeight;
      if (layout.leftCollapsed != null) this.leftCollapsed.value = layout.leftCollapsed;
      if (layout.rightCollapsed != null) this.rightCollapsed.value = layout.rightCollapsed;
      if (layout.bottomCollapsed != null) this.bottomCollapsed.value = layout.bottomCollapsed;
      if (layout.glassOpacity != null && layout.glassOpacity > 0)
        this.setGlassOpacity(layout.glassOpacity, false);
    });
  }

  applyBuiltinLayout(nameKey: string): void {
    const found = BUILTIN_LAYOUTS.find((l) => l.nameKey === nameKey);
    if (found) this.applyLayout(found.layout);
  }

  async saveCurrentWorkspace(): Promise<void> {
    const preset: WorkspacePreset = {
      id: `custom-${this.now()}`,
      name: `Studio ${this.savedWorkspaces.value.length + 1}`,
      leftWidth: this.leftWidth.value,
      rightWidth: this.rightWidth.value,
      bottomHeight: this.bottomHeight.value,
      leftCollapsed: this.leftCollapsed.value,
      rightCollapsed: this.rightCollapsed.value,
      bottomCollapsed: this.bottomCollapsed.value,
      glassOpacity: this.glassOpacity.value,
    };
    if (!this.bridge.inShell) {
      this.savedWorkspaces.value = [...this.savedWorkspaces.value, preset];
      return;
    }
    try {
      this.savedWorkspaces.value = await this.bridge.invoke<WorkspacePreset[]>(
        "save_workspace_preset",
        { preset },
      );
    } catch (err) {
      this.showError(errorText(err));
    }
  }

  setActiveNav(view: ViewId): void {
    batch(() => {
      this.activeNav.value = view;
      this.activeCanvasTool.value = "pan";
      this.eyedropper.value = false;
    });
    if (view === "browse") void this.refreshSessionFolder(true);
  }

  // ---- recipes ------------------------------------------------------------------------------

  recipeName(recipe: Recipe): string {
    return recipeDisplayName(recipe, this.language.value, this.t);
  }

  async applyRecipe(recipe: Recipe, intensity?: number): Promise<void> {
    const level = intensity ?? this.recipeIntensity.value;
    batch(() => {
      this.activeRecipeId.value = recipe.id;
      this.recipeIntensity.value = level;
      this.compareSection.value = "all";
    });
    if (!this.frame.value) await this.loadDemoImage();
    if (recipe.childSafe) this.setChildSafeMode(true);
    const blended = blendRecipe(recipe.adjustments ?? {}, this.adjustments.value, level);
    await this.updateAdjustments(blended, `1-Click: ${this.recipeName(recipe)}`, "all");
  }

  // Saves the current settings as a custom recipe; the answer is the whole new list.
  async saveCustomRecipe(name: string, category: string): Promise<boolean> {
    const trimmed = name.trim();
    if (!trimmed || !this.bridge.inShell) return false;
    try {
      this.recipes.value = await this.bridge.invoke<Recipe[]>("save_custom_one_click_recipe", {
        name: trimmed,
        category,
        childSafe: this.childSafeMode.value,
        adjustments: this.adjustments.value,
      });
      void this.refreshRecipeThumbnails();
      return true;
    } catch (err) {
      this.showError(errorText(err));
      return false;
    }
  }

  async deleteCustomRecipe(recipeId: string): Promise<void> {
    if (!this.bridge.inShell) return;
    try {
      this.recipes.value = await this.bridge.invoke<Recipe[]>("delete_custom_one_click_recipe", {
        recipeId,
      });
      if (this.activeRecipeId.value === recipeId) this.activeRecipeId.value = null;
    } catch (err) {
      this.showError(errorText(err));
    }
  }

  // The intensity slider: each move re-blends the active recipe over the current settings as a
  // live preview; the value where the drag ends commits.
  async setRecipeIntensity(level: number, commit: boolean): Promise<void> {
    this.recipeIntensity.value = level;
    const recipe = this.recipes.value.find((r) => r.id === this.activeRecipeId.value);
    if (!recipe || !this.frame.value) return;
    const blended = blendRecipe(recipe.adjustments ?? {}, this.adjustments.value, level);
    const label = commit ? `1-Click ${level}%: ${this.recipeName(recipe)}` : null;
    await this.updateAdjustments(blended, label, "all");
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
