// The merge card: shots chosen from the open session (in the order they are picked: left to right
// for a panorama) or added by typed path, HDR / panorama / focus stack with their options, and
// the result opened for editing as a new document.
import { useState } from "preact/hooks";
import { useStore } from "../context";
import { declaredRange, Slider, TabBar, useSubTab } from "../common";
import { SLIDERS } from "../../generated/settings";
import {
  focusRequest,
  hdrRequest,
  panoramaRequest,
  type MergeMode,
  type PanoramaChoice,
} from "./mergeArgs";

const HDR = SLIDERS.HdrMergeOptions;
const FOCUS = SLIDERS.FocusStackOptions;

export function MergeCard() {
  const store = useStore();
  const t = store.t;
  const folder = store.sessionFolder.value;
  const shots = (folder?.items ?? []).filter((i) => !i.error);
  const [picked, setPicked] = useState<string[]>([]);
  const [typed, setTyped] = useState("");
  const [mode, setMode] = useSubTab<MergeMode>("merge", "hdr");
  const [deghost, setDeghost] = useState<number>(HDR.deghostStrength.default);
  const [tone, setTone] = useState<number>(HDR.toneStrength.default);
  const [align, setAlign] = useState(true);
  const [projection, setProjection] = useState<PanoramaChoice>("cylindrical");
  const [smoothness, setSmoothness] = useState<number>(FOCUS.blendSmoothness.default);
  const [busy, setBusy] = useState(false);

  const toggle = (path: string) =>
    setPicked(picked.includes(path) ? picked.filter((p) => p !== path) : [...picked, path]);
  const addTyped = () => {
    const path = typed.trim();
    if (path && !picked.includes(path)) setPicked([...picked, path]);
    setTyped("");
  };
  const name = (path: string) => path.split(/[\\/]/).pop() ?? path;

  const run = async () => {
    setBusy(true);
    try {
      await store.merge(
        mode === "hdr"
          ? hdrRequest(picked, align, deghost, tone)
          : mode === "panorama"
            ? panoramaRequest(picked, projection)
            : focusRequest(picked, align, smoothness),
      );
    } finally {
      setBusy(false);
    }
  };

  return (
    <div class="prolab-card merge-card" data-testid="merge-card">
      <div class="prolab-card-head">
        <strong>{t("stage14.mergeSection")}</strong>
      </div>
      <TabBar
        tabs={[
          { id: "hdr", label: t("stage14.modeHdr") },
          { id: "panorama", label: t("stage14.modePanorama") },
          { id: "focus", label: t("stage14.modeFocus") },
        ]}
        value={mode}
        onChange={setMode}
      />
      <div class="hint">
        {mode === "hdr"
          ? t("stage14.hintHdr")
          : mode === "panorama"
            ? t("stage14.hintPanorama")
            : t("stage14.hintFocus")}
      </div>
      {shots.length > 0 ? (
        <div class="merge-shots" data-testid="merge-shots">
          {shots.map((item) => {
            const at = picked.indexOf(item.path);
            return (
              <button
                type="button"
                class={`merge-shot ${at >= 0 ? "on" : ""}`}
                data-path={item.path}
                title={item.filename}
                aria-pressed={at >= 0}
                onClick={() => toggle(item.path)}
              >
                {item.thumbnailDataUrl ? (
                  <img src={item.thumbnailDataUrl} alt="" />
                ) : (
                  <span class="merge-shot-blank" />
                )}
                <span class="merge-shot-name">{item.filename}</span>
                {at >= 0 && <span class="merge-shot-order">{at + 1}</span>}
              </button>
            );
          })}
        </div>
      ) : (
        <div class="hint">{t("stage14.noSession")}</div>
      )}
      <div class="merge-typed">
        <input
          type="text"
          data-testid="merge-path-input"
          placeholder={t("stage14.pathPlaceholder")}
          value={typed}
          onInput={(e) => setTyped((e.currentTarget as HTMLInputElement).value)}
          onKeyDown={(e) => {
            if (e.key === "Enter") addTyped();
          }}
        />
        <button type="button" class="btn" data-action="merge-add-path" onClick={addTyped}>
          {t("stage14.addPath")}
        </button>
      </div>
      {picked.length > 0 && (
        <ol class="merge-picked" data-testid="merge-picked">
          {picked.map((p) => (
            <li title={p}>
              {name(p)}
              <button
                type="button"
                class="merge-remove"
                onClick={() => toggle(p)}
                aria-label={t("stage14.removeShot")}
              >
                ×
              </button>
            </li>
          ))}
        </ol>
      )}
      {mode === "hdr" && (
        <>
          <Slider
            id="merge-deghost"
            label={t(HDR.deghostStrength.labelKey)}
            value={deghost}
            {...declaredRange(HDR.deghostStrength)}
            defaultValue={HDR.deghostStrength.default}
            onInput={setDeghost}
            onCommit={setDeghost}
          />
          <Slider
            id="merge-tone"
            label={t(HDR.toneStrength.labelKey)}
            value={tone}
            {...declaredRange(HDR.toneStrength)}
            defaultValue={HDR.toneStrength.default}
            onInput={setTone}
            onCommit={setTone}
          />
        </>
      )}
      {mode === "panorama" && (
        <label class="merge-option">
          {t("stage14.projection")}
          <select
            data-testid="merge-projection"
            value={projection}
            onChange={(e) =>
              setProjection((e.currentTarget as HTMLSelectElement).value as PanoramaChoice)
            }
          >
            <option value="cylindrical">{t("stage14.projectionCylindrical")}</option>
            <option value="planar">{t("stage14.projectionPlanar")}</option>
          </select>
        </label>
      )}
      {mode === "focus" && (
        <Slider
          id="merge-smoothness"
          label={t(FOCUS.blendSmoothness.labelKey)}
          value={smoothness}
          {...declaredRange(FOCUS.blendSmoothness)}
          defaultValue={FOCUS.blendSmoothness.default}
          onInput={setSmoothness}
          onCommit={setSmoothness}
        />
      )}
      {mode !== "panorama" && (
        <label class="merge-option">
          <input
            type="checkbox"
            checked={align}
            onChange={(e) => setAlign((e.currentTarget as HTMLInputElement).checked)}
          />
          {t("stage14.alignFrames")}
        </label>
      )}
      <button
        type="button"
        class="btn primary"
        data-action="merge-run"
        disabled={busy || picked.length < 2 || !store.inShell}
        onClick={() => void run()}
      >
        {mode === "hdr"
          ? t("stage14.mergeHdrBtn")
          : mode === "panorama"
            ? t("stage14.mergePanoBtn")
            : t("stage14.mergeFocusBtn")}
      </button>
      {busy && (
        <div class="merge-progress" data-testid="merge-progress" role="status">
          <div class="batch-progress">
            <div class="fill merge-progress-fill" />
          </div>
          <span>{t("stage14.merging").replace("{n}", String(picked.length))}</span>
        </div>
      )}
      {!busy && picked.length < 2 && <div class="hint">{t("stage14.pickAtLeastTwo")}</div>}
    </div>
  );
}
