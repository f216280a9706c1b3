import { describe, expect, it } from "vitest";
import type { ShellBridge } from "../src/bridge";
import type { LayersState, PreviewFrame, TimelineState } from "../src/generated/settings";
import { FakeBridge } from "./fakeBridge";

// Each command's arguments and reply are typed from the studio's command tables: `tsc --noEmit`
// (the build, and web_lint through the tests) refuses every call below marked as an error, and
// fails on its own when one of them is no longer an error.
async function calls(bridge: ShellBridge): Promise<void> {
  const frame: PreviewFrame = await bridge.invoke("rotate_current_image", { deltaDeg: 90 });
  const timeline: TimelineState = await bridge.invoke("timeline_jump_to", { index: 2, opId: "a" });
  const layers: LayersState = await bridge.invoke("layers_get_state");
  void [frame, timeline, layers];

  // @ts-expect-error an argument of the wrong type
  await bridge.invoke("rotate_current_image", { deltaDeg: "90" });
  // @ts-expect-error a required argument left out
  await bridge.invoke("rotate_current_image", {});
  // @ts-expect-error no arguments where the command needs some
  await bridge.invoke("open_image_file");
  // @ts-expect-error an argument the command does not read
  await bridge.invoke("rotate_current_image", { deltaDeg: 90, angle: 3 });
  // @ts-expect-error an argument of a command that reads none
  await bridge.invoke("timeline_undo", { index: 1 });
  // @ts-expect-error a member the settings record does not have
  await bridge.invoke("apply_preview_adjustments", { adjustments: { exposer: 1 } });
  // @ts-expect-error a value outside an enumeration
  await bridge.invoke("set_compare_section", { section: "everything" });
  // @ts-expect-error a name that is no command
  await bridge.invoke("rotate_current_photo", { deltaDeg: 90 });
  // @ts-expect-error a reply read as another command's
  const wrong: TimelineState = await bridge.invoke("rotate_current_image", { deltaDeg: 90 });
  void wrong;
}

describe("the bridge's typed commands", () => {
  it("sends the arguments as given and answers the studio's reply", async () => {
    const bridge = new FakeBridge().on("timeline_jump_to", (args) => ({ at: args.index }));
    await expect(bridge.invoke("timeline_jump_to", { index: 2 })).resolves.toEqual({ at: 2 });
    expect(bridge.callsOf("timeline_jump_to")[0].args).toEqual({ index: 2 });
    // The checks above are for the type checker; running them against the stand-in only shows
    // that each refused call is still a call the bridge would send.
    await expect(calls(bridge)).rejects.toThrow(/not available/);
  });
});
