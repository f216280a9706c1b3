// The two-up and four-up compares of a window.
import { signal } from "@preact/signals";
import { COMPARE_SLOTS, compareSlots, SLOT_EDGE, type ViewportMode } from "./compare";
import { layersState, runLayerCommand } from "./layerStudio";
import type { StudioStore } from "./store";
import type { ComparePreview } from "./types";

export class CompareViews {
  // The compare views: the mode, the photos in their slots and their rendered previews by path.
  readonly viewportMode = signal<ViewportMode>("single");
  readonly comparePaths = signal<string[]>([]);
  readonly comparePreviews = signal<Record<string, ComparePreview>>({});

  // Switches between the single view and the two-up and four-up compares; a compare fills its
  // slots and loads the previews it lacks. The open photo's slot shows the live picture, so the
  // mask and selection overlays are put away first: no slot shows a guide of the editing view.
  async setViewportMode(this: StudioStore, mode: ViewportMode): Promise<void> {
    this.viewportMode.value = mode;
    if (mode === "single") return;
    const overlays: Promise<unknown>[] = [this.hideMaskOverlay()];
    if (layersState(this)?.showSelectionOverlay)
      overlays.push(runLayerCommand(this, "selection_modify", { action: "toggle_overlay" }));
    await Promise.all(overlays);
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
  async compareSelection(
    this: StudioStore,
    paths: string[],
    mode: Exclude<ViewportMode, "single">,
  ): Promise<void> {
    if (paths.length === 0) return;
    await this.openImagePath(paths[0], "develop");
    if (this.frame.value?.meta?.sourcePath !== paths[0]) return;
    this.comparePaths.value = paths;
    await this.setViewportMode(mode);
  }

  // Puts a photo into a compare slot.
  async setCompareSlot(this: StudioStore, index: number, path: string): Promise<void> {
    const paths = [...this.comparePaths.value];
    paths[index] = path;
    this.comparePaths.value = paths;
    if (!this.comparePreviews.value[path]) await this.loadComparePreview(path, SLOT_EDGE);
  }

  async loadComparePreview(this: StudioStore, path: string, maxEdge: number): Promise<void> {
    if (!this.bridge.inShell) return;
    try {
      const preview = await this.bridge.invoke("load_compare_preview", {
        path,
        maxEdge,
      });
      this.comparePreviews.value = { ...this.comparePreviews.value, [path]: preview };
    } catch {
      /* a slot without its preview shows its name only */
    }
  }
}
