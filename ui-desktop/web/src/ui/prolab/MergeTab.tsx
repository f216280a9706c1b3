// Pro Lab's merge tools.
import { useStore } from "../context";
import { GeometryCards } from "./GeometryCards";

export function MergeTab() {
  const store = useStore();
  const t = store.t;
  return (
    <div class="prolab-tab" data-testid="prolab-merge">
      <div class="prolab-card">
        <div class="prolab-card-head">
          <strong>{t("stage14.mergeSection")}</strong>
        </div>
      </div>
      <GeometryCards />
    </div>
  );
}
