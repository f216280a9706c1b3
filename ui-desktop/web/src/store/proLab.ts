// The Pro Lab's and the batch view's tools on the open photo and on the session: print rescue
// (the print's corners, the rescue, the multi-shot scan), sky replacement, puppet warp and guided
// upright, the merges, the video scopes, the press proof and CMYK file, the contact sheet, and the
// batch AI tools (smart culling, the style trainer, the eye swap). The actions that change the
// photo show its new frame; every action rejects with the studio's text when it fails, for the
// card to show where it shows its status.
import type {
  AlbumRestoreSettings,
  CmykPressProfile,
  CommandArgs,
  ExportResult,
  FocusStackOptions,
  GuidedUprightSettings,
  HdrMergeOptions,
  PanoramaOptions,
  PuppetWarpSettings,
  QuadDetection,
  ScopesRenderResult,
  SkyReplaceSettings,
  SmartCullVerdict,
  SoftProofPreview,
  StyleTrainingReport,
  WaveformMode,
} from "../generated/settings";
import type { StudioStore } from "./store";

export type MergeRequest =
  | { mode: "hdr"; paths: string[]; options: HdrMergeOptions }
  | { mode: "panorama"; paths: string[]; options: PanoramaOptions }
  | { mode: "focus"; paths: string[]; options: FocusStackOptions };

export type ContactSheetRequest = CommandArgs["print_export_contact_sheet_pdf"];

export class ProLab {
  detectPrintQuad(this: StudioStore): Promise<QuadDetection> {
    return this.bridge.invoke("restore_detect_quad");
  }

  async rescuePrint(this: StudioStore, settings: AlbumRestoreSettings): Promise<void> {
    this.syncExternalFrame(await this.bridge.invoke("restore_run_album_rescue", { settings }));
  }

  async mergeMultishot(this: StudioStore, paths: string[]): Promise<void> {
    this.syncExternalFrame(await this.bridge.invoke("restore_merge_multishot", { paths }));
  }

  async replaceSky(this: StudioStore, settings: SkyReplaceSettings): Promise<void> {
    this.syncExternalFrame(await this.bridge.invoke("sky_apply_replacement", { settings }));
  }

  async applyPuppetWarp(this: StudioStore, settings: PuppetWarpSettings): Promise<void> {
    this.syncExternalFrame(await this.bridge.invoke("geometry_apply_puppet_warp", { settings }));
  }

  async applyGuidedUpright(this: StudioStore, settings: GuidedUprightSettings): Promise<void> {
    this.syncExternalFrame(await this.bridge.invoke("geometry_apply_guided_upright", { settings }));
  }

  // The merged picture opens as a new document in the develop view.
  merge(this: StudioStore, request: MergeRequest): Promise<void> {
    const { paths } = request;
    const merged =
      request.mode === "hdr"
        ? () => this.bridge.invoke("merge_hdr_files", { paths, options: request.options })
        : request.mode === "panorama"
          ? () => this.bridge.invoke("merge_panorama_files", { paths, options: request.options })
          : () =>
              this.bridge.invoke("merge_focus_stack_files", { paths, options: request.options });
    return this.openWith(merged, "develop");
  }

  renderScopes(this: StudioStore, mode: WaveformMode): Promise<ScopesRenderResult> {
    return this.bridge.invoke("scopes_render_current", { mode });
  }

  softProof(
    this: StudioStore,
    profile: CmykPressProfile,
    showGamutWarning: boolean,
  ): Promise<SoftProofPreview> {
    return this.bridge.invoke("print_soft_proof_preview", { profile, showGamutWarning });
  }

  // The bytes written.
  exportCmykTiff(
    this: StudioStore,
    profile: CmykPressProfile,
    dpi: number,
    outputPath: string,
  ): Promise<number> {
    return this.bridge.invoke("print_export_cmyk_tiff", { profile, dpi, outputPath });
  }

  // The bytes written.
  exportContactSheet(this: StudioStore, request: ContactSheetRequest): Promise<number> {
    return this.bridge.invoke("print_export_contact_sheet_pdf", request);
  }

  smartCull(this: StudioStore, targetPaths: string[]): Promise<SmartCullVerdict[]> {
    return this.bridge.invoke("smart_cull_session_photos", { targetPaths });
  }

  // The finished photos of a folder become a recipe; the recipe list then holds it.
  async trainStyle(
    this: StudioStore,
    folderPath: string,
    styleName: string,
    category: string,
  ): Promise<StyleTrainingReport> {
    const result = await this.bridge.invoke("train_local_personal_style", {
      folderPath,
      styleName,
      category,
    });
    this.recipes.value = result.recipes;
    return result.report;
  }

  swapEyes(
    this: StudioStore,
    donorPath: string,
    eyesOnly: boolean,
    outputPath: string,
  ): Promise<ExportResult> {
    return this.bridge.invoke("assisted_swap_eyes_from_donor", { donorPath, eyesOnly, outputPath });
  }
}
