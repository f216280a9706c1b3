// End-to-end: the studio says when what leaves it cannot be what the photographer expects. A shoot
// holds a camera RAW and a copy of it cut short on the way from the card: the grid marks the cut
// one, opening it says it is the camera's small preview, and the batch export names it among the
// exported photos. On a portrait, with no AI module installed, a backdrop and a typed skin
// smoothing say which model they miss and open the AI Modules dialog; the crop tool, turned by
// the straighten slider, shows the rectangle kept inside the turned photo. The backdrop's notice
// reads in Spanish and Polish too.
//
//   node e2e/notices.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>
import { copyFileSync, existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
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
  usage: "usage: notices.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>",
  folder: "notices",
});
const chromiumPath = requireChromium();
const raw = fixtures ? path.join(fixtures, "raw", "canon_eos30d.cr2") : null;
const portrait = fixtures ? path.join(fixtures, "photos", "astronaut.png") : null;
skipUnless(raw && existsSync(raw) && existsSync(portrait), "the notices walk needs the fixtures");
mkdirSync(artifacts, { recursive: true });

const bridge = createBridge();
const { sent, errors } = bridge;
const { results, record, step } = createSteps({ failureContext: bridge.failureContext });
const { home, env } = studioHome("zavren-e2e-notices-");
const shoot = path.join(home, "shoot");
const delivered = path.join(home, "delivered");
mkdirSync(shoot);
copyFileSync(raw, path.join(shoot, "IMG_0001.CR2"));
// The same photo, its copy stopped at 1.5 MB: the camera's JPEG is whole, the sensor data is not.
writeFileSync(path.join(shoot, "IMG_0002.CR2"), readFileSync(raw).subarray(0, 1500000));
const photo = path.join(home, "portrait.png");
copyFileSync(portrait, photo);
const shot = shooter(artifacts);

const answerOf = async (cmd, from, timeout = 120000) =>
  (await bridge.callAndReply(cmd, from, timeout)).reply;

await walkOneStudio(
  {
    studioExe,
    env,
    home,
    chromiumPath,
    bridge,
    results,
    record,
    viewport: { width: 1480, height: 920 },
  },
  async (page) => {
    await step("the grid marks the raw that was cut short", async () => {
      await page.click('.nav-tab[data-view="browse"]');
      const from = sent.length;
      await page.click(".browse-toolbar button:first-child");
      await typePath(page, shoot);
      const reply = await answerOf("open_session_folder", from);
      assert(reply.ok && reply.result.items.length === 2, `open: ${JSON.stringify(reply.error)}`);
      await page.waitForFunction(() => document.querySelectorAll(".browse-card").length === 2);
      const cut = page.locator('.browse-card[data-path$="IMG_0002.CR2"]');
      const whole = page.locator('.browse-card[data-path$="IMG_0001.CR2"]');
      await cut.locator('[data-testid="camera-preview-mark"]').waitFor();
      assert(
        (await whole.locator('[data-testid="camera-preview-mark"]').count()) === 0,
        "the whole raw is marked too",
      );
      const mark = await cut.locator('[data-testid="camera-preview-mark"]').innerText();
      await shot(page, "01-grid-mark");
      return mark;
    });

    await step("opening it says it is the camera's preview", async () => {
      const from = sent.length;
      await page.dblclick('.browse-card[data-path$="IMG_0002.CR2"]');
      const reply = await answerOf("open_image_file", from);
      assert(reply.ok, `open: ${reply.error}`);
      assert(
        reply.result.meta.exif.inputIccProfile === "Embedded RAW Preview (sRGB)",
        `profile ${reply.result.meta.exif.inputIccProfile}`,
      );
      await page.waitForSelector('[data-testid="info-toast"]');
      const notice = await page.locator('[data-testid="info-toast"]').innerText();
      assert(notice.includes("IMG_0002.CR2") && notice.includes("1728×1152"), `notice: ${notice}`);
      await page.waitForSelector('[data-testid="camera-preview-tag"]');
      await settle(page);
      await shot(page, "02-open-notice");
      return notice;
    });

    await step("the batch report names the photo exported from the camera's preview", async () => {
      await page.click('.nav-tab[data-view="batch"]');
      await page.waitForSelector('[data-action="batch-output"]');
      // The notice spoke of the photo shown in Develop: it goes with it.
      await page.waitForSelector('[data-testid="info-toast"]', {
        state: "detached",
        timeout: 3000,
      });
      await page.click('[data-action="batch-output"]');
      await typePath(page, delivered);
      const from = sent.length;
      await page.click('[data-action="batch-export"]');
      const reply = await answerOf("batch_export_session_photos", from, 240000);
      assert(reply.ok, `export: ${reply.error}`);
      assert(reply.result.exportedCount === 2, `exported ${reply.result.exportedCount}`);
      assert(
        JSON.stringify(reply.result.fromEmbeddedPreview) ===
          JSON.stringify([path.join(shoot, "IMG_0002.CR2")]),
        `from the preview: ${JSON.stringify(reply.result.fromEmbeddedPreview)}`,
      );
      await page.waitForSelector('[data-testid="batch-export-from-preview"]');
      const rows = await page
        .locator('[data-testid="batch-export-from-preview"] li')
        .allInnerTexts();
      assert(rows.length === 1 && rows[0].includes("IMG_0002.CR2"), `rows: ${rows}`);
      await page.locator('[data-testid="batch-export-from-preview"]').scrollIntoViewIfNeeded();
      await shot(page, "03-batch-report");
      return rows[0];
    });

    await step("a backdrop without the matte model says which model to add", async () => {
      await dropPhoto(page, bridge, photo);
      let from = sent.length;
      await page.click('.nav-tab[data-view="backdrops"]');
      const listed = await answerOf("backdrops_list_catalog", from);
      assert(listed.ok, `catalogue: ${listed.error}`);
      await page.waitForSelector('[data-testid="backdrops-panel"] [data-backdrop]');
      // A tile places its backdrop on one click.
      from = sent.length;
      await page.locator('[data-testid="backdrops-panel"] [data-backdrop]').first().click();
      const reply = await answerOf("backdrops_apply_photorealistic", from);
      assert(reply.ok, `backdrop: ${reply.error}`);
      const notices = reply.result.modelNotices ?? [];
      assert(
        notices.some((n) => n.tool === "backdrop" && n.moduleId === "birefnet_subject_matte"),
        `notices: ${JSON.stringify(notices)}`,
      );
      const card = page.locator(
        '[data-testid="backdrops-panel"] .model-notice[data-tool="backdrop"]',
      );
      await card.waitFor();
      const text = await card.innerText();
      assert(text.includes("BiRefNet"), `notice: ${text}`);
      const placed = sent
        .slice(from)
        .filter((c) => c.cmd === "backdrops_apply_photorealistic").length;
      assert(placed === 1, `the backdrop was placed ${placed} times`);
      await card.scrollIntoViewIfNeeded();
      await settle(page);
      await shot(page, "04-backdrop-notice");
      await card.locator('[data-action="open-ai-modules"]').click();
      await page.waitForSelector(".modal", { timeout: 15000 });
      await shot(page, "05-ai-modules-dialog");
      await page.keyboard.press("Escape");
      await page.waitForSelector(".modal", { state: "detached", timeout: 15000 });
      return text;
    });

    await step("the backdrop notice reads in Spanish and Polish", async () => {
      const selector = '[data-testid="backdrops-panel"] .model-notice[data-tool="backdrop"]';
      const texts = [];
      for (const [lang, words] of [
        ["es", "Módulos IA"],
        ["pl", "Moduły AI"],
      ]) {
        await page.click(`.lang-switch button[data-lang="${lang}"]`);
        await page.waitForFunction(
          ([sel, w]) => document.querySelector(sel)?.textContent?.includes(w),
          [selector, words],
        );
        const text = await page.locator(selector).innerText();
        assert(text.includes("BiRefNet"), `${lang} notice: ${text}`);
        await page.locator(selector).scrollIntoViewIfNeeded();
        await settle(page);
        await shot(page, `04-backdrop-notice-${lang}`);
        texts.push(text.split("\n")[0]);
      }
      await page.click('.lang-switch button[data-lang="en"]');
      await page.waitForFunction(
        (sel) => document.querySelector(sel)?.textContent?.includes("AI Modules"),
        selector,
      );
      return texts.join(" / ");
    });

    await step("typed skin smoothing answers with the model it misses", async () => {
      await page.click('.nav-tab[data-view="develop"]');
      await page.waitForSelector('[data-testid="prompt-input"]');
      const from = sent.length;
      await page.fill('[data-testid="prompt-input"]', "wygładź skórę");
      await page.press('[data-testid="prompt-input"]', "Enter");
      const reply = await answerOf("apply_prompt_edit", from);
      assert(reply.ok, `prompt: ${reply.error}`);
      const notices = reply.result.frame?.modelNotices ?? [];
      assert(
        notices.some((n) => n.tool === "skinRetouch"),
        `notices: ${JSON.stringify(notices)}`,
      );
      const card = page.locator(
        '[data-testid="prompt-result"] .model-notice[data-tool="skinRetouch"]',
      );
      await card.waitFor();
      await settle(page);
      await shot(page, "06-prompt-notice");
      return await card.innerText();
    });

    await step("the straightened crop shows the rectangle kept inside the photo", async () => {
      await page.click('[data-action="crop"]');
      await page.waitForSelector('[data-testid="crop-rect"]');
      await settle(page);
      const before = await page.locator('[data-testid="crop-rect"]').boundingBox();
      await page.locator('input[data-key="crop.straighten"]').fill("6");
      await page.locator('input[data-key="crop.straighten"]').press("Enter");
      await settle(page, 600);
      const after = await page.locator('[data-testid="crop-rect"]').boundingBox();
      assert(
        after.width < before.width * 0.95 && after.height < before.height * 0.95,
        `rectangle ${before.width}×${before.height} → ${after.width}×${after.height}`,
      );
      const turn = await page
        .locator(".photo-frame")
        .evaluate((el) => getComputedStyle(el).getPropertyValue("--turn"));
      assert(turn.trim() === "6deg", `turn ${turn}`);
      await shot(page, "07-crop-kept-inside");
      const from = sent.length;
      await page.click('[data-action="crop-apply"]');
      const { call } = await bridge.callAndReply("apply_preview_adjustments", from, 60000);
      const o = call.args.adjustments.optics;
      assert(o.rotationDeg === 6 && o.cropW < 0.95, `committed ${JSON.stringify(o)}`);
      await settle(page);
      await shot(page, "08-crop-applied");
      return `${Math.round(before.width)} → ${Math.round(after.width)} px wide`;
    });

    await step("no console errors", async () => {
      assert(errors.length === 0, `console errors:\n${errors.join("\n")}`);
    });
  },
);
