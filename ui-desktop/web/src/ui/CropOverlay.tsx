// The crop tool over the photo: while it is open the photo renders uncropped, the rectangle is a
// draft moved and resized with the pointer, with the straighten slider, a grid, flip, reset,
// cancel and apply in the bar below. Only applying commits the edit.
import { signal } from "@preact/signals";
import { useEffect, useRef } from "preact/hooks";
import { Check, Ratio, Grid3x3, RotateCcw, X } from "lucide-preact";
import { useStore } from "./context";
import { declaredRange, Slider } from "./common";
import { SLIDERS, type OpticsCrop } from "../generated/settings";
import {
  aspectRatio,
  dragCrop,
  fitAspect,
  keptInside,
  type CropHandle,
  type CropRect,
} from "../store/crop";
import type { StudioStore } from "../store/store";
import { recordOf } from "./develop/controls";

type Optics = OpticsCrop;
const GRIDS = ["thirds", "fine", "none"] as const;

interface CropDraft {
  photoId: string | undefined; // the photo the draft belongs to
  saved: Optics; // the settings before the tool opened, for cancel
  rect: CropRect;
  rotation: number;
  flipped: boolean;
  grid: (typeof GRIDS)[number];
}

const draft = signal<CropDraft | null>(null);
const FULL = { cropX: 0, cropY: 0, cropW: 1, cropH: 1 };

function photoSize(store: StudioStore): { w: number; h: number } {
  return { w: store.frame.value?.meta?.width || 3, h: store.frame.value?.meta?.height || 2 };
}

// While cropping the photo renders whole and unturned; the viewport turns it on screen by the
// draft's angle (cropTurn), so the parts the turn leaves empty show as empty, and the rectangle
// is drawn as the studio will keep it, inside the turned photo.
function render(store: StudioStore) {
  void store.updateAdjustments({
    optics: { ...recordOf(store.adjustments.value, "optics"), ...FULL, rotationDeg: 0 },
  });
}

/** The angle the viewport turns the photo by while the crop tool is open, else 0. */
export function cropTurn(): number {
  return draft.value?.rotation ?? 0;
}

/** The rectangle the studio keeps for the draft: inside the turned photo. */
function keptRect(store: StudioStore, d: CropDraft): CropRect {
  const { w, h } = photoSize(store);
  return keptInside(d.rect, d.rotation, w, h);
}

function close(store: StudioStore) {
  draft.value = null;
  store.cropOpen.value = false;
}

// Opens and closes the draft with the store's crop switch.
export function useCropSession(store: StudioStore) {
  const open = store.cropOpen.value;
  useEffect(() => {
    if (open && !draft.value && store.frame.value) {
      const optics = recordOf(store.adjustments.value, "optics");
      const d: CropDraft = {
        photoId: store.frame.value.meta?.id,
        saved: { ...optics },
        rect: { x: optics.cropX, y: optics.cropY, w: optics.cropW, h: optics.cropH },
        rotation: optics.rotationDeg,
        flipped: false,
        grid: "thirds",
      };
      draft.value = d;
      void store.hideMaskOverlay();
      render(store);
    } else if (!open && draft.value) {
      // Closed from outside (a shortcut): the settings go back as they were. Another photo
      // opened meanwhile keeps its own.
      const d = draft.value;
      draft.value = null;
      if (store.frame.value && store.frame.value.meta?.id === d.photoId)
        void store.updateAdjustments({ optics: d.saved });
    }
  }, [open]);
}

export function CropOverlay() {
  const store = useStore();
  const el = useRef<HTMLDivElement>(null);
  const d = draft.value;
  if (!store.cropOpen.value || !d) return null;
  const { w: pw, h: ph } = photoSize(store);
  const aspect = String(recordOf(store.adjustments.value, "optics").cropAspect ?? "original");
  const ratio = aspectRatio(aspect, pw, ph, d.flipped);
  const onDown = (handle: CropHandle) => (e: PointerEvent) => {
    if (e.button !== 0) return;
    e.preventDefault();
    e.stopPropagation();
    const box = el.current!.getBoundingClientRect();
    // The drag starts from the rectangle on screen, the one kept inside the turned photo.
    const start = keptRect(store, d);
    const sx = e.clientX;
    const sy = e.clientY;
    const move = (ev: PointerEvent) => {
      const rect = dragCrop(
        start,
        handle,
        (ev.clientX - sx) / box.width,
        (ev.clientY - sy) / box.height,
        ratio,
        pw,
        ph,
      );
      draft.value = { ...draft.value!, rect };
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  const r = keptRect(store, d);
  const lines =
    d.grid === "thirds"
      ? [1 / 3, 2 / 3]
      : d.grid === "fine"
        ? [1, 2, 3, 4, 5].map((i) => i / 6)
        : [];
  return (
    <div
      class="crop-overlay"
      ref={el}
      data-testid="crop-overlay"
      onPointerDown={(e) => e.button === 0 && e.stopPropagation()}
    >
      <div
        class="crop-rect"
        data-testid="crop-rect"
        style={{
          left: `${r.x * 100}%`,
          top: `${r.y * 100}%`,
          width: `${r.w * 100}%`,
          height: `${r.h * 100}%`,
        }}
        onPointerDown={onDown("move")}
      >
        {lines.map((f) => (
          <>
            <span class="crop-grid v" style={{ left: `${f * 100}%` }} />
            <span class="crop-grid h" style={{ top: `${f * 100}%` }} />
          </>
        ))}
        {(["nw", "ne", "sw", "se"] as const).map((hd) => (
          <span class={`crop-handle ${hd}`} data-handle={hd} onPointerDown={onDown(hd)} />
        ))}
      </div>
    </div>
  );
}

export function CropToolbar() {
  const store = useStore();
  const t = store.t;
  const d = draft.value;
  if (!store.cropOpen.value || !d) return null;
  const { w: pw, h: ph } = photoSize(store);
  const aspect = String(recordOf(store.adjustments.value, "optics").cropAspect ?? "original");
  const setRotation = (v: number) => {
    draft.value = { ...d, rotation: v };
  };
  return (
    <div class="crop-bar glass" data-testid="crop-bar">
      <span class="crop-title">{t("crop.toolTitle")}</span>
      <div class="crop-straighten">
        <Slider
          id="crop.straighten"
          label={t("crop.straighten")}
          value={d.rotation}
          {...declaredRange(SLIDERS.OpticsCrop.rotationDeg)}
          onInput={setRotation}
          onCommit={setRotation}
        />
      </div>
      <button
        class="icon-btn sm"
        title={t("crop.flipOrientation")}
        aria-label={t("crop.flipOrientation")}
        data-action="crop-flip"
        onClick={() => {
          const flipped = !d.flipped;
          draft.value = {
            ...d,
            flipped,
            rect: fitAspect(
              { ...d.rect, w: (d.rect.h * ph) / pw, h: (d.rect.w * pw) / ph },
              aspectRatio(aspect, pw, ph, flipped),
              pw,
              ph,
            ),
          };
        }}
      >
        <Ratio size={14} />
      </button>
      <button
        class="icon-btn sm"
        title={t("crop.cycleGrid")}
        aria-label={t("crop.cycleGrid")}
        data-action="crop-grid"
        onClick={() =>
          (draft.value = { ...d, grid: GRIDS[(GRIDS.indexOf(d.grid) + 1) % GRIDS.length] })
        }
      >
        <Grid3x3 size={14} />
      </button>
      <button
        class="btn small ghost"
        data-action="crop-reset"
        onClick={() => {
          draft.value = { ...d, rect: { x: 0, y: 0, w: 1, h: 1 }, rotation: 0, flipped: false };
        }}
      >
        <RotateCcw size={13} /> {t("crop.reset")}
      </button>
      <button
        class="btn small ghost"
        data-action="crop-cancel"
        onClick={() => {
          const saved = d.saved;
          close(store);
          void store.updateAdjustments({ optics: saved });
        }}
      >
        <X size={13} /> {t("crop.cancel")}
      </button>
      <button
        class="btn small primary"
        data-action="crop-apply"
        onClick={() => {
          const r = keptRect(store, d);
          close(store);
          void store.updateAdjustments(
            {
              optics: {
                ...recordOf(store.adjustments.value, "optics"),
                rotationDeg: d.rotation,
                cropX: r.x,
                cropY: r.y,
                cropW: r.w,
                cropH: r.h,
              },
            },
            "Crop & Straighten",
          );
        }}
      >
        <Check size={13} /> {t("crop.apply")}
      </button>
    </div>
  );
}

// Re-fits the draft when the aspect choice changes while the tool is open.
export function refitCropDraft(store: StudioStore, aspect: string): void {
  const d = draft.value;
  if (!d) return;
  const { w, h } = photoSize(store);
  draft.value = { ...d, rect: fitAspect(d.rect, aspectRatio(aspect, w, h, d.flipped), w, h) };
}
