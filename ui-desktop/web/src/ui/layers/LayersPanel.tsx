// The "Layers & Brush" view's panel: the smart brush with its strokes, the layer stack and the
// selection tools, each on its own sub-tab.
import { GenTab } from "./GenTab";
import type { JSX } from "preact";
import { useEffect } from "preact/hooks";
import { useStore } from "../context";
import { ModuleBoundary, TabBar, useSubTab } from "../common";
import { HistogramCard } from "../Inspector";
import { BrushTab } from "./BrushTab";
import { StackTab } from "./StackTab";
import { SelectTab } from "./SelectTab";
import { layersState } from "../../store/layerStudio";
import "./layers.css";

// The sub-tabs in their order: each is its id, its label's key and its body, so another
// sub-tab is one more line here.
const SUB_TABS: readonly { id: string; labelKey: string; Body: () => JSX.Element | null }[] = [
  { id: "brush", labelKey: "stage11.tabBrushes", Body: BrushTab },
  { id: "layers", labelKey: "stage11.tabLayers", Body: StackTab },
  { id: "select", labelKey: "stage11.tabSelect", Body: SelectTab },
  { id: "gen", labelKey: "stage12.tabGenAi", Body: GenTab },
];

export function LayersPanel() {
  const store = useStore();
  const t = store.t;
  const [tab, setTab] = useSubTab("layers", SUB_TABS[0].id);
  const Body = (SUB_TABS.find((s) => s.id === tab) ?? SUB_TABS[0]).Body;
  const photoId = store.frame.value?.meta?.id;
  // The state of the open document, asked again when another document opens.
  useEffect(() => {
    if (!layersState(store)) void store.refreshLayerStudio();
  }, [photoId]);
  return (
    <section class="panel layers-panel" style={{ flex: 1 }} data-testid="layers-panel">
      <header class="panel-head">
        <span class="panel-title">{t("stage11.panelTitle")}</span>
      </header>
      <div class="panel-body">
        <ModuleBoundary name="rgb-histogram">
          {!store.isDetached("rgb-histogram") && <HistogramCard detachable={true} />}
        </ModuleBoundary>
        <TabBar
          tabs={SUB_TABS.map((s) => ({ id: s.id, label: t(s.labelKey) }))}
          value={tab}
          onChange={setTab}
        />
        <ModuleBoundary name={`layers-${tab}`}>
          <Body />
        </ModuleBoundary>
      </div>
    </section>
  );
}
