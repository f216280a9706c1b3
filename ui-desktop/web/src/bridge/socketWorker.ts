// The window's WebSocket, held off the page's main thread. Replies and events carry megabytes of
// picture text; receiving and parsing them here keeps the page responsive while they arrive.
// A picture text the page already holds (the unchanged "before" picture, or the committed value's
// picture that equals the live one) is not sent over again: it travels as a reference to the
// copy the page has, see `PictureMemo`.
import { PictureMemo, parseMessage, type WorkerToPage, type PageToWorker } from "./pictureMemo";

const scope = self as unknown as {
  postMessage(message: WorkerToPage): void;
  onmessage: ((e: MessageEvent<PageToWorker>) => void) | null;
};

let socket: WebSocket | null = null;
const memo = new PictureMemo();
const waiting: string[] = [];

scope.onmessage = (e) => {
  const m = e.data;
  if (m.type === "open") {
    socket = new WebSocket(m.url);
    socket.onopen = () => {
      for (const text of waiting.splice(0)) socket!.send(text);
      scope.postMessage({ type: "open" });
    };
    socket.onclose = () => scope.postMessage({ type: "close" });
    socket.onmessage = (ev) => {
      if (typeof ev.data !== "string") return;
      let msg: unknown;
      try {
        msg = parseMessage(ev.data);
      } catch {
        return;
      }
      scope.postMessage({ type: "message", msg: memo.pack(msg) });
    };
  } else if (m.type === "send") {
    if (socket && socket.readyState === WebSocket.OPEN) socket.send(m.text);
    else waiting.push(m.text);
  }
};
