import { describe, expect, it } from "vitest";
import {
  hitPoint,
  identityCurve,
  insertPoint,
  MAX_POINTS,
  movePoint,
  preparePoints,
  removePoint,
  sampleCurve,
  type CurvePoint,
} from "../src/store/curve";
import {
  defaultCanvasBrush,
  gradientEdit,
  newMask,
  StrokeCapture,
  strokeEdit,
  toPhotoPoint,
  type Point,
} from "../src/store/strokes";
import { aspectRatio, dragCrop, fitAspect, keptInside, normalise } from "../src/store/crop";
import { wheelValue } from "../src/ui/develop/ColorWheels";
import { compareSlots } from "../src/store/compare";
import { fieldsDefaults, sectionDefaults } from "../src/ui/develop/controls";
import { defaultAdjustments } from "../src/store/adjustments";
import type { Adjustments } from "../src/store/types";
import { StudioStore } from "../src/store/store";
import { FakeBridge, flush, frameFor } from "./fakeBridge";
import { record } from "./records";

const S: CurvePoint[] = [
  [0, 0],
  [0.25, 0.2],
  [0.75, 0.8],
  [1, 1],
];

describe("tone-curve points", () => {
  it.each([
    [
      "NaN points dropped, the rest clamped and sorted",
      [
        [0.5, 2],
        [NaN, 0.3],
        [-1, 0.2],
        [1, 1],
      ],
      [
        [0, 0.2],
        [0.5, 1],
        [1, 1],
      ],
    ],
    [
      "fewer than two usable points give the diagonal",
      [
        [0.4, 0.6],
        [Infinity, 0],
      ],
      [
        [0, 0],
        [1, 1],
      ],
    ],
    [
      "equal x keep their order",
      [
        [1, 1],
        [0.5, 0.7],
        [0.5, 0.2],
        [0, 0],
      ],
      [
        [0, 0],
        [0.5, 0.7],
        [0.5, 0.2],
        [1, 1],
      ],
    ],
    [
      "no list at all",
      null,
      [
        [0, 0],
        [1, 1],
      ],
    ],
  ])("prepare: %s", (_, input, expected) => {
    expect(preparePoints(input as number[][] | null)).toEqual(expected);
  });

  it("inserts a point between its neighbours and refuses near, outside or surplus points", () => {
    expect(insertPoint(identityCurve(), 0.5, 0.7)).toEqual({
      points: [
        [0, 0],
        [0.5, 0.7],
        [1, 1],
      ],
      index: 1,
    });
    expect(insertPoint(S, 0.255, 0.5)).toBeNull(); // too close to 0.25
    expect(
      insertPoint(
        [
          [0.2, 0.2],
          [0.8, 0.8],
        ],
        0.1,
        0.1,
      ),
    ).toBeNull(); // left of the first point
    const full = Array.from(
      { length: MAX_POINTS },
      (_, i) => [i / (MAX_POINTS - 1), i / (MAX_POINTS - 1)] as CurvePoint,
    );
    expect(insertPoint(full, 0.51, 0.5)).toBeNull();
  });

  it.each([
    ["an end point keeps its x", 0, [0.3, 0.4], [0, 0.4]],
    ["the last end point keeps its x", 3, [0.2, 0.9], [1, 0.9]],
    ["an inner point stops short of its right neighbour", 1, [0.9, 0.5], [0.74, 0.5]],
    ["an inner point stops short of its left neighbour", 2, [0.1, 0.5], [0.26, 0.5]],
    ["y is clamped to 0..1", 1, [0.3, 1.7], [0.3, 1]],
  ])("move: %s", (_, index, [x, y], expected) => {
    const moved = movePoint(S, index as number, x, y);
    expect(moved[index as number]).toEqual(expected);
    expect(moved.map((p) => p[0])).toEqual([...moved.map((p) => p[0])].sort((a, b) => a - b));
  });

  it("removes inner points only", () => {
    expect(removePoint(S, 1)).toEqual([
      [0, 0],
      [0.75, 0.8],
      [1, 1],
    ]);
    expect(removePoint(S, 0)).toEqual(S);
    expect(removePoint(S, 3)).toEqual(S);
  });

  it("finds the nearest point within the radius", () => {
    expect(hitPoint(S, 0.26, 0.21, 0.05)).toBe(1);
    expect(hitPoint(S, 0.5, 0.5, 0.05)).toBe(-1);
  });

  it("draws the diagonal for the identity and passes through every point", () => {
    const id = sampleCurve(identityCurve(), 256);
    expect(id[0]).toBe(0);
    expect(id[255]).toBe(1);
    expect(id[128]).toBeCloseTo(128 / 255, 6);
    const s = sampleCurve(S, 5); // levels 0, .25, .5, .75, 1
    expect(s[1]).toBeCloseTo(0.2, 6);
    expect(s[3]).toBeCloseTo(0.8, 6);
  });

  it("never overshoots between points and stays flat outside them", () => {
    const steep: CurvePoint[] = [
      [0.2, 0.1],
      [0.3, 0.9],
      [0.6, 0.92],
      [0.8, 0.95],
    ];
    const s = sampleCurve(steep, 256);
    for (let i = 1; i < s.length; i++) expect(s[i]).toBeGreaterThanOrEqual(s[i - 1] - 1e-9);
    expect(Math.max(...s)).toBeLessThanOrEqual(0.95 + 1e-9);
    expect(s[10]).toBe(0.1);
    expect(s[250]).toBe(0.95);
  });
});

describe("stroke capture", () => {
  it("maps a pointer to photo fractions, clamped to the photo", () => {
    const box = { left: 100, top: 50, width: 400, height: 200 };
    expect(toPhotoPoint(300, 150, box)).toEqual([0.5, 0.5]);
    expect(toPhotoPoint(50, 400, box)).toEqual([0, 1]);
  });

  it("keeps points a spacing apart and always the last position", () => {
    const c = new StrokeCapture(0.05);
    c.begin([0.1, 0.1]);
    expect(c.add([0.12, 0.1])).toBe(false);
    expect(c.add([0.2, 0.1])).toBe(true);
    c.add([0.21, 0.1]);
    expect(c.end()).toEqual([
      [0.1, 0.1],
      [0.2, 0.1],
      [0.21, 0.1],
    ]);
    expect(c.points).toEqual([]);
  });

  it("a click is a one-point stroke", () => {
    const c = new StrokeCapture(0.01);
    c.begin([0.4, 0.6]);
    expect(c.end()).toEqual([[0.4, 0.6]]);
  });
});

describe("the settings a stroke adds", () => {
  const line: Point[] = [
    [0.1, 0.5],
    [0.5, 0.5],
  ];
  const brush = defaultCanvasBrush();
  const base = () => defaultAdjustments();

  it("a mask stroke without an active brush mask makes one, numbered among the brush masks", () => {
    const a = base();
    a.manualMasks.masks = [newMask("radial_gradient", [], 1)];
    const edit = strokeEdit(a, "mask_brush", line, 0.9, brush, 42)!;
    const m = edit.change.manualMasks!;
    expect(m.masks).toHaveLength(2);
    expect(m.masks[1]).toMatchObject({ id: "mask-42", name: "Brush 1", kind: "brush" });
    expect(m.activeMaskId).toBe("mask-42");
    expect(m.masks[1].strokes[0]).toMatchObject({
      points: line,
      radius: 0.35,
      feather: 0.65,
      opacity: 0.88,
      erase: false,
      edgeAware: true,
    });
    expect(edit.label).toBe("Mask Brush Stroke");
  });

  it("a mask stroke goes to the active brush mask", () => {
    const a = base();
    const mask = {
      ...newMask("brush", [], 7),
      strokes: [record("MaskBrushStroke", { points: [[0.2, 0.2]] })],
    };
    a.manualMasks = { showOverlay: false, activeMaskId: "mask-7", masks: [mask] };
    const m = strokeEdit(a, "mask_brush", line, 0.05, { ...brush, erase: true }, 8)!;
    const masks = m.change.manualMasks!.masks;
    expect(masks).toHaveLength(1);
    expect(masks[0].strokes).toHaveLength(2);
    expect(masks[0].strokes[1].erase).toBe(true);
    expect(m.label).toBe("Mask Erase Stroke");
  });

  it.each([
    [
      "dodge",
      "dodge_burn",
      { ...brush },
      "Dodge Stroke",
      "dodgeBurn",
      "strokes",
      { mode: "dodge", range: "midtones", flow: 24, radius: 0.3 },
    ],
    [
      "burn",
      "dodge_burn",
      { ...brush, dodgeBurnMode: "burn" as const, dodgeBurnRange: "shadows" as const },
      "Burn Stroke",
      "dodgeBurn",
      "strokes",
      { mode: "burn", range: "shadows" },
    ],
    [
      "spot heal",
      "heal_clone",
      { ...brush },
      "Spot Heal",
      "healClone",
      "spots",
      { mode: "heal", targetX: 0.1, targetY: 0.5, sourceX: null, radius: 0.2, opacity: 88 },
    ],
    [
      "clone",
      "heal_clone",
      { ...brush, healMode: "clone" as const, cloneSource: [0.8, 0.2] as Point },
      "Clone Stamp",
      "healClone",
      "spots",
      { mode: "clone", sourceX: 0.8, sourceY: 0.2 },
    ],
    [
      "liquify push",
      "liquify",
      { ...brush },
      "Liquify Push",
      "manualLiquify",
      "strokes",
      { mode: "push", strength: 48, radius: 0.35 },
    ],
    [
      "freeze",
      "liquify",
      { ...brush, freezeBrush: "freeze" as const },
      "Freeze Mask",
      "manualLiquify",
      "freezeStrokes",
      { thaw: false },
    ],
    [
      "thaw",
      "liquify",
      { ...brush, freezeBrush: "thaw" as const },
      "Thaw Mask",
      "manualLiquify",
      "freezeStrokes",
      { thaw: true },
    ],
    [
      "magic erase",
      "magic_erase",
      { ...brush },
      "Magic Erase Stroke",
      "aiScene",
      "magicEraseStrokes",
      { radius: 0.25 },
    ],
  ])("%s", (_, tool, b, label, member, key, fields) => {
    const edit = strokeEdit(base(), tool, line, 0.9, b, 5)!;
    expect(edit.label).toBe(label);
    expect(edit.change).toMatchObject({ [member]: { [key]: [fields] } });
  });

  it("adds nothing for a stroke that cannot act", () => {
    expect(strokeEdit(base(), "dodge_burn", [], 0.05, brush, 1)).toBeNull();
    expect(strokeEdit(base(), "liquify", [[0.5, 0.5]], 0.05, brush, 1)).toBeNull(); // push without a direction
    expect(
      strokeEdit(base(), "heal_clone", line, 0.05, { ...brush, healMode: "clone" }, 1),
    ).toBeNull(); // clone without a source
    expect(strokeEdit(base(), "pan", line, 0.05, brush, 1)).toBeNull();
  });

  it("keeps the strokes already there", () => {
    const a = base() as Adjustments;
    const first = strokeEdit(a, "dodge_burn", line, 0.05, brush, 1)!;
    const second = strokeEdit(
      { ...a, ...first.change } as Adjustments,
      "dodge_burn",
      line,
      0.05,
      brush,
      2,
    )!;
    expect(
      (second.change.dodgeBurn as { strokes: { id: string }[] }).strokes.map((s) => s.id),
    ).toEqual(["db-1", "db-2"]);
  });

  it("places the active gradient mask from a drag", () => {
    const a = base();
    const lin = newMask("linear_gradient", [], 1);
    const rad = newMask("radial_gradient", [lin], 2);
    a.manualMasks = { showOverlay: true, activeMaskId: "mask-2", masks: [lin, rad] };
    const r = gradientEdit(a, "mask_radial", [0.4, 0.4], [0.6, 0.45])!;
    expect(r.change.manualMasks!.masks[1]).toMatchObject({
      center: [0.4, 0.4],
      radiusX: 0.2,
      radiusY: 0.05,
    });
    expect(gradientEdit(a, "mask_linear", [0.1, 0.1], [0.9, 0.9])).toBeNull(); // the active mask is radial
    a.manualMasks = { ...a.manualMasks, activeMaskId: "mask-1" };
    expect(gradientEdit(a, "mask_linear", [0.1, 0.1], [0.101, 0.1])).toBeNull(); // a click places nothing
    expect(
      gradientEdit(a, "mask_linear", [0.1, 0.1], [0.9, 0.9])!.change.manualMasks!.masks[0],
    ).toMatchObject({ start: [0.1, 0.1], end: [0.9, 0.9] });
  });

  it("numbers new masks and gives range masks their softer feather", () => {
    const two = [newMask("brush", [], 1), newMask("brush", [], 2)];
    expect(newMask("color_range", two, 9)).toMatchObject({
      id: "mask-9",
      name: "Mask 3",
      feather: 35,
      opacity: 100,
      enabled: true,
      inverted: false,
    });
    expect(newMask("brush", [], 9).feather).toBe(55);
  });
});

describe("crop rectangle", () => {
  it.each([
    ["original keeps the photo's ratio", "original", 3000, 2000, false, 1.5],
    ["a portrait ratio lies down on a landscape photo", "ratio4x5", 3000, 2000, false, 5 / 4],
    ["flipped stands up again", "ratio4x5", 3000, 2000, true, 4 / 5],
    ["square stays square", "ratio1x1", 2000, 3000, false, 1],
    ["free has none", "free", 3000, 2000, false, null],
  ])("aspect: %s", (_, aspect, w, h, flipped, expected) => {
    const r = aspectRatio(aspect, w, h, flipped);
    if (expected == null) expect(r).toBeNull();
    else expect(r).toBeCloseTo(expected, 6);
  });

  it("fits a ratio inside the rectangle about its centre", () => {
    const r = fitAspect({ x: 0, y: 0, w: 1, h: 1 }, 1, 3000, 2000); // square on a 3:2 photo
    expect(r.h).toBe(1);
    expect(r.w * 3000).toBeCloseTo(2000, 0);
    expect(r.x).toBeCloseTo((1 - r.w) / 2, 4);
  });

  // The same rule as the studio's crop: a turned crop shrinks about its centre until its
  // corners, turned back onto the photo, lie within its outermost pixel centres.
  const turnedBack = (fx: number, fy: number, deg: number, w: number, h: number) => {
    const t = (-deg * Math.PI) / 180;
    const px = (fx - 0.5) * w;
    const py = (fy - 0.5) * h;
    return [
      px * Math.cos(t) - py * Math.sin(t) + w / 2 - 0.5,
      px * Math.sin(t) + py * Math.cos(t) + h / 2 - 0.5,
    ];
  };
  it.each([
    ["whole frame turned", { x: 0, y: 0, w: 1, h: 1 }, 5, "shrunk"],
    ["a handle dragged in, then straightened", { x: 0.02, y: 0.03, w: 0.95, h: 0.9 }, 3, "shrunk"],
    ["far turn", { x: 0, y: 0, w: 1, h: 1 }, -45, "shrunk"],
    ["small crop in the middle", { x: 0.4, y: 0.4, w: 0.2, h: 0.2 }, 10, "kept"],
    ["small crop in a corner", { x: 0, y: 0, w: 0.1, h: 0.1 }, 30, "moved"],
    ["not turned", { x: 0.1, y: 0, w: 0.5, h: 1 }, 0, "kept"],
  ] as const)("a turned crop stays inside the photo: %s", (_, rect, deg, kept) => {
    const [w, h] = [2934, 1956];
    const out = keptInside(rect, deg, w, h);
    if (kept === "kept") return expect(out).toEqual(rect);
    expect(out.w / out.h).toBeCloseTo(rect.w / rect.h, 4);
    if (kept === "shrunk") {
      expect(out.w).toBeLessThan(rect.w);
      expect(out.x + out.w / 2).toBeCloseTo(rect.x + rect.w / 2, 5);
    } else expect(out.w).toBeCloseTo(rect.w, 6);
    let slack = Infinity;
    for (const fx of [out.x, out.x + out.w])
      for (const fy of [out.y, out.y + out.h]) {
        const [sx, sy] = turnedBack(fx, fy, deg, w, h);
        expect(Math.min(sx, sy, w - 1 - sx, h - 1 - sy)).toBeGreaterThan(-1e-3);
        slack = Math.min(slack, sx, sy, w - 1 - sx, h - 1 - sy);
      }
    expect(slack).toBeLessThan(0.05);
  });

  it("a turned whole frame keeps the share the studio keeps", () => {
    // +5° on a 3:2 photo: 1 / (1.5 sin 5° + cos 5°) of each side, as the studio's own crop.
    const r = keptInside({ x: 0, y: 0, w: 1, h: 1 }, 5, 3000, 2000);
    const t = (5 * Math.PI) / 180;
    expect(r.w).toBeCloseTo(1 / (1.5 * Math.sin(t) + Math.cos(t)), 3);
    expect(r.h).toBeCloseTo(r.w, 9);
  });

  it("keeps the rectangle inside the photo and at least a tenth wide", () => {
    expect(normalise({ x: 0.95, y: -0.2, w: 0.5, h: 0.02 })).toEqual({
      x: 0.5,
      y: 0,
      w: 0.5,
      h: 0.1,
    });
    expect(
      dragCrop({ x: 0.2, y: 0.2, w: 0.5, h: 0.5 }, "move", 0.6, 0, null, 10, 10),
    ).toMatchObject({ x: 0.5 });
    expect(
      dragCrop({ x: 0.2, y: 0.2, w: 0.5, h: 0.5 }, "se", -0.9, -0.9, null, 10, 10),
    ).toMatchObject({ w: 0.1, h: 0.1 });
  });

  it("a corner drag at a fixed ratio keeps the ratio and the opposite corner", () => {
    const r = dragCrop({ x: 0, y: 0, w: 1, h: 1 }, "nw", 0.5, 0.1, 1.5, 3000, 2000);
    expect((r.w * 3000) / (r.h * 2000)).toBeCloseTo(1.5, 3);
    expect(r.x + r.w).toBeCloseTo(1, 4);
    expect(r.y + r.h).toBeCloseTo(1, 4);
  });
});

describe("colour wheel pointer", () => {
  it.each([
    ["top is hue 0", 0, -50, 0, 100],
    ["right is 90", 50, 0, 90, 100],
    ["left is 270", -25, 0, 270, 50],
    ["outside the wheel is full strength", 0, 90, 180, 100],
    ["the centre is no tint", 0, 0, 0, 0],
  ])("%s", (_, dx, dy, hue, sat) => {
    expect(wheelValue(dx, dy, 50)).toEqual({ hue, saturation: sat });
  });
});

describe("timeline commands from the strip", () => {
  it("the answer's state replaces the timeline and its frame the shown one; a failure only shows", async () => {
    const bridge = new FakeBridge();
    const store = new StudioStore({ bridge });
    store.frame.value = frameFor("a");
    const after = { ...frameFor("a"), adjustments: { ...defaultAdjustments(), exposure: 0.7 } };
    bridge.on("timeline_toggle_step", () => ({
      cursor: 2,
      total: 2,
      canUndo: true,
      canRedo: false,
      steps: [],
      renderedFrame: after,
    }));
    bridge.on("layers_get_state", () => ({ layers: [] }));
    await store.runTimelineCommand("timeline_toggle_step", { opId: "op-1" });
    expect(bridge.callsOf("timeline_toggle_step")[0].args).toEqual({ opId: "op-1" });
    expect(store.timeline.value?.cursor).toBe(2);
    expect(store.adjustments.value.exposure).toBe(0.7);
    await flush();
    expect(bridge.callsOf("layers_get_state")).toHaveLength(1);

    bridge.on("timeline_delete_step", () => {
      throw new Error("Timeline lock");
    });
    await store.runTimelineCommand("timeline_delete_step", { opId: "op-9" });
    expect(store.errorMessage.value).toContain("Timeline lock");
    expect(store.timeline.value?.cursor).toBe(2);
  });

  it("does nothing without a photo", async () => {
    const bridge = new FakeBridge();
    const store = new StudioStore({ bridge });
    await store.runTimelineCommand("timeline_jump_to", { index: 0 });
    expect(bridge.calls).toHaveLength(0);
  });
});

describe("the 1:1 loupe", () => {
  const loupeAnswer = (args: Record<string, unknown>) => ({
    path: args.path,
    fullWidth: 3000,
    fullHeight: 2000,
    cropX: 1,
    cropY: 2,
    cropWidth: 920,
    cropHeight: 620,
    beforeDataUrl: "b",
    afterDataUrl: "a",
    renderMs: 3,
  });

  it("asks for the window at the clamped centre and reloads it after every preview edit", async () => {
    const bridge = new FakeBridge()
      .on("load_loupe_1to1", loupeAnswer)
      .on("apply_preview_adjustments", () => frameFor("a"))
      .on("timeline_get_state", () => ({
        cursor: 1,
        total: 1,
        canUndo: true,
        canRedo: false,
        steps: [],
      }));
    const store = new StudioStore({ bridge });
    store.frame.value = frameFor("a");
    store.toggleLoupe();
    await flush();
    expect(bridge.callsOf("load_loupe_1to1")[0].args).toEqual({
      path: "/photos/a.jpg",
      centerX: 0.5,
      centerY: 0.5,
      viewportW: 920,
      viewportH: 620,
    });
    expect(store.loupeView.value?.cropWidth).toBe(920);
    await store.loadLoupe(-2, 1.5);
    expect(bridge.callsOf("load_loupe_1to1")[1].args).toMatchObject({ centerX: 0, centerY: 1 });
    await store.updateAdjustments({ exposure: 1 }, "Exposure");
    await flush();
    const calls = bridge.callsOf("load_loupe_1to1");
    expect(calls).toHaveLength(3);
    expect(calls[2].args).toMatchObject({ centerX: 0, centerY: 1 });
  });

  it("needs a photo from a file, and goes away when another photo opens", async () => {
    const bridge = new FakeBridge()
      .on("load_loupe_1to1", loupeAnswer)
      .on("open_image_file", () => frameFor("b"));
    const store = new StudioStore({ bridge });
    store.frame.value = frameFor("demo", { meta: { ...frameFor("demo").meta, sourcePath: null } });
    store.toggleLoupe();
    expect(store.loupe.value.on).toBe(false);
    store.frame.value = frameFor("a");
    store.toggleLoupe();
    await flush();
    expect(store.loupeView.value).not.toBeNull();
    await store.openImagePath("/photos/b.jpg");
    expect(store.loupe.value).toEqual({ on: false, x: 0.5, y: 0.5 });
    expect(store.loupeView.value).toBeNull();
  });

  it("drops a window answered after the photo changed", async () => {
    let answer: (v: unknown) => void = () => {};
    const bridge = new FakeBridge()
      .on("load_loupe_1to1", () => new Promise((r) => (answer = r)))
      .on("open_image_file", () => frameFor("b"));
    const store = new StudioStore({ bridge });
    store.frame.value = frameFor("a");
    store.toggleLoupe();
    await store.openImagePath("/photos/b.jpg");
    answer(loupeAnswer({ path: "/photos/a.jpg" }));
    await flush();
    expect(store.loupeView.value).toBeNull();
  });
});

describe("compare views", () => {
  it.each([
    [
      "current first, then earlier compares, then the next items",
      "c",
      ["a"],
      ["a", "b", "c", "d", "e"],
      4,
      ["c", "a", "d", "e"],
    ],
    ["the items wrap round after the last", "e", [], ["a", "b", "c", "d", "e"], 3, ["e", "a", "b"]],
    ["no photo twice", "b", ["b", "c", "c"], ["a", "b", "c"], 4, ["b", "c", "a"]],
    ["without a current photo the list starts at its head", null, [], ["a", "b"], 2, ["a", "b"]],
    ["a current photo outside the folder", "x", [], ["a", "b"], 2, ["x", "a"]],
  ])("%s", (_, current, previous, items, count, expected) => {
    expect(
      compareSlots(
        current as string | null,
        previous as string[],
        items as string[],
        count as number,
      ),
    ).toEqual(expected);
  });

  it("loads the previews a compare lacks, at the mode's size, and keeps culling in step", async () => {
    const preview = (args: Record<string, unknown>) => ({
      path: args.path,
      filename: "x",
      format: "JPG",
      isRaw: false,
      width: 3,
      height: 2,
      dataUrl: "d",
      culling: { rating: 0, flag: "none", colorLabel: "none" },
      hasEdits: false,
    });
    const bridge = new FakeBridge()
      .on("load_compare_preview", (args) => {
        if (args.path === "/photos/bad.jpg") throw new Error("Image decode error: bad");
        return preview(args);
      })
      .on("update_photo_culling", () => null);
    const store = new StudioStore({ bridge });
    store.frame.value = frameFor("a");
    store.sessionFolder.value = record("SessionFolderScan", {
      folderPath: "/photos",
      items: ["a", "b", "bad", "c"].map((n) =>
        record("SessionPhotoEntry", { path: `/photos/${n}.jpg`, filename: `${n}.jpg` }),
      ),
    });
    await store.setViewportMode("compare4");
    expect(store.comparePaths.value).toEqual([
      "/photos/a.jpg",
      "/photos/b.jpg",
      "/photos/bad.jpg",
      "/photos/c.jpg",
    ]);
    expect(bridge.callsOf("load_compare_preview").map((c) => c.args.maxEdge)).toEqual([
      900, 900, 900, 900,
    ]);
    expect(Object.keys(store.comparePreviews.value).sort()).toEqual([
      "/photos/a.jpg",
      "/photos/b.jpg",
      "/photos/c.jpg",
    ]);
    expect(store.errorMessage.value).toBeNull();

    await store.setViewportMode("compare2"); // all loaded already
    expect(bridge.callsOf("load_compare_preview")).toHaveLength(4);
    await store.setCompareSlot(1, "/photos/d.jpg");
    expect(bridge.callsOf("load_compare_preview")[4].args).toEqual({
      path: "/photos/d.jpg",
      maxEdge: 1100,
    });

    await store.setPhotoCulling("/photos/b.jpg", { rating: 4 });
    expect(store.comparePreviews.value["/photos/b.jpg"].culling.rating).toBe(4);
  });
});

describe("section and group resets", () => {
  it("a group reset puts back only its own fields", () => {
    const a = defaultAdjustments();
    a.aiScene = {
      ...a.aiScene,
      enabled: true,
      bokehStrength: 60,
      relightStrength: 40,
      magicEraseStrokes: [{ id: "erase-1", points: [[0.1, 0.1]], radius: 0.03 }],
    };
    const reset = fieldsDefaults(a, "aiScene", ["bokehStrength", "magicEraseStrokes"]).aiScene;
    expect(reset).toMatchObject({
      enabled: true,
      bokehStrength: 0,
      relightStrength: 40,
      magicEraseStrokes: [],
    });
  });

  it("a section reset covers exactly the section's members", () => {
    expect(Object.keys(sectionDefaults("white_balance")).sort()).toEqual([
      "blackAndWhite",
      "saturation",
      "tint",
      "vibrance",
      "warmth",
    ]);
    expect(sectionDefaults("tone_curve")).toEqual({ toneCurves: defaultAdjustments().toneCurves });
  });
});

describe("undo from the timeline strip", () => {
  const empty = {
    cursor: 0,
    total: 0,
    canUndo: false,
    canRedo: false,
    steps: [],
    renderedFrame: null,
  };
  it("walks the photo's edit history when the timeline is empty", async () => {
    const undone = { ...frameFor("demo"), adjustments: defaultAdjustments() };
    const bridge = new FakeBridge()
      .on("timeline_undo", () => empty)
      .on("undo_edit", () => undone)
      .on("layers_get_state", () => ({}));
    const store = new StudioStore({ bridge });
    store.frame.value = {
      ...frameFor("demo"),
      adjustments: { ...defaultAdjustments(), exposure: 0.25 },
    };
    store.adjustments.value = store.frame.value.adjustments;
    await store.undo();
    expect(bridge.callsOf("undo_edit")).toHaveLength(1);
    expect(store.adjustments.value.exposure).toBe(0);
  });

  it("leaves the edit history alone while the timeline holds steps", async () => {
    const bridge = new FakeBridge()
      .on("timeline_undo", () => ({
        ...empty,
        total: 2,
        cursor: 1,
        canUndo: true,
        canRedo: true,
        renderedFrame: frameFor("a"),
      }))
      .on("undo_edit", () => frameFor("a"))
      .on("layers_get_state", () => ({}));
    const store = new StudioStore({ bridge });
    store.frame.value = frameFor("a");
    await store.undo();
    expect(bridge.callsOf("undo_edit")).toHaveLength(0);
    expect(store.timeline.value?.cursor).toBe(1);
  });
});
