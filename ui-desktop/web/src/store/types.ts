// Records the interface exchanges with the studio, as the studio writes them (camelCase JSON).
import type { PhotoCullingState } from "../generated/settings";

export type Adjustments = {
  exposure: number;
  warmth: number;
  tint: number;
  contrast: number;
  highlights: number;
  shadows: number;
  whites: number;
  blacks: number;
  vibrance: number;
  saturation: number;
  clarity: number;
  texture: number;
  dehaze: number;
  vignette: number;
  grain: number;
  blackAndWhite: boolean;
  [member: string]: unknown;
};

export type DevelopSection =
  | "all"
  | "light_tone"
  | "white_balance"
  | "tone_curve"
  | "hsl_mixer"
  | "color_wheels"
  | "presence_finish"
  | "optics_crop"
  | "color_match"
  | "freq_separation"
  | "skin_lab"
  | "manual_masks"
  | "dodge_burn"
  | "heal_clone"
  | "manual_liquify"
  | "denoise"
  | "edge_expand"
  | "ai_portrait"
  | "ai_posture_clothes"
  | "ai_scene_rescue"
  | "optics_profile"
  | "filters_fx";

export interface Histogram {
  bins: number;
  r: number[];
  g: number[];
  b: number[];
  luma: number[];
}

export type Culling = PhotoCullingState;

export interface PhotoMeta {
  id: string;
  filename: string;
  sourcePath?: string | null;
  width: number;
  height: number;
  format: string;
  colorSpace?: string;
  fileSizeBytes?: number;
  exif?: Record<string, unknown> | null;
}

// A quick picture of a photo being opened (its embedded or reduced JPEG) and the photo's size.
export interface OpeningPicture {
  path: string;
  width: number;
  height: number;
  dataUrl: string;
}

export interface PreviewFrame {
  meta: PhotoMeta;
  beforeDataUrl: string;
  afterDataUrl: string;
  histogram: Histogram;
  adjustments: Adjustments;
  culling?: Culling;
  compareSection?: DevelopSection | null;
  renderMs?: number;
  executedOnGpu?: boolean;
  canUndo?: boolean;
  canRedo?: boolean;
  historyLabel?: string | null;
}

export interface RecoveryInfo {
  recoveredFromUncleanExit: boolean;
  lastFolderPath?: string | null;
  lastPhotoPath?: string | null;
  restoredEditsCount: number;
  recoveredAtMs?: number;
}

export interface Diagnostics {
  appVersion?: string;
  stage?: string;
  hardware?: {
    adapterName?: string;
    backend?: string;
    deviceType?: string;
    gpuAccelerated?: boolean;
    offlineVerified?: boolean;
  };
  activeMode?: string;
  activeProviderName?: string;
  capabilities?: { id: string; nameKey: string; installed?: boolean; enabled?: boolean }[];
  dagSchedule?: unknown[];
  detachedPanels?: string[];
  recoveryInfo?: RecoveryInfo;
  recentFolders?: { path: string; name: string }[];
  dbJournalMode?: string;
  aiRuntime?: unknown;
  catalogueFallback?: string | null;
  [member: string]: unknown;
}

export interface SessionItem {
  path: string;
  filename: string;
  format?: string;
  isRaw?: boolean;
  thumbnailDataUrl?: string | null;
  culling?: Culling;
  hasEdits?: boolean;
  error?: string | null;
  [member: string]: unknown;
}

export interface SessionFolderScan {
  folderPath: string;
  items: SessionItem[];
  [member: string]: unknown;
}

export interface WorkspacePreset {
  id: string;
  name: string;
  leftWidth?: number | null;
  rightWidth?: number | null;
  bottomHeight?: number | null;
  leftCollapsed?: boolean | null;
  rightCollapsed?: boolean | null;
  bottomCollapsed?: boolean | null;
  glassOpacity?: number | null;
  [member: string]: unknown;
}

export interface Recipe {
  id: string;
  name?: string | { en: string; es: string; pl: string };
  nameKey?: string;
  category?: string;
  childSafe?: boolean;
  custom?: boolean;
  adjustments?: Partial<Adjustments>;
  // The settings the recipe changes ("vignette", "hsl.red.hue", ...); null for a complete recipe.
  changes?: string[] | null;
  [member: string]: unknown;
}

export type Language = "en" | "es" | "pl";

export interface TimelineStep {
  id: string;
  index: number;
  label: string;
  category?: string;
  enabled: boolean;
  active: boolean;
}

export interface TimelineState {
  cursor: number;
  total: number;
  canUndo: boolean;
  canRedo: boolean;
  steps: TimelineStep[];
  renderedFrame?: PreviewFrame | null;
}

// One window of the 1:1 loupe: where it lies in the full-resolution photo and the two pictures.
export interface LoupeView {
  path: string;
  fullWidth: number;
  fullHeight: number;
  cropX: number;
  cropY: number;
  cropWidth: number;
  cropHeight: number;
  beforeDataUrl: string;
  afterDataUrl: string;
  renderMs: number;
}

// A session photo rendered with its stored edit for the compare views.
export interface ComparePreview {
  path: string;
  filename: string;
  format: string;
  isRaw: boolean;
  width: number;
  height: number;
  dataUrl: string;
  exif?: Record<string, unknown> | null;
  culling: Culling;
  hasEdits: boolean;
}
