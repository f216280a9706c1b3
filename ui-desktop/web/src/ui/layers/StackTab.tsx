// The layer stack: rows from the top layer down with a thumbnail, visibility and mask, chosen
// by a click and reordered by dragging; the active layer's blend mode, opacity and masks; the
// four add buttons, an image as a layer, and the project and PSD files.
import { useState } from "preact/hooks";
import {
  Eye,
  EyeOff,
  FileDown,
  FileUp,
  FolderOpen,
  Frame,
  Image,
  ImagePlus,
  Layers,
  Save,
  ScanFace,
  SlidersHorizontal,
  SquareDashed,
  SunMedium,
  Trash2,
  Type,
  Blend,
} from "lucide-preact";
import { useStore } from "../context";
import { declaredRange, Slider, Switch } from "../common";
import {
  defaultOf,
  SLIDERS,
  type BlendMode,
  type LayerKind,
  type LayerUpdatePatch,
  type SliderSpec,
} from "../../generated/settings";
import type { StudioStore } from "../../store/store";
import {
  adjustmentLayerKind,
  BLEND_MODES,
  frameLayerKind,
  gradientLayerKind,
  layersState,
  layerUi,
  runLayerCommand,
  stackIndexOfRow,
  textLayerKind,
  titleOf,
  writeLayerFile,
  type LayerSummary,
} from "../../store/layerStudio";

const css = (rgba: unknown) => {
  const c = Array.isArray(rgba) ? (rgba as number[]) : [0, 0, 0, 0];
  return `rgba(${c[0]},${c[1]},${c[2]},${(c[3] ?? 255) / 255})`;
};

// A small picture of the layer: the photo for the background, the colour or gradient of a
// fill, an icon for the kinds without pixels of their own.
function Thumb({ layer }: { layer: LayerSummary }) {
  const store = useStore();
  const k = layer.kind;
  let inner = null;
  let style: Record<string, string> | undefined;
  if (k.type === "pixel" && layer.name === "Background" && store.frame.value?.beforeDataUrl) {
    inner = <img src={store.frame.value.beforeDataUrl} alt="" draggable={false} />;
  } else if (k.type === "pixel") {
    inner = <Image size={14} />;
  } else if (k.type === "solid_fill") {
    style = { background: css(k.rgba) };
  } else if (k.type === "gradient_fill") {
    style = {
      background: `${k.radial ? "radial-gradient(circle" : `linear-gradient(${90 + Number(k.angle_deg ?? 0)}deg`}, ${css(k.start_rgba)}, ${css(k.end_rgba)})`,
    };
  } else if (k.type === "adjustment") {
    inner = <SunMedium size={14} />;
  } else if (k.type === "text") {
    inner = <Type size={14} />;
  } else if (k.type === "shape") {
    inner = <Frame size={14} style={{ color: css(k.stroke_rgba) }} />;
  } else {
    inner = <Layers size={14} />;
  }
  return (
    <span class="layer-thumb" style={style}>
      {inner}
    </span>
  );
}

const PROJECT_FILTERS = [{ name: "Zavren Layered Project", extensions: ["zavren"] }];
const PSD_FILTERS = [{ name: "Adobe Photoshop PSD", extensions: ["psd"] }];
const IMAGE_FILTERS = [
  { name: "Image Layer", extensions: ["png", "jpg", "jpeg", "webp", "tif", "tiff"] },
];

async function writeFile(
  store: StudioStore,
  cmd: "layers_export_psd" | "layers_save_zavren",
  ext: string,
  filters: { name: string; extensions: string[] }[],
  done: (text: string) => void,
) {
  const path = await store.paths.save({ defaultPath: `zavren_project.${ext}`, filters });
  if (!path) return;
  const bytes = await writeLayerFile(store, cmd, path);
  if (bytes != null) done(`${path.split(/[\\/]/).pop()} · ${Math.round(bytes / 1024)} KB`);
}

async function readFile(
  store: StudioStore,
  cmd: "layers_import_psd" | "layers_load_zavren" | "layers_add_image_from_file",
  filters: { name: string; extensions: string[] }[],
) {
  const path = await store.paths.open({ filters });
  if (typeof path !== "string") return;
  await runLayerCommand(store, cmd, { path });
}

type Update = (patch: LayerUpdatePatch) => Promise<unknown>;

// One setting of the active layer as a slider, as its record declares it (shown `scale` times the
// stored value): it moves freely and is sent when released.
function LayerSlider(props: {
  id: string;
  declared: SliderSpec;
  scale?: number;
  value: number;
  send: (v: number) => void;
}) {
  const store = useStore();
  const [live, setLive] = useState<number | null>(null);
  const scale = props.scale ?? 1;
  return (
    <Slider
      id={props.id}
      label={store.t(props.declared.labelKey)}
      value={live ?? props.value}
      {...declaredRange(props.declared, scale)}
      defaultValue={props.declared.default * scale}
      onInput={setLive}
      onCommit={(v) => {
        setLive(null);
        props.send(v);
      }}
    />
  );
}

const ADJUSTMENT_FIELDS = Object.entries(SLIDERS.AdjustmentLayerParams);

// The settings of an adjustment layer; the whole parameter record is sent with the one changed.
function AdjustmentParams({ layer, update }: { layer: LayerSummary; update: Update }) {
  const params =
    layer.kind.type === "adjustment" ? layer.kind.params : defaultOf("AdjustmentLayerParams");
  return (
    <div class="layer-params" data-testid="adjustment-params">
      {ADJUSTMENT_FIELDS.map(([field, declared]) => (
        <LayerSlider
          id={`layer.adj.${field}`}
          declared={declared}
          value={params[field as keyof typeof params] as number}
          send={(v) => void update({ adjustmentParams: { ...params, [field]: v } })}
        />
      ))}
    </div>
  );
}

// Clipping to the layer below, and the layer's scale and turn about the canvas centre.
function LayerGeometry({ layer, update }: { layer: LayerSummary; update: Update }) {
  const store = useStore();
  const t = store.t;
  const transform = layer.transform;
  const scale = Math.round(transform.scaleX * 100);
  return (
    <>
      <div class="toggle-row">
        <span>{t("stage11.clippingMask")}</span>
        <Switch
          on={layer.clipToBelow}
          label={t("stage11.clippingMask")}
          onChange={(v) => void update({ clipToBelow: v })}
        />
      </div>
      <LayerSlider
        id="layer.scale"
        declared={SLIDERS.LayerTransform.scaleX}
        scale={100}
        value={scale}
        send={(v) => void update({ transform: { ...transform, scaleX: v / 100, scaleY: v / 100 } })}
      />
      <LayerSlider
        id="layer.rotate"
        declared={SLIDERS.LayerTransform.rotationDeg}
        value={Math.round(Number(transform.rotationDeg ?? 0))}
        send={(v) => void update({ transform: { ...transform, rotationDeg: v } })}
      />
    </>
  );
}

function ActiveLayer({ layer }: { layer: LayerSummary }) {
  const store = useStore();
  const t = store.t;
  const state = layersState(store);
  const update = (patch: LayerUpdatePatch) =>
    runLayerCommand(store, "layers_update", { layerId: layer.id, patch });
  return (
    <div class="layer-props" data-testid="layer-props">
      <div class="prop-row">
        <label for="layer-blend">{t("stage11.blendMode")}</label>
        <select
          id="layer-blend"
          data-testid="blend-mode"
          value={layer.blendMode}
          onChange={(e) =>
            void update({ blendMode: (e.currentTarget as HTMLSelectElement).value as BlendMode })
          }
        >
          {BLEND_MODES.map((m) => (
            <option value={m}>{titleOf(m)}</option>
          ))}
        </select>
        <button
          class="icon-btn sm danger"
          data-action="remove-layer"
          title={t("stage11.removeLayer")}
          aria-label={t("stage11.removeLayer")}
          disabled={!state || state.layers.length < 2}
          onClick={() => void runLayerCommand(store, "layers_remove", { layerId: layer.id })}
        >
          <Trash2 size={13} />
        </button>
      </div>
      <LayerSlider
        id="layer.opacity"
        declared={SLIDERS.LayerSummaryDto.opacity}
        value={Math.round(layer.opacity)}
        send={(v) => void update({ opacity: v })}
      />
      {layer.kind.type === "adjustment" && <AdjustmentParams layer={layer} update={update} />}
      {!(layer.kind.type === "pixel" && layer.name === "Background") && (
        <LayerGeometry layer={layer} update={update} />
      )}
      <div class="tool-row">
        <button
          class="btn small"
          data-action="mask-subject"
          onClick={() =>
            void runLayerCommand(store, "layers_mask_from_source", {
              layerId: layer.id,
              source: "subject",
            })
          }
        >
          <ScanFace size={13} /> {t("stage11.maskSubjectAi")}
        </button>
        <button
          class="btn small"
          data-action="mask-selection"
          disabled={!state || state.selectionCoveragePct <= 0}
          onClick={() =>
            void runLayerCommand(store, "layers_mask_from_source", {
              layerId: layer.id,
              source: "selection",
            })
          }
        >
          <SquareDashed size={13} /> {t("stage11.maskFromSel")}
        </button>
      </div>
    </div>
  );
}

export function StackTab() {
  const store = useStore();
  const t = store.t;
  const ui = layerUi(store);
  const state = layersState(store);
  const [text, setText] = useState("");
  const [dragged, setDragged] = useState<string | null>(null);
  const [over, setOver] = useState<number | null>(null);
  const [written, setWritten] = useState<string | null>(null);
  const hasDoc = !!state && state.layers.length > 0;
  const rows = state ? [...state.layers].reverse() : [];
  const active = state?.layers.find((l) => l.id === state.activeLayerId) ?? null;
  const busy = ui.busy.value;
  const add = (name: string, kind: LayerKind, useActiveSelectionMask = false) =>
    void runLayerCommand(store, "layers_add", { name, kind, useActiveSelectionMask });

  const drop = (row: number) => {
    const id = dragged;
    setDragged(null);
    setOver(null);
    if (!id || !state) return;
    const to = stackIndexOfRow(row, state.layers.length);
    if (state.layers.findIndex((l) => l.id === id) === to) return;
    void runLayerCommand(store, "layers_move", { layerId: id, newIndex: to });
  };

  return (
    <div class="panel-pad layer-tab" data-testid="stack-tab">
      <div class="layer-stack" role="list" data-testid="layer-stack">
        {rows.map((l, row) => (
          <div
            role="listitem"
            class={`layer-row ${l.id === state?.activeLayerId ? "on" : ""} ${l.visible ? "" : "hidden"} ${over === row ? "drop" : ""} ${dragged === l.id ? "dragging" : ""}`}
            data-layer={l.id}
            data-name={l.name}
            draggable={true}
            onDragStart={(e) => {
              setDragged(l.id);
              e.dataTransfer?.setData("text/plain", l.id);
            }}
            onDragOver={(e) => {
              e.preventDefault();
              setOver(row);
            }}
            onDragLeave={() => setOver((o) => (o === row ? null : o))}
            onDrop={(e) => {
              e.preventDefault();
              drop(row);
            }}
            onDragEnd={() => {
              setDragged(null);
              setOver(null);
            }}
            onClick={() => void selectLayer(store, l.id)}
          >
            <button
              class="icon-btn sm eye"
              title={t("stage11.toggleVisible")}
              aria-label={t("stage11.toggleVisible")}
              aria-pressed={l.visible}
              onClick={(e) => {
                e.stopPropagation();
                void runLayerCommand(store, "layers_update", {
                  layerId: l.id,
                  patch: { visible: !l.visible },
                });
              }}
            >
              {l.visible ? <Eye size={13} /> : <EyeOff size={13} />}
            </button>
            <Thumb layer={l} />
            <span class="layer-name" title={l.name}>
              {l.name}
            </span>
            {l.blendMode !== "normal" && <span class="layer-tag">{titleOf(l.blendMode)}</span>}
            {l.opacity < 100 && <span class="layer-tag">{Math.round(l.opacity)}%</span>}
            {l.hasMask && (
              <button
                class={`mask-chip ${l.maskEnabled ? "" : "off"} ${l.maskInverted ? "inv" : ""}`}
                title={t("stage11.maskToggle")}
                aria-label={t("stage11.maskToggle")}
                onClick={(e) => {
                  e.stopPropagation();
                  void runLayerCommand(store, "layers_update", {
                    layerId: l.id,
                    patch: { maskEnabled: !l.maskEnabled },
                  });
                }}
              />
            )}
          </div>
        ))}
        {!hasDoc && <div class="muted small-hint">{t("histogram.noImage")}</div>}
      </div>
      {rows.length > 1 && <div class="muted tiny-hint">{t("stage11.dragHint")}</div>}
      {active && <ActiveLayer key={active.id} layer={active} />}
      <div class="add-grid">
        <button
          class="btn small"
          data-add="adjustment"
          disabled={!hasDoc || busy}
          onClick={() =>
            add("Adjustment Layer", adjustmentLayerKind(), (state?.selectionCoveragePct ?? 0) > 0.1)
          }
        >
          <SlidersHorizontal size={13} /> {t("stage11.addAdjustLayer")}
        </button>
        <button
          class="btn small"
          data-add="gradient"
          disabled={!hasDoc || busy}
          onClick={() => add("Gradient Overlay", gradientLayerKind())}
        >
          <Blend size={13} /> {t("stage11.addGradientLayer")}
        </button>
        <button
          class="btn small"
          data-add="frame"
          disabled={!hasDoc || busy}
          onClick={() => add("Studio Frame", frameLayerKind())}
        >
          <Frame size={13} /> {t("stage11.addFrameLayer")}
        </button>
        <button
          class="btn small"
          data-add="image"
          disabled={!hasDoc || busy}
          onClick={() => void readFile(store, "layers_add_image_from_file", IMAGE_FILTERS)}
        >
          <ImagePlus size={13} /> {t("stage11.addPhotoLayer")}
        </button>
      </div>
      <div class="text-add">
        <input
          type="text"
          placeholder={t("stage11.textPlaceholder")}
          value={text}
          data-testid="layer-text"
          onInput={(e) => setText((e.currentTarget as HTMLInputElement).value)}
        />
        <button
          class="btn small"
          data-add="text"
          disabled={!hasDoc || busy || text.trim() === ""}
          onClick={() => {
            add(`Text: ${text.trim()}`, textLayerKind(text.trim()));
            setText("");
          }}
        >
          <Type size={13} /> {t("stage11.addTextLayer")}
        </button>
      </div>
      <div class="file-sep" />
      <div class="add-grid">
        <button
          class="btn small"
          data-file="save-project"
          disabled={!hasDoc || busy}
          onClick={() =>
            void writeFile(store, "layers_save_zavren", "zavren", PROJECT_FILTERS, setWritten)
          }
        >
          <Save size={13} /> {t("stage11.saveZavren")}
        </button>
        <button
          class="btn small"
          data-file="open-project"
          disabled={busy}
          onClick={() => void readFile(store, "layers_load_zavren", PROJECT_FILTERS)}
        >
          <FolderOpen size={13} /> {t("stage11.loadZavren")}
        </button>
        <button
          class="btn small"
          data-file="export-psd"
          disabled={!hasDoc || busy}
          onClick={() => void writeFile(store, "layers_export_psd", "psd", PSD_FILTERS, setWritten)}
        >
          <FileDown size={13} /> {t("stage11.exportPsd")}
        </button>
        <button
          class="btn small"
          data-file="import-psd"
          disabled={busy}
          onClick={() => void readFile(store, "layers_import_psd", PSD_FILTERS)}
        >
          <FileUp size={13} /> {t("stage11.importPsd")}
        </button>
      </div>
      {written && (
        <div class="muted tiny-hint" data-testid="file-written">
          {written}
        </div>
      )}
    </div>
  );
}

// Makes a layer the active one (answered at once, without a new frame).
async function selectLayer(store: StudioStore, id: string): Promise<void> {
  if (layersState(store)?.activeLayerId === id) return;
  await runLayerCommand(store, "layers_select", { layerId: id });
}
