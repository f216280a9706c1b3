// The develop inspector's automatic sub-tab: the standard AI packs when none is installed, the
// photo analysis (again on request, ignoring the cache) and what it found.
import { useState } from "preact/hooks";
import { Cpu, Download, RefreshCw, ScanFace } from "lucide-preact";
import { useStore } from "../context";
import { errorText } from "../../bridge";

interface Analysis {
  faces?: unknown[];
  poses?: unknown[];
  cached?: boolean;
  [member: string]: unknown;
}

export function AiInspector() {
  const store = useStore();
  const t = store.t;
  const [busy, setBusy] = useState(false);
  const [analysis, setAnalysis] = useState<Analysis | null>(null);
  const frame = store.frame.value;
  const runtime = store.aiRuntime.value as { workerRunning?: unknown; isolatedProcess?: unknown } | null;
  const analyze = async (forceRecompute: boolean) => {
    setBusy(true);
    try {
      const reply = await store.bridge.invoke<Analysis>("analyze_current_photo_ai", { forceRecompute });
      if (reply && typeof reply === "object" && reply.runtime) store.aiRuntime.value = reply.runtime;
      setAnalysis(reply);
    } catch (err) {
      store.showError(errorText(err));
    } finally {
      setBusy(false);
    }
  };
  const installAll = async () => {
    setBusy(true);
    try {
      const s = await store.bridge.invoke<{ runtime?: unknown; modules?: unknown[] }>("install_all_stage4_ai_modules");
      store.aiModules.value = Array.isArray(s?.modules) ? s.modules : store.aiModules.value;
    } catch (err) {
      store.showError(errorText(err));
    } finally {
      setBusy(false);
    }
  };
  const installed = store.aiModules.value.some((m) => Boolean((m as { installed?: boolean }).installed));
  return (
    <div class="panel-pad" data-testid="ai-inspector">
      {!installed && (
        <div class="hint notice">
          <p style={{ marginTop: 0 }}>{t("aiInspector.noModulesReady")}</p>
          <button class="btn small" disabled={busy} onClick={() => void installAll()}>
            <Download size={13} /> {t("aiInspector.quickInstall5Btn")}
          </button>
        </div>
      )}
      {runtime?.workerRunning === true && (
        <div class="muted" data-testid="ai-worker-status">
          <Cpu size={12} /> {t("aiModules.workerCardTitle")}: {t("aiModules.workerActive")} ·{" "}
          {runtime.isolatedProcess === true ? t("aiModules.isolatedProcess") : t("aiModules.inProcessFallback")}
        </div>
      )}
      <div class="tool-row">
        <button class="btn small primary" disabled={!frame || busy} onClick={() => void analyze(false)}>
          <ScanFace size={13} /> {busy ? t("aiInspector.analyzing") : t("aiInspector.analyzeBtn")}
        </button>
        <button class="icon-btn sm" title={t("aiInspector.recomputeTooltip")} aria-label={t("aiInspector.recomputeTooltip")} disabled={!frame || busy} onClick={() => void analyze(true)}>
          <RefreshCw size={13} />
        </button>
      </div>
      {analysis && (
        <div class="badge-row">
          <span class="badge ok">
            {t("aiInspector.facesCount")}: {Array.isArray(analysis.faces) ? analysis.faces.length : 0}
          </span>
          {analysis.cached ? <span class="badge">{t("aiInspector.cachedBadge")}</span> : null}
        </div>
      )}
    </div>
  );
}
