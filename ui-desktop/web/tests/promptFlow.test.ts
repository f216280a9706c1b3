import { describe, expect, it } from "vitest";
import { StudioStore } from "../src/store/store";
import { applyPromptEdit } from "../src/store/promptFlow";
import { defaultAdjustments } from "../src/store/adjustments";
import { FakeBridge, flush, frameFor } from "./fakeBridge";

const outcome = (extra: Record<string, unknown> = {}) => ({
  prompt: "más contraste",
  recognized: true,
  needsAiAnalysis: false,
  appliedActions: ["Contrast (+22)"],
  adjustments: defaultAdjustments(),
  autonomousMode: null,
  suggestedSceneId: null,
  diagnosticNotes: [],
  offersBackdropPicker: false,
  ...extra,
});

function studio(answer: Record<string, unknown>) {
  const bridge = new FakeBridge()
    .on("load_demo_image", () =>
      frameFor("demo", { meta: { ...frameFor("demo").meta!, sourcePath: null } }),
    )
    .on("apply_prompt_edit", () => answer)
    .on("timeline_get_state", () => ({ steps: [], cursor: 1 }))
    .on("layers_get_state", () => null)
    .on("render_recipe_thumbnails", () => [])
    .on("broadcast_ui_preferences", () => null);
  return { bridge, store: new StudioStore({ bridge }) };
}

describe("the prompt bar's request", () => {
  it("opens the demo photo first when no photo is open, then applies the request to it", async () => {
    const { bridge, store } = studio({
      result: outcome(),
      frame: frameFor("demo"),
      analysis: null,
    });
    const result = await applyPromptEdit(store, "  más contraste ");
    expect(
      bridge.calls.map((c) => c.cmd).filter((c) => c.includes("_image") || c.includes("prompt")),
    ).toEqual(["load_demo_image", "apply_prompt_edit"]);
    expect(bridge.callsOf("apply_prompt_edit")[0].args).toEqual({ prompt: "más contraste" });
    expect(result?.appliedActions).toEqual(["Contrast (+22)"]);
    expect(store.frame.value?.afterDataUrl).toBe("data:image/jpeg;base64,demo");
  });

  it("sends nothing when the prompt is empty or the demo photo cannot be opened", async () => {
    const { bridge, store } = studio({ result: outcome() });
    expect(await applyPromptEdit(store, "   ")).toBeNull();
    bridge.on("load_demo_image", () => {
      throw new Error("no demo");
    });
    expect(await applyPromptEdit(store, "more contrast")).toBeNull();
    expect(bridge.callsOf("apply_prompt_edit")).toEqual([]);
    expect(store.errorMessage.value).toContain("no demo");
  });

  it("keeps the analysis and turns child-safe mode on when the answer's settings ask for it", async () => {
    const adjustments = defaultAdjustments();
    adjustments.aiPortrait.childSafeMode = true;
    const analysis = { width: 10, height: 10, faces: [{ bbox: [1, 1, 4, 4] }], poses: [] };
    const { bridge, store } = studio({
      result: outcome({ adjustments }),
      frame: frameFor("a"),
      analysis,
    });
    store.frame.value = frameFor("a");
    await applyPromptEdit(store, "suaviza la piel del bebé");
    await flush();
    expect(bridge.callsOf("load_demo_image")).toEqual([]);
    expect(store.aiAnalysis.value?.faces).toHaveLength(1);
    expect(store.aiOverlay.value).toBe("landmarks");
    expect(store.childSafeMode.value).toBe(true);
    expect(bridge.callsOf("layers_get_state")).toHaveLength(1);
  });

  it("leaves child-safe mode alone when nothing was applied", async () => {
    const adjustments = defaultAdjustments();
    adjustments.aiPortrait.childSafeMode = true;
    const { store } = studio({ result: outcome({ adjustments, recognized: false }), frame: null });
    store.frame.value = frameFor("a");
    await applyPromptEdit(store, "xyzzy");
    expect(store.childSafeMode.value).toBe(false);
  });
});
