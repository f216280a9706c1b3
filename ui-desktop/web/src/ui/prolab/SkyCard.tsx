// Pro Lab's sky replacement: one of the seven procedural skies or the photographer's own sky
// picture, the horizon height and the strengths of relight and water reflection. The sky is
// kept as its own layer and recorded in the timeline, so undo takes it away.
import { useSignal } from "@preact/signals";
import { errorText } from "../../bridge";
import { useStore } from "../context";
import { PHOTO_FILTERS } from "../photoFiles";
import { declaredRange } from "../common";
import { defaultOf, SLIDERS, type SliderSpec } from "../../generated/settings";
import { ModelNotices } from "../ModelNotices";

const SKY_PRESETS = [
  ["golden_sunset", "stage15.skyGoldenSunset"],
  ["alpine_blue", "stage15.skyAlpineBlue"],
  ["dramatic_storm", "stage15.skyDramaticStorm"],
  ["cotton_candy_dusk", "stage15.skyCottonCandyDusk"],
  ["nordic_mist", "stage15.skyNordicMist"],
  ["starry_milky_way", "stage15.skyStarryMilkyWay"],
  ["mediterranean_cumulus", "stage15.skyMediterraneanCumulus"],
] as const;

type SkyPresetName = (typeof SKY_PRESETS)[number][0];

function fileName(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

const SKY = SLIDERS.SkyReplaceSettings;

export function SkyCard() {
  const store = useStore();
  const t = store.t;
  const preset = useSignal<SkyPresetName>("golden_sunset");
  const customPath = useSignal<string | null>(null);
  const horizon = useSignal<number>(SKY.horizonY.default);
  const relight = useSignal<number>(SKY.sceneRelight.default);
  const water = useSignal<number>(SKY.waterReflection.default);
  const busy = useSignal(false);
  // The status line: the sky applied (its text follows the page's language), or the studio's
  // words for a refusal.
  const status = useSignal<{ failed: string | null } | null>(null);

  const chooseCustom = async () => {
    const path = await store.paths.open({ filters: PHOTO_FILTERS });
    if (typeof path === "string") customPath.value = path;
  };

  const apply = async () => {
    busy.value = true;
    try {
      await store.replaceSky({
        ...defaultOf("SkyReplaceSettings"),
        preset: customPath.value ? "custom_file" : preset.value,
        customSkyPath: customPath.value,
        horizonY: horizon.value,
        sceneRelight: relight.value,
        waterReflection: water.value,
      });
      status.value = { failed: null };
    } catch (err) {
      status.value = { failed: errorText(err) };
    } finally {
      busy.value = false;
    }
  };

  const slider = (
    declared: SliderSpec,
    testid: string,
    value: number,
    set: (v: number) => void,
    shown: string,
  ) => (
    <label class="field">
      <span>
        {t(declared.labelKey)} <span class="value">{shown}</span>
      </span>
      <input
        type="range"
        data-testid={testid}
        {...declaredRange(declared)}
        value={value}
        onInput={(e) => set(Number((e.currentTarget as HTMLInputElement).value))}
      />
    </label>
  );

  return (
    <div class="prolab-card sky-card" data-testid="sky-card">
      <div class="prolab-card-head">
        <strong>{t("stage15.skyTitle")}</strong>
      </div>
      <ModelNotices tools={["sky"]} />
      <label class="field">
        <span>{t("stage15.skyStyle")}</span>
        <select
          data-testid="sky-preset"
          value={preset.value}
          disabled={customPath.value !== null}
          onChange={(e) =>
            (preset.value = (e.currentTarget as HTMLSelectElement).value as SkyPresetName)
          }
        >
          {SKY_PRESETS.map(([id, key]) => (
            <option value={id}>{t(key)}</option>
          ))}
        </select>
      </label>
      <div class="button-row">
        <button class="btn sm" data-action="sky-custom" onClick={() => void chooseCustom()}>
          {t("stage15.skyCustomBtn")}
        </button>
        {customPath.value && (
          <button
            class="btn sm"
            data-action="sky-custom-clear"
            onClick={() => (customPath.value = null)}
          >
            {t("stage15.skyCustomClear")}
          </button>
        )}
      </div>
      {customPath.value && (
        <div class="hint" data-testid="sky-custom-name">
          {fileName(customPath.value)}
        </div>
      )}
      {slider(
        SKY.horizonY,
        "sky-horizon",
        horizon.value,
        (v) => (horizon.value = v),
        `${Math.round(horizon.value * 100)}%`,
      )}
      {slider(
        SKY.sceneRelight,
        "sky-relight",
        relight.value,
        (v) => (relight.value = v),
        `${relight.value}%`,
      )}
      {slider(
        SKY.waterReflection,
        "sky-water",
        water.value,
        (v) => (water.value = v),
        `${water.value}%`,
      )}
      {!store.frame.value && <div class="hint">{t("stage15.skyOpenPhotoHint")}</div>}
      <button
        class="btn sm primary"
        data-action="sky-apply"
        disabled={busy.value || !store.frame.value}
        onClick={() => void apply()}
      >
        {busy.value ? t("stage15.skyWorking") : t("stage15.skyApplyBtn")}
      </button>
      {status.value && (
        <div class="hint" data-testid="sky-status">
          {status.value.failed ?? t("stage15.skyApplied")}
        </div>
      )}
    </div>
  );
}
