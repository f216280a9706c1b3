// Pro Lab's merge tools: the merge card.
import { MergeCard } from "./MergeCard";

export function MergeTab() {
  return (
    <div class="prolab-tab" data-testid="prolab-merge">
      <MergeCard />
    </div>
  );
}
