// End-to-end: Pro Lab's scopes and print tab. A session of six photos is opened and one of them
// edited; the scopes show the current edit and follow it (an exposure drag raises the average
// IRE, an undo taken while the tab is shown lowers it again); the soft proof lays the press
// picture over the photo and goes away again; a CMYK TIFF and a contact sheet of the six photos
// are written, and other programs (tiffinfo, pdfinfo) read them.
//
//   node e2e/scopes_print.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>
import { execFileSync } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, statSync } from "node:fs";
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
  studioHome,
  typePath,
  walkArgs,
  walkOneStudio,
} from "./harness.mjs";

const { studioExe, artifacts, fixtures } = walkArgs({
  usage: "usage: scopes_print.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>",
  folder: "scopes_print",
});
const chromiumPath = requireChromium();
const photos = fixtures ? path.join(fixtures, "photos") : null;
skipUnless(
  photos && existsSync(photos),
  "the scopes and print walk needs the fixtures (--fixtures)",
);
mkdirSync(artifacts, { recursive: true });

const bridge = createBridge();
const { sent, errors } = bridge;
const { results, record, step } = createSteps({ failureContext: bridge.failureContext });
const { home, env } = studioHome("zavren-e2e-scopes-print-");
const shoot = path.join(home, "shoot");
mkdirSync(shoot);
const sources = [
  "evening_glow_lake_sky_2560x1600.jpg",
  "forest_path_2560x1600.jpg",
  "storm_road_sky_1920x1280.jpg",
];
for (let i = 0; i < 6; i++) {
  copyFileSync(path.join(photos, sources[i % 3]), path.join(shoot, `shot_${i + 1}.jpg`));
}
const out = path.join(home, "out");
mkdirSync(out);
const shot = shooter(artifacts);

// The scopes card's answer count and its average IRE once a newer answer than `after` is shown.
async function scopesAfter(page, after, timeout = 120000) {
  await page.waitForFunction(
    (n) => Number(document.querySelector('[data-testid="scopes-card"]')?.dataset.answered) > n,
    after,
    { timeout },
  );
  // Wait for the answers to settle: none more arrives within the pause.
  let last = -1;
  for (;;) {
    const n = await answered(page);
    if (n === last) break;
    last = n;
    await settle(page, 800);
  }
  const ire = await page.textContent('[data-stat="avgIre"]');
  return { n: last, ire: Number(ire) };
}
const answered = (page) =>
  page.evaluate(() =>
    Number(document.querySelector('[data-testid="scopes-card"]')?.dataset.answered ?? 0),
  );

const walk = { studioExe, env, home, chromiumPath, bridge, results, record };
await walkOneStudio(walk, async (page) => {
  await step("the session of six photos opens and its first photo is shown", async () => {
    await page.click('.nav-tab[data-view="browse"]');
    const from = sent.length;
    await page.click(".browse-toolbar button:first-child");
    await typePath(page, shoot);
    const { reply } = await bridge.callAndReply("open_session_folder", from, 120000);
    assert(reply.ok && reply.result.items.length === 6, `open_session_folder: ${reply.error}`);
    await page.waitForFunction(() => document.querySelectorAll(".browse-card").length === 6);
    await dropPhoto(page, bridge, path.join(shoot, "shot_1.jpg"));
  });

  let before = null;
  await step("the scopes show the photo's waveform, vectorscope and numbers", async () => {
    await page.click('.nav-tab[data-view="studio_pro"]');
    await page.click('[data-testid="prolab-panel"] .tab[data-tab="scopes_print"]');
    await page.waitForSelector('[data-testid="scope-waveform"]', { timeout: 120000 });
    before = await scopesAfter(page, 0);
    await page.click('[data-mode="rgb_parade"]');
    before = await scopesAfter(page, before.n);
    await shot(page, "01-scopes-parade");
    return `average IRE ${before.ire}`;
  });

  await step(
    "an exposure drag raises the trace; an undo taken with the tab shown lowers it again",
    async () => {
      await page.click('.nav-tab[data-view="develop"]');
      const slider = page.locator('input[data-key="exposure"]');
      await slider.waitFor();
      const from = sent.length;
      // A drag: live values, then the one committed at its end.
      for (const v of ["0.4", "0.8", "1.2"]) {
        await slider.evaluate((el, value) => {
          el.value = value;
          el.dispatchEvent(new Event("input", { bubbles: true }));
        }, v);
      }
      await slider.fill("1.5");
      const { reply } = await bridge.callAndReply("apply_preview_adjustments", from, 90000);
      assert(reply.ok, `exposure: ${reply.error}`);
      await settle(page, 1500);
      await page.click('.nav-tab[data-view="studio_pro"]');
      await page.click('[data-testid="prolab-panel"] .tab[data-tab="scopes_print"]');
      const brighter = await scopesAfter(page, 0);
      assert(brighter.ire > before.ire + 5, `IRE ${before.ire} -> ${brighter.ire}`);
      await shot(page, "02-scopes-brighter");
      await page.keyboard.press("Control+z");
      const undone = await scopesAfter(page, brighter.n);
      assert(undone.ire < brighter.ire - 0.5, `after undo IRE ${undone.ire}`);
      return `IRE ${before.ire} -> ${brighter.ire} -> ${undone.ire}`;
    },
  );

  await step("soft proof lays the press picture over the photo, and goes off", async () => {
    const from = sent.length;
    await page.click('[data-testid="softproof-switch"] .switch');
    const { reply } = await bridge.callAndReply("print_soft_proof_preview", from, 120000);
    assert(reply.ok, `soft proof: ${reply.error}`);
    await page.waitForSelector('[data-testid="softproof-overlay"]');
    const report = await page.textContent('[data-testid="proof-report"]');
    assert(/Out-of-Gamut: \d+\.\d%/.test(report) && /Max Ink TAC: \d+%/.test(report), report);
    await settle(page, 600);
    await shot(page, "03-soft-proof-on");
    await page.click('[data-testid="softproof-switch"] .switch');
    await page.waitForSelector('[data-testid="softproof-overlay"]', { state: "detached" });
    await shot(page, "04-soft-proof-off");
    return report;
  });

  await step("a CMYK TIFF is written and reads as separated 4 x 8 bit at 300 dpi", async () => {
    const note = await page.textContent('[data-testid="press-card"] .hint');
    assert(/no ICC profile/.test(note), note);
    const target = path.join(out, "press.tif");
    const from = sent.length;
    await page.click('[data-action="export-cmyk"]');
    await typePath(page, target);
    const { reply } = await bridge.callAndReply("print_export_cmyk_tiff", from, 180000);
    assert(reply.ok, `cmyk: ${reply.error}`);
    assert(reply.result === statSync(target).size, `size ${reply.result}`);
    const info = execFileSync("tiffinfo", [target], { encoding: "utf8" });
    assert(/Photometric Interpretation: separated/.test(info), info);
    assert(/Samples\/Pixel: 4/.test(info) && /Bits\/Sample: 8/.test(info), info);
    assert(/Resolution: 300, 300/.test(info), info);
    await page.waitForSelector('[data-testid="cmyk-exported"]');
    await shot(page, "05-cmyk-written");
  });

  await step("a contact sheet of the six session photos is written as one A4 page", async () => {
    await page.click('[data-action="sheet-choose-all"]');
    const count = await page.textContent('[data-testid="sheet-count"]');
    assert(count.includes("6"), count);
    assert((await page.inputValue('[data-testid="sheet-cols"]')) === "3", "columns");
    assert((await page.inputValue('[data-testid="sheet-rows"]')) === "2", "rows");
    const target = path.join(out, "sheet.pdf");
    const from = sent.length;
    await page.click('[data-action="export-sheet"]');
    await typePath(page, target);
    const { call, reply } = await bridge.callAndReply(
      "print_export_contact_sheet_pdf",
      from,
      180000,
    );
    assert(reply.ok, `sheet: ${reply.error}`);
    assert(call.args.photoPaths.length === 6 && call.args.cols === 3 && call.args.rows === 2);
    assert(call.args.title === "Zavren Studio Press Proof", call.args.title);
    const info = execFileSync("pdfinfo", [target], { encoding: "utf8" });
    assert(/Pages:\s+1/.test(info) && /842 x 595 pts/.test(info), info);
    execFileSync("pdftoppm", [
      "-png",
      "-r",
      "40",
      "-singlefile",
      target,
      path.join(artifacts, "06-sheet-page"),
    ]);
    await page.waitForSelector('[data-testid="sheet-exported"]');
    await shot(page, "06-sheet-written");
  });

  await step("no console errors", async () => {
    assert(errors.length === 0, `console errors:\n${errors.join("\n")}`);
  });
});
