// The photo analysis of the open photo as the interface keeps it: the record the analysis
// command answers, the overlay drawn over the viewport, and the choice of overlay after a run.
import { batch } from "@preact/signals";
import { errorText } from "../bridge";
import type {
  AiBodyPose,
  AiExecutionProvider,
  AiFaceDetection,
  AiPhotoAnalysisResult,
} from "../generated/settings";
import type { StudioStore } from "./store";

export type Point = [number, number];
export type AiFace = AiFaceDetection;
export type AiPose = AiBodyPose;

// The analysis as the views read it: the studio's record without the packed masks, its preview
// pictures null where it holds none.
export type AiAnalysis = Omit<
  AiPhotoAnalysisResult,
  "maskPackGzB64" | "faceParsingPreviewUrl" | "subjectMattePreviewUrl" | "depthMapPreviewUrl"
> & {
  faceParsingPreviewUrl: string | null;
  subjectMattePreviewUrl: string | null;
  depthMapPreviewUrl: string | null;
};

export type AiOverlayKind = "none" | "landmarks" | "parsing" | "matte" | "skeleton" | "depth";

export const OVERLAY_CHOICES: { kind: AiOverlayKind; labelKey: string }[] = [
  { kind: "none", labelKey: "aiInspector.overlayOff" },
  { kind: "landmarks", labelKey: "aiInspector.overlayLandmarks" },
  { kind: "parsing", labelKey: "aiInspector.overlayParsing19" },
  { kind: "matte", labelKey: "aiInspector.overlayMatte" },
  { kind: "skeleton", labelKey: "aiInspector.overlaySkeleton" },
  { kind: "depth", labelKey: "aiInspector.overlayDepth3d" },
];

function list<T>(v: unknown): T[] {
  return Array.isArray(v) ? (v as T[]) : [];
}

function text(v: unknown): string | null {
  return typeof v === "string" && v !== "" ? v : null;
}

// The analysis member of the command's answer, with absent lists made empty so that the views
// never meet a missing member.
export function readAnalysis(raw: unknown): AiAnalysis | null {
  if (!raw || typeof raw !== "object") return null;
  const r = raw as Record<string, unknown>;
  return {
    photoHash: typeof r.photoHash === "string" ? r.photoHash : "",
    width: typeof r.width === "number" ? r.width : 0,
    height: typeof r.height === "number" ? r.height : 0,
    fromCache: r.fromCache === true,
    providerUsed: (typeof r.providerUsed === "string"
      ? r.providerUsed
      : "cpu") as AiExecutionProvider,
    inferenceMs: typeof r.inferenceMs === "number" ? r.inferenceMs : 0,
    engineSource: typeof r.engineSource === "string" ? r.engineSource : "",
    faces: list<AiFace>(r.faces).filter((f) => f && Array.isArray(f.bbox) && f.bbox.length === 4),
    poses: list<AiPose>(r.poses).filter((p) => p && Array.isArray(p.keypoints)),
    faceParsingPreviewUrl: text(r.faceParsingPreviewUrl),
    subjectMattePreviewUrl: text(r.subjectMattePreviewUrl),
    depthMapPreviewUrl: text(r.depthMapPreviewUrl),
    activeModulesUsed: list<string>(r.activeModulesUsed),
    warnings: list<string>(r.warnings),
  };
}

// The overlay after an analysis when none was chosen: the faces, else the matte, else the depth.
export function defaultOverlay(a: AiAnalysis): AiOverlayKind {
  if (a.faces.length > 0) return "landmarks";
  if (a.subjectMattePreviewUrl) return "matte";
  if (a.depthMapPreviewUrl) return "depth";
  return "none";
}

// Whether the analysis carries what the overlay draws.
export function overlayAvailable(a: AiAnalysis | null, kind: AiOverlayKind): boolean {
  if (!a) return kind === "none";
  switch (kind) {
    case "none":
      return true;
    case "landmarks":
      return a.faces.length > 0;
    case "parsing":
      return a.faceParsingPreviewUrl !== null;
    case "matte":
      return a.subjectMattePreviewUrl !== null;
    case "skeleton":
      return a.poses.length > 0;
    case "depth":
      return a.depthMapPreviewUrl !== null;
  }
}

// Analyses the open photo (anew when `force`), keeps the record and shows the frame the answer
// carries. A photo opened meanwhile drops the answer. Failures show as the error message.
export async function analyzeOpenPhoto(store: StudioStore, force: boolean): Promise<void> {
  if (store.aiAnalyzing.value) return;
  const photo = store.frame.value?.meta?.id;
  store.aiAnalyzing.value = true;
  try {
    const answer = await store.bridge.invoke("analyze_current_photo_ai", { forceRecompute: force });
    if (store.frame.value?.meta?.id !== photo) return;
    const analysis = readAnalysis(answer?.analysis);
    batch(() => {
      store.aiAnalysis.value = analysis;
      if (answer?.runtime) store.aiRuntime.value = answer.runtime;
      if (analysis && store.aiOverlay.value === "none")
        store.aiOverlay.value = defaultOverlay(analysis);
    });
    if (answer?.renderedFrame) store.syncExternalFrame(answer.renderedFrame);
  } catch (err) {
    store.showError(errorText(err));
  } finally {
    store.aiAnalyzing.value = false;
  }
}
