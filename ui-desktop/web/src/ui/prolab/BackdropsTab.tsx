// Pro Lab's backdrops tools: the backdrop studio of the "1-Click Backdrops" view.
import { BackdropsPanel } from "../BackdropsPanel";

export function BackdropsTab() {
  return (
    <div class="prolab-tab" data-testid="prolab-backdrops">
      <BackdropsPanel />
    </div>
  );
}
