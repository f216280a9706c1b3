// Colour grading wheels for shadows, midtones and highlights: the puck's angle is the tint's hue,
// its distance from the centre the tint's strength; the slider below moves the range's brightness.
import { useRef } from "preact/hooks";
import { useStore } from "../context";
import { declaredRange, Slider } from "../common";
import { SLIDERS, type ColorWheel } from "../../generated/settings";
import { recordOf, SectionShell } from "./controls";

type Wheel = "shadows" | "midtones" | "highlights";
const WHEELS: readonly Wheel[] = ["shadows", "midtones", "highlights"];
const round1 = (v: number) => Math.round(v * 10) / 10;

// The hue (0..360, 0 at the top, clockwise) and saturation (0..100) of a pointer at (dx, dy) from
// the centre of a wheel of radius r.
export function wheelValue(dx: number, dy: number, r: number): { hue: number; saturation: number } {
  const dist = Math.min(1, Math.hypot(dx, dy) / r);
  // At the centre there is no direction: no tint, hue left at 0.
  if (dist < 1e-3) return { hue: 0, saturation: 0 };
  let hue = (Math.atan2(dx, -dy) * 180) / Math.PI;
  if (hue < 0) hue += 360;
  return { hue: round1(hue % 360), saturation: round1(dist * 100) };
}

function WheelPad({ wheel }: { wheel: Wheel }) {
  const store = useStore();
  const pad = useRef<HTMLDivElement>(null);
  const w = recordOf(store.adjustments.value, "colorWheels")[wheel];
  const label =
    wheel === "shadows"
      ? "develop.shadows"
      : wheel === "midtones"
        ? "develop.midtones"
        : "develop.highlights";
  const send = (patch: Partial<ColorWheel>, commit: boolean) => {
    const all = recordOf(store.adjustments.value, "colorWheels");
    void store.updateAdjustments(
      { colorWheels: { ...all, [wheel]: { ...all[wheel], ...patch } } },
      commit ? `Color Wheel ${wheel[0].toUpperCase()}${wheel.slice(1)}` : null,
    );
  };
  const at = (e: PointerEvent) => {
    const r = pad.current!.getBoundingClientRect();
    return wheelValue(
      e.clientX - (r.left + r.width / 2),
      e.clientY - (r.top + r.height / 2),
      r.width / 2,
    );
  };
  const onDown = (e: PointerEvent) => {
    if (e.button !== 0 || !store.frame.value) return;
    e.preventDefault();
    let last = at(e);
    send(last, false);
    const move = (ev: PointerEvent) => {
      last = at(ev);
      send(last, false);
    };
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
      send(last, true);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  const angle = ((w?.hue ?? 0) * Math.PI) / 180;
  const dist = Math.min(1, (w?.saturation ?? 0) / 100);
  const px = 50 + Math.sin(angle) * dist * 50;
  const py = 50 - Math.cos(angle) * dist * 50;
  return (
    <div class="wheel-cell" data-wheel={wheel}>
      <div class="wheel-name">{store.t(label)}</div>
      <div
        class="wheel-pad"
        ref={pad}
        onPointerDown={onDown}
        onDblClick={() => send({ hue: 0, saturation: 0 }, true)}
      >
        <span class="wheel-puck" style={{ left: `${px}%`, top: `${py}%` }} />
      </div>
      <Slider
        id={`colorWheels.${wheel}.luminance`}
        label={store.t(SLIDERS.ColorWheel.luminance.labelKey)}
        value={w?.luminance ?? SLIDERS.ColorWheel.luminance.default}
        {...declaredRange(SLIDERS.ColorWheel.luminance)}
        defaultValue={SLIDERS.ColorWheel.luminance.default}
        onInput={(v) => send({ luminance: v }, false)}
        onCommit={(v) => send({ luminance: v }, true)}
      />
    </div>
  );
}

export function ColorWheels() {
  return (
    <SectionShell id="color_wheels" titleKey="develop.sectionColorWheels">
      <div class="wheels" data-testid="color-wheels">
        {WHEELS.map((w) => (
          <WheelPad wheel={w} />
        ))}
      </div>
    </SectionShell>
  );
}
