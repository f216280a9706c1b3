// The 1:1 loupe: a window of the photo at full resolution (one photo pixel to one screen pixel),
// with a minimap of the whole photo whose click moves the window. Dragging the window pans it.
import { useRef } from "preact/hooks";
import { useStore } from "./context";

export function LoupePane() {
  const store = useStore();
  const t = store.t;
  const view = store.loupeView.value;
  const frame = store.frame.value;
  const mini = useRef<HTMLDivElement>(null);
  if (!frame) return null;
  const showBefore = store.showOriginal.value;

  const onMinimap = (e: MouseEvent) => {
    const r = mini.current!.getBoundingClientRect();
    void store.loadLoupe((e.clientX - r.left) / r.width, (e.clientY - r.top) / r.height);
  };
  // A drag of the window moves its centre by as many photo pixels as the pointer moved.
  const onDrag = (e: PointerEvent) => {
    if (e.button !== 0 || !view) return;
    e.preventDefault();
    e.stopPropagation();
    const img = (e.currentTarget as HTMLElement).querySelector("img");
    const scale = img ? view.cropWidth / Math.max(1, img.getBoundingClientRect().width) : 1;
    const start = { x: e.clientX, y: e.clientY };
    const up = (ev: PointerEvent) => {
      window.removeEventListener("pointerup", up);
      const dx = ((start.x - ev.clientX) * scale) / view.fullWidth;
      const dy = ((start.y - ev.clientY) * scale) / view.fullHeight;
      if (Math.abs(dx) + Math.abs(dy) > 0.0005)
        void store.loadLoupe(store.loupe.value.x + dx, store.loupe.value.y + dy);
    };
    window.addEventListener("pointerup", up);
  };
  const rect = view
    ? {
        left: `${(view.cropX / view.fullWidth) * 100}%`,
        top: `${(view.cropY / view.fullHeight) * 100}%`,
        width: `${(view.cropWidth / view.fullWidth) * 100}%`,
        height: `${(view.cropHeight / view.fullHeight) * 100}%`,
      }
    : null;
  return (
    <div class="loupe" data-testid="loupe">
      <div
        class="loupe-window"
        onPointerDown={onDrag}
        style={
          view
            ? {
                aspectRatio: `${view.cropWidth} / ${view.cropHeight}`,
                maxWidth: `${view.cropWidth}px`,
              }
            : undefined
        }
      >
        {view ? (
          <img
            data-testid="loupe-image"
            src={showBefore ? view.beforeDataUrl : view.afterDataUrl}
            alt=""
            draggable={false}
          />
        ) : (
          <div class="loupe-empty">{t("viewport.loadingLoupe")}</div>
        )}
        <span class="corner-tag" style={{ left: "10px" }}>
          {showBefore ? t("viewport.modeOriginal") : t("viewport.loupe1to1")}
        </span>
        {store.loupeLoading.value && (
          <span class="loupe-loading">{t("viewport.loadingLoupe")}</span>
        )}
      </div>
      <div class="loupe-minimap glass" title={t("viewport.loupeMinimapHint")}>
        <div class="mini-photo" ref={mini} data-testid="loupe-minimap" onClick={onMinimap}>
          <img src={frame.afterDataUrl} alt="" draggable={false} />
          {rect && <span class="mini-rect" style={rect} />}
        </div>
        <div class="mini-hint">{t("viewport.loupeMinimapHint")}</div>
        {view && (
          <div class="mini-info">
            {view.cropWidth}×{view.cropHeight} @ {view.cropX},{view.cropY} ·{" "}
            {Math.round(view.renderMs)} ms
          </div>
        )}
      </div>
    </div>
  );
}
