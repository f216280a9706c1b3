// The tone-curve editor: one curve per channel, points dragged with the pointer. A press on the
// curve area away from a point adds one there; a double click on an inner point removes it.
import { useRef, useState } from "preact/hooks";
import { useStore } from "../context";
import {
  CURVE_CHANNELS,
  hitPoint,
  insertPoint,
  isIdentity,
  movePoint,
  preparePoints,
  removePoint,
  sampleCurve,
  type CurveChannel,
  type CurvePoint,
} from "../../store/curve";
import { Choice, recordOf, SectionShell } from "./controls";

const SIZE = 256;
const CHANNEL_LABEL: Record<CurveChannel, string> = { rgb: "RGB", red: "R", green: "G", blue: "B" };
const CHANNEL_COLOUR: Record<CurveChannel, string> = {
  rgb: "#e8e2d6",
  red: "#ec685c",
  green: "#5cce86",
  blue: "#6896f4",
};

export function ToneCurveEditor() {
  const store = useStore();
  const t = store.t;
  const [channel, setChannel] = useState<CurveChannel>("rgb");
  const [drag, setDrag] = useState<number | null>(null);
  const svg = useRef<SVGSVGElement>(null);
  const curves = recordOf(store.adjustments.value, "toneCurves");
  const points = preparePoints(curves[channel]);
  const hist = store.frame.value?.histogram;

  const toCurve = (e: PointerEvent): [number, number] => {
    const r = svg.current!.getBoundingClientRect();
    return [(e.clientX - r.left) / r.width, 1 - (e.clientY - r.top) / r.height];
  };
  const send = (next: CurvePoint[], commit: boolean) => {
    const current = recordOf(store.adjustments.value, "toneCurves");
    void store.updateAdjustments(
      { toneCurves: { ...current, [channel]: next } },
      commit ? "Tone Curve" : null,
    );
  };

  const onDown = (e: PointerEvent) => {
    if (e.button !== 0 || !store.frame.value) return;
    e.preventDefault();
    const [x, y] = toCurve(e);
    let index = hitPoint(points, x, y, 0.045);
    let working = points;
    if (index < 0) {
      const added = insertPoint(points, x, y);
      if (!added) return;
      working = added.points;
      index = added.index;
      send(working, false);
    }
    setDrag(index);
    (e.currentTarget as Element).setPointerCapture?.(e.pointerId);
    let moved = index >= 0 && working !== points;
    const move = (ev: PointerEvent) => {
      const [mx, my] = toCurve(ev);
      working = movePoint(working, index, mx, my);
      moved = true;
      send(working, false);
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      setDrag(null);
      if (moved) send(working, true);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };

  const onDouble = (e: MouseEvent) => {
    const [x, y] = toCurve(e as PointerEvent);
    const index = hitPoint(points, x, y, 0.045);
    if (index > 0 && index < points.length - 1) send(removePoint(points, index), true);
  };

  const pathOf = (pts: CurvePoint[]) =>
    sampleCurve(pts, 129)
      .map(
        (v, i) =>
          `${i === 0 ? "M" : "L"}${((i / 128) * SIZE).toFixed(1)},${((1 - v) * SIZE).toFixed(1)}`,
      )
      .join(" ");
  const path = pathOf(points);
  // The other channels' shaped curves stay in sight, faintly.
  const others = CURVE_CHANNELS.filter(
    (c) => c !== channel && !isIdentity(preparePoints(curves[c])),
  );
  const histValues = hist
    ? channel === "rgb"
      ? hist.luma
      : channel === "red"
        ? hist.r
        : channel === "green"
          ? hist.g
          : hist.b
    : null;
  const histPath = histValues?.length
    ? `M0,${SIZE} ` +
      histValues
        .map(
          (v, i) =>
            `L${((i / Math.max(1, histValues.length - 1)) * SIZE).toFixed(1)},${(SIZE - Math.min(1, Math.max(0, v)) * SIZE * 0.9).toFixed(1)}`,
        )
        .join(" ") +
      ` L${SIZE},${SIZE} Z`
    : null;

  return (
    <SectionShell id="tone_curve" titleKey="develop.sectionToneCurve">
      <Choice
        name="curve-channel"
        value={channel}
        options={CURVE_CHANNELS.map((c) => ({
          id: c,
          label: <span style={{ color: CHANNEL_COLOUR[c] }}>{CHANNEL_LABEL[c]}</span>,
        }))}
        onChange={setChannel}
      />
      <svg
        ref={svg}
        class="curve-editor"
        data-testid="tone-curve"
        data-channel={channel}
        viewBox={`0 0 ${SIZE} ${SIZE}`}
        onPointerDown={onDown}
        onDblClick={onDouble}
      >
        {histPath && <path d={histPath} fill="rgba(255,255,255,.06)" />}
        {[1, 2, 3].map((i) => (
          <g>
            <line x1={(i * SIZE) / 4} y1="0" x2={(i * SIZE) / 4} y2={SIZE} class="grid" />
            <line x1="0" y1={(i * SIZE) / 4} x2={SIZE} y2={(i * SIZE) / 4} class="grid" />
          </g>
        ))}
        <line x1="0" y1={SIZE} x2={SIZE} y2="0" class="diagonal" />
        {others.map((c) => (
          <path
            d={pathOf(preparePoints(curves[c]))}
            fill="none"
            stroke={CHANNEL_COLOUR[c]}
            stroke-opacity="0.35"
            stroke-width="1"
            vector-effect="non-scaling-stroke"
          />
        ))}
        <path
          d={path}
          fill="none"
          stroke={CHANNEL_COLOUR[channel]}
          stroke-width="2"
          vector-effect="non-scaling-stroke"
        />
        {points.map(([x, y], i) => (
          <circle
            cx={x * SIZE}
            cy={(1 - y) * SIZE}
            r={drag === i ? 7 : 5.5}
            class={`curve-point ${drag === i ? "dragging" : ""}`}
            data-index={i}
          />
        ))}
      </svg>
      <div class="muted small-hint">{t("develop.curveHint")}</div>
    </SectionShell>
  );
}
