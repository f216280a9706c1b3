// Pro Lab's merge tools: the merge card, then the geometry cards (upright, puppet warp) that are
// handed in as children.
import type { ComponentChildren } from "preact";
import { MergeCard } from "./MergeCard";

export function MergeTab({ children }: { children?: ComponentChildren }) {
  return (
    <div class="prolab-tab" data-testid="prolab-merge">
      <MergeCard />
      {children}
    </div>
  );
}
