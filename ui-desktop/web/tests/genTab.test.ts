import { describe, expect, it } from "vitest";
import { buildRequest } from "../src/store/generative";

describe("the generative request the gen tab sends", () => {
  it("carries every member the command requires, in the interface's ranges", () => {
    expect(
      buildRequest("generative_outpaint", "extend frame", 70, 88, [12, 12, 0, 0], 42017),
    ).toEqual({
      mode: "generative_outpaint",
      prompt: "extend frame",
      seed: 42017,
      creativity: 70,
      identityFidelity: 88,
      outpaintPct: [12, 12, 0, 0],
      variations: 3,
    });
  });

  it("brings values typed out of range, or not numbers, back into range", () => {
    const r = buildRequest("generative_fill", "", 500, 0, [60, -3, Number.NaN], -8.6);
    expect(r.creativity).toBe(100);
    expect(r.identityFidelity).toBe(40);
    expect(r.outpaintPct).toEqual([45, 0, 0, 0]);
    expect(r.seed).toBe(0);
    expect(buildRequest("generative_fill", "", 70, 88, [], 1e9).seed).toBe(999998);
  });
});
