// The prompt bar's request: a typed edit sent to the studio, the demonstration photo opened
// first when no photo is, and the answer's frame, analysis and child-safe wish taken in.
import { batch, signal, type Signal } from "@preact/signals";
import { errorText } from "../bridge";
import { defaultOverlay, readAnalysis } from "./aiAnalysis";
import type { StudioStore } from "./store";
import type { PromptEditOutcome, PromptEditResult } from "../generated/settings";
import type { Adjustments } from "./types";
import { replyNotices } from "./modelNotices";
import type { ModelNotice } from "./types";

// What the studio understood of a request.
export type PromptOutcome = PromptEditOutcome;

// The bar's state in the store, so that it outlives the bar (the viewport draws a new one once
// the demo photo is open): the last outcome, the AI tools its edit ran without their model, and
// whether a request is running.
export interface PromptUi {
  outcome: Signal<PromptOutcome | null>;
  notices: Signal<ModelNotice[]>;
  working: Signal<boolean>;
}
const uis = new WeakMap<StudioStore, PromptUi>();
export function promptUi(store: StudioStore): PromptUi {
  let ui = uis.get(store);
  if (!ui) {
    ui = { outcome: signal(null), notices: signal([]), working: signal(false) };
    uis.set(store, ui);
  }
  return ui;
}

// Whether the settings the studio answered keep a child-safe lock on.
function asksChildSafe(adjustments: Adjustments): boolean {
  return adjustments.aiPortrait.childSafeMode || adjustments.aiPostureClothes.childSafeMode;
}

// Sends the trimmed `prompt` (an empty one, or one while another runs, does nothing). Without a
// photo the demonstration photo is opened first, so that the request has a photo to change; when
// it cannot be opened nothing is sent. The outcome, kept as the bar's, or null when nothing was
// asked or the studio answered an error (shown).
export async function applyPromptEdit(
  store: StudioStore,
  prompt: string,
): Promise<PromptOutcome | null> {
  const ui = promptUi(store);
  const request = prompt.trim();
  if (!request || ui.working.value) return null;
  ui.working.value = true;
  try {
    const outcome = await sendPrompt(store, request);
    if (outcome) ui.outcome.value = outcome;
    return outcome;
  } finally {
    ui.working.value = false;
  }
}

async function sendPrompt(store: StudioStore, request: string): Promise<PromptOutcome | null> {
  if (!store.frame.value) {
    await store.loadDemoImage();
    if (!store.frame.value) return null;
  }
  const before = store.frame.value;
  const photo = before.meta?.id ?? null;
  let answer: PromptEditResult;
  try {
    answer = await store.bridge.invoke("apply_prompt_edit", { prompt: request });
  } catch (err) {
    store.showError(errorText(err));
    return null;
  }
  // A photo opened while the request ran keeps its own picture.
  if ((store.frame.value?.meta?.id ?? null) !== photo) return answer.result;
  const analysis = readAnalysis(answer.analysis);
  promptUi(store).notices.value = replyNotices(before, answer.frame);
  batch(() => {
    if (analysis) {
      store.aiAnalysis.value = analysis;
      if (store.aiOverlay.value === "none") store.aiOverlay.value = defaultOverlay(analysis);
    }
    if (answer.frame) store.syncExternalFrame(answer.frame);
  });
  if (answer.frame && asksChildSafe(answer.result.adjustments)) store.setChildSafeMode(true);
  // A scene request may have placed a backdrop layer.
  if (answer.frame) void store.refreshLayerStudio();
  return answer.result;
}
