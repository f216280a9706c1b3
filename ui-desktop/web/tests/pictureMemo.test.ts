import { describe, expect, it } from "vitest";
import {
  LARGE_TEXT,
  PictureMemo,
  PictureSlots,
  dataUrlFile,
  decodeEighths,
  jpegSize,
  parseMessage,
  pictureDecoded,
  pictureKey,
  shownPictureKey,
  takePictureBitmap,
} from "../src/bridge/pictureMemo";

// A picture-sized text, distinct per seed (not valid base64: it always travels as text).
const text = (seed: string) => `data:image/jpeg;base64,@${seed}${"A".repeat(LARGE_TEXT)}`;
const base64 = (bytes: Uint8Array) =>
  btoa(Array.from(bytes, (b) => String.fromCharCode(b)).join(""));
// A real picture-sized data URL, distinct per seed.
const picture = (seed: number) =>
  `data:image/jpeg;base64,${base64(new Uint8Array(LARGE_TEXT).map((_, i) => (i * seed + 3) & 255))}`;

// One message through the worker's side and back out of the page's side; `sent` is the size of
// the packed message as it crosses (structured clone keeps it apart from what the worker holds).
function through(memo: PictureMemo, slots: PictureSlots, msg: unknown) {
  const packed = structuredClone(memo.pack(structuredClone(msg)));
  return {
    sent: JSON.stringify(packed.msg).length,
    out: slots.unpack(packed) as Record<string, any>,
  };
}

describe("pictures between the socket's worker and the page", () => {
  it("hands every message over exactly as sent, each picture text crossing once", () => {
    const memo = new PictureMemo();
    const slots = new PictureSlots();
    const a = text("a");
    const messages = [
      { id: 1, ok: true, result: { beforeDataUrl: a, afterDataUrl: a } },
      { id: 2, ok: true, result: { renderedFrame: { beforeDataUrl: a, afterDataUrl: text("b") } } },
      {
        event: "zavren://frame-updated",
        payload: { afterDataUrl: text("b"), historyLabel: "x".repeat(10) },
      },
      // Thumbnails and compared photos travel as they are, every time.
      { id: 3, ok: true, result: { items: [{ thumbnailDataUrl: a }], dataUrl: text("b") } },
      { id: 4, ok: false, error: "No image loaded" },
    ];
    const sizes = messages.map((m) => {
      const { sent, out } = through(memo, slots, m);
      expect(out).toEqual(m);
      return sent;
    });
    expect(sizes[0]).toBeLessThan(a.length + 1000);
    expect(sizes[1]).toBeLessThan(a.length + 1000);
    expect(sizes[2]).toBeLessThan(1000);
    expect(sizes[3]).toBeGreaterThan(2 * a.length);
  });

  it("keeps the two sides in step when more pictures arrive than there are slots", () => {
    const memo = new PictureMemo();
    const slots = new PictureSlots();
    const frames = (seeds: string[]) =>
      seeds.map((n, i) => (i % 2 ? { afterDataUrl: text(n) } : { beforeDataUrl: text(n) }));
    const many = { id: 1, result: frames(["n0", "n1", "n2", "n3", "n4", "n5", "n6", "n7"]) };
    expect(through(memo, slots, many).out).toEqual(many);
    const again = { id: 2, result: frames(["n7", "n0", "n6", "n7"]) };
    expect(through(memo, slots, again).out).toEqual(again);
    const mixed = { id: 3, result: frames(["n6", "new", "n7", "n2", "n1"]) };
    expect(through(memo, slots, mixed).out).toEqual(mixed);
  });

  it("turns a frame's pictures into their files, the same picture into the same file", async () => {
    const memo = new PictureMemo();
    const slots = new PictureSlots();
    const before = picture(7);
    const live = picture(11);
    const first = through(memo, slots, {
      id: 1,
      result: { beforeDataUrl: before, afterDataUrl: before, renderMs: 0 },
    });
    const url = first.out.result.beforeDataUrl;
    expect(url.startsWith("blob:")).toBe(true);
    expect(first.out.result.afterDataUrl).toBe(url);
    expect(first.sent).toBeLessThan(1000);
    expect(shownPictureKey(url)).toBe(pictureKey(before));
    const bytes = new Uint8Array(await (await fetch(url)).arrayBuffer());
    expect(bytes).toEqual(new Uint8Array(await dataUrlFile(before)!.arrayBuffer()));

    // The live value, then its commit and an event with the same frame; a loupe view's pictures.
    const second = through(memo, slots, {
      id: 2,
      result: { beforeDataUrl: before, afterDataUrl: live },
    }).out.result;
    const commit = through(memo, slots, {
      id: 3,
      result: { beforeDataUrl: before, afterDataUrl: live },
    }).out.result;
    const event = through(memo, slots, {
      event: "zavren://frame-updated",
      payload: { renderedFrame: { afterDataUrl: live } },
    }).out.payload;
    expect(second.beforeDataUrl).toBe(url);
    expect(commit.afterDataUrl).toBe(second.afterDataUrl);
    expect(event.renderedFrame.afterDataUrl).toBe(second.afterDataUrl);
    expect(shownPictureKey(commit.afterDataUrl)).toBe(pictureKey(live));
    // The same picture under another member arrives as its text; so does a shown member that
    // holds no base64 data URL.
    const thumb = through(memo, slots, {
      id: 4,
      result: { dataUrl: live, afterDataUrl: text("@odd") },
    }).out.result;
    expect(thumb.dataUrl).toBe(live);
    expect(thumb.afterDataUrl).toBe(text("@odd"));
    expect(shownPictureKey(text("@odd"))).toBe(pictureKey(text("@odd")));
    // Reading picture files back takes a few seconds on a loaded machine.
  }, 30000);

  it("parses a message with its long data URLs cut from the text exactly as a whole parse does", () => {
    const a = text("a");
    const b = picture(5);
    const long = "x".repeat(LARGE_TEXT);
    const cases: [string, string][] = [
      [
        "a frame reply",
        JSON.stringify({
          id: 1,
          ok: true,
          result: {
            meta: { filename: "a.cr2" },
            beforeDataUrl: a,
            afterDataUrl: b,
            histogram: { bins: 2, r: [0, 1] },
          },
        }),
      ],
      [
        "an event with the same picture twice, in a list",
        JSON.stringify({
          event: "zavren://frame-updated",
          payload: [{ afterDataUrl: b }, { beforeDataUrl: b }],
        }),
      ],
      [
        "short data URLs beside a long one",
        JSON.stringify({
          id: 2,
          result: { thumb: "data:image/jpeg;base64,AAAA", afterDataUrl: a },
        }),
      ],
      [
        "a long text with escapes that quotes a data URL",
        JSON.stringify({ id: 3, result: { note: `say "data:${long}" \\ ok`, afterDataUrl: a } }),
      ],
      [
        "a long data URL with an escape in it",
        JSON.stringify({ id: 4, result: { afterDataUrl: `data:text/plain,${long}\n"${long}` } }),
      ],
      [
        "a key that starts like a data URL",
        JSON.stringify({ id: 5, result: { [`data:${long}`]: a } }),
      ],
      ["no data URL at all", JSON.stringify({ id: 6, result: long })],
    ];
    for (const [name, message] of cases)
      expect(parseMessage(message), name).toEqual(JSON.parse(message));
    const broken = `{"id":7,"result":{"afterDataUrl":"${a}"`;
    expect(() => parseMessage(broken)).toThrow(SyntaxError);
  });

  it("reads the file of a base64 data URL and nothing else", async () => {
    const bytes = new Uint8Array(300).map((_, i) => (i * 13) & 255);
    const file = dataUrlFile(`data:image/png;base64,${base64(bytes)}`);
    expect(file?.type).toBe("image/png");
    expect(new Uint8Array(await file!.arrayBuffer())).toEqual(bytes);
    for (const t of ["data:image/png;base64,@@@@", "data:text/plain,hello", "plain words"])
      expect(dataUrlFile(t)).toBeNull();
  });

  it("hands the worker's decoded picture to the one who takes it, and lets a stale one go", async () => {
    const memo = new PictureMemo();
    const slots = new PictureSlots();
    const live = picture(5);
    const packed = memo.pack(
      { id: 1, result: { beforeDataUrl: picture(6), afterDataUrl: live } },
      true,
    );
    expect(packed.bitmaps).toHaveLength(1);
    const slot = packed.bitmaps![0];
    const url = (slots.unpack(packed) as { result: { afterDataUrl: string } }).result.afterDataUrl;
    const bitmap = (width: number) => {
      const b = { width, closed: false, close: () => (b.closed = true) };
      return b;
    };
    const stale = bitmap(1);
    slots.bitmap(slot, pictureKey(picture(9)), stale as unknown as ImageBitmap);
    expect(stale.closed).toBe(true);
    const decoded = bitmap(2);
    slots.bitmap(slot, pictureKey(live), decoded as unknown as ImageBitmap);
    await pictureDecoded(url);
    expect(takePictureBitmap(url)).toBe(decoded);
    expect(takePictureBitmap(url)).toBeNull();
    expect(decoded.closed).toBe(false);
    // The commit's frame holds the same picture: nothing new is decoded for it.
    const commit = memo.pack(
      { id: 2, result: { beforeDataUrl: picture(6), afterDataUrl: live } },
      true,
    );
    expect(commit.bitmaps).toBeUndefined();
  });

  it("reads a JPEG's size from its frame header", () => {
    const segment = (marker: number, body: number[]) => [
      0xff,
      marker,
      (body.length + 2) >> 8,
      (body.length + 2) & 255,
      ...body,
    ];
    // Precision, height, width, then the components (one here).
    const frame = (marker: number, width: number, height: number) =>
      segment(marker, [8, height >> 8, height & 255, width >> 8, width & 255, 1, 1, 0x11, 0]);
    const app = segment(0xe1, new Array(300).fill(7));
    const table = segment(0xc4, new Array(20).fill(1));
    const jpeg = (...parts: number[][]) => new Uint8Array([0xff, 0xd8, ...parts.flat()]);
    const cases: [string, Uint8Array, { width: number; height: number } | null][] = [
      ["baseline", jpeg(frame(0xc0, 2560, 1707)), { width: 2560, height: 1707 }],
      [
        "progressive after an EXIF block and a table",
        jpeg(app, table, frame(0xc2, 640, 480)),
        { width: 640, height: 480 },
      ],
      [
        "fill bytes before a marker",
        jpeg([0xff], app, frame(0xc1, 30, 20)),
        { width: 30, height: 20 },
      ],
      ["the scan before any frame", jpeg(app, segment(0xda, [1, 2, 3, 4, 5, 6, 7, 8])), null],
      ["cut short", jpeg(app).slice(0, 100), null],
      ["a PNG", new Uint8Array([0x89, 0x50, 0x4e, 0x47, 13, 10, 26, 10, 0, 0, 0, 0]), null],
      ["a zero width", jpeg(frame(0xc0, 0, 20)), null],
    ];
    for (const [name, bytes, size] of cases) expect(jpegSize(bytes), name).toEqual(size);
  });

  it("decodes at the smallest eighth that still fills the shown pixels", () => {
    const full = { width: 2560, height: 1707 };
    const cases: [{ width: number; height: number }, number][] = [
      [{ width: 778, height: 519 }, 3],
      [{ width: 1280, height: 853 }, 4],
      [{ width: 1281, height: 854 }, 5],
      [{ width: 2560, height: 1707 }, 8],
      [{ width: 5120, height: 3414 }, 8],
      [{ width: 40, height: 30 }, 1],
      // A shape that differs (a frame narrower than the picture): the taller need decides.
      [{ width: 300, height: 1000 }, 5],
    ];
    for (const [shown, eighths] of cases)
      expect(decodeEighths(full, shown), JSON.stringify(shown)).toBe(eighths);
  });
});
