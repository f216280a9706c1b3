import type { ColorLabel } from "../generated/settings";
import type { StudioStore } from "../store/store";

const LABEL_KEYS: Record<string, ColorLabel> = {
  "6": "red",
  "7": "yellow",
  "8": "green",
  "9": "blue",
};

// A focused slider keeps its arrow keys (and Home, End, Page Up, Page Down) to move its value.
function sliderKey(target: EventTarget | null, key: string): boolean {
  const el = target as { tagName?: unknown; type?: unknown } | null;
  if (
    !el ||
    typeof el.tagName !== "string" ||
    el.tagName.toUpperCase() !== "INPUT" ||
    el.type !== "range"
  )
    return false;
  return [
    "ArrowLeft",
    "ArrowRight",
    "ArrowUp",
    "ArrowDown",
    "Home",
    "End",
    "PageUp",
    "PageDown",
  ].includes(key);
}

function inTextField(target: EventTarget | null): boolean {
  if (typeof HTMLElement === "undefined" || !(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  if (target instanceof HTMLTextAreaElement) return true;
  if (target instanceof HTMLInputElement) {
    return !["range", "checkbox", "radio", "button", "submit", "color"].includes(target.type);
  }
  return false;
}

// The main window's keyboard shortcuts. Returns true when the key was used.
export function handleShortcut(store: StudioStore, e: KeyboardEvent): boolean {
  const ctrl = e.ctrlKey || e.metaKey;
  const key = e.key;
  const lower = key.length === 1 ? key.toLowerCase() : key;
  if (ctrl && !e.altKey && lower === "k") {
    store.spotlightOpen.value = !store.spotlightOpen.value;
    return true;
  }
  if (inTextField(e.target) || sliderKey(e.target, key)) return false;
  if (ctrl && !e.altKey && e.shiftKey && (lower === "c" || lower === "v")) {
    if (lower === "c") store.copyPaste.open("copy");
    else if (store.copyPaste.copied.value) store.copyPaste.open("paste");
    return true;
  }
  if (ctrl && !e.altKey) {
    if (lower === "z" && !e.shiftKey) return (void store.undo(), true);
    if ((lower === "z" && e.shiftKey) || lower === "y") return (void store.redo(), true);
    return false;
  }
  if (e.altKey) return false;
  const frame = store.frame.value;
  const path = frame?.meta?.sourcePath ?? null;
  switch (key) {
    case "F1":
      store.guideOpen.value = !store.guideOpen.value;
      return true;
    case "Escape":
      store.activeCanvasTool.value = "pan";
      store.eyedropper.value = false;
      return true;
    // In the browse view the arrows belong to the grid's choice, which opens nothing.
    case "ArrowRight":
    case "ArrowLeft":
      if (store.activeNav.value === "browse") return false;
      void store.navigateSession(key === "ArrowRight" ? 1 : -1);
      return true;
    case "\\":
      if (!frame) return false;
      store.showOriginal.value = !store.showOriginal.value;
      return true;
  }
  if (lower === "g") {
    store.setActiveNav("browse");
    return true;
  }
  if (lower === "j" && frame) {
    store.clippingWarnings.value = !store.clippingWarnings.value;
    return true;
  }
  if (lower === "z" && frame?.meta?.sourcePath) {
    store.toggleLoupe();
    return true;
  }
  if (lower === "c" && frame) {
    store.cropOpen.value = !store.cropOpen.value;
    return true;
  }
  if ((key === "[" || key === "]") && store.activeCanvasTool.value !== "pan") {
    const max = store.activeCanvasTool.value === "matte_refine" ? 0.18 : 0.28;
    const next = store.brushRadius.value * (key === "[" ? 0.87 : 1.15);
    store.brushRadius.value = Math.min(max, Math.max(0.005, next));
    return true;
  }
  if (!path) return false;
  // Shift+9 arrives as "(" on most layouts; the physical key tells it apart.
  if (e.shiftKey && (e.code === "Digit9" || key === "(")) {
    const current = frame?.culling?.colorLabel;
    void store.setPhotoCulling(path, { colorLabel: current === "purple" ? "none" : "purple" });
    return true;
  }
  if (/^[0-5]$/.test(key)) {
    void store.setPhotoCulling(path, { rating: Number(key) });
    return true;
  }
  if (LABEL_KEYS[key]) {
    const label = LABEL_KEYS[key];
    const current = frame?.culling?.colorLabel;
    void store.setPhotoCulling(path, { colorLabel: current === label ? "none" : label });
    return true;
  }
  if (lower === "p" || lower === "x" || lower === "u") {
    void store.setPhotoCulling(path, {
      flag: lower === "p" ? "pick" : lower === "x" ? "reject" : "none",
    });
    return true;
  }
  return false;
}

// The shortcuts the guide lists, each with a key press that performs it (checked by the tests,
// so the guide names no key that does nothing).
export const GUIDE_SHORTCUTS: { textKey: string; press: Partial<KeyboardEvent> }[] = [
  { textKey: "guide.scRating", press: { key: "3" } },
  { textKey: "guide.scFlag", press: { key: "p" } },
  { textKey: "guide.scColorLabel", press: { key: "6" } },
  { textKey: "guide.scNavigate", press: { key: "ArrowRight" } },
  { textKey: "guide.scGrid", press: { key: "g" } },
  { textKey: "guide.scBrushSize", press: { key: "]" } },
  { textKey: "guide.scUndoRedo", press: { key: "z", ctrlKey: true } },
  { textKey: "guide.scPan", press: { key: "Escape" } },
  { textKey: "guide.scGuide", press: { key: "F1" } },
];
