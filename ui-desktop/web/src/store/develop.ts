// The develop settings of the open photo as the controls change them: every change is shown at
// once and rendered through the preview loop, the frames that come back are stored, and the
// sections of the before/after compare follow the change.
import { batch, signal } from "@preact/signals";
import { errorText, type BusyEntry, type ViewportRoom } from "../bridge";
import { isEdited } from "./adjustments";
import type { PreviewRequest } from "./previewLoop";
import { isCanvasStroke, nextCompareSection, sectionOfChange } from "./sections";
import { maskChange } from "./strokes";
import type { StudioStore } from "./store";
import type { Adjustments, DevelopSection, PreviewFrame } from "./types";

// The settings with the paths of picked files the studio answered with its kept copies: the
// studio keeps a copy of a lookup table, a camera profile or a scene background the photographer
// picked and names the copy, so later changes must name it too (the original may be moved away).
// A path the controls changed since the request was sent stays as they set it.
export function withKeptCopies(
  current: Adjustments,
  sent: Adjustments,
  answered: Adjustments,
): Adjustments {
  let out = current;
  const optics = (a: Adjustments) => a.opticsProfile;
  for (const key of ["customLutPath", "customDcpPath"] as const) {
    const was = optics(sent)[key];
    const kept = optics(answered)[key];
    if (was && kept && kept !== was && optics(out)[key] === was)
      out = { ...out, opticsProfile: { ...optics(out), [key]: kept } };
  }
  const was = sent.aiScene.bgReplaceCustomPath;
  const kept = answered.aiScene.bgReplaceCustomPath;
  if (was && kept && kept !== was && out.aiScene.bgReplaceCustomPath === was)
    out = { ...out, aiScene: { ...out.aiScene, bgReplaceCustomPath: kept } };
  return out;
}

// The canvas tools of the Masks tool, which go with it.
const MASK_TOOLS: readonly string[] = ["mask_brush", "mask_linear", "mask_radial", "color_range"];

export class Develop {
  readonly compareSection = signal<DevelopSection>("all");
  readonly lastEditedSection = signal<DevelopSection>("light_tone");
  readonly isRendering = signal(false);
  readonly showOriginal = signal(false);
  readonly clippingWarnings = signal(false);
  readonly cropOpen = signal(false);
  readonly splitView = signal<"vertical" | "horizontal">("vertical");
  // The wait the user saw for the picture on show: from the input that asked for it to the
  // picture painted (`key`: the after picture's key).
  readonly shownWait = signal<{ key: string; ms: number } | null>(null);
  // The after picture the preview loop brought last, and when its input happened.
  awaitedPicture: { url: string; askedAt: number } | null = null;
  // When the open photo was first shown: a wait is never counted from before it.
  photoShownAt = 0;

  storeFrame(this: StudioStore, frame: PreviewFrame, withAdjustments: boolean): void {
    // Another photo: the wait measured for the one before is no figure of this one.
    if (frame.meta?.id !== this.frame.value?.meta?.id) {
      this.awaitedPicture = null;
      this.shownWait.value = null;
      this.photoShownAt = performance.now();
    }
    batch(() => {
      this.frame.value = frame;
      if (withAdjustments && frame.adjustments) this.adjustments.value = frame.adjustments;
      if (frame.compareSection) this.compareSection.value = frame.compareSection;
    });
  }

  syncExternalFrame(this: StudioStore, frame: PreviewFrame): void {
    const previousId = this.frame.value?.meta?.id;
    this.storeFrame(frame, true);
    void this.refreshTimeline();
    if (frame.meta?.id !== previousId) void this.refreshRecipeThumbnails();
  }

  async sendPreview(this: StudioStore, req: PreviewRequest): Promise<PreviewFrame> {
    if (req.backdrop)
      return this.bridge.invoke("backdrops_preview_photorealistic", {
        settings: req.backdrop.settings,
      });
    return this.bridge.invoke("apply_preview_adjustments", {
      adjustments: req.adjustments,
      ...(req.commitLabel != null ? { commitLabel: req.commitLabel } : {}),
      ...(req.compareSection != null ? { compareSection: req.compareSection } : {}),
    });
  }

  onPreviewFrame(this: StudioStore, frame: PreviewFrame, req: PreviewRequest): void {
    // A backdrop the pointer has left, or that was applied meanwhile, is not shown.
    if (req.backdrop && !this.backdropHover.shows(req.backdrop.rest)) return;
    // A request that waited for the photo to open counts from when the photo was shown.
    if (req.askedAt != null)
      this.awaitedPicture = {
        url: frame.afterDataUrl,
        askedAt: Math.max(req.askedAt, this.photoShownAt),
      };
    batch(() => {
      this.frame.value = frame;
      if (frame.compareSection) this.compareSection.value = frame.compareSection;
      if (req.adjustments && frame.adjustments)
        this.adjustments.value = withKeptCopies(
          this.adjustments.value,
          req.adjustments,
          frame.adjustments,
        );
      this.markSessionEdited(frame.meta?.sourcePath ?? null, isEdited(req.adjustments));
    });
    if (req.commitLabel != null) void this.refreshTimeline();
  }

  // The mask overlay tints the picture for the Masks tool only: leaving that tool, or opening the
  // crop, hides it and puts its canvas tools away. A live change; the next committed edit keeps
  // it hidden.
  hideMaskOverlay(this: StudioStore): Promise<void> {
    const masks = this.adjustments.value.manualMasks;
    if (MASK_TOOLS.includes(this.activeCanvasTool.value)) this.activeCanvasTool.value = "pan";
    if (!masks?.showOverlay) return Promise.resolve();
    return this.updateAdjustments({ manualMasks: { ...masks, showOverlay: false } });
  }

  // The live-preview entry point of every develop control.
  updateAdjustments(
    this: StudioStore,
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
      askedAt: performance.now(),
    });
  }

  // The current frame again, for the viewport's new room (zoomed in, or grown); a preview on its
  // way brings one anyway, and an answer for a photo since left is dropped.
  async resendFrame(this: StudioStore): Promise<void> {
    if (!this.bridge.inShell || !this.frame.value || this.loop.busy) return;
    const epoch = this.epochValue;
    const frame = await this.bridge.invoke("get_current_snapshot");
    if (frame && epoch === this.epochValue && !this.loop.busy) this.storeFrame(frame, false);
  }

  // Tells the studio the viewport's room for the photo at fit (device pixels) and whether it is
  // zoomed beyond fit; then, when `needsMore` (the view needs more pixels than the shown picture
  // has), asks for the current frame again, which comes for the new room.
  async announceViewport(this: StudioStore, room: ViewportRoom, needsMore: boolean): Promise<void> {
    if (!this.bridge.announceViewport) return;
    try {
      await this.bridge.announceViewport(room);
      if (needsMore) await this.resendFrame();
    } catch {
      /* the next announcement tells it again */
    }
  }

  // Turns the photo by a quarter turn (`deltaDeg` ±90).
  async rotatePhoto(this: StudioStore, deltaDeg: number): Promise<void> {
    try {
      this.syncExternalFrame(await this.bridge.invoke("rotate_current_image", { deltaDeg }));
    } catch (err) {
      this.reportFailure(err);
    }
  }

  // The section shown alone in the before picture ("all": the whole edit).
  async compareOnly(this: StudioStore, section: DevelopSection): Promise<void> {
    this.compareSection.value = section;
    if (!this.bridge.inShell || !this.frame.value) return;
    try {
      const frame = await this.bridge.invoke("set_compare_section", { section });
      if (frame) this.syncExternalFrame(frame);
    } catch {
      /* the comparison stays marked; the next render carries it */
    }
  }

  // The white balance that neutralises the colour at a point of the photo (the eyedropper).
  async pickWhiteBalance(this: StudioStore, normX: number, normY: number): Promise<void> {
    try {
      const r = await this.bridge.invoke("pick_wb_eyedropper", { normX, normY });
      this.activeCanvasTool.value = "pan";
      this.eyedropper.value = false;
      await this.updateAdjustments({ warmth: r.warmth, tint: r.tint }, "WB Eyedropper");
    } catch (err) {
      this.showError(errorText(err));
    }
  }

  // The colour at a point of the photo becomes the active colour-range mask's target.
  async sampleMaskColor(this: StudioStore, normX: number, normY: number): Promise<void> {
    const id = this.adjustments.value.manualMasks.activeMaskId;
    if (!id) return;
    try {
      const targetRgb = await this.bridge.invoke("pick_color_range_sample", { normX, normY });
      await this.updateAdjustments(
        maskChange(this.adjustments.value, id, { targetRgb }),
        "Color Range Sample",
      );
    } catch (err) {
      this.showError(errorText(err));
    }
  }

  // The commands in flight, for the busy pill; returns the unsubscribe.
  followBusy(this: StudioStore, handler: (busy: readonly BusyEntry[]) => void): () => void {
    return this.bridge.onBusyChange(handler);
  }

  // The after picture `url` has been painted: the wait is known when the preview loop brought it.
  notePainted(this: StudioStore, url: string, key: string): void {
    const awaited = this.awaitedPicture;
    if (!awaited || awaited.url !== url) return;
    this.awaitedPicture = null;
    this.shownWait.value = { key, ms: performance.now() - awaited.askedAt };
  }
}
