// The notices of what the studio could not do as asked: a raw shown from the camera's preview,
// and the AI tools an answer brings without their model.
import { describe, expect, it } from "vitest";
import { EMBEDDED_PREVIEW_PROFILE, fromCameraPreview } from "../src/store/cameraPreview";
import { defaultAdjustments } from "../src/store/adjustments";
import { replyNotices } from "../src/store/modelNotices";
import type { ModelNotice } from "../src/store/types";
import { frameFor } from "./fakeBridge";

describe("a raw shown from the camera's preview", () => {
  it.each([
    [{ inputIccProfile: EMBEDDED_PREVIEW_PROFILE }, true],
    [{ inputIccProfile: "Canon EOS 30D" }, false],
    [{}, false],
    [null, false],
    [undefined, false],
  ])("%j → %s", (exif, marked) => expect(fromCameraPreview(exif)).toBe(marked));
});

describe("the notices an answer tells", () => {
  const backdrop: ModelNotice = { tool: "backdrop", moduleId: "birefnet_subject_matte" };
  const skin: ModelNotice = { tool: "skinRetouch", moduleId: "bisenet_face_parsing" };
  const smoothed = () => {
    const a = defaultAdjustments();
    a.aiPortrait = { ...a.aiPortrait, enabled: true, skinSmooth: 48 };
    return a;
  };
  it.each([
    ["a new notice is told", [], [skin], defaultAdjustments(), smoothed(), ["skinRetouch"]],
    [
      "a backdrop placed earlier is not told again",
      [backdrop],
      [backdrop, skin],
      defaultAdjustments(),
      smoothed(),
      ["skinRetouch"],
    ],
    [
      "a tool whose settings the edit changed is told again",
      [skin],
      [skin],
      smoothed(),
      { ...smoothed(), aiPortrait: { ...smoothed().aiPortrait, skinSmooth: 70 } },
      ["skinRetouch"],
    ],
    ["an edit elsewhere tells nothing", [skin], [skin], smoothed(), smoothed(), []],
  ])("%s", (_, had, has, beforeAdj, afterAdj, told) => {
    const before = frameFor("a", { modelNotices: had, adjustments: beforeAdj });
    const after = frameFor("a", { modelNotices: has, adjustments: afterAdj });
    expect(replyNotices(before, after).map((n) => n.tool)).toEqual(told);
  });
  it("another photo's notices are all told", () => {
    const before = frameFor("a", { modelNotices: [backdrop] });
    expect(replyNotices(before, frameFor("b", { modelNotices: [backdrop] }))).toEqual([backdrop]);
    expect(replyNotices(null, frameFor("b", { modelNotices: [skin] }))).toEqual([skin]);
    expect(replyNotices(before, null)).toEqual([]);
  });
});
