export * from "./bridge";
export { pictureDecoded, pictureKey, shownPictureKey, takePictureBitmap } from "./pictureMemo";
export { traceMark, tracing } from "./frameTrace";
