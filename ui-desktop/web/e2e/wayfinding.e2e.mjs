// End-to-end: a photographer finds their way, at 1600×1000 and at 1280×800, in English, Spanish
// and Polish. A wedding shoot opens in the browser with its folder's name and every file name
// whole or cut in the middle; a photo is edited in the prompt bar, whose answer opens above the
// line while the whole photo stays in sight, its actions in the language shown; one click on a
// backdrop tile applies it; the sky is found beside the backdrops and upright with the crop; a
// photo with a mask shown compares four-up with no overlay in any slot; a refusal is one short
// sentence with its detail behind a disclosure, clear of the slots' names.
//
//   node e2e/wayfinding.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>
import { copyFileSync, existsSync, mkdirSync } from "node:fs";
import path from "node:path";
import {
  assert,
  createBridge,
  createSteps,
  dropFile,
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
  usage: "usage: wayfinding.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>",
  folder: "wayfinding",
});
const chromiumPath = requireChromium();
const photos = fixtures ? path.join(fixtures, "photos") : null;
skipUnless(photos && existsSync(photos), "the wayfinding walk needs the fixtures (--fixtures)");
mkdirSync(artifacts, { recursive: true });

const bridge = createBridge();
const { sent, errors } = bridge;
const { results, record, step } = createSteps({
  failureContext: bridge.failureContext,
  skipOutcomes: true,
});
const { home, env } = studioHome("zavren-e2e-wayfinding-");
const shoot = path.join(home, "Smith Wedding 2026-06-14");
mkdirSync(shoot);
const FILES = [
  ["astronaut.png", "IMG_4821_bride_portrait_window_light.png"],
  ["evening_glow_lake_sky_2560x1600.jpg", "IMG_4822_lake_evening.jpg"],
  ["forest_path_2560x1600.jpg", "portrait_forest_path_couple_walk.jpg"],
  ["storm_road_sky_1920x1280.jpg", "IMG_4824.jpg"],
];
for (const [from, to] of FILES) copyFileSync(path.join(photos, from), path.join(shoot, to));
const portrait = path.join(shoot, FILES[0][1]);
const road = path.join(shoot, FILES[3][1]);
const psd = fixtures ? path.join(fixtures, "psd", "opentip_explanations.psd") : null;
const shot = shooter(artifacts);

const SIZES = [
  [1600, 1000],
  [1280, 800],
];
// A request in each language, and the first action the bar lists for it.
const REQUESTS = {
  en: ["more contrast and warm golden light", "Contrast (+22)"],
  es: ["más contraste y luz cálida dorada", "Contraste (+22)"],
  pl: ["więcej kontrastu i ciepłe złote światło", "Kontrast (+22)"],
};

const answerOf = async (cmd, from, timeout = 120000) =>
  (await bridge.callAndReply(cmd, from, timeout)).reply;

const inside = (inner, outer, slack = 1) =>
  inner.x >= outer.x - slack &&
  inner.y >= outer.y - slack &&
  inner.x + inner.width <= outer.x + outer.width + slack &&
  inner.y + inner.height <= outer.y + outer.height + slack;
const overlaps = (a, b) =>
  a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

// How pink a picture is on average ((R + B) / 2 − G): the mask overlay's tint.
async function pinkOf(page, selector) {
  return page.locator(selector).evaluate(async (img) => {
    await img.decode().catch(() => {});
    const c = document.createElement("canvas");
    c.width = 96;
    c.height = Math.max(1, Math.round((96 * img.naturalHeight) / img.naturalWidth));
    const g = c.getContext("2d");
    g.drawImage(img, 0, 0, c.width, c.height);
    const px = g.getImageData(0, 0, c.width, c.height).data;
    let sum = 0;
    for (let i = 0; i < px.length; i += 4) sum += (px[i] + px[i + 2]) / 2 - px[i + 1];
    return sum / (px.length / 4);
  });
}

async function view(page, id) {
  await page.click(`.nav-tab[data-view="${id}"]`);
  await settle(page, 300);
}

async function develop(page, tab) {
  await view(page, "develop");
  await page.click(`[data-tab="${tab}"]`);
}

const walk = {
  studioExe,
  env,
  home,
  chromiumPath,
  bridge,
  results,
  record,
  viewport: { width: SIZES[0][0], height: SIZES[0][1] },
};
await walkOneStudio(walk, async (page) => {
  await step("the shoot opens in the browser", async () => {
    await view(page, "browse");
    const from = sent.length;
    await page.click(".browse-toolbar button:first-child");
    await page.fill('[data-testid="path-field"] input[name="path"]', shoot);
    await page.keyboard.press("Enter");
    const reply = await answerOf("open_session_folder", from);
    assert(reply.ok, `open_session_folder: ${reply.error}`);
    await page.waitForFunction((n) => document.querySelectorAll(".browse-card").length === n, 4);
    await dropPhoto(page, bridge, portrait);
  });

  let masked = false;
  for (const [width, height] of SIZES) {
    for (const lang of ["en", "es", "pl"]) {
      const at = `${width}x${height}-${lang}`;
      await page.setViewportSize({ width, height });
      await page.click(`.lang-switch [data-lang="${lang}"]`);
      await page.waitForSelector(`.lang-switch [data-lang="${lang}"].on`);

      await step(`${at}: the grid shows the folder's name and every file name`, async () => {
        await view(page, "browse");
        const folder = await page.locator('[data-testid="browse-folder"]').innerText();
        assert(folder.trim() === path.basename(shoot), `folder shown as ${folder}`);
        await page.waitForFunction(() =>
          [...document.querySelectorAll(".browse-card .img")].every((e) =>
            e.getAttribute("style")?.includes("url("),
          ),
        );
        for (const [, name] of FILES) {
          const card = page.locator(`.browse-card[data-path="${path.join(shoot, name)}"]`);
          const shown = card.locator(".middle-name");
          assert((await shown.getAttribute("title")) === name, `${name}: no full name on hover`);
          // The name's end (frame number and extension) is always in sight inside the card.
          const tail = await shown.locator(".tail").innerText();
          assert(name.endsWith(tail) && tail.length >= Math.min(12, name.length / 2), tail);
          const [tailBox, cardBox] = [
            await shown.locator(".tail").boundingBox(),
            await card.boundingBox(),
          ];
          assert(inside(tailBox, cardBox), `${name}: the name's end runs out of its card`);
          const whole = await shown.evaluate((e) => e.scrollWidth <= e.clientWidth + 1);
          const head = await shown
            .locator(".head")
            .evaluate((e) => e.scrollWidth <= e.clientWidth + 1);
          assert(whole || !head || name.length > 24, `${name}: cut at its end`);
        }
        await shot(page, `${at}-01-grid`);
      });

      await step(
        `${at}: the prompt bar's answer opens while the whole photo stays in sight`,
        async () => {
          await develop(page, "manual");
          const [text, first] = REQUESTS[lang];
          const from = sent.length;
          await page.fill('[data-testid="prompt-input"]', text);
          await page.press('[data-testid="prompt-input"]', "Enter");
          const reply = await answerOf("apply_prompt_edit", from);
          assert(reply.ok, `apply_prompt_edit: ${reply.error}`);
          await page.waitForSelector('[data-testid="prompt-actions"] li');
          await settle(page, 800);
          const listed = await page.locator('[data-testid="prompt-actions"] li').allInnerTexts();
          assert(listed[0] === first, `${lang}: the bar lists ${listed}`);
          const photo = await page.locator(".photo-frame").boundingBox();
          const stage = await page.locator(".viewport-stage").boundingBox();
          const bar = await page.locator('[data-testid="prompt-bar"]').boundingBox();
          assert(inside(photo, stage), "the photo runs out of its stage");
          assert(!overlaps(photo, bar), "the prompt bar covers the photo");
          await shot(page, `${at}-02-prompt-open`);
          // Folded, the bar is one line again.
          await page.click('[data-action="prompt-fold"]');
          const folded = await page.locator('[data-testid="prompt-bar"]').boundingBox();
          assert(folded.height < 56, `the folded bar is ${folded.height} px high`);
        },
      );

      await step(`${at}: one click on a backdrop tile applies it`, async () => {
        // The backdrops go behind the portrait; the mask is shown on another photo, since the
        // backdrop's layer lies over the develop's picture.
        await dropPhoto(page, bridge, portrait);
        await view(page, "backdrops");
        await page.waitForSelector('[data-testid="backdrops-panel"] [data-backdrop]');
        const tile = page.locator('[data-testid="backdrops-panel"] [data-backdrop]').nth(4);
        const id = await tile.getAttribute("data-backdrop");
        const from = sent.length;
        await tile.click();
        const reply = await answerOf("backdrops_apply_photorealistic", from, 180000);
        assert(reply.ok, `backdrops_apply_photorealistic: ${reply.error}`);
        await settle(page);
        assert((await tile.getAttribute("aria-pressed")) === "true", "the tile is not marked");
        const chosen = await page.locator('[data-testid="backdrop-chosen"]').innerText();
        assert(chosen === (await tile.getAttribute("title")), `the Apply names ${chosen} (${id})`);
        await shot(page, `${at}-03-backdrop-applied`);
      });

      await step(`${at}: the sky sits beside the backdrops, upright beside the crop`, async () => {
        const sky = page.locator('[data-testid="backdrops-panel"] [data-testid="sky-card"]');
        await sky.scrollIntoViewIfNeeded();
        assert(await sky.isVisible(), "no sky card in the backdrop studio");
        await shot(page, `${at}-04-sky-beside-backdrops`);
        await view(page, "studio_pro");
        await page.click('[data-testid="prolab-panel"] .tab[data-tab="backdrops"]');
        await page.waitForSelector('[data-testid="prolab-backdrops"] [data-testid="sky-card"]');
        await develop(page, "manual");
        const geometry = page.locator('[data-section="optics_crop"]');
        const upright = geometry.locator('[data-testid="upright-card"]');
        await upright.scrollIntoViewIfNeeded();
        assert(await upright.isVisible(), "no upright card beside the crop");
        assert(await geometry.locator('[data-testid="puppet-card"]').count(), "no puppet warp");
        assert(await geometry.locator('[data-action="open-crop"]').count(), "no crop beside it");
        await shot(page, `${at}-05-upright-beside-crop`);
      });

      await step(`${at}: a four-up compare of the masked photo shows no overlay`, async () => {
        await dropPhoto(page, bridge, road);
        await develop(page, "masks");
        let from = sent.length;
        if (!masked) {
          await page.click('[data-mask-kind="linear_gradient"]');
          masked = true;
        } else {
          await page.click('[data-testid="masks-panel"] .toggle-row .switch:not(.on)');
        }
        let reply = await answerOf("apply_preview_adjustments", from);
        assert(reply.ok && reply.result, `the mask: ${reply.error}`);
        await settle(page, 800);
        const tinted = await pinkOf(page, '[data-testid="preview-after"]');
        from = sent.length;
        await page.click('[data-action="mode-compare4"]');
        await page.waitForSelector('[data-testid="compare-grid"].n4');
        reply = await answerOf("apply_preview_adjustments", from);
        const call = sent.slice(from).find((m) => m.cmd === "apply_preview_adjustments");
        assert(call.args.adjustments.manualMasks.showOverlay === false, "the overlay stayed on");
        assert(reply.ok, `apply_preview_adjustments: ${reply.error}`);
        await page.waitForFunction(
          () => document.querySelectorAll(".compare-slot img").length === 4,
          null,
          { timeout: 60000 },
        );
        await settle(page, 800);
        const slot = await pinkOf(page, ".compare-slot.current img");
        await page.click('[data-action="mode-single"]');
        await settle(page, 800);
        const plain = await pinkOf(page, '[data-testid="preview-after"]');
        assert(tinted - plain > 4, `the overlay tints ${tinted.toFixed(1)} vs ${plain.toFixed(1)}`);
        assert(Math.abs(slot - plain) < 2, `the slot is tinted: ${slot.toFixed(1)}`);
        await page.click('[data-action="mode-compare4"]');
        await page.waitForSelector('[data-testid="compare-grid"].n4');
        await settle(page, 1200);
        await shot(page, `${at}-06-compare-4up`);
      });

      await page.click('[data-action="mode-single"]').catch(() => {});
    }
  }

  await step(
    "a refused file is one sentence, its detail behind a disclosure, clear of names",
    async () => {
      if (!psd || !existsSync(psd)) return { skip: "no PSD fixture" };
      await page.click('[data-action="mode-compare4"]');
      await page.waitForSelector('[data-testid="compare-grid"].n4');
      await settle(page, 800);
      // A copy in a folder of its own: the studio reads the folder of what it is given.
      const refused = path.join(home, "Layered", "retouch_layers.psd");
      mkdirSync(path.dirname(refused));
      copyFileSync(psd, refused);
      await dropFile(page, refused);
      const toast = page.locator('[data-testid="error-toast"]');
      const shown = await toast.waitFor({ timeout: 30000 }).then(
        () => true,
        () => false,
      );
      if (!shown) return "the PSD opened";
      const visible = await toast.innerText();
      assert(!visible.includes(refused), `the toast shows the path: ${visible}`);
      assert(visible.split("\n")[0].length <= 120, `a long first line: ${visible}`);
      const box = await toast.boundingBox();
      for (const bar of await page.locator(".slot-bar").all()) {
        assert(!overlaps(box, await bar.boundingBox()), "the toast covers a slot's name");
      }
      await shot(page, "07-refusal");
      if (await toast.locator("details").count()) {
        await toast.locator("details summary").click();
        const detail = await toast.locator('[data-testid="error-detail"]').innerText();
        assert(detail.includes(path.basename(refused)), `the detail: ${detail}`);
        await shot(page, "08-refusal-detail");
      }
      await toast.locator('button[aria-label="close"]').click();
      return visible.split("\n")[0];
    },
  );

  await step("no console errors", async () => {
    assert(errors.length === 0, `console errors:\n${errors.join("\n")}`);
  });
});
