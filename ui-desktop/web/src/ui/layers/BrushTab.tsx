// The smart brush: the catalogue with search and categories, the brush's settings, the presets
// saved under a name, and the painted strokes with their strength and on/off switch.
import { useEffect, useState } from "preact/hooks";
import { Brush, Eraser, Save, Search, Undo2 } from "lucide-preact";
import { useStore } from "../context";
import { declaredRange, RangeInput, Slider, Switch } from "../common";
import { ToolButton } from "../develop/controls";
import { SLIDERS } from "../../generated/settings";
import { brushName } from "../../store/localNames";
import {
  BRUSH_CATEGORIES,
  brushFromPreset,
  chooseBrushEffect,
  customPresetOf,
  filterCatalog,
  layersState,
  layerUi,
  loadCatalog,
  runLayerCommand,
  type CatalogEntry,
} from "../../store/layerStudio";

const STROKE = SLIDERS.UniversalBrushStroke;

// One setting of the smart brush, as the stroke record declares its slider (shown `scale` times
// the value the stroke carries).
function BrushSetting(props: {
  field: "radius" | "hardness" | "opacity" | "flow" | "strength";
  scale?: number;
}) {
  const store = useStore();
  const ui = layerUi(store);
  const declared = STROKE[props.field];
  const scale = props.scale ?? 1;
  const set = (v: number) => (ui.brush.value = { ...ui.brush.value, [props.field]: v / scale });
  return (
    <Slider
      id={`smart.${props.field}`}
      label={store.t(declared.labelKey)}
      value={Math.round(ui.brush.value[props.field] * scale * 10) / 10}
      {...declaredRange(declared, scale)}
      defaultValue={Math.round(declared.default * scale * 10) / 10}
      onInput={set}
      onCommit={set}
    />
  );
}

const hex = (rgba: readonly number[]) =>
  `#${rgba
    .slice(0, 3)
    .map((c) => Math.round(c).toString(16).padStart(2, "0"))
    .join("")}`;

export function BrushTab() {
  const store = useStore();
  const t = store.t;
  const ui = layerUi(store);
  const [category, setCategory] = useState("all");
  const [search, setSearch] = useState("");
  const [presetName, setPresetName] = useState("");
  useEffect(() => void loadCatalog(store), []);
  const lang = store.language.value;
  const nameOf = (effect: string) => brushName(effect, lang);
  const brush = ui.brush.value;
  // The search finds a brush by its name in the shown language and in English.
  const entries = filterCatalog(
    ui.catalog.value,
    category,
    search,
    (effect) => `${nameOf(effect)} ${brushName(effect, "en")}`,
  );
  const state = layersState(store);
  const strokes = state?.brushStrokes ?? [];
  const presets = state?.customBrushes ?? [];
  const busy = ui.busy.value;
  const savePreset = async () => {
    if (presetName.trim() === "") return;
    const saved = await runLayerCommand(store, "brush_save_custom_preset", {
      preset: customPresetOf(ui.brush.value, presetName),
    });
    if (saved) setPresetName("");
  };

  const choose = (e: CatalogEntry) => chooseBrushEffect(store, e);

  return (
    <div class="panel-pad layer-tab" data-testid="brush-tab">
      <div class="tool-row">
        <ToolButton tool="smart_brush">
          <Brush size={13} /> {t("stage11.activateSmartBrush")}
        </ToolButton>
      </div>
      {store.activeCanvasTool.value === "smart_brush" && (
        <div class="muted small-hint">{t("stage11.brushActiveHint")}</div>
      )}
      <label class="search-field">
        <Search size={13} />
        <input
          type="search"
          placeholder={t("stage11.searchBrushPlaceholder")}
          value={search}
          data-testid="brush-search"
          onInput={(e) => setSearch((e.currentTarget as HTMLInputElement).value)}
        />
      </label>
      <div class="chip-row" data-choice="brush-category">
        {BRUSH_CATEGORIES.map((c) => (
          <button
            type="button"
            class={`chip ${category === c.id ? "on" : ""}`}
            data-value={c.id}
            onClick={() => setCategory(c.id)}
          >
            {t(c.labelKey)}
          </button>
        ))}
      </div>
      <div class="brush-list" role="listbox" data-testid="brush-catalog">
        {entries.map((e) => (
          <button
            type="button"
            role="option"
            aria-selected={brush.effect === e.effect}
            class={`brush-item ${brush.effect === e.effect ? "on" : ""}`}
            data-effect={e.effect}
            onClick={() => choose(e)}
          >
            <span class={`cat-dot cat-${e.category}`} />
            <span class="name">{nameOf(e.effect)}</span>
            <span class="val">{Math.round(e.defaultStrength)}</span>
          </button>
        ))}
      </div>
      <div class="field-label" data-testid="brush-current">
        {nameOf(brush.effect)}
      </div>
      <BrushSetting field="radius" scale={100} />
      <BrushSetting field="hardness" scale={100} />
      <BrushSetting field="opacity" />
      <BrushSetting field="flow" />
      <BrushSetting field="strength" />
      <div class="toggle-row">
        <span>{t("stage11.autoMaskEdges")}</span>
        <Switch
          on={brush.autoMaskEdges}
          label={t("stage11.autoMaskEdges")}
          onChange={(v) => (ui.brush.value = { ...ui.brush.value, autoMaskEdges: v })}
        />
      </div>
      {brush.effect === "paint_color" && (
        <div class="toggle-row">
          <span>{t("stage11.brushColor")}</span>
          <input
            type="color"
            value={hex(brush.colorRgba)}
            onChange={(e) => {
              const v = (e.currentTarget as HTMLInputElement).value;
              const [r, g, b] = [1, 3, 5].map((i) => parseInt(v.slice(i, i + 2), 16));
              ui.brush.value = { ...ui.brush.value, colorRgba: [r, g, b, 255] };
            }}
          />
        </div>
      )}
      <div class="field-label">{t("stage11.customPresetsTitle")}</div>
      <div class="preset-save" data-testid="brush-preset-save">
        <input
          class="text-input"
          type="text"
          maxLength={60}
          placeholder={t("stage11.customPresetName")}
          aria-label={t("stage11.customPresetName")}
          value={presetName}
          onInput={(e) => setPresetName((e.currentTarget as HTMLInputElement).value)}
          onKeyDown={(e) => e.key === "Enter" && void savePreset()}
        />
        <button
          class="btn small"
          data-action="save-brush-preset"
          title={t("stage11.saveCustomPreset")}
          disabled={busy || presetName.trim() === ""}
          onClick={() => void savePreset()}
        >
          <Save size={13} /> {t("stage11.saveCustomPreset")}
        </button>
      </div>
      {presets.length === 0 ? (
        <div class="muted small-hint">{t("stage11.noCustomPresets")}</div>
      ) : (
        <div class="brush-list" role="listbox" data-testid="brush-presets">
          {presets.map((p) => {
            const [effect, amount] = p.effects[0] ?? [brush.effect, brush.strength];
            return (
              <button
                type="button"
                role="option"
                class="brush-item"
                data-preset={p.id}
                title={nameOf(effect)}
                onClick={() => {
                  ui.brush.value = brushFromPreset(ui.brush.value, p);
                  if (store.frame.value) store.activeCanvasTool.value = "smart_brush";
                }}
              >
                <span class="cat-dot cat-custom" />
                <span class="name">{p.name}</span>
                <span class="val">{Math.round(amount)}</span>
              </button>
            );
          })}
        </div>
      )}
      <div class="field-label stroke-head">
        {t("stage11.activeStrokes")} <span class="count">{strokes.length}</span>
      </div>
      {strokes.length === 0 && <div class="muted small-hint">{t("stage11.noStrokes")}</div>}
      <div class="stroke-list" data-testid="stroke-list">
        {strokes.map((s, i) => (
          <div class={`stroke-row ${s.enabled ? "" : "off"}`} data-stroke={s.id}>
            <span class="idx">{i + 1}</span>
            <span class="name" title={nameOf(s.effect)}>
              {nameOf(s.effect)}
            </span>
            <RangeInput
              class="mini-range"
              {...declaredRange(STROKE.strength)}
              value={s.strength}
              aria-label={t("stage11.brushStrength")}
              title={`${t("stage11.brushStrength")} ${Math.round(s.strength)}`}
              onInput={() => {}}
              onCommit={(v) =>
                void runLayerCommand(store, "brush_update_stroke", { strokeId: s.id, strength: v })
              }
            />
            <Switch
              on={s.enabled}
              label={nameOf(s.effect)}
              onChange={(v) =>
                void runLayerCommand(store, "brush_update_stroke", { strokeId: s.id, enabled: v })
              }
            />
          </div>
        ))}
      </div>
      <div class="tool-row">
        <button
          class="btn small"
          data-action="undo-stroke"
          disabled={busy || strokes.length === 0}
          onClick={() => void runLayerCommand(store, "brush_undo_stroke")}
        >
          <Undo2 size={13} /> {t("retouch.undoStroke")}
        </button>
        <button
          class="btn small ghost"
          data-action="clear-strokes"
          disabled={busy || strokes.length === 0}
          onClick={() => void runLayerCommand(store, "brush_clear_strokes")}
        >
          <Eraser size={13} /> {t("stage11.clearStrokes")}
        </button>
      </div>
    </div>
  );
}
