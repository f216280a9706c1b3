// The portrait view's panel: the AI portrait sliders and the classical skin lab (frequency
// separation, Lab skin tools, dodge and burn, heal and clone, denoise).
import { Bandage, Cpu, Moon, Stamp, Sun, Trash2, Undo2, ScanFace } from "lucide-preact";
import { useStore } from "./context";
import { ModuleBoundary, TabBar, useSubTab } from "./common";
import { HistogramCard } from "./Inspector";
import { analyzeOpenPhoto } from "../store/aiAnalysis";
import { clearList, dropLast, type StrokeLists } from "../store/strokes";
import {
  BrushSizeSlider,
  BrushSlider,
  Choice,
  fieldChange,
  fieldsDefaults,
  recordOf,
  RecordSlider,
  RecordSwitch,
  SectionShell,
  ToolButton,
} from "./develop/controls";
import { SLIDERS } from "../generated/settings";
import { ModelNotices } from "./ModelNotices";

export function StrokeActions<M extends keyof StrokeLists>({
  member,
  listKey,
  undoLabel,
}: {
  member: M;
  listKey: StrokeLists[M];
  undoLabel: string;
}) {
  const store = useStore();
  const t = store.t;
  const section = recordOf(store.adjustments.value, member) as Record<StrokeLists[M], unknown[]>;
  const count = section[listKey].length;
  return (
    <div class="tool-row">
      <button
        class="btn small"
        data-action={`undo-${member}`}
        disabled={count === 0}
        onClick={() => {
          const change = dropLast(store.adjustments.value, member, listKey);
          if (change) void store.updateAdjustments(change, undoLabel);
        }}
      >
        <Undo2 size={13} /> {t("retouch.undoStroke")}
      </button>
      <button
        class="btn small ghost"
        data-action={`clear-${member}`}
        disabled={count === 0}
        onClick={() => {
          const change = clearList(store.adjustments.value, member, listKey);
          if (change)
            void store.updateAdjustments(change, `Clear ${undoLabel.replace(/^Undo /, "")}`);
        }}
      >
        <Trash2 size={13} /> {t("stage11.clearStrokes")}
      </button>
      <span class="muted count">{count}</span>
    </div>
  );
}

function SkinLab() {
  const store = useStore();
  const t = store.t;
  const brush = store.canvasBrush.value;
  const setBrush = (patch: Partial<typeof brush>) =>
    (store.canvasBrush.value = { ...store.canvasBrush.value, ...patch });
  return (
    <div class="panel-pad" data-testid="skin-lab">
      <div class="badge-row">
        <span class="badge">{t("retouch.pureMathBadge")}</span>
      </div>
      <SectionShell id="freq_separation" titleKey="retouch.sectionFreqSep">
        <RecordSwitch member="freqSep" field="enabled" labelKey="retouch.enableTool" />
        <RecordSlider
          member="freqSep"
          field="lowSmooth"
          declared={SLIDERS.FreqSeparationSettings.lowSmooth}
          enable
        />
        <RecordSlider
          member="freqSep"
          field="porePreserve"
          declared={SLIDERS.FreqSeparationSettings.porePreserve}
          enable
        />
        <RecordSlider
          member="freqSep"
          field="textureDetail"
          declared={SLIDERS.FreqSeparationSettings.textureDetail}
          enable
        />
        <RecordSlider
          member="freqSep"
          field="radius"
          declared={SLIDERS.FreqSeparationSettings.radius}
          enable
        />
        <RecordSwitch member="freqSep" field="skinOnly" labelKey="retouch.skinOnlyGuard" />
      </SectionShell>
      <SectionShell id="skin_lab" titleKey="retouch.sectionSkinLab">
        <RecordSwitch member="skinLab" field="enabled" labelKey="retouch.enableTool" />
        <RecordSlider
          member="skinLab"
          field="rednessReduce"
          declared={SLIDERS.SkinLabSettings.rednessReduce}
          enable
        />
        <RecordSlider
          member="skinLab"
          field="jaundiceReduce"
          declared={SLIDERS.SkinLabSettings.jaundiceReduce}
          enable
        />
        <RecordSlider
          member="skinLab"
          field="greenBounceFix"
          declared={SLIDERS.SkinLabSettings.greenBounceFix}
          enable
        />
        <RecordSlider
          member="skinLab"
          field="shineReduce"
          declared={SLIDERS.SkinLabSettings.shineReduce}
          enable
        />
        <RecordSlider
          member="skinLab"
          field="toneUnify"
          declared={SLIDERS.SkinLabSettings.toneUnify}
          enable
        />
        <RecordSlider
          member="skinLab"
          field="skinWarmth"
          declared={SLIDERS.SkinLabSettings.skinWarmth}
          enable
          tone="warm"
        />
      </SectionShell>
      <SectionShell id="dodge_burn" titleKey="retouch.sectionDodgeBurn">
        <div class="tool-row">
          <ToolButton tool="dodge_burn" onActivate={() => setBrush({ dodgeBurnMode: "dodge" })}>
            <Sun size={13} /> {t("retouch.dodge")}
          </ToolButton>
          <button
            class={`btn small ${store.activeCanvasTool.value === "dodge_burn" && brush.dodgeBurnMode === "burn" ? "primary" : ""}`}
            data-action="burn"
            disabled={!store.frame.value}
            onClick={() => {
              store.activeCanvasTool.value = "dodge_burn";
              setBrush({ dodgeBurnMode: "burn" });
            }}
          >
            <Moon size={13} /> {t("retouch.burn")}
          </button>
        </div>
        <Choice
          name="db-range"
          value={brush.dodgeBurnRange}
          options={[
            { id: "shadows", label: t("develop.shadows") },
            { id: "midtones", label: t("develop.midtones") },
            { id: "highlights", label: t("develop.highlights") },
          ]}
          onChange={(v) => setBrush({ dodgeBurnRange: v })}
        />
        <BrushSizeSlider scope="dodge" max={0.3} />
        <BrushSlider scope="dodge" field="flow" declared={SLIDERS.DodgeBurnStroke.flow} />
        <BrushSlider
          scope="dodge"
          field="feather"
          declared={SLIDERS.DodgeBurnStroke.feather}
          scale={100}
        />
        <RecordSlider
          member="dodgeBurn"
          field="globalOpacity"
          declared={SLIDERS.DodgeBurnState.globalOpacity}
        />
        <StrokeActions member="dodgeBurn" listKey="strokes" undoLabel="Undo Dodge & Burn Stroke" />
      </SectionShell>
      <SectionShell id="heal_clone" titleKey="retouch.sectionHealClone">
        <div class="tool-row">
          <ToolButton tool="heal_clone" onActivate={() => setBrush({ healMode: "heal" })}>
            <Bandage size={13} /> {t("retouch.healAuto")}
          </ToolButton>
          <button
            class={`btn small ${store.activeCanvasTool.value === "heal_clone" && brush.healMode === "clone" ? "primary" : ""}`}
            data-action="clone"
            disabled={!store.frame.value}
            onClick={() => {
              store.activeCanvasTool.value = "heal_clone";
              setBrush({ healMode: "clone" });
            }}
          >
            <Stamp size={13} /> {t("retouch.cloneStamp")}
          </button>
        </div>
        <div class="muted small-hint">
          {brush.healMode === "clone" ? t("retouch.cloneHint") : t("retouch.healHint")}
        </div>
        <BrushSizeSlider scope="heal" max={0.2} />
        <BrushSlider scope="heal" field="feather" declared={SLIDERS.HealSpot.feather} scale={100} />
        <StrokeActions member="healClone" listKey="spots" undoLabel="Undo Spot" />
      </SectionShell>
      <SectionShell id="denoise" titleKey="retouch.sectionDenoise">
        <RecordSwitch member="denoise" field="enabled" labelKey="retouch.enableTool" />
        <RecordSlider
          member="denoise"
          field="luminance"
          declared={SLIDERS.DenoiseSettings.luminance}
          enable
        />
        <RecordSlider
          member="denoise"
          field="chroma"
          declared={SLIDERS.DenoiseSettings.chroma}
          enable
        />
        <RecordSlider
          member="denoise"
          field="detailPreserve"
          declared={SLIDERS.DenoiseSettings.detailPreserve}
          enable
        />
        <RecordSlider
          member="denoise"
          field="highPassSharpen"
          declared={SLIDERS.DenoiseSettings.highPassSharpen}
          enable
        />
      </SectionShell>
      {store.activeCanvasTool.value !== "pan" && (
        <button class="btn small ghost" onClick={() => (store.activeCanvasTool.value = "pan")}>
          {t("retouch.exitBrush")}
        </button>
      )}
    </div>
  );
}

const PORTRAIT_SLIDERS: readonly [string, keyof typeof SLIDERS.AiPortraitSettings][] = [
  ["sectionSkin", "blemishRemove"],
  ["sectionSkin", "skinSmooth"],
  ["sectionSkin", "preservePores"],
  ["sectionSkin", "autoDodgeBurn"],
  ["sectionSkin", "unifyFaceNeck"],
  ["sectionSkin", "rednessReduce"],
  ["sectionSkin", "shineRemove"],
  ["sectionEyes", "glassesGlareRemove"],
  ["sectionEyes", "eyeBrighten"],
  ["sectionEyes", "eyeCatchlights"],
  ["sectionEyes", "darkCirclesReduce"],
  ["sectionEyes", "redVeinRemove"],
  ["sectionEyes", "eyeSharpen"],
  ["sectionLipsHair", "teethWhiten"],
  ["sectionLipsHair", "lipEnhance"],
  ["sectionLipsHair", "flyawayHairReduce"],
  ["sectionLipsHair", "subtleMakeup"],
];

export function PureModeNotice({ titleKey, descKey }: { titleKey: string; descKey: string }) {
  const store = useStore();
  const t = store.t;
  return (
    <div class="hint notice" data-testid="pure-mode-notice">
      <b>{t(titleKey)}</b>
      <p>{t(descKey)}</p>
      <button
        class="btn small primary"
        onClick={() => void store.setEngineMode("local_ai_offline")}
      >
        <Cpu size={13} /> {t("aiModules.enableLocalAiBtn")}
      </button>
    </div>
  );
}

function AiPortrait() {
  const store = useStore();
  const t = store.t;
  if (store.engineMode.value !== "local_ai_offline")
    return <PureModeNotice titleKey="aiPortrait.pureModeTitle" descKey="aiPortrait.pureModeDesc" />;
  const ai = recordOf(store.adjustments.value, "aiPortrait");
  const faces = store.aiAnalysis.value?.faces.length ?? 0;
  const childSafe = Boolean(ai.childSafeMode);
  const groups = ["sectionSkin", "sectionEyes", "sectionLipsHair"];
  return (
    <div class="panel-pad" data-testid="ai-portrait">
      <div class="tool-row">
        <span class={`badge ${faces ? "ok" : ""}`}>
          {faces ? `${t("aiPortrait.masksReady")} · ${faces}` : t("aiPortrait.masksPending")}
        </span>
        <button
          class="btn small"
          data-action="analyze-faces"
          disabled={!store.frame.value || store.aiAnalyzing.value}
          onClick={() => void analyzeOpenPhoto(store, false)}
        >
          <ScanFace size={13} /> {t("aiPortrait.analyzeMasksBtn")}
        </button>
      </div>
      <select
        class="select"
        data-key="aiPortrait.targetPersonIndex"
        value={ai.targetPersonIndex == null ? "" : String(ai.targetPersonIndex)}
        onChange={(e) => {
          const v = (e.currentTarget as HTMLSelectElement).value;
          void store.updateAdjustments(
            fieldChange(
              store.adjustments.value,
              "aiPortrait",
              "targetPersonIndex",
              v === "" ? null : Number(v),
            ),
            "AI Portrait Face",
          );
        }}
      >
        <option value="">{t("aiPortrait.allPeople")}</option>
        {Array.from({ length: faces }, (_, i) => (
          <option value={String(i)}>#{i + 1}</option>
        ))}
      </select>
      <RecordSwitch member="aiPortrait" field="enabled" labelKey="retouch.enableTool" />
      <RecordSwitch member="aiPortrait" field="childSafeMode" labelKey="aiPortrait.childSafeLock" />
      <ModelNotices tools={["skinRetouch", "glassesGlare"]} />
      {groups.map((g) => (
        <SectionShell
          id="ai_portrait"
          titleKey={`aiPortrait.${g}`}
          compare={g === "sectionSkin"}
          reset={() =>
            fieldsDefaults(store.adjustments.value, "aiPortrait", [
              ...PORTRAIT_SLIDERS.filter(([group]) => group === g).map(([, f]) => f),
              ...(g === "sectionSkin" ? (["protectFreckles"] as const) : []),
            ])
          }
        >
          {PORTRAIT_SLIDERS.filter(([group]) => group === g).map(([, field]) => (
            <RecordSlider
              member="aiPortrait"
              field={field}
              declared={SLIDERS.AiPortraitSettings[field]}
              enable
              disabled={childSafe && field === "subtleMakeup"}
            />
          ))}
          {g === "sectionSkin" && (
            <RecordSwitch
              member="aiPortrait"
              field="protectFreckles"
              labelKey="aiPortrait.protectFreckles"
            />
          )}
        </SectionShell>
      ))}
    </div>
  );
}

export function PortraitPanel() {
  const store = useStore();
  const t = store.t;
  const [tab, setTab] = useSubTab<"ai" | "lab">(
    "portrait",
    store.engineMode.value === "local_ai_offline" ? "ai" : "lab",
  );
  return (
    <section class="panel" style={{ flex: 1 }} data-testid="portrait-panel">
      <header class="panel-head">
        <span class="panel-title">{t("retouch.panelTitle")}</span>
      </header>
      <div class="panel-body">
        <ModuleBoundary name="rgb-histogram">
          {!store.isDetached("rgb-histogram") && <HistogramCard detachable={true} />}
        </ModuleBoundary>
        <TabBar
          tabs={[
            { id: "ai", name: "ai-portrait", label: t("aiPortrait.tabTitle") },
            { id: "lab", name: "skin-lab", label: t("retouch.tabPortraitLab") },
          ]}
          value={tab}
          onChange={setTab}
        />
        {tab === "ai" ? <AiPortrait /> : <SkinLab />}
      </div>
    </section>
  );
}
