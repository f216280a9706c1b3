import { describe, expect, it } from "vitest";
import { defaultOf, type ColorLabel } from "../src/generated/settings";
import { StudioStore } from "../src/store/store";
import { handleShortcut } from "../src/ui/shortcuts";
import { FakeBridge, flush, frameFor } from "./fakeBridge";

function key(k: string, extra: Partial<KeyboardEvent> = {}): KeyboardEvent {
  return {
    key: k,
    code: "",
    ctrlKey: false,
    metaKey: false,
    altKey: false,
    shiftKey: false,
    target: null,
    ...extra,
  } as KeyboardEvent;
}

function storeWithPhoto(colorLabel: ColorLabel = "none") {
  const bridge = new FakeBridge().on("update_photo_culling", () => null);
  const store = new StudioStore({ bridge });
  store.frame.value = frameFor("a", { culling: { rating: 1, flag: "none", colorLabel } });
  return { bridge, store };
}

describe("keyboard shortcuts", () => {
  it("Shift+9 on a purple photo clears its label; 9 sets blue", async () => {
    const { bridge, store } = storeWithPhoto("purple");
    expect(handleShortcut(store, key("(", { shiftKey: true, code: "Digit9" }))).toBe(true);
    await flush();
    expect(bridge.callsOf("update_photo_culling")[0].args).toEqual({
      photoPath: "/photos/a.jpg",
      culling: { rating: 1, flag: "none", colorLabel: "none" },
    });
    handleShortcut(store, key("9", { code: "Digit9" }));
    await flush();
    expect(
      (bridge.callsOf("update_photo_culling")[1].args.culling as { colorLabel: string }).colorLabel,
    ).toBe("blue");
  });

  it("rates and flags a photo from a file, and leaves a demo photo alone", async () => {
    const { bridge, store } = storeWithPhoto();
    handleShortcut(store, key("4"));
    handleShortcut(store, key("x"));
    await flush();
    expect(bridge.callsOf("update_photo_culling").map((c) => c.args.culling)).toEqual([
      { rating: 4, flag: "none", colorLabel: "none" },
      { rating: 4, flag: "reject", colorLabel: "none" },
    ]);
    store.frame.value = frameFor("demo", {
      meta: {
        ...defaultOf("ImageMeta"),
        id: "demo",
        filename: "demo.jpg",
        sourcePath: null,
        width: 1,
        height: 1,
        format: "JPEG",
      },
    });
    expect(handleShortcut(store, key("3"))).toBe(false);
  });

  it("Ctrl+K toggles the tool search; other Ctrl and Alt combinations do nothing", () => {
    const { store } = storeWithPhoto();
    handleShortcut(store, key("k", { ctrlKey: true }));
    expect(store.spotlightOpen.value).toBe(true);
    expect(handleShortcut(store, key("j", { altKey: true }))).toBe(false);
    expect(handleShortcut(store, key("g", { metaKey: true }))).toBe(false);
    expect(store.activeNav.value).toBe("develop");
  });

  it("resizes the brush only while a canvas tool is active, within its limits", () => {
    const { store } = storeWithPhoto();
    expect(handleShortcut(store, key("]"))).toBe(false);
    store.activeCanvasTool.value = "mask_brush";
    store.brushRadius.value = 0.27;
    handleShortcut(store, key("]"));
    expect(store.brushRadius.value).toBe(0.28);
    store.activeCanvasTool.value = "matte_refine";
    handleShortcut(store, key("]"));
    expect(store.brushRadius.value).toBe(0.18);
    store.brushRadius.value = 0.0051;
    handleShortcut(store, key("["));
    expect(store.brushRadius.value).toBe(0.005);
  });
});
