import { describe, expect, it } from "vitest";
import { LARGE_TEXT, PictureMemo, PictureSlots, dataUrlFile, shownPictureUrl } from "../src/bridge/pictureMemo";

// A picture-sized text, distinct per seed.
const picture = (seed: string) => `data:image/jpeg;base64,${seed}${"A".repeat(LARGE_TEXT)}`;
const base64 = (bytes: Uint8Array) => btoa(Array.from(bytes, (b) => String.fromCharCode(b)).join(""));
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

  it("shows a frame's pictures from their files, and any other text as it is", async () => {
    const bytes = new Uint8Array(LARGE_TEXT).map((_, i) => (i * 7 + 3) & 255);
    const jpeg = `data:image/jpeg;base64,${base64(bytes)}`;
    const file = dataUrlFile(jpeg);
    expect(file?.type).toBe("image/jpeg");
    expect(new Uint8Array(await file!.arrayBuffer())).toEqual(bytes);
    for (const text of ["data:image/png;base64,@@@@", "data:text/plain,hello", "plain words"]) expect(dataUrlFile(text)).toBeNull();

    const memo = new PictureMemo();
    const slots = new PictureSlots();
    const thumb = `data:image/jpeg;base64,${base64(bytes.reverse())}`;
    const first = through(memo, slots, { id: 1, result: { afterDataUrl: jpeg, thumbs: { a: thumb } } }).out as { result: { afterDataUrl: string; thumbs: { a: string } } };
    const shown = shownPictureUrl(first.result.afterDataUrl);
    expect(shown.startsWith("blob:")).toBe(true);
    expect(shownPictureUrl(first.result.thumbs.a)).toBe(thumb);
    // The same picture again (a commit's frame) shows from the same file.
    const again = through(memo, slots, { id: 2, result: { afterDataUrl: jpeg } }).out as { result: { afterDataUrl: string } };
    expect(shownPictureUrl(again.result.afterDataUrl)).toBe(shown);
    expect(shownPictureUrl("data:image/jpeg;base64,AAAA")).toBe("data:image/jpeg;base64,AAAA");
  });
});
