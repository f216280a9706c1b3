// The open photo as the Pro Lab overlays know it: points laid on one photo are kept with its
// identifier and neither drawn nor sent once another photo is open.
import { signal } from "@preact/signals";
import { useStore } from "../context";

export const openPhoto = signal("");

/** Called by each overlay as it draws, so the identifier follows the viewport's photo. */
export function useOpenPhoto() {
  const id = useStore().frame.value?.meta?.id ?? "";
  if (openPhoto.peek() !== id) openPhoto.value = id;
}
