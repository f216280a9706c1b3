// Large texts (picture data URLs) that travel from the socket's worker to the page only once.
// The worker remembers the last few large texts it handed over, each in a numbered slot, and
// tells the page to keep the same text in the same slot; a later message holding an equal text
// goes with that field emptied and a note to fill it from the slot. The page ends up with the
// message exactly as the studio sent it.

export type PageToWorker = { type: "open"; url: string } | { type: "send"; text: string };

type Path = (string | number)[];

// In order: "keep" remembers the text at the path in the slot, "fill" puts the slot's text there.
// A kept picture that the viewport shows comes with its file bytes too (decoded here, off the
// page's thread), so the page can show it without reading the data URL itself.
export interface Packed {
  msg: unknown;
  ops?: ["keep" | "fill", Path, number][];
  files?: [number, Blob][];
}

// The frame members the viewport shows.
const SHOWN = new Set(["afterDataUrl", "beforeDataUrl"]);

// The file a base64 data URL holds, or null for any other text.
export function dataUrlFile(url: string): Blob | null {
  const m = /^data:([a-z]+\/[a-z0-9.+-]+);base64,/.exec(url.slice(0, 64));
  if (!m) return null;
  const text = url.slice(m[0].length);
  const fromBase64 = (Uint8Array as unknown as { fromBase64?: (s: string) => Uint8Array }).fromBase64;
  let bytes: Uint8Array;
  try {
    if (fromBase64) bytes = fromBase64(text);
    else {
      const bin = atob(text);
      bytes = new Uint8Array(bin.length);
      for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
    }
  } catch {
    return null;
  }
  return new Blob([bytes as BlobPart], { type: m[1] });
}

export type WorkerToPage = { type: "open" } | { type: "close" } | { type: "message"; msg: Packed };

// Texts from this length up are remembered; everything shorter travels as it is.
export const LARGE_TEXT = 64 * 1024;
const SLOTS = 4;
// Large texts sit in the result or payload and their records (a frame inside a reply), never deep.
const MAX_DEPTH = 5;

function visit(value: unknown, path: Path, depth: number, found: (text: string, path: Path) => void): void {
  if (depth > MAX_DEPTH || value === null || typeof value !== "object") return;
  const entries: [string | number, unknown][] = Array.isArray(value) ? value.map((v, i) => [i, v]) : Object.entries(value);
  for (const [key, v] of entries) {
    if (typeof v === "string") {
      if (v.length >= LARGE_TEXT) found(v, [...path, key]);
    } else if (v !== null && typeof v === "object") {
      visit(v, [...path, key], depth + 1, found);
    }
  }
}

function setAt(root: unknown, path: Path, value: unknown): void {
  let node = root as Record<string | number, unknown>;
  for (const key of path.slice(0, -1)) node = node[key] as Record<string | number, unknown>;
  node[path[path.length - 1]] = value;
}

function getAt(root: unknown, path: Path): unknown {
  let node = root as Record<string | number, unknown>;
  for (const key of path) node = node[key] as Record<string | number, unknown>;
  return node;
}

// The worker's side.
export class PictureMemo {
  private slots: (string | null)[] = new Array(SLOTS).fill(null);
  private used: number[] = new Array(SLOTS).fill(0);
  private clock = 0;

  pack(msg: unknown): Packed {
    const ops: ["keep" | "fill", Path, number][] = [];
    const files: [number, Blob][] = [];
    visit(msg, [], 0, (text, path) => {
      const tick = ++this.clock;
      let slot = this.slots.indexOf(text);
      if (slot >= 0) {
        ops.push(["fill", path, slot]);
        setAt(msg, path, "");
      } else {
        slot = this.used.indexOf(Math.min(...this.used));
        this.slots[slot] = text;
        ops.push(["keep", path, slot]);
        const file = SHOWN.has(String(path[path.length - 1])) ? dataUrlFile(text) : null;
        if (file) files.push([slot, file]);
      }
      this.used[slot] = tick;
    });
    if (!ops.length) return { msg };
    return files.length ? { msg, ops, files } : { msg, ops };
  }
}

// The page's side: the same slots, filled and read as the worker says, with an object URL for
// each slot whose picture came with its file. A replaced URL is let go a while later, once no
// picture element can still be loading it.
export class PictureSlots {
  private slots: (string | null)[] = new Array(SLOTS).fill(null);
  private urls: (string | null)[] = new Array(SLOTS).fill(null);

  unpack(packed: Packed): unknown {
    const { msg } = packed;
    const files = new Map(packed.files ?? []);
    for (const [op, path, slot] of packed.ops ?? []) {
      if (op === "keep") {
        this.slots[slot] = getAt(msg, path) as string;
        const old = this.urls[slot];
        if (old) setTimeout(() => URL.revokeObjectURL(old), 30000);
        const file = files.get(slot);
        this.urls[slot] = file ? URL.createObjectURL(file) : null;
      } else {
        setAt(msg, path, this.slots[slot]);
      }
    }
    shownSlots = this;
    return msg;
  }

  // The object URL of a picture text held here, if it came with its file.
  urlOf(text: string): string | null {
    const slot = this.slots.indexOf(text);
    return slot >= 0 ? this.urls[slot] : null;
  }
}

let shownSlots: PictureSlots | null = null;

// What a picture element shows for a frame's data URL: the object URL of its file when the
// bridge has one (no decoding of the text on the page's thread), else the data URL itself.
export function shownPictureUrl(dataUrl: string): string {
  return (dataUrl && shownSlots?.urlOf(dataUrl)) || dataUrl;
}

// A short mark of a picture text (its length and last characters): what tests and benchmarks
// compare a shown picture with.
export function pictureKey(dataUrl: string): string {
  return `${dataUrl.length}:${dataUrl.slice(-48)}`;
}
