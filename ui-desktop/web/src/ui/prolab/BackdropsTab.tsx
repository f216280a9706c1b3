// Pro Lab's backdrops tools.
import { useStore } from "../context";

export function BackdropsTab() {
  const store = useStore();
  const t = store.t;
  return (
    <div class="prolab-tab" data-testid="prolab-backdrops">
      <div class="prolab-card">
        <div class="prolab-card-head">
          <strong>{t("stage17.title")}</strong>
        </div>
        <div class="hint">{t("stage17.cutoutHint")}</div>
      </div>
    </div>
  );
}
