// End-to-end: the everyday moves around the timeline and the browse grid. A shoot folder is
// browsed with the arrow keys and a photo opened with Enter; a mask's overlay goes when the Masks
// tool is left and when the crop opens; the studio is started again and the timeline lists the
// stored edit; "Reset to original" asks first; an imported PSD starts a timeline of its own; an
// error toast closes under a dialog and goes by itself.
//
//   node e2e/timeline_browse.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>
import { copyFileSync, existsSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
import path from "node:path";
import {
  assert,
  createBridge,
  createSteps,
  dropPhoto,
  requireChromium,
  settle,
  shooter,
  skipUnless,
  startStudio as start,
  stopStudio,
  studioHome,
  summary,
  walkArgs,
} from "./harness.mjs";

const { studioExe, artifacts, fixtures } = walkArgs({
  usage:
    "usage: timeline_browse.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>",
  folder: "timeline-browse",
});
const chromiumPath = requireChromium();
const fixture = (...parts) => (fixtures ? path.join(fixtures, ...parts) : "");
const jpegs = [
  "forest_path_2560x1600.jpg",
  "evening_glow_lake_sky_2560x1600.jpg",
  "storm_road_sky_1920x1280.jpg",
];
const psdFixture = fixture("psd", "parallax_mountain.psd");
skipUnless(
  fixtures && existsSync(psdFixture) && jpegs.every((j) => existsSync(fixture("photos", j))),
  "the walk needs the photo and PSD fixtures (--fixtures)",
);
mkdirSync(artifacts, { recursive: true });

const bridge = createBridge();
const { sent, errors } = bridge;
const { results, step } = createSteps({ failureContext: bridge.failureContext });

// ---- one home folder for both runs: a shoot of eleven photos, a PSD and a file that is none ---
const { home, env } = studioHome("zavren-e2e-timeline-browse-");
const shoot = path.join(home, "shoot");
mkdirSync(shoot);
for (let i = 0; i < 11; i++)
  copyFileSync(
    fixture("photos", jpegs[i % 3]),
    path.join(shoot, `IMG_${String(i + 1).padStart(4, "0")}.jpg`),
  );
const work = path.join(home, "work");
mkdirSync(work);
const psd = path.join(work, "mountain.psd");
copyFileSync(psdFixture, psd);
const notPsd = path.join(work, "notes.psd");
writeFileSync(notPsd, "shot list: ceremony, portraits, details\n");

const shot = shooter(artifacts);
const startStudio = () => start({ studioExe, env, chromiumPath, bridge });
const answerOf = async (cmd, from, timeout = 60000) =>
  (await bridge.callAndReply(cmd, from, timeout)).reply;
const callsOf = (cmd, from) => sent.slice(from).filter((m) => m.cmd === cmd);

async function typePath(page, value) {
  const field = page.locator('[data-testid="path-field"] input[name="path"]');
  await field.waitFor({ timeout: 15000 });
  await field.fill(value);
  await field.press("Enter");
  await page.waitForSelector('[data-testid="path-field"]', { state: "detached" });
}

// The paths of the chosen cards, in the grid's order.
const chosenCards = (page) =>
  page.$$eval(".browse-card.on", (cards) => cards.map((c) => c.getAttribute("data-path")));

// The labels on the timeline strip and the index of the step in effect.
const strip = (page) =>
  page.evaluate(() => ({
    labels: [...document.querySelectorAll(".t-step .t-node")].map((n) => n.textContent.trim()),
    current: Number(
      document.querySelector(".t-step.current")?.getAttribute("data-step-index") ??
        (document.querySelector('.t-node.current[data-step-index="0"]') ? 0 : -1),
    ),
  }));

// The mask overlay flag of the last develop settings sent since `from`.
function overlaySent(from) {
  const calls = callsOf("apply_preview_adjustments", from);
  if (calls.length === 0) return null;
  return Boolean(calls[calls.length - 1].args.adjustments?.manualMasks?.showOverlay);
}

async function waitFor(what, cond, timeout = 30000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    if (cond()) return;
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`no ${what}`);
}

let exitCode = 0;
let run = null;
let opened = null;
try {
  await step(
    "the arrows move the choice through the grid and Enter opens it in Develop",
    async () => {
      run = await startStudio();
      const { page } = run;
      await page.click('.nav-tab[data-view="browse"]');
      let from = sent.length;
      await page.click(".browse-toolbar button:first-child");
      await typePath(page, shoot);
      const reply = await answerOf("open_session_folder", from, 120000);
      assert(reply.ok, `open_session_folder: ${reply.error}`);
      await page.waitForSelector(".browse-card");
      const order = await page.$$eval(".browse-card", (cards) =>
        cards.map((c) => c.getAttribute("data-path")),
      );
      const columns = await page.$eval(
        '[data-testid="browse-grid"]',
        (g) => getComputedStyle(g).gridTemplateColumns.split(" ").length,
      );
      assert(columns > 1 && columns < order.length, `${columns} columns for ${order.length} cards`);
      from = sent.length;
      await page.locator(".browse-card").nth(0).click();
      await page.keyboard.press("ArrowRight");
      await page.keyboard.press("ArrowRight");
      assert(
        JSON.stringify(await chosenCards(page)) === JSON.stringify([order[2]]),
        `after two steps right: ${await chosenCards(page)}`,
      );
      await page.keyboard.press("ArrowDown");
      await page.keyboard.press("ArrowLeft");
      const target = order[2 + columns - 1];
      assert(
        JSON.stringify(await chosenCards(page)) === JSON.stringify([target]),
        `after down and left: ${await chosenCards(page)}, wanted ${target}`,
      );
      assert(
        (await page.locator('.nav-tab[data-view="browse"].on').count()) === 1 &&
          callsOf("open_image_file", from).length === 0,
        "an arrow key left the browse view or opened a photo",
      );
      await shot(page, "01-grid-chosen-by-arrows");
      await page.keyboard.press("Enter");
      const open = await answerOf("open_image_file", from, 90000);
      assert(open.ok, `open_image_file: ${open.error}`);
      const call = callsOf("open_image_file", from)[0];
      assert(call.args.path === target, `opened ${call.args.path}, chosen ${target}`);
      await page.waitForSelector('[data-testid="preview-after"]');
      assert(
        (await page.locator('.nav-tab[data-view="develop"].on').count()) === 1,
        "Enter did not open the photo in Develop",
      );
      await settle(page);
      opened = target;
      await shot(page, "02-opened-in-develop");
      return `${columns} columns; ${path.basename(target)} opened`;
    },
  );

  await step(
    "the mask overlay goes when the Masks tool is left and when the crop opens",
    async () => {
      const { page } = run;
      await page.click('.tab[data-tab="masks"]');
      let from = sent.length;
      await page.click('[data-mask-kind="radial_gradient"]');
      await bridge.committed("New Radial gradient Mask", from);
      assert(overlaySent(from) === true, "the new mask was not shown with its overlay");
      await settle(page);
      await shot(page, "03-mask-overlay-on");
      from = sent.length;
      await page.click('.tab[data-tab="manual"]');
      await waitFor("settings without the overlay", () => overlaySent(from) === false);
      await settle(page);
      await shot(page, "04-overlay-gone-in-manual");

      await page.click('.tab[data-tab="masks"]');
      from = sent.length;
      await page.click('.masks-panel [role="switch"]');
      await waitFor("the overlay switched on", () => overlaySent(from) === true);
      await settle(page);
      from = sent.length;
      await page.click('[data-action="crop"]');
      await page.waitForSelector('[data-testid="crop-rect"]');
      await waitFor("settings without the overlay", () => overlaySent(from) === false);
      await settle(page);
      await shot(page, "05-overlay-gone-in-crop");
      await page.click('[data-action="crop-cancel"]');
      await settle(page);
    },
  );

  await step("two edits, then the studio closes cleanly", async () => {
    const { page } = run;
    await page.click('.tab[data-tab="manual"]');
    let from = sent.length;
    await page.locator('input[data-key="exposure"]').fill("1.2");
    await bridge.committed("Exposure", from);
    from = sent.length;
    await page.locator('input[data-key="warmth"]').fill("25");
    await bridge.committed("Warmth", from);
    await settle(page);
    const ended = await stopStudio(run);
    run = null;
    assert(ended === 0 || ended === "SIGTERM", `the studio ended with ${ended}`);
  });

  await step(
    "started again, the timeline lists the stored edit and steps back through it",
    async () => {
      run = await startStudio();
      const { page } = run;
      await dropPhoto(page, bridge, opened);
      await page.waitForSelector(".t-step");
      const listed = await strip(page);
      const want = ["New Radial gradient Mask", "Exposure", "Warmth"];
      assert(
        want.every((l) => listed.labels.includes(l)) && listed.current === listed.labels.length,
        `the strip after the restart: ${JSON.stringify(listed)}`,
      );
      await shot(page, "06-timeline-after-restart");
      let from = sent.length;
      await page.click('[data-action="timeline-undo"]');
      const undone = await answerOf("timeline_undo", from);
      assert(undone.ok, `timeline_undo: ${undone.error}`);
      const adj = undone.result.renderedFrame.adjustments;
      assert(adj.warmth === 0 && adj.exposure === 1.2, `after undo: ${JSON.stringify(adj)}`);
      await page.waitForFunction(
        (n) => document.querySelector(".t-step.current")?.getAttribute("data-step-index") === n,
        String(listed.labels.length - 1),
      );
      await settle(page);
      await shot(page, "07-undone-on-the-strip");
      return listed.labels.join(" → ");
    },
  );

  await step('"Reset to original" asks first and then empties the timeline', async () => {
    const { page } = run;
    const tip = await page.locator('[data-action="reset-original"]').getAttribute("title");
    assert(!/stays in the history/.test(tip), `the button still says: ${tip}`);
    let from = sent.length;
    await page.click('[data-action="reset-original"]');
    await page.waitForSelector('[data-testid="reset-confirm"]');
    await shot(page, "08-reset-asks");
    await page.click('[data-action="reset-cancel"]');
    await page.waitForSelector('[data-testid="reset-confirm"]', { state: "detached" });
    assert(callsOf("reset_to_original_photo", from).length === 0, "a cancelled reset was sent");
    assert((await page.locator(".t-step").count()) > 0, "the cancel lost the steps");
    // The question in Polish, the longest of the three, still fits its dialog.
    await page.click('[data-lang="pl"]');
    await page.click('[data-action="reset-original"]');
    const title = await page
      .locator('[data-testid="reset-confirm"]')
      .locator("..")
      .getAttribute("aria-label");
    assert(title === "Przywrócić oryginał?", `the Polish question: ${title}`);
    await shot(page, "08b-reset-asks-polish");
    await page.keyboard.press("Escape");
    await page.waitForSelector('[data-testid="reset-confirm"]', { state: "detached" });
    await page.click('[data-lang="en"]');
    assert(callsOf("reset_to_original_photo", from).length === 0, "a dismissed reset was sent");
    await page.click('[data-action="reset-original"]');
    await page.click('[data-action="reset-confirm"]');
    const reset = await answerOf("reset_to_original_photo", from);
    assert(reset.ok, `reset_to_original_photo: ${reset.error}`);
    await page.waitForSelector(".t-hint");
    assert((await page.locator(".t-step").count()) === 0, "steps are left after the reset");
    await settle(page);
    await shot(page, "09-reset-done");
  });

  await step("an imported PSD starts a timeline of its own", async () => {
    const { page } = run;
    let from = sent.length;
    await page.locator('input[data-key="contrast"]').fill("30");
    await bridge.committed("Contrast", from);
    await page.waitForSelector(".t-step");
    await page.click('[data-view="layers"]');
    await page.click('[data-tab="layers"]');
    from = sent.length;
    await page.click('[data-file="import-psd"]');
    await typePath(page, psd);
    const imported = await answerOf("layers_import_psd", from);
    assert(imported.ok, `layers_import_psd: ${imported.error}`);
    await page.waitForSelector(".t-hint");
    assert((await page.locator(".t-step").count()) === 0, "the photo's steps are on the PSD");
    await settle(page);
    await shot(page, "10-psd-own-timeline");
  });

  await step("an error toast closes under a dialog, and another goes by itself", async () => {
    const { page } = run;
    let from = sent.length;
    await page.click('[data-file="import-psd"]');
    await typePath(page, notPsd);
    const failed = await answerOf("layers_import_psd", from);
    assert(!failed.ok, "a text file was imported as a PSD");
    await page.waitForSelector('[data-testid="error-toast"]');
    await page.click('[data-action="reset-original"]');
    await page.waitForSelector('[data-testid="reset-confirm"]');
    await shot(page, "11-toast-above-dialog");
    await page.click('[data-testid="error-toast"] button[aria-label="close"]', { timeout: 5000 });
    await page.waitForSelector('[data-testid="error-toast"]', { state: "detached" });
    assert(
      (await page.locator('[data-testid="reset-confirm"]').count()) === 1,
      "closing the toast closed the dialog",
    );
    await page.click('[data-action="reset-cancel"]');
    from = sent.length;
    await page.click('[data-file="import-psd"]');
    await typePath(page, notPsd);
    await answerOf("layers_import_psd", from);
    await page.waitForSelector('[data-testid="error-toast"]');
    await page.mouse.move(5, 5);
    await page.waitForSelector('[data-testid="error-toast"]', {
      state: "detached",
      timeout: 30000,
    });
    await shot(page, "12-toast-gone");
  });

  await step("no console error on the way", async () => {
    assert(errors.length === 0, `console errors:\n${errors.join("\n")}`);
  });
} finally {
  await stopStudio(run).catch(() => {});
  rmSync(home, { recursive: true, force: true });
}

if (summary(results, artifacts)) exitCode = 1;
process.exit(exitCode);
