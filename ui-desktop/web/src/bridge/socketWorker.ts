// The window's WebSocket, held off the page's main thread. Replies and events carry megabytes of
// picture text; receiving and parsing them here keeps the page responsive while they arrive.
// A picture text the page already holds (the unchanged "before" picture, or the committed value's
// picture that equals the live one) is not sent over again: it travels as a reference to the
// copy the page has, see `PictureMemo`. The socket asks for pictures as bytes, so none of them
// crosses as base64 text, and each crosses once per connection.
import {
  PICTURE_BYTES,
  PictureMemo,
  ReceivedPictures,
  decodeEighths,
  jpegSize,
  parseMessage,
  type Packed,
  type WorkerToPage,
  type PageToWorker,
} from "./pictureMemo";
import { sharedNow } from "./frameTrace";

const scope = self as unknown as {
  postMessage(message: WorkerToPage, transfer?: Transferable[]): void;
  onmessage: ((e: MessageEvent<PageToWorker>) => void) | null;
};

// A rendered picture is decoded here too, on the browser's decoding threads, and handed to the
// page decoded: the viewport draws it as it is instead of decoding and scaling its file again.
const decodes = typeof createImageBitmap === "function";

// The size the viewport shows rendered pictures at (none: not told yet).
let shown: { width: number; height: number } | null = null;

interface FrameDecoder {
  decode(): Promise<{ image: VideoFrame }>;
  close(): void;
}
type FrameDecoderClass = new (init: {
  data: Uint8Array;
  type: string;
  desiredWidth: number;
  desiredHeight: number;
}) => FrameDecoder;
const FrameDecoder = (self as unknown as { ImageDecoder?: FrameDecoderClass }).ImageDecoder;

// A JPEG is decoded at the smallest of its eighths that fills the viewport's pixels (the
// decoder then skips most of the work for the pixels it drops); anything else whole.
async function decodeForShowing(file: Blob): Promise<ImageBitmap> {
  if (FrameDecoder && shown && file.type === "image/jpeg") {
    const bytes = new Uint8Array(await file.arrayBuffer());
    const full = jpegSize(bytes);
    const eighths = full ? decodeEighths(full, shown) : 8;
    if (full && eighths < 8) {
      const decoder = new FrameDecoder({
        data: bytes,
        type: file.type,
        desiredWidth: Math.ceil((full.width * eighths) / 8),
        desiredHeight: Math.ceil((full.height * eighths) / 8),
      });
      try {
        const { image } = await decoder.decode();
        try {
          return await createImageBitmap(image);
        } finally {
          image.close();
        }
      } finally {
        decoder.close();
      }
    }
  }
  return createImageBitmap(file);
}

// When each picture's bytes arrived (shared clock), for the timings of the reply that names it.
const arrivals = new WeakMap<Blob, number>();

function decodeRendered(packed: Packed): void {
  for (const op of packed.ops ?? []) {
    if (op[0] !== "file" || !packed.bitmaps?.includes(op[2])) continue;
    const [, , slot, key] = op;
    const file = packed.files?.find(([s]) => s === slot)?.[1];
    const failed = () => scope.postMessage({ type: "bitmap", slot, key, bitmap: null });
    if (!file) {
      failed();
      continue;
    }
    decodeForShowing(file).then(
      (bitmap) => scope.postMessage({ type: "bitmap", slot, key, bitmap }, [bitmap]),
      failed,
    );
  }
}

let socket: WebSocket | null = null;
const memo = new PictureMemo();
const pictures = new ReceivedPictures();
const waiting: string[] = [];

scope.onmessage = (e) => {
  const m = e.data;
  if (m.type === "open") {
    const url = new URL(m.url);
    url.searchParams.set(...PICTURE_BYTES);
    socket = new WebSocket(url.href);
    socket.binaryType = "arraybuffer";
    socket.onopen = () => {
      for (const text of waiting.splice(0)) socket!.send(text);
      scope.postMessage({ type: "open" });
    };
    socket.onclose = () => scope.postMessage({ type: "close" });
    socket.onmessage = (ev) => {
      if (ev.data instanceof ArrayBuffer) {
        if (pictures.add(ev.data) && pictures.latest) arrivals.set(pictures.latest, sharedNow());
        return;
      }
      if (typeof ev.data !== "string") return;
      const received = sharedNow();
      let msg: unknown;
      try {
        msg = parseMessage(ev.data);
      } catch {
        return;
      }
      const parsed = sharedNow();
      const packed = memo.pack(msg, decodes, pictures);
      const times: [number, number, number] = [received, parsed, sharedNow()];
      const after = packed.ops?.find((op) => op[0] === "file" && op[1].at(-1) === "afterDataUrl");
      const file = after && packed.files?.find(([slot]) => slot === after[2])?.[1];
      const pictureAt = file ? arrivals.get(file) : undefined;
      scope.postMessage({ type: "message", msg: packed, times, size: ev.data.length, pictureAt });
      decodeRendered(packed);
    };
  } else if (m.type === "shownSize") {
    shown = m.width > 0 && m.height > 0 ? { width: m.width, height: m.height } : null;
  } else if (m.type === "send") {
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(m.text);
    else waiting.push(m.text);
  }
};
