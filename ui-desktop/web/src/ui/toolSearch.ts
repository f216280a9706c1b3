// The tool search: finding tools by their label, and what choosing one does.
import { batch } from "@preact/signals";
import { translate } from "../i18n";
import type { SubTabPanel } from "../store/chrome";
import { chooseBrushEffectById } from "../store/layerStudio";
import type { StudioStore } from "../store/store";
import { SPOT_TOOLS, type SpotTool, type ToolKind } from "./toolCatalogue";

export { SPOT_TOOLS, type SpotTool } from "./toolCatalogue";

// Lower case without accents, so that "exposicion" finds "Exposición" and "naswietlenie" finds
// "Naświetlenie" (ł has no decomposed form of its own).
export function foldText(text: string): string {
  return text.normalize("NFD").replace(/\p{M}/gu, "").replace(/[łŁ]/g, "l").toLowerCase().trim();
}

const KIND_ORDER: Record<ToolKind, number> = {
  section: 0,
  dialog: 1,
  tool: 2,
  slider: 3,
  brush: 4,
};
const MAX_RESULTS = 60;

// How well a label answers the words: 0 when it is the query, 1 when it starts with it, 2 when
// one of its words starts with the first word, 3 when it holds every word somewhere; null when it
// misses one.
function score(label: string, query: string, words: readonly string[]): number | null {
  if (!words.every((w) => label.includes(w))) return null;
  if (label === query) return 0;
  if (label.startsWith(query)) return 1;
  return label.split(/[^\p{L}\p{N}]+/u).some((part) => part.startsWith(words[0])) ? 2 : 3;
}

// The tools whose label, in the shown language or in English, holds every word of the query,
// the best answers first. An empty query lists the places and the dialogs.
export function searchTools(
  query: string,
  language: string,
  tools: readonly SpotTool[] = SPOT_TOOLS,
): SpotTool[] {
  const folded = foldText(query);
  const words = folded.split(/\s+/).filter(Boolean);
  if (words.length === 0) return tools.filter((t) => t.kind === "section" || t.kind === "dialog");
  const found: { tool: SpotTool; rank: number; at: number }[] = [];
  tools.forEach((tool, at) => {
    const own = score(foldText(translate(language, tool.key)), folded, words);
    const english = score(foldText(translate("en", tool.key)), folded, words);
    const best = own === null ? english : english === null ? own : Math.min(own, english);
    if (best !== null) found.push({ tool, rank: best * 10 + KIND_ORDER[tool.kind], at });
  });
  found.sort((a, b) => a.rank - b.rank || a.at - b.at);
  return found.slice(0, MAX_RESULTS).map((f) => f.tool);
}

const GLOW_MS = 3300;
const GLOW_ROWS = ".slider-row, .toggle-row, .hsl-row, .section-head";
const LABELLED = "label, button, span, strong, b, div, option, img, input, select";

// The texts a control shows or is named by: its text, its own text beside the controls it holds
// (a label around a select), its tooltip, its accessible name, its picture's description, its
// placeholder.
function namesOf(el: HTMLElement): string[] {
  const own = Array.from(el.childNodes)
    .filter((n) => n.nodeType === 3)
    .map((n) => n.textContent ?? "")
    .join("");
  const names = [el.textContent ?? "", own];
  for (const attr of ["title", "aria-label", "alt", "placeholder"]) {
    const v = el.getAttribute(attr);
    if (v) names.push(v);
  }
  return names.map(foldText);
}

// A control's text that is the label itself, or the label followed by what the control shows
// beside it ("Horizon height 56%", "Apply guides (0)"); a block of text only by its whole text.
function names(el: HTMLElement, want: string, exact: boolean): boolean {
  return namesOf(el).some(
    (n) =>
      n === want ||
      (!exact && el.tagName !== "DIV" && (n.startsWith(`${want} `) || n.startsWith(`${want}(`))),
  );
}

// The element that shows a tool: inside the first of its places that is on screen, the control
// named by the tool's label (when it is found by its label), else the place itself.
export function locateTool(doc: ParentNode, tool: SpotTool, label: string): HTMLElement | null {
  const want = foldText(label);
  for (const selector of tool.within) {
    const places = Array.from(doc.querySelectorAll<HTMLElement>(selector));
    if (places.length === 0) continue;
    if (tool.byLabel) {
      const controls = places.flatMap((p) => Array.from(p.querySelectorAll<HTMLElement>(LABELLED)));
      const found =
        controls.find((el) => names(el, want, true)) ??
        controls.find((el) => names(el, want, false));
      if (found) return (found.closest(`${GLOW_ROWS}, select`) as HTMLElement | null) ?? found;
    }
    return places[0];
  }
  return null;
}

let reveals = 0;

// Opens a tool as the search does: the right panel shown (and the left one for its tools), the tool's view and sub-tabs, its
// section opened, the smart brush on the tool's effect when it is a brush (else the "pan" tool),
// its dialog opened, and 150 ms later, once the view has drawn, its control in sight and glowing.
export function openTool(
  store: StudioStore,
  tool: SpotTool,
  doc: Document | undefined = typeof document === "undefined" ? undefined : document,
): void {
  batch(() => {
    if (store.rightCollapsed.value) store.rightCollapsed.value = false;
    if (tool.leftPanel && store.leftCollapsed.value) store.leftCollapsed.value = false;
    if (tool.view) store.setActiveNav(tool.view);
    store.activeCanvasTool.value = "pan";
    for (const [panel, tab] of Object.entries(tool.tabs ?? {}))
      store.setSubTab(panel as SubTabPanel, tab);
    if (tool.section) store.revealedSection.value = { id: tool.section, at: ++reveals };
  });
  if (tool.brushEffect) void chooseBrushEffectById(store, tool.brushEffect);
  tool.run?.(store);
  if (!doc) return;
  setTimeout(() => {
    const el = locateTool(doc, tool, store.t(tool.key));
    if (!el) return;
    el.scrollIntoView?.({ block: "center", behavior: "smooth" });
    el.classList.add("tool-glow");
    // Pictures and answers that arrive after it (the scopes above the sky card) may push it away.
    for (const at of RESCROLL_MS) {
      setTimeout(() => {
        if (!inSight(el)) el.scrollIntoView?.({ block: "center", behavior: "smooth" });
      }, at);
    }
    setTimeout(() => el.classList.remove("tool-glow"), GLOW_MS);
  }, 150);
}

const RESCROLL_MS = [600, 1300];

// Whether the element's middle lies inside the box that scrolls it (the window when none does).
function inSight(el: HTMLElement): boolean {
  if (!el.isConnected) return true;
  let box = el.parentElement;
  while (
    box &&
    !(box.scrollHeight > box.clientHeight && getComputedStyle(box).overflowY !== "visible")
  )
    box = box.parentElement;
  const r = el.getBoundingClientRect();
  const b = box ? box.getBoundingClientRect() : { top: 0, bottom: window.innerHeight };
  const middle = (r.top + r.bottom) / 2;
  return middle > b.top && middle < b.bottom;
}
