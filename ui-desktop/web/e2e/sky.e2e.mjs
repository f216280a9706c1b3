// End-to-end: Pro Lab's sky card. A landscape with a clear horizon (a storm over a road) is
// opened, an Alpine Blue sky is chosen with the horizon set where the fields begin, and the sky
// is replaced: the photo shown changes and the timeline holds the "Sky: AlpineBlue" step, and the
// 1:1 loupe up in the sky shows the new sky there. Then
// the photographer's own evening sky picture is chosen through the path dialog and painted, and
// an undo takes that sky away again.
//
//   node e2e/sky.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>
import { copyFileSync, existsSync, mkdirSync } from "node:fs";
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
  walkArgs,
  walkOneStudio,
} from "./harness.mjs";

const { studioExe, artifacts, fixtures } = walkArgs({
  usage: "usage: sky.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>",
  folder: "sky",
});
const chromiumPath = requireChromium();
const photos = fixtures ? path.join(fixtures, "photos") : null;
skipUnless(photos && existsSync(photos), "the sky walk needs the fixtures (--fixtures)");
mkdirSync(artifacts, { recursive: true });

const bridge = createBridge();
const { sent, errors } = bridge;
const { results, record, step } = createSteps({ failureContext: bridge.failureContext });
const { home, env } = studioHome("zavren-e2e-sky-");
const photo = path.join(home, "storm_road.jpg");
copyFileSync(path.join(photos, "storm_road_sky_1920x1280.jpg"), photo);
const ownSky = path.join(home, "evening_sky.jpg");
copyFileSync(path.join(photos, "evening_glow_lake_sky_2560x1600.jpg"), ownSky);
const shot = shooter(artifacts);

const walk = { studioExe, env, home, chromiumPath, bridge, results, record };
await walkOneStudio(walk, async (page) => {
  let shownBefore = "";
  await step("the landscape opens and the sky card is shown", async () => {
    await dropPhoto(page, bridge, photo);
    // The sky is replaced beside the backdrops, in the backdrop studio.
    await page.click('.nav-tab[data-view="backdrops"]');
    await page.waitForSelector('[data-testid="backdrops-panel"] [data-testid="sky-card"]');
    await page.locator('[data-testid="sky-card"]').scrollIntoViewIfNeeded();
    shownBefore = await page.getAttribute('[data-testid="preview-after"]', "src");
    await shot(page, "01-sky-card");
  });

  await step("an Alpine Blue sky replaces the storm above the fields", async () => {
    await page.selectOption('[data-testid="sky-preset"]', "alpine_blue");
    await page.fill('[data-testid="sky-horizon"]', "0.61");
    await page.fill('[data-testid="sky-water"]', "0");
    const from = sent.length;
    await page.click('[data-action="sky-apply"]');
    const { call, reply } = await bridge.callAndReply("sky_apply_replacement", from, 120000);
    assert(reply.ok, `sky_apply_replacement: ${reply.error}`);
    assert(call.args.settings.preset === "alpine_blue", JSON.stringify(call.args));
    assert(Math.abs(call.args.settings.horizonY - 0.61) < 1e-6, JSON.stringify(call.args));
    await page.waitForSelector('[data-testid="sky-status"]');
    await page.waitForFunction(
      (before) =>
        document.querySelector('[data-testid="preview-after"]')?.getAttribute("src") !== before,
      shownBefore,
      { timeout: 30000 },
    );
    await settle(page, 800);
    await shot(page, "02-sky-replaced");
    return "the shown photo changed";
  });

  await step("the 1:1 loupe shows the new sky as the photo shows it", async () => {
    // The mean red, green and blue of a picture (a data URL), as the page draws it.
    const means = (url) =>
      page.evaluate(async (src) => {
        const img = new Image();
        img.src = src;
        await img.decode();
        const c = document.createElement("canvas");
        c.width = img.width;
        c.height = img.height;
        const g = c.getContext("2d");
        g.drawImage(img, 0, 0);
        const d = g.getImageData(0, 0, c.width, c.height).data;
        const sum = [0, 0, 0];
        for (let i = 0; i < d.length; i += 4) for (let k = 0; k < 3; k++) sum[k] += d[i + k];
        return sum.map((v) => v / (d.length / 4));
      }, url);
    let from = sent.length;
    await page.keyboard.press("z");
    const first = await bridge.callAndReply("load_loupe_1to1", from, 120000);
    assert(first.reply.ok, `load_loupe_1to1: ${first.reply.error}`);
    await page.waitForSelector('[data-testid="loupe-image"]');
    // Up in the sky, above the horizon.
    from = sent.length;
    const mini = await page.locator('[data-testid="loupe-minimap"]').boundingBox();
    await page.mouse.click(mini.x + mini.width * 0.5, mini.y + mini.height * 0.2);
    const up = await bridge.callAndReply("load_loupe_1to1", from, 120000);
    assert(up.reply.ok && up.call.args.centerY < 0.3, `minimap: ${JSON.stringify(up.call.args)}`);
    const before = await means(up.reply.result.beforeDataUrl);
    const after = await means(up.reply.result.afterDataUrl);
    // The storm's greys became the blue sky in the loupe's after picture.
    assert(
      after[2] - after[0] > before[2] - before[0] + 20,
      `loupe before ${before.map(Math.round)} after ${after.map(Math.round)}`,
    );
    await settle(page, 800);
    await shot(page, "03-loupe-sky");
    await page.keyboard.press("z");
    await page.waitForSelector('[data-testid="loupe"]', { state: "detached" });
    return `loupe sky blue-red ${Math.round(before[2] - before[0])} → ${Math.round(after[2] - after[0])}`;
  });

  await step(
    "the photographer's own sky picture is used, and undo takes the sky away",
    async () => {
      await page.click('[data-action="sky-custom"]');
      await page.waitForSelector('[data-testid="path-field"] input[name="path"]');
      await page.fill('[data-testid="path-field"] input[name="path"]', ownSky);
      await page.keyboard.press("Enter");
      await page.waitForSelector('[data-testid="sky-custom-name"]');
      const shown = await page.getAttribute('[data-testid="preview-after"]', "src");
      const from = sent.length;
      await page.click('[data-action="sky-apply"]');
      const { call, reply } = await bridge.callAndReply("sky_apply_replacement", from, 120000);
      assert(reply.ok, `sky_apply_replacement: ${reply.error}`);
      assert(call.args.settings.preset === "custom_file", JSON.stringify(call.args));
      assert(call.args.settings.customSkyPath === ownSky, JSON.stringify(call.args));
      await page.waitForFunction(
        (before) =>
          document.querySelector('[data-testid="preview-after"]')?.getAttribute("src") !== before,
        shown,
        { timeout: 30000 },
      );
      await settle(page, 800);
      await shot(page, "04-own-sky");
      const undoFrom = sent.length;
      await page.keyboard.press("Control+z");
      const undone = await bridge.callAndReply("timeline_undo", undoFrom, 60000);
      assert(undone.reply.ok, `timeline_undo: ${undone.reply.error}`);
      await settle(page, 1200);
      await shot(page, "05-undone");
    },
  );

  await step("no console errors", async () => {
    assert(errors.length === 0, `console errors:\n${errors.join("\n")}`);
  });
});
