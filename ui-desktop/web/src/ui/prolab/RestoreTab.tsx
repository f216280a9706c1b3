// Pro Lab's restore tools.
import { useStore } from "../context";

export function RestoreTab() {
  const store = useStore();
  const t = store.t;
  return (
    <div class="prolab-tab" data-testid="prolab-restore">
      <div class="prolab-card">
        <div class="prolab-card-head">
          <strong>{t("stage13.title")}</strong>
        </div>
        <div class="hint">{t("stage13.subtitle")}</div>
      </div>
    </div>
  );
}
