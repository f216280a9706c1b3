// A raw file whose sensor data could not be read opens, exports and shows its thumbnail from the
// JPEG the camera embedded in it. The studio marks such a photo by the input profile it names in
// the photo's metadata.

export const EMBEDDED_PREVIEW_PROFILE = "Embedded RAW Preview (sRGB)";

/** Whether the photo's metadata says it comes from the camera's embedded preview. */
export function fromCameraPreview(
  exif: { inputIccProfile?: string | null } | null | undefined,
): boolean {
  return exif?.inputIccProfile === EMBEDDED_PREVIEW_PROFILE;
}
