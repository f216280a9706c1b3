// The develop inspector's automatic sub-tab: where the models run and how many modules are
// ready, the standard packs when none is installed, the photo analysis (again on request,
// ignoring the cache), what it found and the overlay drawn over the viewport.
import { Cpu, Download, EyeOff, RefreshCw, ScanFace, TriangleAlert } from "lucide-preact";
import { useStore } from "../context";
import type { AiRuntimeStatus } from "../../generated/settings";
import { analyzeOpenPhoto, OVERLAY_CHOICES, overlayAvailable } from "../../store/aiAnalysis";

export function AiInspector() {
  const store = useStore();
  const t = store.t;
  const frame = store.frame.value;
  const busy = store.aiAnalyzing.value;
  const analysis = store.aiAnalysis.value;
  const overlay = store.aiOverlay.value;
  const modules = store.aiModules.value;
  const runtime: Partial<AiRuntimeStatus> = store.aiRuntime.value ?? {};
  const installed = modules.some((m) => m.status !== "not_installed");
  const ready = modules.filter((m) => m.status === "installed_verified" && m.enabled).length;
  const closedEyes = analysis?.faces.some((f) => f.eyesClosed) ?? false;
  return (
    <div class="panel-pad ai-inspector" data-testid="ai-inspector">
      <div class="badge-row" data-testid="ai-runtime-status">
        <span class={`badge ${runtime.workerRunning ? "ok" : ""}`} data-role="runtime">
          <Cpu size={11} />{" "}
          {runtime.workerRunning
            ? `${runtime.ortVersion ?? ""} · ${runtime.activeProvider ?? "cpu"}`
            : t("aiModules.workerStopped")}
        </span>
        <span class={`badge ${ready > 0 ? "ok" : ""}`} data-role="modules-ready">
          {ready}/{modules.length}
        </span>
      </div>
      {runtime.workerRunning === true && (
        <div class="muted" data-testid="ai-worker-status">
          <Cpu size={12} /> {t("aiModules.workerCardTitle")}: {t("aiModules.workerActive")} ·{" "}
          {runtime.isolatedProcess === true
            ? t("aiModules.isolatedProcess")
            : t("aiModules.inProcessFallback")}
        </div>
      )}
      {!installed && (
        <div class="hint notice">
          <p style={{ marginTop: 0 }}>{t("aiInspector.noModulesReady")}</p>
          <button
            class="btn small"
            disabled={busy || store.aiBusyModule.value !== null}
            onClick={() => void store.installAllAiModules()}
          >
            <Download size={13} /> {t("aiInspector.quickInstall5Btn")}
          </button>
        </div>
      )}
      <div class="tool-row">
        <button
          class="btn small primary"
          data-action="analyze"
          disabled={!frame || busy}
          onClick={() => void analyzeOpenPhoto(store, false)}
        >
          <ScanFace size={13} /> {busy ? t("aiInspector.analyzing") : t("aiInspector.analyzeBtn")}
        </button>
        <button
          class="icon-btn sm"
          data-action="recompute"
          title={t("aiInspector.recomputeTooltip")}
          aria-label={t("aiInspector.recomputeTooltip")}
          disabled={!frame || busy}
          onClick={() => void analyzeOpenPhoto(store, true)}
        >
          <RefreshCw size={13} />
        </button>
      </div>
      {analysis && (
        <div class="ai-results" data-testid="ai-results">
          <div class="badge-row">
            <span class="badge ok" data-role="faces">
              {t("aiInspector.facesCount")}: {analysis.faces.length}
            </span>
            {analysis.fromCache && <span class="badge">{t("aiInspector.cachedBadge")}</span>}
            {closedEyes && (
              <span class="badge bad">
                <EyeOff size={11} /> {t("aiInspector.blinkAlert")}
              </span>
            )}
          </div>
          <div class="muted ai-engine">
            {analysis.engineSource ?? ""}
            {typeof analysis.inferenceMs === "number"
              ? ` · ${Math.round(analysis.inferenceMs)} ms`
              : ""}
          </div>
          {analysis.warnings.map((w) => (
            <div class="ai-warning" role="note">
              <TriangleAlert size={11} /> {w}
            </div>
          ))}
        </div>
      )}
      <div class="ai-overlay-choice" role="radiogroup" data-testid="ai-overlay-choice">
        {OVERLAY_CHOICES.map((c) => (
          <button
            class={`btn small ${overlay === c.kind ? "on" : ""}`}
            role="radio"
            aria-checked={overlay === c.kind}
            data-overlay={c.kind}
            disabled={c.kind !== "none" && !overlayAvailable(analysis, c.kind)}
            onClick={() => (store.aiOverlay.value = c.kind)}
          >
            {t(c.labelKey)}
          </button>
        ))}
      </div>
    </div>
  );
}
