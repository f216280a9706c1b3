// File and folder choosing for every action of the page. Inside the studio's own window the
// native chooser answers; where the studio has none to show (it serves a browser) the page asks
// for a typed path in its own field, offering the recent folders.
import { signal } from "@preact/signals";
import {
  setTypedPathAsk,
  type OpenDialogOptions,
  type SaveDialogOptions,
  type ShellBridge,
} from "../bridge";

export interface PathRequest {
  mode: "open" | "save";
  directory: boolean;
  multiple: boolean;
  title?: string;
  defaultPath?: string;
  filters?: { name: string; extensions: string[] }[];
  recentFolders: { path: string; name: string }[];
}

type Answer = string | string[] | null;

export class PathPicker {
  // The typed-path request being shown, if any.
  readonly request = signal<PathRequest | null>(null);
  // Counts the requests made, so each shown field is told apart from the one before.
  requestCount = 0;
  private native: Promise<boolean> | null = null;
  private pending: ((answer: Answer) => void) | null = null;

  constructor(
    private readonly bridge: ShellBridge,
    private readonly recent: () => { path: string; name: string }[],
  ) {
    // Every other caller of the bridge's dialogs gets the same field.
    setTypedPathAsk((mode, options) =>
      this.ask({
        mode,
        directory: !!options.directory,
        multiple: !!options.multiple,
        title: options.title,
        defaultPath: options.defaultPath,
        filters: options.filters,
      }),
    );
  }

  // Asked once: whether the studio shows a chooser. A studio that cannot say is treated as one
  // without, so a button never silently does nothing.
  hasNativeDialogs(): Promise<boolean> {
    if (!this.native) {
      this.native = this.bridge.inShell
        ? this.bridge.dialog.available().catch(() => false)
        : Promise.resolve(false);
    }
    return this.native;
  }

  async open(options: OpenDialogOptions = {}): Promise<Answer> {
    if (await this.hasNativeDialogs()) return this.bridge.dialog.open(options);
    return this.ask({
      mode: "open",
      directory: !!options.directory,
      multiple: !!options.multiple,
      title: options.title,
      filters: options.filters,
    });
  }

  async save(options: SaveDialogOptions & { title?: string } = {}): Promise<string | null> {
    if (await this.hasNativeDialogs()) return this.bridge.dialog.save(options);
    const answer = await this.ask({
      mode: "save",
      directory: false,
      multiple: false,
      title: options.title,
      defaultPath: options.defaultPath,
      filters: options.filters,
    });
    return typeof answer === "string" ? answer : null;
  }

  // The field's answer: the typed text (several paths separated by new lines or ";" when the
  // request takes several), or null when cancelled or left empty.
  answer(text: string | null): void {
    const req = this.request.value;
    const resolve = this.pending;
    this.request.value = null;
    this.pending = null;
    if (!req || !resolve) return;
    const paths = (text ?? "")
      .split(/\n|;/)
      .map((p) => p.trim())
      .filter(Boolean);
    if (paths.length === 0) resolve(null);
    else resolve(req.multiple ? paths : paths[0]);
  }

  private ask(req: Omit<PathRequest, "recentFolders">): Promise<Answer> {
    // A request still open is cancelled by the new one.
    if (this.pending) this.answer(null);
    return new Promise<Answer>((resolve) => {
      this.pending = resolve;
      this.requestCount += 1;
      this.request.value = { ...req, recentFolders: this.recent() };
    });
  }
}
