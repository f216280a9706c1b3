import { afterEach, describe, expect, it, vi } from "vitest";
import { StudioStore } from "../src/store/store";
import type { PreviewFrame } from "../src/store/types";
import { FakeBridge, deferred, flush, frameFor } from "./fakeBridge";

// A studio whose previews answer only when the test says so.
function slowStudio() {
  const pending: {
    args: Record<string, unknown>;
    answer: (f: PreviewFrame) => void;
    fail: (e: unknown) => void;
  }[] = [];
  const bridge = new FakeBridge()
    .on("apply_preview_adjustments", (args) => {
      const d = deferred<PreviewFrame>();
      pending.push({ args, answer: d.resolve, fail: d.reject });
      return d.promise;
    })
    .on("timeline_get_state", () => ({
      cursor: 0,
      total: 0,
      canUndo: false,
      canRedo: false,
      steps: [],
    }));
  const store = new StudioStore({ bridge });
  store.frame.value = frameFor("p");
  return { bridge, store, pending };
}

const answered = (id: string, exposure: number): PreviewFrame => {
  const f = frameFor(id);
  return { ...f, afterDataUrl: `after-${exposure}`, adjustments: { ...f.adjustments, exposure } };
};

afterEach(() => {
  vi.restoreAllMocks();
});

describe("the preview loop", () => {
  it("sends only the first and the last of twenty slider values", async () => {
    const { bridge, store, pending } = slowStudio();
    for (let i = 1; i <= 20; i++) void store.updateAdjustments({ exposure: i / 10 });
    await flush();
    expect(pending).toHaveLength(1);
    expect(store.isRendering.value).toBe(true);
    pending[0].answer(answered("p", 0.1));
    await flush();
    expect(pending).toHaveLength(2);
    pending[1].answer(answered("p", 2));
    await flush();
    const sent = bridge
      .callsOf("apply_preview_adjustments")
      .map((c) => (c.args.adjustments as { exposure: number }).exposure);
    expect(sent).toEqual([0.1, 2]);
    expect(store.frame.value?.afterDataUrl).toBe("after-2");
    expect(store.isRendering.value).toBe(false);
  });

  it("keeps a commit label that a later live change replaces", async () => {
    const { bridge, store, pending } = slowStudio();
    void store.updateAdjustments({ exposure: 0.2 });
    void store.updateAdjustments({ exposure: 0.5 }, "Exposure");
    void store.updateAdjustments({ exposure: 0.6 });
    await flush();
    pending[0].answer(answered("p", 0.2));
    await flush();
    const calls = bridge.callsOf("apply_preview_adjustments");
    expect(calls).toHaveLength(2);
    expect(calls[0].args.commitLabel).toBeUndefined();
    expect(calls[1].args.commitLabel).toBe("Exposure");
    expect((calls[1].args.adjustments as { exposure: number }).exposure).toBe(0.6);
    pending[1].answer(answered("p", 0.6));
    await flush();
    await flush();
    expect(bridge.callsOf("timeline_get_state")).toHaveLength(1);
  });

  it("drops a late preview after another photo was opened", async () => {
    const { bridge, store, pending } = slowStudio();
    bridge.on("open_image_file", () => frameFor("other"));
    void store.updateAdjustments({ exposure: 1 });
    void store.updateAdjustments({ exposure: 1.5 });
    await flush();
    await store.openImagePath("/photos/other.jpg");
    expect(store.frame.value?.meta.id).toBe("other");
    pending[0].answer(answered("p", 1));
    await flush();
    expect(store.frame.value?.meta.id).toBe("other");
    // The pending request belonged to the old photo: nothing more is sent.
    expect(bridge.callsOf("apply_preview_adjustments")).toHaveLength(1);
    expect(store.isRendering.value).toBe(false);
  });

  it("sends a change let go of just before another photo opens, before the opening", async () => {
    const { bridge, store, pending } = slowStudio();
    bridge.on("open_image_file", () => frameFor("other"));
    void store.updateAdjustments({ exposure: 0.6 }, "Exposure");
    void store.updateAdjustments({ exposure: 1 }, "Exposure");
    await flush();
    const opening = store.openImagePath("/photos/other.jpg");
    await flush();
    expect(bridge.callsOf("open_image_file")).toHaveLength(0);
    pending[0].answer(answered("p", 0.6));
    await flush();
    // The pending change is the photo's last: it goes before the opening does.
    expect(pending).toHaveLength(2);
    expect(bridge.callsOf("open_image_file")).toHaveLength(0);
    pending[1].answer(answered("p", 1));
    await opening;
    const names = bridge.calls.map((c) => c.cmd).filter((c) => c !== "timeline_get_state");
    expect(names.slice(0, 3)).toEqual([
      "apply_preview_adjustments",
      "apply_preview_adjustments",
      "open_image_file",
    ]);
    expect(store.frame.value?.meta.id).toBe("other");
  });

  it("tells the wait from the first input a painted picture answers", async () => {
    const { store, pending } = slowStudio();
    let now = 100;
    vi.spyOn(performance, "now").mockImplementation(() => now);
    void store.updateAdjustments({ exposure: 0.1 });
    now = 130;
    void store.updateAdjustments({ exposure: 0.2 });
    now = 160;
    void store.updateAdjustments({ exposure: 0.3 });
    await flush();
    now = 200;
    pending[0].answer(answered("p", 0.1));
    await flush();
    now = 250;
    store.notePainted("after-0.1", "k1");
    expect(store.shownWait.value).toEqual({ key: "k1", ms: 150 });
    // The second picture answers the two inputs that waited meanwhile: since the first of them.
    now = 380;
    pending[1].answer(answered("p", 0.3));
    await flush();
    // A picture the loop did not bring (an undo's, say) tells no wait.
    store.notePainted("after-undo", "k9");
    expect(store.shownWait.value?.key).toBe("k1");
    now = 400;
    store.notePainted("after-0.3", "k2");
    expect(store.shownWait.value).toEqual({ key: "k2", ms: 270 });
    // Painted again (a re-render of the same picture): the wait is not counted twice.
    now = 900;
    store.notePainted("after-0.3", "k2");
    expect(store.shownWait.value).toEqual({ key: "k2", ms: 270 });
  });

  it("forgets the wait of the photo before once another opens", async () => {
    const { bridge, store, pending } = slowStudio();
    bridge.on("open_image_file", () => frameFor("other"));
    let now = 100;
    vi.spyOn(performance, "now").mockImplementation(() => now);
    void store.updateAdjustments({ exposure: 0.1 });
    await flush();
    pending[0].answer(answered("p", 0.1));
    await flush();
    now = 150;
    store.notePainted("after-0.1", "k1");
    expect(store.shownWait.value).toEqual({ key: "k1", ms: 50 });
    now = 30000;
    await store.openImagePath("/photos/other.jpg");
    expect(store.shownWait.value).toBeNull();
    // The picture of the photo before, painted late, tells nothing about this one.
    store.notePainted("after-0.1", "k1");
    expect(store.shownWait.value).toBeNull();
  });

  it("without a frame the change stays local", async () => {
    const { bridge, store } = slowStudio();
    store.frame.value = null;
    await store.updateAdjustments({ exposure: 2 });
    expect(store.adjustments.value.exposure).toBe(2);
    expect(bridge.callsOf("apply_preview_adjustments")).toHaveLength(0);
  });

  it("shows an error behind the open-failed text and ends the loop", async () => {
    const { store, pending } = slowStudio();
    void store.updateAdjustments({ exposure: 1 });
    void store.updateAdjustments({ exposure: 2 });
    await flush();
    pending[0].fail(new Error("Lock"));
    await flush();
    expect(store.errorMessage.value).toBe("Could not open image: Lock");
    expect(pending).toHaveLength(1);
    expect(store.isRendering.value).toBe(false);
  });

  it("follows the compare section rules", async () => {
    const { bridge, store, pending } = slowStudio();
    void store.updateAdjustments({ exposure: 1, warmth: 10 });
    expect(store.compareSection.value).toBe("all");
    store.compareSection.value = "light_tone";
    void store.updateAdjustments({ exposure: 1, warmth: 10 });
    expect(store.compareSection.value).toBe("light_tone");
    void store.updateAdjustments({ warmth: 20 });
    expect(store.compareSection.value).toBe("white_balance");
    expect(store.lastEditedSection.value).toBe("white_balance");
    await flush();
    pending[0].answer(answered("p", 1));
    await flush();
    expect(bridge.callsOf("apply_preview_adjustments")[1].args.compareSection).toBe(
      "white_balance",
    );
  });

  it("hands the pointer back to panning unless the change is a stroke", () => {
    const { store } = slowStudio();
    store.activeCanvasTool.value = "dodge_burn";
    void store.updateAdjustments({ dodgeBurn: { enabled: true, globalOpacity: 100, strokes: [] } });
    expect(store.activeCanvasTool.value).toBe("dodge_burn");
    void store.updateAdjustments({ exposure: 0.5 });
    expect(store.activeCanvasTool.value).toBe("pan");
  });
});
