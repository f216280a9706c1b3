// End-to-end: a batch export in which some photos cannot be exported says which ones and why. A
// shoot of four JPEGs is opened as a session; before the export one photo is taken off the disk
// (a card pulled out) and another is overwritten with bytes that are no picture. The batch view
// reports two exported and two failed, and lists each failed photo with the studio's reason.
//
//   node e2e/batch_failures.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>
import { copyFileSync, existsSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import {
  assert,
  createBridge,
  createSteps,
  requireChromium,
  shooter,
  skipUnless,
  studioHome,
  typePath,
  walkArgs,
  walkOneStudio,
} from "./harness.mjs";

const { studioExe, artifacts, fixtures } = walkArgs({
  usage:
    "usage: batch_failures.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>",
  folder: "batch_failures",
});
const chromiumPath = requireChromium();
const photo = fixtures ? path.join(fixtures, "photos", "storm_road_sky_1920x1280.jpg") : null;
skipUnless(photo && existsSync(photo), "the batch failures walk needs the fixtures (--fixtures)");
mkdirSync(artifacts, { recursive: true });

const bridge = createBridge();
const { sent, errors } = bridge;
const { results, record, step } = createSteps({ failureContext: bridge.failureContext });

const { home, env } = studioHome("zavren-e2e-batch-failures-");
const shoot = path.join(home, "shoot");
const delivered = path.join(home, "delivered");
mkdirSync(shoot);
const names = ["IMG_0001.jpg", "IMG_0002.jpg", "IMG_0003.jpg", "IMG_0004.jpg"];
for (const n of names) copyFileSync(photo, path.join(shoot, n));
const shot = shooter(artifacts);

const answerOf = async (cmd, from, timeout = 60000) =>
  (await bridge.callAndReply(cmd, from, timeout)).reply;

const walk = { studioExe, env, home, chromiumPath, bridge, results, record };
await walkOneStudio(walk, async (page) => {
  await step("the shoot opens as a session of four photos", async () => {
    await page.click('.nav-tab[data-view="browse"]');
    const from = sent.length;
    await page.click(".browse-toolbar button:first-child");
    await typePath(page, shoot);
    const reply = await answerOf("open_session_folder", from, 120000);
    assert(reply.ok && reply.result.items.length === 4, `open: ${JSON.stringify(reply.error)}`);
    await page.waitForFunction(() => document.querySelectorAll(".browse-card").length === 4);
  });

  await step(
    "an export with a photo gone and one overwritten lists both with reasons",
    async () => {
      rmSync(path.join(shoot, names[1]));
      writeFileSync(path.join(shoot, names[3]), "this is no longer a picture");
      await page.click('.nav-tab[data-view="batch"]');
      await page.waitForSelector('[data-action="batch-output"]');
      await page.click('[data-action="batch-output"]');
      await typePath(page, delivered);
      const from = sent.length;
      await page.click('[data-action="batch-export"]');
      const reply = await answerOf("batch_export_session_photos", from, 240000);
      assert(reply.ok, `export: ${reply.error}`);
      assert(
        reply.result.exportedCount === 2 && reply.result.failedCount === 2,
        `exported ${reply.result.exportedCount}, failed ${reply.result.failedCount}`,
      );
      const failures = reply.result.failures;
      assert(
        failures.length === 2 &&
          failures[0].path === path.join(shoot, names[1]) &&
          failures[1].path === path.join(shoot, names[3]) &&
          failures.every((f) => f.error.length > 0),
        `failures ${JSON.stringify(failures)}`,
      );
      await page.waitForSelector('[data-testid="batch-export-failures"]');
      const report = await page.locator('[data-testid="batch-export-report"]').innerText();
      assert(report.startsWith("2 / 4 exported · 2 failed"), `report: ${report}`);
      const rows = await page.locator('[data-testid="batch-export-failures"] li').allInnerTexts();
      assert(rows.length === 2, `rows: ${rows}`);
      assert(
        rows[0].includes(names[1]) && rows[0].includes(failures[0].error),
        `first row: ${rows[0]}`,
      );
      assert(
        rows[1].includes(names[3]) && rows[1].includes(failures[1].error),
        `second row: ${rows[1]}`,
      );
      await page.locator('[data-testid="batch-export-failures"]').scrollIntoViewIfNeeded();
      await shot(page, "01-export-failures");
      return failures.map((f) => `${path.basename(f.path)}: ${f.error}`).join("; ");
    },
  );

  await step("no console errors", async () => {
    assert(errors.length === 0, `console errors:\n${errors.join("\n")}`);
  });
});
