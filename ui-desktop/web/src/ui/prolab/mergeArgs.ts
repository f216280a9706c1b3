// The arguments the merge card sends: every option explicitly, as the studio's merges expect.
export type MergeMode = "hdr" | "panorama" | "focus";
// The projections the stitch builds; "spherical" is refused by the studio, so it is not offered.
export type PanoramaChoice = "cylindrical" | "planar";

export function hdrArgs(paths: string[], align: boolean, deghost: number, tone: number) {
  return {
    paths,
    options: {
      alignHandheld: align,
      deghostStrength: deghost,
      toneStrength: tone,
      highlightProtect: 72,
    },
  };
}

export function panoramaArgs(paths: string[], projection: PanoramaChoice) {
  return { paths, options: { projection, matchExposure: true, featherPx: 48 } };
}

export function focusArgs(paths: string[], align: boolean, smoothness: number) {
  return {
    paths,
    options: { alignFrames: align, sharpnessRadius: 3, blendSmoothness: smoothness },
  };
}
