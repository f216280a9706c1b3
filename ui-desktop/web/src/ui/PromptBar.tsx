// The prompt bar docked under the photo: one line for a typed edit request in English, Spanish or
// Polish, and above it a panel with the actions the studio applied, the hint with suggestions when
// nothing matched, the automatic correction and scene badges, and the ways on to a backdrop when a
// scene asks for one. The panel folds away to leave the line alone; the photo shrinks to the room
// left above the bar and is never covered.
import { useEffect, useState } from "preact/hooks";
import { ChevronDown, ChevronUp } from "lucide-preact";
import { useStore } from "./context";
import { applyPromptEdit, promptUi } from "../store/promptFlow";
import { actionLabel, sceneName } from "../store/localNames";
import type { ModelNotice } from "../store/types";
import { ModelNotices } from "./ModelNotices";

const SUGGESTIONS = ["prompt.ex1", "prompt.ex2", "prompt.ex3"] as const;

export function PromptBar() {
  const store = useStore();
  const t = store.t;
  const [text, setText] = useState("");
  const ui = promptUi(store);
  const working = ui.working.value;
  const last = ui.outcome.value;
  const run = (prompt: string) => void applyPromptEdit(store, prompt);
  // A new answer opens the panel; the fold button closes it until the next one.
  const [open, setOpen] = useState(true);
  useEffect(() => setOpen(true), [last]);
  const language = store.language.value;
  // The AI tools of the answered edit that ran without their model.
  const notices: ModelNotice[] = ui.notices.value;

  const badge =
    last?.autonomousMode === "auto_doctor"
      ? t("prompt.autoDoctorBadge")
      : last?.autonomousMode === "scene_director"
        ? t("prompt.sceneDirectorBadge")
        : null;

  return (
    <div class="prompt-bar glass" data-testid="prompt-bar">
      <form
        class="prompt-bar-row"
        onSubmit={(e) => {
          e.preventDefault();
          run(text);
        }}
      >
        <input
          class="text-input prompt-bar-input"
          data-testid="prompt-input"
          type="text"
          value={text}
          placeholder={t("prompt.placeholder")}
          aria-label={t("prompt.title")}
          disabled={working}
          onInput={(e) => setText((e.target as HTMLInputElement).value)}
        />
        <button class="btn" type="submit" data-testid="prompt-apply" disabled={working}>
          {working ? t("prompt.working") : t("prompt.apply")}
        </button>
        {last && (
          <button
            class="icon-btn sm"
            type="button"
            data-action="prompt-fold"
            aria-expanded={open}
            title={open ? t("prompt.hideResults") : t("prompt.showResults")}
            aria-label={open ? t("prompt.hideResults") : t("prompt.showResults")}
            onClick={() => setOpen(!open)}
          >
            {open ? <ChevronDown size={14} /> : <ChevronUp size={14} />}
          </button>
        )}
      </form>
      {open && last && last.recognized && (
        <div class="prompt-bar-result" data-testid="prompt-result">
          {badge && (
            <span class="prompt-bar-badge" data-testid="prompt-badge">
              {badge}
              {last.suggestedSceneId ? ` · ${sceneName(last.suggestedSceneId, language)}` : ""}
            </span>
          )}
          {last.appliedActions.length > 0 && (
            <>
              <span class="prompt-bar-header">{t("prompt.appliedHeader")}</span>
              <ul class="prompt-bar-actions" data-testid="prompt-actions">
                {last.appliedActions.map((a) => (
                  <li key={a}>{actionLabel(a, language)}</li>
                ))}
              </ul>
            </>
          )}
          <ModelNotices notices={notices} />
          {last.diagnosticNotes.length > 0 && (
            <ul class="prompt-bar-notes" data-testid="prompt-notes">
              {last.diagnosticNotes.map((n) => (
                <li key={n}>{n}</li>
              ))}
            </ul>
          )}
          {last.offersBackdropPicker && (
            <div class="prompt-bar-buttons">
              <button
                class="btn"
                type="button"
                data-action="prompt-own-backdrop"
                onClick={() => void store.chat.pickOwnBackdrop()}
              >
                {t("prompt.pickOwnBackdropBtn")}
              </button>
              <button class="btn" type="button" onClick={() => store.setActiveNav("backdrops")}>
                {t("prompt.openBackdropsTabBtn")}
              </button>
              <button class="btn" type="button" onClick={() => store.setActiveNav("layers")}>
                {t("prompt.openGenAiBtn")}
              </button>
            </div>
          )}
        </div>
      )}
      {open && last && !last.recognized && (
        <div class="prompt-bar-result" data-testid="prompt-unrecognized">
          <span>{t("prompt.unrecognizedHint")}</span>
          <div class="prompt-bar-buttons">
            {SUGGESTIONS.map((key) => (
              <button
                key={key}
                class="btn ghost"
                type="button"
                onClick={() => {
                  setText(t(key));
                  run(t(key));
                }}
              >
                {t(key)}
              </button>
            ))}
          </div>
        </div>
      )}
    </div>
  );
}
