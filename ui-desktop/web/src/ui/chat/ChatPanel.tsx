import { useEffect, useRef, useState } from "preact/hooks";
import {
  Bot,
  Check,
  Cpu,
  ImagePlus,
  Maximize2,
  Minimize2,
  SendHorizontal,
  Sparkles,
  Trash2,
  TriangleAlert,
  Undo2,
  Wand2,
} from "lucide-preact";
import { useStore } from "../context";
import { BUILTIN_ENGINE, type ChatMessage, type TurnProgress } from "../../store/chatFlow";
import { actionLabel } from "../../store/localNames";
import { ModelDrawer } from "./ModelDrawer";
import "./chat.css";
import { ModelNotices } from "../ModelNotices";

function TurnProgressView({ progress }: { progress: TurnProgress }) {
  const t = useStore().t;
  const percent = Math.round(progress.percent);
  return (
    <div class="chat-progress" data-testid="chat-progress" data-percent={percent} role="status">
      <div class="chat-progress-head">
        <span class="label">{progress.stepLabel}</span>
        <span class="nums">
          {progress.totalSteps > 0 && (
            <span data-testid="chat-step">
              {t("chat.stepLabel")} {progress.stepIndex}/{progress.totalSteps}
            </span>
          )}
          <span class="pct">{percent}%</span>
        </span>
      </div>
      <div class="bar">
        <span style={{ width: `${Math.max(2, Math.min(100, progress.percent))}%` }} />
      </div>
      {progress.completedSteps.length > 0 && (
        <ul class="chat-done-steps">
          {progress.completedSteps.map((s) => (
            <li key={s}>
              <Check size={11} /> {s}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

function AssistantMessage({ message }: { message: ChatMessage }) {
  const store = useStore();
  const t = store.t;
  const chat = store.chat;
  const busy = chat.sending.value || chat.undoing.value !== null;
  if (message.error) {
    return (
      <div class="chat-msg assistant error" data-role="error" data-testid="chat-message">
        <div class="chat-meta">
          <TriangleAlert size={12} /> {t("chat.errorLabel")}
        </div>
        <div class="chat-text">{message.content}</div>
      </div>
    );
  }
  const builtin = message.engine === BUILTIN_ENGINE;
  const actions = message.appliedActions ?? [];
  const notes = message.notes ?? [];
  return (
    <div
      class={`chat-msg assistant ${message.undone ? "undone" : ""}`}
      data-role="assistant"
      data-testid="chat-message"
      data-undone={message.undone ? "true" : "false"}
    >
      <div class="chat-meta">
        <Bot size={12} />
        <span class={`chat-engine ${builtin ? "builtin" : "model"}`} data-testid="chat-engine">
          {builtin ? t("chat.instantBrainBadge") : message.engine}
        </span>
      </div>
      <div class="chat-text">{message.content}</div>
      {actions.length > 0 && (
        <div class="chat-actions" aria-label={t("chat.appliedLabel")}>
          {actions.map((a, i) => (
            <span class="chat-chip" key={`${i}-${a}`} data-testid="chat-action">
              {actionLabel(a, store.language.value)}
            </span>
          ))}
        </div>
      )}
      <ModelNotices notices={message.modelNotices ?? []} />
      {notes.length > 0 && (
        <ul class="chat-notes" aria-label={t("chat.notesLabel")}>
          {notes.map((n, i) => (
            <li key={`${i}-${n}`}>{n}</li>
          ))}
        </ul>
      )}
      <div class="chat-msg-foot">
        {message.offersBackdropPicker && (
          <button
            class="btn small"
            disabled={busy || !store.frame.value}
            onClick={() => void chat.pickOwnBackdrop()}
          >
            <ImagePlus size={12} /> {t("chat.ownBackdropBtn")}
          </button>
        )}
        {message.suggestsGenAi && (
          <button class="btn small" onClick={() => store.setActiveNav("layers")}>
            <Wand2 size={12} /> {t("chat.openGenAiBtn")}
          </button>
        )}
        {message.suggestsInstallLlm && (
          <button class="btn small" onClick={() => chat.toggleDrawer(true)}>
            <Cpu size={12} /> {t("chat.installLlmPill")}
          </button>
        )}
        {message.undone ? (
          <span class="chat-undone" data-testid="chat-undone">
            <Undo2 size={12} /> {t("chat.turnUndoneLabel")}
          </span>
        ) : (
          message.undoToStep != null && (
            <button
              class="btn small ghost"
              data-action="chat-undo-turn"
              disabled={busy || !store.frame.value}
              onClick={() => void chat.undoTurn(message.id)}
            >
              <Undo2 size={12} /> {t("chat.undoTurnBtn")}
            </button>
          )
        )}
      </div>
    </div>
  );
}

// The assistant's box in the develop inspector: the conversation with the open photo, the turn
// under way, the message field, and the drawer of the local language model.
export function ChatPanel() {
  const store = useStore();
  const t = store.t;
  const chat = store.chat;
  const [text, setText] = useState("");
  const [expanded, setExpanded] = useState(false);
  const log = useRef<HTMLDivElement>(null);
  const messages = chat.messages.value;
  const sending = chat.sending.value;
  const progress = chat.progress.value;
  const status = chat.status.value;

  useEffect(() => {
    const off = chat.listen();
    void chat.refreshStatus();
    return off;
  }, []);
  useEffect(() => {
    const el = log.current;
    if (el) el.scrollTop = el.scrollHeight;
  }, [messages.length, progress?.stepLabel, progress?.completedSteps.length]);

  const ready = !!status && status.runtimeInstalled && status.models.some((m) => m.installed);
  const send = async () => {
    if (sending || !text.trim()) return;
    const message = text;
    setText("");
    await chat.send(message);
  };

  return (
    <section class={`chat-panel ${expanded ? "expanded" : ""}`} data-testid="chat-panel">
      <header class="chat-head">
        <Sparkles size={14} class="gold" />
        <span class="name">{t("chat.title")}</span>
        {status && (
          <span
            class={`chat-engine ${status.serverRunning ? "model" : "builtin"}`}
            data-testid="chat-backend"
            title={status.backendLabel}
          >
            {status.serverRunning
              ? (status.activeModelName ?? status.backendLabel)
              : t("chat.instantBrainBadge")}
          </span>
        )}
        <span class="spacer" />
        {status && !ready && (
          <button
            class="chat-pill"
            data-action="chat-install-pill"
            onClick={() => chat.toggleDrawer(true)}
          >
            {t("chat.installLlmPill")}
          </button>
        )}
        <button
          class={`icon-btn sm ${chat.drawerOpen.value ? "active" : ""}`}
          data-action="chat-drawer"
          title={t("chat.llmDrawerTip")}
          aria-label={t("chat.llmDrawerTip")}
          aria-expanded={chat.drawerOpen.value}
          onClick={() => chat.toggleDrawer()}
        >
          <Cpu size={13} />
        </button>
        <button
          class="icon-btn sm"
          title={expanded ? t("chat.compactBtn") : t("chat.expandBtn")}
          aria-label={expanded ? t("chat.compactBtn") : t("chat.expandBtn")}
          onClick={() => setExpanded(!expanded)}
        >
          {expanded ? <Minimize2 size={13} /> : <Maximize2 size={13} />}
        </button>
        <button
          class="icon-btn sm"
          data-action="chat-clear"
          title={t("chat.clearBtn")}
          aria-label={t("chat.clearBtn")}
          disabled={sending || messages.length === 0}
          onClick={() => chat.clearConversation()}
        >
          <Trash2 size={13} />
        </button>
      </header>
      {chat.drawerOpen.value && <ModelDrawer />}
      <div class="chat-log" ref={log} data-testid="chat-log" aria-live="polite">
        {messages.length === 0 && (
          <div class="chat-welcome">
            {store.frame.value ? t("chat.welcomeWithPhoto") : t("chat.welcomeNoPhoto")}
          </div>
        )}
        {messages.map((m) =>
          m.role === "user" ? (
            <div class="chat-msg user" key={m.id} data-role="user" data-testid="chat-message">
              <div class="chat-text">{m.content}</div>
            </div>
          ) : (
            <AssistantMessage key={m.id} message={m} />
          ),
        )}
        {progress && <TurnProgressView progress={progress} />}
      </div>
      <div class="chat-compose">
        <textarea
          class="chat-input"
          data-testid="chat-input"
          rows={2}
          value={text}
          placeholder={t("chat.inputPlaceholder")}
          disabled={sending}
          onInput={(e) => setText((e.target as HTMLTextAreaElement).value)}
          onKeyDown={(e) => {
            if (e.key === "Enter" && !e.shiftKey && !e.isComposing) {
              e.preventDefault();
              void send();
            }
          }}
        />
        <button
          class="btn primary chat-send"
          data-action="chat-send"
          title={t("chat.sendHint")}
          aria-label={t("chat.sendBtn")}
          disabled={sending || !text.trim()}
          onClick={() => void send()}
        >
          <SendHorizontal size={14} />
        </button>
      </div>
    </section>
  );
}
