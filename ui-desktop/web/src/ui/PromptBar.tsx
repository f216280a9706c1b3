// The prompt bar over the viewport: a typed edit request in English, Spanish or Polish, the
// actions the studio applied, the hint with suggestions when nothing matched, the automatic
// correction and scene badges, and the ways on to a backdrop when a scene asks for one.
import { useState } from "preact/hooks";
import { useStore } from "./context";
import { errorText } from "../bridge";
import type { PreviewFrame } from "../store/types";

interface PromptOutcome {
  prompt: string;
  recognized: boolean;
  needsAiAnalysis: boolean;
  appliedActions: string[];
  autonomousMode: string | null;
  suggestedSceneId: string | null;
  diagnosticNotes: string[];
  offersBackdropPicker: boolean;
}

const SUGGESTIONS = ["prompt.ex1", "prompt.ex2", "prompt.ex3"] as const;

export function PromptBar() {
  const store = useStore();
  const t = store.t;
  const [text, setText] = useState("");
  const [working, setWorking] = useState(false);
  const [last, setLast] = useState<PromptOutcome | null>(null);

  const run = async (prompt: string) => {
    const request = prompt.trim();
    if (!request || working) return;
    setWorking(true);
    try {
      const answer = await store.bridge.invoke<{
        result: PromptOutcome;
        frame?: PreviewFrame | null;
      }>("apply_prompt_edit", { prompt: request });
      setLast(answer.result);
      if (answer.frame) store.syncExternalFrame(answer.frame);
      // A scene request may have placed a backdrop layer.
      void store.refreshLayerStudio();
    } catch (err) {
      store.showError(errorText(err));
    } finally {
      setWorking(false);
    }
  };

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
          void run(text);
        }}
      >
        <input
          class="prompt-bar-input"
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
      </form>
      {last && last.recognized && (
        <div class="prompt-bar-result" data-testid="prompt-result">
          {badge && (
            <span class="prompt-bar-badge" data-testid="prompt-badge">
              {badge}
              {last.suggestedSceneId ? ` · ${last.suggestedSceneId}` : ""}
            </span>
          )}
          <span class="prompt-bar-header">{t("prompt.appliedHeader")}</span>
          <ul class="prompt-bar-actions" data-testid="prompt-actions">
            {last.appliedActions.map((a) => (
              <li key={a}>{a}</li>
            ))}
          </ul>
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
      {last && !last.recognized && (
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
                  void run(t(key));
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
