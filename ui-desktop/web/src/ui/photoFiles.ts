// The file extensions the studio opens, for the open dialogs' filters, and the two open
// commands of the title bar.
import type { StudioStore, ViewId } from "../store/store";

// Camera raw files.
export const RAW_EXTENSIONS = [
  "cr2",
  "cr3",
  "crw",
  "nef",
  "nrw",
  "arw",
  "raf",
  "orf",
  "rw2",
  "pef",
  "dng",
  "srw",
  "erf",
  "iiq",
  "mos",
  "3fr",
  "fff",
  "x3f",
];

// Camera raw files and ordinary images.
export const PHOTO_EXTENSIONS = [
  ...RAW_EXTENSIONS,
  "jpg",
  "jpeg",
  "png",
  "tif",
  "tiff",
  "webp",
  "bmp",
];

export const PHOTO_FILTERS = [
  {
    name: "All Photos & Camera RAW (CR2, CR3, NEF, ARW, DNG, JPG, TIFF, PNG)",
    extensions: PHOTO_EXTENSIONS,
  },
  { name: "Camera RAW Only (CR2, CR3, NEF, ARW, RAF, ORF, RW2, DNG)", extensions: RAW_EXTENSIONS },
];

// A photo chosen in the open dialog, opened (in `view` when given); a cancelled dialog does
// nothing.
export async function choosePhotoToOpen(store: StudioStore, view?: ViewId): Promise<void> {
  const path = await store.paths.open({ filters: PHOTO_FILTERS });
  if (typeof path === "string") await store.openImagePath(path, view);
}

// A session folder chosen in the folder dialog, opened in the browser.
export async function chooseSessionFolder(store: StudioStore): Promise<void> {
  const path = await store.paths.open({ directory: true });
  if (typeof path === "string") await store.openSessionFolder(path, { switchView: true });
}
