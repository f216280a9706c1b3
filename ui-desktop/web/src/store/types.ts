// Records the interface exchanges with the studio. The settings module declares them from the
// studio's own tables; the names the page has always used for a few of them stand beside.
import type {
  AppRecoveryState,
  DiagnosticsReport,
  ImageMeta,
  OneClickRecipe,
  PhotoCullingState,
  PreviewAdjustments,
  SessionPhotoEntry,
  TimelineStepRow,
} from "../generated/settings";

export type {
  ComparePreview,
  DevelopSection,
  Histogram,
  LoupeView,
  ModelNotice,
  PreviewFrame,
  SessionFolderScan,
  TimelineState,
  WorkspacePreset,
} from "../generated/settings";

export type Adjustments = PreviewAdjustments;
export type Culling = PhotoCullingState;
export type PhotoMeta = ImageMeta;
export type Diagnostics = DiagnosticsReport;
export type RecoveryInfo = AppRecoveryState;
export type SessionItem = SessionPhotoEntry;
export type Recipe = OneClickRecipe;
export type TimelineStep = TimelineStepRow;

export type Language = "en" | "es" | "pl";

// A quick picture of a photo being opened (its embedded or reduced JPEG) and the photo's size:
// the payload of "zavren://open-preview".
export interface OpeningPicture {
  path: string;
  width: number;
  height: number;
  dataUrl: string;
}
