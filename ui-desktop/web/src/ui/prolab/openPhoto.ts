// The open photo as the Pro Lab overlays know it: points laid on one photo are kept with its
// identifier and neither drawn nor sent once another photo is open.
import { signal } from "@preact/signals";
import { useStore } from "../context";
import { recordOf } from "../develop/controls";
import { shownPart, WHOLE_PHOTO, type ShownPart } from "./overlayPoints";
import { keptInside } from "../../store/crop";

export const openPhoto = signal("");

/** Called by each overlay as it draws, so the identifier follows the viewport's photo. */
export function useOpenPhoto() {
  const id = useStore().frame.value?.meta?.id ?? "";
  if (openPhoto.peek() !== id) openPhoto.value = id;
}

/** The part of the open photo the viewport shows: its crop, or all of it while cropping. */
export function useShownPart(): ShownPart {
  const store = useStore();
  if (store.cropOpen.value) return WHOLE_PHOTO;
  const optics = recordOf(store.adjustments.value, "optics");
  const meta = store.frame.value?.meta;
  const part = shownPart({ x: optics.cropX, y: optics.cropY, w: optics.cropW, h: optics.cropH });
  // A turned crop shows the part kept inside the turned photo.
  return keptInside(part, Number(optics.rotationDeg ?? 0), meta?.width ?? 0, meta?.height ?? 0);
}
