import { describe, expect, it } from "vitest";
import { splitRefusal } from "../src/ui/refusal";

describe("a refusal in a toast", () => {
  const psd =
    "Could not open image: PSD decode failed: channel data runs past the end of the file " +
    "(layer 3 of 7) /home/anna/Shoots/Smith Wedding/IMG_4821_layers.psd";

  it.each([
    // Short and on one line: shown as it is.
    ["No image loaded", "No image loaded", null],
    ["LUT not loaded: gone.cube", "LUT not loaded: gone.cube", null],
    // Long: the part before the first colon as a sentence, the whole text behind the disclosure.
    [psd, "Could not open image.", psd],
    [
      "Export failed.\nDisk full: /media/card",
      "Export failed.",
      "Export failed.\nDisk full: /media/card",
    ],
  ])("%j is shown as %j", (text, summary, detail) => {
    expect(splitRefusal(text)).toEqual({ summary, detail });
  });

  it("cuts a long message without a colon at its first sentence or a word", () => {
    const sentences = `The sidecar could not be written. ${"The folder is read-only. ".repeat(6)}`;
    expect(splitRefusal(sentences).summary).toBe("The sidecar could not be written.");
    const words = "word ".repeat(40).trim();
    const { summary, detail } = splitRefusal(words);
    expect(summary.endsWith("…") && summary.length <= 121).toBe(true);
    expect(detail).toBe(words);
  });
});
