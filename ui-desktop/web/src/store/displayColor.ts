// The display colour target and the monitor profile of the settings dialog. The studio answers
// [colour status, frame or null]: the status goes into the diagnostics, a frame replaces the
// shown one.
import { errorText } from "../bridge";
import type { ColorPipelineStatus, DisplayColorTarget } from "../generated/settings";
import type { StudioStore } from "./store";
import type { PreviewFrame } from "./types";

export const DISPLAY_TARGETS: readonly { id: DisplayColorTarget; label: string }[] = [
  { id: "system_monitor_icc", label: "Monitor ICC" },
  { id: "srgb", label: "sRGB" },
  { id: "display_p3", label: "Display P3" },
  { id: "adobe_rgb", label: "Adobe RGB" },
] as const;

export type ColorStatus = ColorPipelineStatus;

function applyAnswer(
  store: StudioStore,
  [status, frame]: [ColorStatus, PreviewFrame | null],
): void {
  if (store.diagnostics.value)
    store.diagnostics.value = { ...store.diagnostics.value, colorStatus: status };
  if (frame) store.syncExternalFrame(frame);
}

export async function setDisplayTarget(
  store: StudioStore,
  target: DisplayColorTarget,
): Promise<void> {
  if (!store.bridge.inShell) return;
  try {
    applyAnswer(store, await store.bridge.invoke("set_display_color_target", { target }));
  } catch (err) {
    store.showError(errorText(err));
  }
}

export async function loadMonitorProfile(store: StudioStore): Promise<void> {
  const path = await store.paths.open({
    filters: [{ name: "ICC / ICM Color Profiles", extensions: ["icc", "icm"] }],
  });
  if (typeof path !== "string") return;
  try {
    applyAnswer(store, await store.bridge.invoke("load_custom_monitor_icc", { path }));
  } catch (err) {
    store.showError(errorText(err));
  }
}
