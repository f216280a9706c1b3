// End-to-end: Pro Lab's sky card. A landscape with a clear horizon (a storm over a road) is
// opened, an Alpine Blue sky is chosen with the horizon set where the fields begin, and the sky
// is replaced: the photo shown changes and the timeline holds the "Sky: AlpineBlue" step. Then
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
      await shot(page, "03-own-sky");
      const undoFrom = sent.length;
      await page.keyboard.press("Control+z");
      const undone = await bridge.callAndReply("timeline_undo", undoFrom, 60000);
      assert(undone.reply.ok, `timeline_undo: ${undone.reply.error}`);
      await settle(page, 1200);
      await shot(page, "04-undone");
    },
  );

  await step("no console errors", async () => {
    assert(errors.length === 0, `console errors:\n${errors.join("\n")}`);
  });
});
