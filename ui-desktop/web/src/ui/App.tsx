import { useEffect, useState } from "preact/hooks";
import { PanelBottomOpen, PanelLeftOpen, PanelRightOpen } from "lucide-preact";
import { useStore } from "./context";
import { ModuleBoundary, PanelFrame, Splitter } from "./common";
import { NavBar, TitleBar } from "./Header";
import { Timeline } from "./Timeline";
import { Viewport } from "./Viewport";
import { DevelopInspector, ViewPanel } from "./Inspector";
import { PortraitPanel } from "./PortraitPanel";
import { PostureBgPanel } from "./PostureBgPanel";
import { LooksPanel } from "./LooksPanel";
import { BackdropsPanel } from "./BackdropsPanel";
import { LayersPanel } from "./layers/LayersPanel";
import { BatchView, BrowseView, Filmstrip } from "./Panels";
import { HubView, OneClickSidebar } from "./OneClickHub";
import {
  CatalogueFallbackBanner,
  DropHint,
  GuideDialog,
  RecoveryBanner,
  ResetConfirmDialog,
  SettingsDialog,
  Spotlight,
  Toasts,
} from "./dialogs";
import { AiModulesDialog } from "./AiModules";
import { handleShortcut } from "./shortcuts";
import { ExportDialog } from "./ExportDialog";
import { CopyPasteDialog } from "./CopyPasteDialog";
import { PathDialog } from "./PathDialog";
import { ProLabPanel } from "./prolab/ProLabPanel";
import { VIEWS, type ViewId } from "../store/store";

const VIEW_PANELS: Partial<Record<ViewId, { titleKey: string; hintKey: string }>> = {
  studio_pro: { titleKey: "nav.studioPro", hintKey: "stage13.subtitle" },
};

function RightPanel() {
  const store = useStore();
  const view = store.activeNav.value;
  if (view === "develop") {
    return (
      <PanelFrame
        panelId="slider-inspector"
        collapse="right"
        onCollapse={() => (store.rightCollapsed.value = true)}
      >
        <DevelopInspector />
      </PanelFrame>
    );
  }
  if (view === "portrait") return <PortraitPanel />;
  if (view === "posture_bg") return <PostureBgPanel />;
  if (view === "layers") return <LayersPanel />;
  if (view === "filters_fx") return <LooksPanel />;
  if (view === "backdrops") return <BackdropsPanel />;
  if (view === "studio_pro") return <ProLabPanel />;
  const panel = VIEW_PANELS[view];
  return panel ? <ViewPanel titleKey={panel.titleKey} hintKey={panel.hintKey} /> : null;
}

function EditingLayout() {
  const store = useStore();
  const t = store.t;
  return (
    <div class="workspace">
      <div class="work-row">
        {store.leftCollapsed.value ? (
          <div class="collapsed-rail">
            <button
              class="icon-btn sm"
              title={t("workspaces.expandTooltip")}
              aria-label={t("workspaces.expandTooltip")}
              onClick={() => (store.leftCollapsed.value = false)}
            >
              <PanelLeftOpen size={14} />
            </button>
          </div>
        ) : (
          <>
            <div style={{ width: `${store.leftWidth.value}px`, display: "flex", flex: "none" }}>
              <ModuleBoundary name="one-click-sidebar">
                <PanelFrame
                  panelId="one-click-sidebar"
                  collapse="left"
                  onCollapse={() => (store.leftCollapsed.value = true)}
                >
                  <OneClickSidebar />
                </PanelFrame>
              </ModuleBoundary>
            </div>
            <Splitter axis="v" onDrag={(d) => store.setLeftWidth(store.leftWidth.value + d)} />
          </>
        )}
        <div class="center">
          <ModuleBoundary name="gpu-viewport">
            <Viewport />
          </ModuleBoundary>
          <ModuleBoundary name="fusion-timeline">
            <Timeline />
          </ModuleBoundary>
        </div>
        {store.rightCollapsed.value ? (
          <div class="collapsed-rail">
            <button
              class="icon-btn sm"
              title={t("workspaces.expandTooltip")}
              aria-label={t("workspaces.expandTooltip")}
              onClick={() => (store.rightCollapsed.value = false)}
            >
              <PanelRightOpen size={14} />
            </button>
          </div>
        ) : (
          <>
            <Splitter axis="v" onDrag={(d) => store.setRightWidth(store.rightWidth.value - d)} />
            <div style={{ width: `${store.rightWidth.value}px`, display: "flex", flex: "none" }}>
              <ModuleBoundary name="slider-inspector">
                <RightPanel />
              </ModuleBoundary>
            </div>
          </>
        )}
      </div>
      {store.bottomCollapsed.value ? (
        <div class="collapsed-bar">
          <button
            class="icon-btn sm"
            title={t("workspaces.expandTooltip")}
            aria-label={t("workspaces.expandTooltip")}
            onClick={() => (store.bottomCollapsed.value = false)}
          >
            <PanelBottomOpen size={14} />
          </button>
        </div>
      ) : (
        <>
          <Splitter axis="h" onDrag={(d) => store.setBottomHeight(store.bottomHeight.value - d)} />
          <div style={{ height: `${store.bottomHeight.value}px`, display: "flex", flex: "none" }}>
            <ModuleBoundary name="filmstrip-browser">
              <PanelFrame
                panelId="filmstrip"
                collapse="bottom"
                flexBody
                onCollapse={() => (store.bottomCollapsed.value = true)}
              >
                <Filmstrip />
              </PanelFrame>
            </ModuleBoundary>
          </div>
        </>
      )}
    </div>
  );
}

export function App() {
  const store = useStore();
  const [dropping, setDropping] = useState(false);
  const view = store.activeNav.value;
  const full = VIEWS.find((v) => v.id === view)?.full ?? false;

  useEffect(() => {
    const onKey = (e: KeyboardEvent) => {
      if (handleShortcut(store, e)) e.preventDefault();
    };
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, []);

  useEffect(() => {
    if (!store.inShell) return;
    return store.followWindow(setDropping);
  }, []);

  return (
    <div class="app">
      <TitleBar />
      <NavBar />
      {full ? (
        <ModuleBoundary
          name={
            view === "hub"
              ? "one-click-hub"
              : view === "browse"
                ? "session-browser"
                : "batch-studio"
          }
        >
          {view === "hub" ? <HubView /> : view === "browse" ? <BrowseView /> : <BatchView />}
        </ModuleBoundary>
      ) : (
        <EditingLayout />
      )}
      <Toasts />
      <RecoveryBanner />
      <CatalogueFallbackBanner />
      <SettingsDialog />
      <AiModulesDialog />
      <GuideDialog />
      <Spotlight />
      <ExportDialog />
      <CopyPasteDialog />
      <PathDialog />
      <ResetConfirmDialog />
      <DropHint shown={dropping} />
    </div>
  );
}
