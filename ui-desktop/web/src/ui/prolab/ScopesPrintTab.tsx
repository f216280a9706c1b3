// Pro Lab's scopes_print tools.
import { useStore } from "../context";

export function ScopesPrintTab() {
  const store = useStore();
  const t = store.t;
  return (
    <div class="prolab-tab" data-testid="prolab-scopes_print">
      <div class="prolab-card">
        <div class="prolab-card-head">
          <strong>{t("stage15.scopesTitle")}</strong>
        </div>
        <div class="hint">{t("stage15.openPhotoHint")}</div>
      </div>
    </div>
  );
}
