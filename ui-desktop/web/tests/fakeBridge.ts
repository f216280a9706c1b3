import { defaultAdjustments } from "../src/store/adjustments";
import type { PreviewFrame } from "../src/store/types";
import {
  CommandError,
  type ArgsOf,
  type BusyEntry,
  type ShellBridge,
  type Unlisten,
} from "../src/bridge";
import { defaultOf, type CommandName, type CommandReplies } from "../src/generated/settings";

// A stand-in's answer to a command, given the arguments as the page sent them: tests answer with
// the members they look at.
type Handler = (args: Record<string, any>) => unknown | Promise<unknown>;

// A studio stand-in: answers commands from handlers, records every call, and lets a test push
// events. A command without a handler answers as the studio does for one it lacks.
export class FakeBridge implements ShellBridge {
  readonly inShell = true;
  calls: { cmd: string; args: Record<string, unknown> }[] = [];
  handlers = new Map<string, Handler>();
  private listeners = new Map<string, Set<(p: unknown) => void>>();
  readonly window = {
    minimize() {},
    toggleMaximize() {},
    close() {},
    isMaximized: async () => false,
    startDragging() {},
    onResized: () => () => {},
    onFileDrop: () => () => {},
  };
  // Whether the stand-in shows the shell's own file choosers; without them the page asks for a
  // typed path.
  nativeDialogs = false;
  readonly dialog = {
    available: async () => this.nativeDialogs,
    open: async (): Promise<string[] | null> => null,
    save: async (): Promise<string | null> => null,
  };

  on(cmd: string, handler: Handler): this {
    this.handlers.set(cmd, handler);
    return this;
  }

  async invoke<C extends CommandName>(cmd: C, ...rest: ArgsOf<C>): Promise<CommandReplies[C]> {
    const args = (rest[0] ?? {}) as Record<string, unknown>;
    this.calls.push({ cmd, args });
    const h = this.handlers.get(cmd);
    if (!h) throw new CommandError(cmd, `Command ${cmd} is not available in this build`);
    return (await h(args)) as CommandReplies[C];
  }

  listen<T>(event: string, handler: (payload: T) => void): Unlisten {
    let set = this.listeners.get(event);
    if (!set) this.listeners.set(event, (set = new Set()));
    set.add(handler as (p: unknown) => void);
    return () => set!.delete(handler as (p: unknown) => void);
  }

  emit(event: string, payload: unknown): void {
    for (const h of this.listeners.get(event) ?? []) h(payload);
  }

  onBusyChange(_h: (busy: readonly BusyEntry[]) => void): Unlisten {
    return () => {};
  }

  callsOf(cmd: string) {
    return this.calls.filter((c) => c.cmd === cmd);
  }
}

export function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

export const flush = () => new Promise((r) => setTimeout(r, 0));

export function frameFor(id: string, extra: Partial<PreviewFrame> = {}): PreviewFrame {
  return {
    ...defaultOf("PreviewFrame"),
    meta: {
      ...defaultOf("ImageMeta"),
      id,
      filename: `${id}.jpg`,
      sourcePath: `/photos/${id}.jpg`,
      width: 300,
      height: 200,
      format: "JPEG",
    },
    beforeDataUrl: "data:image/jpeg;base64,AA==",
    afterDataUrl: `data:image/jpeg;base64,${id}`,
    histogram: { bins: 32, r: [], g: [], b: [], luma: [] },
    adjustments: defaultAdjustments(),
    compareSection: "all",
    ...extra,
  };
}
