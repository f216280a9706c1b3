export * from "./bridge";
export {
  drawPicturesOnArrival,
  pictureDecoded,
  pictureDrawnOnArrival,
  pictureKey,
  shownPictureKey,
  takePictureBitmap,
} from "./pictureMemo";
export { traceMark, tracing } from "./frameTrace";
