// The batch view: which photos of the session, syncing one look onto them, exporting them with
// their own edits, and the progress of the work while it runs.
import { Download, FolderOpen, RefreshCcw } from "lucide-preact";
import { useStore } from "./context";
import { recipeDisplayName } from "../store/recipes";
import type { BatchScope } from "../store/batchFlow";
import type { ExportFormat } from "../store/exportFlow";
import { BatchAiTools } from "./BatchAiTools";

function megabytes(bytes: number): string {
  return `${(bytes / (1024 * 1024)).toFixed(1)} MB`;
}

function BatchProgressBar() {
  const store = useStore();
  const t = store.t;
  const p = store.batchFlow.progress.value;
  if (!p) return null;
  const pct = p.total > 0 ? Math.round((p.done / p.total) * 100) : 0;
  return (
    <div
      class="batch-progress"
      data-testid="batch-progress"
      data-kind={p.kind}
      role="progressbar"
      aria-valuemin={0}
      aria-valuemax={p.total}
      aria-valuenow={p.done}
    >
      <span>{t(p.kind === "sync" ? "batch.syncing" : "batch.exporting")}</span>
      <div class="bar">
        <div class="fill" style={{ width: `${pct}%` }} />
      </div>
      <span class="muted">
        {p.done} / {p.total}
      </span>
    </div>
  );
}

export function BatchView() {
  const store = useStore();
  const t = store.t;
  const flow = store.batchFlow;
  const folder = store.sessionFolder.value;
  if (!folder) {
    return (
      <div class="fullview">
        <div class="kicker">{t("nav.batch")}</div>
        <h1>{t("batch.title")}</h1>
        <p class="sub">{t("batch.noSessionHint")}</p>
        <button
          class="btn primary"
          data-action="batch-open-folder"
          onClick={async () => {
            const path = await store.paths.open({ directory: true });
            if (typeof path === "string")
              await store.openSessionFolder(path, { switchView: false });
          }}
        >
          <FolderOpen size={14} /> {t("browser.openFolder")}
        </button>
      </div>
    );
  }
  const busy = flow.progress.value !== null;
  const targets = flow.targets();
  const sync = flow.syncReport.value;
  const exported = flow.exportReport.value;
  const form = flow.exportForm.value;
  return (
    <div class="fullview batch-view">
      <div class="kicker">{t("nav.batch")}</div>
      <h1>{t("batch.title")}</h1>
      <div class="batch-scope">
        <label>
          {t("batch.scopeLabel")}{" "}
          <select
            class="select"
            data-testid="batch-scope"
            value={flow.scope.value}
            disabled={busy}
            onChange={(e) =>
              (flow.scope.value = (e.currentTarget as HTMLSelectElement).value as BatchScope)
            }
          >
            <option value="picked">{t("batch.scopePicked")}</option>
            <option value="rated3">{t("batch.scopeRated3")}</option>
            <option value="all">{t("batch.scopeAll")}</option>
          </select>
        </label>
        <span class="muted" data-testid="batch-count">
          {targets.length} {t("batch.photosChosen")}
        </span>
      </div>
      <BatchProgressBar />
      {flow.error.value && (
        <div class="batch-error" role="alert">
          {t("batch.workFailed")}: {flow.error.value}
        </div>
      )}
      <div class="batch-cards">
        <section class="batch-card" data-testid="batch-sync">
          <h2>
            <RefreshCcw size={15} /> {t("batch.syncTitle")}
          </h2>
          <p class="sub">{t("batch.syncDesc")}</p>
          <label class="batch-row">
            {t("batch.sourceLabel")}
            <select
              class="select"
              data-testid="batch-source"
              value={flow.recipeId.value ?? ""}
              disabled={busy}
              onChange={(e) =>
                (flow.recipeId.value = (e.currentTarget as HTMLSelectElement).value || null)
              }
            >
              <option value="">{t("batch.syncUseCurrent")}</option>
              {store.recipes.value.map((r) => (
                <option value={r.id}>{recipeDisplayName(r, store.language.value)}</option>
              ))}
            </select>
          </label>
          <label class="batch-row">
            {t("batch.intensityLabel")}
            <input
              type="range"
              min={0}
              max={100}
              step={1}
              value={flow.intensity.value}
              disabled={busy}
              onInput={(e) =>
                (flow.intensity.value = Number((e.currentTarget as HTMLInputElement).value))
              }
            />
            <span class="muted">{flow.intensity.value}%</span>
          </label>
          <button
            class="btn primary"
            data-action="batch-sync"
            disabled={busy || targets.length === 0}
            onClick={() => void flow.sync()}
          >
            {t("batch.syncBtn")}
          </button>
          {sync && (
            <p class="batch-report" data-testid="batch-sync-report">
              {sync.syncedCount} / {sync.totalRequested} {t("batch.syncedWord")}
              {sync.failedCount > 0 && ` · ${sync.failedCount} ${t("batch.failedWord")}`} ·{" "}
              {(sync.elapsedMs / 1000).toFixed(1)} s
            </p>
          )}
        </section>
        <section class="batch-card" data-testid="batch-export">
          <h2>
            <Download size={15} /> {t("batch.exportTitle")}
          </h2>
          <p class="sub">{t("batch.exportDesc")}</p>
          <div class="batch-row">
            <button
              class="btn"
              data-action="batch-output"
              disabled={busy}
              onClick={() => void flow.chooseOutputDir()}
            >
              <FolderOpen size={14} /> {t("batch.chooseOutputBtn")}
            </button>
            <span class="muted batch-path" data-testid="batch-output">
              {flow.outputDir.value ?? t("batch.noOutputFolder")}
            </span>
          </div>
          <label class="batch-row">
            {t("batch.formatLabel")}
            <select
              class="select"
              data-testid="batch-format"
              value={form.format}
              disabled={busy}
              onChange={(e) =>
                (flow.exportForm.value = {
                  ...form,
                  format: (e.currentTarget as HTMLSelectElement).value as ExportFormat,
                })
              }
            >
              <option value="jpg">JPEG</option>
              <option value="png8">PNG 8-bit</option>
              <option value="png16">PNG 16-bit</option>
              <option value="tiff16">TIFF 16-bit</option>
            </select>
          </label>
          <button
            class="btn primary"
            data-action="batch-export"
            disabled={busy || targets.length === 0 || !flow.outputDir.value}
            onClick={() => void flow.exportAll()}
          >
            {t("batch.exportBtn")}
          </button>
          {exported && (
            <p class="batch-report" data-testid="batch-export-report">
              {exported.exportedCount} / {exported.totalRequested} {t("batch.exportedWord")}
              {exported.failedCount > 0 &&
                ` · ${exported.failedCount} ${t("batch.failedWord")}`} ·{" "}
              {megabytes(exported.totalBytes)} · {(exported.elapsedMs / 1000).toFixed(1)} s
            </p>
          )}
          {exported && exported.failures.length > 0 && (
            <div class="batch-failures" data-testid="batch-export-failures">
              <p class="batch-failures-title">{t("batch.notExportedTitle")}</p>
              <ul>
                {exported.failures.map((f) => (
                  <li key={f.path} title={f.path}>
                    <span class="batch-failure-file">{f.path.split(/[\\/]/).pop()}</span>
                    <span class="batch-failure-error">{f.error}</span>
                  </li>
                ))}
              </ul>
            </div>
          )}
          {exported && exported.fromEmbeddedPreview.length > 0 && (
            <div class="batch-failures from-preview" data-testid="batch-export-from-preview">
              <p class="batch-failures-title">{t("batch.fromPreviewTitle")}</p>
              <ul>
                {exported.fromEmbeddedPreview.map((path) => (
                  <li key={path} title={path}>
                    <span class="batch-failure-file">{path.split(/[\\/]/).pop()}</span>
                    <span class="batch-failure-error">{t("browser.cameraPreviewBadge")}</span>
                  </li>
                ))}
              </ul>
            </div>
          )}
        </section>
        {/* batch AI tools */}
        <BatchAiTools />
      </div>
    </div>
  );
}
