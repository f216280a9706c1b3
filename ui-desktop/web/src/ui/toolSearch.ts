// The tool search's list and what choosing a tool does.
import type { StudioStore, ViewId } from "../store/store";

// The tools the search offers: the view each lives in and the element that shows it (a develop
// section, or a tool marked with data-tool), which is scrolled into view and made to glow.
export interface SpotTool {
  key: string;
  view: ViewId;
  target?: string;
  canvasTool?: string;
}

export const SPOT_TOOLS: SpotTool[] = [
  { key: "develop.sectionLight", view: "develop", target: '[data-section="light_tone"]' },
  { key: "develop.sectionWbColor", view: "develop", target: '[data-section="white_balance"]' },
  { key: "develop.sectionPresence", view: "develop", target: '[data-section="presence_finish"]' },
  { key: "develop.sectionOptics", view: "develop", target: '[data-section="optics_crop"]' },
  { key: "develop.sectionToneCurve", view: "develop", target: '[data-section="tone_curve"]' },
  { key: "develop.sectionHsl", view: "develop", target: '[data-section="hsl_mixer"]' },
  { key: "masks.title", view: "develop", target: '[data-tool="masks"]' },
  { key: "filtersFx.panelTitle", view: "filters_fx", target: '[data-tool="filters_fx"]' },
  { key: "retouch.panelTitle", view: "portrait", target: '[data-tool="skin_lab"]' },
  { key: "aiPortrait.tabTitle", view: "portrait", target: '[data-tool="ai_portrait"]' },
  { key: "aiPosture.title", view: "posture_bg", target: '[data-tool="ai_posture"]' },
  { key: "aiScene.title", view: "posture_bg", target: '[data-tool="ai_scene"]' },
  { key: "liquify.panelTitle", view: "posture_bg", target: '[data-tool="liquify"]' },
  { key: "stage17.title", view: "backdrops", target: '[data-tool="backdrops"]' },
  { key: "stage11.panelTitle", view: "layers", target: '[data-tool="layers"]' },
  { key: "stage13.title", view: "studio_pro", target: '[data-tool="restore"]' },
  { key: "stage14.mergeSection", view: "studio_pro", target: '[data-tool="merge"]' },
  { key: "batch.title", view: "batch" },
  { key: "nav.browse", view: "browse" },
  { key: "oneClick.sidebarTitle", view: "hub", target: '[data-tool="recipes"]' },
  { key: "export.title", view: "develop", target: '[data-action="export"]' },
  { key: "copyPaste.copyTitle", view: "develop" },
];

const GLOW_MS = 3300;

// Opens a tool as the search does: the right panel shown, the tool's view, the canvas tool it
// needs (else "pan"), and 150 ms later, once the view has drawn, its element in sight and glowing.
export function openTool(
  store: StudioStore,
  tool: SpotTool,
  doc: Document | undefined = typeof document === "undefined" ? undefined : document,
): void {
  if (store.rightCollapsed.value) store.rightCollapsed.value = false;
  store.setActiveNav(tool.view);
  store.activeCanvasTool.value = tool.canvasTool ?? "pan";
  if (tool.key === "export.title") store.exporter.show();
  if (tool.key === "copyPaste.copyTitle") store.copyPaste.open("copy");
  if (!tool.target || !doc) return;
  setTimeout(() => {
    const el = doc.querySelector(tool.target!) as HTMLElement | null;
    if (!el) return;
    el.scrollIntoView?.({ block: "center", behavior: "smooth" });
    el.classList.add("tool-glow");
    setTimeout(() => el.classList.remove("tool-glow"), GLOW_MS);
  }, 150);
}
