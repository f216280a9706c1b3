// Written by the build (make_settings_module) from the studio's record and command
// tables: edit those, not this file.
import type { TextKey } from "../i18n/keys";

export type JsonValue =
  | null
  | boolean
  | number
  | string
  | JsonValue[]
  | { [key: string]: JsonValue };

export interface Range {
  readonly min: number;
  readonly max: number;
}

export interface SliderSpec extends Range {
  readonly labelKey: TextKey;
  readonly default: number;
  readonly step: number;
}

export type AiExecutionProvider = "cuda" | "direct_ml" | "core_ml" | "cpu";
export type AiModuleInstallState = "not_installed" | "installed_verified" | "checksum_mismatch" | "corrupt";
export type BgReplacePreset = "none" | "pure_black" | "pure_white" | "studio_carbon" | "studio_warm_cream" | "studio_misty_grey" | "golden_bokeh" | "solid_color" | "custom_image";
export type BlendMode = "normal" | "dissolve" | "darken" | "multiply" | "color_burn" | "linear_burn" | "darker_color" | "lighten" | "screen" | "color_dodge" | "linear_dodge" | "lighter_color" | "overlay" | "soft_light" | "hard_light" | "vivid_light" | "linear_light" | "pin_light" | "hard_mix" | "difference" | "exclusion" | "subtract" | "divide" | "hue" | "saturation" | "color" | "luminosity";
export type CameraColorProfile = "standard" | "camera_faithful" | "camera_portrait" | "camera_landscape" | "camera_neutral" | "camera_vivid" | "custom_dcp";
export type CmykPressProfile = "iso_coated_v2_fogra39" | "us_web_coated_swop_v2" | "uncoated_fine_art_rag";
export type ColorLabel = "none" | "red" | "yellow" | "green" | "blue" | "purple";
export type CropAspect = "original" | "free" | "ratio2x3" | "ratio4x5" | "ratio5x7" | "ratio1x1" | "ratio16x9";
export type DemosaicAlgorithm = "auto" | "rcd" | "amaze" | "x_trans_pro";
export type DevelopSection = "all" | "light_tone" | "white_balance" | "tone_curve" | "hsl_mixer" | "color_wheels" | "presence_finish" | "optics_crop" | "color_match" | "freq_separation" | "skin_lab" | "manual_masks" | "dodge_burn" | "heal_clone" | "manual_liquify" | "denoise" | "edge_expand" | "ai_portrait" | "ai_posture_clothes" | "ai_scene_rescue" | "optics_profile" | "filters_fx";
export type DisplayColorTarget = "system_monitor_icc" | "srgb" | "display_p3" | "adobe_rgb";
export type DodgeBurnMode = "dodge" | "burn";
export type EngineMode = "pure_math" | "local_ai_offline";
export type ExportFormat = "jpg" | "png8" | "png16" | "tiff16";
export type GenerativeMode = "generative_remove" | "generative_fill" | "generative_outpaint" | "harmonized_backdrop" | "identity_face_restore";
export type GenerativeTier = "light4_gb" | "studio_pro8_gb" | "ultra12_gb" | "cpu_local";
export type HealMode = "heal" | "clone";
export type LiquifyToolMode = "push" | "bloat" | "pucker" | "reconstruct";
export type MaskKind = "brush" | "linear_gradient" | "radial_gradient" | "color_range" | "luminance_range";
export type PanoramaProjection = "cylindrical" | "planar" | "spherical";
export type PhotoFlag = "none" | "pick" | "reject";
export type ProceduralBackdropStyle = "old_masters_canvas" | "crushed_muslin" | "cyclorama_spotlight" | "venetian_window_light" | "concrete_loft" | "brick_loft" | "warm_wood_studio" | "park_foliage_bokeh" | "autumn_park_golden" | "city_night_bokeh" | "night_tunnel_lights" | "neon_rainy_street" | "sunlit_forest_path" | "sunset_beach_glow" | "christmas_warm_lights" | "corporate_office_glass" | "wedding_floral_arch" | "custom_image_file";
export type PromptRoute = "deterministic_photo_edit" | "generative_pixel_synthesis";
export type SelectionOp = "replace" | "add" | "subtract" | "intersect";
export type ShapeKind = "rectangle" | "ellipse" | "frame";
export type SkyPreset = "golden_sunset" | "alpine_blue" | "dramatic_storm" | "cotton_candy_dusk" | "nordic_mist" | "starry_milky_way" | "mediterranean_cumulus" | "custom_file";
export type SmartBrushEffect = "de_shine_glare" | "shadow_lift" | "blemish_acne" | "magic_erase_inpaint" | "redness_neutralize" | "jaundice_calm" | "defringe_color" | "skin_smooth_pores" | "eye_brighten_iris" | "teeth_whiten" | "lip_enhance" | "clothes_dewrinkle" | "flyaway_hair_reduce" | "dodge_sculpt" | "burn_sculpt" | "exposure_paint" | "contrast_paint" | "highlights_paint" | "shadows_paint" | "clarity_paint" | "bokeh_blur_paint" | "sharpen_paint" | "denoise_paint" | "warmth_paint" | "saturation_paint" | "desaturate_color_pop" | "hue_shift_paint" | "sun_glow_paint" | "paint_color" | "clone_stamp" | "healing_poisson";
export type TonalRange = "shadows" | "midtones" | "highlights";
export type UprightMode = "auto" | "vertical" | "level" | "guided_lines";
export type WatermarkPosition = "bottom_right" | "bottom_left" | "top_right" | "top_left" | "center";
export type WaveformMode = "rgb_parade" | "luma";

// The values of each enumeration, in the studio's order.
export const ENUMS = {
  AiExecutionProvider: ["cuda", "direct_ml", "core_ml", "cpu"],
  AiModuleInstallState: ["not_installed", "installed_verified", "checksum_mismatch", "corrupt"],
  BgReplacePreset: ["none", "pure_black", "pure_white", "studio_carbon", "studio_warm_cream", "studio_misty_grey", "golden_bokeh", "solid_color", "custom_image"],
  BlendMode: ["normal", "dissolve", "darken", "multiply", "color_burn", "linear_burn", "darker_color", "lighten", "screen", "color_dodge", "linear_dodge", "lighter_color", "overlay", "soft_light", "hard_light", "vivid_light", "linear_light", "pin_light", "hard_mix", "difference", "exclusion", "subtract", "divide", "hue", "saturation", "color", "luminosity"],
  CameraColorProfile: ["standard", "camera_faithful", "camera_portrait", "camera_landscape", "camera_neutral", "camera_vivid", "custom_dcp"],
  CmykPressProfile: ["iso_coated_v2_fogra39", "us_web_coated_swop_v2", "uncoated_fine_art_rag"],
  ColorLabel: ["none", "red", "yellow", "green", "blue", "purple"],
  CropAspect: ["original", "free", "ratio2x3", "ratio4x5", "ratio5x7", "ratio1x1", "ratio16x9"],
  DemosaicAlgorithm: ["auto", "rcd", "amaze", "x_trans_pro"],
  DevelopSection: ["all", "light_tone", "white_balance", "tone_curve", "hsl_mixer", "color_wheels", "presence_finish", "optics_crop", "color_match", "freq_separation", "skin_lab", "manual_masks", "dodge_burn", "heal_clone", "manual_liquify", "denoise", "edge_expand", "ai_portrait", "ai_posture_clothes", "ai_scene_rescue", "optics_profile", "filters_fx"],
  DisplayColorTarget: ["system_monitor_icc", "srgb", "display_p3", "adobe_rgb"],
  DodgeBurnMode: ["dodge", "burn"],
  EngineMode: ["pure_math", "local_ai_offline"],
  ExportFormat: ["jpg", "png8", "png16", "tiff16"],
  GenerativeMode: ["generative_remove", "generative_fill", "generative_outpaint", "harmonized_backdrop", "identity_face_restore"],
  GenerativeTier: ["light4_gb", "studio_pro8_gb", "ultra12_gb", "cpu_local"],
  HealMode: ["heal", "clone"],
  LiquifyToolMode: ["push", "bloat", "pucker", "reconstruct"],
  MaskKind: ["brush", "linear_gradient", "radial_gradient", "color_range", "luminance_range"],
  PanoramaProjection: ["cylindrical", "planar", "spherical"],
  PhotoFlag: ["none", "pick", "reject"],
  ProceduralBackdropStyle: ["old_masters_canvas", "crushed_muslin", "cyclorama_spotlight", "venetian_window_light", "concrete_loft", "brick_loft", "warm_wood_studio", "park_foliage_bokeh", "autumn_park_golden", "city_night_bokeh", "night_tunnel_lights", "neon_rainy_street", "sunlit_forest_path", "sunset_beach_glow", "christmas_warm_lights", "corporate_office_glass", "wedding_floral_arch", "custom_image_file"],
  PromptRoute: ["deterministic_photo_edit", "generative_pixel_synthesis"],
  SelectionOp: ["replace", "add", "subtract", "intersect"],
  ShapeKind: ["rectangle", "ellipse", "frame"],
  SkyPreset: ["golden_sunset", "alpine_blue", "dramatic_storm", "cotton_candy_dusk", "nordic_mist", "starry_milky_way", "mediterranean_cumulus", "custom_file"],
  SmartBrushEffect: ["de_shine_glare", "shadow_lift", "blemish_acne", "magic_erase_inpaint", "redness_neutralize", "jaundice_calm", "defringe_color", "skin_smooth_pores", "eye_brighten_iris", "teeth_whiten", "lip_enhance", "clothes_dewrinkle", "flyaway_hair_reduce", "dodge_sculpt", "burn_sculpt", "exposure_paint", "contrast_paint", "highlights_paint", "shadows_paint", "clarity_paint", "bokeh_blur_paint", "sharpen_paint", "denoise_paint", "warmth_paint", "saturation_paint", "desaturate_color_pop", "hue_shift_paint", "sun_glow_paint", "paint_color", "clone_stamp", "healing_poisson"],
  TonalRange: ["shadows", "midtones", "highlights"],
  UprightMode: ["auto", "vertical", "level", "guided_lines"],
  WatermarkPosition: ["bottom_right", "bottom_left", "top_right", "top_left", "center"],
  WaveformMode: ["rgb_parade", "luma"],
} as const satisfies { [N in keyof EnumTypes]: readonly EnumTypes[N][] };

interface EnumTypes {
  AiExecutionProvider: AiExecutionProvider;
  AiModuleInstallState: AiModuleInstallState;
  BgReplacePreset: BgReplacePreset;
  BlendMode: BlendMode;
  CameraColorProfile: CameraColorProfile;
  CmykPressProfile: CmykPressProfile;
  ColorLabel: ColorLabel;
  CropAspect: CropAspect;
  DemosaicAlgorithm: DemosaicAlgorithm;
  DevelopSection: DevelopSection;
  DisplayColorTarget: DisplayColorTarget;
  DodgeBurnMode: DodgeBurnMode;
  EngineMode: EngineMode;
  ExportFormat: ExportFormat;
  GenerativeMode: GenerativeMode;
  GenerativeTier: GenerativeTier;
  HealMode: HealMode;
  LiquifyToolMode: LiquifyToolMode;
  MaskKind: MaskKind;
  PanoramaProjection: PanoramaProjection;
  PhotoFlag: PhotoFlag;
  ProceduralBackdropStyle: ProceduralBackdropStyle;
  PromptRoute: PromptRoute;
  SelectionOp: SelectionOp;
  ShapeKind: ShapeKind;
  SkyPreset: SkyPreset;
  SmartBrushEffect: SmartBrushEffect;
  TonalRange: TonalRange;
  UprightMode: UprightMode;
  WatermarkPosition: WatermarkPosition;
  WaveformMode: WaveformMode;
}

export interface ActionStepAdjustTone {
  exposure: number;
  contrast: number;
  warmth: number;
  saturation: number;
}

export interface ActionStepApplyRecipe {
  recipe_id: string;
  intensity_pct: number;
}

export interface ActionStepResizeLongEdge {
  max_px: number;
}

export interface ActionStepSetWatermark {
  text: string;
  opacity: number;
}

export interface ActionStepToggleBlackAndWhite {
  enabled: boolean;
}

export interface ActiveEffectLayer {
  uid: string;
  effectId: string;
  enabled: boolean;
  intensity: number;
  posX: number;
  posY: number;
  scale: number;
  angleDeg: number;
  warmth: number;
  seed: number;
}

export interface ActiveFilterState {
  filterId: string | null;
  intensity: number;
}

export interface AdjustmentLayerParams {
  exposure: number;
  contrast: number;
  highlights: number;
  shadows: number;
  warmth: number;
  saturation: number;
  hueShiftDeg: number;
  gamma: number;
  blackAndWhite: boolean;
  invert: boolean;
}

export interface AiBodyPose {
  personIndex: number;
  keypoints: [number, number, number][];
  shoulderTiltDeg: number;
  headTiltDeg: number;
}

export interface AiFaceDetection {
  faceIndex: number;
  label: string;
  bbox: [number, number, number, number];
  confidence: number;
  leftEyeEar: number;
  rightEyeEar: number;
  eyesClosed: boolean;
  landmarks2d: [number, number][];
  leftIris: [number, number];
  rightIris: [number, number];
}

export interface AiModuleInfo {
  id: string;
  nameKey: string;
  descriptionKey: string;
  category: string;
  license: string;
  stage: number;
  filename: string;
  expectedSha256: string | null;
  installedSha256: string | null;
  expectedSizeMb: number;
  installedSizeBytes: number;
  status: AiModuleInstallState;
  enabled: boolean;
  installedPath: string | null;
  isBuiltinPack: boolean;
}

export interface AiModulesStatus {
  runtime: AiRuntimeStatus;
  modules: AiModuleInfo[];
  faceDetector: FaceDetectorStatus | null;
}

export interface AiPhotoAnalysisResult {
  photoHash: string;
  width: number;
  height: number;
  fromCache: boolean;
  providerUsed: AiExecutionProvider;
  inferenceMs: number;
  engineSource: string;
  faces: AiFaceDetection[];
  poses: AiBodyPose[];
  faceParsingPreviewUrl?: string | null;
  subjectMattePreviewUrl?: string | null;
  depthMapPreviewUrl?: string | null;
  activeModulesUsed: string[];
  warnings: string[];
  maskPackGzB64?: string | null;
}

export interface AiPortraitSettings {
  enabled: boolean;
  targetPersonIndex: number | null;
  childSafeMode: boolean;
  blemishRemove: number;
  protectFreckles: boolean;
  skinSmooth: number;
  preservePores: number;
  autoDodgeBurn: number;
  unifyFaceNeck: number;
  rednessReduce: number;
  shineRemove: number;
  glassesGlareRemove: number;
  eyeBrighten: number;
  eyeCatchlights: number;
  redVeinRemove: number;
  darkCirclesReduce: number;
  eyeSharpen: number;
  teethWhiten: number;
  lipEnhance: number;
  flyawayHairReduce: number;
  subtleMakeup: number;
}

export interface AiPostureClothesSettings {
  enabled: boolean;
  targetPersonIndex: number | null;
  childSafeMode: boolean;
  bgRepairEnabled: boolean;
  levelShoulders: number;
  straightenHead: number;
  waistSculpt: number;
  armsSculpt: number;
  hipsSculpt: number;
  heightStretch: number;
  jawlineSculpt: number;
  dewrinkleClothes: number;
  dewrinklePreserveLace: number;
}

export interface AiRuntimeStatus {
  workerRunning: boolean;
  workerPid: number | null;
  isolatedProcess: boolean;
  activeProvider: AiExecutionProvider;
  availableProviders: AiExecutionProvider[];
  ortVersion: string;
  modelsDir: string;
  cacheEntries: number;
  cacheSizeBytes: number;
  gpuDeviceName: string | null;
  gpuVramUsedMb: number | null;
  gpuVramTotalMb: number | null;
}

export interface AiSceneSettings {
  enabled: boolean;
  bokehStrength: number;
  focusDepthOffset: number;
  bokehSpecular: number;
  bgExposure: number;
  bgWarmth: number;
  bgSaturation: number;
  bgBackdropSmooth: number;
  bgReplacePreset: BgReplacePreset;
  bgReplaceCustomRgb: [number, number, number];
  bgReplaceCustomPath: string | null;
  bgReplaceFeather: number;
  bgEdgeShift: number;
  relightStrength: number;
  relightAngleDeg: number;
  relightWarmth: number;
  magicEraseStrokes: MagicEraseStroke[];
  nightRescueStrength: number;
  deblurStrength: number;
}

export interface AlbumRestoreSettings {
  corners: [[number, number], [number, number], [number, number], [number, number]];
  applyDewarp: boolean;
  rotateDeg: number;
  glareRemove: number;
  glareSensitivity: number;
  flatFieldLevel: number;
  dustScratchRemove: number;
  chemicalColorRestore: number;
  detailRestore: number;
  identityFidelity: number;
  colorizeBw: boolean;
  upscale2x: boolean;
}

export interface AppRecoveryState {
  recoveredFromUncleanExit: boolean;
  lastFolderPath: string | null;
  lastPhotoPath: string | null;
  restoredEditsCount: number;
  recoveredAtMs: number;
}

export interface BackdropCatalogEntry {
  id: string;
  name: string;
  category: string;
  style: ProceduralBackdropStyle;
  primaryRgb: [number, number, number];
  accentRgb: [number, number, number];
  seed: number;
  customPath: string | null;
}

export interface BackdropComposeSettings {
  style: ProceduralBackdropStyle;
  primaryRgb: [number, number, number];
  accentRgb: [number, number, number];
  seed: number;
  customPath: string | null;
  edgeDecontaminate: number;
  edgeFeatherPx: number;
  edgeShiftPx: number;
  harmonizeLight: number;
  rimLightWrap: number;
  virtualApertureF: number;
  groundShadow: number;
  bgScale: number;
  bgOffsetX: number;
  bgOffsetY: number;
  bgFlipH: boolean;
  bgRotationDeg: number;
}

export interface BatchExportFailure {
  path: string;
  error: string;
}

export interface BatchExportReport {
  outputDir: string;
  totalRequested: number;
  exportedCount: number;
  failedCount: number;
  totalBytes: number;
  elapsedMs: number;
  failures: BatchExportFailure[];
  fromEmbeddedPreview: string[];
}

export interface BatchSyncReport {
  totalRequested: number;
  syncedCount: number;
  failedCount: number;
  elapsedMs: number;
}

export interface BlendIfRange {
  enabled: boolean;
  shadowMin: number;
  shadowSoft: number;
  highlightSoft: number;
  highlightMax: number;
}

export interface BrushCatalogEntry {
  effect: SmartBrushEffect;
  category: string;
  defaultStrength: number;
  defaultRadius: number;
  defaultAutoMask: boolean;
}

export interface BurstGroup {
  groupId: number;
  bestPath: string;
  bestFilename: string;
  memberPaths: string[];
  bestSharpness: number;
}

export interface CameraProfileFile {
  name: string;
}

export interface CapabilityInfo {
  id: string;
  nameKey: string;
  category: string;
  requiresAi: boolean;
  installed: boolean;
  enabled: boolean;
  license: string;
  diskSizeMb: number;
}

export interface ChatLlmStatus {
  runtimeInstalled: boolean;
  serverRunning: boolean;
  activeModelId: string | null;
  activeModelName: string | null;
  backendLabel: string;
  gpuVramMb: number;
  recommendedModelId: string;
  modelsDir: string;
  models: ChatModelInfo[];
  styleMemory: UserStyleMemoryProfile;
}

export interface ChatModelInfo {
  id: string;
  name: string;
  filename: string;
  sizeGb: number;
  minVramGb: number;
  recommended: boolean;
  installed: boolean;
  installedPath: string | null;
  description: string;
}

export interface ChatProgress {
  percent: number;
  stepLabel: string;
  completedStep: string | null;
  stepIndex: number;
  totalSteps: number;
}

export interface ChatSendRequest {
  message: string;
  language: string;
  history: ChatTurnInput[];
}

export interface ChatStudioReply {
  reply: string;
  engineUsed: string;
  appliedActions: string[];
  diagnosticNotes: string[];
  offersBackdropPicker: boolean;
  suggestsGenAi: boolean;
  suggestsInstallLlm: boolean;
  undoToStep: number | null;
  frame: PreviewFrame | null;
  analysis: AiPhotoAnalysisResult | null;
  timelineState: TimelineState;
  undoToStepId: string | null;
}

export interface ChatTurnInput {
  role: string;
  content: string;
}

export interface ClientPicksImportResult {
  requestedPicks: number;
  matchedInSession: number;
  matchedPaths: string[];
  failedPaths: string[];
}

export interface ColorLookSummary {
  id: string;
  category: string;
  name: LocalizedText;
  tags: string;
  swatchA: [number, number, number];
  swatchB: [number, number, number];
  defaultIntensity: number;
}

export interface ColorMatchState {
  enabled: boolean;
  referencePath: string | null;
  referenceName: string | null;
  targetMeanLab: [number, number, number];
  targetStdLab: [number, number, number];
  strength: number;
  matchLuminance: boolean;
}

export interface ColorPipelineStatus {
  workingSpace: string;
  cmsEngine: string;
  target: DisplayColorTarget;
  monitorIccName: string;
  monitorIccPath: string | null;
  monitorCalibratedDetected: boolean;
}

export interface ColorWheel {
  hue: number;
  saturation: number;
  luminance: number;
}

export interface ColorWheels {
  shadows: ColorWheel;
  midtones: ColorWheel;
  highlights: ColorWheel;
}

export interface ComparePreview {
  path: string;
  filename: string;
  format: string;
  isRaw: boolean;
  width: number;
  height: number;
  dataUrl: string;
  exif: PhotoMetadata;
  culling: PhotoCullingState;
  hasEdits: boolean;
}

export interface CustomBrushPreset {
  id: string;
  name: string;
  effects: [SmartBrushEffect, number][];
  radius: number;
  hardness: number;
  autoMaskEdges: boolean;
}

export interface DenoiseSettings {
  enabled: boolean;
  luminance: number;
  chroma: number;
  detailPreserve: number;
  highPassSharpen: number;
}

export interface DiagnosticsReport {
  appVersion: string;
  stage: string;
  hardware: GpuEngineInfo;
  activeMode: EngineMode;
  activeProviderName: string;
  capabilities: CapabilityInfo[];
  dagSchedule: string[];
  detachedPanels: string[];
  colorStatus: ColorPipelineStatus;
  recoveryInfo: AppRecoveryState;
  recentFolders: RecentFolder[];
  dbJournalMode: string;
  aiRuntime: AiRuntimeStatus;
  catalogueFallback: string | null;
}

export interface DodgeBurnState {
  enabled: boolean;
  globalOpacity: number;
  strokes: DodgeBurnStroke[];
}

export interface DodgeBurnStroke {
  id: string;
  mode: DodgeBurnMode;
  range: TonalRange;
  points: [number, number][];
  radius: number;
  feather: number;
  flow: number;
}

export interface EdgeExpandSettings {
  enabled: boolean;
  topPct: number;
  bottomPct: number;
  leftPct: number;
  rightPct: number;
  blendFeather: number;
}

export interface ExportResult {
  outputPath: string;
  width: number;
  height: number;
  format: ExportFormat;
  iccProfileName: string;
  iccEmbedded: boolean;
  fileSizeBytes: number;
  exportMs: number;
}

export interface ExportSettings {
  outputPath: string;
  format: ExportFormat;
  jpegQuality: number;
  iccProfile: DisplayColorTarget;
  maxLongEdgePx: number | null;
  dpi: number;
  upscaleFactor: number;
  watermarkText: string | null;
  watermarkOpacity: number;
  watermarkLogoPath: string | null;
  watermarkPosition: WatermarkPosition;
  watermarkScale: number;
  preserveExif: boolean;
}

export interface FaceDetectorStatus {
  id: string;
  filename: string;
  installed: boolean;
  verified: boolean;
  installedPath: string | null;
}

export interface FiltersFxCatalog {
  filters: ColorLookSummary[];
  effects: FxOverlaySummary[];
}

export interface FiltersFxSettings {
  filter: ActiveFilterState;
  effects: ActiveEffectLayer[];
}

export interface FocusStackOptions {
  alignFrames: boolean;
  sharpnessRadius: number;
  blendSmoothness: number;
}

export interface FreezeStroke {
  id: string;
  points: [number, number][];
  radius: number;
  thaw: boolean;
}

export interface FreqSeparationSettings {
  enabled: boolean;
  lowSmooth: number;
  porePreserve: number;
  textureDetail: number;
  radius: number;
  skinOnly: boolean;
}

export interface FxOverlaySummary {
  id: string;
  category: string;
  name: LocalizedText;
  tags: string;
  swatchA: [number, number, number];
  swatchB: [number, number, number];
  defaultIntensity: number;
  defaultPosX: number;
  defaultPosY: number;
  defaultScale: number;
  defaultAngleDeg: number;
  defaultSeed: number;
  hasPosition: boolean;
  hasAngle: boolean;
}

export interface GenerativeRequest {
  mode: GenerativeMode;
  prompt: string;
  creativity: number;
  identityFidelity: number;
  seed: number;
  outpaintPct: [number, number, number, number];
  variations: number;
}

export interface GenerativeRunResponse {
  variations: GenerativeVariationSummary[];
  activeVariationId: string;
  layerId: string;
  layerState: LayersState;
  renderedFrame: PreviewFrame | null;
}

export interface GenerativeStatus {
  recommendedTier: GenerativeTier;
  detectedVramMb: number | null;
  sdRuntimeInstalled: boolean;
  modelsDir: string;
  packs: GenerativeTierStatus[];
}

export interface GenerativeTierStatus {
  id: string;
  name: string;
  tier: GenerativeTier;
  minVramMb: number;
  diskSizeMb: number;
  license: string;
  filename: string;
  installed: boolean;
  installedPath: string | null;
  sha256: string | null;
  tiledVaeEnabled: boolean;
  sequentialOffload: boolean;
}

export interface GenerativeVariationSummary {
  id: string;
  seed: number;
  label: string;
  backendUsed: string;
  previewDataUrl: string;
  width: number;
  height: number;
}

export interface GpuEngineInfo {
  adapterName: string;
  backend: string;
  deviceType: string;
  vendorId: number;
  driverInfo: string;
  gpuAccelerated: boolean;
  offlineVerified: boolean;
}

export interface GuidedUprightSettings {
  mode: UprightMode;
  guides: UprightGuideLine[];
  autoCrop: boolean;
}

export interface HdrMergeOptions {
  alignHandheld: boolean;
  deghostStrength: number;
  toneStrength: number;
  highlightProtect: number;
}

export interface HealCloneState {
  enabled: boolean;
  spots: HealSpot[];
}

export interface HealSpot {
  id: string;
  mode: HealMode;
  targetX: number;
  targetY: number;
  sourceX: number | null;
  sourceY: number | null;
  radius: number;
  feather: number;
  opacity: number;
}

export interface Histogram {
  bins: number;
  r: number[];
  g: number[];
  b: number[];
  luma: number[];
}

export interface HslBand {
  hue: number;
  saturation: number;
  luminance: number;
}

export interface HslMixer {
  red: HslBand;
  orange: HslBand;
  yellow: HslBand;
  green: HslBand;
  aqua: HslBand;
  blue: HslBand;
  purple: HslBand;
  magenta: HslBand;
}

export interface ImageMeta {
  id: string;
  filename: string;
  sourcePath: string | null;
  width: number;
  height: number;
  format: string;
  colorSpace: string;
  displayIccProfile: string;
  fileSizeBytes: number;
  exif: PhotoMetadata;
}

export interface LayerKindAdjustment {
  params: AdjustmentLayerParams;
}

export interface LayerKindGradientFill {
  start_rgba: [number, number, number, number];
  end_rgba: [number, number, number, number];
  angle_deg: number;
  radial: boolean;
}

export interface LayerKindGroup {
  collapsed: boolean;
}

export interface LayerKindPixel {
}

export interface LayerKindShape {
  shape: ShapeKind;
  x_norm: number;
  y_norm: number;
  w_norm: number;
  h_norm: number;
  fill_rgba: [number, number, number, number];
  stroke_rgba: [number, number, number, number];
  stroke_px: number;
}

export interface LayerKindSolidFill {
  rgba: [number, number, number, number];
}

export interface LayerKindText {
  text: string;
  x_norm: number;
  y_norm: number;
  font_scale: number;
  rgba: [number, number, number, number];
  shadow: boolean;
}

export interface LayerSummaryDto {
  id: string;
  name: string;
  kind: LayerKind;
  visible: boolean;
  locked: boolean;
  opacity: number;
  fill: number;
  blendMode: BlendMode;
  clipToBelow: boolean;
  blendIf: BlendIfRange;
  transform: LayerTransform;
  parentGroupId?: string | null;
  hasMask: boolean;
  maskInverted: boolean;
  maskEnabled: boolean;
  tileCount: number;
  memoryKb: number;
}

export interface LayerTransform {
  offsetX: number;
  offsetY: number;
  scaleX: number;
  scaleY: number;
  rotationDeg: number;
  skewX: number;
  skewY: number;
  flipH: boolean;
  flipV: boolean;
}

export interface LayerUpdatePatch {
  name?: string | null;
  visible?: boolean | null;
  locked?: boolean | null;
  opacity?: number | null;
  fill?: number | null;
  blendMode?: BlendMode | null;
  clipToBelow?: boolean | null;
  blendIf?: BlendIfRange | null;
  transform?: LayerTransform | null;
  maskEnabled?: boolean | null;
  maskInverted?: boolean | null;
  adjustmentParams?: AdjustmentLayerParams | null;
}

export interface LayersState {
  width: number;
  height: number;
  activeLayerId: string | null;
  layers: LayerSummaryDto[];
  brushStrokes: UniversalBrushStroke[];
  customBrushes: CustomBrushPreset[];
  selectionCoveragePct: number;
  showSelectionOverlay: boolean;
  renderedFrame: PreviewFrame | null;
}

export interface LiquifyStroke {
  id: string;
  mode: LiquifyToolMode;
  points: [number, number][];
  radius: number;
  strength: number;
}

export interface LlmDownloadProgress {
  modelId: string;
  stage: string;
  downloadedMb: number;
  totalMb: number;
  percent: number;
}

export interface LocalizedText {
  en: string;
  es: string;
  pl: string;
}

export interface LookupTableFile {
  title: string;
  size: number;
}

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

export interface MagicEraseStroke {
  id: string;
  points: [number, number][];
  radius: number;
}

export interface ManualLiquifyState {
  enabled: boolean;
  showFreezeOverlay: boolean;
  strokes: LiquifyStroke[];
  freezeStrokes: FreezeStroke[];
}

export interface ManualMask {
  id: string;
  name: string;
  kind: MaskKind;
  enabled: boolean;
  inverted: boolean;
  opacity: number;
  feather: number;
  strokes: MaskBrushStroke[];
  start: [number, number];
  end: [number, number];
  center: [number, number];
  radiusX: number;
  radiusY: number;
  targetRgb: [number, number, number];
  colorTolerance: number;
  lumaMin: number;
  lumaMax: number;
  adjustments: MaskLocalAdjustments;
}

export interface ManualMasksState {
  showOverlay: boolean;
  activeMaskId: string | null;
  masks: ManualMask[];
}

export interface MaskBrushStroke {
  points: [number, number][];
  radius: number;
  feather: number;
  opacity: number;
  erase: boolean;
  edgeAware: boolean;
}

export interface MaskCacheClearResult {
  runtime: AiRuntimeStatus;
  removedEntries: number;
}

export interface MaskLocalAdjustments {
  exposure: number;
  contrast: number;
  highlights: number;
  shadows: number;
  warmth: number;
  tint: number;
  saturation: number;
  clarity: number;
  skinSmooth: number;
}

export interface ModelNotice {
  tool: string;
  moduleId: string;
}

export interface ModuleVerifyResult {
  runtime: AiRuntimeStatus;
  verified: AiModuleInfo;
  modules: AiModuleInfo[];
}

export interface OneClickRecipe {
  id: string;
  category: string;
  childSafe: boolean;
  requiresAi: boolean;
  tag: string;
  accentGradient: string;
  name: LocalizedText;
  description: LocalizedText;
  adjustments: PreviewAdjustments;
  isCustom: boolean;
  changes: string[] | null;
  version: number;
}

export interface OpticsAutoMatch {
  matchedCamera: OpticsCameraSummary | null;
  matchedLens: OpticsLensSummary | null;
  detectedFocalMm: number | null;
  detectedApertureF: number | null;
  confidence: number;
}

export interface OpticsCameraSummary {
  id: string;
  maker: string;
  model: string;
  mount: string;
  cropFactor: number;
}

export interface OpticsCrop {
  rotationDeg: number;
  lensDistortion: number;
  verticalPerspective: number;
  horizontalPerspective: number;
  cropAspect: CropAspect;
  cropX: number;
  cropY: number;
  cropW: number;
  cropH: number;
}

export interface OpticsDbStats {
  cameraCount: number;
  lensCount: number;
  cameraMakers: string[];
  lensMakers: string[];
  dbSource: string;
}

export interface OpticsLensSummary {
  id: string;
  maker: string;
  model: string;
  mount: string;
  cropFactor: number;
  hasDistortion: boolean;
  hasTca: boolean;
  hasVignetting: boolean;
  minFocalMm: number;
  maxFocalMm: number;
}

export interface OpticsProfileSettings {
  enabled: boolean;
  autoDetectExif: boolean;
  selectedCameraId: string | null;
  selectedLensId: string | null;
  focalLengthOverrideMm: number | null;
  apertureOverrideF: number | null;
  distortionStrength: number;
  tcaEnabled: boolean;
  vignettingStrength: number;
  defringePurple: number;
  defringeGreen: number;
  autoScaleCorners: boolean;
  demosaicMode: DemosaicAlgorithm;
  rawHighlightRecovery: number;
  cameraProfile: CameraColorProfile;
  customDcpPath: string | null;
  customLutPath: string | null;
  customLutStrength: number;
}

export interface PanoramaOptions {
  projection: PanoramaProjection;
  matchExposure: boolean;
  featherPx: number;
}

export interface PathKindInfo {
  path: string;
  isDirectory: boolean;
  parentFolder: string | null;
}

export interface PhotoAnalysisResponse {
  analysis: AiPhotoAnalysisResult;
  runtime: AiRuntimeStatus;
  renderedFrame: PreviewFrame | null;
}

export interface PhotoCullingState {
  rating: number;
  flag: PhotoFlag;
  colorLabel: ColorLabel;
}

export interface PhotoMetadata {
  cameraMake: string | null;
  cameraModel: string | null;
  lensModel: string | null;
  iso: number | null;
  apertureF: number | null;
  shutterSpeed: string | null;
  focalLengthMm: number | null;
  capturedAt: string | null;
  orientation: number;
  artist: string | null;
  copyright: string | null;
  isRaw: boolean;
  bitDepth: number;
  inputIccProfile: string | null;
}

export interface PreviewAdjustments {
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
  toneCurves: ToneCurves;
  hsl: HslMixer;
  colorWheels: ColorWheels;
  optics: OpticsCrop;
  colorMatch: ColorMatchState;
  freqSep: FreqSeparationSettings;
  skinLab: SkinLabSettings;
  manualMasks: ManualMasksState;
  dodgeBurn: DodgeBurnState;
  healClone: HealCloneState;
  manualLiquify: ManualLiquifyState;
  denoise: DenoiseSettings;
  edgeExpand: EdgeExpandSettings;
  aiPortrait: AiPortraitSettings;
  aiPostureClothes: AiPostureClothesSettings;
  aiScene: AiSceneSettings;
  opticsProfile: OpticsProfileSettings;
  filtersFx: FiltersFxSettings;
}

export interface PreviewFrame {
  meta: ImageMeta;
  beforeDataUrl: string;
  afterDataUrl: string;
  histogram: Histogram;
  adjustments: PreviewAdjustments;
  culling: PhotoCullingState;
  compareSection: DevelopSection;
  renderMs: number;
  executedOnGpu: boolean;
  tilesDispatched: number;
  canUndo: boolean;
  canRedo: boolean;
  historyLabel: string;
  modelNotices: ModelNotice[];
  openNotices: string[];
}

export interface PromptClassification {
  route: PromptRoute;
  suggestedMode: GenerativeMode;
}

export interface PromptEditOutcome {
  prompt: string;
  recognized: boolean;
  needsAiAnalysis: boolean;
  appliedActions: string[];
  adjustments: PreviewAdjustments;
  autonomousMode: string | null;
  suggestedSceneId: string | null;
  diagnosticNotes: string[];
  offersBackdropPicker: boolean;
}

export interface PromptEditResult {
  result: PromptEditOutcome;
  frame: PreviewFrame | null;
  analysis: AiPhotoAnalysisResult | null;
  runtime: AiRuntimeStatus | null;
}

export interface ProofingGalleryResult {
  outputPath: string;
  photoCount: number;
  fileSizeBytes: number;
}

export interface PuppetPin {
  id: string;
  anchor: [number, number];
  target: [number, number];
  radius: number;
}

export interface PuppetWarpSettings {
  pins: PuppetPin[];
  stiffness: number;
}

export interface QuadDetection {
  corners: [[number, number], [number, number], [number, number], [number, number]];
  confidence: number;
  suggestedRotateDeg: number;
}

export interface RecentFolder {
  path: string;
  name: string;
}

export interface ScopeStats {
  avgIre: number;
  clippedHighlightsPct: number;
  crushedBlacksPct: number;
  skinLineAlignmentPct: number;
}

export interface ScopesRenderResult {
  waveformDataUrl: string;
  vectorscopeDataUrl: string;
  stats: ScopeStats;
}

export interface SelectionGeometryAll {
}

export interface SelectionGeometryClear {
}

export interface SelectionGeometryEllipse {
  cx: number;
  cy: number;
  rx: number;
  ry: number;
}

export interface SelectionGeometryLasso {
  points: [number, number][];
}

export interface SelectionGeometryMagicWand {
  nx: number;
  ny: number;
  tolerance: number;
  contiguous: boolean;
}

export interface SelectionGeometryRect {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

export interface SelectionGeometrySmartObject1Click {
  nx: number;
  ny: number;
  sensitivity: number;
}

export interface SemanticSearchHit {
  path: string;
  filename: string;
  score: number;
  matchedTags: string[];
}

export interface SessionFolderScan {
  folderPath: string;
  folderName: string;
  totalCount: number;
  rawCount: number;
  errorCount: number;
  scanMs: number;
  items: SessionPhotoEntry[];
  omittedCount: number;
}

export interface SessionPhotoEntry {
  path: string;
  filename: string;
  format: string;
  isRaw: boolean;
  fileSizeBytes: number;
  width: number;
  height: number;
  thumbnailDataUrl: string | null;
  exif: PhotoMetadata;
  culling: PhotoCullingState;
  hasEdits: boolean;
  error: string | null;
}

export interface SkinLabSettings {
  enabled: boolean;
  rednessReduce: number;
  jaundiceReduce: number;
  greenBounceFix: number;
  shineReduce: number;
  toneUnify: number;
  skinWarmth: number;
}

export interface SkyReplaceSettings {
  preset: SkyPreset;
  customSkyPath: string | null;
  horizonY: number;
  sceneRelight: number;
  waterReflection: number;
  edgeFeather: number;
  shiftX: number;
}

export interface SmartCullVerdict {
  path: string;
  filename: string;
  facesCount: number;
  blinkDetected: boolean;
  sharpnessScore: number;
  isSoftFocus: boolean;
  recommendedFlag: PhotoFlag;
}

export interface SoftProofPreview {
  previewDataUrl: string;
  report: SoftProofReport;
}

export interface SoftProofReport {
  profile: CmykPressProfile;
  outOfGamutPct: number;
  maxTacInkPct: number;
}

export interface StudioActionMacro {
  id: string;
  name: string;
  steps: ActionStep[];
}

export interface StyleTrainingReport {
  styleName: string;
  photosAnalyzed: number;
  avgLuma: number;
  avgContrast: number;
  warmthBias: number;
  tintBias: number;
  monochromeDetected: boolean;
  trainMs: number;
}

export interface StyleTrainingResult {
  report: StyleTrainingReport;
  recipe: OneClickRecipe;
  recipes: OneClickRecipe[];
}

export interface TetherSessionStatus {
  watchFolder: string;
  autoRecipeId: string | null;
  overlayGuide: string;
  active: boolean;
  shotsCaptured: number;
}

export interface TetheredCamera {
  name: string;
  manufacturer: string;
  transport: string;
  status: string;
}

export interface TimelineState {
  cursor: number;
  total: number;
  canUndo: boolean;
  canRedo: boolean;
  steps: TimelineStepRow[];
  renderedFrame: PreviewFrame | null;
}

export interface TimelineStepRow {
  id: string;
  index: number;
  label: string;
  category: string;
  enabled: boolean;
  active: boolean;
}

export interface ToneCurves {
  rgb: [number, number][];
  red: [number, number][];
  green: [number, number][];
  blue: [number, number][];
}

export interface UniversalBrushStroke {
  id: string;
  effect: SmartBrushEffect;
  points: [number, number, number][];
  radius: number;
  hardness: number;
  opacity: number;
  flow: number;
  strength: number;
  autoMaskEdges: boolean;
  colorRgba: [number, number, number, number];
  sourceOffset?: [number, number] | null;
  enabled: boolean;
}

export interface UprightGuideLine {
  start: [number, number];
  end: [number, number];
  vertical: boolean;
}

export interface UserStyleMemoryProfile {
  enabled: boolean;
  learnedPhotosCount: number;
  manualAdjustmentsCount: number;
  aiUndoneCount: number;
  avgExposure: number;
  avgContrast: number;
  avgHighlights: number;
  avgShadows: number;
  avgWarmth: number;
  avgTint: number;
  avgVibrance: number;
  avgClarity: number;
  avgVignette: number;
  avgSkinSmooth: number;
  avgPreservePores: number;
  avgEyeBrighten: number;
  avgTeethWhiten: number;
  avgDarkCircles: number;
  avgBokeh: number;
  avgRelight: number;
  toolUsage: [string, number][];
  dislikedActions: string[];
  lastLearnedPhotoKey: string | null;
}

export interface WhiteBalancePick {
  warmth: number;
  tint: number;
}

export interface WorkspacePreset {
  id: string;
  name: string;
  leftWidth: number;
  rightWidth: number;
  bottomHeight: number;
  leftCollapsed: boolean;
  rightCollapsed: boolean;
  bottomCollapsed: boolean;
  glassOpacity: number;
}

export type ActionStep =
  | ({ type: "apply_recipe" } & ActionStepApplyRecipe)
  | ({ type: "adjust_tone" } & ActionStepAdjustTone)
  | ({ type: "toggle_black_and_white" } & ActionStepToggleBlackAndWhite)
  | ({ type: "set_watermark" } & ActionStepSetWatermark)
  | ({ type: "resize_long_edge" } & ActionStepResizeLongEdge);

export type LayerKind =
  | ({ type: "pixel" } & LayerKindPixel)
  | ({ type: "adjustment" } & LayerKindAdjustment)
  | ({ type: "solid_fill" } & LayerKindSolidFill)
  | ({ type: "gradient_fill" } & LayerKindGradientFill)
  | ({ type: "text" } & LayerKindText)
  | ({ type: "shape" } & LayerKindShape)
  | ({ type: "group" } & LayerKindGroup);

export type SelectionGeometry =
  | ({ type: "rect" } & SelectionGeometryRect)
  | ({ type: "ellipse" } & SelectionGeometryEllipse)
  | ({ type: "lasso" } & SelectionGeometryLasso)
  | ({ type: "magic_wand" } & SelectionGeometryMagicWand)
  | ({ type: "smart_object1_click" } & SelectionGeometrySmartObject1Click)
  | ({ type: "all" } & SelectionGeometryAll)
  | ({ type: "clear" } & SelectionGeometryClear);

// Every record by its name.
export interface Records {
  ActionStepAdjustTone: ActionStepAdjustTone;
  ActionStepApplyRecipe: ActionStepApplyRecipe;
  ActionStepResizeLongEdge: ActionStepResizeLongEdge;
  ActionStepSetWatermark: ActionStepSetWatermark;
  ActionStepToggleBlackAndWhite: ActionStepToggleBlackAndWhite;
  ActiveEffectLayer: ActiveEffectLayer;
  ActiveFilterState: ActiveFilterState;
  AdjustmentLayerParams: AdjustmentLayerParams;
  AiBodyPose: AiBodyPose;
  AiFaceDetection: AiFaceDetection;
  AiModuleInfo: AiModuleInfo;
  AiModulesStatus: AiModulesStatus;
  AiPhotoAnalysisResult: AiPhotoAnalysisResult;
  AiPortraitSettings: AiPortraitSettings;
  AiPostureClothesSettings: AiPostureClothesSettings;
  AiRuntimeStatus: AiRuntimeStatus;
  AiSceneSettings: AiSceneSettings;
  AlbumRestoreSettings: AlbumRestoreSettings;
  AppRecoveryState: AppRecoveryState;
  BackdropCatalogEntry: BackdropCatalogEntry;
  BackdropComposeSettings: BackdropComposeSettings;
  BatchExportFailure: BatchExportFailure;
  BatchExportReport: BatchExportReport;
  BatchSyncReport: BatchSyncReport;
  BlendIfRange: BlendIfRange;
  BrushCatalogEntry: BrushCatalogEntry;
  BurstGroup: BurstGroup;
  CameraProfileFile: CameraProfileFile;
  CapabilityInfo: CapabilityInfo;
  ChatLlmStatus: ChatLlmStatus;
  ChatModelInfo: ChatModelInfo;
  ChatProgress: ChatProgress;
  ChatSendRequest: ChatSendRequest;
  ChatStudioReply: ChatStudioReply;
  ChatTurnInput: ChatTurnInput;
  ClientPicksImportResult: ClientPicksImportResult;
  ColorLookSummary: ColorLookSummary;
  ColorMatchState: ColorMatchState;
  ColorPipelineStatus: ColorPipelineStatus;
  ColorWheel: ColorWheel;
  ColorWheels: ColorWheels;
  ComparePreview: ComparePreview;
  CustomBrushPreset: CustomBrushPreset;
  DenoiseSettings: DenoiseSettings;
  DiagnosticsReport: DiagnosticsReport;
  DodgeBurnState: DodgeBurnState;
  DodgeBurnStroke: DodgeBurnStroke;
  EdgeExpandSettings: EdgeExpandSettings;
  ExportResult: ExportResult;
  ExportSettings: ExportSettings;
  FaceDetectorStatus: FaceDetectorStatus;
  FiltersFxCatalog: FiltersFxCatalog;
  FiltersFxSettings: FiltersFxSettings;
  FocusStackOptions: FocusStackOptions;
  FreezeStroke: FreezeStroke;
  FreqSeparationSettings: FreqSeparationSettings;
  FxOverlaySummary: FxOverlaySummary;
  GenerativeRequest: GenerativeRequest;
  GenerativeRunResponse: GenerativeRunResponse;
  GenerativeStatus: GenerativeStatus;
  GenerativeTierStatus: GenerativeTierStatus;
  GenerativeVariationSummary: GenerativeVariationSummary;
  GpuEngineInfo: GpuEngineInfo;
  GuidedUprightSettings: GuidedUprightSettings;
  HdrMergeOptions: HdrMergeOptions;
  HealCloneState: HealCloneState;
  HealSpot: HealSpot;
  Histogram: Histogram;
  HslBand: HslBand;
  HslMixer: HslMixer;
  ImageMeta: ImageMeta;
  LayerKindAdjustment: LayerKindAdjustment;
  LayerKindGradientFill: LayerKindGradientFill;
  LayerKindGroup: LayerKindGroup;
  LayerKindPixel: LayerKindPixel;
  LayerKindShape: LayerKindShape;
  LayerKindSolidFill: LayerKindSolidFill;
  LayerKindText: LayerKindText;
  LayerSummaryDto: LayerSummaryDto;
  LayerTransform: LayerTransform;
  LayerUpdatePatch: LayerUpdatePatch;
  LayersState: LayersState;
  LiquifyStroke: LiquifyStroke;
  LlmDownloadProgress: LlmDownloadProgress;
  LocalizedText: LocalizedText;
  LookupTableFile: LookupTableFile;
  LoupeView: LoupeView;
  MagicEraseStroke: MagicEraseStroke;
  ManualLiquifyState: ManualLiquifyState;
  ManualMask: ManualMask;
  ManualMasksState: ManualMasksState;
  MaskBrushStroke: MaskBrushStroke;
  MaskCacheClearResult: MaskCacheClearResult;
  MaskLocalAdjustments: MaskLocalAdjustments;
  ModelNotice: ModelNotice;
  ModuleVerifyResult: ModuleVerifyResult;
  OneClickRecipe: OneClickRecipe;
  OpticsAutoMatch: OpticsAutoMatch;
  OpticsCameraSummary: OpticsCameraSummary;
  OpticsCrop: OpticsCrop;
  OpticsDbStats: OpticsDbStats;
  OpticsLensSummary: OpticsLensSummary;
  OpticsProfileSettings: OpticsProfileSettings;
  PanoramaOptions: PanoramaOptions;
  PathKindInfo: PathKindInfo;
  PhotoAnalysisResponse: PhotoAnalysisResponse;
  PhotoCullingState: PhotoCullingState;
  PhotoMetadata: PhotoMetadata;
  PreviewAdjustments: PreviewAdjustments;
  PreviewFrame: PreviewFrame;
  PromptClassification: PromptClassification;
  PromptEditOutcome: PromptEditOutcome;
  PromptEditResult: PromptEditResult;
  ProofingGalleryResult: ProofingGalleryResult;
  PuppetPin: PuppetPin;
  PuppetWarpSettings: PuppetWarpSettings;
  QuadDetection: QuadDetection;
  RecentFolder: RecentFolder;
  ScopeStats: ScopeStats;
  ScopesRenderResult: ScopesRenderResult;
  SelectionGeometryAll: SelectionGeometryAll;
  SelectionGeometryClear: SelectionGeometryClear;
  SelectionGeometryEllipse: SelectionGeometryEllipse;
  SelectionGeometryLasso: SelectionGeometryLasso;
  SelectionGeometryMagicWand: SelectionGeometryMagicWand;
  SelectionGeometryRect: SelectionGeometryRect;
  SelectionGeometrySmartObject1Click: SelectionGeometrySmartObject1Click;
  SemanticSearchHit: SemanticSearchHit;
  SessionFolderScan: SessionFolderScan;
  SessionPhotoEntry: SessionPhotoEntry;
  SkinLabSettings: SkinLabSettings;
  SkyReplaceSettings: SkyReplaceSettings;
  SmartCullVerdict: SmartCullVerdict;
  SoftProofPreview: SoftProofPreview;
  SoftProofReport: SoftProofReport;
  StudioActionMacro: StudioActionMacro;
  StyleTrainingReport: StyleTrainingReport;
  StyleTrainingResult: StyleTrainingResult;
  TetherSessionStatus: TetherSessionStatus;
  TetheredCamera: TetheredCamera;
  TimelineState: TimelineState;
  TimelineStepRow: TimelineStepRow;
  ToneCurves: ToneCurves;
  UniversalBrushStroke: UniversalBrushStroke;
  UprightGuideLine: UprightGuideLine;
  UserStyleMemoryProfile: UserStyleMemoryProfile;
  WhiteBalancePick: WhiteBalancePick;
  WorkspacePreset: WorkspacePreset;
}

// The members a record may leave out when the page sends it: the studio reads their
// defaults.
export interface Omittable {
  ActionStepAdjustTone: never;
  ActionStepApplyRecipe: never;
  ActionStepResizeLongEdge: never;
  ActionStepSetWatermark: never;
  ActionStepToggleBlackAndWhite: never;
  ActiveEffectLayer: "uid" | "effectId" | "enabled" | "intensity" | "posX" | "posY" | "scale" | "angleDeg" | "warmth" | "seed";
  ActiveFilterState: "filterId" | "intensity";
  AdjustmentLayerParams: "exposure" | "contrast" | "highlights" | "shadows" | "warmth" | "saturation" | "hueShiftDeg" | "gamma" | "blackAndWhite" | "invert";
  AiBodyPose: never;
  AiFaceDetection: never;
  AiModuleInfo: "id" | "nameKey" | "descriptionKey" | "category" | "license" | "stage" | "filename" | "expectedSha256" | "installedSha256" | "expectedSizeMb" | "installedSizeBytes" | "status" | "enabled" | "installedPath" | "isBuiltinPack";
  AiModulesStatus: "runtime" | "modules" | "faceDetector";
  AiPhotoAnalysisResult: "faceParsingPreviewUrl" | "subjectMattePreviewUrl" | "depthMapPreviewUrl" | "maskPackGzB64";
  AiPortraitSettings: "enabled" | "targetPersonIndex" | "childSafeMode" | "blemishRemove" | "protectFreckles" | "skinSmooth" | "preservePores" | "autoDodgeBurn" | "unifyFaceNeck" | "rednessReduce" | "shineRemove" | "glassesGlareRemove" | "eyeBrighten" | "eyeCatchlights" | "redVeinRemove" | "darkCirclesReduce" | "eyeSharpen" | "teethWhiten" | "lipEnhance" | "flyawayHairReduce" | "subtleMakeup";
  AiPostureClothesSettings: "enabled" | "targetPersonIndex" | "childSafeMode" | "bgRepairEnabled" | "levelShoulders" | "straightenHead" | "waistSculpt" | "armsSculpt" | "hipsSculpt" | "heightStretch" | "jawlineSculpt" | "dewrinkleClothes" | "dewrinklePreserveLace";
  AiRuntimeStatus: "workerRunning" | "workerPid" | "isolatedProcess" | "activeProvider" | "availableProviders" | "ortVersion" | "modelsDir" | "cacheEntries" | "cacheSizeBytes" | "gpuDeviceName" | "gpuVramUsedMb" | "gpuVramTotalMb";
  AiSceneSettings: "enabled" | "bokehStrength" | "focusDepthOffset" | "bokehSpecular" | "bgExposure" | "bgWarmth" | "bgSaturation" | "bgBackdropSmooth" | "bgReplacePreset" | "bgReplaceCustomRgb" | "bgReplaceCustomPath" | "bgReplaceFeather" | "bgEdgeShift" | "relightStrength" | "relightAngleDeg" | "relightWarmth" | "magicEraseStrokes" | "nightRescueStrength" | "deblurStrength";
  AlbumRestoreSettings: "corners" | "applyDewarp" | "rotateDeg" | "glareRemove" | "glareSensitivity" | "flatFieldLevel" | "dustScratchRemove" | "chemicalColorRestore" | "detailRestore" | "identityFidelity" | "colorizeBw" | "upscale2x";
  AppRecoveryState: "recoveredFromUncleanExit" | "lastFolderPath" | "lastPhotoPath" | "restoredEditsCount" | "recoveredAtMs";
  BackdropCatalogEntry: "id" | "name" | "category" | "style" | "primaryRgb" | "accentRgb" | "seed" | "customPath";
  BackdropComposeSettings: "style" | "primaryRgb" | "accentRgb" | "seed" | "customPath" | "edgeDecontaminate" | "edgeFeatherPx" | "edgeShiftPx" | "harmonizeLight" | "rimLightWrap" | "virtualApertureF" | "groundShadow" | "bgScale" | "bgOffsetX" | "bgOffsetY" | "bgFlipH" | "bgRotationDeg";
  BatchExportFailure: "path" | "error";
  BatchExportReport: "outputDir" | "totalRequested" | "exportedCount" | "failedCount" | "totalBytes" | "elapsedMs" | "failures" | "fromEmbeddedPreview";
  BatchSyncReport: "totalRequested" | "syncedCount" | "failedCount" | "elapsedMs";
  BlendIfRange: "enabled" | "shadowMin" | "shadowSoft" | "highlightSoft" | "highlightMax";
  BrushCatalogEntry: "effect" | "category" | "defaultStrength" | "defaultRadius" | "defaultAutoMask";
  BurstGroup: "groupId" | "bestPath" | "bestFilename" | "memberPaths" | "bestSharpness";
  CameraProfileFile: "name";
  CapabilityInfo: "id" | "nameKey" | "category" | "requiresAi" | "installed" | "enabled" | "license" | "diskSizeMb";
  ChatLlmStatus: "runtimeInstalled" | "serverRunning" | "activeModelId" | "activeModelName" | "backendLabel" | "gpuVramMb" | "recommendedModelId" | "modelsDir" | "models" | "styleMemory";
  ChatModelInfo: "id" | "name" | "filename" | "sizeGb" | "minVramGb" | "recommended" | "installed" | "installedPath" | "description";
  ChatProgress: "percent" | "stepLabel" | "completedStep" | "stepIndex" | "totalSteps";
  ChatSendRequest: "history";
  ChatStudioReply: "reply" | "engineUsed" | "appliedActions" | "diagnosticNotes" | "offersBackdropPicker" | "suggestsGenAi" | "suggestsInstallLlm" | "undoToStep" | "frame" | "analysis" | "timelineState" | "undoToStepId";
  ChatTurnInput: never;
  ClientPicksImportResult: "requestedPicks" | "matchedInSession" | "matchedPaths" | "failedPaths";
  ColorLookSummary: "id" | "category" | "name" | "tags" | "swatchA" | "swatchB" | "defaultIntensity";
  ColorMatchState: "enabled" | "referencePath" | "referenceName" | "targetMeanLab" | "targetStdLab" | "strength" | "matchLuminance";
  ColorPipelineStatus: "workingSpace" | "cmsEngine" | "target" | "monitorIccName" | "monitorIccPath" | "monitorCalibratedDetected";
  ColorWheel: "hue" | "saturation" | "luminance";
  ColorWheels: "shadows" | "midtones" | "highlights";
  ComparePreview: "path" | "filename" | "format" | "isRaw" | "width" | "height" | "dataUrl" | "exif" | "culling" | "hasEdits";
  CustomBrushPreset: never;
  DenoiseSettings: "enabled" | "luminance" | "chroma" | "detailPreserve" | "highPassSharpen";
  DiagnosticsReport: "appVersion" | "stage" | "hardware" | "activeMode" | "activeProviderName" | "capabilities" | "dagSchedule" | "detachedPanels" | "colorStatus" | "recoveryInfo" | "recentFolders" | "dbJournalMode" | "aiRuntime" | "catalogueFallback";
  DodgeBurnState: "enabled" | "globalOpacity" | "strokes";
  DodgeBurnStroke: "id" | "mode" | "range" | "points" | "radius" | "feather" | "flow";
  EdgeExpandSettings: "enabled" | "topPct" | "bottomPct" | "leftPct" | "rightPct" | "blendFeather";
  ExportResult: "outputPath" | "width" | "height" | "format" | "iccProfileName" | "iccEmbedded" | "fileSizeBytes" | "exportMs";
  ExportSettings: "maxLongEdgePx" | "upscaleFactor" | "watermarkText" | "watermarkOpacity" | "watermarkLogoPath" | "watermarkPosition" | "watermarkScale" | "preserveExif";
  FaceDetectorStatus: "id" | "filename" | "installed" | "verified" | "installedPath";
  FiltersFxCatalog: "filters" | "effects";
  FiltersFxSettings: "filter" | "effects";
  FocusStackOptions: "alignFrames" | "sharpnessRadius" | "blendSmoothness";
  FreezeStroke: "id" | "points" | "radius" | "thaw";
  FreqSeparationSettings: "enabled" | "lowSmooth" | "porePreserve" | "textureDetail" | "radius" | "skinOnly";
  FxOverlaySummary: "id" | "category" | "name" | "tags" | "swatchA" | "swatchB" | "defaultIntensity" | "defaultPosX" | "defaultPosY" | "defaultScale" | "defaultAngleDeg" | "defaultSeed" | "hasPosition" | "hasAngle";
  GenerativeRequest: never;
  GenerativeRunResponse: "variations" | "activeVariationId" | "layerId" | "layerState" | "renderedFrame";
  GenerativeStatus: "recommendedTier" | "detectedVramMb" | "sdRuntimeInstalled" | "modelsDir" | "packs";
  GenerativeTierStatus: "id" | "name" | "tier" | "minVramMb" | "diskSizeMb" | "license" | "filename" | "installed" | "installedPath" | "sha256" | "tiledVaeEnabled" | "sequentialOffload";
  GenerativeVariationSummary: "id" | "seed" | "label" | "backendUsed" | "previewDataUrl" | "width" | "height";
  GpuEngineInfo: "adapterName" | "backend" | "deviceType" | "vendorId" | "driverInfo" | "gpuAccelerated" | "offlineVerified";
  GuidedUprightSettings: "mode" | "guides" | "autoCrop";
  HdrMergeOptions: "alignHandheld" | "deghostStrength" | "toneStrength" | "highlightProtect";
  HealCloneState: "enabled" | "spots";
  HealSpot: "id" | "mode" | "targetX" | "targetY" | "sourceX" | "sourceY" | "radius" | "feather" | "opacity";
  Histogram: "bins" | "r" | "g" | "b" | "luma";
  HslBand: "hue" | "saturation" | "luminance";
  HslMixer: "red" | "orange" | "yellow" | "green" | "aqua" | "blue" | "purple" | "magenta";
  ImageMeta: "id" | "filename" | "sourcePath" | "width" | "height" | "format" | "colorSpace" | "displayIccProfile" | "fileSizeBytes" | "exif";
  LayerKindAdjustment: never;
  LayerKindGradientFill: never;
  LayerKindGroup: never;
  LayerKindPixel: never;
  LayerKindShape: never;
  LayerKindSolidFill: never;
  LayerKindText: never;
  LayerSummaryDto: "parentGroupId";
  LayerTransform: "offsetX" | "offsetY" | "scaleX" | "scaleY" | "rotationDeg" | "skewX" | "skewY" | "flipH" | "flipV";
  LayerUpdatePatch: "name" | "visible" | "locked" | "opacity" | "fill" | "blendMode" | "clipToBelow" | "blendIf" | "transform" | "maskEnabled" | "maskInverted" | "adjustmentParams";
  LayersState: "width" | "height" | "activeLayerId" | "layers" | "brushStrokes" | "customBrushes" | "selectionCoveragePct" | "showSelectionOverlay" | "renderedFrame";
  LiquifyStroke: "id" | "mode" | "points" | "radius" | "strength";
  LlmDownloadProgress: "modelId" | "stage" | "downloadedMb" | "totalMb" | "percent";
  LocalizedText: never;
  LookupTableFile: "title" | "size";
  LoupeView: "path" | "fullWidth" | "fullHeight" | "cropX" | "cropY" | "cropWidth" | "cropHeight" | "beforeDataUrl" | "afterDataUrl" | "renderMs";
  MagicEraseStroke: "id" | "points" | "radius";
  ManualLiquifyState: "enabled" | "showFreezeOverlay" | "strokes" | "freezeStrokes";
  ManualMask: "id" | "name" | "kind" | "enabled" | "inverted" | "opacity" | "feather" | "strokes" | "start" | "end" | "center" | "radiusX" | "radiusY" | "targetRgb" | "colorTolerance" | "lumaMin" | "lumaMax" | "adjustments";
  ManualMasksState: "showOverlay" | "activeMaskId" | "masks";
  MaskBrushStroke: "points" | "radius" | "feather" | "opacity" | "erase" | "edgeAware";
  MaskCacheClearResult: "runtime" | "removedEntries";
  MaskLocalAdjustments: "exposure" | "contrast" | "highlights" | "shadows" | "warmth" | "tint" | "saturation" | "clarity" | "skinSmooth";
  ModelNotice: "tool" | "moduleId";
  ModuleVerifyResult: "runtime" | "verified" | "modules";
  OneClickRecipe: "childSafe" | "requiresAi" | "tag" | "accentGradient" | "isCustom" | "changes" | "version";
  OpticsAutoMatch: "matchedCamera" | "matchedLens" | "detectedFocalMm" | "detectedApertureF" | "confidence";
  OpticsCameraSummary: "id" | "maker" | "model" | "mount" | "cropFactor";
  OpticsCrop: "rotationDeg" | "lensDistortion" | "verticalPerspective" | "horizontalPerspective" | "cropAspect" | "cropX" | "cropY" | "cropW" | "cropH";
  OpticsDbStats: "cameraCount" | "lensCount" | "cameraMakers" | "lensMakers" | "dbSource";
  OpticsLensSummary: "id" | "maker" | "model" | "mount" | "cropFactor" | "hasDistortion" | "hasTca" | "hasVignetting" | "minFocalMm" | "maxFocalMm";
  OpticsProfileSettings: "enabled" | "autoDetectExif" | "selectedCameraId" | "selectedLensId" | "focalLengthOverrideMm" | "apertureOverrideF" | "distortionStrength" | "tcaEnabled" | "vignettingStrength" | "defringePurple" | "defringeGreen" | "autoScaleCorners" | "demosaicMode" | "rawHighlightRecovery" | "cameraProfile" | "customDcpPath" | "customLutPath" | "customLutStrength";
  PanoramaOptions: "projection" | "matchExposure" | "featherPx";
  PathKindInfo: "path" | "isDirectory" | "parentFolder";
  PhotoAnalysisResponse: "analysis" | "runtime" | "renderedFrame";
  PhotoCullingState: never;
  PhotoMetadata: "cameraMake" | "cameraModel" | "lensModel" | "iso" | "apertureF" | "shutterSpeed" | "focalLengthMm" | "capturedAt" | "orientation" | "artist" | "copyright" | "isRaw" | "bitDepth" | "inputIccProfile";
  PreviewAdjustments: "exposure" | "warmth" | "tint" | "contrast" | "highlights" | "shadows" | "whites" | "blacks" | "vibrance" | "saturation" | "clarity" | "texture" | "dehaze" | "vignette" | "grain" | "blackAndWhite" | "toneCurves" | "hsl" | "colorWheels" | "optics" | "colorMatch" | "freqSep" | "skinLab" | "manualMasks" | "dodgeBurn" | "healClone" | "manualLiquify" | "denoise" | "edgeExpand" | "aiPortrait" | "aiPostureClothes" | "aiScene" | "opticsProfile" | "filtersFx";
  PreviewFrame: "meta" | "beforeDataUrl" | "afterDataUrl" | "histogram" | "adjustments" | "culling" | "compareSection" | "renderMs" | "executedOnGpu" | "tilesDispatched" | "canUndo" | "canRedo" | "historyLabel" | "modelNotices" | "openNotices";
  PromptClassification: "route" | "suggestedMode";
  PromptEditOutcome: "prompt" | "recognized" | "needsAiAnalysis" | "appliedActions" | "adjustments" | "autonomousMode" | "suggestedSceneId" | "diagnosticNotes" | "offersBackdropPicker";
  PromptEditResult: "result" | "frame" | "analysis" | "runtime";
  ProofingGalleryResult: "outputPath" | "photoCount" | "fileSizeBytes";
  PuppetPin: never;
  PuppetWarpSettings: "pins" | "stiffness";
  QuadDetection: "corners" | "confidence" | "suggestedRotateDeg";
  RecentFolder: "path" | "name";
  ScopeStats: "avgIre" | "clippedHighlightsPct" | "crushedBlacksPct" | "skinLineAlignmentPct";
  ScopesRenderResult: "waveformDataUrl" | "vectorscopeDataUrl" | "stats";
  SelectionGeometryAll: never;
  SelectionGeometryClear: never;
  SelectionGeometryEllipse: never;
  SelectionGeometryLasso: never;
  SelectionGeometryMagicWand: never;
  SelectionGeometryRect: never;
  SelectionGeometrySmartObject1Click: never;
  SemanticSearchHit: "path" | "filename" | "score" | "matchedTags";
  SessionFolderScan: "folderPath" | "folderName" | "totalCount" | "rawCount" | "errorCount" | "scanMs" | "items" | "omittedCount";
  SessionPhotoEntry: "path" | "filename" | "format" | "isRaw" | "fileSizeBytes" | "width" | "height" | "thumbnailDataUrl" | "exif" | "culling" | "hasEdits" | "error";
  SkinLabSettings: "enabled" | "rednessReduce" | "jaundiceReduce" | "greenBounceFix" | "shineReduce" | "toneUnify" | "skinWarmth";
  SkyReplaceSettings: "preset" | "customSkyPath" | "horizonY" | "sceneRelight" | "waterReflection" | "edgeFeather" | "shiftX";
  SmartCullVerdict: "path" | "filename" | "facesCount" | "blinkDetected" | "sharpnessScore" | "isSoftFocus" | "recommendedFlag";
  SoftProofPreview: "previewDataUrl" | "report";
  SoftProofReport: "profile" | "outOfGamutPct" | "maxTacInkPct";
  StudioActionMacro: never;
  StyleTrainingReport: "styleName" | "photosAnalyzed" | "avgLuma" | "avgContrast" | "warmthBias" | "tintBias" | "monochromeDetected" | "trainMs";
  StyleTrainingResult: never;
  TetherSessionStatus: "watchFolder" | "autoRecipeId" | "overlayGuide" | "active" | "shotsCaptured";
  TetheredCamera: "name" | "manufacturer" | "transport" | "status";
  TimelineState: "cursor" | "total" | "canUndo" | "canRedo" | "steps" | "renderedFrame";
  TimelineStepRow: "id" | "index" | "label" | "category" | "enabled" | "active";
  ToneCurves: "rgb" | "red" | "green" | "blue";
  UniversalBrushStroke: "sourceOffset";
  UprightGuideLine: never;
  UserStyleMemoryProfile: "enabled" | "learnedPhotosCount" | "manualAdjustmentsCount" | "aiUndoneCount" | "avgExposure" | "avgContrast" | "avgHighlights" | "avgShadows" | "avgWarmth" | "avgTint" | "avgVibrance" | "avgClarity" | "avgVignette" | "avgSkinSmooth" | "avgPreservePores" | "avgEyeBrighten" | "avgTeethWhiten" | "avgDarkCircles" | "avgBokeh" | "avgRelight" | "toolUsage" | "dislikedActions" | "lastLearnedPhotoKey";
  WhiteBalancePick: "warmth" | "tint";
  WorkspacePreset: never;
}

export type RecordName = keyof Records;
// A record as the page sends it.
export type Sent<N extends RecordName> = Omit<Records[N], Omittable[N]> &
  Partial<Pick<Records[N], Omittable[N] & keyof Records[N]>>;

export type DefaultedRecord =
  | "PreviewAdjustments"
  | "ToneCurves"
  | "HslMixer"
  | "HslBand"
  | "ColorWheels"
  | "ColorWheel"
  | "OpticsCrop"
  | "ColorMatchState"
  | "FreqSeparationSettings"
  | "SkinLabSettings"
  | "ManualMasksState"
  | "ManualMask"
  | "MaskLocalAdjustments"
  | "MaskBrushStroke"
  | "DodgeBurnStroke"
  | "HealSpot"
  | "LiquifyStroke"
  | "DodgeBurnState"
  | "HealCloneState"
  | "ManualLiquifyState"
  | "DenoiseSettings"
  | "EdgeExpandSettings"
  | "AiPortraitSettings"
  | "AiPostureClothesSettings"
  | "AiSceneSettings"
  | "OpticsProfileSettings"
  | "FiltersFxSettings"
  | "ActiveFilterState"
  | "ActiveEffectLayer"
  | "LayerSummaryDto"
  | "LayerTransform"
  | "AdjustmentLayerParams"
  | "UniversalBrushStroke"
  | "GenerativeRequest"
  | "SelectionGeometryMagicWand"
  | "ExportSettings"
  | "AlbumRestoreSettings"
  | "BackdropComposeSettings"
  | "SkyReplaceSettings"
  | "HdrMergeOptions"
  | "PanoramaOptions"
  | "FocusStackOptions"
  | "PreviewFrame"
  | "ImageMeta"
  | "PhotoMetadata"
  | "Histogram"
  | "SessionPhotoEntry"
  | "SessionFolderScan"
  | "DiagnosticsReport"
  | "TimelineState"
  | "TimelineStepRow"
  | "LayersState"
  | "OneClickRecipe"
  | "UserStyleMemoryProfile"
  | "ChatLlmStatus";
export type Defaulted = { [N in DefaultedRecord]: Records[N] };

const DEFAULT_VALUES: Defaulted = {
  PreviewAdjustments: {
  "exposure": 0.0,
  "warmth": 0.0,
  "tint": 0.0,
  "contrast": 0.0,
  "highlights": 0.0,
  "shadows": 0.0,
  "whites": 0.0,
  "blacks": 0.0,
  "vibrance": 0.0,
  "saturation": 0.0,
  "clarity": 0.0,
  "texture": 0.0,
  "dehaze": 0.0,
  "vignette": 0.0,
  "grain": 0.0,
  "blackAndWhite": false,
  "toneCurves": {
    "rgb": [
      [
        0.0,
        0.0
      ],
      [
        1.0,
        1.0
      ]
    ],
    "red": [
      [
        0.0,
        0.0
      ],
      [
        1.0,
        1.0
      ]
    ],
    "green": [
      [
        0.0,
        0.0
      ],
      [
        1.0,
        1.0
      ]
    ],
    "blue": [
      [
        0.0,
        0.0
      ],
      [
        1.0,
        1.0
      ]
    ]
  },
  "hsl": {
    "red": {
      "hue": 0.0,
      "saturation": 0.0,
      "luminance": 0.0
    },
    "orange": {
      "hue": 0.0,
      "saturation": 0.0,
      "luminance": 0.0
    },
    "yellow": {
      "hue": 0.0,
      "saturation": 0.0,
      "luminance": 0.0
    },
    "green": {
      "hue": 0.0,
      "saturation": 0.0,
      "luminance": 0.0
    },
    "aqua": {
      "hue": 0.0,
      "saturation": 0.0,
      "luminance": 0.0
    },
    "blue": {
      "hue": 0.0,
      "saturation": 0.0,
      "luminance": 0.0
    },
    "purple": {
      "hue": 0.0,
      "saturation": 0.0,
      "luminance": 0.0
    },
    "magenta": {
      "hue": 0.0,
      "saturation": 0.0,
      "luminance": 0.0
    }
  },
  "colorWheels": {
    "shadows": {
      "hue": 0.0,
      "saturation": 0.0,
      "luminance": 0.0
    },
    "midtones": {
      "hue": 0.0,
      "saturation": 0.0,
      "luminance": 0.0
    },
    "highlights": {
      "hue": 0.0,
      "saturation": 0.0,
      "luminance": 0.0
    }
  },
  "optics": {
    "rotationDeg": 0.0,
    "lensDistortion": 0.0,
    "verticalPerspective": 0.0,
    "horizontalPerspective": 0.0,
    "cropAspect": "original",
    "cropX": 0.0,
    "cropY": 0.0,
    "cropW": 1.0,
    "cropH": 1.0
  },
  "colorMatch": {
    "enabled": false,
    "referencePath": null,
    "referenceName": null,
    "targetMeanLab": [
      50.0,
      0.0,
      0.0
    ],
    "targetStdLab": [
      20.0,
      10.0,
      10.0
    ],
    "strength": 0.0,
    "matchLuminance": true
  },
  "freqSep": {
    "enabled": false,
    "lowSmooth": 0.0,
    "porePreserve": 82.0,
    "textureDetail": 0.0,
    "radius": 6.0,
    "skinOnly": true
  },
  "skinLab": {
    "enabled": false,
    "rednessReduce": 0.0,
    "jaundiceReduce": 0.0,
    "greenBounceFix": 0.0,
    "shineReduce": 0.0,
    "toneUnify": 0.0,
    "skinWarmth": 0.0
  },
  "manualMasks": {
    "showOverlay": false,
    "activeMaskId": null,
    "masks": []
  },
  "dodgeBurn": {
    "enabled": true,
    "globalOpacity": 100.0,
    "strokes": []
  },
  "healClone": {
    "enabled": true,
    "spots": []
  },
  "manualLiquify": {
    "enabled": true,
    "showFreezeOverlay": false,
    "strokes": [],
    "freezeStrokes": []
  },
  "denoise": {
    "enabled": false,
    "luminance": 0.0,
    "chroma": 0.0,
    "detailPreserve": 65.0,
    "highPassSharpen": 0.0
  },
  "edgeExpand": {
    "enabled": false,
    "topPct": 0.0,
    "bottomPct": 0.0,
    "leftPct": 0.0,
    "rightPct": 0.0,
    "blendFeather": 50.0
  },
  "aiPortrait": {
    "enabled": false,
    "targetPersonIndex": null,
    "childSafeMode": false,
    "blemishRemove": 0.0,
    "protectFreckles": true,
    "skinSmooth": 0.0,
    "preservePores": 82.0,
    "autoDodgeBurn": 0.0,
    "unifyFaceNeck": 0.0,
    "rednessReduce": 0.0,
    "shineRemove": 0.0,
    "glassesGlareRemove": 0.0,
    "eyeBrighten": 0.0,
    "eyeCatchlights": 0.0,
    "redVeinRemove": 0.0,
    "darkCirclesReduce": 0.0,
    "eyeSharpen": 0.0,
    "teethWhiten": 0.0,
    "lipEnhance": 0.0,
    "flyawayHairReduce": 0.0,
    "subtleMakeup": 0.0
  },
  "aiPostureClothes": {
    "enabled": false,
    "targetPersonIndex": null,
    "childSafeMode": false,
    "bgRepairEnabled": true,
    "levelShoulders": 0.0,
    "straightenHead": 0.0,
    "waistSculpt": 0.0,
    "armsSculpt": 0.0,
    "hipsSculpt": 0.0,
    "heightStretch": 0.0,
    "jawlineSculpt": 0.0,
    "dewrinkleClothes": 0.0,
    "dewrinklePreserveLace": 84.0
  },
  "aiScene": {
    "enabled": false,
    "bokehStrength": 0.0,
    "focusDepthOffset": 0.0,
    "bokehSpecular": 38.0,
    "bgExposure": 0.0,
    "bgWarmth": 0.0,
    "bgSaturation": 0.0,
    "bgBackdropSmooth": 0.0,
    "bgReplacePreset": "none",
    "bgReplaceCustomRgb": [
      12,
      12,
      12
    ],
    "bgReplaceCustomPath": null,
    "bgReplaceFeather": 55.0,
    "bgEdgeShift": 0.0,
    "relightStrength": 0.0,
    "relightAngleDeg": -35.0,
    "relightWarmth": 12.0,
    "magicEraseStrokes": [],
    "nightRescueStrength": 0.0,
    "deblurStrength": 0.0
  },
  "opticsProfile": {
    "enabled": false,
    "autoDetectExif": true,
    "selectedCameraId": null,
    "selectedLensId": null,
    "focalLengthOverrideMm": null,
    "apertureOverrideF": null,
    "distortionStrength": 100.0,
    "tcaEnabled": true,
    "vignettingStrength": 100.0,
    "defringePurple": 0.0,
    "defringeGreen": 0.0,
    "autoScaleCorners": true,
    "demosaicMode": "auto",
    "rawHighlightRecovery": 0.0,
    "cameraProfile": "standard",
    "customDcpPath": null,
    "customLutPath": null,
    "customLutStrength": 100.0
  },
  "filtersFx": {
    "filter": {
      "filterId": null,
      "intensity": 85.0
    },
    "effects": []
  }
},
  ToneCurves: {
  "rgb": [
    [
      0.0,
      0.0
    ],
    [
      1.0,
      1.0
    ]
  ],
  "red": [
    [
      0.0,
      0.0
    ],
    [
      1.0,
      1.0
    ]
  ],
  "green": [
    [
      0.0,
      0.0
    ],
    [
      1.0,
      1.0
    ]
  ],
  "blue": [
    [
      0.0,
      0.0
    ],
    [
      1.0,
      1.0
    ]
  ]
},
  HslMixer: {
  "red": {
    "hue": 0.0,
    "saturation": 0.0,
    "luminance": 0.0
  },
  "orange": {
    "hue": 0.0,
    "saturation": 0.0,
    "luminance": 0.0
  },
  "yellow": {
    "hue": 0.0,
    "saturation": 0.0,
    "luminance": 0.0
  },
  "green": {
    "hue": 0.0,
    "saturation": 0.0,
    "luminance": 0.0
  },
  "aqua": {
    "hue": 0.0,
    "saturation": 0.0,
    "luminance": 0.0
  },
  "blue": {
    "hue": 0.0,
    "saturation": 0.0,
    "luminance": 0.0
  },
  "purple": {
    "hue": 0.0,
    "saturation": 0.0,
    "luminance": 0.0
  },
  "magenta": {
    "hue": 0.0,
    "saturation": 0.0,
    "luminance": 0.0
  }
},
  HslBand: {
  "hue": 0.0,
  "saturation": 0.0,
  "luminance": 0.0
},
  ColorWheels: {
  "shadows": {
    "hue": 0.0,
    "saturation": 0.0,
    "luminance": 0.0
  },
  "midtones": {
    "hue": 0.0,
    "saturation": 0.0,
    "luminance": 0.0
  },
  "highlights": {
    "hue": 0.0,
    "saturation": 0.0,
    "luminance": 0.0
  }
},
  ColorWheel: {
  "hue": 0.0,
  "saturation": 0.0,
  "luminance": 0.0
},
  OpticsCrop: {
  "rotationDeg": 0.0,
  "lensDistortion": 0.0,
  "verticalPerspective": 0.0,
  "horizontalPerspective": 0.0,
  "cropAspect": "original",
  "cropX": 0.0,
  "cropY": 0.0,
  "cropW": 1.0,
  "cropH": 1.0
},
  ColorMatchState: {
  "enabled": false,
  "referencePath": null,
  "referenceName": null,
  "targetMeanLab": [
    50.0,
    0.0,
    0.0
  ],
  "targetStdLab": [
    20.0,
    10.0,
    10.0
  ],
  "strength": 0.0,
  "matchLuminance": true
},
  FreqSeparationSettings: {
  "enabled": false,
  "lowSmooth": 0.0,
  "porePreserve": 82.0,
  "textureDetail": 0.0,
  "radius": 6.0,
  "skinOnly": true
},
  SkinLabSettings: {
  "enabled": false,
  "rednessReduce": 0.0,
  "jaundiceReduce": 0.0,
  "greenBounceFix": 0.0,
  "shineReduce": 0.0,
  "toneUnify": 0.0,
  "skinWarmth": 0.0
},
  ManualMasksState: {
  "showOverlay": false,
  "activeMaskId": null,
  "masks": []
},
  ManualMask: {
  "id": "mask-1",
  "name": "Mask 1",
  "kind": "brush",
  "enabled": true,
  "inverted": false,
  "opacity": 100.0,
  "feather": 45.0,
  "strokes": [],
  "start": [
    0.5,
    0.15
  ],
  "end": [
    0.5,
    0.75
  ],
  "center": [
    0.5,
    0.5
  ],
  "radiusX": 0.28,
  "radiusY": 0.34,
  "targetRgb": [
    0.8,
    0.62,
    0.5
  ],
  "colorTolerance": 26.0,
  "lumaMin": 0.0,
  "lumaMax": 0.45,
  "adjustments": {
    "exposure": 0.0,
    "contrast": 0.0,
    "highlights": 0.0,
    "shadows": 0.0,
    "warmth": 0.0,
    "tint": 0.0,
    "saturation": 0.0,
    "clarity": 0.0,
    "skinSmooth": 0.0
  }
},
  MaskLocalAdjustments: {
  "exposure": 0.0,
  "contrast": 0.0,
  "highlights": 0.0,
  "shadows": 0.0,
  "warmth": 0.0,
  "tint": 0.0,
  "saturation": 0.0,
  "clarity": 0.0,
  "skinSmooth": 0.0
},
  MaskBrushStroke: {
  "points": [],
  "radius": 0.06,
  "feather": 0.65,
  "opacity": 0.85,
  "erase": false,
  "edgeAware": true
},
  DodgeBurnStroke: {
  "id": "db-1",
  "mode": "dodge",
  "range": "midtones",
  "points": [],
  "radius": 0.04,
  "feather": 0.75,
  "flow": 22.0
},
  HealSpot: {
  "id": "heal-1",
  "mode": "heal",
  "targetX": 0.5,
  "targetY": 0.5,
  "sourceX": null,
  "sourceY": null,
  "radius": 0.025,
  "feather": 0.55,
  "opacity": 100.0
},
  LiquifyStroke: {
  "id": "liq-1",
  "mode": "push",
  "points": [],
  "radius": 0.08,
  "strength": 45.0
},
  DodgeBurnState: {
  "enabled": true,
  "globalOpacity": 100.0,
  "strokes": []
},
  HealCloneState: {
  "enabled": true,
  "spots": []
},
  ManualLiquifyState: {
  "enabled": true,
  "showFreezeOverlay": false,
  "strokes": [],
  "freezeStrokes": []
},
  DenoiseSettings: {
  "enabled": false,
  "luminance": 0.0,
  "chroma": 0.0,
  "detailPreserve": 65.0,
  "highPassSharpen": 0.0
},
  EdgeExpandSettings: {
  "enabled": false,
  "topPct": 0.0,
  "bottomPct": 0.0,
  "leftPct": 0.0,
  "rightPct": 0.0,
  "blendFeather": 50.0
},
  AiPortraitSettings: {
  "enabled": false,
  "targetPersonIndex": null,
  "childSafeMode": false,
  "blemishRemove": 0.0,
  "protectFreckles": true,
  "skinSmooth": 0.0,
  "preservePores": 82.0,
  "autoDodgeBurn": 0.0,
  "unifyFaceNeck": 0.0,
  "rednessReduce": 0.0,
  "shineRemove": 0.0,
  "glassesGlareRemove": 0.0,
  "eyeBrighten": 0.0,
  "eyeCatchlights": 0.0,
  "redVeinRemove": 0.0,
  "darkCirclesReduce": 0.0,
  "eyeSharpen": 0.0,
  "teethWhiten": 0.0,
  "lipEnhance": 0.0,
  "flyawayHairReduce": 0.0,
  "subtleMakeup": 0.0
},
  AiPostureClothesSettings: {
  "enabled": false,
  "targetPersonIndex": null,
  "childSafeMode": false,
  "bgRepairEnabled": true,
  "levelShoulders": 0.0,
  "straightenHead": 0.0,
  "waistSculpt": 0.0,
  "armsSculpt": 0.0,
  "hipsSculpt": 0.0,
  "heightStretch": 0.0,
  "jawlineSculpt": 0.0,
  "dewrinkleClothes": 0.0,
  "dewrinklePreserveLace": 84.0
},
  AiSceneSettings: {
  "enabled": false,
  "bokehStrength": 0.0,
  "focusDepthOffset": 0.0,
  "bokehSpecular": 38.0,
  "bgExposure": 0.0,
  "bgWarmth": 0.0,
  "bgSaturation": 0.0,
  "bgBackdropSmooth": 0.0,
  "bgReplacePreset": "none",
  "bgReplaceCustomRgb": [
    12,
    12,
    12
  ],
  "bgReplaceCustomPath": null,
  "bgReplaceFeather": 55.0,
  "bgEdgeShift": 0.0,
  "relightStrength": 0.0,
  "relightAngleDeg": -35.0,
  "relightWarmth": 12.0,
  "magicEraseStrokes": [],
  "nightRescueStrength": 0.0,
  "deblurStrength": 0.0
},
  OpticsProfileSettings: {
  "enabled": false,
  "autoDetectExif": true,
  "selectedCameraId": null,
  "selectedLensId": null,
  "focalLengthOverrideMm": null,
  "apertureOverrideF": null,
  "distortionStrength": 100.0,
  "tcaEnabled": true,
  "vignettingStrength": 100.0,
  "defringePurple": 0.0,
  "defringeGreen": 0.0,
  "autoScaleCorners": true,
  "demosaicMode": "auto",
  "rawHighlightRecovery": 0.0,
  "cameraProfile": "standard",
  "customDcpPath": null,
  "customLutPath": null,
  "customLutStrength": 100.0
},
  FiltersFxSettings: {
  "filter": {
    "filterId": null,
    "intensity": 85.0
  },
  "effects": []
},
  ActiveFilterState: {
  "filterId": null,
  "intensity": 85.0
},
  ActiveEffectLayer: {
  "uid": "fx-1",
  "effectId": "",
  "enabled": true,
  "intensity": 75.0,
  "posX": 0.2,
  "posY": 0.15,
  "scale": 1.0,
  "angleDeg": 0.0,
  "warmth": 0.0,
  "seed": 42
},
  LayerSummaryDto: {
  "id": "",
  "name": "",
  "kind": {
    "type": "pixel"
  },
  "visible": true,
  "locked": false,
  "opacity": 100.0,
  "fill": 100.0,
  "blendMode": "normal",
  "clipToBelow": false,
  "blendIf": {
    "enabled": false,
    "shadowMin": 0.0,
    "shadowSoft": 0.0,
    "highlightSoft": 1.0,
    "highlightMax": 1.0
  },
  "transform": {
    "offsetX": 0.0,
    "offsetY": 0.0,
    "scaleX": 1.0,
    "scaleY": 1.0,
    "rotationDeg": 0.0,
    "skewX": 0.0,
    "skewY": 0.0,
    "flipH": false,
    "flipV": false
  },
  "parentGroupId": null,
  "hasMask": false,
  "maskInverted": false,
  "maskEnabled": true,
  "tileCount": 0,
  "memoryKb": 0
},
  LayerTransform: {
  "offsetX": 0.0,
  "offsetY": 0.0,
  "scaleX": 1.0,
  "scaleY": 1.0,
  "rotationDeg": 0.0,
  "skewX": 0.0,
  "skewY": 0.0,
  "flipH": false,
  "flipV": false
},
  AdjustmentLayerParams: {
  "exposure": 0.0,
  "contrast": 0.0,
  "highlights": 0.0,
  "shadows": 0.0,
  "warmth": 0.0,
  "saturation": 0.0,
  "hueShiftDeg": 0.0,
  "gamma": 1.0,
  "blackAndWhite": false,
  "invert": false
},
  UniversalBrushStroke: {
  "id": "",
  "effect": "de_shine_glare",
  "points": [],
  "radius": 0.0,
  "hardness": 0.0,
  "opacity": 0.0,
  "flow": 0.0,
  "strength": 0.0,
  "autoMaskEdges": false,
  "colorRgba": [
    0,
    0,
    0,
    0
  ],
  "sourceOffset": null,
  "enabled": true
},
  GenerativeRequest: {
  "mode": "generative_fill",
  "prompt": "",
  "creativity": 70.0,
  "identityFidelity": 88.0,
  "seed": 0,
  "outpaintPct": [
    0.0,
    0.0,
    0.0,
    0.0
  ],
  "variations": 3
},
  SelectionGeometryMagicWand: {
  "nx": 0.0,
  "ny": 0.0,
  "tolerance": 0.0,
  "contiguous": true
},
  ExportSettings: {
  "outputPath": "",
  "format": "jpg",
  "jpegQuality": 92,
  "iccProfile": "srgb",
  "maxLongEdgePx": null,
  "dpi": 300,
  "upscaleFactor": 1,
  "watermarkText": null,
  "watermarkOpacity": 0.45,
  "watermarkLogoPath": null,
  "watermarkPosition": "bottom_right",
  "watermarkScale": 0.16,
  "preserveExif": true
},
  AlbumRestoreSettings: {
  "corners": [
    [
      0.0,
      0.0
    ],
    [
      1.0,
      0.0
    ],
    [
      1.0,
      1.0
    ],
    [
      0.0,
      1.0
    ]
  ],
  "applyDewarp": true,
  "rotateDeg": 0,
  "glareRemove": 78.0,
  "glareSensitivity": 55.0,
  "flatFieldLevel": 50.0,
  "dustScratchRemove": 45.0,
  "chemicalColorRestore": 68.0,
  "detailRestore": 55.0,
  "identityFidelity": 88.0,
  "colorizeBw": false,
  "upscale2x": false
},
  BackdropComposeSettings: {
  "style": "old_masters_canvas",
  "primaryRgb": [
    52,
    46,
    42
  ],
  "accentRgb": [
    135,
    118,
    96
  ],
  "seed": 101,
  "customPath": null,
  "edgeDecontaminate": 65.0,
  "edgeFeatherPx": 3.0,
  "edgeShiftPx": 0.0,
  "harmonizeLight": 55.0,
  "rimLightWrap": 35.0,
  "virtualApertureF": 2.0,
  "groundShadow": 50.0,
  "bgScale": 1.0,
  "bgOffsetX": 0.0,
  "bgOffsetY": 0.0,
  "bgFlipH": false,
  "bgRotationDeg": 0
},
  SkyReplaceSettings: {
  "preset": "golden_sunset",
  "customSkyPath": null,
  "horizonY": 0.58,
  "sceneRelight": 55.0,
  "waterReflection": 35.0,
  "edgeFeather": 45.0,
  "shiftX": 0.0
},
  HdrMergeOptions: {
  "alignHandheld": true,
  "deghostStrength": 65.0,
  "toneStrength": 55.0,
  "highlightProtect": 70.0
},
  PanoramaOptions: {
  "projection": "cylindrical",
  "matchExposure": true,
  "featherPx": 48
},
  FocusStackOptions: {
  "alignFrames": true,
  "sharpnessRadius": 3,
  "blendSmoothness": 45.0
},
  PreviewFrame: {
  "meta": {
    "id": "",
    "filename": "",
    "sourcePath": null,
    "width": 0,
    "height": 0,
    "format": "",
    "colorSpace": "",
    "displayIccProfile": "",
    "fileSizeBytes": 0,
    "exif": {
      "cameraMake": null,
      "cameraModel": null,
      "lensModel": null,
      "iso": null,
      "apertureF": null,
      "shutterSpeed": null,
      "focalLengthMm": null,
      "capturedAt": null,
      "orientation": 1,
      "artist": null,
      "copyright": null,
      "isRaw": false,
      "bitDepth": 8,
      "inputIccProfile": null
    }
  },
  "beforeDataUrl": "",
  "afterDataUrl": "",
  "histogram": {
    "bins": 0,
    "r": [],
    "g": [],
    "b": [],
    "luma": []
  },
  "adjustments": {
    "exposure": 0.0,
    "warmth": 0.0,
    "tint": 0.0,
    "contrast": 0.0,
    "highlights": 0.0,
    "shadows": 0.0,
    "whites": 0.0,
    "blacks": 0.0,
    "vibrance": 0.0,
    "saturation": 0.0,
    "clarity": 0.0,
    "texture": 0.0,
    "dehaze": 0.0,
    "vignette": 0.0,
    "grain": 0.0,
    "blackAndWhite": false,
    "toneCurves": {
      "rgb": [
        [
          0.0,
          0.0
        ],
        [
          1.0,
          1.0
        ]
      ],
      "red": [
        [
          0.0,
          0.0
        ],
        [
          1.0,
          1.0
        ]
      ],
      "green": [
        [
          0.0,
          0.0
        ],
        [
          1.0,
          1.0
        ]
      ],
      "blue": [
        [
          0.0,
          0.0
        ],
        [
          1.0,
          1.0
        ]
      ]
    },
    "hsl": {
      "red": {
        "hue": 0.0,
        "saturation": 0.0,
        "luminance": 0.0
      },
      "orange": {
        "hue": 0.0,
        "saturation": 0.0,
        "luminance": 0.0
      },
      "yellow": {
        "hue": 0.0,
        "saturation": 0.0,
        "luminance": 0.0
      },
      "green": {
        "hue": 0.0,
        "saturation": 0.0,
        "luminance": 0.0
      },
      "aqua": {
        "hue": 0.0,
        "saturation": 0.0,
        "luminance": 0.0
      },
      "blue": {
        "hue": 0.0,
        "saturation": 0.0,
        "luminance": 0.0
      },
      "purple": {
        "hue": 0.0,
        "saturation": 0.0,
        "luminance": 0.0
      },
      "magenta": {
        "hue": 0.0,
        "saturation": 0.0,
        "luminance": 0.0
      }
    },
    "colorWheels": {
      "shadows": {
        "hue": 0.0,
        "saturation": 0.0,
        "luminance": 0.0
      },
      "midtones": {
        "hue": 0.0,
        "saturation": 0.0,
        "luminance": 0.0
      },
      "highlights": {
        "hue": 0.0,
        "saturation": 0.0,
        "luminance": 0.0
      }
    },
    "optics": {
      "rotationDeg": 0.0,
      "lensDistortion": 0.0,
      "verticalPerspective": 0.0,
      "horizontalPerspective": 0.0,
      "cropAspect": "original",
      "cropX": 0.0,
      "cropY": 0.0,
      "cropW": 1.0,
      "cropH": 1.0
    },
    "colorMatch": {
      "enabled": false,
      "referencePath": null,
      "referenceName": null,
      "targetMeanLab": [
        50.0,
        0.0,
        0.0
      ],
      "targetStdLab": [
        20.0,
        10.0,
        10.0
      ],
      "strength": 0.0,
      "matchLuminance": true
    },
    "freqSep": {
      "enabled": false,
      "lowSmooth": 0.0,
      "porePreserve": 82.0,
      "textureDetail": 0.0,
      "radius": 6.0,
      "skinOnly": true
    },
    "skinLab": {
      "enabled": false,
      "rednessReduce": 0.0,
      "jaundiceReduce": 0.0,
      "greenBounceFix": 0.0,
      "shineReduce": 0.0,
      "toneUnify": 0.0,
      "skinWarmth": 0.0
    },
    "manualMasks": {
      "showOverlay": false,
      "activeMaskId": null,
      "masks": []
    },
    "dodgeBurn": {
      "enabled": true,
      "globalOpacity": 100.0,
      "strokes": []
    },
    "healClone": {
      "enabled": true,
      "spots": []
    },
    "manualLiquify": {
      "enabled": true,
      "showFreezeOverlay": false,
      "strokes": [],
      "freezeStrokes": []
    },
    "denoise": {
      "enabled": false,
      "luminance": 0.0,
      "chroma": 0.0,
      "detailPreserve": 65.0,
      "highPassSharpen": 0.0
    },
    "edgeExpand": {
      "enabled": false,
      "topPct": 0.0,
      "bottomPct": 0.0,
      "leftPct": 0.0,
      "rightPct": 0.0,
      "blendFeather": 50.0
    },
    "aiPortrait": {
      "enabled": false,
      "targetPersonIndex": null,
      "childSafeMode": false,
      "blemishRemove": 0.0,
      "protectFreckles": true,
      "skinSmooth": 0.0,
      "preservePores": 82.0,
      "autoDodgeBurn": 0.0,
      "unifyFaceNeck": 0.0,
      "rednessReduce": 0.0,
      "shineRemove": 0.0,
      "glassesGlareRemove": 0.0,
      "eyeBrighten": 0.0,
      "eyeCatchlights": 0.0,
      "redVeinRemove": 0.0,
      "darkCirclesReduce": 0.0,
      "eyeSharpen": 0.0,
      "teethWhiten": 0.0,
      "lipEnhance": 0.0,
      "flyawayHairReduce": 0.0,
      "subtleMakeup": 0.0
    },
    "aiPostureClothes": {
      "enabled": false,
      "targetPersonIndex": null,
      "childSafeMode": false,
      "bgRepairEnabled": true,
      "levelShoulders": 0.0,
      "straightenHead": 0.0,
      "waistSculpt": 0.0,
      "armsSculpt": 0.0,
      "hipsSculpt": 0.0,
      "heightStretch": 0.0,
      "jawlineSculpt": 0.0,
      "dewrinkleClothes": 0.0,
      "dewrinklePreserveLace": 84.0
    },
    "aiScene": {
      "enabled": false,
      "bokehStrength": 0.0,
      "focusDepthOffset": 0.0,
      "bokehSpecular": 38.0,
      "bgExposure": 0.0,
      "bgWarmth": 0.0,
      "bgSaturation": 0.0,
      "bgBackdropSmooth": 0.0,
      "bgReplacePreset": "none",
      "bgReplaceCustomRgb": [
        12,
        12,
        12
      ],
      "bgReplaceCustomPath": null,
      "bgReplaceFeather": 55.0,
      "bgEdgeShift": 0.0,
      "relightStrength": 0.0,
      "relightAngleDeg": -35.0,
      "relightWarmth": 12.0,
      "magicEraseStrokes": [],
      "nightRescueStrength": 0.0,
      "deblurStrength": 0.0
    },
    "opticsProfile": {
      "enabled": false,
      "autoDetectExif": true,
      "selectedCameraId": null,
      "selectedLensId": null,
      "focalLengthOverrideMm": null,
      "apertureOverrideF": null,
      "distortionStrength": 100.0,
      "tcaEnabled": true,
      "vignettingStrength": 100.0,
      "defringePurple": 0.0,
      "defringeGreen": 0.0,
      "autoScaleCorners": true,
      "demosaicMode": "auto",
      "rawHighlightRecovery": 0.0,
      "cameraProfile": "standard",
      "customDcpPath": null,
      "customLutPath": null,
      "customLutStrength": 100.0
    },
    "filtersFx": {
      "filter": {
        "filterId": null,
        "intensity": 85.0
      },
      "effects": []
    }
  },
  "culling": {
    "rating": 0,
    "flag": "none",
    "colorLabel": "none"
  },
  "compareSection": "all",
  "renderMs": 0.0,
  "executedOnGpu": false,
  "tilesDispatched": 0,
  "canUndo": false,
  "canRedo": false,
  "historyLabel": "",
  "modelNotices": [],
  "openNotices": []
},
  ImageMeta: {
  "id": "",
  "filename": "",
  "sourcePath": null,
  "width": 0,
  "height": 0,
  "format": "",
  "colorSpace": "",
  "displayIccProfile": "",
  "fileSizeBytes": 0,
  "exif": {
    "cameraMake": null,
    "cameraModel": null,
    "lensModel": null,
    "iso": null,
    "apertureF": null,
    "shutterSpeed": null,
    "focalLengthMm": null,
    "capturedAt": null,
    "orientation": 1,
    "artist": null,
    "copyright": null,
    "isRaw": false,
    "bitDepth": 8,
    "inputIccProfile": null
  }
},
  PhotoMetadata: {
  "cameraMake": null,
  "cameraModel": null,
  "lensModel": null,
  "iso": null,
  "apertureF": null,
  "shutterSpeed": null,
  "focalLengthMm": null,
  "capturedAt": null,
  "orientation": 1,
  "artist": null,
  "copyright": null,
  "isRaw": false,
  "bitDepth": 8,
  "inputIccProfile": null
},
  Histogram: {
  "bins": 0,
  "r": [],
  "g": [],
  "b": [],
  "luma": []
},
  SessionPhotoEntry: {
  "path": "",
  "filename": "",
  "format": "",
  "isRaw": false,
  "fileSizeBytes": 0,
  "width": 0,
  "height": 0,
  "thumbnailDataUrl": null,
  "exif": {
    "cameraMake": null,
    "cameraModel": null,
    "lensModel": null,
    "iso": null,
    "apertureF": null,
    "shutterSpeed": null,
    "focalLengthMm": null,
    "capturedAt": null,
    "orientation": 1,
    "artist": null,
    "copyright": null,
    "isRaw": false,
    "bitDepth": 8,
    "inputIccProfile": null
  },
  "culling": {
    "rating": 0,
    "flag": "none",
    "colorLabel": "none"
  },
  "hasEdits": false,
  "error": null
},
  SessionFolderScan: {
  "folderPath": "",
  "folderName": "",
  "totalCount": 0,
  "rawCount": 0,
  "errorCount": 0,
  "scanMs": 0.0,
  "items": [],
  "omittedCount": 0
},
  DiagnosticsReport: {
  "appVersion": "1.0.0",
  "stage": "v1.0 — Zavren Studio (Full-Res Master Export + EXIF · Pro Portrait & Relight · Conversational AI Chat · 8 Bundled Offline ONNX Models)",
  "hardware": {
    "adapterName": "CPU Deterministic Fallback",
    "backend": "CPU",
    "deviceType": "Cpu",
    "vendorId": 0,
    "driverInfo": "",
    "gpuAccelerated": false,
    "offlineVerified": true
  },
  "activeMode": "local_ai_offline",
  "activeProviderName": "",
  "capabilities": [],
  "dagSchedule": [],
  "detachedPanels": [],
  "colorStatus": {
    "workingSpace": "ACEScg Linear f32 (AP1)",
    "cmsEngine": "LittleCMS2 (ICC v4 · BPC)",
    "target": "srgb",
    "monitorIccName": "",
    "monitorIccPath": null,
    "monitorCalibratedDetected": false
  },
  "recoveryInfo": {
    "recoveredFromUncleanExit": false,
    "lastFolderPath": null,
    "lastPhotoPath": null,
    "restoredEditsCount": 0,
    "recoveredAtMs": 0
  },
  "recentFolders": [],
  "dbJournalMode": "wal",
  "aiRuntime": {
    "workerRunning": false,
    "workerPid": null,
    "isolatedProcess": false,
    "activeProvider": "cpu",
    "availableProviders": [
      "cpu"
    ],
    "ortVersion": "ONNX Runtime 1.31",
    "modelsDir": "",
    "cacheEntries": 0,
    "cacheSizeBytes": 0,
    "gpuDeviceName": null,
    "gpuVramUsedMb": null,
    "gpuVramTotalMb": null
  },
  "catalogueFallback": null
},
  TimelineState: {
  "cursor": 0,
  "total": 0,
  "canUndo": false,
  "canRedo": false,
  "steps": [],
  "renderedFrame": null
},
  TimelineStepRow: {
  "id": "",
  "index": 0,
  "label": "",
  "category": "",
  "enabled": true,
  "active": false
},
  LayersState: {
  "width": 0,
  "height": 0,
  "activeLayerId": null,
  "layers": [],
  "brushStrokes": [],
  "customBrushes": [],
  "selectionCoveragePct": 0.0,
  "showSelectionOverlay": false,
  "renderedFrame": null
},
  OneClickRecipe: {
  "id": "",
  "category": "",
  "childSafe": false,
  "requiresAi": false,
  "tag": "",
  "accentGradient": "",
  "name": {
    "en": "",
    "es": "",
    "pl": ""
  },
  "description": {
    "en": "",
    "es": "",
    "pl": ""
  },
  "adjustments": {
    "exposure": 0.0,
    "warmth": 0.0,
    "tint": 0.0,
    "contrast": 0.0,
    "highlights": 0.0,
    "shadows": 0.0,
    "whites": 0.0,
    "blacks": 0.0,
    "vibrance": 0.0,
    "saturation": 0.0,
    "clarity": 0.0,
    "texture": 0.0,
    "dehaze": 0.0,
    "vignette": 0.0,
    "grain": 0.0,
    "blackAndWhite": false,
    "toneCurves": {
      "rgb": [
        [
          0.0,
          0.0
        ],
        [
          1.0,
          1.0
        ]
      ],
      "red": [
        [
          0.0,
          0.0
        ],
        [
          1.0,
          1.0
        ]
      ],
      "green": [
        [
          0.0,
          0.0
        ],
        [
          1.0,
          1.0
        ]
      ],
      "blue": [
        [
          0.0,
          0.0
        ],
        [
          1.0,
          1.0
        ]
      ]
    },
    "hsl": {
      "red": {
        "hue": 0.0,
        "saturation": 0.0,
        "luminance": 0.0
      },
      "orange": {
        "hue": 0.0,
        "saturation": 0.0,
        "luminance": 0.0
      },
      "yellow": {
        "hue": 0.0,
        "saturation": 0.0,
        "luminance": 0.0
      },
      "green": {
        "hue": 0.0,
        "saturation": 0.0,
        "luminance": 0.0
      },
      "aqua": {
        "hue": 0.0,
        "saturation": 0.0,
        "luminance": 0.0
      },
      "blue": {
        "hue": 0.0,
        "saturation": 0.0,
        "luminance": 0.0
      },
      "purple": {
        "hue": 0.0,
        "saturation": 0.0,
        "luminance": 0.0
      },
      "magenta": {
        "hue": 0.0,
        "saturation": 0.0,
        "luminance": 0.0
      }
    },
    "colorWheels": {
      "shadows": {
        "hue": 0.0,
        "saturation": 0.0,
        "luminance": 0.0
      },
      "midtones": {
        "hue": 0.0,
        "saturation": 0.0,
        "luminance": 0.0
      },
      "highlights": {
        "hue": 0.0,
        "saturation": 0.0,
        "luminance": 0.0
      }
    },
    "optics": {
      "rotationDeg": 0.0,
      "lensDistortion": 0.0,
      "verticalPerspective": 0.0,
      "horizontalPerspective": 0.0,
      "cropAspect": "original",
      "cropX": 0.0,
      "cropY": 0.0,
      "cropW": 1.0,
      "cropH": 1.0
    },
    "colorMatch": {
      "enabled": false,
      "referencePath": null,
      "referenceName": null,
      "targetMeanLab": [
        50.0,
        0.0,
        0.0
      ],
      "targetStdLab": [
        20.0,
        10.0,
        10.0
      ],
      "strength": 0.0,
      "matchLuminance": true
    },
    "freqSep": {
      "enabled": false,
      "lowSmooth": 0.0,
      "porePreserve": 82.0,
      "textureDetail": 0.0,
      "radius": 6.0,
      "skinOnly": true
    },
    "skinLab": {
      "enabled": false,
      "rednessReduce": 0.0,
      "jaundiceReduce": 0.0,
      "greenBounceFix": 0.0,
      "shineReduce": 0.0,
      "toneUnify": 0.0,
      "skinWarmth": 0.0
    },
    "manualMasks": {
      "showOverlay": false,
      "activeMaskId": null,
      "masks": []
    },
    "dodgeBurn": {
      "enabled": true,
      "globalOpacity": 100.0,
      "strokes": []
    },
    "healClone": {
      "enabled": true,
      "spots": []
    },
    "manualLiquify": {
      "enabled": true,
      "showFreezeOverlay": false,
      "strokes": [],
      "freezeStrokes": []
    },
    "denoise": {
      "enabled": false,
      "luminance": 0.0,
      "chroma": 0.0,
      "detailPreserve": 65.0,
      "highPassSharpen": 0.0
    },
    "edgeExpand": {
      "enabled": false,
      "topPct": 0.0,
      "bottomPct": 0.0,
      "leftPct": 0.0,
      "rightPct": 0.0,
      "blendFeather": 50.0
    },
    "aiPortrait": {
      "enabled": false,
      "targetPersonIndex": null,
      "childSafeMode": false,
      "blemishRemove": 0.0,
      "protectFreckles": true,
      "skinSmooth": 0.0,
      "preservePores": 82.0,
      "autoDodgeBurn": 0.0,
      "unifyFaceNeck": 0.0,
      "rednessReduce": 0.0,
      "shineRemove": 0.0,
      "glassesGlareRemove": 0.0,
      "eyeBrighten": 0.0,
      "eyeCatchlights": 0.0,
      "redVeinRemove": 0.0,
      "darkCirclesReduce": 0.0,
      "eyeSharpen": 0.0,
      "teethWhiten": 0.0,
      "lipEnhance": 0.0,
      "flyawayHairReduce": 0.0,
      "subtleMakeup": 0.0
    },
    "aiPostureClothes": {
      "enabled": false,
      "targetPersonIndex": null,
      "childSafeMode": false,
      "bgRepairEnabled": true,
      "levelShoulders": 0.0,
      "straightenHead": 0.0,
      "waistSculpt": 0.0,
      "armsSculpt": 0.0,
      "hipsSculpt": 0.0,
      "heightStretch": 0.0,
      "jawlineSculpt": 0.0,
      "dewrinkleClothes": 0.0,
      "dewrinklePreserveLace": 84.0
    },
    "aiScene": {
      "enabled": false,
      "bokehStrength": 0.0,
      "focusDepthOffset": 0.0,
      "bokehSpecular": 38.0,
      "bgExposure": 0.0,
      "bgWarmth": 0.0,
      "bgSaturation": 0.0,
      "bgBackdropSmooth": 0.0,
      "bgReplacePreset": "none",
      "bgReplaceCustomRgb": [
        12,
        12,
        12
      ],
      "bgReplaceCustomPath": null,
      "bgReplaceFeather": 55.0,
      "bgEdgeShift": 0.0,
      "relightStrength": 0.0,
      "relightAngleDeg": -35.0,
      "relightWarmth": 12.0,
      "magicEraseStrokes": [],
      "nightRescueStrength": 0.0,
      "deblurStrength": 0.0
    },
    "opticsProfile": {
      "enabled": false,
      "autoDetectExif": true,
      "selectedCameraId": null,
      "selectedLensId": null,
      "focalLengthOverrideMm": null,
      "apertureOverrideF": null,
      "distortionStrength": 100.0,
      "tcaEnabled": true,
      "vignettingStrength": 100.0,
      "defringePurple": 0.0,
      "defringeGreen": 0.0,
      "autoScaleCorners": true,
      "demosaicMode": "auto",
      "rawHighlightRecovery": 0.0,
      "cameraProfile": "standard",
      "customDcpPath": null,
      "customLutPath": null,
      "customLutStrength": 100.0
    },
    "filtersFx": {
      "filter": {
        "filterId": null,
        "intensity": 85.0
      },
      "effects": []
    }
  },
  "isCustom": false,
  "changes": null,
  "version": 2
},
  UserStyleMemoryProfile: {
  "enabled": true,
  "learnedPhotosCount": 0,
  "manualAdjustmentsCount": 0,
  "aiUndoneCount": 0,
  "avgExposure": 0.0,
  "avgContrast": 0.0,
  "avgHighlights": 0.0,
  "avgShadows": 0.0,
  "avgWarmth": 0.0,
  "avgTint": 0.0,
  "avgVibrance": 0.0,
  "avgClarity": 0.0,
  "avgVignette": 0.0,
  "avgSkinSmooth": 32.0,
  "avgPreservePores": 88.0,
  "avgEyeBrighten": 26.0,
  "avgTeethWhiten": 24.0,
  "avgDarkCircles": 28.0,
  "avgBokeh": 30.0,
  "avgRelight": 20.0,
  "toolUsage": [],
  "dislikedActions": [],
  "lastLearnedPhotoKey": null
},
  ChatLlmStatus: {
  "runtimeInstalled": false,
  "serverRunning": false,
  "activeModelId": null,
  "activeModelName": null,
  "backendLabel": "",
  "gpuVramMb": 0,
  "recommendedModelId": "",
  "modelsDir": "",
  "models": [],
  "styleMemory": {
    "enabled": true,
    "learnedPhotosCount": 0,
    "manualAdjustmentsCount": 0,
    "aiUndoneCount": 0,
    "avgExposure": 0.0,
    "avgContrast": 0.0,
    "avgHighlights": 0.0,
    "avgShadows": 0.0,
    "avgWarmth": 0.0,
    "avgTint": 0.0,
    "avgVibrance": 0.0,
    "avgClarity": 0.0,
    "avgVignette": 0.0,
    "avgSkinSmooth": 32.0,
    "avgPreservePores": 88.0,
    "avgEyeBrighten": 26.0,
    "avgTeethWhiten": 24.0,
    "avgDarkCircles": 28.0,
    "avgBokeh": 30.0,
    "avgRelight": 20.0,
    "toolUsage": [],
    "dislikedActions": [],
    "lastLearnedPhotoKey": null
  }
},
};

// A fresh copy of a record's default value: the record as the studio starts it.
export function defaultOf<N extends DefaultedRecord>(name: N): Defaulted[N] {
  return structuredClone(DEFAULT_VALUES[name]);
}

// Each slider's label, range, start and step, by record and member.
export const SLIDERS = {
  PreviewAdjustments: {
    exposure: { labelKey: "inspector.exposure", min: -4, max: 4, default: 0, step: 0.05 },
    warmth: { labelKey: "inspector.warmth", min: -100, max: 100, default: 0, step: 1 },
    tint: { labelKey: "develop.tint", min: -100, max: 100, default: 0, step: 1 },
    contrast: { labelKey: "inspector.contrast", min: -100, max: 100, default: 0, step: 1 },
    highlights: { labelKey: "develop.highlights", min: -100, max: 100, default: 0, step: 1 },
    shadows: { labelKey: "develop.shadows", min: -100, max: 100, default: 0, step: 1 },
    whites: { labelKey: "develop.whites", min: -100, max: 100, default: 0, step: 1 },
    blacks: { labelKey: "develop.blacks", min: -100, max: 100, default: 0, step: 1 },
    vibrance: { labelKey: "develop.vibrance", min: -100, max: 100, default: 0, step: 1 },
    saturation: { labelKey: "inspector.saturation", min: -100, max: 100, default: 0, step: 1 },
    clarity: { labelKey: "develop.clarity", min: -100, max: 100, default: 0, step: 1 },
    texture: { labelKey: "develop.texture", min: -100, max: 100, default: 0, step: 1 },
    dehaze: { labelKey: "develop.dehaze", min: -100, max: 100, default: 0, step: 1 },
    vignette: { labelKey: "develop.vignette", min: -100, max: 100, default: 0, step: 1 },
    grain: { labelKey: "develop.grain", min: 0, max: 100, default: 0, step: 1 },
  },
  HslBand: {
    hue: { labelKey: "develop.hslHue", min: -100, max: 100, default: 0, step: 1 },
    saturation: { labelKey: "develop.hslSat", min: -100, max: 100, default: 0, step: 1 },
    luminance: { labelKey: "develop.hslLuma", min: -100, max: 100, default: 0, step: 1 },
  },
  ColorWheel: {
    luminance: { labelKey: "develop.hslLuma", min: -100, max: 100, default: 0, step: 1 },
  },
  OpticsCrop: {
    rotationDeg: { labelKey: "develop.rotation", min: -45, max: 45, default: 0, step: 0.5 },
    lensDistortion: { labelKey: "develop.lensDistortion", min: -50, max: 50, default: 0, step: 1 },
    verticalPerspective: { labelKey: "develop.verticalPersp", min: -50, max: 50, default: 0, step: 1 },
    horizontalPerspective: { labelKey: "develop.horizontalPersp", min: -50, max: 50, default: 0, step: 1 },
  },
  ColorMatchState: {
    strength: { labelKey: "develop.colorMatchStrength", min: 0, max: 100, default: 0, step: 1 },
  },
  FreqSeparationSettings: {
    lowSmooth: { labelKey: "retouch.freqLowSmooth", min: 0, max: 100, default: 0, step: 1 },
    porePreserve: { labelKey: "retouch.freqPorePreserve", min: 0, max: 100, default: 82, step: 1 },
    textureDetail: { labelKey: "retouch.freqTextureDetail", min: -50, max: 50, default: 0, step: 1 },
    radius: { labelKey: "retouch.freqRadius", min: 2, max: 18, default: 6, step: 0.5 },
  },
  SkinLabSettings: {
    rednessReduce: { labelKey: "retouch.skinRedness", min: 0, max: 100, default: 0, step: 1 },
    jaundiceReduce: { labelKey: "retouch.skinJaundice", min: 0, max: 100, default: 0, step: 1 },
    greenBounceFix: { labelKey: "retouch.skinGreenBounce", min: 0, max: 100, default: 0, step: 1 },
    shineReduce: { labelKey: "retouch.skinShine", min: 0, max: 100, default: 0, step: 1 },
    toneUnify: { labelKey: "retouch.skinToneUnify", min: 0, max: 100, default: 0, step: 1 },
    skinWarmth: { labelKey: "retouch.skinWarmth", min: -30, max: 30, default: 0, step: 1 },
  },
  ManualMask: {
    opacity: { labelKey: "masks.opacity", min: 0, max: 100, default: 100, step: 1 },
    feather: { labelKey: "retouch.feather", min: 0, max: 100, default: 45, step: 1 },
    colorTolerance: { labelKey: "masks.colorTolerance", min: 2, max: 100, default: 26, step: 1 },
    lumaMin: { labelKey: "masks.lumaMin", min: 0, max: 1, default: 0, step: 0.01 },
    lumaMax: { labelKey: "masks.lumaMax", min: 0, max: 1, default: 0.45, step: 0.01 },
  },
  MaskBrushStroke: {
    feather: { labelKey: "retouch.feather", min: 0, max: 1, default: 0.65, step: 0.01 },
    opacity: { labelKey: "masks.opacity", min: 0.05, max: 1, default: 0.85, step: 0.01 },
  },
  MaskLocalAdjustments: {
    exposure: { labelKey: "inspector.exposure", min: -3, max: 3, default: 0, step: 0.05 },
    contrast: { labelKey: "inspector.contrast", min: -100, max: 100, default: 0, step: 1 },
    highlights: { labelKey: "develop.highlights", min: -100, max: 100, default: 0, step: 1 },
    shadows: { labelKey: "develop.shadows", min: -100, max: 100, default: 0, step: 1 },
    warmth: { labelKey: "inspector.warmth", min: -100, max: 100, default: 0, step: 1 },
    tint: { labelKey: "develop.tint", min: -100, max: 100, default: 0, step: 1 },
    saturation: { labelKey: "inspector.saturation", min: -100, max: 100, default: 0, step: 1 },
    clarity: { labelKey: "develop.clarity", min: -100, max: 100, default: 0, step: 1 },
    skinSmooth: { labelKey: "masks.localSkinSmooth", min: 0, max: 100, default: 0, step: 1 },
  },
  DodgeBurnState: {
    globalOpacity: { labelKey: "retouch.layerOpacity", min: 0, max: 100, default: 100, step: 1 },
  },
  DodgeBurnStroke: {
    feather: { labelKey: "retouch.feather", min: 0, max: 1, default: 0.75, step: 0.01 },
    flow: { labelKey: "retouch.flow", min: 1, max: 100, default: 22, step: 1 },
  },
  HealSpot: {
    feather: { labelKey: "retouch.feather", min: 0, max: 1, default: 0.55, step: 0.01 },
  },
  LiquifyStroke: {
    strength: { labelKey: "liquify.strength", min: 1, max: 100, default: 45, step: 1 },
  },
  DenoiseSettings: {
    luminance: { labelKey: "retouch.denoiseLuma", min: 0, max: 100, default: 0, step: 1 },
    chroma: { labelKey: "retouch.denoiseChroma", min: 0, max: 100, default: 0, step: 1 },
    detailPreserve: { labelKey: "retouch.denoiseDetail", min: 0, max: 100, default: 65, step: 1 },
    highPassSharpen: { labelKey: "retouch.highPassSharpen", min: 0, max: 100, default: 0, step: 1 },
  },
  EdgeExpandSettings: {
    topPct: { labelKey: "expand.top", min: 0, max: 35, default: 0, step: 1 },
    bottomPct: { labelKey: "expand.bottom", min: 0, max: 35, default: 0, step: 1 },
    leftPct: { labelKey: "expand.left", min: 0, max: 35, default: 0, step: 1 },
    rightPct: { labelKey: "expand.right", min: 0, max: 35, default: 0, step: 1 },
    blendFeather: { labelKey: "retouch.feather", min: 0, max: 100, default: 50, step: 1 },
  },
  AiPortraitSettings: {
    blemishRemove: { labelKey: "aiPortrait.blemishRemove", min: 0, max: 100, default: 0, step: 1 },
    skinSmooth: { labelKey: "aiPortrait.skinSmooth", min: 0, max: 100, default: 0, step: 1 },
    preservePores: { labelKey: "aiPortrait.preservePores", min: 0, max: 100, default: 82, step: 1 },
    autoDodgeBurn: { labelKey: "aiPortrait.autoDodgeBurn", min: 0, max: 100, default: 0, step: 1 },
    unifyFaceNeck: { labelKey: "aiPortrait.unifyFaceNeck", min: 0, max: 100, default: 0, step: 1 },
    rednessReduce: { labelKey: "aiPortrait.rednessReduce", min: 0, max: 100, default: 0, step: 1 },
    shineRemove: { labelKey: "aiPortrait.shineRemove", min: 0, max: 100, default: 0, step: 1 },
    glassesGlareRemove: { labelKey: "aiPortrait.glassesGlareRemove", min: 0, max: 100, default: 0, step: 1 },
    eyeBrighten: { labelKey: "aiPortrait.eyeBrighten", min: 0, max: 100, default: 0, step: 1 },
    eyeCatchlights: { labelKey: "aiPortrait.eyeCatchlights", min: 0, max: 100, default: 0, step: 1 },
    redVeinRemove: { labelKey: "aiPortrait.redVeinRemove", min: 0, max: 100, default: 0, step: 1 },
    darkCirclesReduce: { labelKey: "aiPortrait.darkCirclesReduce", min: 0, max: 100, default: 0, step: 1 },
    eyeSharpen: { labelKey: "aiPortrait.eyeSharpen", min: 0, max: 100, default: 0, step: 1 },
    teethWhiten: { labelKey: "aiPortrait.teethWhiten", min: 0, max: 100, default: 0, step: 1 },
    lipEnhance: { labelKey: "aiPortrait.lipEnhance", min: 0, max: 100, default: 0, step: 1 },
    flyawayHairReduce: { labelKey: "aiPortrait.flyawayHairReduce", min: 0, max: 100, default: 0, step: 1 },
    subtleMakeup: { labelKey: "aiPortrait.subtleMakeup", min: 0, max: 100, default: 0, step: 1 },
  },
  AiPostureClothesSettings: {
    levelShoulders: { labelKey: "aiPosture.levelShoulders", min: -100, max: 100, default: 0, step: 1 },
    straightenHead: { labelKey: "aiPosture.straightenHead", min: -100, max: 100, default: 0, step: 1 },
    waistSculpt: { labelKey: "aiPosture.waist", min: -100, max: 100, default: 0, step: 1 },
    armsSculpt: { labelKey: "aiPosture.arms", min: -100, max: 100, default: 0, step: 1 },
    hipsSculpt: { labelKey: "aiPosture.hips", min: -100, max: 100, default: 0, step: 1 },
    heightStretch: { labelKey: "aiPosture.height", min: -50, max: 50, default: 0, step: 1 },
    jawlineSculpt: { labelKey: "aiPosture.jawline", min: 0, max: 100, default: 0, step: 1 },
    dewrinkleClothes: { labelKey: "aiPosture.dewrinkle", min: 0, max: 100, default: 0, step: 1 },
    dewrinklePreserveLace: { labelKey: "aiPosture.preserveLace", min: 0, max: 100, default: 84, step: 1 },
  },
  AiSceneSettings: {
    bokehStrength: { labelKey: "aiScene.bokehStrength", min: 0, max: 100, default: 0, step: 1 },
    focusDepthOffset: { labelKey: "aiScene.focusOffset", min: -50, max: 50, default: 0, step: 1 },
    bokehSpecular: { labelKey: "aiScene.bokehSpecular", min: 0, max: 100, default: 38, step: 1 },
    bgExposure: { labelKey: "aiScene.bgExposure", min: -2, max: 2, default: 0, step: 0.05 },
    bgWarmth: { labelKey: "aiScene.bgWarmth", min: -100, max: 100, default: 0, step: 1 },
    bgSaturation: { labelKey: "aiScene.bgSaturation", min: -100, max: 100, default: 0, step: 1 },
    bgBackdropSmooth: { labelKey: "aiScene.backdropSmooth", min: 0, max: 100, default: 0, step: 1 },
    bgReplaceFeather: { labelKey: "aiScene.edgeFeather", min: 0, max: 100, default: 55, step: 1 },
    bgEdgeShift: { labelKey: "aiScene.edgeShift", min: -10, max: 10, default: 0, step: 0.5 },
    relightStrength: { labelKey: "aiScene.relightStrength", min: 0, max: 100, default: 0, step: 1 },
    relightAngleDeg: { labelKey: "aiScene.relightAngle", min: -180, max: 180, default: -35, step: 1 },
    relightWarmth: { labelKey: "aiScene.relightWarmth", min: -50, max: 50, default: 12, step: 1 },
    nightRescueStrength: { labelKey: "aiScene.nightRescue", min: 0, max: 100, default: 0, step: 1 },
    deblurStrength: { labelKey: "aiScene.deblur", min: 0, max: 100, default: 0, step: 1 },
  },
  OpticsProfileSettings: {
    distortionStrength: { labelKey: "opticsDb.distortionStrength", min: 0, max: 150, default: 100, step: 1 },
    vignettingStrength: { labelKey: "opticsDb.vignettingStrength", min: 0, max: 150, default: 100, step: 1 },
    defringePurple: { labelKey: "opticsDb.defringePurple", min: 0, max: 100, default: 0, step: 1 },
    defringeGreen: { labelKey: "opticsDb.defringeGreen", min: 0, max: 100, default: 0, step: 1 },
    rawHighlightRecovery: { labelKey: "opticsDb.rawHighlightRecovery", min: 0, max: 100, default: 0, step: 1 },
    customLutStrength: { labelKey: "opticsDb.lutStrength", min: 0, max: 100, default: 100, step: 1 },
  },
  ActiveFilterState: {
    intensity: { labelKey: "filtersFx.intensity", min: 0, max: 100, default: 85, step: 1 },
  },
  ActiveEffectLayer: {
    intensity: { labelKey: "filtersFx.intensity", min: 0, max: 100, default: 75, step: 1 },
    posX: { labelKey: "filtersFx.posX", min: 0, max: 1, default: 0.2, step: 0.01 },
    posY: { labelKey: "filtersFx.posY", min: 0, max: 1, default: 0.15, step: 0.01 },
    scale: { labelKey: "filtersFx.scale", min: 0.2, max: 2.5, default: 1, step: 0.05 },
    angleDeg: { labelKey: "filtersFx.angle", min: -180, max: 180, default: 0, step: 1 },
    warmth: { labelKey: "filtersFx.warmth", min: -100, max: 100, default: 0, step: 1 },
  },
  LayerSummaryDto: {
    opacity: { labelKey: "stage11.brushOpacity", min: 0, max: 100, default: 100, step: 1 },
  },
  AdjustmentLayerParams: {
    exposure: { labelKey: "inspector.exposure", min: -3, max: 3, default: 0, step: 0.05 },
    contrast: { labelKey: "inspector.contrast", min: -100, max: 100, default: 0, step: 1 },
    highlights: { labelKey: "develop.highlights", min: -100, max: 100, default: 0, step: 1 },
    shadows: { labelKey: "develop.shadows", min: -100, max: 100, default: 0, step: 1 },
    warmth: { labelKey: "inspector.warmth", min: -100, max: 100, default: 0, step: 1 },
    saturation: { labelKey: "inspector.saturation", min: -100, max: 100, default: 0, step: 1 },
  },
  LayerTransform: {
    scaleX: { labelKey: "stage11.transformScale", min: 0.1, max: 3, default: 1, step: 0.01 },
    rotationDeg: { labelKey: "stage11.transformRotate", min: -180, max: 180, default: 0, step: 1 },
  },
  UniversalBrushStroke: {
    radius: { labelKey: "stage11.brushSize", min: 0.005, max: 0.28, default: 0.045, step: 0.005 },
    hardness: { labelKey: "stage11.brushHardness", min: 0, max: 0.98, default: 0.35, step: 0.01 },
    opacity: { labelKey: "stage11.brushOpacity", min: 0, max: 100, default: 100, step: 1 },
    flow: { labelKey: "retouch.flow", min: 5, max: 100, default: 85, step: 1 },
    strength: { labelKey: "stage11.brushStrength", min: -100, max: 100, default: 70, step: 1 },
  },
  GenerativeRequest: {
    creativity: { labelKey: "stage12.creativity", min: 10, max: 100, default: 70, step: 1 },
    identityFidelity: { labelKey: "stage12.identityFidelity", min: 40, max: 100, default: 88, step: 1 },
  },
  SelectionGeometryMagicWand: {
    tolerance: { labelKey: "stage11.wandTolerance", min: 5, max: 120, default: 28, step: 1 },
  },
  ExportSettings: {
    jpegQuality: { labelKey: "export.jpegQuality", min: 60, max: 100, default: 94, step: 1 },
    watermarkOpacity: { labelKey: "export.watermarkOpacity", min: 0.12, max: 1, default: 0.45, step: 0.01 },
    watermarkScale: { labelKey: "export.watermarkSize", min: 0.06, max: 0.42, default: 0.16, step: 0.01 },
  },
  AlbumRestoreSettings: {
    glareRemove: { labelKey: "stage13.glareRemove", min: 0, max: 100, default: 82, step: 1 },
    glareSensitivity: { labelKey: "stage13.glareSensitivity", min: 10, max: 100, default: 58, step: 1 },
    flatFieldLevel: { labelKey: "stage13.flatField", min: 0, max: 100, default: 50, step: 1 },
    dustScratchRemove: { labelKey: "stage13.dustScratch", min: 0, max: 100, default: 45, step: 1 },
    chemicalColorRestore: { labelKey: "stage13.chemicalColor", min: 0, max: 100, default: 68, step: 1 },
    detailRestore: { labelKey: "stage13.detailRestore", min: 0, max: 100, default: 55, step: 1 },
    identityFidelity: { labelKey: "stage13.identityFidelity", min: 50, max: 100, default: 88, step: 1 },
  },
  BackdropComposeSettings: {
    edgeDecontaminate: { labelKey: "stage17.hairDecontam", min: 0, max: 100, default: 65, step: 1 },
    edgeFeatherPx: { labelKey: "stage17.edgeFeatherLabel", min: 0, max: 40, default: 3, step: 0.5 },
    edgeShiftPx: { labelKey: "stage17.edgeShiftLabel", min: -20, max: 20, default: 0, step: 0.5 },
    harmonizeLight: { labelKey: "stage17.lightHarmony", min: 0, max: 100, default: 55, step: 1 },
    rimLightWrap: { labelKey: "stage17.rimWrap", min: 0, max: 100, default: 35, step: 1 },
    virtualApertureF: { labelKey: "stage17.apertureBokeh", min: 1.4, max: 11, default: 2, step: 0.2 },
    groundShadow: { labelKey: "stage17.groundShadow", min: 0, max: 100, default: 50, step: 1 },
    bgScale: { labelKey: "stage17.bgScale", min: 0.6, max: 2.2, default: 1, step: 0.01 },
    bgOffsetX: { labelKey: "stage17.bgPanX", min: -0.4, max: 0.4, default: 0, step: 0.01 },
    bgOffsetY: { labelKey: "stage17.bgPanY", min: -0.4, max: 0.4, default: 0, step: 0.01 },
  },
  SkyReplaceSettings: {
    horizonY: { labelKey: "stage15.horizonY", min: 0.25, max: 0.85, default: 0.56, step: 0.02 },
    sceneRelight: { labelKey: "stage15.sceneRelight", min: 0, max: 100, default: 55, step: 1 },
    waterReflection: { labelKey: "stage15.waterReflection", min: 0, max: 100, default: 40, step: 1 },
  },
  HdrMergeOptions: {
    deghostStrength: { labelKey: "stage14.hdrDeghost", min: 0, max: 100, default: 65, step: 1 },
    toneStrength: { labelKey: "stage14.hdrTone", min: 0, max: 100, default: 55, step: 1 },
  },
  FocusStackOptions: {
    blendSmoothness: { labelKey: "stage14.blendSmoothness", min: 0, max: 100, default: 40, step: 1 },
  },
} as const satisfies Record<string, Record<string, SliderSpec>>;

// The range of each bounded member (sliders included), by record and member.
export const RANGES = {
  ActiveEffectLayer: {
    intensity: { min: 0, max: 100 },
    posX: { min: 0, max: 1 },
    posY: { min: 0, max: 1 },
    scale: { min: 0.2, max: 2.5 },
    angleDeg: { min: -180, max: 180 },
    warmth: { min: -100, max: 100 },
  },
  ActiveFilterState: {
    intensity: { min: 0, max: 100 },
  },
  AdjustmentLayerParams: {
    exposure: { min: -3, max: 3 },
    contrast: { min: -100, max: 100 },
    highlights: { min: -100, max: 100 },
    shadows: { min: -100, max: 100 },
    warmth: { min: -100, max: 100 },
    saturation: { min: -100, max: 100 },
  },
  AiPortraitSettings: {
    blemishRemove: { min: 0, max: 100 },
    skinSmooth: { min: 0, max: 100 },
    preservePores: { min: 0, max: 100 },
    autoDodgeBurn: { min: 0, max: 100 },
    unifyFaceNeck: { min: 0, max: 100 },
    rednessReduce: { min: 0, max: 100 },
    shineRemove: { min: 0, max: 100 },
    glassesGlareRemove: { min: 0, max: 100 },
    eyeBrighten: { min: 0, max: 100 },
    eyeCatchlights: { min: 0, max: 100 },
    redVeinRemove: { min: 0, max: 100 },
    darkCirclesReduce: { min: 0, max: 100 },
    eyeSharpen: { min: 0, max: 100 },
    teethWhiten: { min: 0, max: 100 },
    lipEnhance: { min: 0, max: 100 },
    flyawayHairReduce: { min: 0, max: 100 },
    subtleMakeup: { min: 0, max: 100 },
  },
  AiPostureClothesSettings: {
    levelShoulders: { min: -100, max: 100 },
    straightenHead: { min: -100, max: 100 },
    waistSculpt: { min: -100, max: 100 },
    armsSculpt: { min: -100, max: 100 },
    hipsSculpt: { min: -100, max: 100 },
    heightStretch: { min: -50, max: 50 },
    jawlineSculpt: { min: 0, max: 100 },
    dewrinkleClothes: { min: 0, max: 100 },
    dewrinklePreserveLace: { min: 0, max: 100 },
  },
  AiSceneSettings: {
    bokehStrength: { min: 0, max: 100 },
    focusDepthOffset: { min: -50, max: 50 },
    bokehSpecular: { min: 0, max: 100 },
    bgExposure: { min: -2, max: 2 },
    bgWarmth: { min: -100, max: 100 },
    bgSaturation: { min: -100, max: 100 },
    bgBackdropSmooth: { min: 0, max: 100 },
    bgReplaceFeather: { min: 0, max: 100 },
    bgEdgeShift: { min: -10, max: 10 },
    relightStrength: { min: 0, max: 100 },
    relightAngleDeg: { min: -180, max: 180 },
    relightWarmth: { min: -50, max: 50 },
    nightRescueStrength: { min: 0, max: 100 },
    deblurStrength: { min: 0, max: 100 },
  },
  AlbumRestoreSettings: {
    glareRemove: { min: 0, max: 100 },
    glareSensitivity: { min: 10, max: 100 },
    flatFieldLevel: { min: 0, max: 100 },
    dustScratchRemove: { min: 0, max: 100 },
    chemicalColorRestore: { min: 0, max: 100 },
    detailRestore: { min: 0, max: 100 },
    identityFidelity: { min: 50, max: 100 },
  },
  BackdropComposeSettings: {
    edgeDecontaminate: { min: 0, max: 100 },
    edgeFeatherPx: { min: 0, max: 40 },
    edgeShiftPx: { min: -20, max: 20 },
    harmonizeLight: { min: 0, max: 100 },
    rimLightWrap: { min: 0, max: 100 },
    virtualApertureF: { min: 1.4, max: 11 },
    groundShadow: { min: 0, max: 100 },
    bgScale: { min: 0.6, max: 2.2 },
    bgOffsetX: { min: -0.4, max: 0.4 },
    bgOffsetY: { min: -0.4, max: 0.4 },
  },
  ColorMatchState: {
    targetStdLab: { min: 0.5, max: 100 },
    strength: { min: 0, max: 100 },
  },
  ColorWheel: {
    saturation: { min: 0, max: 100 },
    luminance: { min: -100, max: 100 },
  },
  DenoiseSettings: {
    luminance: { min: 0, max: 100 },
    chroma: { min: 0, max: 100 },
    detailPreserve: { min: 0, max: 100 },
    highPassSharpen: { min: 0, max: 100 },
  },
  DodgeBurnState: {
    globalOpacity: { min: 0, max: 100 },
  },
  DodgeBurnStroke: {
    radius: { min: 0.005, max: 0.3 },
    feather: { min: 0, max: 1 },
    flow: { min: 1, max: 100 },
  },
  EdgeExpandSettings: {
    topPct: { min: 0, max: 35 },
    bottomPct: { min: 0, max: 35 },
    leftPct: { min: 0, max: 35 },
    rightPct: { min: 0, max: 35 },
    blendFeather: { min: 0, max: 100 },
  },
  ExportSettings: {
    jpegQuality: { min: 60, max: 100 },
    dpi: { min: 72, max: 1200 },
    watermarkOpacity: { min: 0.12, max: 1 },
    watermarkScale: { min: 0.06, max: 0.42 },
  },
  FocusStackOptions: {
    blendSmoothness: { min: 0, max: 100 },
  },
  FreezeStroke: {
    radius: { min: 0.01, max: 0.35 },
  },
  FreqSeparationSettings: {
    lowSmooth: { min: 0, max: 100 },
    porePreserve: { min: 0, max: 100 },
    textureDetail: { min: -50, max: 50 },
    radius: { min: 2, max: 18 },
  },
  GenerativeRequest: {
    creativity: { min: 10, max: 100 },
    identityFidelity: { min: 40, max: 100 },
    outpaintPct: { min: 0, max: 45 },
  },
  HdrMergeOptions: {
    deghostStrength: { min: 0, max: 100 },
    toneStrength: { min: 0, max: 100 },
  },
  HealSpot: {
    targetX: { min: 0, max: 1 },
    targetY: { min: 0, max: 1 },
    radius: { min: 0.004, max: 0.2 },
    feather: { min: 0, max: 1 },
    opacity: { min: 5, max: 100 },
  },
  HslBand: {
    hue: { min: -100, max: 100 },
    saturation: { min: -100, max: 100 },
    luminance: { min: -100, max: 100 },
  },
  LayerSummaryDto: {
    opacity: { min: 0, max: 100 },
  },
  LayerTransform: {
    scaleX: { min: 0.1, max: 3 },
    rotationDeg: { min: -180, max: 180 },
  },
  LiquifyStroke: {
    radius: { min: 0.01, max: 0.35 },
    strength: { min: 1, max: 100 },
  },
  MagicEraseStroke: {
    radius: { min: 0.005, max: 0.25 },
  },
  ManualMask: {
    opacity: { min: 0, max: 100 },
    feather: { min: 0, max: 100 },
    start: { min: 0, max: 1 },
    end: { min: 0, max: 1 },
    center: { min: 0, max: 1 },
    radiusX: { min: 0.02, max: 1 },
    radiusY: { min: 0.02, max: 1 },
    targetRgb: { min: 0, max: 1 },
    colorTolerance: { min: 2, max: 100 },
    lumaMin: { min: 0, max: 1 },
    lumaMax: { min: 0, max: 1 },
  },
  MaskBrushStroke: {
    radius: { min: 0.005, max: 0.35 },
    feather: { min: 0, max: 1 },
    opacity: { min: 0.05, max: 1 },
  },
  MaskLocalAdjustments: {
    exposure: { min: -3, max: 3 },
    contrast: { min: -100, max: 100 },
    highlights: { min: -100, max: 100 },
    shadows: { min: -100, max: 100 },
    warmth: { min: -100, max: 100 },
    tint: { min: -100, max: 100 },
    saturation: { min: -100, max: 100 },
    clarity: { min: -100, max: 100 },
    skinSmooth: { min: 0, max: 100 },
  },
  OpticsCrop: {
    rotationDeg: { min: -45, max: 45 },
    lensDistortion: { min: -50, max: 50 },
    verticalPerspective: { min: -50, max: 50 },
    horizontalPerspective: { min: -50, max: 50 },
    cropW: { min: 0.1, max: 1 },
    cropH: { min: 0.1, max: 1 },
  },
  OpticsProfileSettings: {
    distortionStrength: { min: 0, max: 150 },
    vignettingStrength: { min: 0, max: 150 },
    defringePurple: { min: 0, max: 100 },
    defringeGreen: { min: 0, max: 100 },
    rawHighlightRecovery: { min: 0, max: 100 },
    customLutStrength: { min: 0, max: 100 },
  },
  PreviewAdjustments: {
    exposure: { min: -4, max: 4 },
    warmth: { min: -100, max: 100 },
    tint: { min: -100, max: 100 },
    contrast: { min: -100, max: 100 },
    highlights: { min: -100, max: 100 },
    shadows: { min: -100, max: 100 },
    whites: { min: -100, max: 100 },
    blacks: { min: -100, max: 100 },
    vibrance: { min: -100, max: 100 },
    saturation: { min: -100, max: 100 },
    clarity: { min: -100, max: 100 },
    texture: { min: -100, max: 100 },
    dehaze: { min: -100, max: 100 },
    vignette: { min: -100, max: 100 },
    grain: { min: 0, max: 100 },
  },
  SelectionGeometryMagicWand: {
    tolerance: { min: 5, max: 120 },
  },
  SkinLabSettings: {
    rednessReduce: { min: 0, max: 100 },
    jaundiceReduce: { min: 0, max: 100 },
    greenBounceFix: { min: 0, max: 100 },
    shineReduce: { min: 0, max: 100 },
    toneUnify: { min: 0, max: 100 },
    skinWarmth: { min: -30, max: 30 },
  },
  SkyReplaceSettings: {
    horizonY: { min: 0.25, max: 0.85 },
    sceneRelight: { min: 0, max: 100 },
    waterReflection: { min: 0, max: 100 },
  },
  UniversalBrushStroke: {
    radius: { min: 0.005, max: 0.28 },
    hardness: { min: 0, max: 0.98 },
    opacity: { min: 0, max: 100 },
    flow: { min: 5, max: 100 },
    strength: { min: -100, max: 100 },
  },
} as const satisfies Record<string, Record<string, Range>>;

// The arguments of every command of the studio; a command without a list reads none.
export interface CommandArgs {
  actions_run_macro_on_current: { action: Sent<"StudioActionMacro"> };
  analyze_current_photo_ai: { forceRecompute?: boolean | null };
  apply_autonomous_custom_backdrop: { backdropPath: string };
  apply_preview_adjustments: { adjustments: Sent<"PreviewAdjustments">; commitLabel?: string | null; compareSection?: DevelopSection | null };
  apply_prompt_edit: { prompt: string };
  assisted_swap_eyes_from_donor: { donorPath: string; eyesOnly: boolean; outputPath: string };
  backdrops_apply_photorealistic: { settings: Sent<"BackdropComposeSettings"> };
  backdrops_clear_layer: Record<string, never>;
  backdrops_list_catalog: { customFolder?: string | null };
  backdrops_preview_photorealistic: { settings: Sent<"BackdropComposeSettings"> };
  backdrops_rotate_active: { deltaDeg: number };
  batch_export_session_photos: { targetPaths: string[]; outputDir: string; settingsTemplate: Sent<"ExportSettings"> };
  batch_sync_session_edits: { targetPaths: string[]; recipeId?: string | null; intensityPct: number };
  broadcast_ui_preferences: { payload: JsonValue };
  brush_add_stroke: { stroke: Sent<"UniversalBrushStroke"> };
  brush_clear_strokes: Record<string, never>;
  brush_list_catalog: Record<string, never>;
  brush_save_custom_preset: { preset: Sent<"CustomBrushPreset"> };
  brush_undo_stroke: Record<string, never>;
  brush_update_stroke: { strokeId: string; strength?: number | null; enabled?: boolean | null };
  chat_get_status: Record<string, never>;
  chat_import_gguf: { sourcePath: string };
  chat_install_model: { modelId: string };
  chat_record_turn_undo: { undoneActions: string[] };
  chat_reset_style_memory: Record<string, never>;
  chat_set_style_memory_enabled: { enabled: boolean };
  chat_studio_send_message: { request: Sent<"ChatSendRequest"> };
  clear_ai_mask_cache: Record<string, never>;
  delete_custom_one_click_recipe: { recipeId: string };
  detach_panel: { panelId: string; title: string; width: number; height: number; lang?: string | null; glassOpacity?: number | null };
  export_current_photo: { settings: Sent<"ExportSettings">; adjustments: Sent<"PreviewAdjustments"> };
  extract_color_match_reference: { path: string };
  filters_fx_list_catalog: Record<string, never>;
  filters_fx_render_thumbnails: { kind: string; ids: string[] };
  gen_classify_prompt: { prompt: string };
  gen_get_status_and_packs: Record<string, never>;
  gen_import_local_pack: { packId: string; sourcePath: string };
  gen_install_online_pack: { packId: string };
  gen_run_variations: { request: Sent<"GenerativeRequest"> };
  gen_select_variation: { variationId: string };
  geometry_apply_guided_upright: { settings: Sent<"GuidedUprightSettings"> };
  geometry_apply_puppet_warp: { settings: Sent<"PuppetWarpSettings"> };
  get_ai_status_and_modules: { ensureWorker?: boolean | null };
  get_current_session_folder: Record<string, never>;
  get_current_snapshot: Record<string, never>;
  get_diagnostics: Record<string, never>;
  inspect_path_kind: { path: string };
  install_ai_module_builtin: { moduleId: string };
  install_ai_module_from_file: { moduleId: string; sourcePath: string };
  install_all_stage4_ai_modules: Record<string, never>;
  layers_add: { name: string; kind: LayerKind; useActiveSelectionMask?: boolean | null };
  layers_add_image_from_file: { path: string };
  layers_export_psd: { path: string };
  layers_get_state: Record<string, never>;
  layers_import_psd: { path: string };
  layers_load_zavren: { path: string };
  layers_mask_from_source: { layerId: string; source: string };
  layers_move: { layerId: string; newIndex: number };
  layers_remove: { layerId: string };
  layers_save_zavren: { path: string };
  layers_select: { layerId: string };
  layers_update: { layerId: string; patch: Sent<"LayerUpdatePatch"> };
  list_recipes: Record<string, never>;
  load_compare_preview: { path: string; maxEdge?: number | null };
  load_custom_monitor_icc: { path: string };
  load_demo_image: Record<string, never>;
  load_loupe_1to1: { path: string; centerX: number; centerY: number; viewportW: number; viewportH: number };
  load_workspace_presets: Record<string, never>;
  matte_refine_add_stroke: { keepSubject: boolean; radius: number; softness: number; points: [number, number][] };
  matte_refine_reset: Record<string, never>;
  merge_focus_stack_files: { paths: string[]; options: Sent<"FocusStackOptions"> };
  merge_hdr_files: { paths: string[]; options: Sent<"HdrMergeOptions"> };
  merge_panorama_files: { paths: string[]; options: Sent<"PanoramaOptions"> };
  open_image_file: { path: string };
  open_session_folder: { folderPath: string };
  optics_auto_match_current: Record<string, never>;
  optics_get_db_stats: Record<string, never>;
  optics_load_cube_lut: { path: string };
  optics_load_dcp_profile: { path: string };
  optics_search_cameras: { query: string; maker?: string | null; limit?: number | null };
  optics_search_lenses: { query: string; maker?: string | null; limit?: number | null };
  pick_color_range_sample: { normX: number; normY: number };
  pick_wb_eyedropper: { normX: number; normY: number };
  print_export_cmyk_tiff: { profile: CmykPressProfile; dpi: number; outputPath: string };
  print_export_contact_sheet_pdf: { photoPaths: string[]; title: string; cols: number; rows: number; outputPath: string };
  print_soft_proof_preview: { profile: CmykPressProfile; showGamutWarning: boolean };
  proofing_generate_html_gallery: { galleryTitle: string; watermarkText: string; outputPath: string };
  proofing_import_client_picks: { picksPath: string };
  redo_edit: Record<string, never>;
  redock_panel: { panelId: string };
  render_recipe_thumbnails: Record<string, never>;
  reset_to_original_photo: Record<string, never>;
  restore_detect_quad: Record<string, never>;
  restore_merge_multishot: { paths: string[] };
  restore_run_album_rescue: { settings: Sent<"AlbumRestoreSettings"> };
  rotate_current_image: { deltaDeg: number };
  save_custom_one_click_recipe: { name: string; category: string; childSafe: boolean; adjustments: Sent<"PreviewAdjustments"> };
  save_workspace_preset: { preset: Sent<"WorkspacePreset"> };
  scopes_render_current: { mode: WaveformMode };
  selection_apply: { geom: SelectionGeometry; op: SelectionOp };
  selection_modify: { action: string; amount?: number | null };
  semantic_group_bursts: Record<string, never>;
  semantic_index_current_session: Record<string, never>;
  semantic_search_session: { query: string };
  set_ai_module_enabled: { moduleId: string; enabled: boolean };
  set_compare_section: { section: DevelopSection };
  set_display_color_target: { target: DisplayColorTarget };
  set_engine_mode: { mode: EngineMode };
  sky_apply_replacement: { settings: Sent<"SkyReplaceSettings"> };
  smart_cull_session_photos: { targetPaths: string[] };
  tether_discover_cameras: Record<string, never>;
  tether_poll_captures: Record<string, never>;
  tether_start_session: { watchFolder: string; autoRecipeId?: string | null; overlayGuide: string };
  tether_stop_session: Record<string, never>;
  timeline_delete_step: { opId: string };
  timeline_get_state: Record<string, never>;
  timeline_jump_to: { index: number; opId?: string | null };
  timeline_redo: Record<string, never>;
  timeline_toggle_step: { opId: string };
  timeline_undo: Record<string, never>;
  train_local_personal_style: { folderPath: string; styleName: string; category: string };
  undo_edit: Record<string, never>;
  uninstall_ai_module: { moduleId: string };
  update_photo_culling: { photoPath: string; culling: Sent<"PhotoCullingState"> };
  verify_ai_module_sha256: { moduleId: string };
  xmp_import_lightroom_preset: { path: string };
}

// What every command answers.
export interface CommandReplies {
  actions_run_macro_on_current: PreviewFrame;
  analyze_current_photo_ai: PhotoAnalysisResponse;
  apply_autonomous_custom_backdrop: PreviewFrame;
  apply_preview_adjustments: PreviewFrame;
  apply_prompt_edit: PromptEditResult;
  assisted_swap_eyes_from_donor: ExportResult;
  backdrops_apply_photorealistic: PreviewFrame;
  backdrops_clear_layer: PreviewFrame;
  backdrops_list_catalog: BackdropCatalogEntry[];
  backdrops_preview_photorealistic: PreviewFrame;
  backdrops_rotate_active: PreviewFrame;
  batch_export_session_photos: BatchExportReport;
  batch_sync_session_edits: BatchSyncReport;
  broadcast_ui_preferences: null;
  brush_add_stroke: LayersState;
  brush_clear_strokes: LayersState;
  brush_list_catalog: BrushCatalogEntry[];
  brush_save_custom_preset: LayersState;
  brush_undo_stroke: LayersState;
  brush_update_stroke: LayersState;
  chat_get_status: ChatLlmStatus;
  chat_import_gguf: ChatLlmStatus;
  chat_install_model: ChatLlmStatus;
  chat_record_turn_undo: ChatLlmStatus;
  chat_reset_style_memory: ChatLlmStatus;
  chat_set_style_memory_enabled: ChatLlmStatus;
  chat_studio_send_message: ChatStudioReply;
  clear_ai_mask_cache: MaskCacheClearResult;
  delete_custom_one_click_recipe: OneClickRecipe[];
  detach_panel: string;
  export_current_photo: ExportResult;
  extract_color_match_reference: ColorMatchState;
  filters_fx_list_catalog: FiltersFxCatalog;
  filters_fx_render_thumbnails: Record<string, string>;
  gen_classify_prompt: PromptClassification;
  gen_get_status_and_packs: GenerativeStatus;
  gen_import_local_pack: GenerativeTierStatus;
  gen_install_online_pack: GenerativeTierStatus;
  gen_run_variations: GenerativeRunResponse;
  gen_select_variation: LayersState;
  geometry_apply_guided_upright: PreviewFrame;
  geometry_apply_puppet_warp: PreviewFrame;
  get_ai_status_and_modules: AiModulesStatus;
  get_current_session_folder: SessionFolderScan | null;
  get_current_snapshot: PreviewFrame | null;
  get_diagnostics: DiagnosticsReport;
  inspect_path_kind: PathKindInfo;
  install_ai_module_builtin: AiModulesStatus;
  install_ai_module_from_file: AiModulesStatus;
  install_all_stage4_ai_modules: AiModulesStatus;
  layers_add: LayersState;
  layers_add_image_from_file: LayersState;
  layers_export_psd: number;
  layers_get_state: LayersState;
  layers_import_psd: LayersState;
  layers_load_zavren: LayersState;
  layers_mask_from_source: LayersState;
  layers_move: LayersState;
  layers_remove: LayersState;
  layers_save_zavren: number;
  layers_select: LayersState;
  layers_update: LayersState;
  list_recipes: OneClickRecipe[];
  load_compare_preview: ComparePreview;
  load_custom_monitor_icc: [ColorPipelineStatus, PreviewFrame | null];
  load_demo_image: PreviewFrame;
  load_loupe_1to1: LoupeView;
  load_workspace_presets: WorkspacePreset[];
  matte_refine_add_stroke: TimelineState;
  matte_refine_reset: TimelineState;
  merge_focus_stack_files: PreviewFrame;
  merge_hdr_files: PreviewFrame;
  merge_panorama_files: PreviewFrame;
  open_image_file: PreviewFrame;
  open_session_folder: SessionFolderScan;
  optics_auto_match_current: OpticsAutoMatch;
  optics_get_db_stats: OpticsDbStats;
  optics_load_cube_lut: LookupTableFile;
  optics_load_dcp_profile: CameraProfileFile;
  optics_search_cameras: OpticsCameraSummary[];
  optics_search_lenses: OpticsLensSummary[];
  pick_color_range_sample: [number, number, number];
  pick_wb_eyedropper: WhiteBalancePick;
  print_export_cmyk_tiff: number;
  print_export_contact_sheet_pdf: number;
  print_soft_proof_preview: SoftProofPreview;
  proofing_generate_html_gallery: ProofingGalleryResult;
  proofing_import_client_picks: ClientPicksImportResult;
  redo_edit: PreviewFrame | null;
  redock_panel: null;
  render_recipe_thumbnails: Record<string, string>;
  reset_to_original_photo: TimelineState;
  restore_detect_quad: QuadDetection;
  restore_merge_multishot: PreviewFrame;
  restore_run_album_rescue: PreviewFrame;
  rotate_current_image: PreviewFrame;
  save_custom_one_click_recipe: OneClickRecipe[];
  save_workspace_preset: WorkspacePreset[];
  scopes_render_current: ScopesRenderResult;
  selection_apply: LayersState;
  selection_modify: LayersState;
  semantic_group_bursts: BurstGroup[];
  semantic_index_current_session: number;
  semantic_search_session: SemanticSearchHit[];
  set_ai_module_enabled: AiModulesStatus;
  set_compare_section: PreviewFrame | null;
  set_display_color_target: [ColorPipelineStatus, PreviewFrame | null];
  set_engine_mode: DiagnosticsReport;
  sky_apply_replacement: PreviewFrame;
  smart_cull_session_photos: SmartCullVerdict[];
  tether_discover_cameras: TetheredCamera[];
  tether_poll_captures: string[];
  tether_start_session: TetherSessionStatus;
  tether_stop_session: null;
  timeline_delete_step: TimelineState;
  timeline_get_state: TimelineState;
  timeline_jump_to: TimelineState;
  timeline_redo: TimelineState;
  timeline_toggle_step: TimelineState;
  timeline_undo: TimelineState;
  train_local_personal_style: StyleTrainingResult;
  undo_edit: PreviewFrame | null;
  uninstall_ai_module: AiModulesStatus;
  update_photo_culling: PhotoCullingState;
  verify_ai_module_sha256: ModuleVerifyResult;
  xmp_import_lightroom_preset: [OneClickRecipe, PreviewFrame | null];
}

export type CommandName = keyof CommandArgs;

export const COMMAND_NAMES: readonly CommandName[] = [
  "actions_run_macro_on_current",
  "analyze_current_photo_ai",
  "apply_autonomous_custom_backdrop",
  "apply_preview_adjustments",
  "apply_prompt_edit",
  "assisted_swap_eyes_from_donor",
  "backdrops_apply_photorealistic",
  "backdrops_clear_layer",
  "backdrops_list_catalog",
  "backdrops_preview_photorealistic",
  "backdrops_rotate_active",
  "batch_export_session_photos",
  "batch_sync_session_edits",
  "broadcast_ui_preferences",
  "brush_add_stroke",
  "brush_clear_strokes",
  "brush_list_catalog",
  "brush_save_custom_preset",
  "brush_undo_stroke",
  "brush_update_stroke",
  "chat_get_status",
  "chat_import_gguf",
  "chat_install_model",
  "chat_record_turn_undo",
  "chat_reset_style_memory",
  "chat_set_style_memory_enabled",
  "chat_studio_send_message",
  "clear_ai_mask_cache",
  "delete_custom_one_click_recipe",
  "detach_panel",
  "export_current_photo",
  "extract_color_match_reference",
  "filters_fx_list_catalog",
  "filters_fx_render_thumbnails",
  "gen_classify_prompt",
  "gen_get_status_and_packs",
  "gen_import_local_pack",
  "gen_install_online_pack",
  "gen_run_variations",
  "gen_select_variation",
  "geometry_apply_guided_upright",
  "geometry_apply_puppet_warp",
  "get_ai_status_and_modules",
  "get_current_session_folder",
  "get_current_snapshot",
  "get_diagnostics",
  "inspect_path_kind",
  "install_ai_module_builtin",
  "install_ai_module_from_file",
  "install_all_stage4_ai_modules",
  "layers_add",
  "layers_add_image_from_file",
  "layers_export_psd",
  "layers_get_state",
  "layers_import_psd",
  "layers_load_zavren",
  "layers_mask_from_source",
  "layers_move",
  "layers_remove",
  "layers_save_zavren",
  "layers_select",
  "layers_update",
  "list_recipes",
  "load_compare_preview",
  "load_custom_monitor_icc",
  "load_demo_image",
  "load_loupe_1to1",
  "load_workspace_presets",
  "matte_refine_add_stroke",
  "matte_refine_reset",
  "merge_focus_stack_files",
  "merge_hdr_files",
  "merge_panorama_files",
  "open_image_file",
  "open_session_folder",
  "optics_auto_match_current",
  "optics_get_db_stats",
  "optics_load_cube_lut",
  "optics_load_dcp_profile",
  "optics_search_cameras",
  "optics_search_lenses",
  "pick_color_range_sample",
  "pick_wb_eyedropper",
  "print_export_cmyk_tiff",
  "print_export_contact_sheet_pdf",
  "print_soft_proof_preview",
  "proofing_generate_html_gallery",
  "proofing_import_client_picks",
  "redo_edit",
  "redock_panel",
  "render_recipe_thumbnails",
  "reset_to_original_photo",
  "restore_detect_quad",
  "restore_merge_multishot",
  "restore_run_album_rescue",
  "rotate_current_image",
  "save_custom_one_click_recipe",
  "save_workspace_preset",
  "scopes_render_current",
  "selection_apply",
  "selection_modify",
  "semantic_group_bursts",
  "semantic_index_current_session",
  "semantic_search_session",
  "set_ai_module_enabled",
  "set_compare_section",
  "set_display_color_target",
  "set_engine_mode",
  "sky_apply_replacement",
  "smart_cull_session_photos",
  "tether_discover_cameras",
  "tether_poll_captures",
  "tether_start_session",
  "tether_stop_session",
  "timeline_delete_step",
  "timeline_get_state",
  "timeline_jump_to",
  "timeline_redo",
  "timeline_toggle_step",
  "timeline_undo",
  "train_local_personal_style",
  "undo_edit",
  "uninstall_ai_module",
  "update_photo_culling",
  "verify_ai_module_sha256",
  "xmp_import_lightroom_preset",
];
