// Pro Lab's workflow tools: tethered capture, macros and presets, proofing and session search.
import { TetherCard } from "../TetherCard";
import { WorkflowTools } from "./WorkflowTools";

export function WorkflowTab() {
  return (
    <div class="prolab-tab" data-testid="prolab-workflow">
      <TetherCard />
      <WorkflowTools />
    </div>
  );
}
