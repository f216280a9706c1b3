export * from "./bridge";
export {
  drawPicturesOnArrival,
  pictureDecoded,
  pictureKey,
  shownPictureKey,
  takePictureBitmap,
} from "./pictureMemo";
export { traceMark, tracing } from "./frameTrace";
