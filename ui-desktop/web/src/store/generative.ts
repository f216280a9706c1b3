// The generative sub-tab's work with the studio: the model status and its packs, a run of
// variations of the open photo and the choice among them. A run's first variation lands on a
// generated layer; choosing another puts its pixels on that layer. Failures go to the toast.
import { SLIDERS, type GenerativeMode, type GenerativeRequest } from "../generated/settings";
import type { GenerativeRunResponse, GenerativeStatus } from "../generated/settings";
import { applyLayersState } from "./layerStudio";
import type { StudioStore } from "./store";

const REQUEST = SLIDERS.GenerativeRequest;
// The widest margin an outpaint asks for, in percent of the side (the studio's bound).
const OUTPAINT_MAX_PCT = 45;
const SEED_MAX = 999998;

// The request the command reads: every member present, numbers within the interface's ranges.
export function buildRequest(
  mode: GenerativeMode,
  prompt: string,
  creativity: number,
  fidelity: number,
  outpaint: number[],
  seed: number,
): GenerativeRequest {
  const clamp = (v: number, lo: number, hi: number) =>
    Math.min(hi, Math.max(lo, Number.isFinite(v) ? v : lo));
  const margin = (i: number) => clamp(outpaint[i] ?? 0, 0, OUTPAINT_MAX_PCT);
  return {
    mode,
    prompt,
    seed: Math.round(clamp(seed, 0, SEED_MAX)),
    creativity: clamp(creativity, REQUEST.creativity.min, REQUEST.creativity.max),
    identityFidelity: clamp(fidelity, REQUEST.identityFidelity.min, REQUEST.identityFidelity.max),
    outpaintPct: [margin(0), margin(1), margin(2), margin(3)],
    variations: 3,
  };
}

export class Generative {
  async generativeStatus(this: StudioStore): Promise<GenerativeStatus | null> {
    if (!this.bridge.inShell) return null;
    try {
      return await this.bridge.invoke("gen_get_status_and_packs");
    } catch (err) {
      this.reportFailure(err);
      return null;
    }
  }

  async installGenerativePack(this: StudioStore, packId: string): Promise<void> {
    try {
      await this.bridge.invoke("gen_install_online_pack", { packId });
    } catch (err) {
      this.reportFailure(err);
    }
  }

  // A model file chosen in a file dialog becomes the pack's model.
  async importGenerativePack(this: StudioStore, packId: string): Promise<boolean> {
    const path = await this.paths.open({
      filters: [{ name: "Model", extensions: ["safetensors", "gguf", "onnx", "ckpt"] }],
    });
    if (typeof path !== "string") return false;
    try {
      await this.bridge.invoke("gen_import_local_pack", { packId, sourcePath: path });
    } catch (err) {
      this.reportFailure(err);
    }
    return true;
  }

  async runVariations(
    this: StudioStore,
    request: GenerativeRequest,
  ): Promise<GenerativeRunResponse | null> {
    try {
      const reply = await this.bridge.invoke("gen_run_variations", { request });
      applyLayersState(this, reply.layerState);
      return reply;
    } catch (err) {
      this.reportFailure(err);
      return null;
    }
  }

  async chooseVariation(this: StudioStore, variationId: string): Promise<boolean> {
    try {
      applyLayersState(this, await this.bridge.invoke("gen_select_variation", { variationId }));
      return true;
    } catch (err) {
      this.reportFailure(err);
      return false;
    }
  }
}
