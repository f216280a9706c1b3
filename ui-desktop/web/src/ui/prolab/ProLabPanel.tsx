// The Pro Lab: backdrops, restoration, merging, scopes and print, and the workflow tools, one
// sub-tab each.
import { useStore } from "../context";
import { TabBar, useSubTab } from "../common";
import { BackdropsTab } from "./BackdropsTab";
import { RestoreTab } from "./RestoreTab";
import { MergeTab } from "./MergeTab";
import { ScopesPrintTab } from "./ScopesPrintTab";
import { WorkflowTab } from "./WorkflowTab";

export type ProLabTab = "backdrops" | "restore" | "merge" | "scopes_print" | "workflow";

export function ProLabPanel() {
  const store = useStore();
  const t = store.t;
  const [tab, setTab] = useSubTab<ProLabTab>("proLab", "backdrops");
  return (
    <section class="panel" style={{ flex: 1 }} data-testid="prolab-panel">
      <header class="panel-head">
        <span class="panel-title">{t("nav.studioPro")}</span>
      </header>
      <div class="panel-body">
        <TabBar
          tabs={[
            { id: "backdrops", label: t("stage17.tabName") },
            { id: "restore", label: t("stage13.tabName") },
            { id: "merge", label: t("stage14.tabName") },
            { id: "scopes_print", label: t("stage15.tabName") },
            { id: "workflow", label: t("stage16.tabName") },
          ]}
          value={tab}
          onChange={setTab}
        />
        {tab === "backdrops" && <BackdropsTab />}
        {tab === "restore" && <RestoreTab />}
        {tab === "merge" && <MergeTab />}
        {tab === "scopes_print" && <ScopesPrintTab />}
        {tab === "workflow" && <WorkflowTab />}
      </div>
    </section>
  );
}
