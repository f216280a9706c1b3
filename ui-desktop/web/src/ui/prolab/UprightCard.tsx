// Pro Lab's upright card: levels the open photo and corrects converging verticals, estimated
// from the photo's own edges.
import { useSignal } from "@preact/signals";
import { useStore } from "../context";
import { drawingGuides, guides } from "./UprightGuides";

type Mode = "auto" | "level" | "vertical";
const MODES: {
  mode: Mode;
  key: "stage14.uprightAuto" | "stage14.uprightLevel" | "stage14.uprightVertical";
}[] = [
  { mode: "auto", key: "stage14.uprightAuto" },
  { mode: "level", key: "stage14.uprightLevel" },
  { mode: "vertical", key: "stage14.uprightVertical" },
];

export function UprightCard() {
  const store = useStore();
  const t = store.t;
  const busy = useSignal(false);
  const status = useSignal("");
  const run = async (mode: Mode | "guided_lines", label: string) => {
    busy.value = true;
    try {
      await store.applyGuidedUpright({
        mode,
        guides: mode === "guided_lines" ? guides.value : [],
        autoCrop: true,
      });
      drawingGuides.value = false;
      guides.value = [];
      status.value = `${t("stage14.uprightTitle")}: ${label}`;
    } catch (e) {
      status.value = String(e instanceof Error ? e.message : e);
    } finally {
      busy.value = false;
    }
  };
  const disabled = busy.value || !store.frame.value;
  return (
    <div class="prolab-card" data-testid="upright-card">
      <div class="prolab-card-head">
        <strong>{t("stage14.uprightTitle")}</strong>
      </div>
      <div class="row">
        {MODES.map(({ mode, key }) => (
          <button
            key={mode}
            class="btn sm"
            data-action={`upright-${mode}`}
            disabled={disabled}
            onClick={() => void run(mode, t(key))}
          >
            {t(key)}
          </button>
        ))}
      </div>
      <div class="row">
        <button
          class={`btn sm ${drawingGuides.value ? "primary" : ""}`}
          data-action="upright-draw-guides"
          disabled={disabled}
          onClick={() => {
            drawingGuides.value = !drawingGuides.value;
            guides.value = [];
          }}
        >
          {t("stage14.drawGuides")}
        </button>
        <button
          class="btn sm"
          data-action="upright-apply-guides"
          disabled={disabled || guides.value.length === 0}
          onClick={() => void run("guided_lines", t("stage14.applyGuides"))}
        >
          {t("stage14.applyGuides")} ({guides.value.length})
        </button>
      </div>
      {status.value && (
        <div class="hint" data-testid="upright-status">
          {status.value}
        </div>
      )}
    </div>
  );
}
