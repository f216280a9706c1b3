// The tools the tool search offers: every slider the records declare, the tools, brushes and AI
// tools of the views, the Pro Lab's cards and the dialogs, each with the place it lives in.
import { SLIDERS } from "../generated/settings";
import { DICTIONARIES } from "../i18n";
import type { SubTabs } from "../store/chrome";
import type { StudioStore, ViewId } from "../store/store";
import { choosePhotoToOpen, chooseSessionFolder } from "./photoFiles";

export type ToolKind = "section" | "dialog" | "tool" | "brush" | "slider";

// Where a tool lives: the view and sub-tabs that show it, the section to open, the elements that
// hold it (the first found is used) and the name of that place, shown beside the tool.
export interface ToolPlace {
  view?: ViewId;
  tabs?: SubTabs;
  section?: string;
  within: readonly string[];
  placeKey: string;
  // The place is in the left-hand panel of the editing views.
  leftPanel?: boolean;
}

export interface SpotTool extends ToolPlace {
  id: string;
  // The label's dictionary key: the search matches its text in the shown language and in English.
  key: string;
  kind: ToolKind;
  // The control is found inside its place by its label; otherwise the place itself glows.
  byLabel: boolean;
  brushEffect?: string;
  run?: (store: StudioStore) => void;
}

const at = (id: string) => `[data-testid="${id}"]`;
const inSection = (id: string) => `[data-section="${id}"]`;
const PURE_NOTICE = at("pure-mode-notice");

function develop(section: string, placeKey: string): ToolPlace {
  return {
    view: "develop",
    tabs: { develop: "manual" },
    section,
    within: [inSection(section)],
    placeKey,
  };
}

function panel(
  view: ViewId,
  tabs: SubTabs | undefined,
  within: readonly string[],
  placeKey: string,
  section?: string,
): ToolPlace {
  return { view, tabs, within, placeKey, section };
}

const skin = (section: string, placeKey: string) =>
  panel("portrait", { portrait: "lab" }, [inSection(section)], placeKey, section);
const proLab = (tab: string, card: string, placeKey: string, more: SubTabs = {}) =>
  panel("studio_pro", { proLab: tab, ...more }, [at(card), at(`prolab-${tab}`)], placeKey);
const batchCard = (card: string, placeKey: string) =>
  panel("batch", undefined, [at(card), ".batch-view", ".fullview"], placeKey);

const openExport = (store: StudioStore) => store.exporter.show();

export const PLACES = {
  light: develop("light_tone", "develop.sectionLight"),
  whiteBalance: develop("white_balance", "develop.sectionWbColor"),
  toneCurve: develop("tone_curve", "develop.sectionToneCurve"),
  hsl: develop("hsl_mixer", "develop.sectionHsl"),
  wheels: develop("color_wheels", "develop.sectionColorWheels"),
  presence: develop("presence_finish", "develop.sectionPresence"),
  optics: develop("optics_crop", "develop.sectionOptics"),
  colorMatch: develop("color_match", "develop.sectionColorMatch"),
  lensProfile: develop("optics_profile", "opticsDb.sectionTitle"),
  masks: panel("develop", { develop: "masks" }, [at("masks-panel")], "masks.title"),
  aiInspector: panel("develop", { develop: "auto" }, [at("ai-inspector")], "inspector.tabAuto"),
  chat: panel("develop", undefined, [at("chat-panel")], "chat.title"),
  histogram: panel("develop", undefined, [at("histogram")], "histogram.title"),
  freqSep: skin("freq_separation", "retouch.sectionFreqSep"),
  skinLab: skin("skin_lab", "retouch.sectionSkinLab"),
  dodgeBurn: skin("dodge_burn", "retouch.sectionDodgeBurn"),
  healClone: skin("heal_clone", "retouch.sectionHealClone"),
  denoise: skin("denoise", "retouch.sectionDenoise"),
  aiPortrait: panel(
    "portrait",
    { portrait: "ai" },
    [at("ai-portrait"), PURE_NOTICE],
    "aiPortrait.tabTitle",
    "ai_portrait",
  ),
  aiScene: panel(
    "posture_bg",
    { postureBg: "scene" },
    [at("ai-scene"), PURE_NOTICE],
    "aiScene.title",
    "ai_scene_rescue",
  ),
  aiPosture: panel(
    "posture_bg",
    { postureBg: "posture" },
    [at("ai-posture")],
    "aiPosture.title",
    "ai_posture_clothes",
  ),
  liquify: panel(
    "posture_bg",
    { postureBg: "liquify" },
    [inSection("manual_liquify")],
    "liquify.sectionTitle",
    "manual_liquify",
  ),
  expand: panel(
    "posture_bg",
    { postureBg: "liquify" },
    [inSection("edge_expand")],
    "expand.sectionTitle",
    "edge_expand",
  ),
  backdrops: panel("backdrops", undefined, [at("backdrops-panel")], "stage17.title"),
  infiniteStudio: panel("backdrops", undefined, [at("infinite-studio")], "stage17.infiniteStudio"),
  cutout: panel("backdrops", undefined, [at("cutout-refine")], "stage17.cutoutTitle"),
  composite: panel("backdrops", undefined, [at("backdrop-composite")], "stage17.photorealTitle"),
  filters: panel("filters_fx", { looks: "filters" }, [at("looks-panel")], "filtersFx.tabFilters"),
  effects: panel(
    "filters_fx",
    { looks: "effects" },
    [at("fx-stack"), at("looks-panel")],
    "filtersFx.tabEffects",
  ),
  brushes: panel("layers", { layers: "brush" }, [at("brush-tab")], "stage11.tabBrushes"),
  stack: panel("layers", { layers: "layers" }, [at("stack-tab")], "stage11.tabLayers"),
  adjustmentLayer: panel(
    "layers",
    { layers: "layers" },
    [at("adjustment-params"), at("stack-tab")],
    "stage11.addAdjustLayer",
  ),
  select: panel("layers", { layers: "select" }, [at("select-tab")], "stage11.tabSelect"),
  generative: panel("layers", { layers: "gen" }, [at("gen-tab")], "stage12.tabGenAi"),
  proLabBackdrops: proLab("backdrops", "prolab-backdrops", "stage17.tabName"),
  restore: panel("studio_pro", { proLab: "restore" }, [at("prolab-restore")], "stage13.title"),
  proLabMerge: proLab("merge", "prolab-merge", "stage14.tabName"),
  scopesPrint: proLab("scopes_print", "prolab-scopes_print", "stage15.tabName"),
  workflow: proLab("workflow", "prolab-workflow", "stage16.tabName"),
  merge: proLab("merge", "merge-card", "stage14.mergeSection"),
  hdr: proLab("merge", "merge-card", "stage14.modeHdr", { merge: "hdr" }),
  panorama: proLab("merge", "merge-card", "stage14.modePanorama", { merge: "panorama" }),
  focusStack: proLab("merge", "merge-card", "stage14.modeFocus", { merge: "focus" }),
  upright: { ...develop("optics_crop", "develop.sectionOptics"), within: [at("upright-card")] },
  puppet: { ...develop("optics_crop", "develop.sectionOptics"), within: [at("puppet-card")] },
  scopes: proLab("scopes_print", "scopes-card", "stage15.scopesTitle"),
  press: proLab("scopes_print", "press-card", "stage15.cmykTitle"),
  contactSheet: proLab("scopes_print", "contact-sheet-card", "stage15.sheetTitle"),
  sky: proLab("backdrops", "sky-card", "stage15.skyTitle"),
  tether: proLab("workflow", "tether", "stage16.tetherTitle"),
  macros: proLab("workflow", "workflow-macros", "stage16.xmpMacrosTitle"),
  proofing: proLab("workflow", "workflow-proofing", "stage16.proofingTitle"),
  semantic: proLab("workflow", "workflow-search", "stage16.semanticTitle"),
  batchSync: batchCard("batch-sync", "batch.syncTitle"),
  batchExport: batchCard("batch-export", "batch.exportTitle"),
  smartCull: batchCard("smart-cull", "batch.cullTitle"),
  styleTrainer: batchCard("style-trainer", "batch.trainerTitle"),
  eyeSwap: batchCard("eye-swap", "batch.eyeSwapTitle"),
  browse: panel("browse", undefined, [".fullview"], "nav.browse"),
  recipes: {
    view: "develop",
    within: ['[data-tool="recipes"]'],
    placeKey: "oneClick.sidebarTitle",
    leftPanel: true,
  },
  timeline: panel("develop", undefined, [at("timeline")], "timeline.originalNode"),
  prompt: panel("develop", undefined, [at("prompt-bar")], "prompt.title"),
  exportDialog: { within: [at("export-dialog")], placeKey: "export.title" },
  settings: { within: [".modal"], placeKey: "settings.title" },
} satisfies Record<string, ToolPlace>;

export type PlaceName = keyof typeof PLACES;

// Where the sliders of each declared record are shown (a record whose sliders sit in two places
// names the place per field).
export const SLIDER_PLACES: {
  [R in keyof typeof SLIDERS]: PlaceName | ((field: keyof (typeof SLIDERS)[R]) => PlaceName);
} = {
  PreviewAdjustments: (field) =>
    ["exposure", "contrast", "highlights", "shadows", "whites", "blacks"].includes(field)
      ? "light"
      : ["warmth", "tint", "vibrance", "saturation"].includes(field)
        ? "whiteBalance"
        : "presence",
  HslBand: "hsl",
  ColorWheel: "wheels",
  OpticsCrop: "optics",
  ColorMatchState: "colorMatch",
  FreqSeparationSettings: "freqSep",
  SkinLabSettings: "skinLab",
  ManualMask: "masks",
  MaskLocalAdjustments: "masks",
  MaskBrushStroke: "masks",
  DodgeBurnStroke: "dodgeBurn",
  HealSpot: "healClone",
  LiquifyStroke: "liquify",
  DodgeBurnState: "dodgeBurn",
  DenoiseSettings: "denoise",
  EdgeExpandSettings: "expand",
  AiPortraitSettings: "aiPortrait",
  AiPostureClothesSettings: "aiPosture",
  AiSceneSettings: "aiScene",
  OpticsProfileSettings: "lensProfile",
  ActiveFilterState: "filters",
  ActiveEffectLayer: "effects",
  LayerSummaryDto: "stack",
  LayerTransform: "stack",
  AdjustmentLayerParams: "adjustmentLayer",
  UniversalBrushStroke: "brushes",
  GenerativeRequest: "generative",
  SelectionGeometryMagicWand: "select",
  ExportSettings: "exportDialog",
  AlbumRestoreSettings: "restore",
  BackdropComposeSettings: (field) =>
    field === "edgeFeatherPx" || field === "edgeShiftPx" ? "cutout" : "composite",
  SkyReplaceSettings: "sky",
  HdrMergeOptions: "hdr",
  FocusStackOptions: "focusStack",
};

// The controls of each place, by the keys of their labels.
const CONTROLS: Partial<Record<PlaceName, readonly string[]>> = {
  whiteBalance: ["develop.wbEyedropper"],
  hsl: [
    "develop.hslRed",
    "develop.hslOrange",
    "develop.hslYellow",
    "develop.hslGreen",
    "develop.hslAqua",
    "develop.hslBlue",
    "develop.hslPurple",
    "develop.hslMagenta",
  ],
  optics: ["crop.openInteractiveBtn"],
  colorMatch: ["develop.pickReferencePhoto", "develop.matchLuminance"],
  lensProfile: [
    "opticsDb.enableCorrection",
    "opticsDb.autoDetectExif",
    "opticsDb.tcaCorrection",
    "opticsDb.autoScaleCorners",
    "opticsDb.cameraProfileTitle",
    "opticsDb.demosaicTitle",
    "opticsDb.loadDcp",
    "opticsDb.loadCubeLut",
  ],
  masks: [
    "masks.kindBrush",
    "masks.kindLinear",
    "masks.kindRadial",
    "masks.kindColor",
    "masks.kindLuma",
    "masks.overlayBtn",
    "masks.pickColorBtn",
    "masks.invert",
    "masks.edgeAware",
    "masks.localAdjustments",
  ],
  aiInspector: [
    "aiInspector.analyzeBtn",
    "aiInspector.quickInstall5Btn",
    "aiInspector.overlayLandmarks",
    "aiInspector.overlayParsing19",
    "aiInspector.overlayMatte",
    "aiInspector.overlaySkeleton",
    "aiInspector.overlayDepth3d",
  ],
  freqSep: ["retouch.skinOnlyGuard"],
  dodgeBurn: ["retouch.dodge", "retouch.burn"],
  healClone: ["retouch.healAuto", "retouch.cloneStamp"],
  aiPortrait: [
    "aiPortrait.analyzeMasksBtn",
    "aiPortrait.childSafeLock",
    "aiPortrait.protectFreckles",
    "aiPortrait.sectionSkin",
    "aiPortrait.sectionEyes",
    "aiPortrait.sectionLipsHair",
  ],
  aiScene: [
    "aiScene.secBokeh",
    "aiScene.secBackground",
    "aiScene.replaceBackdrop",
    "aiScene.bgPureBlack",
    "aiScene.bgPureWhite",
    "aiScene.bgCarbon",
    "aiScene.bgCream",
    "aiScene.bgGrey",
    "aiScene.bgGoldenBokeh",
    "prompt.pickOwnBackdropBtn",
    "aiScene.openBackdropStudioBtn",
    "aiScene.secRelight",
    "aiScene.secEraseRescue",
    "aiScene.magicEraseBtn",
  ],
  aiPosture: [
    "aiPosture.childSafeLock",
    "aiPosture.bgRepairTitle",
    "aiPosture.secPosture",
    "aiPosture.secSculpt",
    "aiPosture.secClothes",
  ],
  liquify: [
    "liquify.tabGeometry",
    "liquify.modePush",
    "liquify.modeBloat",
    "liquify.modePucker",
    "liquify.modeReconstruct",
    "liquify.freezeBrush",
    "liquify.thawBrush",
    "liquify.showFreezeOverlay",
  ],
  expand: ["expand.allSides", "expand.headroomPreset"],
  backdrops: ["stage17.loadFolderBtn", "stage17.applyBtn", "stage17.clearBtn", "stage17.flipBtn"],
  infiniteStudio: ["stage17.baseColor", "stage17.lightColor", "stage17.randomSeedBtn"],
  cutout: [
    "stage17.cutoutKeepBtn",
    "stage17.cutoutEraseBtn",
    "stage17.cutoutResetBtn",
    "stage17.cutoutBrushSize",
  ],
  effects: ["filtersFx.stackAnotherBtn", "filtersFx.randomSeedBtn", "filtersFx.clearAllBtn"],
  brushes: [
    "stage11.activateSmartBrush",
    "stage11.autoMaskEdges",
    "stage11.brushColor",
    "stage11.saveCustomPreset",
    "stage11.clearStrokes",
  ],
  stack: [
    "stage11.addAdjustLayer",
    "stage11.addPhotoLayer",
    "stage11.addGradientLayer",
    "stage11.addFrameLayer",
    "stage11.addTextLayer",
    "stage11.blendMode",
    "stage11.clippingMask",
    "stage11.maskSubjectAi",
    "stage11.maskFromSel",
    "stage11.saveZavren",
    "stage11.loadZavren",
    "stage11.exportPsd",
    "stage11.importPsd",
  ],
  select: [
    "stage11.selSmart1Click",
    "stage11.selLasso",
    "stage11.selRect",
    "stage11.selEllipse",
    "stage11.selWand",
    "stage11.selInvert",
    "stage11.selFeather",
    "stage11.selExpand",
    "stage11.selContract",
    "stage11.selRefineHair",
    "stage11.selAll",
    "stage11.selClear",
    "stage11.selOverlay",
  ],
  generative: [
    "stage12.modeRemove",
    "stage12.modeFill",
    "stage12.modeOutpaint",
    "stage12.modeBackdrop",
    "stage12.modeRestore",
    "stage12.generate3Vars",
    "stage12.offlinePacksTitle",
    "stage12.importModel",
  ],
  restore: [
    "stage13.autoDetectQuad",
    "stage13.rotate90",
    "stage13.applyDewarp",
    "stage13.colorizeBw",
    "stage13.upscale2x",
    "stage13.rescue1ClickBtn",
    "stage13.multishotBtn",
  ],
  merge: ["stage14.alignFrames"],
  hdr: ["stage14.mergeHdrBtn"],
  panorama: ["stage14.mergePanoBtn", "stage14.projection"],
  focusStack: ["stage14.mergeFocusBtn"],
  upright: [
    "stage14.uprightAuto",
    "stage14.uprightVertical",
    "stage14.uprightLevel",
    "stage14.drawGuides",
    "stage14.applyGuides",
  ],
  puppet: ["stage14.placePins", "stage14.clearPins", "stage14.applyPuppetBtn"],
  scopes: ["stage15.waveform", "stage15.vectorscope", "stage15.modeLuma", "stage15.modeParade"],
  press: [
    "stage15.pressCondition",
    "stage15.softProofBtn",
    "stage15.gamutWarning",
    "stage15.dpi",
    "stage15.exportCmykBtn",
  ],
  contactSheet: ["stage15.exportPdfSheetBtn", "stage15.sheetAddFiles"],
  sky: [
    "stage15.skyApplyBtn",
    "stage15.skyCustomBtn",
    "stage15.skyGoldenSunset",
    "stage15.skyAlpineBlue",
    "stage15.skyDramaticStorm",
    "stage15.skyCottonCandyDusk",
    "stage15.skyNordicMist",
    "stage15.skyStarryMilkyWay",
    "stage15.skyMediterraneanCumulus",
  ],
  tether: [
    "stage16.scanCamerasBtn",
    "stage16.pickHotFolderBtn",
    "stage16.startTetherBtn",
    "stage16.stopTetherBtn",
  ],
  macros: [
    "stage16.importXmpBtn",
    "stage16.macroBwEditorial",
    "stage16.macroGoldenPop",
    "stage16.macroCleanPortrait",
  ],
  proofing: ["stage16.exportProofingBtn", "stage16.importPicksBtn", "stage16.watermarkPh"],
  semantic: ["stage16.indexFolderBtn", "stage16.groupBurstsBtn"],
  batchSync: ["batch.syncBtn"],
  batchExport: ["batch.exportBtn"],
  smartCull: ["batch.cullScanBtn", "batch.cullAutoFlagBtn"],
  styleTrainer: ["batch.trainerPickFolder", "batch.trainerBtn"],
  eyeSwap: ["batch.eyesOnlyToggle", "batch.eyeSwapBtn"],
  browse: [
    "browser.minStars",
    "browser.colorLabelFilter",
    "browser.rawOnly",
    "browser.resetFilters",
    "browser.refreshFolder",
    "viewport.compare2Up",
    "viewport.compare4Up",
  ],
  recipes: ["oneClick.intensity", "oneClick.saveCustomBtn"],
  exportDialog: [
    "export.profileWeb",
    "export.profileClient",
    "export.profilePrint",
    "export.iccProfile",
    "export.resolution",
    "export.printDpi",
    "export.watermarkTitle",
    "export.pickLogoBtn",
    "export.preserveExif",
  ],
  settings: [
    "settings.languageSection",
    "inspector.childSafeMode",
    "colorMgmt.targetMonitor",
    "colorMgmt.loadIccBtn",
    "workspaces.glassOpacity",
  ],
};

// How a dialog or a place of the settings is opened.
const OPENERS: Partial<Record<PlaceName, (store: StudioStore) => void>> = {
  exportDialog: openExport,
  settings: (store) => (store.settingsOpen.value = true),
};

// The viewport's buttons, which carry no text of their own: each is found by its action.
const VIEWPORT_BUTTONS: readonly [key: string, action: string][] = [
  ["viewport.loupe1to1", "loupe"],
  ["viewport.clippingTooltip", "clipping"],
  ["viewport.flashOriginalBtn", "flash-original"],
  ["viewport.rotatePhotoLeft", "rotate-left"],
  ["viewport.rotatePhotoRight", "rotate-right"],
  ["viewport.splitVertical", "split-vertical"],
  ["viewport.splitHorizontal", "split-horizontal"],
  ["viewport.zoom100", "zoom-100"],
  ["viewport.fit", "zoom-fit"],
];

// The dialogs and the commands of the title bar.
const DIALOGS: readonly [key: string, run: (store: StudioStore) => void][] = [
  ["export.title", openExport],
  ["copyPaste.copyTitle", (store) => store.copyPaste.open("copy")],
  ["copyPaste.pasteTitle", (store) => store.copyPaste.open("paste")],
  ["settings.title", (store) => (store.settingsOpen.value = true)],
  ["guide.title", (store) => (store.guideOpen.value = true)],
  ["aiModules.modalTitle", (store) => void store.openAiManager()],
  ["topbar.openPhoto", (store) => void choosePhotoToOpen(store)],
  ["topbar.openFolder", (store) => void chooseSessionFolder(store)],
  ["topbar.loadDemo", (store) => void store.loadDemoImage()],
  ["timeline.resetOriginalBtn", (store) => store.askResetToOriginal()],
];

// The crop tool works on the photo itself: choosing it (or its straighten slider) opens it.
const openCrop = (store: StudioStore) => (store.cropOpen.value = Boolean(store.frame.value));
const CROP_TOOLS: readonly SpotTool[] = [
  { key: "crop.toolTitle", byLabel: false },
  { key: "crop.straighten", byLabel: true },
].map(({ key, byLabel }) => ({
  ...PLACES.optics,
  within: [at("crop-bar"), inSection("optics_crop")],
  id: `optics:${key}`,
  key,
  kind: "tool",
  byLabel,
  run: openCrop,
}));

function sliderTools(): SpotTool[] {
  const out: SpotTool[] = [];
  for (const record of Object.keys(SLIDERS) as (keyof typeof SLIDERS)[]) {
    const where = SLIDER_PLACES[record] as PlaceName | ((field: string) => PlaceName);
    for (const [field, slider] of Object.entries(SLIDERS[record])) {
      const name = typeof where === "function" ? where(field) : where;
      out.push({
        ...PLACES[name],
        id: `${name}:${slider.labelKey}`,
        key: slider.labelKey,
        kind: "slider",
        byLabel: true,
        run: OPENERS[name],
      });
    }
  }
  return out;
}

// The effects of the smart brush, one for each name the dictionaries give a brush effect.
function brushTools(): SpotTool[] {
  return Object.keys(DICTIONARIES.en.stage11)
    .filter((k) => k.startsWith("fx_"))
    .map((k) => ({
      ...PLACES.brushes,
      id: `brush:${k.slice(3)}`,
      key: `stage11.${k}`,
      kind: "brush" as const,
      byLabel: true,
      brushEffect: k.slice(3),
    }));
}

function buildCatalogue(): SpotTool[] {
  const out: SpotTool[] = [];
  const names = Object.keys(PLACES) as PlaceName[];
  for (const name of names) {
    const place: ToolPlace = PLACES[name];
    if (place.view)
      out.push({
        ...place,
        id: `place:${name}`,
        key: place.placeKey,
        kind: "section",
        byLabel: false,
      });
  }
  for (const [key, run] of DIALOGS)
    out.push({
      within: [".modal"],
      placeKey: key,
      id: `dialog:${key}`,
      key,
      kind: "dialog",
      byLabel: false,
      run,
    });
  for (const name of names) {
    for (const key of CONTROLS[name] ?? [])
      out.push({
        ...PLACES[name],
        id: `${name}:${key}`,
        key,
        kind: "tool",
        byLabel: true,
        run: OPENERS[name],
      });
  }
  for (const [key, action] of VIEWPORT_BUTTONS) {
    out.push({
      view: "develop",
      within: [`[data-action="${action}"]`],
      placeKey: "nav.develop",
      id: `viewport:${action}`,
      key,
      kind: "tool",
      byLabel: false,
    });
  }
  out.push(...CROP_TOOLS, ...brushTools());
  // A slider named like a control of the same place is that control.
  const seen = new Set(out.map((t) => t.id));
  for (const tool of sliderTools()) {
    if (seen.has(tool.id)) continue;
    seen.add(tool.id);
    out.push(tool);
  }
  return out;
}

export const SPOT_TOOLS: readonly SpotTool[] = buildCatalogue();
