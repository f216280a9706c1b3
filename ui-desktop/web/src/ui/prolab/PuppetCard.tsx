// Pro Lab's puppet warp card: one pin holds the upper part of the photo while a second pulls the
// lower part a little to the right.
import { useSignal } from "@preact/signals";
import type { PreviewFrame } from "../../store/types";
import { useStore } from "../context";

const PINS = [
  { id: "pin-lock", anchor: [0.5, 0.25], target: [0.5, 0.25], radius: 0.22 },
  { id: "pin-move", anchor: [0.5, 0.72], target: [0.56, 0.72], radius: 0.24 },
];

export function PuppetCard() {
  const store = useStore();
  const t = store.t;
  const busy = useSignal(false);
  const status = useSignal("");
  const run = async () => {
    busy.value = true;
    try {
      const frame = await store.bridge.invoke<PreviewFrame>("geometry_apply_puppet_warp", {
        settings: { pins: PINS, stiffness: 2.2 },
      });
      store.syncExternalFrame(frame);
      status.value = `${t("stage14.puppetTitle")}: ${PINS.length} ${t("stage14.pins")}`;
    } catch (e) {
      status.value = String(e instanceof Error ? e.message : e);
    } finally {
      busy.value = false;
    }
  };
  return (
    <div class="prolab-card" data-testid="puppet-card">
      <div class="prolab-card-head">
        <strong>{t("stage14.puppetTitle")}</strong>
      </div>
      <button
        class="btn sm"
        data-action="puppet-apply"
        disabled={busy.value || !store.frame.value}
        onClick={() => void run()}
      >
        {t("stage14.applyPuppetBtn")}
      </button>
      {status.value && (
        <div class="hint" data-testid="puppet-status">
          {status.value}
        </div>
      )}
    </div>
  );
}
