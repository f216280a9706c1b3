import {
  CircleCheck,
  Cpu,
  Download,
  Power,
  ShieldCheck,
  Trash2,
  TriangleAlert,
  Upload,
} from "lucide-preact";
import { useStore } from "./context";
import { ModuleBoundary } from "./common";
import { Modal } from "./dialogs";
import type { AiRuntimeStatus, FaceDetectorStatus } from "../generated/settings";

const STATUS_KEYS: Record<string, string> = {
  installed_verified: "aiModules.statusVerified",
  checksum_mismatch: "aiModules.statusMismatch",
  corrupt: "aiModules.statusCorrupt",
  not_installed: "aiModules.statusNotInstalled",
};

function megabytes(bytes: number | undefined): string {
  return `${((bytes ?? 0) / (1024 * 1024)).toFixed(1)} MB`;
}

// The AI Module Manager: the runtime, the mask cache, and one row per module with its actions.
export function AiModulesDialog() {
  const store = useStore();
  const t = store.t;
  if (!store.aiManagerOpen.value) return null;
  const close = () => (store.aiManagerOpen.value = false);
  const runtime: Partial<AiRuntimeStatus> = store.aiRuntime.value ?? {};
  const modules = store.aiModules.value;
  const detector = store.aiFaceDetector.value;
  const busy = store.aiBusyModule.value;
  const notice = store.aiVerifyNotice.value;
  const pure = store.engineMode.value === "pure_math";
  return (
    <ModuleBoundary name="ai-module-manager">
      <Modal title={t("aiModules.modalTitle")} onClose={close} width={760}>
        <div class="modal-body ai-manager">
          <p class="muted" style={{ margin: 0 }}>
            {t("aiModules.modalSubtitle")} · {t("aiModules.offlineZeroTelemetry")}
          </p>
          {pure && (
            <div class="hint" role="note">
              <ShieldCheck size={13} /> {t("aiModules.pureModeNotice")}{" "}
              <button
                class="btn small"
                onClick={() =>
                  void store.setEngineMode("local_ai_offline").then(() => store.refreshAiStatus())
                }
              >
                {t("aiModules.enableLocalAiBtn")}
              </button>
            </div>
          )}
          <div class="ai-cards">
            <div class="ai-card" data-card="worker">
              <div class="field-label">{t("aiModules.workerCardTitle")}</div>
              <div>
                <Cpu size={12} />{" "}
                {runtime.workerRunning ? t("aiModules.workerActive") : t("aiModules.workerStopped")}
              </div>
              <div class="muted">
                {runtime.isolatedProcess
                  ? t("aiModules.isolatedProcess")
                  : t("aiModules.inProcessFallback")}
              </div>
            </div>
            <div class="ai-card" data-card="providers">
              <div class="field-label">{t("aiModules.acceleratorCardTitle")}</div>
              <div class="muted">{t("aiModules.availableEPs")}</div>
              <div>{(runtime.availableProviders ?? []).join(", ") || "—"}</div>
            </div>
            <div class="ai-card" data-card="cache">
              <div class="field-label">{t("aiModules.cacheCardTitle")}</div>
              <div>
                {runtime.cacheEntries ?? 0} · {megabytes(runtime.cacheSizeBytes)}
              </div>
              <button
                class="btn small"
                disabled={busy !== null}
                onClick={() => void store.clearAiMaskCache()}
              >
                <Trash2 size={12} /> {t("aiModules.clearCacheBtn")}
              </button>
            </div>
          </div>
          <div class="ai-bundle">
            <div>
              <div style={{ color: "var(--text-1)" }}>{t("aiModules.bundleTitle")}</div>
              <div class="muted">{t("aiModules.bundleSubtitle")}</div>
            </div>
            <button
              class="btn primary small"
              disabled={busy !== null}
              onClick={() => void store.installAllAiModules()}
            >
              <Download size={12} /> {t("aiModules.installAllStage4Btn")}
            </button>
          </div>
          <div class="ai-module-list">
            {detector && <FaceDetectorEntry detector={detector} />}
            {modules.map((m) => {
              const installed = m.status !== undefined && m.status !== "not_installed";
              const verified = m.status === "installed_verified";
              const rowBusy = busy === m.id || busy === "*";
              return (
                <div
                  class="ai-module"
                  data-module={m.id}
                  data-status={m.status}
                  aria-busy={rowBusy}
                >
                  <div class="ai-module-head">
                    <div>
                      <div style={{ color: "var(--text-1)" }}>
                        {m.nameKey ? t(m.nameKey) : m.id}
                      </div>
                      <div class="muted">{m.descriptionKey ? t(m.descriptionKey) : ""}</div>
                      <div class="muted ai-module-facts">
                        {t("aiModules.stageLabel")} {m.stage ?? "—"} · {m.license ?? ""} ·{" "}
                        {installed
                          ? megabytes(m.installedSizeBytes)
                          : `${m.expectedSizeMb ?? 0} MB`}
                        {installed &&
                          ` · ${m.isBuiltinPack ? t("aiModules.builtinPackTag") : t("aiModules.customOnnxTag")}`}
                      </div>
                    </div>
                    <span
                      class={`ai-status ${verified ? "ok" : installed ? "bad" : ""}`}
                      data-role="status"
                    >
                      {verified ? (
                        <CircleCheck size={12} />
                      ) : installed ? (
                        <TriangleAlert size={12} />
                      ) : null}{" "}
                      {t(
                        STATUS_KEYS[m.status ?? "not_installed"] ?? "aiModules.statusNotInstalled",
                      )}
                    </span>
                  </div>
                  {notice && notice.id === m.id && (
                    <div
                      class={`ai-verify ${notice.status === "installed_verified" ? "ok" : "bad"}`}
                      role="status"
                    >
                      {notice.status === "installed_verified"
                        ? t("aiModules.shaMatchOk")
                        : notice.status === "checksum_mismatch"
                          ? t("aiModules.shaMismatchAlert")
                          : t(STATUS_KEYS[notice.status] ?? "aiModules.statusCorrupt")}
                    </div>
                  )}
                  <div class="ai-module-actions">
                    {!installed && (
                      <button
                        class="btn small"
                        disabled={busy !== null}
                        onClick={() => void store.installAiModule(m.id)}
                      >
                        <Download size={12} /> {t("aiModules.installPackBtn")}
                      </button>
                    )}
                    <button
                      class="btn small"
                      data-action="import"
                      disabled={busy !== null}
                      onClick={() => void store.importAiModule(m.id)}
                    >
                      <Upload size={12} /> {t("aiModules.importOnnxBtn")}
                    </button>
                    {installed && (
                      <button
                        class="btn small"
                        data-action="verify"
                        disabled={busy !== null}
                        onClick={() => void store.verifyAiModule(m.id)}
                      >
                        <ShieldCheck size={12} /> {t("aiModules.verifyShaBtn")}
                      </button>
                    )}
                    {verified && (
                      <button
                        class={`btn small ${m.enabled ? "on" : ""}`}
                        data-action="toggle"
                        aria-pressed={!!m.enabled}
                        disabled={busy !== null}
                        onClick={() => void store.setAiModuleEnabled(m.id, !m.enabled)}
                      >
                        <Power size={12} />{" "}
                        {m.enabled ? t("aiModules.enabledBtn") : t("aiModules.disabledBtn")}
                      </button>
                    )}
                    {installed && (
                      <button
                        class="btn small"
                        data-action="uninstall"
                        disabled={busy !== null}
                        onClick={() => void store.uninstallAiModule(m.id)}
                      >
                        <Trash2 size={12} /> {t("aiModules.uninstallBtn")}
                      </button>
                    )}
                  </div>
                </div>
              );
            })}
          </div>
          <div class="muted" style={{ fontSize: "11px" }}>
            {t("aiModules.modelsFolder")}: {runtime.modelsDir ?? "—"}
          </div>
        </div>
      </Modal>
    </ModuleBoundary>
  );
}

// The face detector that the two face modules work on: no module of its own (it comes with
// them), but without a connection it is put in place from its file here.
function FaceDetectorEntry({ detector }: { detector: FaceDetectorStatus }) {
  const store = useStore();
  const t = store.t;
  const id = detector.id ?? "yunet_face_detector";
  const busy = store.aiBusyModule.value;
  const status = detector.verified
    ? "installed_verified"
    : detector.installed
      ? "checksum_mismatch"
      : "not_installed";
  const installed = status !== "not_installed";
  const verified = status === "installed_verified";
  return (
    <div class="ai-module" data-module={id} data-status={status} aria-busy={busy === id}>
      <div class="ai-module-head">
        <div>
          <div style={{ color: "var(--text-1)" }}>{t("aiModules.faceDetectorName")}</div>
          <div class="muted">{t("aiModules.faceDetectorDesc")}</div>
        </div>
        <span class={`ai-status ${verified ? "ok" : installed ? "bad" : ""}`} data-role="status">
          {verified ? <CircleCheck size={12} /> : installed ? <TriangleAlert size={12} /> : null}{" "}
          {t(STATUS_KEYS[status] ?? "aiModules.statusNotInstalled")}
        </span>
      </div>
      <div class="ai-module-actions">
        <button
          class="btn small"
          data-action="import"
          disabled={busy !== null}
          onClick={() => void store.importAiModule(id)}
        >
          <Upload size={12} /> {t("aiModules.importOnnxBtn")}
        </button>
      </div>
    </div>
  );
}
