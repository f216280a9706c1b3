// Large texts (picture data URLs) that travel from the socket's worker to the page only once.
// The worker remembers the last few large texts it handed over, each in a numbered slot, and
// tells the page to keep the same text in the same slot; a later message holding an equal text
// goes with that field emptied and a note to fill it from the slot. The page ends up with the
// message exactly as the studio sent it.

export type PageToWorker = { type: "open"; url: string } | { type: "send"; text: string };

type Path = (string | number)[];

// In order: "keep" remembers the text at the path in the slot, "fill" puts the slot's text there.
export interface Packed {
  msg: unknown;
  ops?: ["keep" | "fill", Path, number][];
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
      }
      this.used[slot] = tick;
    });
    return ops.length ? { msg, ops } : { msg };
  }
}

// The page's side: the same slots, filled and read as the worker says.
export class PictureSlots {
  private slots: (string | null)[] = new Array(SLOTS).fill(null);

  unpack(packed: Packed): unknown {
    const { msg } = packed;
    for (const [op, path, slot] of packed.ops ?? []) {
      if (op === "keep") this.slots[slot] = getAt(msg, path) as string;
      else setAt(msg, path, this.slots[slot]);
    }
    return msg;
  }
}
