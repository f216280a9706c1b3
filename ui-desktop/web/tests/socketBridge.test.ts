import { afterEach, describe, expect, it, vi } from "vitest";
import { CONNECTION_CLOSED, SocketBridge } from "../src/bridge/bridge";

// The window's socket as the page opens it where no worker runs (as in these tests).
class FakeSocket {
  static opened: FakeSocket[] = [];
  sent: string[] = [];
  onopen: (() => void) | null = null;
  onmessage: ((e: { data: unknown }) => void) | null = null;
  onclose: (() => void) | null = null;
  constructor(readonly url: string) {
    FakeSocket.opened.push(this);
  }
  send(text: string) {
    this.sent.push(text);
  }
  commands() {
    return this.sent.map((t) => JSON.parse(t) as { id: number; cmd: string });
  }
  answer(id: number, result: unknown) {
    this.onmessage?.({ data: JSON.stringify({ id, ok: true, result }) });
  }
}

function connected() {
  FakeSocket.opened = [];
  vi.stubGlobal("WebSocket", FakeSocket);
  return new SocketBridge("ws://127.0.0.1:1/bridge?window=w");
}

afterEach(() => {
  vi.unstubAllGlobals();
});

describe("the socket bridge", () => {
  it("sends a command over an open connection in the caller's task and answers it", async () => {
    const bridge = connected();
    const started = bridge.start();
    FakeSocket.opened[0].onopen!();
    await started;
    const socket = FakeSocket.opened[0];
    const reply = bridge.invoke("apply_preview_adjustments", { adjustments: { exposure: 1 } });
    // Before any await: nothing the page renders meanwhile delays the request.
    expect(socket.commands().map((c) => c.cmd)).toEqual(["apply_preview_adjustments"]);
    socket.answer(socket.commands()[0].id, { renderMs: 3 });
    await expect(reply).resolves.toEqual({ renderMs: 3 });
  });

  it("holds commands until the connection opens, then sends them in order", async () => {
    const bridge = connected();
    const first = bridge.invoke("list_recipes");
    const second = bridge.invoke("timeline_get_state");
    const socket = FakeSocket.opened[0];
    expect(socket.sent).toEqual([]);
    socket.onopen!();
    await vi.waitFor(() => expect(socket.sent.length).toBe(2));
    const [a, b] = socket.commands();
    expect([a.cmd, b.cmd]).toEqual(["list_recipes", "timeline_get_state"]);
    socket.answer(b.id, 2);
    socket.answer(a.id, 1);
    await expect(Promise.all([first, second])).resolves.toEqual([1, 2]);
  });

  it("fails the commands in flight when the connection closes and opens a new one after", async () => {
    const bridge = connected();
    const started = bridge.start();
    FakeSocket.opened[0].onopen!();
    await started;
    const lost = bridge.invoke("apply_preview_adjustments", { adjustments: {} });
    FakeSocket.opened[0].onclose!();
    await expect(lost).rejects.toThrow(CONNECTION_CLOSED);
    const later = bridge.invoke("timeline_get_state");
    expect(FakeSocket.opened.length).toBe(2);
    const socket = FakeSocket.opened[1];
    socket.onopen!();
    await vi.waitFor(() => expect(socket.sent.length).toBe(1));
    socket.answer(socket.commands()[0].id, "ok");
    await expect(later).resolves.toBe("ok");
  });

  it("tells a new connection the viewport's room before any command, and only a changed one", async () => {
    const bridge = connected();
    const started = bridge.start();
    FakeSocket.opened[0].onopen!();
    await started;
    const busy: string[][] = [];
    bridge.onBusyChange((b) => busy.push(b.map((e) => e.cmd)));
    const room = { width: 1400, height: 900, zoomed: false };
    const told = bridge.announceViewport(room).catch((e: unknown) => e);
    void bridge.announceViewport({ ...room });
    const first = FakeSocket.opened[0].commands();
    expect(first.map((c) => c.cmd)).toEqual(["bridge:viewport"]);
    expect((first[0] as unknown as { args: unknown }).args).toEqual(room);
    // The announcement is the bridge's own business: the busy pill never shows it.
    expect(busy).toEqual([]);

    FakeSocket.opened[0].onclose!();
    await told;
    const later = bridge.invoke("timeline_get_state");
    const socket = FakeSocket.opened[1];
    socket.onopen!();
    await vi.waitFor(() => expect(socket.sent.length).toBe(2));
    expect(socket.commands().map((c) => c.cmd)).toEqual(["bridge:viewport", "timeline_get_state"]);
    socket.answer(socket.commands()[0].id, room);
    socket.answer(socket.commands()[1].id, "ok");
    await expect(later).resolves.toBe("ok");
  });
});
