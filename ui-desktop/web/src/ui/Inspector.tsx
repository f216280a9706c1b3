import { useState } from "preact/hooks";
import { ChevronDown, ExternalLink, Eye, Redo2, RotateCcw, Undo2 } from "lucide-preact";
import { useStore } from "./context";
import { Histogram, ModuleBoundary, Slider, Switch } from "./common";
import { translate } from "../i18n";
import { defaultAdjustments } from "../store/defaults";
import type { Adjustments, DevelopSection } from "../store/types";

interface SliderSpec {
  key: string;
  labelKey: string;
  min: number;
  max: number;
  step?: number;
  tone?: "warm" | "tint";
}

interface SectionSpec {
  id: DevelopSection;
  titleKey: string;
  sliders: SliderSpec[];
  // Members of a nested record (optics) are addressed as "optics.<member>".
}

const SECTIONS: SectionSpec[] = [
  {
    id: "light_tone",
    titleKey: "develop.sectionLight",
    sliders: [
      { key: "exposure", labelKey: "inspector.exposure", min: -4, max: 4, step: 0.05 },
      { key: "contrast", labelKey: "inspector.contrast", min: -100, max: 100 },
      { key: "highlights", labelKey: "develop.highlights", min: -100, max: 100 },
      { key: "shadows", labelKey: "develop.shadows", min: -100, max: 100 },
      { key: "whites", labelKey: "develop.whites", min: -100, max: 100 },
      { key: "blacks", labelKey: "develop.blacks", min: -100, max: 100 },
    ],
  },
  {
    id: "white_balance",
    titleKey: "develop.sectionWbColor",
    sliders: [
      { key: "warmth", labelKey: "inspector.warmth", min: -100, max: 100, tone: "warm" },
      { key: "tint", labelKey: "develop.tint", min: -100, max: 100, tone: "tint" },
      { key: "vibrance", labelKey: "develop.vibrance", min: -100, max: 100 },
      { key: "saturation", labelKey: "inspector.saturation", min: -100, max: 100 },
    ],
  },
  {
    id: "presence_finish",
    titleKey: "develop.sectionPresence",
    sliders: [
      { key: "clarity", labelKey: "develop.clarity", min: -100, max: 100 },
      { key: "texture", labelKey: "develop.texture", min: -100, max: 100 },
      { key: "dehaze", labelKey: "develop.dehaze", min: -100, max: 100 },
      { key: "vignette", labelKey: "develop.vignette", min: -100, max: 100 },
      { key: "grain", labelKey: "develop.grain", min: 0, max: 100 },
    ],
  },
  {
    id: "optics_crop",
    titleKey: "develop.sectionOptics",
    sliders: [
      { key: "optics.rotationDeg", labelKey: "develop.rotation", min: -45, max: 45, step: 0.5 },
      { key: "optics.lensDistortion", labelKey: "develop.lensDistortion", min: -100, max: 100 },
      { key: "optics.verticalPerspective", labelKey: "develop.verticalPersp", min: -100, max: 100 },
      { key: "optics.horizontalPerspective", labelKey: "develop.horizontalPersp", min: -100, max: 100 },
    ],
  },
];

function readValue(a: Adjustments, key: string): number {
  if (!key.includes(".")) return Number(a[key] ?? 0);
  const [rec, member] = key.split(".");
  return Number((a[rec] as Record<string, unknown> | undefined)?.[member] ?? 0);
}

function change(a: Adjustments, key: string, value: number): Partial<Adjustments> {
  if (!key.includes(".")) return { [key]: value } as Partial<Adjustments>;
  const [rec, member] = key.split(".");
  return { [rec]: { ...(a[rec] as object), [member]: value } } as Partial<Adjustments>;
}

function resetSection(a: Adjustments, section: SectionSpec): Partial<Adjustments> {
  const d = defaultAdjustments();
  const out: Record<string, unknown> = {};
  for (const s of section.sliders) {
    const rec = s.key.split(".")[0];
    out[rec] = d[rec];
  }
  if (section.id === "white_balance") out.blackAndWhite = false;
  void a;
  return out as Partial<Adjustments>;
}

function DevelopSectionView({ spec }: { spec: SectionSpec }) {
  const store = useStore();
  const t = store.t;
  const [open, setOpen] = useState(true);
  const a = store.adjustments.value;
  const compared = store.compareSection.value === spec.id;
  return (
    <div class={`section ${open ? "" : "closed"} ${compared ? "compared" : ""}`} data-section={spec.id}>
      <div class="section-head" onClick={() => setOpen(!open)}>
        <ChevronDown size={14} class="chev" />
        <span class="name">{t(spec.titleKey)}</span>
        <button
          class={`icon-btn sm ${compared ? "active" : ""}`}
          title={t("viewport.beforeTool")}
          onClick={(e) => {
            e.stopPropagation();
            const section = compared ? "all" : spec.id;
            store.compareSection.value = section;
            if (store.bridge.inShell && store.frame.value) {
              void store.bridge
                .invoke("set_compare_section", { section })
                .then((f) => f && store.syncExternalFrame(f as never))
                .catch(() => {});
            }
          }}
        >
          <Eye size={13} />
        </button>
        <button
          class="icon-btn sm"
          title={t("develop.resetSection")}
          onClick={(e) => {
            e.stopPropagation();
            void store.updateAdjustments(resetSection(a, spec), `Reset ${translate("en", spec.titleKey)}`);
          }}
        >
          <RotateCcw size={13} />
        </button>
      </div>
      {open && (
        <div class="section-body">
          {spec.sliders.map((s) => (
            <Slider
              id={s.key}
              label={t(s.labelKey)}
              value={readValue(a, s.key)}
              min={s.min}
              max={s.max}
              step={s.step}
              tone={s.tone}
              onInput={(v) => void store.updateAdjustments(change(store.adjustments.value, s.key, v))}
              onCommit={(v) => void store.updateAdjustments(change(store.adjustments.value, s.key, v), translate("en", s.labelKey))}
            />
          ))}
          {spec.id === "white_balance" && (
            <div class="toggle-row">
              <span>B&amp;W</span>
              <Switch on={Boolean(a.blackAndWhite)} label="B&W" onChange={(v) => void store.updateAdjustments({ blackAndWhite: v }, "Black & White")} />
            </div>
          )}
        </div>
      )}
    </div>
  );
}

export function HistogramCard({ detachable }: { detachable: boolean }) {
  const store = useStore();
  const t = store.t;
  const frame = store.frame.value;
  return (
    <div class="hist-wrap">
      <div class="hist-head">
        {detachable && <span class="name">{t("histogram.title")}</span>}
        {frame && <span class="live-dot">{t("histogram.live")}</span>}
        <span class="spacer" />
        {detachable && (
          <button class="icon-btn sm" data-action="detach-histogram" title={t("workspaces.detachTooltip")} onClick={() => void store.detachPanel("rgb-histogram")}>
            <ExternalLink size={13} />
          </button>
        )}
      </div>
      <Histogram data={frame?.histogram} />
      {!frame && <div class="muted" style={{ fontSize: "11.5px", marginTop: "6px" }}>{t("histogram.noImage")}</div>}
    </div>
  );
}

export function DevelopInspector() {
  const store = useStore();
  const t = store.t;
  const [tab, setTab] = useState<"auto" | "manual" | "masks">("manual");
  const frame = store.frame.value;
  const showAuto = store.engineMode.value === "local_ai_offline";
  return (
    <div data-testid="develop-inspector">
      <div class="inspector-actions">
        <button class="btn small" disabled={!frame} onClick={() => void store.undo()}>
          <Undo2 size={13} /> {t("inspector.undo")}
        </button>
        <button class="btn small" disabled={!frame} onClick={() => void store.redo()}>
          <Redo2 size={13} /> {t("inspector.redo")}
        </button>
        <span class="spacer" />
        <button class="btn small ghost" disabled={!frame} onClick={() => void store.resetToOriginal()}>
          <RotateCcw size={13} /> {t("inspector.resetAll")}
        </button>
      </div>
      {!store.isDetached("rgb-histogram") && (
        <ModuleBoundary name="rgb-histogram">
          <HistogramCard detachable={true} />
        </ModuleBoundary>
      )}
      <div class="tabs">
        {showAuto && (
          <button class={`tab ${tab === "auto" ? "on" : ""}`} onClick={() => setTab("auto")}>
            {t("inspector.tabAuto")}
          </button>
        )}
        <button class={`tab ${tab === "manual" ? "on" : ""}`} onClick={() => setTab("manual")}>
          {t("inspector.tabManual")}
        </button>
        <button class={`tab ${tab === "masks" ? "on" : ""}`} onClick={() => setTab("masks")}>
          {t("inspector.tabMasks")}
        </button>
      </div>
      {tab === "manual" && SECTIONS.map((s) => <DevelopSectionView spec={s} />)}
      {tab === "auto" && showAuto && (
        <div class="hint">
          <p style={{ marginTop: 0 }}>{t("aiInspector.noModulesReady")}</p>
          <button class="btn small" disabled={!frame}>
            {t("aiInspector.analyzeBtn")}
          </button>
        </div>
      )}
      {tab === "masks" && <div class="hint">{t("masks.emptyHint")}</div>}
    </div>
  );
}

// The right-hand panel of the editing views whose tools arrive with their own commands.
export function ViewPanel({ titleKey, hintKey }: { titleKey: string; hintKey: string }) {
  const store = useStore();
  return (
    <section class="panel" style={{ flex: 1 }}>
      <header class="panel-head">
        <span class="panel-title">{store.t(titleKey)}</span>
      </header>
      <div class="panel-body">
        <ModuleBoundary name="rgb-histogram">{!store.isDetached("rgb-histogram") && <HistogramCard detachable={true} />}</ModuleBoundary>
        <div class="hint">{store.t(hintKey)}</div>
      </div>
    </section>
  );
}
