// The batch view's work on many session photos: which photos, syncing one look onto them and
// exporting them with their own edits. Long runs go to the studio in chunks, so the view can tell
// how far the work has come; the studio answers each chunk with counts.
import { signal } from "@preact/signals";
import { errorText, type ShellBridge } from "../bridge";
import type { BatchExportFailure, BatchExportReport, BatchSyncReport } from "../generated/settings";
import type { SessionFolderScan, SessionItem } from "./types";
import type { PathPicker } from "./pathPicker";
import { defaultExportForm, exportSettings, type ExportForm } from "./exportFlow";

export type BatchScope = "picked" | "rated3" | "all";
export type BatchKind = "sync" | "export";

export interface BatchProgress {
  kind: BatchKind;
  done: number;
  total: number;
}

export type { BatchExportFailure, BatchExportReport, BatchSyncReport };

// Photos per call: export chunks stay large enough to keep every core of the studio busy.
export const SYNC_CHUNK = 50;
export const EXPORT_CHUNK = 12;

// The photos a scope covers; photos that could not be read are left out.
export function scopePaths(items: SessionItem[], scope: BatchScope): string[] {
  return items
    .filter((i) => !i.error)
    .filter((i) =>
      scope === "picked"
        ? i.culling?.flag === "pick"
        : scope === "rated3"
          ? (i.culling?.rating ?? 0) >= 3
          : true,
    )
    .map((i) => i.path);
}

export function chunks<T>(list: T[], size: number): T[][] {
  const out: T[][] = [];
  for (let i = 0; i < list.length; i += size) out.push(list.slice(i, i + size));
  return out;
}

interface Host {
  bridge: ShellBridge;
  paths: PathPicker;
  sessionFolder: { value: SessionFolderScan | null };
  refreshSessionFolder(quiet: boolean): Promise<void>;
}

export class BatchFlow {
  readonly scope = signal<BatchScope>("all");
  readonly recipeId = signal<string | null>(null);
  readonly intensity = signal(100);
  readonly outputDir = signal<string | null>(null);
  readonly exportForm = signal<ExportForm>({ ...defaultExportForm(), preserveExif: true });
  readonly progress = signal<BatchProgress | null>(null);
  readonly syncReport = signal<BatchSyncReport | null>(null);
  readonly exportReport = signal<BatchExportReport | null>(null);
  readonly error = signal<string | null>(null);

  constructor(private readonly host: Host) {}

  targets(): string[] {
    return scopePaths(this.host.sessionFolder.value?.items ?? [], this.scope.value);
  }

  async chooseOutputDir(): Promise<void> {
    const path = await this.host.paths.open({ directory: true });
    if (typeof path === "string") this.outputDir.value = path;
  }

  async sync(): Promise<void> {
    const targets = this.targets();
    if (this.progress.value || targets.length === 0) return;
    this.error.value = null;
    this.syncReport.value = null;
    const total: BatchSyncReport = {
      totalRequested: 0,
      syncedCount: 0,
      failedCount: 0,
      elapsedMs: 0,
    };
    this.progress.value = { kind: "sync", done: 0, total: targets.length };
    try {
      for (const part of chunks(targets, SYNC_CHUNK)) {
        const r = await this.host.bridge.invoke("batch_sync_session_edits", {
          targetPaths: part,
          recipeId: this.recipeId.value,
          intensityPct: this.intensity.value,
        });
        total.totalRequested += r.totalRequested;
        total.syncedCount += r.syncedCount;
        total.failedCount += r.failedCount;
        total.elapsedMs += r.elapsedMs;
        this.progress.value = { kind: "sync", done: total.totalRequested, total: targets.length };
      }
      this.syncReport.value = total;
    } catch (err) {
      this.error.value = errorText(err);
    } finally {
      this.progress.value = null;
    }
    await this.host.refreshSessionFolder(true);
  }

  async exportAll(): Promise<void> {
    const targets = this.targets();
    const outputDir = this.outputDir.value;
    if (this.progress.value || targets.length === 0 || !outputDir) return;
    this.error.value = null;
    this.exportReport.value = null;
    const total: BatchExportReport = {
      outputDir,
      totalRequested: 0,
      exportedCount: 0,
      failedCount: 0,
      totalBytes: 0,
      elapsedMs: 0,
      failures: [],
      fromEmbeddedPreview: [],
    };
    this.progress.value = { kind: "export", done: 0, total: targets.length };
    try {
      for (const part of chunks(targets, EXPORT_CHUNK)) {
        const r = await this.host.bridge.invoke("batch_export_session_photos", {
          targetPaths: part,
          outputDir,
          // Each photo gets its own name in the folder; the template's path is only a placeholder.
          settingsTemplate: exportSettings(this.exportForm.value, ""),
        });
        total.totalRequested += r.totalRequested;
        total.exportedCount += r.exportedCount;
        total.failedCount += r.failedCount;
        total.totalBytes += r.totalBytes;
        total.elapsedMs += r.elapsedMs;
        total.failures.push(...(r.failures ?? []));
        total.fromEmbeddedPreview.push(...(r.fromEmbeddedPreview ?? []));
        this.progress.value = { kind: "export", done: total.totalRequested, total: targets.length };
      }
      this.exportReport.value = total;
    } catch (err) {
      this.error.value = errorText(err);
    } finally {
      this.progress.value = null;
    }
  }
}
