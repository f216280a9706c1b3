// The batch view's AI tools: smart culling over the session (recommendations the photographer
// may apply as flags), the personal style trainer (a folder of finished photos becomes a recipe)
// and the open-eyes swap (the open photo's eyes or face from a donor frame, written as a JPEG).
// Each section shows its progress while its command runs, then its result or its error.
import { useSignal } from "@preact/signals";
import { errorText } from "../bridge";
import type { ExportResult, SmartCullVerdict, StyleTrainingReport } from "../generated/settings";
import { useStore } from "./context";
import "../styles/batch-ai-tools.css";

type CullVerdict = SmartCullVerdict;
type StyleReport = StyleTrainingReport;
type SwapResult = ExportResult;

const CATEGORIES = ["weddings", "newborn", "children", "family", "studio"] as const;

const FLAG_KEYS: Record<CullVerdict["recommendedFlag"], string> = {
  pick: "batch.cullPick",
  reject: "batch.cullReject",
  none: "batch.cullKeep",
};

function splitPaths(text: string): string[] {
  return text
    .split(/\r?\n|;/)
    .map((p) => p.trim())
    .filter((p) => p.length > 0);
}

function PathField(props: {
  label: string;
  value: string;
  onInput: (v: string) => void;
  onChoose: () => void;
  testId: string;
}) {
  const store = useStore();
  return (
    <label class="bat-field">
      <span>{props.label}</span>
      <div class="bat-path">
        <input
          type="text"
          data-testid={props.testId}
          value={props.value}
          onInput={(e) => props.onInput((e.target as HTMLInputElement).value)}
        />
        <button class="btn small" type="button" onClick={props.onChoose}>
          {store.t("batch.chooseBtn")}
        </button>
      </div>
    </label>
  );
}

function SmartCullSection() {
  const store = useStore();
  const t = store.t;
  const typed = useSignal("");
  const running = useSignal(false);
  const verdicts = useSignal<CullVerdict[] | null>(null);
  const error = useSignal<string | null>(null);
  const sessionPaths = (store.sessionFolder.value?.items ?? [])
    .filter((i) => !i.error)
    .map((i) => i.path);
  const paths = sessionPaths.length > 0 ? sessionPaths : splitPaths(typed.value);

  const scan = async () => {
    running.value = true;
    error.value = null;
    try {
      verdicts.value = await store.smartCull(paths);
    } catch (err) {
      verdicts.value = null;
      error.value = errorText(err);
    } finally {
      running.value = false;
    }
  };
  const applyFlags = async () => {
    for (const v of verdicts.value ?? [])
      await store.setPhotoCulling(v.path, { flag: v.recommendedFlag });
  };

  return (
    <section class="bat-card" data-testid="smart-cull">
      <h2>{t("batch.cullTitle")}</h2>
      <p class="sub">{t("batch.cullDesc")}</p>
      {sessionPaths.length === 0 && (
        <label class="bat-field">
          <span>{t("batch.cullPathsLabel")}</span>
          <textarea
            rows={3}
            data-testid="cull-paths"
            value={typed.value}
            onInput={(e) => (typed.value = (e.target as HTMLTextAreaElement).value)}
          />
        </label>
      )}
      <div class="bat-actions">
        <button
          class="btn primary"
          type="button"
          disabled={running.value || paths.length === 0}
          onClick={scan}
        >
          {t("batch.cullScanBtn")}
        </button>
        <button
          class="btn"
          type="button"
          disabled={running.value || !verdicts.value?.length}
          onClick={applyFlags}
        >
          {t("batch.cullAutoFlagBtn")}
        </button>
      </div>
      {paths.length === 0 && <p class="muted">{t("batch.cullEmpty")}</p>}
      {running.value && (
        <p class="bat-progress" role="status">
          {t("batch.cullRunning")}
        </p>
      )}
      {error.value && (
        <p class="bat-error" role="alert">
          {error.value}
        </p>
      )}
      {verdicts.value && (
        <table class="bat-table" data-testid="cull-results">
          <thead>
            <tr>
              <th />
              <th>{t("batch.cullSharpness")}</th>
              <th>{t("batch.cullFaces")}</th>
              <th>{t("batch.cullBlink")}</th>
              <th />
            </tr>
          </thead>
          <tbody>
            {verdicts.value.map((v) => (
              <tr key={v.path} class={`flag-${v.recommendedFlag}`}>
                <td title={v.path}>{v.filename}</td>
                <td>{v.sharpnessScore.toFixed(1)}</td>
                <td>{v.facesCount}</td>
                <td>{v.blinkDetected ? "●" : ""}</td>
                <td class="bat-flag">{t(FLAG_KEYS[v.recommendedFlag])}</td>
              </tr>
            ))}
          </tbody>
        </table>
      )}
    </section>
  );
}

function StyleTrainerSection() {
  const store = useStore();
  const t = store.t;
  const name = useSignal("");
  const category = useSignal<string>(CATEGORIES[0]);
  const folder = useSignal("");
  const running = useSignal(false);
  const report = useSignal<StyleReport | null>(null);
  const error = useSignal<string | null>(null);

  const choose = async () => {
    const picked = await store.paths.open({ directory: true, title: t("batch.trainerPickFolder") });
    if (typeof picked === "string") folder.value = picked;
  };
  const train = async () => {
    running.value = true;
    error.value = null;
    try {
      report.value = await store.trainStyle(folder.value, name.value, category.value);
    } catch (err) {
      report.value = null;
      error.value = errorText(err);
    } finally {
      running.value = false;
    }
  };

  const r = report.value;
  return (
    <section class="bat-card" data-testid="style-trainer">
      <h2>{t("batch.trainerTitle")}</h2>
      <p class="sub">{t("batch.trainerDesc")}</p>
      <label class="bat-field">
        <span>{t("batch.trainerNamePlaceholder")}</span>
        <input
          type="text"
          data-testid="style-name"
          placeholder={t("batch.trainerNamePlaceholder")}
          value={name.value}
          onInput={(e) => (name.value = (e.target as HTMLInputElement).value)}
        />
      </label>
      <label class="bat-field">
        <span>{t("batch.trainerCategory")}</span>
        <select
          data-testid="style-category"
          value={category.value}
          onChange={(e) => (category.value = (e.target as HTMLSelectElement).value)}
        >
          {CATEGORIES.map((c) => (
            <option key={c} value={c}>
              {c}
            </option>
          ))}
        </select>
      </label>
      <PathField
        label={t("batch.trainerPickFolder")}
        value={folder.value}
        onInput={(v) => (folder.value = v)}
        onChoose={choose}
        testId="style-folder"
      />
      {!folder.value && <p class="muted">{t("batch.trainerNoFolder")}</p>}
      <div class="bat-actions">
        <button
          class="btn primary"
          type="button"
          disabled={running.value || !folder.value}
          onClick={train}
        >
          {t("batch.trainerBtn")}
        </button>
      </div>
      {running.value && (
        <p class="bat-progress" role="status">
          {t("batch.trainerRunning")}
        </p>
      )}
      {error.value && (
        <p class="bat-error" role="alert">
          {error.value}
        </p>
      )}
      {r && (
        <dl class="bat-report" data-testid="style-report">
          <dt>{t("batch.trainerSaved")}</dt>
          <dd>{r.styleName}</dd>
          <dt>{t("batch.trainerPhotos")}</dt>
          <dd>{r.photosAnalyzed}</dd>
          <dt>L*</dt>
          <dd>
            {r.avgLuma.toFixed(1)} ± {r.avgContrast.toFixed(1)}
          </dd>
          <dt>{t("batch.trainerMono")}</dt>
          <dd>{r.monochromeDetected ? "✓" : "—"}</dd>
        </dl>
      )}
    </section>
  );
}

function EyeSwapSection() {
  const store = useStore();
  const t = store.t;
  const donor = useSignal("");
  const output = useSignal("");
  const eyesOnly = useSignal(true);
  const running = useSignal(false);
  const done = useSignal<SwapResult | null>(null);
  const error = useSignal<string | null>(null);

  const chooseDonor = async () => {
    const picked = await store.paths.open({ title: t("batch.pickDonorTitle") });
    if (typeof picked === "string") donor.value = picked;
  };
  const chooseOutput = async () => {
    const picked = await store.paths.save({
      title: t("batch.outputLabel"),
      filters: [{ name: "JPEG", extensions: ["jpg", "jpeg"] }],
    });
    if (picked) output.value = picked;
  };
  const swap = async () => {
    running.value = true;
    error.value = null;
    try {
      done.value = await store.swapEyes(donor.value, eyesOnly.value, output.value);
    } catch (err) {
      done.value = null;
      error.value = errorText(err);
    } finally {
      running.value = false;
    }
  };

  return (
    <section class="bat-card" data-testid="eye-swap">
      <h2>{t("batch.eyeSwapTitle")}</h2>
      <PathField
        label={t("batch.donorLabel")}
        value={donor.value}
        onInput={(v) => (donor.value = v)}
        onChoose={chooseDonor}
        testId="swap-donor"
      />
      <PathField
        label={t("batch.outputLabel")}
        value={output.value}
        onInput={(v) => (output.value = v)}
        onChoose={chooseOutput}
        testId="swap-output"
      />
      <label class="bat-check">
        <input
          type="checkbox"
          data-testid="swap-eyes-only"
          checked={eyesOnly.value}
          onChange={(e) => (eyesOnly.value = (e.target as HTMLInputElement).checked)}
        />
        {t("batch.eyesOnlyToggle")}
      </label>
      <div class="bat-actions">
        <button
          class="btn primary"
          type="button"
          disabled={running.value || !donor.value || !output.value}
          onClick={swap}
        >
          {t("batch.eyeSwapBtn")}
        </button>
      </div>
      {running.value && (
        <p class="bat-progress" role="status">
          {t("batch.eyeSwapRunning")}
        </p>
      )}
      {error.value && (
        <p class="bat-error" role="alert">
          {error.value}
        </p>
      )}
      {done.value && (
        <p class="bat-done" data-testid="swap-result">
          {t("batch.eyeSwapDone")}: {done.value.outputPath} ({done.value.width} ×{" "}
          {done.value.height})
        </p>
      )}
    </section>
  );
}

export function BatchAiTools() {
  return (
    <div class="bat-grid">
      <SmartCullSection />
      <StyleTrainerSection />
      <EyeSwapSection />
    </div>
  );
}
