// Tethered capture as the interface runs it: the studio lists the attached cameras and follows a
// watch folder; while a session is active this side asks every 1.5 seconds for the shots that
// arrived, opens the newest and reloads the open session folder.
import { signal } from "@preact/signals";
import { errorText, type ShellBridge } from "../bridge";
import type { TetheredCamera, TetherSessionStatus } from "../generated/settings";
import type { SessionFolderScan } from "./types";
import type { PathPicker } from "./pathPicker";

export const TETHER_POLL_MS = 1500;

export type { TetheredCamera };
export type TetherStatus = TetherSessionStatus;

interface Host {
  bridge: ShellBridge;
  paths: PathPicker;
  sessionFolder: { value: SessionFolderScan | null };
  openImagePath(path: string): Promise<void>;
  refreshSessionFolder(quiet: boolean): Promise<void>;
}

export class TetherFlow {
  readonly cameras = signal<TetheredCamera[] | null>(null);
  readonly searching = signal(false);
  readonly watchFolder = signal<string | null>(null);
  readonly autoRecipeId = signal<string | null>(null);
  readonly status = signal<TetherStatus | null>(null);
  readonly shots = signal(0);
  readonly lastShot = signal<string | null>(null);
  readonly error = signal<string | null>(null);
  private timer: ReturnType<typeof setTimeout> | null = null;

  constructor(private readonly host: Host) {}

  async discover(): Promise<void> {
    this.searching.value = true;
    try {
      this.cameras.value = await this.host.bridge.invoke("tether_discover_cameras");
    } catch (err) {
      this.error.value = errorText(err);
    } finally {
      this.searching.value = false;
    }
  }

  async chooseFolder(): Promise<void> {
    const path = await this.host.paths.open({ directory: true });
    if (typeof path === "string") this.watchFolder.value = path;
  }

  // Starts on the chosen folder, or on the open session folder when none was chosen.
  async start(): Promise<void> {
    const folder = this.watchFolder.value ?? this.host.sessionFolder.value?.folderPath ?? null;
    if (!folder) {
      this.error.value = "selectFolderFirst";
      return;
    }
    this.error.value = null;
    try {
      this.status.value = await this.host.bridge.invoke("tether_start_session", {
        watchFolder: folder,
        autoRecipeId: this.autoRecipeId.value,
        overlayGuide: "thirds",
      });
      this.shots.value = 0;
      this.lastShot.value = null;
      this.schedule();
    } catch (err) {
      this.error.value = errorText(err);
    }
  }

  async stop(): Promise<void> {
    this.cancel();
    try {
      await this.host.bridge.invoke("tether_stop_session");
    } catch (err) {
      this.error.value = errorText(err);
    }
    this.status.value = null;
  }

  // One poll; a failed one is ignored until the next.
  async poll(): Promise<void> {
    let fresh: string[];
    try {
      fresh = await this.host.bridge.invoke("tether_poll_captures");
    } catch {
      return;
    }
    if (fresh.length === 0) return;
    this.shots.value += fresh.length;
    const last = fresh[fresh.length - 1];
    this.lastShot.value = last;
    await this.host.openImagePath(last);
    await this.host.refreshSessionFolder(true);
  }

  private schedule(): void {
    this.cancel();
    this.timer = setTimeout(async () => {
      this.timer = null;
      if (!this.status.value) return;
      await this.poll();
      if (this.status.value) this.schedule();
    }, TETHER_POLL_MS);
  }

  private cancel(): void {
    if (this.timer) clearTimeout(this.timer);
    this.timer = null;
  }
}
