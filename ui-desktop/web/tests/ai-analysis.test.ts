import { describe, expect, it } from "vitest";
import { StudioStore } from "../src/store/store";
import { analyzeOpenPhoto, defaultOverlay, readAnalysis } from "../src/store/aiAnalysis";
import { deferred, FakeBridge, frameFor } from "./fakeBridge";

const face = {
  faceIndex: 0,
  label: "Person 1",
  bbox: [0.3, 0.1, 0.2, 0.25],
  confidence: 0.9,
  eyesClosed: false,
  landmarks2d: [[0.35, 0.2]],
  leftIris: [0.35, 0.2],
  rightIris: [0.45, 0.2],
};

function analysis(extra: Record<string, unknown> = {}) {
  return {
    width: 512,
    height: 512,
    fromCache: false,
    faces: [],
    poses: [],
    faceParsingPreviewUrl: null,
    subjectMattePreviewUrl: null,
    depthMapPreviewUrl: null,
    activeModulesUsed: [],
    warnings: [],
    maskPackGzB64: null,
    ...extra,
  };
}

describe("the photo analysis", () => {
  it("chooses the overlay by what was found when none was chosen", () => {
    const cases: [Record<string, unknown>, string][] = [
      [{ faces: [face], subjectMattePreviewUrl: "data:m" }, "landmarks"],
      [{ subjectMattePreviewUrl: "data:m", depthMapPreviewUrl: "data:d" }, "matte"],
      [{ depthMapPreviewUrl: "data:d" }, "depth"],
      [{ subjectMattePreviewUrl: "" }, "none"],
      [{}, "none"],
    ];
    for (const [members, overlay] of cases)
      expect(defaultOverlay(readAnalysis(analysis(members))!), JSON.stringify(members)).toBe(
        overlay,
      );
    // Lists that are missing or faces without a whole box do not reach the views.
    expect(readAnalysis({ width: 4, faces: [{ bbox: [1, 2] }, face] })!.faces).toHaveLength(1);
    expect(readAnalysis({ width: 4 })!.poses).toEqual([]);
    expect(readAnalysis(null)).toBeNull();
  });

  it("keeps a chosen overlay, shows the frame it rendered and is forgotten with the photo and in pure mode", async () => {
    const bridge = new FakeBridge()
      .on("analyze_current_photo_ai", () => ({
        analysis: analysis({ faces: [face] }),
        runtime: { workerRunning: true },
        renderedFrame: frameFor("a"),
      }))
      .on("timeline_get_state", () => null)
      .on("set_engine_mode", ({ mode }) => ({ activeMode: mode }));
    const store = new StudioStore({ bridge });
    store.frame.value = frameFor("a");
    store.aiOverlay.value = "depth";
    await analyzeOpenPhoto(store, true);
    expect(bridge.callsOf("analyze_current_photo_ai")[0].args).toEqual({ forceRecompute: true });
    expect(store.aiAnalysis.value?.faces).toHaveLength(1);
    expect(store.aiOverlay.value).toBe("depth");
    expect(store.aiRuntime.value).toEqual({ workerRunning: true });
    expect(store.aiAnalyzing.value).toBe(false);
    await store.setEngineMode("pure_math");
    expect(store.aiAnalysis.value).toBeNull();
    expect(store.aiOverlay.value).toBe("none");
  });

  it("drops an answer that arrives after another photo was opened, and shows a failure", async () => {
    const answer = deferred<unknown>();
    const bridge = new FakeBridge().on("analyze_current_photo_ai", () => answer.promise);
    const store = new StudioStore({ bridge });
    store.frame.value = frameFor("a");
    const running = analyzeOpenPhoto(store, false);
    expect(store.aiAnalyzing.value).toBe(true);
    await analyzeOpenPhoto(store, false); // one at a time
    expect(bridge.callsOf("analyze_current_photo_ai")).toHaveLength(1);
    store.frame.value = frameFor("b");
    answer.resolve({ analysis: analysis({ faces: [face] }), runtime: {}, renderedFrame: null });
    await running;
    expect(store.aiAnalysis.value).toBeNull();

    bridge.on("analyze_current_photo_ai", () => {
      throw new Error("No photo loaded to analyze.");
    });
    await analyzeOpenPhoto(store, false);
    expect(store.errorMessage.value).toContain("No photo loaded to analyze.");
    expect(store.aiAnalyzing.value).toBe(false);
  });
});
