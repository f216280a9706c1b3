// The press output of the open photo: soft proof on the chosen press condition with the
// out-of-gamut warning, shown over the photo in the viewport, and the CMYK TIFF for the print
// shop (no ICC profile inside: the shop applies its own condition).
import { useSignal } from "@preact/signals";
import { createPortal } from "preact/compat";
import { useEffect, useRef, useState } from "preact/hooks";
import { errorText } from "../../bridge";
import { Switch } from "../common";
import { useStore } from "../context";
import type { CmykPressProfile, SoftProofPreview } from "../../generated/settings";
import { kilobytes, PRESS_PROFILES } from "./pressProfiles";

// The proof laid over the photo in the viewport, at the photo's place and size.
function ProofOverlay({ url }: { url: string }) {
  const [host, setHost] = useState<Element | null>(null);
  useEffect(() => {
    const find = () => setHost(document.querySelector(".viewport-stage .photo-frame"));
    find();
    const timer = setInterval(find, 500);
    return () => clearInterval(timer);
  }, []);
  if (!host) return null;
  return createPortal(
    <img class="softproof-overlay" data-testid="softproof-overlay" src={url} alt="" />,
    host,
  );
}

export function PressCard() {
  const store = useStore();
  const t = store.t;
  const frame = store.frame.value;
  const profile = useSignal<CmykPressProfile>("iso_coated_v2_fogra39");
  const warning = useSignal(true);
  const proofOn = useSignal(false);
  const proof = useSignal<SoftProofPreview | null>(null);
  const proofError = useSignal<string | null>(null);
  const dpi = useSignal(300);
  const exporting = useSignal(false);
  const exported = useSignal<string | null>(null);
  const inFlight = useRef(false);
  const wanted = useRef(false);

  const renderProof = async () => {
    if (inFlight.current) {
      wanted.current = true;
      return;
    }
    inFlight.current = true;
    try {
      do {
        wanted.current = false;
        try {
          const answer = await store.softProof(profile.value, warning.value);
          if (proofOn.value) proof.value = answer;
          proofError.value = null;
        } catch (err) {
          proofError.value = errorText(err);
        }
      } while (wanted.current && proofOn.value);
    } finally {
      inFlight.current = false;
    }
  };

  useEffect(() => {
    if (!proofOn.value || !frame) {
      proof.value = null;
      return;
    }
    void renderProof();
  }, [frame, proofOn.value, profile.value, warning.value]);

  const exportTiff = async () => {
    const shownDpi = Math.max(1, Math.round(dpi.value));
    const path = await store.paths.save({
      defaultPath: `zavren_press_cmyk_${shownDpi}dpi.tif`,
      filters: [{ name: "Press CMYK TIFF", extensions: ["tif", "tiff"] }],
    });
    if (!path) return;
    exporting.value = true;
    try {
      const bytes = await store.exportCmykTiff(profile.value, shownDpi, path);
      const note = t("stage15.cmykExported").replace("{}", String(kilobytes(bytes)));
      exported.value = `${note} · ${path}`;
      store.showInfo(note);
    } catch (err) {
      store.showError(errorText(err));
    } finally {
      exporting.value = false;
    }
  };

  const report = proof.value?.report;
  return (
    <div class="prolab-card press-card" data-testid="press-card">
      <div class="prolab-card-head">
        <strong>{t("stage15.cmykTitle")}</strong>
      </div>
      <label class="field">
        <span>{t("stage15.pressCondition")}</span>
        <select
          data-testid="press-profile"
          value={profile.value}
          onChange={(e) =>
            (profile.value = (e.currentTarget as HTMLSelectElement).value as CmykPressProfile)
          }
        >
          {PRESS_PROFILES.map((p) => (
            <option value={p.id}>{p.label}</option>
          ))}
        </select>
      </label>
      <div class="switch-row">
        <span>{t("stage15.softProofBtn")}</span>
        <span data-testid="softproof-switch">
          <Switch
            on={proofOn.value}
            onChange={(v) => (proofOn.value = v)}
            label={t("stage15.softProofBtn")}
          />
        </span>
      </div>
      <div class="switch-row">
        <span>{t("stage15.gamutWarning")}</span>
        <span data-testid="gamut-switch">
          <Switch
            on={warning.value}
            onChange={(v) => (warning.value = v)}
            label={t("stage15.gamutWarning")}
          />
        </span>
      </div>
      {!frame && <div class="hint">{t("stage15.openPhotoHint")}</div>}
      {proofOn.value && report && (
        <div class="proof-report" data-testid="proof-report">
          <span data-stat="outOfGamutPct">
            {t("stage15.outOfGamut")}
            {report.outOfGamutPct.toFixed(1)}%
          </span>
          <span data-stat="maxTacInkPct">
            {t("stage15.maxInk")}
            {report.maxTacInkPct.toFixed(0)}%
          </span>
        </div>
      )}
      {proofOn.value && proof.value && <ProofOverlay url={proof.value.previewDataUrl} />}
      {proofError.value && <div class="error-text">{proofError.value}</div>}
      <label class="field">
        <span>{t("stage15.dpi")}</span>
        <input
          type="number"
          data-testid="cmyk-dpi"
          min={72}
          max={2400}
          step={1}
          value={dpi.value}
          onInput={(e) => (dpi.value = Number((e.currentTarget as HTMLInputElement).value) || 300)}
        />
      </label>
      <div class="hint">{t("stage15.noIccNote")}</div>
      <button
        type="button"
        class="btn primary"
        data-action="export-cmyk"
        disabled={!frame || exporting.value}
        onClick={() => void exportTiff()}
      >
        {t("stage15.exportCmykBtn")}
      </button>
      {exported.value && (
        <div class="muted small" data-testid="cmyk-exported">
          {exported.value}
        </div>
      )}
    </div>
  );
}
