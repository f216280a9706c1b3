import { PictureSlots, type Packed, type PageToWorker, type WorkerToPage } from "./pictureMemo";
import { fromShared, traceMark, tracing } from "./frameTrace";
import type { CommandArgs, CommandName, CommandReplies } from "../generated/settings";

// The shell bridge: the one way the interface reaches the studio. Commands travel over the
// window's WebSocket as {id, cmd, args} and come back as {id, ok, result | error} in any order;
// events arrive on the same socket as {event, payload}. Window and dialog operations sit here
// too, so the rest of the interface never touches the transport.

export type Unlisten = () => void;

// The arguments of a command as its table declares them; a command whose arguments may all be
// left out may be called without any.
export type ArgsOf<C extends CommandName> =
  Record<string, never> extends CommandArgs[C] ? [args?: CommandArgs[C]] : [args: CommandArgs[C]];

// The window and dialog operations of the window host ("shell:" names, answered beside the
// command table).
export type ShellOperation =
  | "window.minimize"
  | "window.toggle_maximize"
  | "window.close"
  | "window.start_dragging"
  | "window.is_maximized"
  | "dialog.available"
  | "dialog.open"
  | "dialog.save";

export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  title?: string;
  filters?: { name: string; extensions: string[] }[];
}

export interface SaveDialogOptions {
  defaultPath?: string;
  filters?: { name: string; extensions: string[] }[];
}

export interface WindowOps {
  minimize(): void;
  toggleMaximize(): void;
  close(): void;
  isMaximized(): Promise<boolean>;
  startDragging(): void;
  onResized(handler: () => void): Unlisten;
  // Paths of files dropped on the window; `over` tells whether files hover over it.
  onFileDrop(handler: (e: { kind: "over" | "leave" | "drop"; paths: string[] }) => void): Unlisten;
}

export interface DialogOps {
  // Whether the window host shows native choosers (else the page asks for a typed path).
  available(): Promise<boolean>;
  open(options: OpenDialogOptions): Promise<string | string[] | null>;
  save(options: SaveDialogOptions): Promise<string | null>;
}

export interface BusyEntry {
  id: number;
  cmd: string;
}

// The room the viewport has for the photo at the fit view, in device pixels, and whether the
// photo is shown zoomed beyond fit (then the working-size picture is needed).
export interface ViewportRoom {
  width: number;
  height: number;
  zoomed: boolean;
}

export interface ShellBridge {
  // True inside the studio (a page with a window ticket); false for the browser preview.
  readonly inShell: boolean;
  // Tells the studio the viewport's room: its renders then send this window the after picture at
  // the size it is shown at. Kept for the connection, and told again when it reconnects.
  announceViewport?(room: ViewportRoom): Promise<void>;
  // A studio command with the arguments its table declares, answering what the table says it
  // answers.
  invoke<C extends CommandName>(cmd: C, ...args: ArgsOf<C>): Promise<CommandReplies[C]>;
  listen<T = unknown>(event: string, handler: (payload: T) => void): Unlisten;
  // The commands in flight, newest last; the busy pill reads this.
  onBusyChange(handler: (busy: readonly BusyEntry[]) => void): Unlisten;
  readonly window: WindowOps;
  readonly dialog: DialogOps;
}

// Answered by the bridge itself, on the window's own connection.
const VIEWPORT_COMMAND = "bridge:viewport";

// The error every failed command rejects with: its message is the studio's text, unchanged.
export class CommandError extends Error {
  constructor(
    readonly command: string,
    text: string,
  ) {
    super(text);
    this.name = "CommandError";
  }
}

// A command the running studio does not carry yet answers with this text.
export function isNotAvailable(err: unknown): boolean {
  return err instanceof Error && /is not available in this build$/.test(err.message);
}

export const CONNECTION_CLOSED = "The studio closed the connection";

export function isConnectionClosed(err: unknown): boolean {
  return err instanceof Error && err.message === CONNECTION_CLOSED;
}

export function errorText(err: unknown): string {
  if (err instanceof Error) return err.message;
  if (typeof err === "string") return err;
  try {
    return JSON.stringify(err);
  } catch {
    return String(err);
  }
}

// Paths carried by a drop: file managers hand over "text/uri-list" with file:// addresses.
export function pathsFromUriList(text: string): string[] {
  const out: string[] = [];
  for (const raw of text.split(/\r?\n/)) {
    const line = raw.trim();
    if (!line || line.startsWith("#")) continue;
    if (line.startsWith("file://")) {
      try {
        const url = new URL(line);
        out.push(decodeURIComponent(url.pathname));
      } catch {
        /* not an address: skipped */
      }
    } else if (line.startsWith("/")) {
      out.push(line);
    }
  }
  return out;
}

function browserWindowOps(): WindowOps {
  return {
    minimize() {},
    toggleMaximize() {
      if (document.fullscreenElement) void document.exitFullscreen();
      else void document.documentElement.requestFullscreen?.().catch(() => {});
    },
    close() {
      window.close();
    },
    isMaximized: async () => document.fullscreenElement != null,
    startDragging() {},
    onResized(handler) {
      window.addEventListener("resize", handler);
      return () => window.removeEventListener("resize", handler);
    },
    onFileDrop(handler) {
      let depth = 0;
      const hasFiles = (e: DragEvent) =>
        !!e.dataTransfer &&
        Array.from(e.dataTransfer.types).some((t) => t === "Files" || t === "text/uri-list");
      const enter = (e: DragEvent) => {
        if (!hasFiles(e)) return;
        depth++;
        handler({ kind: "over", paths: [] });
      };
      const leave = (e: DragEvent) => {
        if (!hasFiles(e)) return;
        depth = Math.max(0, depth - 1);
        if (depth === 0) handler({ kind: "leave", paths: [] });
      };
      const drop = (e: DragEvent) => {
        depth = 0;
        const paths = pathsFromUriList(e.dataTransfer?.getData("text/uri-list") ?? "");
        handler({ kind: "drop", paths });
      };
      window.addEventListener("dragenter", enter);
      window.addEventListener("dragleave", leave);
      window.addEventListener("drop", drop);
      return () => {
        window.removeEventListener("dragenter", enter);
        window.removeEventListener("dragleave", leave);
        window.removeEventListener("drop", drop);
      };
    },
  };
}

// Outside a native window there is no file chooser: the page asks for the path instead.
function browserDialogOps(): DialogOps {
  return {
    available: async () => false,
    async open(options) {
      const answer = window.prompt(
        options.title ?? (options.directory ? "Folder path" : "File path"),
      );
      if (!answer || !answer.trim()) return null;
      const paths = answer
        .split(/\n|;/)
        .map((p) => p.trim())
        .filter(Boolean);
      return options.multiple ? paths : paths[0];
    },
    async save(options) {
      const answer = window.prompt("Save as", options.defaultPath ?? "");
      return answer && answer.trim() ? answer.trim() : null;
    },
  };
}

interface Pending {
  cmd: string;
  resolve: (v: unknown) => void;
  reject: (e: Error) => void;
}

// The studio's own window: operations go to the window host as "shell:" calls, which act on the
// window this connection belongs to. A host that has no window for the page (the studio serving
// a browser) refuses them, and the browser's own behaviour stands in.
function shellWindowOps(bridge: SocketBridge): WindowOps {
  const browser = browserWindowOps();
  const call = (op: ShellOperation, fallback: () => void) => {
    bridge.shell(op).catch(fallback);
  };
  return {
    minimize: () => call("window.minimize", browser.minimize),
    toggleMaximize: () => call("window.toggle_maximize", browser.toggleMaximize),
    close: () => call("window.close", browser.close),
    startDragging: () => call("window.start_dragging", () => {}),
    isMaximized: () =>
      bridge
        .shell("window.is_maximized")
        .then((m) => m === true)
        .catch(() => browser.isMaximized()),
    onResized(handler) {
      const offEvent = bridge.listen("zavren://window-resized", handler);
      const offDom = browser.onResized(handler);
      return () => {
        offEvent();
        offDom();
      };
    },
    onFileDrop(handler) {
      // The page sees the drag for the hint; the native paths come from the window host, or
      // from the dropped addresses where no host reports them. One drop opens once.
      let last = { path: "", at: 0 };
      const dropOnce = (paths: string[]) => {
        const now = Date.now();
        if (paths.length > 0 && paths[0] === last.path && now - last.at < 1500) return;
        if (paths.length > 0) last = { path: paths[0], at: now };
        handler({ kind: "drop", paths });
      };
      const offDom = browser.onFileDrop((e) => {
        if (e.kind === "drop") {
          if (e.paths.length > 0) dropOnce(e.paths);
          else handler({ kind: "leave", paths: [] });
        } else handler(e);
      });
      const offEvent = bridge.listen<{ paths?: unknown }>("zavren://window-file-drop", (p) => {
        const paths = Array.isArray(p?.paths)
          ? p.paths.filter((x): x is string => typeof x === "string")
          : [];
        dropOnce(paths);
      });
      return () => {
        offDom();
        offEvent();
      };
    },
  };
}

// Where the studio shows no chooser, the page's own typed-path field answers the dialogs (the
// store registers it); without one, the browser's prompt stands in.
export type TypedPathAsk = (
  mode: "open" | "save",
  options: OpenDialogOptions & SaveDialogOptions,
) => Promise<string | string[] | null>;
let typedPathAsk: TypedPathAsk | null = null;
export function setTypedPathAsk(ask: TypedPathAsk | null): void {
  typedPathAsk = ask;
}

function shellDialogOps(bridge: SocketBridge): DialogOps {
  const browser = browserDialogOps();
  let native: Promise<boolean> | null = null;
  // Asked once. The dialogs take a studio that cannot say to have a chooser.
  const available = () => (native ??= bridge.shell("dialog.available").then((v) => v !== false));
  const hasNative = () => available().catch(() => true);
  return {
    available,
    async open(options) {
      if (!(await hasNative()))
        return typedPathAsk ? typedPathAsk("open", options) : browser.open(options);
      let answer: unknown;
      try {
        answer = await bridge.shell("dialog.open", { ...options });
      } catch {
        return browser.open(options);
      }
      if (answer == null) return null;
      const paths = (Array.isArray(answer) ? answer : [answer]).filter(
        (p): p is string => typeof p === "string",
      );
      if (paths.length === 0) return null;
      return options.multiple ? paths : paths[0];
    },
    async save(options) {
      if (!(await hasNative())) {
        const typed = typedPathAsk
          ? await typedPathAsk("save", options)
          : await browser.save(options);
        return typeof typed === "string" ? typed : null;
      }
      try {
        const answer = await bridge.shell("dialog.save", { ...options });
        return typeof answer === "string" ? answer : null;
      } catch {
        return browser.save(options);
      }
    },
  };
}

// The window's socket as the bridge uses it: text out, parsed messages in.
interface Channel {
  send(text: string): void;
}

interface ChannelHandlers {
  open(channel: Channel): void;
  message(msg: unknown): void;
  close(): void;
}

// The socket in the page itself (where no worker can be started).
function openPageSocket(url: string, on: ChannelHandlers): void {
  const socket = new WebSocket(url);
  socket.onopen = () => on.open({ send: (text) => socket.send(text) });
  socket.onmessage = (e) => {
    if (typeof e.data !== "string") return;
    let msg: unknown;
    try {
      msg = JSON.parse(e.data);
    } catch {
      return;
    }
    on.message(msg);
  };
  socket.onclose = () => on.close();
}

// The worker's marks of a reply, and the page's receipt of it.
function traceReceipt(
  packed: Packed,
  times: [number, number, number],
  size?: number,
  pictureAt?: number,
): void {
  const id = (packed.msg as { id?: unknown } | null)?.id;
  if (typeof id !== "number") return;
  const file = packed.ops?.find((op) => op[0] === "file" && op[1].at(-1) === "afterDataUrl");
  const key = file?.[0] === "file" ? file[3] : undefined;
  if (pictureAt != null) traceMark("pictureBytes", { id }, fromShared(pictureAt));
  traceMark("received", { id, size }, fromShared(times[0]));
  traceMark("parsed", { id }, fromShared(times[1]));
  traceMark("packed", { id }, fromShared(times[2]));
  traceMark("page", { id, key });
}

// The page's socket workers, and the size the viewport shows rendered pictures at: a worker
// decodes each rendered picture for that size.
const workers = new Set<Worker>();
let shownSize: PageToWorker | null = null;

export function setShownPictureSize(width: number, height: number): void {
  const size: PageToWorker = { type: "shownSize", width, height };
  if (shownSize?.type === "shownSize" && shownSize.width === width && shownSize.height === height)
    return;
  shownSize = size;
  for (const worker of workers) worker.postMessage(size);
}

// The socket in a worker: the megabytes of each frame are received and parsed off the page's
// main thread, and a picture the page already holds is not handed over again. A worker that
// cannot start leaves the socket to the page.
function openChannel(url: string, on: ChannelHandlers): void {
  let worker: Worker;
  try {
    if (typeof Worker === "undefined") throw new Error("no workers");
    worker = new Worker(new URL("./socketWorker.ts", import.meta.url), { type: "module" });
  } catch {
    openPageSocket(url, on);
    return;
  }
  const slots = new PictureSlots();
  let started = false;
  workers.add(worker);
  if (shownSize) worker.postMessage(shownSize);
  worker.onerror = () => {
    workers.delete(worker);
    worker.terminate();
    if (!started) openPageSocket(url, on);
    else on.close();
  };
  worker.onmessage = (e: MessageEvent<WorkerToPage>) => {
    const m = e.data;
    if (m.type === "open") {
      started = true;
      on.open({
        send: (text) => worker.postMessage({ type: "send", text } satisfies PageToWorker),
      });
    } else if (m.type === "message") {
      if (m.times && tracing()) traceReceipt(m.msg, m.times, m.size, m.pictureAt);
      on.message(slots.unpack(m.msg));
    } else if (m.type === "bitmap") {
      slots.bitmap(m.slot, m.key, m.bitmap);
    } else if (m.type === "close") {
      workers.delete(worker);
      worker.terminate();
      on.close();
    }
  };
  // The address is resolved here: the worker's own address is its script's.
  worker.postMessage({
    type: "open",
    url: new URL(url, location.href).href,
  } satisfies PageToWorker);
}

// The bridge of a page the studio serves: one WebSocket per window, opened with the window's
// ticket; the HttpOnly cookie the studio set carries the run's token.
export class SocketBridge implements ShellBridge {
  readonly inShell = true;
  readonly window: WindowOps = shellWindowOps(this);
  readonly dialog: DialogOps = shellDialogOps(this);
  private opened: Promise<Channel> | null = null;
  // The open connection, once it is open.
  private channel: Channel | null = null;
  private nextId = 1;
  private pending = new Map<number, Pending>();
  private listeners = new Map<string, Set<(payload: unknown) => void>>();
  private busyListeners = new Set<(busy: readonly BusyEntry[]) => void>();
  private busy: BusyEntry[] = [];
  // The viewport's room as last announced.
  private viewport: ViewportRoom | null = null;

  constructor(private readonly url: string) {}

  private connect(): Promise<Channel> {
    if (this.opened) return this.opened;
    this.opened = new Promise<Channel>((resolve, reject) => {
      const closed = () => {
        this.opened = null;
        this.channel = null;
        reject(new Error(CONNECTION_CLOSED));
        for (const [id, p] of this.pending) {
          p.reject(new CommandError(p.cmd, CONNECTION_CLOSED));
          this.finish(id);
        }
        this.pending.clear();
      };
      openChannel(this.url, {
        open: (channel) => {
          this.channel = channel;
          // A new connection knows nothing of the viewport: it is told before any command.
          if (this.viewport)
            this.send(channel, VIEWPORT_COMMAND, { ...this.viewport }).catch(() => {});
          resolve(channel);
        },
        message: (msg) => this.onMessage(msg),
        close: closed,
      });
    });
    return this.opened;
  }

  // Opens the connection so events flow before the first command.
  start(): Promise<void> {
    return this.connect().then(() => undefined);
  }

  private onMessage(parsed: unknown) {
    if (parsed === null || typeof parsed !== "object") return;
    const msg = parsed as {
      id?: number;
      ok?: boolean;
      result?: unknown;
      error?: unknown;
      event?: string;
      payload?: unknown;
    };
    if (typeof msg.event === "string") {
      const set = this.listeners.get(msg.event);
      if (set) for (const h of [...set]) h(msg.payload);
      return;
    }
    if (typeof msg.id !== "number") return;
    const p = this.pending.get(msg.id);
    if (!p) return;
    this.pending.delete(msg.id);
    this.finish(msg.id);
    if (msg.ok) p.resolve(msg.result ?? null);
    else
      p.reject(
        new CommandError(p.cmd, typeof msg.error === "string" ? msg.error : errorText(msg.error)),
      );
  }

  private finish(id: number) {
    const before = this.busy.length;
    this.busy = this.busy.filter((b) => b.id !== id);
    if (this.busy.length !== before) this.emitBusy();
  }

  private emitBusy() {
    for (const h of this.busyListeners) h(this.busy);
  }

  announceViewport(room: ViewportRoom): Promise<void> {
    const v = this.viewport;
    if (v && v.width === room.width && v.height === room.height && v.zoomed === room.zoomed)
      return Promise.resolve();
    this.viewport = { ...room };
    return this.call(VIEWPORT_COMMAND, { ...room }).then(() => undefined);
  }

  invoke<C extends CommandName>(cmd: C, ...args: ArgsOf<C>): Promise<CommandReplies[C]> {
    return this.call(cmd, args[0] ?? {}) as Promise<CommandReplies[C]>;
  }

  // A window or dialog operation of the window host; its answer is the host's.
  shell(op: ShellOperation, args: object = {}): Promise<unknown> {
    return this.call(`shell:${op}`, args);
  }

  // Over an open connection the command leaves at once, in the caller's task: the page's render of
  // the change that caused it does not run first.
  private call(cmd: string, args: object): Promise<unknown> {
    if (this.channel) return this.send(this.channel, cmd, args);
    return this.connect().then((channel) => this.send(channel, cmd, args));
  }

  private send(socket: Channel, cmd: string, args: object): Promise<unknown> {
    const id = this.nextId++;
    return new Promise<unknown>((resolve, reject) => {
      this.pending.set(id, { cmd, resolve, reject });
      if (!cmd.startsWith("shell:") && cmd !== VIEWPORT_COMMAND) {
        this.busy = [...this.busy, { id, cmd }];
        this.emitBusy();
      }
      socket.send(JSON.stringify({ id, cmd, args }));
      traceMark("sent", { id });
    });
  }

  listen<T = unknown>(event: string, handler: (payload: T) => void): Unlisten {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    const h = handler as (payload: unknown) => void;
    set.add(h);
    void this.connect().catch(() => {});
    return () => set!.delete(h);
  }

  onBusyChange(handler: (busy: readonly BusyEntry[]) => void): Unlisten {
    this.busyListeners.add(handler);
    return () => this.busyListeners.delete(handler);
  }
}

// The browser preview: no studio behind the page, so nothing is ever sent.
export class PreviewBridge implements ShellBridge {
  readonly inShell = false;
  readonly window = browserWindowOps();
  readonly dialog = browserDialogOps();
  async invoke<C extends CommandName>(cmd: C, ..._args: ArgsOf<C>): Promise<CommandReplies[C]> {
    throw new CommandError(cmd, "The browser preview has no studio to ask");
  }
  listen(): Unlisten {
    return () => {};
  }
  onBusyChange(): Unlisten {
    return () => {};
  }
}

// The bridge for this page: the studio's window ticket ("w" in the address) marks a page it
// serves; without one the page is a browser preview.
export function createBridge(location: Location): ShellBridge {
  const params = new URLSearchParams(location.search);
  const ticket = params.get("w");
  if (!ticket || location.protocol !== "http:") return new PreviewBridge();
  const url = `ws://${location.host}/bridge?window=${encodeURIComponent(ticket)}`;
  return new SocketBridge(url);
}
