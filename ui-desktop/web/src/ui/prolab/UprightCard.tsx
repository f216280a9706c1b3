// Pro Lab's upright card: levels the open photo and corrects converging verticals, estimated
// from the photo's own edges.
import { useSignal } from "@preact/signals";
import type { PreviewFrame } from "../../store/types";
import { useStore } from "../context";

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
  const run = async (mode: Mode, label: string) => {
    busy.value = true;
    try {
      const frame = await store.bridge.invoke<PreviewFrame>("geometry_apply_guided_upright", {
        settings: { mode, guides: [], autoCrop: true },
      });
      store.syncExternalFrame(frame);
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
      {status.value && (
        <div class="hint" data-testid="upright-status">
          {status.value}
        </div>
      )}
    </div>
  );
}
