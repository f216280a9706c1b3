import { useEffect, useMemo, useRef, useState } from "preact/hooks";
import { CircleCheck, Info, TriangleAlert, Upload, X } from "lucide-preact";
import { useStore } from "./context";
import { ModuleBoundary, Switch, TabBar } from "./common";
import { LANGUAGES } from "../i18n";
import { GUIDE_SHORTCUTS } from "./shortcuts";
import { openTool, searchTools, type SpotTool } from "./toolSearch";
import { splitRefusal } from "./refusal";
import { VIEWS, type StudioStore } from "../store/store";
import { DISPLAY_TARGETS, loadMonitorProfile, setDisplayTarget } from "../store/displayColor";

export function Modal({
  title,
  onClose,
  children,
  width,
}: {
  title: string;
  onClose: () => void;
  children: preact.ComponentChildren;
  width?: number;
}) {
  useEffect(() => {
    const key = (e: KeyboardEvent) => {
      if (e.key === "Escape") onClose();
    };
    window.addEventListener("keydown", key);
    return () => window.removeEventListener("keydown", key);
  }, [onClose]);
  return (
    <div class="modal-back" onMouseDown={(e) => e.target === e.currentTarget && onClose()}>
      <div
        class="modal glass"
        role="dialog"
        aria-label={title}
        style={width ? { width: `min(${width}px, calc(100vw - 40px))` } : undefined}
      >
        <div class="modal-head">
          <h3>{title}</h3>
          <button class="icon-btn" aria-label="close" onClick={onClose}>
            <X size={16} />
          </button>
        </div>
        {children}
      </div>
    </div>
  );
}

export function SettingsDialog() {
  const store = useStore();
  const t = store.t;
  if (!store.settingsOpen.value) return null;
  const d = store.diagnostics.value;
  const colorStatus = d?.colorStatus;
  const runtime = store.aiRuntime.value ?? d?.aiRuntime;
  const aiRunning = runtime?.workerRunning === true;
  const installedModules = store.aiModules.value.filter(
    (m) => m.status === "installed_verified",
  ).length;
  const close = () => (store.settingsOpen.value = false);
  return (
    <ModuleBoundary name="studio-settings">
      <Modal title={t("settings.title")} onClose={close}>
        <div class="modal-body">
          <div>
            <div class="field-label">{t("settings.languageSection")}</div>
            <div class="segmented lang-switch">
              {LANGUAGES.map((l) => (
                <button
                  class={store.language.value === l ? "on" : ""}
                  onClick={() => store.setLanguage(l)}
                >
                  {l.toUpperCase()}
                </button>
              ))}
            </div>
          </div>
          <div>
            <div class="field-label">{t("workspaces.glassOpacity")}</div>
            <div style={{ display: "flex", alignItems: "center", gap: "10px" }}>
              <span class="muted" style={{ whiteSpace: "nowrap" }}>
                {t("workspaces.glassSmoked")}
              </span>
              <input
                type="range"
                min={0.72}
                max={1}
                step={0.02}
                value={store.glassOpacity.value}
                onInput={(e) =>
                  store.setGlassOpacity(Number((e.currentTarget as HTMLInputElement).value))
                }
              />
              <span class="muted" style={{ whiteSpace: "nowrap" }}>
                {t("workspaces.glassMatte")}
              </span>
            </div>
          </div>
          <div class="toggle-row">
            <div>
              <div style={{ color: "var(--text-1)" }}>{t("inspector.childSafeMode")}</div>
              <div class="muted" style={{ fontSize: "11.5px" }}>
                {t("inspector.childSafeDesc")}
              </div>
            </div>
            <Switch
              on={store.childSafeMode.value}
              label={t("inspector.childSafeMode")}
              onChange={(v) => store.setChildSafeMode(v)}
            />
          </div>
          <div>
            <div class="field-label">{t("colorMgmt.targetMonitor")}</div>
            <div class="segmented" role="group" data-testid="display-target">
              {DISPLAY_TARGETS.map((target) => (
                <button
                  class={colorStatus?.target === target.id ? "on" : ""}
                  data-target={target.id}
                  onClick={() => void setDisplayTarget(store, target.id)}
                >
                  {target.label}
                </button>
              ))}
            </div>
            <div style={{ display: "flex", alignItems: "center", gap: "8px", marginTop: "8px" }}>
              <button class="btn small" onClick={() => void loadMonitorProfile(store)}>
                {t("colorMgmt.loadIccBtn")}
              </button>
              <span class="muted" style={{ fontSize: "11.5px" }}>
                {colorStatus?.monitorIccName ?? ""}
              </span>
            </div>
          </div>
          <div>
            <div class="field-label">{t("settings.hardwareSection")}</div>
            <div class="kv">
              <span>{t("mode.activeProvider")}</span>
              <span>{d?.activeProviderName ?? "—"}</span>
              <span>{t("mode.gpuAdapter")}</span>
              <span>{d?.hardware?.adapterName ?? "—"}</span>
              <span>{t("mode.backend")}</span>
              <span>{d?.hardware?.backend ?? "—"}</span>
              <span>{t("mode.dagNodes")}</span>
              <span>{Array.isArray(d?.dagSchedule) ? d!.dagSchedule!.length : "—"}</span>
              <span>{t("mode.persistence")}</span>
              <span>{d?.dbJournalMode ?? "—"}</span>
              <span>{t("aiModules.workerCardTitle")}</span>
              <span data-testid="ai-worker">
                {aiRunning ? t("aiModules.workerActive") : t("aiModules.workerStopped")}
              </span>
              <span>{t("aiModules.bundleTitle")}</span>
              <span>
                {installedModules} / {store.aiModules.value.length}
              </span>
              <span>Zavren Studio</span>
              <span>{d?.appVersion ?? "1.0.0"}</span>
            </div>
            <p class="muted" style={{ fontSize: "11.5px", marginBottom: 0 }}>
              {t("mode.offlineGuarantee")}
            </p>
          </div>
        </div>
      </Modal>
    </ModuleBoundary>
  );
}

export function GuideDialog() {
  const store = useStore();
  const t = store.t;
  const [tab, setTab] = useState<"workflow" | "shortcuts" | "privacy">("workflow");
  if (!store.guideOpen.value) return null;
  const close = () => (store.guideOpen.value = false);
  return (
    <ModuleBoundary name="studio-guide">
      <Modal title={t("guide.title")} onClose={close} width={620}>
        <TabBar
          tabs={[
            { id: "workflow", label: t("guide.tabWorkflow") },
            { id: "shortcuts", label: t("guide.tabShortcuts") },
            { id: "privacy", label: t("guide.tabAiPrivacy") },
          ]}
          value={tab}
          onChange={setTab}
        />
        <div class="modal-body">
          {tab === "workflow" &&
            [1, 2, 3, 4, 5].map((n) => (
              <div>
                <div style={{ color: "var(--text-1)", fontWeight: 600 }}>
                  <span style={{ color: "var(--gold)" }}>{n}.</span> {t(`guide.step${n}Title`)}
                </div>
                <div class="muted">{t(`guide.step${n}Desc`)}</div>
              </div>
            ))}
          {tab === "shortcuts" && (
            <ul style={{ margin: 0, paddingLeft: "18px", lineHeight: 1.9 }}>
              {GUIDE_SHORTCUTS.map((s) => (
                <li>{t(s.textKey)}</li>
              ))}
            </ul>
          )}
          {tab === "privacy" && (
            <>
              <div style={{ color: "var(--text-1)", fontWeight: 600 }}>
                {t("guide.privacyTitle")}
              </div>
              <div class="muted">{t("guide.privacyDesc")}</div>
              <div class="field-label">{t("guide.promptExamplesTitle")}</div>
              <ul style={{ margin: 0, paddingLeft: "18px", lineHeight: 1.9 }}>
                <li>{t("guide.promptEx1")}</li>
                <li>{t("guide.promptEx2")}</li>
                <li>{t("guide.promptEx3")}</li>
              </ul>
            </>
          )}
        </div>
      </Modal>
    </ModuleBoundary>
  );
}

// Where a found tool lives: its view, and the place in it when that is not the tool itself.
function whereOf(store: StudioStore, tool: SpotTool): string {
  const view = VIEWS.find((v) => v.id === tool.view);
  const parts = [
    view ? store.t(view.labelKey) : "",
    tool.placeKey !== tool.key ? store.t(tool.placeKey) : "",
  ];
  return parts.filter(Boolean).join(" · ");
}

export function Spotlight() {
  const store = useStore();
  const t = store.t;
  const [query, setQuery] = useState("");
  const [sel, setSel] = useState(0);
  const input = useRef<HTMLInputElement>(null);
  const open = store.spotlightOpen.value;
  useEffect(() => {
    if (open) {
      setQuery("");
      setSel(0);
      setTimeout(() => input.current?.focus(), 0);
    }
  }, [open]);
  const matches = useMemo(
    () => searchTools(query, store.language.value),
    [query, store.language.value],
  );
  if (!open) return null;
  const close = () => (store.spotlightOpen.value = false);
  const choose = (tool: SpotTool) => {
    close();
    openTool(store, tool);
  };
  return (
    <ModuleBoundary name="tool-spotlight">
      <div
        class="modal-back"
        onMouseDown={(e) => e.target === e.currentTarget && close()}
        style={{ placeItems: "start center", paddingTop: "12vh" }}
      >
        <div class="modal glass" style={{ width: "min(540px, calc(100vw - 40px))" }}>
          <input
            ref={input}
            class="spot-input"
            placeholder={t("spotlight.placeholder")}
            value={query}
            onInput={(e) => {
              setQuery((e.currentTarget as HTMLInputElement).value);
              setSel(0);
            }}
            onKeyDown={(e) => {
              if (e.key === "Escape") close();
              else if (e.key === "ArrowDown") setSel(Math.min(matches.length - 1, sel + 1));
              else if (e.key === "ArrowUp") setSel(Math.max(0, sel - 1));
              else if (e.key === "Enter" && matches[sel]) choose(matches[sel]);
            }}
          />
          <div class="spot-list">
            {matches.length === 0 && <div class="hint">{t("spotlight.noResults")}</div>}
            {matches.map((tool, i) => (
              <button
                class="menu-item"
                style={
                  i === sel
                    ? { background: "rgba(216,174,99,.12)", color: "var(--text-1)" }
                    : undefined
                }
                onClick={() => choose(tool)}
              >
                {t(tool.key)}
                <span class="muted" style={{ marginLeft: "auto", fontSize: "11px" }}>
                  {whereOf(store, tool)}
                </span>
              </button>
            ))}
          </div>
          <div class="spot-foot">{t("spotlight.footerHint")}</div>
        </div>
      </div>
    </ModuleBoundary>
  );
}

// The error and the note of the moment, above every dialog. Each has its close button and goes by
// itself after a while; the pointer resting on them keeps them.
export function Toasts() {
  const store = useStore();
  const error = store.errorMessage.value;
  const info = store.infoMessage.value;
  if (!error && !info) return null;
  return (
    <div
      class="toast-stack"
      onMouseEnter={() => store.holdToasts(true)}
      onMouseLeave={() => store.holdToasts(false)}
    >
      {info && (
        <div class="toast info glass" role="status" data-testid="info-toast">
          <Info size={16} class="ico" />
          <div class="msg">{info}</div>
          <button class="icon-btn sm" aria-label="close" onClick={() => store.clearInfo()}>
            <X size={14} />
          </button>
        </div>
      )}
      {error && (
        <div class="toast glass" role="alert" data-testid="error-toast">
          <TriangleAlert size={16} class="ico" />
          <RefusalText text={error} />
          <button class="icon-btn sm" aria-label="close" onClick={() => store.clearError()}>
            <X size={14} />
          </button>
        </div>
      )}
    </div>
  );
}

// One short sentence, the rest behind a disclosure.
function RefusalText({ text }: { text: string }) {
  const store = useStore();
  const { summary, detail } = splitRefusal(text);
  if (!detail) return <div class="msg">{summary}</div>;
  return (
    <div class="msg">
      <div data-testid="error-summary">{summary}</div>
      <details class="toast-detail">
        <summary>{store.t("errors.details")}</summary>
        <div data-testid="error-detail">{detail}</div>
      </details>
    </div>
  );
}

// The question before "Reset to original": it throws away every edit and the history with it.
export function ResetConfirmDialog() {
  const store = useStore();
  if (!store.resetConfirmOpen.value) return null;
  const t = store.t;
  const cancel = () => void store.answerResetToOriginal(false);
  return (
    <Modal title={t("timeline.resetConfirmTitle")} onClose={cancel} width={440}>
      <div class="modal-body" data-testid="reset-confirm">
        <p style={{ margin: 0, lineHeight: 1.5 }}>{t("timeline.resetConfirmText")}</p>
        <div style={{ display: "flex", gap: "8px", justifyContent: "flex-end" }}>
          <button type="button" class="btn" data-action="reset-cancel" onClick={cancel}>
            {t("crop.cancel")}
          </button>
          <button
            type="button"
            class="btn primary"
            data-action="reset-confirm"
            onClick={() => void store.answerResetToOriginal(true)}
          >
            {t("timeline.resetConfirmBtn")}
          </button>
        </div>
      </div>
    </Modal>
  );
}

export function RecoveryBanner() {
  const store = useStore();
  const info = store.recoveryBanner.value;
  if (!info) return null;
  const t = store.t;
  return (
    <div class="recovery glass" role="status">
      <CircleCheck size={18} class="ico" />
      <div>
        <b>{t("recovery.title")}</b>
        <p>
          {t("recovery.body")} ({info.restoredEditsCount})
        </p>
      </div>
      <button
        class="icon-btn sm"
        aria-label="close"
        onClick={() => (store.recoveryBanner.value = null)}
      >
        <X size={14} />
      </button>
    </div>
  );
}

// Told while the studio keeps its edits in the temporary fallback catalogue; closing it hides
// it for this page.
export function CatalogueFallbackBanner() {
  const store = useStore();
  const reason = store.catalogueFallback.value;
  if (!reason) return null;
  const t = store.t;
  return (
    <div class="recovery fallback glass" role="alert" data-testid="catalogue-fallback-banner">
      <TriangleAlert size={18} class="ico" />
      <div>
        <b>{t("recovery.fallbackTitle")}</b>
        <p>{t("recovery.fallbackBody")}</p>
        <p class="reason">{reason}</p>
      </div>
      <button
        class="icon-btn sm"
        aria-label="close"
        onClick={() => (store.catalogueFallback.value = null)}
      >
        <X size={14} />
      </button>
    </div>
  );
}

export function DropHint({ shown }: { shown: boolean }) {
  const store = useStore();
  if (!shown) return null;
  return (
    <div class="drop-hint">
      <div class="box">
        <Upload size={20} /> {store.t("errors.dropPhotoHint")}
      </div>
    </div>
  );
}
