// The AI tools of the edit that run without the model they are made for: each keeps its fallback
// (a soft oval for the subject, skin found by its colour, no inpainting), and the notice names the
// model to add and opens the AI Modules dialog where it is installed.
import { TriangleAlert } from "lucide-preact";
import { useStore } from "./context";
import type { TextKey } from "../i18n/keys";
import type { ModelNotice } from "../store/types";

// The AI modules the notices name, by id: their names in the AI Modules dialog.
const MODULE_NAMES: Record<string, TextKey> = {
  birefnet_subject_matte: "aiModules.birefnetName",
  bisenet_face_parsing: "aiModules.bisenetName",
  lama_inpaint: "aiModules.lamaName",
  nafnet_denoise: "aiModules.nafnetName",
  depth_anything_v2_small: "aiModules.depthV2Name",
};

const TOOL_TEXTS: Record<string, TextKey> = {
  backdrop: "modelNotices.backdrop",
  sky: "modelNotices.sky",
  skinRetouch: "modelNotices.skinRetouch",
  glassesGlare: "modelNotices.glassesGlare",
  aiDenoise: "modelNotices.aiDenoise",
  depthBokeh: "modelNotices.depthBokeh",
};

/** The notice's sentence: what the tool did instead, and the model that is missing. */
export function modelNoticeText(t: (key: TextKey) => string, notice: ModelNotice): string {
  const tool = TOOL_TEXTS[notice.tool];
  const model = MODULE_NAMES[notice.moduleId];
  const text = tool ? t(tool) : t("modelNotices.generic");
  return text.replace("{model}", model ? t(model) : notice.moduleId);
}

/**
 * The notices of `notices` (the shown frame's when not given) for the given tools, each with the
 * way to the AI Modules dialog; nothing when every tool has its model.
 */
export function ModelNotices(props: { tools?: string[]; notices?: ModelNotice[] }) {
  const store = useStore();
  const t = store.t;
  const all = props.notices ?? store.frame.value?.modelNotices ?? [];
  const shown = props.tools ? all.filter((n) => props.tools!.includes(n.tool)) : all;
  if (shown.length === 0) return null;
  return (
    <div class="model-notices" data-testid="model-notices">
      {shown.map((n) => (
        <div class="model-notice" key={n.tool} data-tool={n.tool} role="status">
          <TriangleAlert size={13} />
          <span class="model-notice-text">{modelNoticeText(t, n)}</span>
          <button
            class="btn small"
            type="button"
            data-action="open-ai-modules"
            onClick={() => void store.openAiManager()}
          >
            {t("modelNotices.openModules")}
          </button>
        </div>
      ))}
    </div>
  );
}
