// End-to-end: the backdrop studio as a photographer uses it. On a portrait a built-in backdrop is
// found by search and category and applied with one click as one step; resting on other tiles
// shows their backdrops on the photo without a step, and leaving them brings it back; the cut-out is refined with the keep and erase brush
// on the viewport, the backdrop is turned, the infinite studio makes a new variation, the photo
// is exported with its backdrop, and Pro Lab's backdrops tab clears it again.
//
//   node e2e/backdrops.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>
import { copyFileSync, existsSync, mkdirSync, statSync } from "node:fs";
import path from "node:path";
import {
  assert,
  createBridge,
  createSteps,
  dropPhoto,
  expectDeclaredSliders,
  requireChromium,
  settle,
  shooter,
  skipUnless,
  studioHome,
  typePath,
  walkArgs,
  walkOneStudio,
} from "./harness.mjs";

// How long the pointer rests on a tile before the page asks for its backdrop, and how far the
// walk's clock and the page's may differ.
const PAGE_REST_MS = 250;
const CLOCK_SLACK_MS = 50;

const { studioExe, artifacts, fixtures } = walkArgs({
  usage: "usage: backdrops.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>",
  folder: "backdrops",
});
const chromiumPath = requireChromium();
const fixture = fixtures ? path.join(fixtures, "photos", "astronaut.png") : null;
skipUnless(fixture && existsSync(fixture), "the backdrops walk needs the fixtures (--fixtures)");
mkdirSync(artifacts, { recursive: true });

const bridge = createBridge();
const { sent, errors } = bridge;
const { results, record, step } = createSteps({ failureContext: bridge.failureContext });
const { home, env } = studioHome("zavren-e2e-backdrops-");
const photo = path.join(home, "portrait.png");
copyFileSync(fixture, photo);
const shot = shooter(artifacts);
// The frame of the backdrop first applied, that the cut-out strokes change.
let appliedFrame = null;
// The catalogue as the studio listed it.
let catalogue = [];

// The timeline's steps as the window shows them, and the key of the picture on show.
const stepCount = (page) => page.locator('[data-testid="timeline"] .t-step').count();
const shownKey = (page) => page.getAttribute('[data-testid="preview-after"]', "data-picture-key");
const pictureKeyIs = (page, key, same = true) =>
  page.waitForFunction(
    ([k, want]) =>
      (document.querySelector('[data-testid="preview-after"]')?.dataset.pictureKey === k) === want,
    [key, same],
    { timeout: 60000 },
  );

const answerOf = async (cmd, from, timeout = 120000) =>
  (await bridge.callAndReply(cmd, from, timeout)).reply;

// Clicks and waits for the command's answer, which must succeed.
async function clickFor(page, selector, cmd) {
  const from = sent.length;
  await page.click(selector);
  const reply = await answerOf(cmd, from);
  assert(reply.ok, `${cmd}: ${reply.error}`);
  await settle(page);
  return reply;
}

// A stroke over the photo, between two points given as fractions of the shown picture.
async function stroke(page, from, to) {
  const box = await page.locator('[data-testid="canvas-overlay"]').boundingBox();
  assert(box, "no canvas overlay for the cut-out brush");
  const at = ([x, y]) => [box.x + x * box.width, box.y + y * box.height];
  await page.mouse.move(...at(from));
  await page.mouse.down();
  for (let i = 1; i <= 8; i++) {
    const t = i / 8;
    await page.mouse.move(
      ...at([from[0] + (to[0] - from[0]) * t, from[1] + (to[1] - from[1]) * t]),
    );
  }
  await page.mouse.up();
}

const walk = {
  studioExe,
  env,
  home,
  chromiumPath,
  bridge,
  results,
  record,
  viewport: { width: 1440, height: 960 },
};
await walkOneStudio(walk, async (page) => {
  await dropPhoto(page, bridge, photo);

  await step("the catalogue is searched and a park backdrop applied", async () => {
    const from = sent.length;
    await page.click('.nav-tab[data-view="backdrops"]');
    const listed = await answerOf("backdrops_list_catalog", from);
    assert(listed.ok && listed.result.length >= 38, `catalogue: ${listed.error}`);
    catalogue = listed.result;
    await page.waitForSelector('[data-testid="backdrops-panel"] [data-backdrop]');
    await page.click('[data-testid="backdrops-panel"] [data-category="park"]');
    const parks = await page.locator("[data-backdrop]").count();
    assert(parks > 0 && parks < listed.result.length, `park shows ${parks} entries`);
    await page.fill('[data-testid="backdrop-search"]', "autumn");
    const autumn = listed.result.find((e) => e.category === "park" && /autumn/i.test(e.name));
    assert(autumn, "no autumn park in the catalogue");
    await page.waitForSelector(`[data-backdrop="${autumn.id}"]`);
    await shot(page, "01-catalogue-search");
    // One click on the tile applies it, as one step.
    const steps = await stepCount(page);
    const call = sent.length;
    appliedFrame = (
      await clickFor(page, `[data-backdrop="${autumn.id}"]`, "backdrops_apply_photorealistic")
    ).result;
    assert(sent[call].args.settings.style === autumn.style, "applied another style");
    const applies = sent.slice(call).filter((m) => m.cmd === "backdrops_apply_photorealistic");
    assert(applies.length === 1, `${applies.length} applies for one click`);
    await page.waitForFunction(
      (n) => document.querySelectorAll('[data-testid="timeline"] .t-step').length === n,
      steps + 1,
    );
    await page.waitForSelector('[data-testid="backdrop-status"]');
    const chosen = await page.textContent('[data-testid="backdrop-chosen"]');
    assert(chosen === autumn.name, `the composite's Apply names ${chosen}`);
    await shot(page, "02-autumn-applied");
  });

  await step("the status line names the chosen style in the language switched to", async () => {
    const status = () => page.textContent('[data-testid="backdrop-status"]');
    const said = { en: await status() };
    assert(said.en === "Backdrop applied: Golden Autumn Park", `status: ${said.en}`);
    for (const [code, text] of [
      ["es", "Fondo aplicado: Parque otoñal dorado"],
      ["pl", "Tło zastosowane: Złoty jesienny park"],
    ]) {
      await page.click(`.lang-switch [data-lang="${code}"]`);
      await page.waitForSelector(`.lang-switch [data-lang="${code}"].on`);
      said[code] = await status();
      assert(said[code] === text, `${code} status: ${said[code]}`);
      await page.locator('[data-testid="backdrop-status"]').scrollIntoViewIfNeeded();
      await shot(page, `02-status-${code}`);
    }
    await page.click('.lang-switch [data-lang="en"]');
    await page.waitForSelector('.lang-switch [data-lang="en"].on');
    return Object.values(said).join(" / ");
  });

  await step(
    "resting on a tile shows its backdrop without a step; leaving brings the photo back",
    async () => {
      await page.fill('[data-testid="backdrop-search"]', "");
      await page.click('[data-testid="backdrops-panel"] [data-category="all"]');
      await settle(page);
      const steps = await stepCount(page);
      const placed = await shownKey(page);
      const ids = await page
        .locator('[data-testid="backdrops-panel"] [data-backdrop]')
        .evaluateAll((tiles) => tiles.map((t) => t.dataset.backdrop));
      // The pointer passes over three tiles and rests on the fourth. On a busy machine a hover
      // itself can outlast the rest the page waits for, and then that tile was rested on too.
      const from = sent.length;
      const reached = [];
      for (const id of ids.slice(0, 4)) {
        await page.hover(`[data-backdrop="${id}"]`);
        reached.push(Date.now());
        await page.waitForTimeout(60);
      }
      const restedOnTheWay = reached
        .slice(1)
        .filter((t, i) => t - reached[i] >= PAGE_REST_MS - CLOCK_SLACK_MS).length;
      const rested = catalogue.find((e) => e.id === ids[3]);
      await page.waitForSelector(`[data-backdrop="${rested.id}"][data-previewing="shown"]`, {
        timeout: 120000,
      });
      const previews = sent.slice(from).filter((m) => m.cmd === "backdrops_preview_photorealistic");
      const last = previews[previews.length - 1];
      assert(last, "no backdrop was asked for");
      const asked = last.args.settings;
      assert(
        asked.style === rested.style && asked.seed === rested.seed,
        `shown ${asked.style} for ${rested.id}`,
      );
      const shown = await bridge.callAndReply(
        "backdrops_preview_photorealistic",
        sent.indexOf(last),
        120000,
      );
      assert(shown.reply.ok, `backdrops_preview_photorealistic: ${shown.reply.error}`);
      await pictureKeyIs(page, placed, false);
      await settle(page);
      await shot(page, "03-hover-shown");
      assert(
        previews.length <= 1 + restedOnTheWay,
        `${previews.length} backdrops asked for passing over tiles`,
      );
      const kept = sent
        .slice(from)
        .filter((m) => m.cmd === "backdrops_apply_photorealistic" || m.args?.commitLabel);
      assert(kept.length === 0, `a step was made: ${kept.map((m) => m.cmd)}`);
      assert((await stepCount(page)) === steps, "the timeline changed on hover");
      // Off the tiles, onto the photo: the placed backdrop is back, still without a step.
      const left = sent.length;
      const box = await page.locator('[data-testid="preview-after"]').boundingBox();
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      const back = await bridge.callAndReply("apply_preview_adjustments", left, 120000);
      assert(back.reply.ok && !back.call.args.commitLabel, `back: ${back.reply.error}`);
      await pictureKeyIs(page, placed);
      await page.waitForSelector("[data-previewing]", { state: "detached" });
      await settle(page);
      await shot(page, "04-hover-left");
      assert((await stepCount(page)) === steps, "the timeline changed on leaving");
      return `${rested.name} shown after passing over three tiles`;
    },
  );

  await step("the cut-out is refined with the keep and erase brush", async () => {
    await page.click('[data-action="cutout-keep"]');
    await page.waitForSelector('[data-testid="canvas-overlay"][data-tool="matte_refine"]');
    let from = sent.length;
    // Keep: the flag at the top left comes back in front of the backdrop. The pictures are
    // compared as the files the frames hold, not by the names they crossed under.
    const before = appliedFrame.afterDataUrl;
    await stroke(page, [0.06, 0.14], [0.2, 0.2]);
    let reply = await answerOf("matte_refine_add_stroke", from);
    assert(reply.ok, `keep stroke: ${reply.error}`);
    assert(sent[from].args.keepSubject === true, "the keep stroke was sent as erase");
    // The brush starts at radius 0.035 (the size slider's 3.5) and softness 45.
    const { radius, softness } = sent[from].args;
    assert(radius === 0.035 && softness === 45, `brush sent as ${radius}, ${softness}`);
    const size = await page.inputValue("#sl-cutout-size");
    assert(Number(size) === 3.5, `the size slider shows ${size}`);
    const kept = reply.result.renderedFrame.afterDataUrl;
    assert(kept !== before, "the keep stroke left the picture as it was");
    await page.click('[data-action="cutout-erase"]');
    from = sent.length;
    // Erase: the helmet at the bottom right gives way to the backdrop.
    await stroke(page, [0.72, 0.82], [0.9, 0.9]);
    reply = await answerOf("matte_refine_add_stroke", from);
    assert(reply.ok, `erase stroke: ${reply.error}`);
    assert(sent[from].args.keepSubject === false, "the erase stroke was sent as keep");
    assert(reply.result.renderedFrame.afterDataUrl !== kept, "the erase stroke changed nothing");
    const labels = reply.result.steps.map((s) => s.label);
    assert(labels.includes("Cutout +Person") && labels.includes("Cutout -BG"), labels.join(", "));
    await settle(page);
    // The cut-out's edge and the composite follow the compose record's table.
    await expectDeclaredSliders(page, "BackdropComposeSettings", "bd-");
    await shot(page, "05-cutout-refined");
    // Back to panning, and the reset takes the strokes out again.
    await page.click('[data-action="cutout-reset"]');
    await settle(page, 1500);
  });

  await step("the backdrop turns right and left", async () => {
    const reply = await clickFor(
      page,
      '[data-action="backdrop-rotate-right"]',
      "backdrops_rotate_active",
    );
    assert(reply.result, "no frame after turning");
    await shot(page, "06-rotated-right");
    await clickFor(page, '[data-action="backdrop-rotate-left"]', "backdrops_rotate_active");
  });

  await step("the infinite studio makes a new variation in its colours", async () => {
    await page.locator('[data-field="studio-base"]').evaluate((el) => {
      el.value = "#1c3a5e";
      el.dispatchEvent(new Event("input", { bubbles: true }));
    });
    const call = sent.length;
    await clickFor(page, '[data-action="studio-seed"]', "backdrops_apply_photorealistic");
    const settings = sent[call].args.settings;
    assert(settings.style === "cyclorama_spotlight", settings.style);
    assert(settings.primaryRgb.join() === "28,58,94", `base ${settings.primaryRgb}`);
    await shot(page, "07-infinite-studio");
  });

  await step("the photo is exported with its backdrop", async () => {
    const file = path.join(home, "portrait_backdrop.jpg");
    const from = sent.length;
    await page.click('[data-action="export"]');
    await page.waitForSelector('[data-testid="export-dialog"]');
    await page.selectOption('[data-testid="export-dialog"] select[name="format"]', "jpg");
    await page.click('[data-action="run-export"]');
    const field = page.locator('[data-testid="path-field"] input[name="path"]');
    await field.waitFor({ timeout: 15000 });
    await field.fill(file);
    await field.press("Enter");
    const reply = await answerOf("export_current_photo", from, 180000);
    assert(reply.ok, `export_current_photo: ${reply.error}`);
    await page.waitForSelector('[data-testid="export-result"]');
    await page.keyboard.press("Escape");
    assert(existsSync(file) && statSync(file).size > 0, `no file at ${file}`);
    copyFileSync(file, path.join(artifacts, "08-export.jpg"));
  });

  await step("Pro Lab's backdrops tab holds the same studio and clears the backdrop", async () => {
    await page.click('.nav-tab[data-view="studio_pro"]');
    await page.waitForSelector('[data-testid="prolab-backdrops"] [data-testid="backdrops-panel"]');
    await page.waitForSelector('[data-testid="prolab-backdrops"] [data-backdrop]');
    await clickFor(
      page,
      '[data-testid="prolab-backdrops"] [data-action="backdrop-clear"]',
      "backdrops_clear_layer",
    );
    await page.waitForSelector('[data-testid="backdrop-status"]');
    await shot(page, "09-prolab-cleared");
  });

  await step("the studio reads in Polish and Spanish and fits its panel", async () => {
    for (const code of ["pl", "es"]) {
      await page.click(`.lang-switch [data-lang="${code}"]`);
      await page.waitForSelector(`.lang-switch [data-lang="${code}"].on`);
      const panel = page.locator(
        '[data-testid="prolab-backdrops"] [data-testid="backdrops-panel"]',
      );
      await panel.locator('[data-testid="cutout-refine"]').scrollIntoViewIfNeeded();
      const over = await panel
        .locator(".panel-body")
        .evaluate((el) => el.scrollWidth - el.clientWidth);
      assert(over <= 1, `${code}: the panel's content is ${over} px wider than the panel`);
      await shot(page, `10-${code}`);
    }
    await page.click('.lang-switch [data-lang="en"]');
  });

  await step(
    "a picture of the photographer's own named with markup and at length is named as text, on one line",
    async () => {
      const folder = path.join(home, "own backdrops");
      mkdirSync(folder);
      const name =
        '<img src=x onerror="window.__named=1"> Schloss Hintergrund Hochzeit 2024 &amp; é';
      copyFileSync(fixture, path.join(folder, `${name}.png`));
      await page.click('.nav-tab[data-view="backdrops"]');
      await page.waitForSelector('[data-testid="backdrops-panel"] [data-backdrop]');
      await page.click('[data-testid="backdrops-panel"] [data-action="backdrop-folder"]');
      await typePath(page, folder);
      const tile = page.locator(".backdrop-tile", { hasText: "onerror" }).first();
      await tile.waitFor({ timeout: 60000 });
      const from = sent.length;
      await tile.click();
      const reply = await answerOf("backdrops_apply_photorealistic", from);
      assert(reply.ok, `backdrops_apply_photorealistic: ${reply.error}`);
      await page.waitForSelector('[data-testid="backdrop-status"]');
      await settle(page);
      const status = await page.textContent('[data-testid="backdrop-status"]');
      assert(status === `Backdrop applied: Own Picture (${name})`, `status: ${status}`);
      const made = await page.evaluate(
        () => window.__named ?? document.querySelectorAll('img[src="x"]').length,
      );
      assert(made === 0, "the name became markup");
      // The chosen name stays on its line in the card's head, over nothing below it.
      const chip = page.locator('[data-testid="backdrop-chosen"]');
      assert((await chip.textContent()) === name, "the chip names another picture");
      const fit = await chip.evaluate((el) => {
        const card = el.closest(".prolab-card").getBoundingClientRect();
        const box = el.getBoundingClientRect();
        return { tall: el.scrollHeight - el.clientHeight, out: box.right - card.right };
      });
      assert(fit.tall <= 1, `the chosen name runs ${fit.tall} px below its chip`);
      assert(fit.out <= 0, `the chosen name runs ${fit.out} px out of its card`);
      await chip.scrollIntoViewIfNeeded();
      await shot(page, "11-own-picture-named");
      return status;
    },
  );

  await step("no console errors", async () => {
    assert(errors.length === 0, `console errors:\n${errors.join("\n")}`);
  });
});
