// The edit timeline under the viewport: undo and redo, the original and each step of the open
// photo's edit (jump to it, switch it off, delete it), and the reset to the original.
import { useEffect, useRef } from "preact/hooks";
import { Eye, EyeOff, Redo2, Trash2, Undo2, X } from "lucide-preact";
import { namesCatalogEntry } from "../store/filtersFx";
import { stepLabel } from "../store/localNames";
import { useStore } from "./context";

export function Timeline() {
  const store = useStore();
  const t = store.t;
  const tl = store.timeline.value;
  const frame = store.frame.value;
  const steps = tl?.steps ?? [];
  const strip = useRef<HTMLDivElement>(null);
  // The step in effect stays in sight as steps are added or the cursor moves.
  useEffect(() => {
    const current = strip.current?.querySelector(".current") as HTMLElement | null;
    current?.scrollIntoView?.({ block: "nearest", inline: "nearest" });
  }, [tl?.cursor, tl?.total]);
  // Steps that name a look or an effect show its name in the language from the catalogue.
  const language = store.language.value;
  useEffect(() => {
    if (language !== "en" && steps.some((s) => namesCatalogEntry(s.label)))
      void store.fx.loadCatalogue();
  }, [language, tl?.total]);
  return (
    <div class="timeline" data-testid="timeline">
      <button
        class="icon-btn sm"
        title={t("inspector.undo")}
        aria-label={t("inspector.undo")}
        data-action="timeline-undo"
        disabled={!frame || (tl && tl.total > 0 ? !tl.canUndo : !frame?.canUndo)}
        onClick={() => void store.undo()}
      >
        <Undo2 size={14} />
      </button>
      <button
        class="icon-btn sm"
        title={t("inspector.redo")}
        aria-label={t("inspector.redo")}
        data-action="timeline-redo"
        disabled={!frame || (tl && tl.total > 0 ? !tl.canRedo : !frame?.canRedo)}
        onClick={() => void store.redo()}
      >
        <Redo2 size={14} />
      </button>
      <div class="steps" ref={strip}>
        <button
          class={`t-node ${tl && tl.cursor === 0 ? "on current" : ""}`}
          title={t("timeline.originalNodeTip")}
          data-step-index={0}
          onClick={() => tl && void store.runTimelineCommand("timeline_jump_to", { index: 0 })}
        >
          {t("timeline.originalNode")}
        </button>
        {steps.length === 0 && <span class="t-hint">{t("timeline.emptyHint")}</span>}
        {steps.map((s) => (
          <>
            <span class={`t-link ${s.active ? "on" : ""}`} />
            <div
              class={`t-step ${s.active ? "on" : ""} ${s.enabled ? "" : "off"} ${tl && s.index === tl.cursor ? "current" : ""}`}
              data-step-id={s.id}
              data-step-index={s.index}
            >
              <button
                class={`t-node ${s.active ? "on" : ""} ${s.enabled ? "" : "off"}`}
                title={`${s.index}. ${stepLabel(s.label, store.language.value, store.fx.catalogue.value)}${s.category ? ` · ${s.category}` : ""}`}
                data-label={s.label}
                onClick={() =>
                  void store.runTimelineCommand("timeline_jump_to", { index: s.index })
                }
              >
                {stepLabel(s.label, store.language.value, store.fx.catalogue.value)}
              </button>
              <span class="t-actions">
                <button
                  class="t-mini"
                  title={t("timeline.toggleStepTip")}
                  aria-label={t("timeline.toggleStepTip")}
                  data-action="toggle-step"
                  onClick={() =>
                    void store.runTimelineCommand("timeline_toggle_step", { opId: s.id })
                  }
                >
                  {s.enabled ? <Eye size={11} /> : <EyeOff size={11} />}
                </button>
                <button
                  class="t-mini"
                  title={t("timeline.deleteStepTip")}
                  aria-label={t("timeline.deleteStepTip")}
                  data-action="delete-step"
                  onClick={() =>
                    void store.runTimelineCommand("timeline_delete_step", { opId: s.id })
                  }
                >
                  <X size={11} />
                </button>
              </span>
            </div>
          </>
        ))}
      </div>
      {frame && (
        <button
          class="btn small ghost"
          title={t("timeline.resetOriginalTooltip")}
          data-action="reset-original"
          onClick={() => store.askResetToOriginal()}
        >
          <Trash2 size={13} /> {t("timeline.resetOriginalBtn")}
        </button>
      )}
    </div>
  );
}
