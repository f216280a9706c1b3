// The selection tools: the shapes drawn on the photo, how a new shape joins the selection, the
// magic wand's tolerance, the selected share and the changes to the whole selection.
import {
  Circle,
  Hand,
  Lasso,
  MousePointerClick,
  Square,
  Wand2,
  FlipHorizontal2,
  Feather,
  Expand,
  Shrink,
  Sparkles,
  SquareDashed,
  X,
} from "lucide-preact";
import type { ComponentChildren } from "preact";
import { useStore } from "../context";
import { declaredRange, Slider, Switch } from "../common";
import { SLIDERS } from "../../generated/settings";
import { Choice } from "../develop/controls";
import { layersState, layerUi, runLayerCommand, type SelectionOp } from "../../store/layerStudio";

const WAND = SLIDERS.SelectionGeometryMagicWand;

function SelectTool({
  tool,
  labelKey,
  children,
}: {
  tool: string;
  labelKey: string;
  children: ComponentChildren;
}) {
  const store = useStore();
  const on = store.activeCanvasTool.value === tool;
  return (
    <button
      type="button"
      class={`icon-tool ${on ? "on" : ""}`}
      data-tool={tool}
      title={store.t(labelKey)}
      aria-label={store.t(labelKey)}
      aria-pressed={on}
      disabled={!store.frame.value}
      onClick={() => (store.activeCanvasTool.value = tool)}
    >
      {children}
    </button>
  );
}

export function SelectTab() {
  const store = useStore();
  const t = store.t;
  const ui = layerUi(store);
  const brush = ui.brush.value;
  const state = layersState(store);
  const coverage = state?.selectionCoveragePct ?? 0;
  const busy = ui.busy.value;
  const none = !store.frame.value || busy || coverage <= 0;
  const modify = (action: string, amount?: number) =>
    void runLayerCommand(
      store,
      "selection_modify",
      amount == null ? { action } : { action, amount },
    );
  return (
    <div class="panel-pad layer-tab" data-testid="select-tab">
      <div class="icon-tools" role="toolbar">
        <SelectTool tool="sel_object" labelKey="stage11.selSmart1Click">
          <MousePointerClick size={15} />
        </SelectTool>
        <SelectTool tool="sel_lasso" labelKey="stage11.selLasso">
          <Lasso size={15} />
        </SelectTool>
        <SelectTool tool="sel_rect" labelKey="stage11.selRect">
          <Square size={15} />
        </SelectTool>
        <SelectTool tool="sel_ellipse" labelKey="stage11.selEllipse">
          <Circle size={15} />
        </SelectTool>
        <SelectTool tool="sel_wand" labelKey="stage11.selWand">
          <Wand2 size={15} />
        </SelectTool>
        <SelectTool tool="pan" labelKey="stage11.toolPan">
          <Hand size={15} />
        </SelectTool>
      </div>
      <Choice<SelectionOp>
        name="selection-op"
        value={brush.selectionOp}
        options={[
          { id: "replace", label: t("stage11.opReplace") },
          { id: "add", label: t("stage11.opAdd") },
          { id: "subtract", label: t("stage11.opSubtract") },
          { id: "intersect", label: t("stage11.opIntersect") },
        ]}
        onChange={(op) => (ui.brush.value = { ...ui.brush.value, selectionOp: op })}
      />
      {store.activeCanvasTool.value === "sel_wand" && (
        <Slider
          id="smart.wand.tolerance"
          label={t(WAND.tolerance.labelKey)}
          value={brush.wandTolerance}
          {...declaredRange(WAND.tolerance)}
          defaultValue={WAND.tolerance.default}
          onInput={(v) => (ui.brush.value = { ...ui.brush.value, wandTolerance: v })}
          onCommit={(v) => (ui.brush.value = { ...ui.brush.value, wandTolerance: v })}
        />
      )}
      <div class="coverage-row">
        <span>{t("stage11.selCoverage")}</span>
        <div class="coverage-bar">
          <span style={{ width: `${Math.min(100, coverage)}%` }} />
        </div>
        <span class="val" data-testid="selection-coverage">
          {coverage.toFixed(1)}%
        </span>
      </div>
      <div class="toggle-row">
        <span>{t("stage11.selOverlay")}</span>
        <Switch
          on={state?.showSelectionOverlay ?? false}
          label={t("stage11.selOverlay")}
          onChange={() => store.frame.value && !busy && modify("toggle_overlay")}
        />
      </div>
      <div class="add-grid">
        <button
          class="btn small"
          data-action="select-all"
          disabled={!store.frame.value || busy}
          onClick={() =>
            void runLayerCommand(store, "selection_apply", {
              geom: { type: "all" },
              op: "replace",
            })
          }
        >
          <SquareDashed size={13} /> {t("stage11.selAll")}
        </button>
        <button
          class="btn small"
          data-action="invert"
          disabled={!store.frame.value || busy}
          onClick={() => modify("invert")}
        >
          <FlipHorizontal2 size={13} /> {t("stage11.selInvert")}
        </button>
        <button
          class="btn small"
          data-action="feather"
          disabled={none}
          onClick={() => modify("feather", 6)}
        >
          <Feather size={13} /> {t("stage11.selFeather")}
        </button>
        <button
          class="btn small"
          data-action="expand"
          disabled={none}
          onClick={() => modify("expand", 4)}
        >
          <Expand size={13} /> {t("stage11.selExpand")}
        </button>
        <button
          class="btn small"
          data-action="contract"
          disabled={none}
          onClick={() => modify("contract", 4)}
        >
          <Shrink size={13} /> {t("stage11.selContract")}
        </button>
        <button
          class="btn small"
          data-action="refine"
          disabled={none}
          onClick={() => modify("refine_edge", 4)}
        >
          <Sparkles size={13} /> {t("stage11.selRefineHair")}
        </button>
        <button
          class="btn small ghost"
          data-action="deselect"
          disabled={none}
          onClick={() => modify("clear")}
        >
          <X size={13} /> {t("stage11.selClear")}
        </button>
      </div>
    </div>
  );
}
