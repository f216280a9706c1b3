// End-to-end: an edit survives closing the studio. A copied camera RAW is opened, brightened,
// warmed and cropped; the studio is stopped and started again on the same home folder; the photo
// is opened again and its sliders and its rendered frame show the same edit.
//
//   node e2e/reopen.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>
import { copyFileSync, existsSync, mkdirSync, rmSync } from "node:fs";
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
  usage: "usage: reopen.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>",
  folder: "reopen",
});
const chromiumPath = requireChromium();
const raw = fixtures ? path.join(fixtures, "raw", "canon_eos30d.cr2") : null;
skipUnless(raw && existsSync(raw), "the reopen walk needs the CR2 fixture (--fixtures)");
mkdirSync(artifacts, { recursive: true });

const bridge = createBridge();
const { sent, errors } = bridge;
const { results, step } = createSteps({ failureContext: bridge.failureContext });

// ---- one home folder for both runs, with the photo copied there ------------------------------
const { home, env } = studioHome("zavren-e2e-reopen-");
const photos = path.join(home, "photos");
mkdirSync(photos);
const photo = path.join(photos, "family_0042.cr2");
copyFileSync(raw, photo);

const shot = shooter(artifacts);
const startStudio = () => start({ studioExe, env, chromiumPath, bridge, prompt: photo });
const committed = bridge.committed;
const openPhoto = (page) => dropPhoto(page, bridge, photo);

// The photo's size and the mean luma of the shown picture.
async function measure(page) {
  return page.evaluate(async () => {
    const pic = new Image();
    pic.src = document.querySelector('[data-testid="preview-after"]').getAttribute("src");
    await pic.decode();
    const c = document.createElement("canvas");
    c.width = 160;
    c.height = Math.max(1, Math.round((160 * pic.naturalHeight) / pic.naturalWidth));
    const g = c.getContext("2d");
    g.drawImage(pic, 0, 0, c.width, c.height);
    const d = g.getImageData(0, 0, c.width, c.height).data;
    let luma = 0;
    for (let i = 0; i < d.length; i += 4)
      luma += 0.2126 * d[i] + 0.7152 * d[i + 1] + 0.0722 * d[i + 2];
    // The photo's own size is the working size the viewport lays it out at (the after picture
    // comes at the size the viewport shows it).
    const frame = document.querySelector(".photo-frame");
    return {
      luma: luma / (d.length / 4),
      width: Number(frame?.dataset.workingWidth ?? pic.naturalWidth),
      height: Number(frame?.dataset.workingHeight ?? pic.naturalHeight),
    };
  });
}

let exitCode = 0;
let run = null;
let original, edited;
try {
  await step("the CR2 opens, and an exposure, a warmth and a crop are applied", async () => {
    run = await startStudio();
    const { page } = run;
    await openPhoto(page);
    original = await measure(page);
    let from = sent.length;
    await page.locator('input[data-key="exposure"]').fill("1.5");
    await committed("Exposure", from);
    from = sent.length;
    await page.locator('input[data-key="warmth"]').fill("30");
    await committed("Warmth", from);
    await settle(page);
    await page.click('[data-action="crop"]');
    await page.waitForSelector('[data-testid="crop-rect"]');
    const handle = await page.locator('[data-handle="se"]').boundingBox();
    const frame = await page.locator('[data-testid="crop-overlay"]').boundingBox();
    await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
    await page.mouse.down();
    await page.mouse.move(frame.x + frame.width * 0.6, frame.y + frame.height * 0.6, { steps: 10 });
    await page.mouse.up();
    from = sent.length;
    await page.click('[data-action="crop-apply"]');
    await committed("Crop & Straighten", from);
    await settle(page);
    edited = await measure(page);
    assert(
      edited.width < original.width * 0.75 && edited.luma > original.luma + 10,
      `edit: ${JSON.stringify({ original, edited })}`,
    );
    await shot(page, "01-edited");
    return `${original.width}×${original.height} luma ${original.luma.toFixed(1)} → ${edited.width}×${edited.height} luma ${edited.luma.toFixed(1)}`;
  });

  await step("the studio closes cleanly", async () => {
    const ended = await stopStudio(run);
    run = null;
    assert(ended === 0 || ended === "SIGTERM", `the studio ended with ${ended}`);
    return `ended with ${ended}`;
  });

  await step("started again, the photo reopens with its sliders and its frame", async () => {
    run = await startStudio();
    const { page } = run;
    const frame = await openPhoto(page);
    const a = frame.adjustments ?? {};
    assert(
      a.exposure === 1.5 && a.warmth === 30 && a.optics?.cropW < 0.75,
      `reopened adjustments: ${JSON.stringify({ exposure: a.exposure, warmth: a.warmth, optics: a.optics })}`,
    );
    assert(
      (await page.locator('input[data-key="exposure"]').inputValue()) === "1.5",
      "the exposure slider is not at 1.5",
    );
    assert(
      (await page.locator('input[data-key="warmth"]').inputValue()) === "30",
      "the warmth slider is not at 30",
    );
    const again = await measure(page);
    assert(
      again.width === edited.width && again.height === edited.height,
      `frame ${edited.width}×${edited.height} before closing, ${again.width}×${again.height} after`,
    );
    assert(
      Math.abs(again.luma - edited.luma) < 3,
      `luma ${edited.luma.toFixed(1)} before closing, ${again.luma.toFixed(1)} after`,
    );
    await shot(page, "02-reopened");
    return `${again.width}×${again.height} luma ${again.luma.toFixed(1)}`;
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
