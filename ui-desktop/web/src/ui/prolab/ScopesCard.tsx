// The waveform and vectorscope of the open photo as it now looks. A new frame (an edit, a drag,
// another photo) asks again; while one answer is on its way the latest wish waits, so a drag
// never queues a backlog of renders.
import { useSignal } from "@preact/signals";
import { useEffect, useRef } from "preact/hooks";
import { errorText } from "../../bridge";
import { useStore } from "../context";

import type { ScopesRenderResult, WaveformMode } from "../../generated/settings";

export function ScopesCard() {
  const store = useStore();
  const t = store.t;
  const frame = store.frame.value;
  const mode = useSignal<WaveformMode>("luma");
  const scopes = useSignal<ScopesRenderResult | null>(null);
  const error = useSignal<string | null>(null);
  // How many renders have been answered, for the walks to wait on.
  const answered = useSignal(0);
  const inFlight = useRef(false);
  const wanted = useRef(false);

  const render = async () => {
    if (inFlight.current) {
      wanted.current = true;
      return;
    }
    inFlight.current = true;
    try {
      do {
        wanted.current = false;
        try {
          scopes.value = await store.renderScopes(mode.value);
          error.value = null;
        } catch (err) {
          error.value = errorText(err);
        }
        answered.value += 1;
      } while (wanted.current);
    } finally {
      inFlight.current = false;
    }
  };

  useEffect(() => {
    if (!frame) {
      scopes.value = null;
      return;
    }
    void render();
  }, [frame, mode.value]);

  const stats = scopes.value?.stats;
  return (
    <div class="prolab-card scopes-card" data-testid="scopes-card" data-answered={answered.value}>
      <div class="prolab-card-head">
        <strong>{t("stage15.scopesTitle")}</strong>
        <span class="spacer" />
        <div class="seg" role="group" aria-label={t("stage15.waveformMode")}>
          {(["luma", "rgb_parade"] as const).map((m) => (
            <button
              type="button"
              class={`seg-btn ${mode.value === m ? "on" : ""}`}
              data-mode={m}
              aria-pressed={mode.value === m}
              onClick={() => (mode.value = m)}
            >
              {m === "luma" ? t("stage15.modeLuma") : t("stage15.modeParade")}
            </button>
          ))}
        </div>
      </div>
      {!frame && <div class="hint">{t("stage15.openPhotoHint")}</div>}
      {frame && scopes.value && (
        <>
          <img
            class="scope-img waveform"
            data-testid="scope-waveform"
            src={scopes.value.waveformDataUrl}
            alt={t("stage15.waveform")}
          />
          <div class="scope-row">
            <img
              class="scope-img vectorscope"
              data-testid="scope-vectorscope"
              src={scopes.value.vectorscopeDataUrl}
              alt={t("stage15.vectorscope")}
            />
            {stats && (
              <dl class="scope-stats" data-testid="scope-stats">
                <dt>{t("stage15.avgIre")}</dt>
                <dd data-stat="avgIre">{stats.avgIre.toFixed(1)}</dd>
                <dt>{t("stage15.clippedHighlights")}</dt>
                <dd data-stat="clippedHighlightsPct">{stats.clippedHighlightsPct.toFixed(1)}%</dd>
                <dt>{t("stage15.crushedBlacks")}</dt>
                <dd data-stat="crushedBlacksPct">{stats.crushedBlacksPct.toFixed(1)}%</dd>
                <dt>{t("stage15.skinLine")}</dt>
                <dd data-stat="skinLineAlignmentPct">{stats.skinLineAlignmentPct.toFixed(0)}%</dd>
              </dl>
            )}
          </div>
        </>
      )}
      {error.value && <div class="error-text">{error.value}</div>}
    </div>
  );
}
