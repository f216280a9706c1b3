import { CircleCheck, Download, Image as ImageIcon, TriangleAlert } from "lucide-preact";
import { useStore } from "./context";
import { Modal } from "./dialogs";
import { declaredRange, ModuleBoundary, Switch } from "./common";
import { RANGES, SLIDERS } from "../generated/settings";
import type {
  ExportFormat,
  ExportProfile,
  IccProfile,
  WatermarkPosition,
} from "../store/exportFlow";

const FORMATS: { id: ExportFormat; label: string }[] = [
  { id: "jpg", label: "JPEG · 8-bit" },
  { id: "png8", label: "PNG · 8-bit" },
  { id: "png16", label: "PNG · 16-bit" },
  { id: "tiff16", label: "TIFF · 16-bit" },
];
const PROFILES: { id: IccProfile; label: string }[] = [
  { id: "srgb", label: "sRGB" },
  { id: "display_p3", label: "Display P3" },
  { id: "adobe_rgb", label: "Adobe RGB" },
  { id: "system_monitor_icc", label: "Monitor ICC" },
];
const POSITIONS: { id: WatermarkPosition; label: string }[] = [
  { id: "top_left", label: "↖" },
  { id: "top_right", label: "↗" },
  { id: "center", label: "•" },
  { id: "bottom_left", label: "↙" },
  { id: "bottom_right", label: "↘" },
];
const EXPORT_PROFILES: { id: ExportProfile; key: string }[] = [
  { id: "web", key: "export.profileWeb" },
  { id: "client", key: "export.profileClient" },
  { id: "print", key: "export.profilePrint" },
];

const megabytes = (bytes: number) =>
  `${(bytes / (1024 * 1024)).toFixed(bytes < 1024 * 1024 ? 2 : 1)} MB`;

export function ExportDialog() {
  const store = useStore();
  const t = store.t;
  const ex = store.exporter;
  if (!ex.open.value) return null;
  const f = ex.form.value;
  const busy = ex.busy.value;
  const result = ex.result.value;
  const error = ex.error.value;
  const select = <T extends string>(
    value: T,
    options: { id: T; label: string }[],
    onChange: (v: T) => void,
    name: string,
  ) => (
    <select
      class="select"
      name={name}
      value={value}
      disabled={busy}
      onChange={(e) => onChange((e.currentTarget as HTMLSelectElement).value as T)}
    >
      {options.map((o) => (
        <option value={o.id}>{o.label}</option>
      ))}
    </select>
  );
  return (
    <ModuleBoundary name="export-dialog">
      <Modal title={t("export.title")} onClose={() => ex.close()} width={560}>
        <div class="modal-body export-dialog" data-testid="export-dialog">
          <div class="segmented" role="group">
            {EXPORT_PROFILES.map((p) => (
              <button data-profile={p.id} disabled={busy} onClick={() => ex.useProfile(p.id)}>
                {t(p.key)}
              </button>
            ))}
          </div>
          <div class="kv export-grid">
            <span>{t("export.format")}</span>
            {select(f.format, FORMATS, (v) => ex.update({ format: v }), "format")}
            <span>{t("export.jpegQuality")}</span>
            <div class="slider-inline">
              <input
                type="range"
                name="jpegQuality"
                {...declaredRange(SLIDERS.ExportSettings.jpegQuality)}
                value={f.jpegQuality}
                disabled={busy || f.format !== "jpg"}
                onInput={(e) =>
                  ex.update({ jpegQuality: Number((e.currentTarget as HTMLInputElement).value) })
                }
              />
              <span class="val">{f.jpegQuality}</span>
            </div>
            <span>{t("export.iccProfile")}</span>
            {select(f.iccProfile, PROFILES, (v) => ex.update({ iccProfile: v }), "iccProfile")}
            <span>{t("export.resolution")}</span>
            {select(
              f.longEdge,
              [
                { id: "full", label: t("export.fullResolution") },
                { id: "4000", label: `4000 px · ${t("export.clientGallery")}` },
                { id: "2048", label: "2048 px" },
              ],
              (v) => ex.update({ longEdge: v }),
              "longEdge",
            )}
            <span>{t("export.printDpi")}</span>
            <input
              class="text-input"
              type="number"
              name="dpi"
              min={RANGES.ExportSettings.dpi.min}
              max={RANGES.ExportSettings.dpi.max}
              value={f.dpi}
              disabled={busy}
              onChange={(e) =>
                ex.update({ dpi: Number((e.currentTarget as HTMLInputElement).value) || 300 })
              }
            />
            <span>
              {t("stage13.upscale2x")
                .replace(/2\s*×?/, "")
                .trim() || "Upscale"}
            </span>
            {select(
              String(f.upscaleFactor) as "1" | "2" | "4",
              [
                { id: "1", label: "1×" },
                { id: "2", label: "2×" },
                { id: "4", label: "4×" },
              ],
              (v) => ex.update({ upscaleFactor: Number(v) as 1 | 2 | 4 }),
              "upscale",
            )}
          </div>
          <div>
            <div class="field-label">{t("export.watermarkTitle")}</div>
            <input
              class="text-input"
              name="watermarkText"
              placeholder={t("export.watermarkPlaceholder")}
              value={f.watermarkText}
              disabled={busy}
              onInput={(e) =>
                ex.update({ watermarkText: (e.currentTarget as HTMLInputElement).value })
              }
            />
            <div style={{ display: "flex", gap: "8px", alignItems: "center", marginTop: "8px" }}>
              <button class="btn small" disabled={busy} onClick={() => void ex.chooseLogo()}>
                <ImageIcon size={13} /> {t("export.pickLogoBtn")}
              </button>
              <span
                class="muted"
                style={{
                  fontSize: "11px",
                  overflow: "hidden",
                  textOverflow: "ellipsis",
                  whiteSpace: "nowrap",
                  flex: 1,
                }}
              >
                {f.watermarkLogoPath ?? ""}
              </span>
              <div class="segmented" role="group">
                {POSITIONS.map((p) => (
                  <button
                    class={f.watermarkPosition === p.id ? "on" : ""}
                    data-position={p.id}
                    disabled={busy}
                    onClick={() => ex.update({ watermarkPosition: p.id })}
                  >
                    {p.label}
                  </button>
                ))}
              </div>
            </div>
            <div class="slider-row">
              <label>{t("export.watermarkSize")}</label>
              <span class="val">{Math.round(f.watermarkScale * 100)}%</span>
              <input
                type="range"
                name="watermarkScale"
                {...declaredRange(SLIDERS.ExportSettings.watermarkScale)}
                value={f.watermarkScale}
                disabled={busy}
                onInput={(e) =>
                  ex.update({ watermarkScale: Number((e.currentTarget as HTMLInputElement).value) })
                }
              />
            </div>
            <div class="slider-row">
              <label>{t("export.watermarkOpacity")}</label>
              <span class="val">{Math.round(f.watermarkOpacity * 100)}%</span>
              <input
                type="range"
                name="watermarkOpacity"
                {...declaredRange(SLIDERS.ExportSettings.watermarkOpacity)}
                value={f.watermarkOpacity}
                disabled={busy}
                onInput={(e) =>
                  ex.update({
                    watermarkOpacity: Number((e.currentTarget as HTMLInputElement).value),
                  })
                }
              />
            </div>
          </div>
          <div class="toggle-row">
            <span>{t("export.preserveExif")}</span>
            <Switch
              on={f.preserveExif}
              label={t("export.preserveExif")}
              onChange={(v) => ex.update({ preserveExif: v })}
            />
          </div>
          {busy && (
            <div class="export-progress" data-testid="export-progress" role="status">
              <span class="bar" />
              {t("export.exporting")}
            </div>
          )}
          {error && (
            <div class="export-error" role="alert">
              <TriangleAlert size={14} /> {error}
            </div>
          )}
          {result && (
            <div class="export-result" data-testid="export-result">
              <CircleCheck size={16} style={{ color: "var(--gold)" }} />{" "}
              <b>{t("export.successTitle")}</b>
              <div class="muted" style={{ wordBreak: "break-all" }}>
                {result.outputPath}
              </div>
              <div class="muted">
                {result.width}×{result.height} · {result.format.toUpperCase()} ·{" "}
                {result.iccProfileName} · {megabytes(result.fileSizeBytes)} ·{" "}
                {Math.round(result.exportMs)} ms
              </div>
            </div>
          )}
          <div style={{ display: "flex", gap: "8px", justifyContent: "flex-end" }}>
            <button class="btn" disabled={busy} onClick={() => ex.close()}>
              {t("export.close")}
            </button>
            <button
              class="btn primary"
              data-action="run-export"
              disabled={busy}
              onClick={() => void ex.run()}
            >
              <Download size={14} /> {busy ? t("export.exporting") : t("export.exportBtn")}
            </button>
          </div>
        </div>
      </Modal>
    </ModuleBoundary>
  );
}
