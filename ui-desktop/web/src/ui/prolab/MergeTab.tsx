// Pro Lab's merge tools: the merge card, then the geometry cards (upright, puppet warp).
import { MergeCard } from "./MergeCard";
import { GeometryCards } from "./GeometryCards";

export function MergeTab() {
  return (
    <div class="prolab-tab" data-testid="prolab-merge">
      <MergeCard />
      <GeometryCards />
    </div>
  );
}
