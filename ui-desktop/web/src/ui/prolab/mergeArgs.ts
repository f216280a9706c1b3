// What the merge card sends: every option explicitly, from the records' defaults and the card's
// controls, as the studio's merges expect.
import { defaultOf } from "../../generated/settings";
import type { MergeRequest } from "../../store/proLab";

export type MergeMode = MergeRequest["mode"];
// The projections the stitch builds; "spherical" is refused by the studio, so it is not offered.
export type PanoramaChoice = "cylindrical" | "planar";

// The card keeps a little more of the highlights than a merge read without the option.
const HIGHLIGHT_PROTECT = 72;

export function hdrRequest(
  paths: string[],
  align: boolean,
  deghost: number,
  tone: number,
): MergeRequest {
  return {
    mode: "hdr",
    paths,
    options: {
      ...defaultOf("HdrMergeOptions"),
      alignHandheld: align,
      deghostStrength: deghost,
      toneStrength: tone,
      highlightProtect: HIGHLIGHT_PROTECT,
    },
  };
}

export function panoramaRequest(paths: string[], projection: PanoramaChoice): MergeRequest {
  return { mode: "panorama", paths, options: { ...defaultOf("PanoramaOptions"), projection } };
}

export function focusRequest(paths: string[], align: boolean, smoothness: number): MergeRequest {
  return {
    mode: "focus",
    paths,
    options: { ...defaultOf("FocusStackOptions"), alignFrames: align, blendSmoothness: smoothness },
  };
}
