import { describe, expect, it } from "vitest";
import { LARGE_TEXT, type WorkerToPage } from "../src/bridge/pictureMemo";

// The socket's worker run in this thread: its scope and the WebSocket are stand-ins that record
// what the worker hands the page and let the test play the studio's side.
class StandInSocket {
  static readonly OPEN = 1;
  static made: StandInSocket[] = [];
  readyState = 0;
  sent: string[] = [];
  onopen: (() => void) | null = null;
  onclose: (() => void) | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  constructor(readonly url: string) {
    StandInSocket.made.push(this);
  }
  send(text: string) {
    this.sent.push(text);
  }
}

async function startWorker() {
  const posted: WorkerToPage[] = [];
  const scope = {
    postMessage: (m: WorkerToPage) => posted.push(structuredClone(m)),
    onmessage: null as ((e: { data: unknown }) => void) | null,
  };
  Object.assign(globalThis, { self: scope, WebSocket: StandInSocket });
  await import("../src/bridge/socketWorker");
  scope.onmessage!({ data: { type: "open", url: "ws://127.0.0.1:9/" } });
  const socket = StandInSocket.made[StandInSocket.made.length - 1];
  socket.readyState = StandInSocket.OPEN;
  socket.onopen!();
  return { posted, socket };
}

describe("the socket's worker facing what the studio sends", () => {
  it("drops replies it cannot read and goes on with the next, however large", async () => {
    const { posted, socket } = await startWorker();
    const picture = `data:image/jpeg;base64,${"A".repeat(LARGE_TEXT * 4)}`;
    const bad: unknown[] = [
      "{not json",
      "",
      `{"id":1,"result":{"afterDataUrl":"${picture}"`,
      `{"id":1,"result":{"afterDataUrl":"${picture}"}}}`,
      `{"id":1,"result":{"afterDataUrl":"${picture}`,
      `"${picture}`,
      "[".repeat(200000),
      new ArrayBuffer(16),
      null,
    ];
    for (const data of bad) socket.onmessage!({ data });
    expect(posted).toEqual([{ type: "open" }]);

    // A reply of many megabytes, and one as deep as the studio writes, still arrive whole.
    const huge = JSON.stringify({ id: 2, ok: true, result: { note: "x".repeat(8 << 20) } });
    socket.onmessage!({ data: huge });
    const deep = `${"[".repeat(128)}1${"]".repeat(128)}`;
    socket.onmessage!({ data: deep });
    socket.onmessage!({ data: JSON.stringify({ id: 3, ok: true }) });
    expect(posted.length).toBe(4);
    expect(posted[1]).toMatchObject({ type: "message", msg: { msg: JSON.parse(huge) } });
    expect(posted[2]).toMatchObject({ type: "message", msg: { msg: JSON.parse(deep) } });
    expect(posted[3]).toMatchObject({ type: "message", msg: { msg: { id: 3, ok: true } } });
  });
});
