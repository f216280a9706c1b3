// The pictures of frames between the socket's worker and the page.
//
// The pictures a frame shows (its "before" and "after" data URLs, also those of a loupe view)
// never cross to the page as text: the worker decodes the base64 into the picture's file and the
// page receives that file, under an object URL that stands where the data URL stood. The page's
// thread then neither copies, parses nor garbage-collects megabytes of text per frame, and the
// browser decodes the picture off that thread. The worker remembers the last few such pictures,
// each in a numbered slot; a later message holding an equal picture (the unchanged "before", a
// committed value's picture equal to the live one) gets the slot's object URL again, so the page
// neither receives nor decodes it twice. A text in such a member that holds no base64 data URL
// crosses once and is filled in from its slot after that; every other text (thumbnails, compared
// photos) arrives as the studio sent it.
//
// The worker opens its socket asking for pictures as bytes (`PICTURE_BYTES`): the studio then
// sends each picture once per connection, as a binary message just before the first message
// that shows it, and names it by a reference ("zavren-picture:<number>") wherever it shows it.
// `ReceivedPictures` holds those files; a reference counts as the picture's text here.

import { traceMark } from "./frameTrace";

// "shownSize": the size in device pixels at which the viewport shows rendered pictures.
export type PageToWorker =
  | { type: "open"; url: string }
  | { type: "send"; text: string }
  | { type: "shownSize"; width: number; height: number };

type Path = (string | number)[];

// In order:
//   ["new", slot]               the slot now stands for another text: forget what it held
//   ["keep", path, slot]        remember the text at the path
//   ["fill", path, slot]        put the slot's text at the path
//   ["file", path, slot, key]   the slot's file (in `files`) gets an object URL, put at the path
//   ["url", path, slot]         put the slot's object URL at the path
export type Op =
  ["new", number] | ["keep" | "fill" | "url", Path, number] | ["file", Path, number, string];

export interface Packed {
  msg: unknown;
  ops?: Op[];
  files?: [number, Blob][];
  // The slots whose rendered picture the worker decodes too: a "bitmap" message follows for each.
  bitmaps?: number[];
}

// A message's `times`: when the worker had it whole, had parsed it and had packed it (shared
// clock); `size`: the length of its text.
export type WorkerToPage =
  | { type: "open" }
  | { type: "close" }
  | {
      type: "message";
      msg: Packed;
      times?: [number, number, number];
      size?: number;
      // When the bytes of its after picture arrived (shared clock), if they came as their own message.
      pictureAt?: number;
    }
  // The decoded picture of a slot's file (null: it could not be decoded); `key` is the picture's.
  | { type: "bitmap"; slot: number; key: string; bitmap: ImageBitmap | null };

// Texts from this length up are remembered; everything shorter travels as it is.
export const LARGE_TEXT = 64 * 1024;
const SLOTS = 6;

// The query that asks the studio for pictures as bytes, and the reference its messages carry.
export const PICTURE_BYTES = ["pictures", "bytes"] as const;
export const PICTURE_REFERENCE = "zavren-picture:";
// The studio refers to none but the last 6 pictures it sent or showed; twice that are kept.
const RECEIVED = 12;

// The pictures the studio sent as bytes on one connection, by reference.
export class ReceivedPictures {
  private files = new Map<string, Blob>();

  // One binary message: <number: 4 bytes, little-endian> <media type> "\n" <file>. False when it
  // is not of that form.
  // The file of the last message added, null when it was not a picture.
  latest: Blob | null = null;

  add(data: ArrayBuffer): boolean {
    this.latest = null;
    const bytes = new Uint8Array(data);
    if (bytes.length < 6) return false;
    const line = bytes.indexOf(10, 4);
    if (line < 0 || line > 68) return false;
    const number = new DataView(data).getUint32(0, true);
    const type = new TextDecoder().decode(bytes.subarray(4, line));
    if (!/^[a-z]+\/[a-z0-9.+-]+$/.test(type)) return false;
    this.latest = new Blob([bytes.subarray(line + 1)], { type });
    this.keep(`${PICTURE_REFERENCE}${number}`, this.latest);
    return true;
  }

  // The file a reference names (null: none such is held).
  file(reference: string): Blob | null {
    const file = this.files.get(reference);
    if (!file) return null;
    this.keep(reference, file);
    return file;
  }

  // The newest stands last; the oldest goes first.
  private keep(reference: string, file: Blob): void {
    this.files.delete(reference);
    this.files.set(reference, file);
    while (this.files.size > RECEIVED) this.files.delete(this.files.keys().next().value as string);
  }
}
// Large texts sit in the result or payload and their records (a frame inside a reply), never deep.
const MAX_DEPTH = 5;
// The members that hold pictures the interface shows as they are.
const SHOWN = new Set(["afterDataUrl", "beforeDataUrl"]);

// The width and height a JPEG file declares (its frame header), or null.
export function jpegSize(bytes: Uint8Array): { width: number; height: number } | null {
  if (bytes[0] !== 0xff || bytes[1] !== 0xd8) return null;
  let i = 2;
  while (i + 9 < bytes.length) {
    if (bytes[i] !== 0xff) return null;
    const marker = bytes[i + 1];
    if (marker === 0xff) {
      i++;
      continue;
    }
    // Start of frame: every kind but the huffman table (C4), arithmetic coding (CC) and C8.
    if (marker >= 0xc0 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) {
      const height = (bytes[i + 5] << 8) | bytes[i + 6];
      const width = (bytes[i + 7] << 8) | bytes[i + 8];
      return width > 0 && height > 0 ? { width, height } : null;
    }
    if (marker === 0xd9 || marker === 0xda) return null;
    i += 2 + ((bytes[i + 2] << 8) | bytes[i + 3]);
  }
  return null;
}

// The eighths (1 to 8) of its size at which a JPEG of `full` size is decoded to show it at
// `shown`: the smallest that still has a pixel for each pixel shown.
export function decodeEighths(
  full: { width: number; height: number },
  shown: { width: number; height: number },
): number {
  const ratio = Math.max(shown.width / full.width, shown.height / full.height);
  return Math.min(8, Math.max(1, Math.ceil(8 * ratio - 1e-9)));
}

// A short mark of a picture text (its length and last characters): what tests and benchmarks
// compare a shown picture with.
export function pictureKey(dataUrl: string): string {
  return `${dataUrl.length}:${dataUrl.slice(-48)}`;
}

// The file a base64 data URL holds, or null for any other text.
export function dataUrlFile(url: string): Blob | null {
  const m = /^data:([a-z]+\/[a-z0-9.+-]+);base64,/.exec(url.slice(0, 64));
  if (!m) return null;
  const text = url.slice(m[0].length);
  const fromBase64 = (Uint8Array as unknown as { fromBase64?: (s: string) => Uint8Array })
    .fromBase64;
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

// Parses one message text. Its long data URLs are not parsed: each is taken as a slice of the
// text (which the engine shares rather than copies) and put in its place afterwards, so a reply
// of ten megabytes costs a parse of its few kilobytes of other members. A data URL holds neither
// quote nor backslash, so one starts at a quote followed by "data:" that no backslash escapes,
// and ends at the next quote (unless a colon follows: then it was a member's name); anything else
// is left to the parse.
// Whether a colon follows at `from` (after blanks): the text that ended there was a member's name.
function isKey(text: string, from: number): boolean {
  let i = from;
  while (i < text.length && " \t\r\n".includes(text[i])) i++;
  return text[i] === ":";
}

const MARK = `\\u0000picture-${Math.random().toString(36).slice(2)}:`;
export function parseMessage(text: string): unknown {
  if (text.length < LARGE_TEXT) return JSON.parse(text);
  const slices: string[] = [];
  const parts: string[] = [];
  let copied = 0;
  // The next backslash from where the search stands (-1: none is left).
  let slash = text.indexOf("\\");
  for (let at = text.indexOf('"data:'); at >= 0;) {
    const end = text.indexOf('"', at + 1);
    if (end < 0) break;
    const escaped = text.charCodeAt(at - 1) === 92;
    if (!escaped && end - at - 1 >= LARGE_TEXT && !isKey(text, end + 1)) {
      if (slash >= 0 && slash <= at) slash = text.indexOf("\\", at + 1);
      if (slash < 0 || slash > end) {
        parts.push(text.slice(copied, at), `"${MARK}${slices.length}"`);
        slices.push(text.slice(at + 1, end));
        copied = end + 1;
      }
    }
    at = text.indexOf('"data:', escaped ? at + 1 : end + 1);
  }
  if (!slices.length) return JSON.parse(text);
  parts.push(text.slice(copied));
  let msg: unknown;
  try {
    msg = JSON.parse(parts.join(""));
  } catch {
    return JSON.parse(text);
  }
  const mark = JSON.parse(`"${MARK}"`) as string;
  const fill = (value: unknown): unknown => {
    if (typeof value === "string")
      return value.startsWith(mark) ? slices[Number(value.slice(mark.length))] : value;
    if (value === null || typeof value !== "object") return value;
    if (Array.isArray(value)) {
      for (let i = 0; i < value.length; i++) value[i] = fill(value[i]);
    } else {
      const record = value as Record<string, unknown>;
      for (const key of Object.keys(record)) record[key] = fill(record[key]);
    }
    return value;
  };
  return fill(msg);
}

function visit(
  value: unknown,
  path: Path,
  depth: number,
  found: (text: string, path: Path) => void,
): void {
  if (depth > MAX_DEPTH || value === null || typeof value !== "object") return;
  const entries: [string | number, unknown][] = Array.isArray(value)
    ? value.map((v, i) => [i, v])
    : Object.entries(value);
  for (const [key, v] of entries) {
    if (typeof v === "string") {
      if (v.length >= LARGE_TEXT || v.startsWith(PICTURE_REFERENCE)) found(v, [...path, key]);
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

interface WorkerSlot {
  text: string | null;
  pageHasText: boolean;
  pageHasFile: boolean;
  used: number;
}

// The worker's side.
export class PictureMemo {
  private slots: WorkerSlot[] = Array.from({ length: SLOTS }, () => ({
    text: null,
    pageHasText: false,
    pageHasFile: false,
    used: 0,
  }));
  private clock = 0;

  // `decodes`: the worker decodes the rendered pictures as well (see `Packed.bitmaps`);
  // `received`: the pictures the studio sent as bytes, which its references name.
  pack(msg: unknown, decodes = false, received?: ReceivedPictures): Packed {
    const ops: Op[] = [];
    const files: [number, Blob][] = [];
    const bitmaps: number[] = [];
    visit(msg, [], 0, (text, path) => {
      // Only the pictures a frame shows take slots, so thumbnails and compared photos never
      // push the open photo's pictures out.
      if (!SHOWN.has(String(path[path.length - 1]))) return;
      // Every mention counts as a use, as it does for the studio, so the file is still held
      // when its slot here has long been given to other pictures.
      const referenced = text.startsWith(PICTURE_REFERENCE) ? (received?.file(text) ?? null) : null;
      let slot = this.slots.findIndex((s) => s.text === text);
      if (slot < 0) {
        slot = this.slots.reduce(
          (oldest, s, i) => (s.used < this.slots[oldest].used ? i : oldest),
          0,
        );
        this.slots[slot] = { text, pageHasText: false, pageHasFile: false, used: 0 };
        ops.push(["new", slot]);
      }
      const s = this.slots[slot];
      s.used = ++this.clock;
      // The newest equal text stands in the slot, so the message an older one was cut from can go.
      s.text = text;
      if (s.pageHasFile) {
        ops.push(["url", path, slot]);
        setAt(msg, path, "");
        return;
      }
      const file = text.startsWith(PICTURE_REFERENCE) ? referenced : dataUrlFile(text);
      if (file) {
        files.push([slot, file]);
        if (decodes && path[path.length - 1] === "afterDataUrl") bitmaps.push(slot);
        ops.push(["file", path, slot, pictureKey(text)]);
        s.pageHasFile = true;
        setAt(msg, path, "");
        return;
      }
      if (s.pageHasText) {
        ops.push(["fill", path, slot]);
        setAt(msg, path, "");
      } else {
        ops.push(["keep", path, slot]);
        s.pageHasText = true;
      }
    });
    if (!ops.length) return { msg };
    if (!files.length) return { msg, ops };
    return bitmaps.length ? { msg, ops, files, bitmaps } : { msg, ops, files };
  }
}

// Object URLs of pictures the page no longer holds are let go this long after, once no picture
// element can still be loading them.
const RELEASE_AFTER_MS = 60000;
const keyOfShownUrl = new Map<string, string>();

// A rendered picture starts decoding the moment its file arrives, on the browser's decoding
// threads, while the page still updates its state for the frame; the viewport's picture element
// then finds the same file decoded instead of decoding it when it paints.
const decoding = new Map<string, Promise<void>>();
function startDecode(url: string): Promise<void> {
  const started = decoding.get(url);
  if (started) return started;
  if (typeof Image === "undefined") return Promise.resolve();
  const img = new Image();
  if (typeof img.decode !== "function") return Promise.resolve();
  img.decoding = "async";
  img.src = url;
  const key = keyOfShownUrl.get(url);
  traceMark("decodeStart", { key });
  const done = img.decode().then(
    () => traceMark("decoded", { key }),
    () => {},
  );
  decoding.set(url, done);
  // Only the newest few are remembered; a later ask for an older one decodes it again.
  if (decoding.size > SLOTS) decoding.delete(decoding.keys().next().value as string);
  return done;
}

// The rendered pictures that the socket's worker decodes, by object URL: each resolves when its
// bitmap arrives (null when the worker could not decode it). Only the newest few are kept; a
// bitmap taken by the viewport is the viewport's to close.
interface Awaited {
  arrived: Promise<void>;
  arrive: (bitmap: ImageBitmap | null) => void;
  bitmap: ImageBitmap | null;
  // Drawn by the early drawer the moment it arrived (see `drawPicturesOnArrival`).
  drawn: boolean;
}
const BITMAPS = 3;
const bitmaps = new Map<string, Awaited>();

function awaitBitmap(url: string): void {
  let arrive!: (bitmap: ImageBitmap | null) => void;
  const arrived = new Promise<ImageBitmap | null>((resolve) => (arrive = resolve));
  const entry: Awaited = {
    arrived: arrived.then((bitmap) => {
      entry.bitmap = bitmap;
      // Without a bitmap the picture is decoded the way any other is.
      if (!bitmap && !entry.drawn) return startDecode(url);
      traceMark("decoded", { key: keyOfShownUrl.get(url) });
    }),
    arrive,
    bitmap: null,
    drawn: false,
  };
  bitmaps.set(url, entry);
  traceMark("decodeStart", { key: keyOfShownUrl.get(url) });
  while (bitmaps.size > BITMAPS) {
    const [oldest, old] = bitmaps.entries().next().value as [string, Awaited];
    bitmaps.delete(oldest);
    old.bitmap?.close();
    old.arrive(null);
  }
}

// The viewport's drawer of rendered pictures as they arrive, before the page has rendered
// anything for them: it draws the bitmap and keeps it (true), or leaves it to the usual way
// (false), for instance when it shows another picture or at another size.
// Returns the function that takes the drawer away again (if it is still the one set).
export type EarlyDrawer = (url: string, bitmap: ImageBitmap) => boolean;
let earlyDrawer: EarlyDrawer | null = null;
export function drawPicturesOnArrival(drawer: EarlyDrawer): () => void {
  earlyDrawer = drawer;
  return () => {
    if (earlyDrawer === drawer) earlyDrawer = null;
  };
}

function bitmapArrived(url: string | null, key: string, bitmap: ImageBitmap | null): void {
  const entry = url !== null && keyOfShownUrl.get(url) === key ? bitmaps.get(url) : undefined;
  if (!entry || entry.bitmap || entry.drawn) {
    bitmap?.close();
  } else if (bitmap && earlyDrawer?.(url!, bitmap)) {
    entry.drawn = true;
    traceMark("drawn", { key });
    entry.arrive(null);
  } else {
    entry.arrive(bitmap);
  }
}

// Resolves once the picture at `url` is decoded (or cannot be): one decode per picture, started
// when its file arrived if it is a rendered picture (by the socket's worker when it decodes them).
export function pictureDecoded(url: string): Promise<void> {
  return bitmaps.get(url)?.arrived ?? startDecode(url);
}

// The decoded rendered picture at `url`, if the worker decoded it and no one has taken it yet:
// the caller owns it from here on (and draws it, or closes it).
export function takePictureBitmap(url: string): ImageBitmap | null {
  const entry = bitmaps.get(url);
  if (!entry?.bitmap) return null;
  const { bitmap } = entry;
  entry.bitmap = null;
  return bitmap;
}

// The page's side: the same slots, filled and read as the worker says.
export class PictureSlots {
  private texts: (string | null)[] = new Array(SLOTS).fill(null);
  private urls: (string | null)[] = new Array(SLOTS).fill(null);

  // The worker's decoded picture of a slot's file; one for a picture since replaced is let go.
  bitmap(slot: number, key: string, bitmap: ImageBitmap | null): void {
    bitmapArrived(this.urls[slot] ?? null, key, bitmap);
  }

  unpack(packed: Packed): unknown {
    const { msg } = packed;
    const files = new Map(packed.files ?? []);
    for (const op of packed.ops ?? []) {
      if (op[0] === "new") {
        const [, slot] = op;
        const old = this.urls[slot];
        if (old) {
          setTimeout(() => {
            URL.revokeObjectURL(old);
            keyOfShownUrl.delete(old);
          }, RELEASE_AFTER_MS);
        }
        this.texts[slot] = null;
        this.urls[slot] = null;
      } else if (op[0] === "keep") {
        this.texts[op[2]] = getAt(msg, op[1]) as string;
      } else if (op[0] === "fill") {
        setAt(msg, op[1], this.texts[op[2]]);
      } else if (op[0] === "file") {
        const [, path, slot, key] = op;
        const file = files.get(slot);
        const url = file ? URL.createObjectURL(file) : "";
        if (url) keyOfShownUrl.set(url, key);
        if (url && packed.bitmaps?.includes(slot)) awaitBitmap(url);
        else if (url && path[path.length - 1] === "afterDataUrl") startDecode(url);
        this.urls[slot] = url;
        setAt(msg, path, url);
      } else {
        setAt(msg, op[1], this.urls[op[2]] ?? "");
      }
    }
    return msg;
  }
}

// The mark of a shown picture, whether it stands as its data URL or as the object URL of its file.
export function shownPictureKey(url: string): string {
  return keyOfShownUrl.get(url) ?? pictureKey(url);
}
