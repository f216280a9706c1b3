// The posture and background view's panel: AI scene (bokeh, background, relight, magic erase and
// night rescue), AI posture and clothes, and manual liquify with border expansion.
import { Eraser, Expand, Hand, ImageUp, Snowflake, Sun } from "lucide-preact";
import { useStore } from "./context";
import { declaredRange, ModuleBoundary, Slider, Switch, TabBar, useSubTab } from "./common";
import { HistogramCard } from "./Inspector";
import { PureModeNotice, StrokeActions } from "./PortraitPanel";
import { defaultAdjustments } from "../store/adjustments";
import type { StudioStore } from "../store/store";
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
import { SLIDERS, type BgReplacePreset } from "../generated/settings";
import { ModelNotices } from "./ModelNotices";

const BG_PRESETS: readonly [BgReplacePreset, string, string][] = [
  ["none", "aiScene.bgOriginal", "transparent"],
  ["pure_black", "aiScene.bgPureBlack", "#000"],
  ["pure_white", "aiScene.bgPureWhite", "#fff"],
  ["studio_carbon", "aiScene.bgCarbon", "#2a2b2d"],
  ["studio_warm_cream", "aiScene.bgCream", "#e9dcc4"],
  ["studio_misty_grey", "aiScene.bgGrey", "#8d9094"],
  [
    "golden_bokeh",
    "aiScene.bgGoldenBokeh",
    "radial-gradient(circle at 30% 40%, #f5cf79 0 18%, #6d4a18 60%)",
  ],
  [
    "solid_color",
    "aiScene.bgCustom",
    "conic-gradient(red, yellow, lime, aqua, blue, magenta, red)",
  ],
];

async function chooseBackdropPhoto(store: StudioStore): Promise<void> {
  const path = await store.paths.open({
    filters: [
      { name: "Backdrop Image", extensions: ["jpg", "jpeg", "png", "webp", "tif", "tiff"] },
    ],
  });
  if (typeof path !== "string") return;
  const scene = recordOf(store.adjustments.value, "aiScene");
  await store.updateAdjustments(
    {
      aiScene: {
        ...scene,
        enabled: true,
        bgReplacePreset: "custom_image",
        bgReplaceCustomPath: path,
      },
    },
    "Backdrop Photo",
  );
}

function AiScene() {
  const store = useStore();
  const t = store.t;
  if (store.engineMode.value !== "local_ai_offline")
    return <PureModeNotice titleKey="aiModules.pureModeNotice" descKey="aiScene.analyzeHint" />;
  const scene = recordOf(store.adjustments.value, "aiScene");
  const preset = String(scene.bgReplacePreset ?? "none");
  const rgb = (scene.bgReplaceCustomRgb as number[] | undefined) ?? [12, 12, 12];
  const hex = `#${rgb.map((c) => Math.round(c).toString(16).padStart(2, "0")).join("")}`;
  return (
    <div class="panel-pad" data-testid="ai-scene">
      <RecordSwitch member="aiScene" field="enabled" labelKey="retouch.enableTool" />
      <ModelNotices tools={["aiDenoise", "depthBokeh"]} />
      <SectionShell
        id="ai_scene_rescue"
        titleKey="aiScene.secBokeh"
        reset={() =>
          fieldsDefaults(store.adjustments.value, "aiScene", [
            "bokehStrength",
            "focusDepthOffset",
            "bokehSpecular",
          ])
        }
      >
        <RecordSlider
          member="aiScene"
          field="bokehStrength"
          declared={SLIDERS.AiSceneSettings.bokehStrength}
          enable
        />
        <RecordSlider
          member="aiScene"
          field="focusDepthOffset"
          declared={SLIDERS.AiSceneSettings.focusDepthOffset}
          enable
        />
        <RecordSlider
          member="aiScene"
          field="bokehSpecular"
          declared={SLIDERS.AiSceneSettings.bokehSpecular}
          enable
        />
      </SectionShell>
      <SectionShell
        id="ai_scene_rescue"
        titleKey="aiScene.secBackground"
        compare={false}
        reset={() =>
          fieldsDefaults(store.adjustments.value, "aiScene", [
            "bgExposure",
            "bgWarmth",
            "bgSaturation",
            "bgBackdropSmooth",
            "bgReplacePreset",
            "bgReplaceCustomRgb",
            "bgReplaceCustomPath",
            "bgReplaceFeather",
            "bgEdgeShift",
          ])
        }
      >
        <RecordSlider
          member="aiScene"
          field="bgExposure"
          declared={SLIDERS.AiSceneSettings.bgExposure}
          enable
        />
        <RecordSlider
          member="aiScene"
          field="bgWarmth"
          declared={SLIDERS.AiSceneSettings.bgWarmth}
          enable
          tone="warm"
        />
        <RecordSlider
          member="aiScene"
          field="bgSaturation"
          declared={SLIDERS.AiSceneSettings.bgSaturation}
          enable
        />
        <RecordSlider
          member="aiScene"
          field="bgBackdropSmooth"
          declared={SLIDERS.AiSceneSettings.bgBackdropSmooth}
          enable
        />
        <div class="field-label">{t("aiScene.replaceBackdrop")}</div>
        <div class="preset-grid" data-choice="bg-preset">
          {BG_PRESETS.map(([id, key, swatch]) => (
            <button
              class={`preset ${preset === id ? "on" : ""}`}
              data-value={id}
              title={t(key)}
              onClick={() =>
                void store.updateAdjustments(
                  {
                    aiScene: {
                      ...recordOf(store.adjustments.value, "aiScene"),
                      enabled: true,
                      bgReplacePreset: id,
                    },
                  },
                  `Backdrop: ${id}`,
                )
              }
            >
              <span class="swatch" style={{ background: swatch }} />
              <span class="label">{t(key)}</span>
            </button>
          ))}
        </div>
        {preset === "solid_color" && (
          <input
            type="color"
            value={hex}
            onChange={(e) => {
              const v = (e.currentTarget as HTMLInputElement).value;
              const parsed = [1, 3, 5].map((i) => parseInt(v.slice(i, i + 2), 16));
              void store.updateAdjustments(
                fieldChange(store.adjustments.value, "aiScene", "bgReplaceCustomRgb", parsed, true),
                "Backdrop Colour",
              );
            }}
          />
        )}
        <div class="tool-row">
          <button
            class={`btn small ${preset === "custom_image" ? "primary" : ""}`}
            disabled={!store.frame.value}
            onClick={() => void chooseBackdropPhoto(store)}
          >
            <ImageUp size={13} /> {t("prompt.pickOwnBackdropBtn")}
          </button>
          <button class="btn small ghost" onClick={() => store.setActiveNav("backdrops")}>
            {t("aiScene.openBackdropStudioBtn")}
          </button>
        </div>
        <RecordSlider
          member="aiScene"
          field="bgReplaceFeather"
          declared={SLIDERS.AiSceneSettings.bgReplaceFeather}
          enable
        />
        <RecordSlider
          member="aiScene"
          field="bgEdgeShift"
          declared={SLIDERS.AiSceneSettings.bgEdgeShift}
          enable
        />
      </SectionShell>
      <SectionShell
        id="ai_scene_rescue"
        titleKey="aiScene.secRelight"
        compare={false}
        reset={() =>
          fieldsDefaults(store.adjustments.value, "aiScene", [
            "relightStrength",
            "relightAngleDeg",
            "relightWarmth",
          ])
        }
      >
        <RecordSlider
          member="aiScene"
          field="relightStrength"
          declared={SLIDERS.AiSceneSettings.relightStrength}
          enable
        />
        <RecordSlider
          member="aiScene"
          field="relightAngleDeg"
          declared={SLIDERS.AiSceneSettings.relightAngleDeg}
          enable
        />
        <RecordSlider
          member="aiScene"
          field="relightWarmth"
          declared={SLIDERS.AiSceneSettings.relightWarmth}
          enable
          tone="warm"
        />
      </SectionShell>
      <SectionShell
        id="ai_scene_rescue"
        titleKey="aiScene.secEraseRescue"
        compare={false}
        reset={() =>
          fieldsDefaults(store.adjustments.value, "aiScene", [
            "magicEraseStrokes",
            "nightRescueStrength",
            "deblurStrength",
          ])
        }
      >
        <ToolButton tool="magic_erase">
          <Eraser size={13} /> {t("aiScene.magicEraseBtn")}
        </ToolButton>
        {store.activeCanvasTool.value === "magic_erase" && (
          <BrushSizeSlider scope="erase" max={0.25} />
        )}
        <StrokeActions member="aiScene" listKey="magicEraseStrokes" undoLabel="Undo Magic Erase" />
        <RecordSlider
          member="aiScene"
          field="nightRescueStrength"
          declared={SLIDERS.AiSceneSettings.nightRescueStrength}
          enable
        />
        <RecordSlider
          member="aiScene"
          field="deblurStrength"
          declared={SLIDERS.AiSceneSettings.deblurStrength}
          enable
        />
      </SectionShell>
    </div>
  );
}

function AiPosture() {
  const store = useStore();
  const t = store.t;
  if (store.engineMode.value !== "local_ai_offline")
    return <PureModeNotice titleKey="aiModules.pureModeNotice" descKey="aiPosture.analyzeHint" />;
  const p = recordOf(store.adjustments.value, "aiPostureClothes");
  const locked = Boolean(p.childSafeMode);
  return (
    <div class="panel-pad" data-testid="ai-posture">
      <div class="muted small-hint">{t("aiPosture.analyzeHint")}</div>
      <RecordSwitch member="aiPostureClothes" field="enabled" labelKey="retouch.enableTool" />
      <div class="toggle-row">
        <span>
          {t("aiPosture.childSafeLock")}{" "}
          {locked && <span class="badge">{t("aiPosture.lockedBadge")}</span>}
        </span>
        <Switch
          on={locked}
          label={t("aiPosture.childSafeLock")}
          onChange={(v) =>
            void store.updateAdjustments(
              fieldChange(store.adjustments.value, "aiPostureClothes", "childSafeMode", v),
              `Posture Child-Safe ${v ? "On" : "Off"}`,
            )
          }
        />
      </div>
      <RecordSwitch
        member="aiPostureClothes"
        field="bgRepairEnabled"
        labelKey="aiPosture.bgRepairTitle"
      />
      <div class="muted small-hint">{t("aiPosture.bgRepairHint")}</div>
      <SectionShell
        id="ai_posture_clothes"
        titleKey="aiPosture.secPosture"
        reset={() =>
          fieldsDefaults(store.adjustments.value, "aiPostureClothes", [
            "levelShoulders",
            "straightenHead",
          ])
        }
      >
        <RecordSlider
          member="aiPostureClothes"
          field="levelShoulders"
          declared={SLIDERS.AiPostureClothesSettings.levelShoulders}
          enable
        />
        <RecordSlider
          member="aiPostureClothes"
          field="straightenHead"
          declared={SLIDERS.AiPostureClothesSettings.straightenHead}
          enable
        />
      </SectionShell>
      <SectionShell
        id="ai_posture_clothes"
        titleKey="aiPosture.secSculpt"
        compare={false}
        reset={() =>
          fieldsDefaults(store.adjustments.value, "aiPostureClothes", [
            "waistSculpt",
            "armsSculpt",
            "hipsSculpt",
            "heightStretch",
            "jawlineSculpt",
          ])
        }
      >
        <RecordSlider
          member="aiPostureClothes"
          field="waistSculpt"
          declared={SLIDERS.AiPostureClothesSettings.waistSculpt}
          enable
          disabled={locked}
        />
        <RecordSlider
          member="aiPostureClothes"
          field="armsSculpt"
          declared={SLIDERS.AiPostureClothesSettings.armsSculpt}
          enable
          disabled={locked}
        />
        <RecordSlider
          member="aiPostureClothes"
          field="hipsSculpt"
          declared={SLIDERS.AiPostureClothesSettings.hipsSculpt}
          enable
          disabled={locked}
        />
        <RecordSlider
          member="aiPostureClothes"
          field="heightStretch"
          declared={SLIDERS.AiPostureClothesSettings.heightStretch}
          enable
          disabled={locked}
        />
        <RecordSlider
          member="aiPostureClothes"
          field="jawlineSculpt"
          declared={SLIDERS.AiPostureClothesSettings.jawlineSculpt}
          enable
          disabled={locked}
        />
      </SectionShell>
      <SectionShell
        id="ai_posture_clothes"
        titleKey="aiPosture.secClothes"
        compare={false}
        reset={() =>
          fieldsDefaults(store.adjustments.value, "aiPostureClothes", [
            "dewrinkleClothes",
            "dewrinklePreserveLace",
          ])
        }
      >
        <RecordSlider
          member="aiPostureClothes"
          field="dewrinkleClothes"
          declared={SLIDERS.AiPostureClothesSettings.dewrinkleClothes}
          enable
        />
        <RecordSlider
          member="aiPostureClothes"
          field="dewrinklePreserveLace"
          declared={SLIDERS.AiPostureClothesSettings.dewrinklePreserveLace}
          enable
        />
      </SectionShell>
    </div>
  );
}

function LiquifyExpand() {
  const store = useStore();
  const t = store.t;
  const brush = store.canvasBrush.value;
  const setBrush = (patch: Partial<typeof brush>) =>
    (store.canvasBrush.value = { ...store.canvasBrush.value, ...patch });
  const ex = recordOf(store.adjustments.value, "edgeExpand");
  const setAll = (v: number, commit: boolean) =>
    void store.updateAdjustments(
      {
        edgeExpand: {
          ...recordOf(store.adjustments.value, "edgeExpand"),
          enabled: true,
          topPct: v,
          bottomPct: v,
          leftPct: v,
          rightPct: v,
        },
      },
      commit ? "Expand All Sides" : null,
    );
  const allValue = Math.round(
    Math.max(
      Number(ex.topPct ?? 0),
      Number(ex.bottomPct ?? 0),
      Number(ex.leftPct ?? 0),
      Number(ex.rightPct ?? 0),
    ),
  );
  return (
    <div class="panel-pad" data-testid="liquify-expand">
      <SectionShell id="manual_liquify" titleKey="liquify.sectionTitle">
        <Choice
          name="liquify-mode"
          value={brush.freezeBrush ? "" : brush.liquifyMode}
          options={[
            { id: "push", label: t("liquify.modePush") },
            { id: "bloat", label: t("liquify.modeBloat") },
            { id: "pucker", label: t("liquify.modePucker") },
            { id: "reconstruct", label: t("liquify.modeReconstruct") },
          ]}
          onChange={(v) => {
            setBrush({ liquifyMode: v as typeof brush.liquifyMode, freezeBrush: null });
            store.activeCanvasTool.value = "liquify";
          }}
        />
        <ToolButton tool="liquify" onActivate={() => setBrush({ freezeBrush: null })}>
          <Hand size={13} /> {t("liquify.tabGeometry")}
        </ToolButton>
        <BrushSizeSlider scope="liquify" max={0.35} />
        <BrushSlider
          scope="liquify"
          field="liquifyStrength"
          declared={SLIDERS.LiquifyStroke.strength}
        />
        <StrokeActions member="manualLiquify" listKey="strokes" undoLabel="Undo Liquify Stroke" />
        <div class="field-label">{t("liquify.freezeTitle")}</div>
        <div class="tool-row">
          {(["freeze", "thaw"] as const).map((mode) => (
            <button
              class={`btn small ${store.activeCanvasTool.value === "liquify" && brush.freezeBrush === mode ? "primary" : ""}`}
              data-action={`${mode}-brush`}
              disabled={!store.frame.value}
              onClick={() => {
                const on = store.activeCanvasTool.value === "liquify" && brush.freezeBrush === mode;
                setBrush({ freezeBrush: on ? null : mode });
                store.activeCanvasTool.value = "liquify";
              }}
            >
              {mode === "freeze" ? <Snowflake size={13} /> : <Sun size={13} />}{" "}
              {t(mode === "freeze" ? "liquify.freezeBrush" : "liquify.thawBrush")}
            </button>
          ))}
        </div>
        <RecordSwitch
          member="manualLiquify"
          field="showFreezeOverlay"
          labelKey="liquify.showFreezeOverlay"
        />
        <StrokeActions
          member="manualLiquify"
          listKey="freezeStrokes"
          undoLabel="Undo Freeze Stroke"
        />
      </SectionShell>
      <SectionShell id="edge_expand" titleKey="expand.sectionTitle">
        <RecordSwitch member="edgeExpand" field="enabled" labelKey="retouch.enableTool" />
        <Slider
          id="edgeExpand.all"
          label={t("expand.allSides")}
          value={allValue}
          {...declaredRange(SLIDERS.EdgeExpandSettings.topPct)}
          onInput={(v) => setAll(v, false)}
          onCommit={(v) => setAll(v, true)}
        />
        <div class="tool-row">
          <button
            class="btn small"
            data-action="headroom"
            disabled={!store.frame.value}
            onClick={() =>
              void store.updateAdjustments(
                {
                  edgeExpand: {
                    ...(defaultAdjustments().edgeExpand as object),
                    ...recordOf(store.adjustments.value, "edgeExpand"),
                    enabled: true,
                    topPct: 18,
                  },
                },
                "Add Headroom",
              )
            }
          >
            <Expand size={13} /> {t("expand.headroomPreset")}
          </button>
        </div>
        <RecordSlider
          member="edgeExpand"
          field="topPct"
          declared={SLIDERS.EdgeExpandSettings.topPct}
          enable
        />
        <RecordSlider
          member="edgeExpand"
          field="bottomPct"
          declared={SLIDERS.EdgeExpandSettings.bottomPct}
          enable
        />
        <RecordSlider
          member="edgeExpand"
          field="leftPct"
          declared={SLIDERS.EdgeExpandSettings.leftPct}
          enable
        />
        <RecordSlider
          member="edgeExpand"
          field="rightPct"
          declared={SLIDERS.EdgeExpandSettings.rightPct}
          enable
        />
        <RecordSlider
          member="edgeExpand"
          field="blendFeather"
          declared={SLIDERS.EdgeExpandSettings.blendFeather}
          enable
        />
      </SectionShell>
    </div>
  );
}

export function PostureBgPanel() {
  const store = useStore();
  const t = store.t;
  const [tab, setTab] = useSubTab<"scene" | "posture" | "liquify">("postureBg", "scene");
  return (
    <section class="panel" style={{ flex: 1 }} data-testid="posture-panel">
      <header class="panel-head">
        <span class="panel-title">{t("nav.postureBg")}</span>
      </header>
      <div class="panel-body">
        <ModuleBoundary name="rgb-histogram">
          {!store.isDetached("rgb-histogram") && <HistogramCard detachable={true} />}
        </ModuleBoundary>
        <TabBar
          tabs={[
            { id: "scene", label: t("aiScene.tabShort") },
            { id: "posture", label: t("aiPosture.tabShort") },
            { id: "liquify", label: t("liquify.panelTitle") },
          ]}
          value={tab}
          onChange={setTab}
        />
        {tab === "scene" ? <AiScene /> : tab === "posture" ? <AiPosture /> : <LiquifyExpand />}
      </div>
    </section>
  );
}
