// The layer studio of the open photo and the tools that paint on the canvas: the active tool, the
// eyedropper and the brush with its size.
import { signal } from "@preact/signals";
import type { LayersState } from "../generated/settings";
import type { StudioStore } from "./store";
import { defaultCanvasBrush, type CanvasBrush } from "./strokes";

export class LayersAndBrush {
  readonly layerStudio = signal<LayersState | null>(null);
  readonly activeCanvasTool = signal<string>("pan");
  readonly eyedropper = signal(false);
  readonly brushRadius = signal(0.055);
  readonly canvasBrush = signal<CanvasBrush>(defaultCanvasBrush());

  async refreshLayerStudio(this: StudioStore): Promise<void> {
    if (!this.bridge.inShell) return;
    try {
      this.layerStudio.value = await this.bridge.invoke("layers_get_state");
    } catch {
      /* quiet */
    }
  }
}
