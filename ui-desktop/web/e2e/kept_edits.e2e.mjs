// End-to-end: every edit is kept with its photo. On four photos of one shoot a photographer puts
// an Alpine Blue sky over a storm road, a Golden Sunset Beach backdrop behind a portrait, sets a
// camera RAW upright, and runs the Editorial B&W macro and then an imported Lightroom preset on a
// lake at dusk. Moving to the other photos and back, and closing the studio and starting it again,
// each photo shows the same picture and the same timeline; undo gives back the picture before the
// last step and redo the one after it. (The renders are byte-equal; the window gets the picture at
// the size its viewport shows it, so the walk compares them drawn at one small size.)
//
//   node e2e/kept_edits.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>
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
  usage: "usage: kept_edits.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>",
  folder: "kept_edits",
});
const chromiumPath = requireChromium();
const photos = fixtures ? path.join(fixtures, "photos") : null;
const raw = fixtures ? path.join(fixtures, "raw", "canon_eos30d.cr2") : null;
skipUnless(
  photos && existsSync(photos) && raw && existsSync(raw),
  "the kept edits walk needs the fixtures (--fixtures)",
);
mkdirSync(artifacts, { recursive: true });

const bridge = createBridge();
const { sent, errors } = bridge;
const { results, step } = createSteps({ failureContext: bridge.failureContext });

// ---- one home folder for both runs, with the shoot copied there ------------------------------
const { home, env } = studioHome("zavren-e2e-kept-");
const shoot = path.join(home, "shoot");
mkdirSync(shoot);
const road = path.join(shoot, "storm_road.jpg");
copyFileSync(path.join(photos, "storm_road_sky_1920x1280.jpg"), road);
const portrait = path.join(shoot, "portrait.png");
copyFileSync(path.join(photos, "astronaut.png"), portrait);
const church = path.join(shoot, "church_0042.cr2");
copyFileSync(raw, church);
const lake = path.join(shoot, "lake.jpg");
copyFileSync(path.join(photos, "evening_glow_lake_sky_2560x1600.jpg"), lake);
const preset = path.join(home, "dark-vignette.xmp");
writeFileSync(
  preset,
  '<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF><rdf:Description crs:PostCropVignetteAmount="-45"' +
    ' crs:Contrast2012="+20"><crs:Name><rdf:Alt><rdf:li xml:lang="x-default">Dark Vignette' +
    "</rdf:li></rdf:Alt></crs:Name></rdf:Description></rdf:RDF></x:xmpmeta>",
);

const shot = shooter(artifacts);
const startStudio = () => start({ studioExe, env, chromiumPath, bridge });

const answerOf = async (cmd, from, timeout = 120000) =>
  (await bridge.callAndReply(cmd, from, timeout)).reply;

// Clicks and waits for the command's answer, which must succeed.
async function clickFor(page, selector, cmd) {
  const from = sent.length;
  await page.click(selector);
  const reply = await answerOf(cmd, from);
  assert(reply.ok, `${cmd}: ${reply.error}`);
  await settle(page, 600);
  return reply;
}

async function proLabTab(page, tab) {
  await page.click('.nav-tab[data-view="studio_pro"]');
  await page.click(`[data-testid="prolab-panel"] .tab[data-tab="${tab}"]`);
}

// What the window shows of the open photo: the shown picture, drawn 96 pixels wide (the window
// gets it at the size the viewport shows it, or larger right after an edit), and the timeline's
// steps (label, and whether each is in effect). Read until two readings agree, so that a
// picture or a timeline still arriving is not taken for the photo's.
async function seen(page) {
  const read = () =>
    page.evaluate(async () => {
      const img = document.querySelector('[data-testid="preview-after"]');
      let pixels = [];
      if (img?.getAttribute("src")) {
        await img.decode().catch(() => {});
        const c = document.createElement("canvas");
        c.width = 96;
        c.height = Math.max(1, Math.round((96 * img.naturalHeight) / img.naturalWidth));
        const g = c.getContext("2d");
        g.imageSmoothingQuality = "high";
        g.drawImage(img, 0, 0, c.width, c.height);
        pixels = Array.from(g.getImageData(0, 0, c.width, c.height).data);
      }
      const steps = Array.from(document.querySelectorAll('[data-testid="timeline"] .t-step')).map(
        (s) =>
          `${s.querySelector(".t-node")?.dataset.label}${s.classList.contains("on") ? "" : " (undone)"}`,
      );
      return { pixels, steps };
    });
  let last = await read();
  for (let i = 0; i < 40; i++) {
    await page.waitForTimeout(400);
    const now = await read();
    if (JSON.stringify(now) === JSON.stringify(last)) return now;
    last = now;
  }
  return last;
}

// The mean difference of two readings' pictures per colour value (255 for pictures of another
// shape).
function difference(a, b) {
  if (a.pixels.length !== b.pixels.length || a.pixels.length === 0) return 255;
  let sum = 0;
  for (let i = 0; i < a.pixels.length; i++) sum += Math.abs(a.pixels[i] - b.pixels[i]);
  return sum / a.pixels.length;
}
// The same picture (scaled from another size at most) and the same timeline.
const same = (a, b) => difference(a, b) < 1.5 && a.steps.join("|") === b.steps.join("|");
const shown = (s) => `[${s.steps.join(", ")}]`;

async function openPhoto(page, photo) {
  await page.click('.nav-tab[data-view="develop"]');
  await dropPhoto(page, bridge, photo, { pause: 600 });
}

// The photos with what each showed before its last step and after all its steps.
const kept = {};
let run = null;
try {
  await step("an Alpine Blue sky goes over the storm road", async () => {
    run = await startStudio();
    const { page } = run;
    await openPhoto(page, road);
    const before = await seen(page);
    await proLabTab(page, "backdrops");
    await page.waitForSelector('[data-testid="prolab-backdrops"] [data-testid="sky-card"]');
    await page.selectOption('[data-testid="sky-preset"]', "alpine_blue");
    await clickFor(page, '[data-action="sky-apply"]', "sky_apply_replacement");
    await page.waitForSelector('[data-testid="sky-status"]');
    const after = await seen(page);
    assert(difference(after, before) > 3, "the sky changed nothing");
    assert(after.steps.length === before.steps.length + 1, `steps ${after.steps}`);
    kept.road = { before, after };
    await shot(page, "01-sky");
    return shown(after);
  });

  await step("a Golden Sunset Beach backdrop goes behind the portrait", async () => {
    const { page } = run;
    await openPhoto(page, portrait);
    const before = await seen(page);
    await page.click('.nav-tab[data-view="backdrops"]');
    await page.waitForSelector('[data-backdrop="bc_golden_hour"]');
    // One click on the tile applies it.
    await clickFor(page, '[data-backdrop="bc_golden_hour"]', "backdrops_apply_photorealistic");
    await page.waitForSelector('[data-testid="backdrop-status"]');
    const after = await seen(page);
    assert(difference(after, before) > 3, "the backdrop changed nothing");
    kept.portrait = { before, after };
    await shot(page, "02-backdrop");
    return shown(after);
  });

  await step("the camera RAW is set upright", async () => {
    const { page } = run;
    await openPhoto(page, church);
    const before = await seen(page);
    // Upright sits beside the crop in the develop view.
    await page.click('.nav-tab[data-view="develop"]');
    await page.click('[data-tab="manual"]');
    await page.locator('[data-testid="upright-card"]').scrollIntoViewIfNeeded();
    await clickFor(page, '[data-action="upright-auto"]', "geometry_apply_guided_upright");
    await page.waitForSelector('[data-testid="upright-status"]');
    const after = await seen(page);
    assert(difference(after, before) > 3, "upright changed nothing");
    kept.church = { before, after };
    await shot(page, "03-upright");
    return shown(after);
  });

  await step("the Editorial B&W macro and then a Lightroom preset go on the lake", async () => {
    const { page } = run;
    await openPhoto(page, lake);
    await proLabTab(page, "workflow");
    await page.waitForSelector('[data-testid="workflow-tools"]');
    await clickFor(page, '[data-macro="editorial_bw_punch"]', "actions_run_macro_on_current");
    const macro = await seen(page);
    await shot(page, "04-macro");
    const from = sent.length;
    await page.click('[data-action="import-preset"]');
    await page.waitForSelector('[data-testid="path-field"] input[name="path"]');
    await page.fill('[data-testid="path-field"] input[name="path"]', preset);
    await page.keyboard.press("Enter");
    const reply = await answerOf("xmp_import_lightroom_preset", from);
    assert(reply.ok && reply.result[1] !== null, `import: ${JSON.stringify(reply).slice(0, 300)}`);
    await settle(page, 600);
    const after = await seen(page);
    assert(difference(after, macro) > 1.5, "the preset changed nothing");
    assert(after.steps.length === macro.steps.length + 1, `steps ${after.steps}`);
    kept.lake = { before: macro, after };
    await shot(page, "05-preset");
    return shown(after);
  });

  const everyPhotoAsLeft = async (page, when) => {
    const wrong = [];
    for (const [name, photo] of Object.entries({ road, portrait, church, lake })) {
      await openPhoto(page, photo);
      const now = await seen(page);
      if (!same(now, kept[name].after)) {
        const by = difference(now, kept[name].after).toFixed(1);
        wrong.push(`${name}: ${shown(now)} off by ${by} instead of ${shown(kept[name].after)}`);
      }
      await shot(page, `${when}-${name}`);
    }
    assert(wrong.length === 0, wrong.join("\n"));
  };

  await step("each photo opened again shows its picture and its timeline", async () =>
    everyPhotoAsLeft(run.page, "06-again"),
  );

  await step("the studio closes cleanly", async () => {
    const ended = await stopStudio(run);
    run = null;
    assert(ended === 0 || ended === "SIGTERM", `the studio ended with ${ended}`);
  });

  await step("started again, each photo shows its picture and its timeline", async () => {
    run = await startStudio();
    await everyPhotoAsLeft(run.page, "07-restarted");
  });

  await step("undo gives back the picture before the last step, redo the one after", async () => {
    const { page } = run;
    const wrong = [];
    for (const [name, photo] of Object.entries({ road, portrait, lake })) {
      await openPhoto(page, photo);
      let from = sent.length;
      await page.click('[data-action="timeline-undo"]');
      assert((await answerOf("timeline_undo", from)).ok, `${name}: undo failed`);
      await settle(page, 600);
      const undone = await seen(page);
      const off = difference(undone, kept[name].before);
      if (
        off >= 1.5 ||
        undone.steps.filter((l) => !l.endsWith("(undone)")).join("|") !==
          kept[name].before.steps.join("|")
      )
        wrong.push(
          `${name} undone: ${shown(undone)} off by ${off.toFixed(1)} instead of ${shown(kept[name].before)}`,
        );
      await shot(page, `08-undone-${name}`);
      from = sent.length;
      await page.click('[data-action="timeline-redo"]');
      assert((await answerOf("timeline_redo", from)).ok, `${name}: redo failed`);
      await settle(page, 600);
      const redone = await seen(page);
      if (!same(redone, kept[name].after)) {
        const by = difference(redone, kept[name].after).toFixed(1);
        wrong.push(
          `${name} redone: ${shown(redone)} off by ${by} instead of ${shown(kept[name].after)}`,
        );
      }
    }
    assert(wrong.length === 0, wrong.join("\n"));
  });

  await step("no console error on the way", async () => {
    assert(errors.length === 0, `console errors:\n${errors.join("\n")}`);
  });
} finally {
  await stopStudio(run).catch(() => {});
  rmSync(home, { recursive: true, force: true });
}

process.exit(summary(results, artifacts));
