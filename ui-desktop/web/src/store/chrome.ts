// The frame of a window around the photo: the view shown, the panels with their sizes and the
// panels detached into windows of their own, the saved workspaces and the open dialogs.
import { batch, signal } from "@preact/signals";
import { errorText, isConnectionClosed } from "../bridge";
import { BUILTIN_LAYOUTS, clamp, LIMITS, panelInfo, type LayoutPreset } from "./panels";
import type { StudioStore, ViewId } from "./store";
import type { WorkspacePreset } from "./types";

// The panels whose sub-tabs the store keeps, so that the tool search can turn to a tool's tab.
export type SubTabPanel =
  "develop" | "portrait" | "postureBg" | "layers" | "proLab" | "looks" | "merge";
export type SubTabs = Partial<Record<SubTabPanel, string>>;

export class AppChrome {
  readonly activeNav = signal<ViewId>("develop");
  readonly leftWidth = signal(282);
  readonly rightWidth = signal(362);
  readonly bottomHeight = signal(114);
  readonly leftCollapsed = signal(false);
  readonly rightCollapsed = signal(false);
  readonly bottomCollapsed = signal(false);
  readonly detachedPanels = signal<string[]>([]);
  readonly savedWorkspaces = signal<WorkspacePreset[]>([]);
  readonly spotlightOpen = signal(false);
  readonly guideOpen = signal(false);
  readonly settingsOpen = signal(false);
  readonly isMaximized = signal(false);
  // The sub-tab chosen in each panel (none yet: the panel's own first one).
  readonly subTabs = signal<SubTabs>({});
  // A section the tool search asked to show: every section of that id opens.
  readonly revealedSection = signal<{ id: string; at: number } | null>(null);

  // The window's own operations (the title bar's buttons and drag area).
  minimizeWindow(this: StudioStore): void {
    this.bridge.window.minimize();
  }

  closeWindow(this: StudioStore): void {
    this.bridge.window.close();
  }

  startWindowDrag(this: StudioStore): void {
    this.bridge.window.startDragging();
  }

  toggleMaximizeWindow(this: StudioStore): void {
    this.bridge.window.toggleMaximize();
    void this.refreshMaximized();
  }

  async refreshMaximized(this: StudioStore): Promise<void> {
    this.isMaximized.value = await this.bridge.window.isMaximized();
  }

  // Follows the window for the life of the main window's page: files dropped on it (`dragging`
  // tells whether files hover over it; the first dropped path opens), its maximised state, and
  // a quiet refresh of the open session folder whenever it gains focus. Returns the unsubscribe.
  followWindow(this: StudioStore, dragging: (over: boolean) => void): () => void {
    const offDrop = this.bridge.window.onFileDrop((e) => {
      if (e.kind === "over") dragging(true);
      else {
        dragging(false);
        if (e.kind === "drop" && e.paths.length > 0) void this.openDroppedPath(e.paths[0]);
      }
    });
    void this.refreshMaximized();
    const offResize = this.bridge.window.onResized(() => void this.refreshMaximized());
    const onFocus = () => void this.refreshSessionFolder(true);
    window.addEventListener("focus", onFocus);
    return () => {
      offDrop();
      offResize();
      window.removeEventListener("focus", onFocus);
    };
  }

  setActiveNav(this: StudioStore, view: ViewId): void {
    batch(() => {
      this.activeNav.value = view;
      this.activeCanvasTool.value = "pan";
      this.eyedropper.value = false;
    });
    if (view === "browse") void this.refreshSessionFolder(true);
  }

  setSubTab(this: StudioStore, panel: SubTabPanel, tab: string): void {
    if (this.subTabs.value[panel] !== tab)
      this.subTabs.value = { ...this.subTabs.value, [panel]: tab };
  }

  markDetached(this: StudioStore, id: string, detached: boolean): void {
    if (!id) return;
    const list = this.detachedPanels.value;
    if (detached && !list.includes(id)) this.detachedPanels.value = [...list, id];
    if (!detached && list.includes(id)) this.detachedPanels.value = list.filter((p) => p !== id);
  }

  isDetached(this: StudioStore, id: string): boolean {
    return this.detachedPanels.value.includes(id);
  }

  async detachPanel(this: StudioStore, id: string): Promise<void> {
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

  async redockPanel(this: StudioStore, id: string): Promise<void> {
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

  setLeftWidth(this: StudioStore, v: number): void {
    this.leftWidth.value = clamp(v, LIMITS.left);
  }

  setRightWidth(this: StudioStore, v: number): void {
    this.rightWidth.value = clamp(v, LIMITS.right);
  }

  setBottomHeight(this: StudioStore, v: number): void {
    this.bottomHeight.value = clamp(v, LIMITS.bottom);
  }

  applyLayout(this: StudioStore, layout: LayoutPreset): void {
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

  applyBuiltinLayout(this: StudioStore, nameKey: string): void {
    const found = BUILTIN_LAYOUTS.find((l) => l.nameKey === nameKey);
    if (found) this.applyLayout(found.layout);
  }

  async saveCurrentWorkspace(this: StudioStore): Promise<void> {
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
      this.savedWorkspaces.value = await this.bridge.invoke("save_workspace_preset", { preset });
    } catch (err) {
      this.showError(errorText(err));
    }
  }
}
