// The file extensions the studio opens, for the open dialogs' filters.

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
