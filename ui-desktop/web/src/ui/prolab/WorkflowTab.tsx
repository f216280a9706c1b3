// Pro Lab's workflow tools: tethered capture.
import { TetherCard } from "../TetherCard";

export function WorkflowTab() {
  return (
    <div class="prolab-tab" data-testid="prolab-workflow">
      <TetherCard />
    </div>
  );
}
