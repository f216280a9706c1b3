import { describe, expect, it } from "vitest";
import {
  addPin,
  isMoved,
  moveCorner,
  moveTarget,
  nextPinId,
  photoToPicture,
  pictureToPhoto,
  pinUnder,
  removePin,
  shownPart,
  toPicture,
  toScreen,
  type Box,
  type PuppetPin,
  type Quad,
} from "../src/ui/prolab/overlayPoints";

// The picture's box on screen: at fit it sits inside the viewport; zoomed in it is larger than
// the viewport and panned, so its corner lies off screen (negative) or far to the right.
const FIT: Box = { left: 100, top: 50, width: 600, height: 400 };
const ZOOMED: Box = { left: -700, top: -350, width: 2400, height: 1600 };

describe("pointer to picture coordinates", () => {
  it.each([
    ["the box's corner is the photo's top-left", FIT, [100, 50], [0, 0]],
    ["the box's far corner is the bottom-right", FIT, [700, 450], [1, 1]],
    ["a point inside maps across and down apart", FIT, [250, 350], [0.25, 0.75]],
    ["zoomed and panned, the screen centre is the photo's", ZOOMED, [500, 450], [0.5, 0.5]],
    ["zoomed, a point left of the box is held at the edge", ZOOMED, [-900, 450], [0, 0.5]],
    ["a pointer below the photo is held at the bottom", FIT, [400, 900], [0.5, 1]],
    [
      "an empty box gives the centre, not NaN",
      { left: 0, top: 0, width: 0, height: 0 },
      [5, 5],
      [0.5, 0.5],
    ],
  ] as [string, Box, [number, number], [number, number]][])("%s", (_, box, [x, y], want) => {
    const got = toPicture(x, y, box);
    expect(got[0]).toBeCloseTo(want[0], 9);
    expect(got[1]).toBeCloseTo(want[1], 9);
  });

  it("maps a photo point to the screen and back under any zoom", () => {
    for (const box of [FIT, ZOOMED]) {
      const [x, y] = toScreen([0.3, 0.8], box);
      expect(toPicture(x, y, box)).toEqual([expect.closeTo(0.3, 9), expect.closeTo(0.8, 9)]);
    }
  });
});

describe("the cropped picture and the photo's frame", () => {
  it.each([
    ["no crop shows the whole photo", {}, { x: 0, y: 0, w: 1, h: 1 }],
    [
      "a crop shows its rectangle",
      { x: 0.2, y: 0.1, w: 0.5, h: 0.6 },
      { x: 0.2, y: 0.1, w: 0.5, h: 0.6 },
    ],
    [
      "numbers as text are read",
      { x: "0.25", y: "0", w: "0.5", h: "1" },
      { x: 0.25, y: 0, w: 0.5, h: 1 },
    ],
    [
      "an empty crop shows the whole photo",
      { x: 0.2, y: 0.2, w: 0, h: 0.5 },
      { x: 0, y: 0, w: 1, h: 1 },
    ],
    [
      "a crop past the edge shows the whole photo",
      { x: 0.6, y: 0, w: 0.6, h: 1 },
      { x: 0, y: 0, w: 1, h: 1 },
    ],
    [
      "a crop that is not a number shows the whole photo",
      { x: "left", y: 0, w: 1, h: 1 },
      { x: 0, y: 0, w: 1, h: 1 },
    ],
  ] as [string, Record<string, unknown>, object][])("%s", (_, crop, want) => {
    expect(shownPart(crop)).toEqual(want);
  });

  it("a point of the cropped picture is the photo's point under it, and back", () => {
    const part = shownPart({ x: 0.2, y: 0.1, w: 0.5, h: 0.6 });
    expect(pictureToPhoto([0, 0], part)).toEqual([0.2, 0.1]);
    expect(pictureToPhoto([1, 1], part)).toEqual([expect.closeTo(0.7, 9), expect.closeTo(0.7, 9)]);
    const back = photoToPicture(pictureToPhoto([0.3, 0.9], part), part);
    expect(back).toEqual([expect.closeTo(0.3, 9), expect.closeTo(0.9, 9)]);
    // A corner of the photo outside the crop lies outside the picture.
    expect(photoToPicture([0, 0], part)[0]).toBeLessThan(0);
  });
});

describe("puppet pin editing", () => {
  it("a placed pin holds its point; dragging pulls only its target", () => {
    let pins = addPin([], [0.5, 0.25]);
    pins = addPin(pins, [0.5, 0.7]);
    expect(pins.map((p) => p.id)).toEqual(["pin-1", "pin-2"]);
    expect(pins[0]).toEqual({
      id: "pin-1",
      anchor: [0.5, 0.25],
      target: [0.5, 0.25],
      radius: 0.22,
    });
    expect(pins.some(isMoved)).toBe(false);
    pins = moveTarget(pins, "pin-2", [0.6, 0.72]);
    expect(pins[1].anchor).toEqual([0.5, 0.7]);
    expect(pins[1].target).toEqual([0.6, 0.72]);
    expect(pins[0].target).toEqual([0.5, 0.25]);
    expect(pins.map(isMoved)).toEqual([false, true]);
  });

  it("a removed pin's name is not given to the next pin", () => {
    let pins: PuppetPin[] = addPin(addPin(addPin([], [0.1, 0.1]), [0.2, 0.2]), [0.3, 0.3]);
    pins = removePin(pins, "pin-2");
    expect(pins.map((p) => p.id)).toEqual(["pin-1", "pin-3"]);
    expect(nextPinId(pins)).toBe("pin-4");
    pins = removePin(pins, "pin-3");
    expect(addPin(pins, [0.5, 0.5]).map((p) => p.id)).toEqual(["pin-1", "pin-2"]);
  });

  it("a move within the warp's threshold does not count as a pull", () => {
    const [pin] = addPin([], [0.5, 0.5]);
    expect(isMoved({ ...pin, target: [0.50005, 0.5] })).toBe(false);
    expect(isMoved({ ...pin, target: [0.5002, 0.5] })).toBe(true);
  });

  it("finds the pin whose handle is under the pointer on the zoomed photo", () => {
    const pins = moveTarget(addPin(addPin([], [0.5, 0.5]), [0.5, 0.5005]), "pin-2", [0.5, 0.505]);
    // On screen the targets lie 8 px apart (0.005 of 1600 px): the nearer one wins.
    const [x, y] = toScreen([0.5, 0.505], ZOOMED);
    expect(pinUnder(pins, x + 2, y + 1, ZOOMED, 12)?.id).toBe("pin-2");
    const [x1, y1] = toScreen([0.5, 0.5], ZOOMED);
    expect(pinUnder(pins, x1, y1 - 3, ZOOMED, 12)?.id).toBe("pin-1");
    expect(pinUnder(pins, x1 + 40, y1, ZOOMED, 12)).toBeNull();
    expect(pinUnder([], x1, y1, ZOOMED, 12)).toBeNull();
  });
});

describe("print corner editing", () => {
  const quad: Quad = [
    [0.1, 0.1],
    [0.9, 0.12],
    [0.88, 0.9],
    [0.12, 0.88],
  ];

  it("moves one corner and leaves the others and the given quad as they were", () => {
    const moved = moveCorner(quad, 2, [0.95, 0.97]);
    expect(moved).toEqual([
      [0.1, 0.1],
      [0.9, 0.12],
      [0.95, 0.97],
      [0.12, 0.88],
    ]);
    expect(quad[2]).toEqual([0.88, 0.9]);
  });

  it("keeps a corner inside the photo and ignores an index past the four", () => {
    expect(moveCorner(quad, 0, [-0.2, 1.4])[0]).toEqual([0, 1]);
    expect(moveCorner(quad, 4, [0.5, 0.5])).toEqual(quad);
  });
});
