// The export dialog's form, its three profiles and the export of the open photo.
import { signal } from "@preact/signals";
import { errorText, type ShellBridge } from "../bridge";
import {
  SLIDERS,
  type DisplayColorTarget,
  type ExportFormat,
  type ExportResult,
  type ExportSettings,
  type WatermarkPosition,
} from "../generated/settings";
import type { Adjustments } from "./types";
import type { PathPicker } from "./pathPicker";

export type { ExportFormat, ExportResult, WatermarkPosition };
export type IccProfile = DisplayColorTarget;
export type ExportProfile = "web" | "client" | "print";

const EXPORT = SLIDERS.ExportSettings;

export interface ExportForm {
  format: ExportFormat;
  jpegQuality: number;
  iccProfile: IccProfile;
  longEdge: "full" | "2048" | "4000";
  dpi: number;
  upscaleFactor: 1 | 2 | 4;
  watermarkText: string;
  watermarkLogoPath: string | null;
  watermarkPosition: WatermarkPosition;
  watermarkScale: number;
  watermarkOpacity: number;
  preserveExif: boolean;
}

export function defaultExportForm(): ExportForm {
  return {
    format: "jpg",
    jpegQuality: EXPORT.jpegQuality.default,
    iccProfile: "srgb",
    longEdge: "full",
    dpi: 300,
    upscaleFactor: 1,
    watermarkText: "",
    watermarkLogoPath: null,
    watermarkPosition: "bottom_right",
    watermarkScale: EXPORT.watermarkScale.default,
    watermarkOpacity: 0.52,
    preserveExif: true,
  };
}

// A profile fills the form; the client profile keeps a watermark text already typed.
export function applyProfile(form: ExportForm, profile: ExportProfile): ExportForm {
  switch (profile) {
    case "web":
      return {
        ...form,
        format: "jpg",
        jpegQuality: 88,
        iccProfile: "srgb",
        longEdge: "2048",
        dpi: 72,
        upscaleFactor: 1,
        watermarkText: "",
      };
    case "client":
      return {
        ...form,
        format: "jpg",
        jpegQuality: 92,
        iccProfile: "srgb",
        longEdge: "4000",
        dpi: 240,
        upscaleFactor: 1,
        watermarkText: form.watermarkText.trim() === "" ? "ZAVREN STUDIO" : form.watermarkText,
      };
    case "print":
      return {
        ...form,
        format: "tiff16",
        iccProfile: "adobe_rgb",
        longEdge: "full",
        dpi: 300,
        upscaleFactor: 1,
        watermarkText: "",
      };
  }
}

export const FORMAT_EXTENSION: Record<ExportFormat, string> = {
  jpg: "jpg",
  png8: "png",
  png16: "png",
  tiff16: "tif",
};

// The settings record the studio's export takes.
export function exportSettings(form: ExportForm, outputPath: string): ExportSettings {
  const text = form.watermarkText.trim();
  const quality = EXPORT.jpegQuality;
  return {
    outputPath,
    format: form.format,
    jpegQuality: Math.round(Math.min(quality.max, Math.max(quality.min, form.jpegQuality))),
    iccProfile: form.iccProfile,
    maxLongEdgePx: form.longEdge === "full" ? null : Number(form.longEdge),
    dpi: Math.round(form.dpi),
    upscaleFactor: form.upscaleFactor,
    watermarkText: text === "" ? null : text,
    watermarkOpacity: form.watermarkOpacity,
    watermarkLogoPath: form.watermarkLogoPath,
    watermarkPosition: form.watermarkPosition,
    watermarkScale: form.watermarkScale,
    preserveExif: form.preserveExif,
  };
}

// "IMG_0001.CR2" → "IMG_0001_zavren.jpg".
export function suggestedName(filename: string | undefined, format: ExportFormat): string {
  const base = (filename ?? "photo").replace(/\.[^./\\]+$/, "") || "photo";
  return `${base}_zavren.${FORMAT_EXTENSION[format]}`;
}

interface Host {
  bridge: ShellBridge;
  paths: PathPicker;
  frame: { value: { meta?: { filename?: string; sourcePath?: string | null } } | null };
  adjustments: { value: Adjustments };
}

export class ExportFlow {
  readonly open = signal(false);
  readonly form = signal<ExportForm>(defaultExportForm());
  readonly busy = signal(false);
  readonly result = signal<ExportResult | null>(null);
  readonly error = signal<string | null>(null);

  constructor(private readonly host: Host) {}

  show(): void {
    if (!this.host.frame.value) return;
    this.result.value = null;
    this.error.value = null;
    this.open.value = true;
  }

  close(): void {
    if (!this.busy.value) this.open.value = false;
  }

  update(change: Partial<ExportForm>): void {
    this.form.value = { ...this.form.value, ...change };
  }

  useProfile(profile: ExportProfile): void {
    this.form.value = applyProfile(this.form.value, profile);
  }

  async chooseLogo(): Promise<void> {
    const path = await this.host.paths.open({
      filters: [
        { name: "Studio Logo (PNG / WebP / JPG)", extensions: ["png", "webp", "jpg", "jpeg"] },
      ],
    });
    if (typeof path === "string") this.update({ watermarkLogoPath: path });
  }

  // Asks for the file, then exports the open photo with the current settings.
  async run(): Promise<void> {
    const frame = this.host.frame.value;
    if (!frame || this.busy.value) return;
    const form = this.form.value;
    const source = frame.meta?.sourcePath ?? "";
    const folder = source.includes("/") ? source.slice(0, source.lastIndexOf("/") + 1) : "";
    const ext = FORMAT_EXTENSION[form.format];
    const outputPath = await this.host.paths.save({
      defaultPath: `${folder}${suggestedName(frame.meta?.filename, form.format)}`,
      filters: [{ name: form.format.toUpperCase(), extensions: [ext] }],
    });
    if (!outputPath) return;
    this.busy.value = true;
    this.error.value = null;
    this.result.value = null;
    try {
      this.result.value = await this.host.bridge.invoke("export_current_photo", {
        settings: exportSettings(form, outputPath),
        adjustments: this.host.adjustments.value,
      });
    } catch (err) {
      this.error.value = errorText(err);
    } finally {
      this.busy.value = false;
    }
  }
}
