// The panels that can leave the main window, with the size of their own window.
export interface PanelInfo {
  id: string;
  titleKey: string;
  width: number;
  height: number;
  module: string;
}

export const DETACHABLE_PANELS: readonly PanelInfo[] = [
  {
    id: "one-click-sidebar",
    titleKey: "oneClick.sidebarTitle",
    width: 310,
    height: 620,
    module: "one-click-sidebar",
  },
  {
    id: "slider-inspector",
    titleKey: "inspector.title",
    width: 370,
    height: 760,
    module: "slider-inspector",
  },
  {
    id: "filmstrip",
    titleKey: "filmstrip.title",
    width: 900,
    height: 160,
    module: "filmstrip-browser",
  },
  {
    id: "rgb-histogram",
    titleKey: "histogram.title",
    width: 340,
    height: 220,
    module: "rgb-histogram",
  },
];

export function panelInfo(id: string): PanelInfo | undefined {
  return DETACHABLE_PANELS.find((p) => p.id === id);
}

export const LIMITS = {
  left: [220, 440],
  right: [280, 500],
  bottom: [82, 220],
} as const;

export function clamp(value: number, [lo, hi]: readonly [number, number]): number {
  return Math.min(hi, Math.max(lo, value));
}

export interface LayoutPreset {
  leftWidth?: number;
  rightWidth?: number;
  bottomHeight?: number;
  leftCollapsed?: boolean;
  rightCollapsed?: boolean;
  bottomCollapsed?: boolean;
  glassOpacity?: number;
}

// The built-in workspace layouts, by their name key.
export const BUILTIN_LAYOUTS: readonly { nameKey: string; layout: LayoutPreset }[] = [
  {
    nameKey: "workspaces.studioDefault",
    layout: {
      leftWidth: 276,
      leftCollapsed: false,
      rightWidth: 336,
      rightCollapsed: false,
      bottomHeight: 112,
      bottomCollapsed: false,
    },
  },
  {
    nameKey: "workspaces.dualMonitor",
    layout: { leftCollapsed: true, rightCollapsed: true, bottomHeight: 96, bottomCollapsed: false },
  },
  {
    nameKey: "workspaces.compactFocus",
    layout: { leftCollapsed: true, rightWidth: 320, rightCollapsed: false, bottomCollapsed: true },
  },
];
