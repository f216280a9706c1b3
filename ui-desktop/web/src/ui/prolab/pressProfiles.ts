import type { CmykPressProfile } from "../../generated/settings";

// The three press conditions of the CMYK output, by the names the print trade knows them by.
export const PRESS_PROFILES: readonly { id: CmykPressProfile; label: string }[] = [
  { id: "iso_coated_v2_fogra39", label: "ISO Coated v2 (FOGRA39 · Europe Press)" },
  { id: "us_web_coated_swop_v2", label: "US Web Coated (SWOP v2)" },
  { id: "uncoated_fine_art_rag", label: "Uncoated Fine Art Cotton Rag" },
];

// A file size in whole kilobytes, as the export notes give it.
export function kilobytes(bytes: number): number {
  return Math.round(bytes / 1024);
}
