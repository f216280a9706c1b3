import { describe, expect, it } from "vitest";
import { LARGE_TEXT, PictureMemo, PictureSlots } from "../src/bridge/pictureMemo";

// A picture-sized text, distinct per seed.
const picture = (seed: string) => `data:image/jpeg;base64,${seed}${"A".repeat(LARGE_TEXT)}`;
const frame = (before: string, after: string) => ({ beforeDataUrl: before, afterDataUrl: after, renderMs: 3 });

// One message through the worker's side and back out of the page's side; `sent` is the packed
// message as it crosses (structured clone keeps it apart from what the worker holds).
function through(memo: PictureMemo, slots: PictureSlots, msg: unknown) {
  const packed = structuredClone(memo.pack(structuredClone(msg)));
  return { sent: JSON.stringify(packed).length, out: slots.unpack(packed) };
}

describe("pictures between the socket's worker and the page", () => {
  it("hands every message over exactly as sent, each large text crossing once", () => {
    const memo = new PictureMemo();
    const slots = new PictureSlots();
    const before = picture("before");
    const messages = [
      // An unedited frame: both pictures are the same text.
      { id: 1, ok: true, result: frame(before, before) },
      { id: 2, ok: true, result: frame(before, picture("live")) },
      // The committed value: its picture equals the live one.
      { id: 3, ok: true, result: frame(before, picture("live")) },
      { event: "zavren://frame-updated", payload: frame(before, picture("other")) },
      // A frame inside a record, and texts too short to remember.
      { id: 4, ok: true, result: { renderedFrame: frame(before, picture("live")), steps: [{ label: "x".repeat(10) }] } },
      { id: 5, ok: false, error: "No image loaded" },
    ];
    const sizes = messages.map((m) => {
      const { sent, out } = through(memo, slots, m);
      expect(out).toEqual(m);
      return sent;
    });
    expect(sizes[0]).toBeLessThan(before.length + 1000);
    expect(sizes[2]).toBeLessThan(1000);
    expect(sizes[4]).toBeLessThan(1000);
  });

  it("keeps the two sides in step when more texts arrive than there are slots", () => {
    const memo = new PictureMemo();
    const slots = new PictureSlots();
    // Six different pictures in one message, then some of them again, in another order.
    const many = { id: 1, result: Object.fromEntries([0, 1, 2, 3, 4, 5].map((i) => [`p${i}`, picture(`n${i}`)])) };
    expect(through(memo, slots, many).out).toEqual(many);
    const again = { id: 2, result: { a: picture("n5"), b: picture("n0"), c: picture("n4"), d: picture("n5") } };
    expect(through(memo, slots, again).out).toEqual(again);
    const mixed = { id: 3, result: [picture("n4"), picture("new"), picture("n5"), picture("n2")] };
    expect(through(memo, slots, mixed).out).toEqual(mixed);
  });
});
