// The eight-band HSL mixer: one attribute (hue, saturation or luminance) at a time for all eight
// colour bands, each band's slider drawn over its own colour.
import { useState } from "preact/hooks";
import { declaredRange, RangeInput } from "../common";
import { useStore } from "../context";
import { SLIDERS } from "../../generated/settings";
import { hslBandName } from "../../store/localNames";
import { Choice, recordOf, SectionShell } from "./controls";

export const HSL_BANDS = [
  "red",
  "orange",
  "yellow",
  "green",
  "aqua",
  "blue",
  "purple",
  "magenta",
] as const;
type Band = (typeof HSL_BANDS)[number];
type Attr = "hue" | "saturation" | "luminance";

const BAND_HUE: Record<Band, number> = {
  red: 0,
  orange: 30,
  yellow: 58,
  green: 120,
  aqua: 180,
  blue: 225,
  purple: 270,
  magenta: 315,
};

function track(band: Band, attr: Attr): string {
  const h = BAND_HUE[band];
  if (attr === "hue")
    return `linear-gradient(90deg, hsl(${h - 30},70%,50%), hsl(${h},70%,50%), hsl(${h + 30},70%,50%))`;
  if (attr === "saturation") return `linear-gradient(90deg, hsl(${h},0%,50%), hsl(${h},85%,50%))`;
  return `linear-gradient(90deg, hsl(${h},70%,12%), hsl(${h},70%,50%), hsl(${h},70%,88%))`;
}

export function HslMixer() {
  const store = useStore();
  const t = store.t;
  const [attr, setAttr] = useState<Attr>("saturation");
  const hsl = recordOf(store.adjustments.value, "hsl") as Record<Band, Record<Attr, number>>;
  const attrLabel = t(
    attr === "hue"
      ? "develop.hslHue"
      : attr === "saturation"
        ? "develop.hslSat"
        : "develop.hslLuma",
  );
  const set = (band: Band, v: number, commit: boolean) => {
    const current = recordOf(store.adjustments.value, "hsl") as Record<Band, Record<Attr, number>>;
    const attrName = attr === "hue" ? "Hue" : attr === "saturation" ? "Saturation" : "Luminance";
    void store.updateAdjustments(
      { hsl: { ...current, [band]: { ...current[band], [attr]: v } } },
      commit ? `HSL ${band[0].toUpperCase()}${band.slice(1)} ${attrName}` : null,
    );
  };
  return (
    <SectionShell id="hsl_mixer" titleKey="develop.sectionHsl">
      <Choice
        name="hsl-attr"
        value={attr}
        options={[
          { id: "hue", label: t("develop.hslHue") },
          { id: "saturation", label: t("develop.hslSat") },
          { id: "luminance", label: t("develop.hslLuma") },
        ]}
        onChange={setAttr}
      />
      <div class="hsl-bands" data-testid="hsl-mixer">
        {HSL_BANDS.map((band) => {
          const v = Number(hsl[band]?.[attr] ?? 0);
          const name = hslBandName(band, store.language.value);
          return (
            <div class={`hsl-row ${v !== 0 ? "changed" : ""}`} data-band={band} title={name}>
              <span
                class="swatch"
                style={{ background: `hsl(${BAND_HUE[band]},70%,52%)` }}
                onDblClick={() => set(band, 0, true)}
              />
              <span class="band-name">{name}</span>
              <RangeInput
                {...declaredRange(SLIDERS.HslBand[attr])}
                value={v}
                data-key={`hsl.${band}.${attr}`}
                aria-label={`${name} ${attrLabel}`}
                style={{ "--track": track(band, attr) }}
                onInput={(x) => set(band, x, false)}
                onCommit={(x) => set(band, x, true)}
              />
              <span class="val">{v > 0 ? `+${v}` : v}</span>
            </div>
          );
        })}
      </div>
    </SectionShell>
  );
}
