// The develop settings of a photo nobody has touched: the same values the studio starts from.
import type { Adjustments } from "./types";

const DEFAULT_ADJUSTMENTS_JSON = {
  exposure: 0.0,
  warmth: 0.0,
  tint: 0.0,
  contrast: 0.0,
  highlights: 0.0,
  shadows: 0.0,
  whites: 0.0,
  blacks: 0.0,
  vibrance: 0.0,
  saturation: 0.0,
  clarity: 0.0,
  texture: 0.0,
  dehaze: 0.0,
  vignette: 0.0,
  grain: 0.0,
  blackAndWhite: false,
  toneCurves: {
    rgb: [
      [0.0, 0.0],
      [1.0, 1.0],
    ],
    red: [
      [0.0, 0.0],
      [1.0, 1.0],
    ],
    green: [
      [0.0, 0.0],
      [1.0, 1.0],
    ],
    blue: [
      [0.0, 0.0],
      [1.0, 1.0],
    ],
  },
  hsl: {
    red: {
      hue: 0.0,
      saturation: 0.0,
      luminance: 0.0,
    },
    orange: {
      hue: 0.0,
      saturation: 0.0,
      luminance: 0.0,
    },
    yellow: {
      hue: 0.0,
      saturation: 0.0,
      luminance: 0.0,
    },
    green: {
      hue: 0.0,
      saturation: 0.0,
      luminance: 0.0,
    },
    aqua: {
      hue: 0.0,
      saturation: 0.0,
      luminance: 0.0,
    },
    blue: {
      hue: 0.0,
      saturation: 0.0,
      luminance: 0.0,
    },
    purple: {
      hue: 0.0,
      saturation: 0.0,
      luminance: 0.0,
    },
    magenta: {
      hue: 0.0,
      saturation: 0.0,
      luminance: 0.0,
    },
  },
  colorWheels: {
    shadows: {
      hue: 0.0,
      saturation: 0.0,
      luminance: 0.0,
    },
    midtones: {
      hue: 0.0,
      saturation: 0.0,
      luminance: 0.0,
    },
    highlights: {
      hue: 0.0,
      saturation: 0.0,
      luminance: 0.0,
    },
  },
  optics: {
    rotationDeg: 0.0,
    lensDistortion: 0.0,
    verticalPerspective: 0.0,
    horizontalPerspective: 0.0,
    cropAspect: "original",
    cropX: 0.0,
    cropY: 0.0,
    cropW: 1.0,
    cropH: 1.0,
  },
  colorMatch: {
    enabled: false,
    referencePath: null,
    referenceName: null,
    targetMeanLab: [50.0, 0.0, 0.0],
    targetStdLab: [20.0, 10.0, 10.0],
    strength: 0.0,
    matchLuminance: true,
  },
  freqSep: {
    enabled: false,
    lowSmooth: 0.0,
    porePreserve: 82.0,
    textureDetail: 0.0,
    radius: 6.0,
    skinOnly: true,
  },
  skinLab: {
    enabled: false,
    rednessReduce: 0.0,
    jaundiceReduce: 0.0,
    greenBounceFix: 0.0,
    shineReduce: 0.0,
    toneUnify: 0.0,
    skinWarmth: 0.0,
  },
  manualMasks: {
    showOverlay: false,
    activeMaskId: null,
    masks: [],
  },
  dodgeBurn: {
    enabled: true,
    globalOpacity: 100.0,
    strokes: [],
  },
  healClone: {
    enabled: true,
    spots: [],
  },
  manualLiquify: {
    enabled: true,
    showFreezeOverlay: false,
    strokes: [],
    freezeStrokes: [],
  },
  denoise: {
    enabled: false,
    luminance: 0.0,
    chroma: 0.0,
    detailPreserve: 65.0,
    highPassSharpen: 0.0,
  },
  edgeExpand: {
    enabled: false,
    topPct: 0.0,
    bottomPct: 0.0,
    leftPct: 0.0,
    rightPct: 0.0,
    blendFeather: 50.0,
  },
  aiPortrait: {
    enabled: false,
    targetPersonIndex: null,
    childSafeMode: false,
    blemishRemove: 0.0,
    protectFreckles: true,
    skinSmooth: 0.0,
    preservePores: 82.0,
    autoDodgeBurn: 0.0,
    unifyFaceNeck: 0.0,
    rednessReduce: 0.0,
    shineRemove: 0.0,
    glassesGlareRemove: 0.0,
    eyeBrighten: 0.0,
    eyeCatchlights: 0.0,
    redVeinRemove: 0.0,
    darkCirclesReduce: 0.0,
    eyeSharpen: 0.0,
    teethWhiten: 0.0,
    lipEnhance: 0.0,
    flyawayHairReduce: 0.0,
    subtleMakeup: 0.0,
  },
  aiPostureClothes: {
    enabled: false,
    targetPersonIndex: null,
    childSafeMode: false,
    bgRepairEnabled: true,
    levelShoulders: 0.0,
    straightenHead: 0.0,
    waistSculpt: 0.0,
    armsSculpt: 0.0,
    hipsSculpt: 0.0,
    heightStretch: 0.0,
    jawlineSculpt: 0.0,
    dewrinkleClothes: 0.0,
    dewrinklePreserveLace: 84.0,
  },
  aiScene: {
    enabled: false,
    bokehStrength: 0.0,
    focusDepthOffset: 0.0,
    bokehSpecular: 38.0,
    bgExposure: 0.0,
    bgWarmth: 0.0,
    bgSaturation: 0.0,
    bgBackdropSmooth: 0.0,
    bgReplacePreset: "none",
    bgReplaceCustomRgb: [12, 12, 12],
    bgReplaceCustomPath: null,
    bgReplaceFeather: 55.0,
    bgEdgeShift: 0.0,
    relightStrength: 0.0,
    relightAngleDeg: -35.0,
    relightWarmth: 12.0,
    magicEraseStrokes: [],
    nightRescueStrength: 0.0,
    deblurStrength: 0.0,
  },
  opticsProfile: {
    enabled: false,
    autoDetectExif: true,
    selectedCameraId: null,
    selectedLensId: null,
    focalLengthOverrideMm: null,
    apertureOverrideF: null,
    distortionStrength: 100.0,
    tcaEnabled: true,
    vignettingStrength: 100.0,
    defringePurple: 0.0,
    defringeGreen: 0.0,
    autoScaleCorners: true,
    demosaicMode: "auto",
    rawHighlightRecovery: 0.0,
    cameraProfile: "standard",
    customDcpPath: null,
    customLutPath: null,
    customLutStrength: 100.0,
  },
  filtersFx: {
    filter: {
      filterId: null,
      intensity: 85.0,
    },
    effects: [],
  },
};

// The global sliders whose values are whole numbers, and with exposure (in stops) every global
// slider of the light and colour panels.
export const INTEGER_SLIDERS = [
  "warmth",
  "tint",
  "contrast",
  "highlights",
  "shadows",
  "whites",
  "blacks",
  "vibrance",
  "saturation",
  "clarity",
  "texture",
  "dehaze",
  "vignette",
  "grain",
] as const;
export const GLOBAL_SLIDERS = ["exposure", ...INTEGER_SLIDERS] as const;

export function defaultAdjustments(): Adjustments {
  return structuredClone(DEFAULT_ADJUSTMENTS_JSON) as Adjustments;
}

// True when any setting differs from its default (the session's "edited" mark).
export function isEdited(adjustments: Adjustments): boolean {
  return JSON.stringify(normalise(adjustments)) !== JSON.stringify(normalise(defaultAdjustments()));
}

function normalise(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(normalise);
  if (value && typeof value === "object") {
    const out: Record<string, unknown> = {};
    for (const key of Object.keys(value as object).sort())
      out[key] = normalise((value as Record<string, unknown>)[key]);
    return out;
  }
  return value;
}
