// End-to-end: merging shots in Pro Lab. A session folder holds a bracket of three exposures of
// one road photo (made with ImageMagick from a fixture: dark, as shot, bright). The folder opens
// in the session browser; in Pro Lab's merge tab the three shots are picked from the session and
// merged to HDR; the result opens in Develop as "Zavren_HDR_32bit.tiff" and takes an edit.
//
//   node e2e/merge.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync } from "node:fs";
import path from "node:path";
import {
  assert,
  createBridge,
  createSteps,
  requireChromium,
  settle,
  shooter,
  skipUnless,
  studioHome,
  walkArgs,
  walkOneStudio,
} from "./harness.mjs";

const { studioExe, artifacts, fixtures } = walkArgs({
  usage: "usage: merge.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>",
  folder: "merge",
});
const chromiumPath = requireChromium();
const fixture = fixtures ? path.join(fixtures, "photos", "storm_road_sky_1920x1280.jpg") : null;
skipUnless(fixture && existsSync(fixture), "the merge walk needs the fixtures (--fixtures)");
const imagemagick = ["/usr/bin/convert-im6.q16", "/usr/bin/convert"].find((p) => existsSync(p));
skipUnless(imagemagick, "the merge walk needs ImageMagick to make its bracket");
mkdirSync(artifacts, { recursive: true });

const bridge = createBridge();
const { sent, errors } = bridge;
const { results, record, step } = createSteps({ failureContext: bridge.failureContext });
const { home, env } = studioHome("zavren-e2e-merge-");
const shoot = path.join(home, "bracket");
mkdirSync(shoot, { recursive: true });
const source = path.join(home, "road.jpg");
copyFileSync(fixture, source);
const bracket = [
  ["road_-2ev.jpg", "0.3"],
  ["road_0ev.jpg", "1"],
  ["road_+2ev.jpg", "2.6"],
].map(([file, gain]) => {
  const out = path.join(shoot, file);
  execFileSync(imagemagick, [source, "-resize", "1200x", "-evaluate", "multiply", gain, out]);
  return out;
});
const shot = shooter(artifacts);

const walk = { studioExe, env, home, chromiumPath, bridge, results, record };
await walkOneStudio(walk, async (page) => {
  await step("the bracket opens in the session browser", async () => {
    await page.click('.nav-tab[data-view="browse"]');
    const from = sent.length;
    await page.click(".browse-toolbar button:first-child");
    await page.waitForSelector('[data-testid="path-field"] input[name="path"]');
    await page.fill('[data-testid="path-field"] input[name="path"]', shoot);
    await page.keyboard.press("Enter");
    const { reply } = await bridge.callAndReply("open_session_folder", from, 120000);
    assert(reply.ok && reply.result.items.length === 3, `open_session_folder: ${reply.error}`);
    await page.waitForSelector(".browse-card");
    await shot(page, "01-session");
  });

  await step("Pro Lab's merge tab lists the session's shots; three are picked", async () => {
    await page.click('.nav-tab[data-view="studio_pro"]');
    await page.click('[data-testid="prolab-panel"] [data-tab="merge"]');
    await page.waitForSelector('[data-testid="merge-shots"] .merge-shot');
    assert(await page.locator('[data-action="merge-run"]').isDisabled(), "merge with no shots");
    for (const file of bracket) await page.click(`.merge-shot[data-path="${file}"]`);
    const order = [];
    for (const file of bracket)
      order.push(
        await page.locator(`.merge-shot[data-path="${file}"] .merge-shot-order`).innerText(),
      );
    assert(order.join(",") === "1,2,3", `order ${order}`);
    await shot(page, "02-picked");
  });

  let merged = null;
  await step("Merge to HDR opens the result in Develop", async () => {
    const from = sent.length;
    await page.click('[data-action="merge-run"]');
    await page
      .waitForSelector('[data-testid="merge-progress"]', { timeout: 10000 })
      .catch(() => {});
    const { call, reply } = await bridge.callAndReply("merge_hdr_files", from, 180000);
    assert(reply.ok, `merge_hdr_files: ${reply.error}`);
    assert(call.args.paths.join("|") === bracket.join("|"), `paths ${call.args.paths}`);
    assert(call.args.options.highlightProtect === 72, "options not sent in full");
    merged = reply.result;
    assert(merged.meta.filename === "Zavren_HDR_32bit.tiff", `name ${merged.meta.filename}`);
    assert(merged.meta.format === "HDR", `format ${merged.meta.format}`);
    await page.waitForSelector(
      '.nav-tab[data-view="develop"].on, .nav-tab[data-view="develop"][aria-selected="true"]',
    );
    await page.waitForSelector('[data-testid="preview-after"]');
    await settle(page);
    await shot(page, "03-merged");
  });

  await step("the merged picture takes an edit", async () => {
    const from = sent.length;
    await page.locator('input[data-key="exposure"]').fill("0.6");
    await page.locator('input[data-key="exposure"]').dispatchEvent("change");
    const adjustments = await bridge.committed("Exposure", from, 90000);
    assert(Math.abs(adjustments.exposure - 0.6) < 1e-6, `exposure ${adjustments.exposure}`);
    await settle(page);
    await shot(page, "04-edited");
  });

  await step("no console errors", async () => {
    assert(errors.length === 0, `console errors:\n${errors.join("\n")}`);
  });
});
