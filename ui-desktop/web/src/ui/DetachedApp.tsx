import { LogIn } from "lucide-preact";
import { useStore } from "./context";
import { ModuleBoundary } from "./common";
import { DevelopInspector, HistogramCard } from "./Inspector";
import { Filmstrip } from "./Panels";
import { OneClickSidebar } from "./OneClickHub";
import { ResetConfirmDialog, Toasts } from "./dialogs";
import { PathDialog } from "./PathDialog";
import { panelInfo } from "../store/panels";

function isInteractive(el: EventTarget | null): boolean {
  return el instanceof Element && !!el.closest("button, input, select, a");
}

// A panel in a window of its own: its title bar moves the window and docks it back.
export function DetachedApp({ panelId }: { panelId: string }) {
  const store = useStore();
  const known = panelInfo(panelId) ? panelId : "rgb-histogram";
  const info = panelInfo(known)!;
  let body;
  if (known === "slider-inspector") body = <DevelopInspector />;
  else if (known === "one-click-sidebar") body = <OneClickSidebar />;
  else if (known === "filmstrip") body = <Filmstrip />;
  else body = <HistogramCard detachable={false} />;
  return (
    <div class="detached-app" data-detached={known}>
      <header
        class="panel-head"
        onMouseDown={(e) => {
          if (e.button === 0 && !isInteractive(e.target)) store.startWindowDrag();
        }}
      >
        <span class="panel-title">{store.t(info.titleKey)}</span>
        <div class="actions">
          <button
            class="btn small"
            data-action="redock"
            onClick={() => void store.redockPanel(panelId)}
          >
            <LogIn size={13} /> {store.t("workspaces.redock")}
          </button>
        </div>
      </header>
      <div class="panel-body" style={{ display: "flex", flexDirection: "column" }}>
        <ModuleBoundary name={panelId}>{body}</ModuleBoundary>
      </div>
      <Toasts />
      <PathDialog />
      <ResetConfirmDialog />
    </div>
  );
}
