// The photo on the stage: the rendered picture at its place and size, the before/after split with
// its draggable line, and the overlays of the tools drawn over it.
import type { Ref } from "preact";
import { useState } from "preact/hooks";
import { AiOverlay } from "../AiOverlay";
import { CanvasOverlay } from "../CanvasOverlay";
import { useStore } from "../context";
import { CropOverlay, cropTurn } from "../CropOverlay";
import { LayerCanvas } from "../layers/LayerCanvas";
import { PrintCornersOverlay } from "../prolab/PrintCorners";
import { PuppetPinsOverlay } from "../prolab/PuppetPins";
import { UprightGuidesOverlay } from "../prolab/UprightGuides";
import type { PreviewFrame } from "../../store/types";
import { dragWithPointer, type ViewportGeometry } from "./geometry";
import { ShownPicture } from "./pictures";

// The before/after split: whether it is shown and where its line stands (0..1 across or down).
export interface SplitView {
  on: boolean;
  pos: number;
  set: (on: boolean) => void;
  setPos: (pos: number) => void;
}

export function useSplitView(): SplitView {
  const [on, set] = useState(false);
  const [pos, setPos] = useState(0.5);
  return { on, pos, set, setPos };
}

function SplitBefore({ frame, split }: { frame: PreviewFrame; split: SplitView }) {
  const store = useStore();
  const t = store.t;
  const horizontal = store.splitView.value === "horizontal";
  const onLineDown = (e: PointerEvent) => {
    e.stopPropagation();
    const frameEl = (e.currentTarget as HTMLElement).parentElement!;
    dragWithPointer((ev) => {
      const r = frameEl.getBoundingClientRect();
      const f = horizontal ? (ev.clientY - r.top) / r.height : (ev.clientX - r.left) / r.width;
      split.setPos(Math.min(1, Math.max(0, f)));
    });
  };
  const pos = split.pos;
  return (
    <>
      <div
        class="before"
        data-testid="split-before"
        style={{
          clipPath: horizontal
            ? `inset(0 0 ${(1 - pos) * 100}% 0)`
            : `inset(0 ${(1 - pos) * 100}% 0 0)`,
        }}
      >
        <img src={frame.beforeDataUrl} alt="" draggable={false} />
      </div>
      <div
        class={`split-line ${horizontal ? "horizontal" : ""}`}
        style={
          horizontal ? { top: `calc(${pos * 100}% - 1px)` } : { left: `calc(${pos * 100}% - 1px)` }
        }
        onPointerDown={onLineDown}
        onDblClick={() => split.setPos(0.5)}
        title={t("viewport.resetSplit")}
      />
      <span class="corner-tag" style={{ left: "10px" }}>
        {store.compareSection.value === "all"
          ? t("viewport.beforeOriginal")
          : t("viewport.beforeTool")}
      </span>
      <span
        class="corner-tag"
        style={horizontal ? { left: "10px", top: "auto", bottom: "10px" } : { right: "10px" }}
      >
        {t("viewport.afterZavren")}
      </span>
    </>
  );
}

export function PhotoFrame(props: {
  frame: PreviewFrame;
  view: ViewportGeometry;
  split: SplitView;
  // The picture shown (the after picture, or the original while it is flashed).
  picture: string;
  // The picture the page waits for, drawn on the canvas as soon as it arrives decoded.
  next: string;
  filter?: string;
  hidden: boolean;
  imgRef: Ref<HTMLImageElement>;
}) {
  const store = useStore();
  const t = store.t;
  const { frame, view } = props;
  const original = store.showOriginal.value;
  return (
    <div
      class={`photo-frame ${store.cropOpen.value ? "turning" : ""}`}
      data-working-width={view.w}
      data-working-height={view.h}
      hidden={props.hidden}
      style={{
        width: `${view.dw}px`,
        height: `${view.dh}px`,
        transform: `translate(${view.pan.x}px, ${view.pan.y}px)`,
        // While cropping, the photo turns inside its frame by the straighten angle.
        ...(store.cropOpen.value ? { "--turn": `${cropTurn()}deg` } : {}),
      }}
    >
      <ShownPicture
        url={props.picture}
        next={props.next}
        alt={frame.meta?.filename ?? ""}
        filter={props.filter}
        width={view.dw}
        height={view.dh}
        imgRef={props.imgRef}
        onLoad={(img) => {
          if (!store.showOriginal.value) view.noteNatural(img);
        }}
      />
      {props.split.on && !original && <SplitBefore frame={frame} split={props.split} />}
      {!original && !store.cropOpen.value && <AiOverlay />}
      {!original && <CanvasOverlay />}
      {!original && <LayerCanvas />}
      <CropOverlay />
      <UprightGuidesOverlay />
      {!original && <PuppetPinsOverlay />}
      {!original && <PrintCornersOverlay />}
      {original && (
        <span class="corner-tag" style={{ left: "10px" }}>
          {t("viewport.modeOriginal")}
        </span>
      )}
    </div>
  );
}
