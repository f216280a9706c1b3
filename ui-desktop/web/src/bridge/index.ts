export * from "./bridge";
export { pictureKey, shownPictureUrl } from "./pictureMemo";
