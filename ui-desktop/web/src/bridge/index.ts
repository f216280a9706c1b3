export * from "./bridge";
export { pictureKey, shownPictureKey } from "./pictureMemo";
