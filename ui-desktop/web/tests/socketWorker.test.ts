import { describe, expect, it, vi } from "vitest";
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
  // A worker of its own for each test.
  vi.resetModules();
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

  it("asks for pictures as bytes and hands each file over once, however often it is named", async () => {
    const { posted, socket } = await startWorker();
    expect(new URL(socket.url).searchParams.get("pictures")).toBe("bytes");
    // <number, 4 bytes little-endian> <media type> "\n" <file>
    const pictureFrame = (n: number, type: string, file: number[]) => {
      const head = new TextEncoder().encode(`${type}\n`);
      const bytes = new Uint8Array(4 + head.length + file.length);
      new DataView(bytes.buffer).setUint32(0, n, true);
      bytes.set(head, 4);
      bytes.set(file, 4 + head.length);
      return bytes.buffer;
    };
    const frame = (id: number, before: string, after: string) =>
      JSON.stringify({ id, ok: true, result: { beforeDataUrl: before, afterDataUrl: after } });
    socket.onmessage!({ data: pictureFrame(1, "image/png", [1, 2, 3]) });
    socket.onmessage!({ data: frame(1, "zavren-picture:1", "zavren-picture:1") });
    socket.onmessage!({ data: pictureFrame(2, "image/jpeg", [0xff, 0xd8, 9]) });
    socket.onmessage!({ data: frame(2, "zavren-picture:1", "zavren-picture:2") });
    // The commit of the live value: no new file.
    socket.onmessage!({ data: frame(3, "zavren-picture:1", "zavren-picture:2") });
    const packs = posted.flatMap((m) => (m.type === "message" ? [m.msg] : []));
    expect(packs.length).toBe(3);
    const fileOps = (i: number) => (packs[i].ops ?? []).filter((op) => op[0] === "file");
    expect(fileOps(0).length).toBe(1);
    expect(packs[0].files?.length).toBe(1);
    expect(packs[0].files?.[0][1].type).toBe("image/png");
    expect(new Uint8Array(await packs[0].files![0][1].arrayBuffer())).toEqual(
      new Uint8Array([1, 2, 3]),
    );
    expect(fileOps(1).length).toBe(1);
    expect(packs[1].files?.[0][1].type).toBe("image/jpeg");
    expect(packs[2].files).toBeUndefined();
    expect((packs[2].ops ?? []).map((op) => op[0])).toEqual(["url", "url"]);
    // The "before" picture named in every frame stays held while many others pass, even once
    // its slot went to pictures that came as data URLs.
    for (let n = 10; n < 30; ++n) {
      socket.onmessage!({ data: pictureFrame(n, "image/jpeg", [0xff, 0xd8, n]) });
      socket.onmessage!({ data: frame(n, "zavren-picture:1", `zavren-picture:${n}`) });
    }
    for (let n = 0; n < 8; ++n) {
      const url = `data:image/jpeg;base64,${btoa(String.fromCharCode(n, 1, 2)).repeat(LARGE_TEXT / 4)}`;
      socket.onmessage!({ data: JSON.stringify({ event: "e", payload: { afterDataUrl: url } }) });
    }
    socket.onmessage!({ data: frame(40, "zavren-picture:1", "zavren-picture:29") });
    const again = posted[posted.length - 1];
    expect(again.type === "message" && again.msg.files?.[0][1].type).toBe("image/png");

    // A binary message of another form is dropped.
    socket.onmessage!({ data: pictureFrame(3, "not a type", [1]) });
    socket.onmessage!({ data: frame(4, "zavren-picture:1", "zavren-picture:3") });
    const last = posted[posted.length - 1];
    expect(last.type === "message" && last.msg.files).toBeUndefined();
  });
});
