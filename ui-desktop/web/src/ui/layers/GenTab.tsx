// The generative sub-tab of the Layers view: the model status and packs (install, import), the
// mode with its prompt and strengths, a run of variations with its progress, and the variations
// to choose from. The first variation lands on a generated layer; choosing another puts its
// pixels on that layer.
import { useEffect, useState } from "preact/hooks";
import { Download, Sparkles, Upload } from "lucide-preact";
import { useStore } from "../context";
import { declaredRange, ModuleBoundary, Slider } from "../common";
import {
  RANGES,
  SLIDERS,
  type GenerativeMode,
  type GenerativeStatus,
  type GenerativeVariationSummary,
} from "../../generated/settings";
import { buildRequest } from "../../store/generative";
import "./gen.css";

export type GenMode = GenerativeMode;

export const GEN_MODES: readonly [GenMode, string][] = [
  ["generative_remove", "stage12.modeRemove"],
  ["generative_fill", "stage12.modeFill"],
  ["generative_outpaint", "stage12.modeOutpaint"],
  ["harmonized_backdrop", "stage12.modeBackdrop"],
  ["identity_face_restore", "stage12.modeRestore"],
];

const REQUEST = SLIDERS.GenerativeRequest;
const OUTPAINT = RANGES.GenerativeRequest.outpaintPct;

const OUTPAINT_SIDES = [
  "stage12.outpaintTop",
  "stage12.outpaintBottom",
  "stage12.outpaintLeft",
  "stage12.outpaintRight",
] as const;

export function GenTab() {
  const store = useStore();
  const t = store.t;
  const [status, setStatus] = useState<GenerativeStatus | null>(null);
  const [mode, setMode] = useState<GenMode>("harmonized_backdrop");
  const [prompt, setPrompt] = useState("");
  const [creativity, setCreativity] = useState<number>(REQUEST.creativity.default);
  const [fidelity, setFidelity] = useState<number>(REQUEST.identityFidelity.default);
  const [outpaint, setOutpaint] = useState<number[]>([12, 12, 0, 0]);
  const [seed, setSeed] = useState(42017);
  const [busy, setBusy] = useState<string | null>(null);
  const [variations, setVariations] = useState<GenerativeVariationSummary[]>([]);
  const [active, setActive] = useState<string | null>(null);

  const refresh = async () => {
    const fresh = await store.generativeStatus();
    if (fresh) setStatus(fresh);
  };
  useEffect(() => {
    void refresh();
  }, []);

  const install = async (packId: string) => {
    setBusy(`install:${packId}`);
    await store.installGenerativePack(packId);
    setBusy(null);
    await refresh();
  };

  const importPack = async (packId: string) => {
    if (await store.importGenerativePack(packId)) await refresh();
  };

  const generate = async () => {
    setBusy("run");
    const reply = await store.runVariations(
      buildRequest(mode, prompt, creativity, fidelity, outpaint, seed),
    );
    if (reply) {
      setVariations(reply.variations);
      setActive(reply.activeVariationId);
    }
    setBusy(null);
  };

  const choose = async (id: string) => {
    setBusy(`select:${id}`);
    if (await store.chooseVariation(id)) setActive(id);
    setBusy(null);
  };

  const running = busy === "run";
  return (
    <ModuleBoundary name="gen-tab">
      <div class="panel-pad gen-tab" data-testid="gen-tab">
        <div class="field-label">{t("stage12.offlinePacksTitle")}</div>
        {status && (
          <div class="gen-status" data-testid="gen-status">
            <span class="chip">
              {t("stage12.vramTier")}:{" "}
              {status.detectedVramMb != null ? `${status.detectedVramMb} MB · ` : ""}
              {status.recommendedTier}
            </span>
            <span class={`chip ${status.sdRuntimeInstalled ? "ok" : ""}`} data-testid="gen-runtime">
              {status.sdRuntimeInstalled ? t("stage12.vulkanReady") : t("stage12.runtimeMissing")}
            </span>
          </div>
        )}
        <ul class="gen-packs">
          {(status?.packs ?? []).map((p) => (
            <li key={p.id} data-pack={p.id} class={p.installed ? "installed" : ""}>
              <div class="gen-pack-name">
                {p.name}
                {status?.recommendedTier === p.tier && (
                  <span class="badge">{t("stage12.recommendedBadge")}</span>
                )}
              </div>
              <div class="muted">
                {p.diskSizeMb} MB · {p.license} ·{" "}
                {p.installed ? t("stage12.installed") : t("stage12.notInstalled")}
              </div>
              <div class="row">
                {!p.installed && (
                  <button
                    class="btn sm"
                    data-action="install"
                    disabled={busy != null}
                    onClick={() => void install(p.id)}
                  >
                    <Download size={12} />{" "}
                    {busy === `install:${p.id}`
                      ? t("stage12.installingBtn")
                      : t("stage12.installOnlineBtn")}
                  </button>
                )}
                <button
                  class="btn sm"
                  data-action="import"
                  disabled={busy != null}
                  onClick={() => void importPack(p.id)}
                >
                  <Upload size={12} /> {t("stage12.importModel")}
                </button>
              </div>
            </li>
          ))}
        </ul>

        <div class="field-label">{t("stage12.tabGenAi")}</div>
        <div class="seg" role="tablist" data-choice="gen-mode">
          {GEN_MODES.map(([id, key]) => (
            <button
              key={id}
              role="tab"
              aria-selected={mode === id}
              class={mode === id ? "on" : ""}
              data-value={id}
              onClick={() => setMode(id)}
            >
              {t(key)}
            </button>
          ))}
        </div>
        <textarea
          class="gen-prompt"
          data-testid="gen-prompt"
          rows={3}
          placeholder={t("stage12.promptPlaceholder")}
          value={prompt}
          onInput={(e) => setPrompt((e.target as HTMLTextAreaElement).value)}
        />
        <Slider
          id="gen-creativity"
          label={t(REQUEST.creativity.labelKey)}
          value={creativity}
          {...declaredRange(REQUEST.creativity)}
          defaultValue={REQUEST.creativity.default}
          onInput={setCreativity}
          onCommit={setCreativity}
        />
        <Slider
          id="gen-fidelity"
          label={t(REQUEST.identityFidelity.labelKey)}
          value={fidelity}
          {...declaredRange(REQUEST.identityFidelity)}
          defaultValue={REQUEST.identityFidelity.default}
          onInput={setFidelity}
          onCommit={setFidelity}
        />
        {mode === "generative_outpaint" &&
          OUTPAINT_SIDES.map((key, i) => {
            const set = (v: number) => setOutpaint(outpaint.map((o, k) => (k === i ? v : o)));
            return (
              <Slider
                key={key}
                id={`gen-outpaint-${i}`}
                label={t(key)}
                value={outpaint[i]}
                min={OUTPAINT.min}
                max={OUTPAINT.max}
                defaultValue={[12, 12, 0, 0][i]}
                onInput={set}
                onCommit={set}
              />
            );
          })}
        <label class="field-label" for="gen-seed">
          {t("stage12.seed")}
        </label>
        <input
          id="gen-seed"
          class="gen-seed"
          type="number"
          min={0}
          max={999998}
          value={seed}
          onInput={(e) => setSeed(Number((e.target as HTMLInputElement).value))}
        />
        {status && !status.sdRuntimeInstalled && (
          <div class="gen-note" role="note" data-testid="gen-procedural-note">
            {t("stage12.proceduralNote")}
          </div>
        )}
        <button
          class="btn primary"
          data-testid="gen-run"
          disabled={busy != null || !store.frame.value}
          onClick={() => void generate()}
        >
          <Sparkles size={14} /> {t("stage12.generate3Vars")}
        </button>
        {running && (
          <div class="gen-progress" role="progressbar" aria-busy="true" data-testid="gen-progress">
            <span class="spinner" /> {t("stage12.generating")}
          </div>
        )}

        {variations.length > 0 && (
          <>
            <div class="field-label">{t("stage12.variationsTitle")}</div>
            <div class="gen-variations" data-testid="gen-variations">
              {variations.map((v) => (
                <button
                  key={v.id}
                  class={`gen-variation ${active === v.id ? "on" : ""}`}
                  data-variation={v.id}
                  aria-pressed={active === v.id}
                  title={v.backendUsed}
                  disabled={busy != null}
                  onClick={() => void choose(v.id)}
                >
                  <img src={v.previewDataUrl} alt={v.label} />
                  <span>{v.label}</span>
                  <span class="muted">
                    {v.width}×{v.height}
                  </span>
                </button>
              ))}
            </div>
          </>
        )}
      </div>
    </ModuleBoundary>
  );
}
