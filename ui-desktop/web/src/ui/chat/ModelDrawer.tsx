import { Download, FileUp, RotateCcw } from "lucide-preact";
import { useStore } from "../context";
import { Switch } from "../common";
import { styleLearned, type LlmDownloadProgress } from "../../store/chatFlow";

function DownloadBar({ progress }: { progress: LlmDownloadProgress }) {
  const t = useStore().t;
  const percent = Math.max(0, Math.min(100, progress.percent));
  return (
    <div class="chat-download" data-testid="chat-download" data-stage={progress.stage}>
      <div class="chat-progress-head">
        <span class="label">
          {progress.stage === "runtime" ? t("chat.downloadingRuntime") : t("chat.downloadingModel")}
        </span>
        <span class="nums">
          {progress.downloadedMb.toFixed(1)} / {progress.totalMb.toFixed(1)} MB ·{" "}
          {percent.toFixed(1)}%
        </span>
      </div>
      <div class="bar">
        <span style={{ width: `${percent}%` }} />
      </div>
    </div>
  );
}

// The local language model: what runs, what is installed, installs and imports, and the style
// the studio learned from the photographer's edits.
export function ModelDrawer() {
  const store = useStore();
  const t = store.t;
  const chat = store.chat;
  const status = chat.status.value;
  const installing = chat.installing.value;
  const locked = installing !== null || chat.sending.value;
  const memory = status?.styleMemory;
  const disliked = memory?.dislikedActions ?? [];
  return (
    <div class="chat-drawer" data-testid="chat-drawer">
      <div class="chat-drawer-title">{t("chat.llmDrawerTitle")}</div>
      <div class="chat-drawer-desc">{t("chat.llmDrawerDesc")}</div>
      {chat.statusError.value && (
        <div class="chat-alert" role="alert">
          {t("chat.statusFailed")}: {chat.statusError.value}
        </div>
      )}
      {status && (
        <>
          <div class="chat-status" data-testid="chat-status">
            <span class="chat-backend-label" data-testid="chat-backend-label">
              {status.backendLabel}
            </span>
            <div class="kv">
              <span>{t("chat.runtimeLabel")}</span>
              <span
                data-testid="chat-runtime"
                data-installed={status.runtimeInstalled ? "true" : "false"}
              >
                {status.runtimeInstalled ? t("chat.runtimeBundledReady") : t("chat.runtimeMissing")}
              </span>
              <span>{t("chat.serverLabel")}</span>
              <span
                data-testid="chat-server"
                data-running={status.serverRunning ? "true" : "false"}
              >
                <i class={`chat-dot ${status.serverRunning ? "on" : ""}`} />
                {status.serverRunning ? t("chat.serverRunning") : t("chat.serverStopped")}
              </span>
              {status.activeModelName && (
                <>
                  <span>{t("chat.activeModelLabel")}</span>
                  <span>{status.activeModelName}</span>
                </>
              )}
              <span>{t("chat.gpuLabel")}</span>
              <span>{status.gpuVramMb > 0 ? `${status.gpuVramMb} MB` : "—"}</span>
              <span>{t("chat.folderLabel")}</span>
              <span class="chat-path" title={status.modelsDir}>
                {status.modelsDir}
              </span>
            </div>
          </div>
          {chat.download.value && <DownloadBar progress={chat.download.value} />}
          {chat.installError.value && (
            <div class="chat-alert" role="alert" data-testid="chat-install-error">
              {chat.importFailed.value ? t("chat.importFailed") : t("chat.installFailed")}:{" "}
              {chat.installError.value}
            </div>
          )}
          <div class="field-label">{t("chat.modelsTitle")}</div>
          <div class="chat-models">
            {status.models.map((m) => (
              <div
                class={`chat-model ${m.installed ? "installed" : ""}`}
                key={m.id}
                data-model-id={m.id}
              >
                <div class="chat-model-head">
                  <span class="chat-model-name">{m.name}</span>
                  {m.recommended && (
                    <span class="chat-badge gold">{t("chat.recommendedBadge")}</span>
                  )}
                  {m.installed && <span class="chat-badge green">{t("chat.installedBadge")}</span>}
                </div>
                <div class="chat-model-desc">{m.description}</div>
                <div class="chat-model-foot">
                  <span class="muted">
                    {m.sizeGb.toFixed(2)} GB · {m.minVramGb} GB VRAM
                  </span>
                  <span class="spacer" />
                  {!m.installed && m.id !== "custom_gguf" && (
                    <button
                      class="btn small"
                      data-action="chat-install"
                      disabled={locked}
                      onClick={() => void chat.installModel(m.id)}
                    >
                      <Download size={12} />{" "}
                      {installing === m.id ? t("chat.downloadingModel") : t("chat.installBtn")}
                    </button>
                  )}
                </div>
              </div>
            ))}
          </div>
          <button
            class="btn small"
            data-action="chat-import-gguf"
            disabled={locked}
            onClick={() => void chat.importGguf()}
          >
            <FileUp size={12} /> {t("chat.importGgufBtn")}
          </button>
          {memory && (
            <div
              class="chat-style"
              data-testid="chat-style-memory"
              data-enabled={memory.enabled ? "true" : "false"}
            >
              <div class="field-label">{t("chat.styleMemoryTitle")}</div>
              <div class="toggle-row">
                <span>{t("chat.styleMemoryToggle")}</span>
                <Switch
                  on={memory.enabled}
                  label={t("chat.styleMemoryToggle")}
                  onChange={(v) => !chat.styleBusy.value && void chat.setStyleMemoryEnabled(v)}
                />
              </div>
              <div class="muted chat-style-line">
                {memory.enabled ? t("chat.styleMemoryActive") : t("chat.styleMemoryOff")}
              </div>
              {styleLearned(memory) ? (
                <div class="kv" aria-label={t("chat.styleMemoryLearned")}>
                  <span>{t("chat.learnedPhotos")}</span>
                  <span>{memory.learnedPhotosCount}</span>
                  <span>{t("chat.learnedEdits")}</span>
                  <span>{memory.manualAdjustmentsCount}</span>
                  <span>{t("chat.undoneTurns")}</span>
                  <span data-testid="chat-undone-count">{memory.aiUndoneCount}</span>
                </div>
              ) : (
                <div class="muted chat-style-line">{t("chat.styleMemoryEmpty")}</div>
              )}
              {disliked.length > 0 && (
                <>
                  <div class="chat-style-sub">{t("chat.dislikedTitle")}</div>
                  <div class="chat-actions">
                    {disliked.map((d, i) => (
                      <span class="chat-chip muted-chip" key={`${i}-${d}`}>
                        {d}
                      </span>
                    ))}
                  </div>
                </>
              )}
              <button
                class="btn small ghost"
                data-action="chat-style-reset"
                disabled={chat.styleBusy.value}
                onClick={() => void chat.resetStyleMemory()}
              >
                <RotateCcw size={12} /> {t("chat.styleMemoryReset")}
              </button>
            </div>
          )}
        </>
      )}
    </div>
  );
}
