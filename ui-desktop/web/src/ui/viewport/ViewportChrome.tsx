// The viewport's lines and badges around the photo: the empty stage with its open buttons, the
// photo line under the picture (name, size, zoom, how long the picture took), the pill of the
// canvas tool in use and the clipping badges.
import { ImagePlus, Sparkles, X } from "lucide-preact";
import { shownPictureKey } from "../../bridge";
import { fromCameraPreview } from "../../store/cameraPreview";
import { clippedShares, formatShare } from "../../store/clipping";
import type { OpeningPicture, PreviewFrame } from "../../store/types";
import { useStore } from "../context";
import { choosePhotoToOpen } from "../photoFiles";
import { OpeningPictureView } from "./pictures";

const TOOL_LABELS: Record<string, string> = {
  wb_eyedropper: "develop.wbPickerBanner",
  mask_brush: "masks.kindBrush",
  mask_linear: "masks.dragLinearHint",
  mask_radial: "masks.dragRadialHint",
  color_range: "masks.pickColorBtn",
  dodge_burn: "retouch.sectionDodgeBurn",
  heal_clone: "retouch.sectionHealClone",
  liquify: "liquify.sectionTitle",
  magic_erase: "aiScene.magicEraseBtn",
  matte_refine: "stage17.cutoutTitle",
  smart_brush: "stage11.activateSmartBrush",
  sel_object: "stage11.selSmart1Click",
  sel_lasso: "stage11.selLasso",
  sel_rect: "stage11.selRect",
  sel_ellipse: "stage11.selEllipse",
  sel_wand: "stage11.selWand",
};

export function EmptyStage({ opening }: { opening: OpeningPicture | null }) {
  const store = useStore();
  const t = store.t;
  if (opening) return <OpeningPictureView picture={opening} />;
  return (
    <div class="empty-state">
      <div class="glyph">
        <ImagePlus size={28} />
      </div>
      <h2>{t("viewport.emptyTitle")}</h2>
      <p>{t("viewport.emptySubtitle")}</p>
      <div class="row">
        <button class="btn primary" onClick={() => void choosePhotoToOpen(store)}>
          <ImagePlus size={14} /> {t("viewport.openFileBtn")}
        </button>
        <button class="btn" onClick={() => void store.loadDemoImage()}>
          <Sparkles size={14} /> {t("viewport.loadDemoBtn")}
        </button>
      </div>
    </div>
  );
}

export function PhotoLine(props: { frame: PreviewFrame; zoomLabel: string; shown: string }) {
  const store = useStore();
  const t = store.t;
  const { frame } = props;
  const shownWait = store.shownWait.value;
  return (
    <div class="viewport-info">
      <span>
        <b>{frame.meta?.filename}</b>
      </span>
      <span>
        {frame.meta?.width}×{frame.meta?.height}
      </span>
      {fromCameraPreview(frame.meta?.exif) && (
        <span
          class="camera-preview-tag"
          data-testid="camera-preview-tag"
          title={t("browser.cameraPreviewTip")}
        >
          {t("viewport.cameraPreviewTag")}
        </span>
      )}
      <span data-testid="zoom-level">{props.zoomLabel}</span>
      {shownWait && shownWait.key === shownPictureKey(props.shown) ? (
        <span data-testid="shown-wait">
          {t("viewport.shownIn").replace("{ms}", String(Math.round(shownWait.ms)))}
          {frame.renderMs != null &&
            frame.renderMs > 0 &&
            ` · ${t("viewport.developIn").replace("{ms}", String(Math.round(frame.renderMs)))}`}
        </span>
      ) : (
        frame.renderMs != null &&
        frame.renderMs > 0 && (
          <span>
            {t("viewport.renderTime")} {Math.round(frame.renderMs)} ms
          </span>
        )
      )}
    </div>
  );
}

export function ToolPill() {
  const store = useStore();
  const t = store.t;
  if (store.activeCanvasTool.value === "pan" || store.cropOpen.value) return null;
  return (
    <div class="tool-pill glass" data-testid="tool-pill">
      <span>{t(TOOL_LABELS[store.activeCanvasTool.value] ?? "viewport.workingBrush")}</span>
      <button
        class="icon-btn sm"
        aria-label={t("retouch.exitBrush")}
        title={t("retouch.exitBrush")}
        onClick={() => {
          store.activeCanvasTool.value = "pan";
          store.eyedropper.value = false;
        }}
      >
        <X size={12} />
      </button>
    </div>
  );
}

export function ClipBadges({ frame }: { frame: PreviewFrame }) {
  const store = useStore();
  const t = store.t;
  if (!store.clippingWarnings.value) return null;
  const clipped = clippedShares(frame.histogram);
  return (
    <div class="clip-badges">
      <span style={{ color: "#7fa7ff" }}>
        {t("viewport.clipShadows")} {formatShare(clipped.shadows)}%
      </span>
      <span style={{ color: "#ff8a7a" }}>
        {t("viewport.clipHighlights")} {formatShare(clipped.highlights)}%
      </span>
    </div>
  );
}
