export * from "./bridge";
export { pictureDecoded, pictureKey, shownPictureKey } from "./pictureMemo";
