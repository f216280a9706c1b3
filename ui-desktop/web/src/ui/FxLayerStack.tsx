// The effect layers of the open photo, in the order they are drawn: each can be moved, switched
// off and removed, and the selected one is placed and tuned with its sliders.
import { ChevronDown, ChevronUp, Eye, EyeOff, Layers, Shuffle, Trash2 } from "lucide-preact";
import { useStore } from "./context";
import { declaredRange, Slider } from "./common";
import { SLIDERS } from "../generated/settings";
import {
  entryName,
  MAX_FX_LAYERS,
  type FxLayer,
  type FxPreset,
  LAYER_FIELD_STEPS,
} from "../store/filtersFx";

type Field = keyof typeof LAYER_FIELD_STEPS;

// The layer's sliders as the effect-layer record declares them; placement only where the
// preset has one.
const CONTROLS: readonly { field: Field; when?: (p: FxPreset | undefined) => boolean }[] = [
  { field: "intensity" },
  { field: "posX", when: (p) => p?.hasPosition !== false },
  { field: "posY", when: (p) => p?.hasPosition !== false },
  { field: "scale" },
  { field: "angleDeg", when: (p) => p?.hasAngle !== false },
  { field: "warmth" },
];

function defaultOf(field: Field, preset: FxPreset | undefined): number {
  const defaults: Record<Field, number | undefined> = {
    intensity: preset?.defaultIntensity,
    posX: preset?.defaultPosX,
    posY: preset?.defaultPosY,
    scale: preset?.defaultScale,
    angleDeg: preset?.defaultAngleDeg,
    warmth: 0,
  };
  return defaults[field] ?? 0;
}

function LayerControls({ layer, preset }: { layer: FxLayer; preset: FxPreset | undefined }) {
  const store = useStore();
  const t = store.t;
  const fx = store.fx;
  return (
    <div class="fx-layer-controls" data-testid="fx-layer-controls">
      {CONTROLS.filter((s) => s.when?.(preset) ?? true).map((s) => (
        <Slider
          key={s.field}
          id={`filtersFx.effect.${s.field}`}
          label={t(SLIDERS.ActiveEffectLayer[s.field].labelKey)}
          value={layer[s.field]}
          {...declaredRange(SLIDERS.ActiveEffectLayer[s.field])}
          defaultValue={defaultOf(s.field, preset)}
          onInput={(v) => void fx.setLayerField(layer.uid, s.field, v, false)}
          onCommit={(v) => void fx.setLayerField(layer.uid, s.field, v, true)}
        />
      ))}
      <div class="fx-layer-seed">
        <span>
          {t("filtersFx.seed")} <code data-testid="fx-seed">{layer.seed}</code>
        </span>
        <button
          class="btn small"
          data-action="new-variation"
          onClick={() => void fx.newVariation(layer.uid)}
        >
          <Shuffle size={12} /> {t("filtersFx.randomSeedBtn")}
        </button>
        {preset && (
          <button
            class="btn small"
            data-action="stack-another"
            onClick={() => void fx.addEffect(preset, true)}
          >
            <Layers size={12} /> {t("filtersFx.stackAnotherBtn")}
          </button>
        )}
      </div>
    </div>
  );
}

export function FxLayerStack({ presets }: { presets: readonly FxPreset[] }) {
  const store = useStore();
  const t = store.t;
  const fx = store.fx;
  const language = store.language.value;
  const layers = fx.section().effects;
  const selected = layers.find((l) => l.uid === fx.selectedLayer.value) ?? null;
  const presetOf = (layer: FxLayer) => presets.find((p) => p.id === layer.effectId);
  const nameOf = (layer: FxLayer) => {
    const preset = presetOf(layer);
    return preset ? entryName(preset, language) : layer.effectId;
  };

  return (
    <div class="fx-stack" data-testid="fx-stack">
      <div class="fx-stack-head">
        <span class="looks-group-title">{t("filtersFx.activeEffectsStack")}</span>
        {layers.length > 0 && (
          <button class="btn small" data-action="clear-effects" onClick={() => fx.clearEffects()}>
            {t("filtersFx.clearAllBtn")}
          </button>
        )}
      </div>
      {layers.length === 0 && <div class="hint">{t("filtersFx.emptyStack")}</div>}
      {layers.length >= MAX_FX_LAYERS && <div class="hint">{t("filtersFx.stackFull")}</div>}
      <ol class="fx-layers">
        {layers.map((layer, i) => (
          <li
            key={layer.uid}
            class={`fx-layer ${layer.uid === selected?.uid ? "on" : ""} ${layer.enabled ? "" : "off"}`}
            data-layer={layer.uid}
            data-effect-id={layer.effectId}
          >
            <button
              class="fx-layer-name"
              data-action="select-layer"
              onClick={() => (fx.selectedLayer.value = layer.uid)}
            >
              {nameOf(layer)}
            </button>
            <button
              class="icon-btn sm"
              data-action="layer-up"
              disabled={i === 0}
              title={t("filtersFx.moveUpTip")}
              aria-label={t("filtersFx.moveUpTip")}
              onClick={() => void fx.moveLayer(layer.uid, -1)}
            >
              <ChevronUp size={13} />
            </button>
            <button
              class="icon-btn sm"
              data-action="layer-down"
              disabled={i === layers.length - 1}
              title={t("filtersFx.moveDownTip")}
              aria-label={t("filtersFx.moveDownTip")}
              onClick={() => void fx.moveLayer(layer.uid, 1)}
            >
              <ChevronDown size={13} />
            </button>
            <button
              class="icon-btn sm"
              data-action="layer-toggle"
              aria-pressed={layer.enabled}
              title={t(layer.enabled ? "filtersFx.hideEffectTip" : "filtersFx.showEffectTip")}
              aria-label={t(layer.enabled ? "filtersFx.hideEffectTip" : "filtersFx.showEffectTip")}
              onClick={() => void fx.toggleLayer(layer.uid)}
            >
              {layer.enabled ? <Eye size={13} /> : <EyeOff size={13} />}
            </button>
            <button
              class="icon-btn sm"
              data-action="layer-remove"
              title={t("filtersFx.removeEffectTip")}
              aria-label={t("filtersFx.removeEffectTip")}
              onClick={() => void fx.removeLayer(layer.uid)}
            >
              <Trash2 size={13} />
            </button>
          </li>
        ))}
      </ol>
      {selected && <LayerControls layer={selected} preset={presetOf(selected)} />}
    </div>
  );
}
