// Pro Lab's restore tools: find the print in the open photo, rescue it (straighten, glare, dust,
// faded colour, detail), or combine angled shots of one print into a glare-free scan.
import { useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { declaredRange, Slider } from "../common";
import { defaultOf, SLIDERS } from "../../generated/settings";
import { useStore } from "../context";
import { useOpenPhoto } from "./openPhoto";
import type { Quad } from "./overlayPoints";
import { cornersToolOpen, printCorners, setPrintCorners } from "./PrintCorners";

// Where the tab starts the corners: a little inside the photo's edges, until a detection.
const INSET: Quad = [
  [0.05, 0.05],
  [0.95, 0.05],
  [0.95, 0.95],
  [0.05, 0.95],
];

// The sliders in the order shown, with the starts the restore record's table declares.
const RESTORE = SLIDERS.AlbumRestoreSettings;
type Percent = keyof typeof RESTORE;
const PERCENTS = Object.keys(RESTORE) as Percent[];

function startingPercents(): Record<Percent, number> {
  return Object.fromEntries(PERCENTS.map((key) => [key, RESTORE[key].default])) as Record<
    Percent,
    number
  >;
}

export function RestoreTab() {
  useOpenPhoto();
  const store = useStore();
  const t = store.t;
  const applyDewarp = useSignal(true);
  const rotateDeg = useSignal(0);
  const percents = useSignal(startingPercents());
  const colorizeBw = useSignal(false);
  const upscale2x = useSignal(false);
  const busy = useSignal(false);
  const status = useSignal("");
  const noPhoto = !store.frame.value;
  useEffect(() => {
    cornersToolOpen.value = true;
    return () => {
      cornersToolOpen.value = false;
    };
  }, []);

  const guarded = async (work: () => Promise<string>) => {
    busy.value = true;
    try {
      status.value = await work();
    } catch (e) {
      status.value = String(e instanceof Error ? e.message : e);
    } finally {
      busy.value = false;
    }
  };
  const detect = () =>
    guarded(async () => {
      const found = await store.detectPrintQuad();
      setPrintCorners(found.corners);
      applyDewarp.value = true;
      return `${t("stage13.quadDetected")}: ${Math.round(found.confidence * 100)}%`;
    });
  const rescue = () =>
    guarded(async () => {
      await store.rescuePrint({
        ...defaultOf("AlbumRestoreSettings"),
        corners: printCorners.value ?? INSET,
        applyDewarp: applyDewarp.value,
        rotateDeg: rotateDeg.value,
        ...percents.value,
        colorizeBw: colorizeBw.value,
        upscale2x: upscale2x.value,
      });
      setPrintCorners(null);
      return t("stage13.rescueDone");
    });
  const multishot = () =>
    guarded(async () => {
      const picked = await store.paths.open({
        multiple: true,
        title: t("stage13.multishotBtn"),
        filters: [{ name: "Images", extensions: ["jpg", "jpeg", "png", "webp", "tif", "tiff"] }],
      });
      const paths = Array.isArray(picked) ? picked : picked ? [picked] : [];
      if (paths.length === 0) return "";
      await store.mergeMultishot(paths);
      return t("stage13.multishotDone");
    });

  const toggle = (label: string, value: boolean, set: (v: boolean) => void, action: string) => (
    <label class="prolab-check">
      <input
        type="checkbox"
        data-action={action}
        checked={value}
        onChange={(e) => set((e.target as HTMLInputElement).checked)}
      />
      {label}
    </label>
  );

  return (
    <div class="prolab-tab" data-testid="prolab-restore">
      <div class="prolab-card">
        <div class="prolab-card-head">
          <strong>{t("stage13.title")}</strong>
        </div>
        <div class="hint">{t("stage13.subtitle")}</div>
        {printCorners.value && <div class="hint">{t("stage13.dragCorners")}</div>}
        <div class="row">
          <button
            class="btn sm"
            data-action="restore-detect"
            disabled={busy.value || noPhoto}
            onClick={() => void detect()}
          >
            {t("stage13.autoDetectQuad")}
          </button>
          <button
            class="btn sm"
            data-action="restore-rotate"
            disabled={busy.value}
            onClick={() => (rotateDeg.value = (rotateDeg.value + 90) % 360)}
          >
            {t("stage13.rotate90")} ({rotateDeg.value}°)
          </button>
        </div>
        {toggle(
          t("stage13.applyDewarp"),
          applyDewarp.value,
          (v) => (applyDewarp.value = v),
          "restore-dewarp",
        )}
        {PERCENTS.map((key) => (
          <Slider
            key={key}
            id={`restore-${key}`}
            label={t(RESTORE[key].labelKey)}
            value={percents.value[key]}
            {...declaredRange(RESTORE[key])}
            defaultValue={RESTORE[key].default}
            onInput={(v) => (percents.value = { ...percents.value, [key]: v })}
            onCommit={(v) => (percents.value = { ...percents.value, [key]: v })}
          />
        ))}
        {toggle(
          t("stage13.colorizeBw"),
          colorizeBw.value,
          (v) => (colorizeBw.value = v),
          "restore-colorize",
        )}
        {toggle(
          t("stage13.upscale2x"),
          upscale2x.value,
          (v) => (upscale2x.value = v),
          "restore-upscale",
        )}
        <div class="row">
          <button
            class="btn sm primary"
            data-action="restore-rescue"
            disabled={busy.value || noPhoto}
            onClick={() => void rescue()}
          >
            {t("stage13.rescue1ClickBtn")}
          </button>
          <button
            class="btn sm"
            data-action="restore-multishot"
            disabled={busy.value}
            onClick={() => void multishot()}
          >
            {t("stage13.multishotBtn")}
          </button>
        </div>
        {status.value && (
          <div class="hint" data-testid="restore-status">
            {status.value}
          </div>
        )}
      </div>
    </div>
  );
}
