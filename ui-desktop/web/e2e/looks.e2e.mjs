// End-to-end: the colour looks of the "Filters & FX" view. A photo is opened, the view lists the
// looks by category with thumbnails; a search for "sepia" (in English, then in Spanish) finds the
// classic sepia look, choosing it commits "Look: Classic Sepia" and the after picture turns
// greyish brown; the "No filter" entry takes it off again.
//
//   node e2e/looks.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>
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
  usage: "usage: looks.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>",
  folder: "looks",
});
const chromiumPath = requireChromium();
const fixture = fixtures ? path.join(fixtures, "photos", "storm_road_sky_1920x1280.jpg") : null;
skipUnless(fixture && existsSync(fixture), "the looks walk needs the fixtures (--fixtures)");
mkdirSync(artifacts, { recursive: true });

const bridge = createBridge();
const { sent, errors } = bridge;
const { results, record, step } = createSteps({ failureContext: bridge.failureContext });
const { home, env } = studioHome("zavren-e2e-looks-");
const photo = path.join(home, "road.jpg");
copyFileSync(fixture, photo);
const shot = shooter(artifacts);

// The mean colour of a picture given as a data URL, decoded in the page.
const meanColour = (page, url) =>
  page.evaluate(async (src) => {
    const img = new Image();
    img.src = src;
    await img.decode();
    const c = document.createElement("canvas");
    c.width = 64;
    c.height = 64;
    const g = c.getContext("2d");
    g.drawImage(img, 0, 0, 64, 64);
    const d = g.getImageData(0, 0, 64, 64).data;
    const sum = [0, 0, 0];
    for (let i = 0; i < d.length; i += 4) for (let k = 0; k < 3; k++) sum[k] += d[i + k];
    return sum.map((s) => s / (d.length / 4));
  }, url);

// The after picture of the reply to the edit committed under `label` since message `from`.
async function afterPictureOf(label, from) {
  await bridge.committed(label, from, 90000);
  const call = sent
    .slice(from)
    .find((m) => m.cmd === "apply_preview_adjustments" && m.args.commitLabel === label);
  const { reply } = await bridge.callAndReply("apply_preview_adjustments", sent.indexOf(call));
  return reply.result.renderedFrame?.afterDataUrl ?? reply.result.afterDataUrl;
}

async function search(page, text) {
  await page.fill('[data-testid="looks-search"]', text);
  await page.waitForSelector('[data-look="bw_classic_sepia"]');
}

const walk = { studioExe, env, home, chromiumPath, bridge, results, record };
await walkOneStudio(walk, async (page) => {
  await dropPhoto(page, bridge, photo);

  await step("the tab lists the looks by category, with thumbnails", async () => {
    const from = sent.length;
    await page.click('.nav-tab[data-view="filters_fx"]');
    const { reply } = await bridge.callAndReply("filters_fx_list_catalog", from);
    assert(reply.ok && reply.result.filters.length > 100, `catalog: ${reply.error}`);
    await page.waitForSelector('[data-testid="looks-panel"] .looks-group');
    const thumbs = await bridge.callAndReply("filters_fx_render_thumbnails", from, 120000);
    assert(thumbs.reply.ok, `thumbnails: ${thumbs.reply.error}`);
    await page.waitForSelector('.look-tile img[src^="data:"]');
    await shot(page, "01-looks");
    const calls = sent.slice(from).filter((m) => m.cmd === "filters_fx_list_catalog").length;
    assert(calls === 1, `catalog asked ${calls} times`);
  });

  await step(
    "a search for sepia finds it; choosing it turns the picture greyish brown",
    async () => {
      await search(page, "sepia");
      const names = await page.locator(".look-tile .look-name").allInnerTexts();
      assert(names.includes("Classic Sepia"), `found: ${names}`);
      const before = sent.length;
      await page.click('[data-look="bw_classic_sepia"]');
      const after = await afterPictureOf("Look: Classic Sepia", before);
      const [r, g, b] = await meanColour(page, after);
      assert(r > g && g > b && r - b > 10 && r - b < 90, `mean colour ${r} ${g} ${b}`);
      await page.waitForSelector('[data-look="bw_classic_sepia"].active');
      await page.waitForSelector('[data-testid="looks-panel"] input[type="range"]');
      await settle(page);
      await shot(page, "02-sepia");
      return `mean colour ${[r, g, b].map(Math.round).join(", ")}`;
    },
  );

  await step("in Spanish the search matches the Spanish name", async () => {
    await page.click('.lang-switch [data-lang="es"]');
    await page.waitForSelector('.lang-switch [data-lang="es"].on');
    await search(page, "sepia clásico");
    const names = await page.locator(".look-tile .look-name").allInnerTexts();
    assert(names.includes("Sepia Clásico"), `found: ${names}`);
    await shot(page, "03-sepia-es");
  });

  await step("the No filter entry takes the look off", async () => {
    const from = sent.length;
    await page.click('[data-look="none"]');
    const adjustments = await bridge.committed("Look: None", from, 90000);
    assert(adjustments.filtersFx.filter.filterId === null, "the look is still set");
    await page.waitForSelector('[data-look="none"].active');
  });

  await step("no console errors", async () => {
    assert(errors.length === 0, `console errors:\n${errors.join("\n")}`);
  });
});
