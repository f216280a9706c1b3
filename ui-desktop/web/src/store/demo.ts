// Demonstration data of the browser preview (a page opened without the studio behind it).
import { defaultOf } from "../generated/settings";
import { translate } from "../i18n";
import type { TextKey } from "../i18n/keys";
import { defaultAdjustments } from "./adjustments";
import type {
  Adjustments,
  Diagnostics,
  Histogram,
  Language,
  PreviewFrame,
  Recipe,
  SessionFolderScan,
} from "./types";

// A warm evening portrait scene drawn as vector art, so the preview needs no photo file.
function demoPictureSvg(): string {
  return `<svg xmlns="http://www.w3.org/2000/svg" width="1264" height="848" viewBox="0 0 1264 848">
<defs>
<linearGradient id="sky" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#2b3a55"/><stop offset=".55" stop-color="#d9895b"/><stop offset="1" stop-color="#f3c98b"/></linearGradient>
<radialGradient id="sun" cx=".72" cy=".58" r=".35"><stop offset="0" stop-color="#fff4d6" stop-opacity=".95"/><stop offset="1" stop-color="#f3c98b" stop-opacity="0"/></radialGradient>
<linearGradient id="field" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#6b5a3a"/><stop offset="1" stop-color="#2a2418"/></linearGradient>
<linearGradient id="dress" x1="0" y1="0" x2="0" y2="1"><stop offset="0" stop-color="#f7f1e8"/><stop offset="1" stop-color="#c9bba6"/></linearGradient>
</defs>
<rect width="1264" height="848" fill="url(#sky)"/><rect width="1264" height="848" fill="url(#sun)"/>
<path d="M0 560 C220 520 380 600 620 560 S1000 520 1264 570 V848 H0Z" fill="#3d3b2c" opacity=".8"/>
<path d="M0 620 C260 600 520 660 820 620 S1140 610 1264 630 V848 H0Z" fill="url(#field)"/>
<g transform="translate(520 250)"><ellipse cx="70" cy="60" rx="46" ry="56" fill="#e2b08f"/><path d="M22 40 C30 -10 110 -14 120 44 C124 90 100 40 70 34 C44 40 20 96 22 40Z" fill="#5a3a22"/>
<path d="M10 150 C30 110 110 110 130 150 L190 560 H-50Z" fill="url(#dress)"/><rect x="52" y="110" width="36" height="30" fill="#e2b08f"/></g>
<g transform="translate(700 230)"><ellipse cx="60" cy="62" rx="44" ry="54" fill="#d29f7e"/><path d="M18 46 C20 0 100 0 104 46 C90 24 40 24 18 46Z" fill="#2a1d14"/>
<path d="M0 150 C20 116 100 116 120 150 L140 580 H-20Z" fill="#1d2230"/><path d="M52 118 L60 190 L68 118Z" fill="#f5f3ef"/></g>
</svg>`;
}

export function demoPictureUrl(): string {
  return `data:image/svg+xml;charset=utf-8,${encodeURIComponent(demoPictureSvg())}`;
}

function demoHistogram(): Histogram {
  const bins = 64;
  const curve = (centre: number, width: number, height: number) =>
    Array.from({ length: bins }, (_, i) => {
      const x = i / (bins - 1);
      return Math.min(1, height * Math.exp(-((x - centre) ** 2) / (2 * width * width)) + 0.04);
    });
  return {
    bins,
    r: curve(0.62, 0.18, 0.9),
    g: curve(0.5, 0.2, 0.8),
    b: curve(0.36, 0.2, 0.75),
    luma: curve(0.5, 0.22, 0.85),
  };
}

// A recipe of the browser preview: its name from the dictionaries (or in English alone), the
// settings it changes over the defaults.
function demoRecipe(
  id: string,
  name: { key: TextKey } | { text: string },
  category: string,
  changes: Partial<Adjustments>,
  childSafe = false,
): Recipe {
  const text = (lang: Language) => ("key" in name ? translate(lang, name.key) : name.text);
  return {
    ...defaultOf("OneClickRecipe"),
    id,
    category,
    childSafe,
    name: { en: text("en"), es: text("es"), pl: text("pl") },
    adjustments: { ...defaultAdjustments(), ...changes },
  };
}

export function demoData(): {
  frame: PreviewFrame;
  diagnostics: Diagnostics;
  recipes: Recipe[];
  session: SessionFolderScan;
} {
  const url = demoPictureUrl();
  const frame: PreviewFrame = {
    ...defaultOf("PreviewFrame"),
    meta: {
      ...defaultOf("ImageMeta"),
      id: "demo-golden-hour",
      filename: "golden_hour_couple.jpg",
      sourcePath: null,
      width: 1264,
      height: 848,
      format: "JPEG",
      colorSpace: "sRGB",
      exif: {
        ...defaultOf("PhotoMetadata"),
        cameraMake: "Demo",
        cameraModel: "Studio Preview",
        lensModel: "85mm f/1.4",
        iso: 200,
      },
    },
    beforeDataUrl: url,
    afterDataUrl: url,
    histogram: demoHistogram(),
    adjustments: defaultAdjustments(),
    culling: { rating: 4, flag: "pick", colorLabel: "none" },
    compareSection: "all",
    renderMs: 14,
  };
  const names = [
    "ceremony",
    "first_dance",
    "portrait_window",
    "rings_detail",
    "family_group",
    "sparkler_exit",
    "bouquet",
    "golden_field",
  ];
  const session: SessionFolderScan = {
    ...defaultOf("SessionFolderScan"),
    folderPath: "/demo/Wedding 2026-06-14",
    folderName: "Wedding 2026-06-14",
    totalCount: names.length,
    rawCount: 3,
    items: names.map((n, i) => ({
      ...defaultOf("SessionPhotoEntry"),
      path: `/demo/Wedding 2026-06-14/${n}.${i % 3 === 0 ? "cr2" : "jpg"}`,
      filename: `${n}.${i % 3 === 0 ? "cr2" : "jpg"}`,
      format: i % 3 === 0 ? "CR2" : "JPEG",
      isRaw: i % 3 === 0,
      thumbnailDataUrl: url,
      culling: { rating: (i * 2) % 6, flag: i % 4 === 0 ? "pick" : "none", colorLabel: "none" },
      hasEdits: i % 2 === 0,
    })),
  };
  const recipes: Recipe[] = [
    demoRecipe("wedding-soft-glow", { key: "oneClick.recipeWedding" }, "weddings", {
      exposure: 0.25,
      warmth: 8,
      contrast: -6,
      highlights: -20,
      shadows: 18,
      vibrance: 10,
    }),
    demoRecipe(
      "newborn-cream",
      { key: "oneClick.recipeNewborn" },
      "newborn",
      { exposure: 0.35, warmth: 10, contrast: -12, saturation: -8, clarity: -10 },
      true,
    ),
    demoRecipe("golden-hour", { key: "oneClick.recipeGolden" }, "family", {
      exposure: 0.1,
      warmth: 22,
      tint: 4,
      vibrance: 18,
      dehaze: 6,
    }),
    demoRecipe("wedding-ivory-film", { text: "Ivory Film" }, "weddings", {
      exposure: 0.15,
      warmth: 6,
      contrast: 8,
      saturation: -12,
      grain: 18,
    }),
    demoRecipe(
      "newborn-airy",
      { text: "Airy Nursery" },
      "newborn",
      { exposure: 0.5, warmth: 4, contrast: -16, highlights: -10, vibrance: -6 },
      true,
    ),
    demoRecipe(
      "children-playful",
      { text: "Playful Colour" },
      "children",
      { exposure: 0.1, vibrance: 24, clarity: 8 },
      true,
    ),
    demoRecipe("studio-low-key", { text: "Low-Key Studio" }, "studio", {
      exposure: -0.2,
      contrast: 22,
      blacks: -18,
      vignette: -20,
    }),
    demoRecipe("studio-mono", { text: "Editorial Mono" }, "studio", {
      contrast: 18,
      clarity: 12,
      blackAndWhite: true,
    }),
    demoRecipe("church-rescue", { key: "oneClick.recipeChurch" }, "rescue", {
      exposure: 0.6,
      warmth: -12,
      highlights: -40,
      shadows: 40,
      whites: -10,
    }),
  ];
  const base = defaultOf("DiagnosticsReport");
  const diagnostics: Diagnostics = {
    ...base,
    appVersion: "1.0.0",
    stage: "browser preview",
    hardware: {
      ...base.hardware,
      adapterName: "Browser preview",
      backend: "CPU",
      gpuAccelerated: false,
      offlineVerified: true,
    },
    activeMode: "local_ai_offline",
    activeProviderName: "CPU",
  };
  return { frame, diagnostics, recipes, session };
}
