// Pro Lab's puppet warp card: pins are placed and dragged on the photo (see PuppetPins), listed
// here to be taken away one by one, and sent to the warp together.
import { useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { useStore } from "../context";
import { isMoved, removePin } from "./overlayPoints";
import { useOpenPhoto } from "./openPhoto";
import { pinsCardOpen, placingPins, puppetPins, setPuppetPins } from "./PuppetPins";

const STIFFNESS = 2.2;

export function PuppetCard() {
  useOpenPhoto();
  const store = useStore();
  const t = store.t;
  const busy = useSignal(false);
  const status = useSignal("");
  const pins = puppetPins.value;
  useEffect(() => {
    pinsCardOpen.value = true;
    return () => {
      pinsCardOpen.value = false;
      placingPins.value = false;
    };
  }, []);
  const run = async () => {
    busy.value = true;
    const sentPins = puppetPins.value;
    try {
      await store.applyPuppetWarp({ pins: sentPins, stiffness: STIFFNESS });
      placingPins.value = false;
      setPuppetPins([]);
      status.value = `${t("stage14.puppetTitle")}: ${sentPins.length} ${t("stage14.pins")}`;
    } catch (e) {
      status.value = String(e instanceof Error ? e.message : e);
    } finally {
      busy.value = false;
    }
  };
  const disabled = busy.value || !store.frame.value;
  return (
    <div class="prolab-card" data-testid="puppet-card">
      <div class="prolab-card-head">
        <strong>{t("stage14.puppetTitle")}</strong>
      </div>
      <div class="hint">{t("stage14.pinsHint")}</div>
      <div class="row">
        <button
          class={`btn sm ${placingPins.value ? "primary" : ""}`}
          data-action="puppet-place-pins"
          disabled={disabled}
          onClick={() => (placingPins.value = !placingPins.value)}
        >
          {t("stage14.placePins")}
        </button>
        <button
          class="btn sm"
          data-action="puppet-clear-pins"
          disabled={disabled || pins.length === 0}
          onClick={() => setPuppetPins([])}
        >
          {t("stage14.clearPins")}
        </button>
      </div>
      {pins.length > 0 && (
        <ul class="puppet-pin-list" data-testid="puppet-pin-list">
          {pins.map((p, i) => (
            <li key={p.id}>
              <span>
                {i + 1}. {isMoved(p) ? t("stage14.pinPulls") : t("stage14.pinHolds")}
              </span>
              <button
                class="btn sm"
                data-action="puppet-remove-pin"
                data-pin-id={p.id}
                title={t("stage14.removePin")}
                onClick={() => setPuppetPins(removePin(puppetPins.value, p.id))}
              >
                ×
              </button>
            </li>
          ))}
        </ul>
      )}
      <button
        class="btn sm"
        data-action="puppet-apply"
        disabled={disabled || !pins.some(isMoved)}
        onClick={() => void run()}
      >
        {t("stage14.applyPuppetBtn")} ({pins.length})
      </button>
      {status.value && (
        <div class="hint" data-testid="puppet-status">
          {status.value}
        </div>
      )}
    </div>
  );
}
