// End-to-end: the rendered picture as the viewport draws it. A copied camera RAW is opened and
// brightened; the picture arrives decoded for the size it is shown at and stands on the canvas
// over the picture element, with the same look as the rendered file. Zoomed past that size the
// element shows the picture whole; back at fit, and after flashing the original, the canvas again.
//
//   node e2e/preview_canvas.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>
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
  usage:
    "usage: preview_canvas.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>",
  folder: "preview_canvas",
});
const chromiumPath = requireChromium();
const raw = fixtures ? path.join(fixtures, "raw", "canon_eos30d.cr2") : null;
skipUnless(raw && existsSync(raw), "the preview canvas walk needs the CR2 fixture (--fixtures)");
mkdirSync(artifacts, { recursive: true });

const bridge = createBridge();
const { sent, errors } = bridge;
const { results, step } = createSteps({ failureContext: bridge.failureContext });

const { home, env } = studioHome("zavren-e2e-preview-canvas-");
const photos = path.join(home, "photos");
mkdirSync(photos);
const photo = path.join(photos, "portrait_0007.cr2");
copyFileSync(raw, photo);
const shot = shooter(artifacts);

// What the viewport shows: whether the canvas stands over the element, for which picture, and
// the picture element's key and look.
const shown = (page) =>
  page.evaluate(() => {
    const img = document.querySelector('[data-testid="preview-after"]');
    const canvas = document.querySelector('[data-testid="preview-after-canvas"]');
    return {
      canvas: !!canvas && !canvas.hidden,
      canvasKey: canvas?.dataset.pictureKey ?? null,
      canvasWidth: canvas?.width ?? 0,
      imgKey: img?.dataset.pictureKey ?? null,
      imgOpacity: img ? getComputedStyle(img).opacity : null,
      shownWidth: img ? Math.round(img.getBoundingClientRect().width * devicePixelRatio) : 0,
    };
  });

// Mean colour of the canvas and of the element's file, each drawn 160 pixels wide.
const looks = (page) =>
  page.evaluate(async () => {
    const mean = (source, w, h) => {
      const c = document.createElement("canvas");
      c.width = 160;
      c.height = Math.max(1, Math.round((160 * h) / w));
      const g = c.getContext("2d");
      g.drawImage(source, 0, 0, c.width, c.height);
      const d = g.getImageData(0, 0, c.width, c.height).data;
      const sum = [0, 0, 0];
      for (let i = 0; i < d.length; i += 4) for (let k = 0; k < 3; k++) sum[k] += d[i + k];
      return sum.map((v) => v / (d.length / 4));
    };
    const canvas = document.querySelector('[data-testid="preview-after-canvas"]');
    const pic = new Image();
    pic.src = document.querySelector('[data-testid="preview-after"]').getAttribute("src");
    await pic.decode();
    return {
      canvas: mean(canvas, canvas.width, canvas.height),
      file: mean(pic, pic.naturalWidth, pic.naturalHeight),
      natural: pic.naturalWidth,
    };
  });

const onCanvas = (page) =>
  page.waitForFunction(
    () => {
      const img = document.querySelector('[data-testid="preview-after"]');
      const canvas = document.querySelector('[data-testid="preview-after-canvas"]');
      return !!canvas && !canvas.hidden && canvas.dataset.pictureKey === img?.dataset.pictureKey;
    },
    null,
    { timeout: 30000 },
  );

let exitCode = 0;
let run = null;
try {
  await step("a brightened CR2 stands on the canvas, decoded for its shown size", async () => {
    run = await start({ studioExe, env, chromiumPath, bridge, prompt: photo });
    const { page } = run;
    await dropPhoto(page, bridge, photo);
    const from = sent.length;
    await page.locator('input[data-key="exposure"]').fill("1");
    await bridge.committed("Exposure", from);
    await settle(page);
    await onCanvas(page);
    const now = await shown(page);
    const look = await looks(page);
    assert(now.imgOpacity === "0", `the element under the canvas shows: ${JSON.stringify(now)}`);
    assert(
      now.canvasWidth >= now.shownWidth - 1 && now.canvasWidth < look.natural,
      `canvas ${now.canvasWidth} wide for ${now.shownWidth} shown, file ${look.natural}`,
    );
    const apart = Math.max(...look.canvas.map((v, k) => Math.abs(v - look.file[k])));
    assert(
      apart < 3,
      `canvas ${look.canvas.map((v) => v.toFixed(1))} file ${look.file.map((v) => v.toFixed(1))}`,
    );
    await shot(page, "01-canvas");
    return `canvas ${now.canvasWidth} px for ${now.shownWidth} shown (file ${look.natural}), colours within ${apart.toFixed(2)}`;
  });

  await step("zoomed to 1:1 the element shows the picture; at fit the canvas again", async () => {
    const { page } = run;
    await page.click('[data-action="zoom-100"]');
    await page.waitForFunction(
      () => document.querySelector('[data-testid="preview-after-canvas"]')?.hidden === true,
    );
    const zoomed = await shown(page);
    assert(zoomed.imgOpacity === "1", `zoomed: ${JSON.stringify(zoomed)}`);
    await shot(page, "02-zoomed");
    await page.click('[data-action="zoom-fit"]');
    await onCanvas(page);
    return `zoomed: element (${zoomed.shownWidth} px shown); fit: canvas`;
  });

  await step("flashing the original shows the before picture, then the canvas again", async () => {
    const { page } = run;
    const flash = page.locator('[data-action="flash-original"]');
    const after = (await shown(page)).imgKey;
    await flash.dispatchEvent("pointerdown");
    await page.waitForFunction((key) => {
      const img = document.querySelector('[data-testid="preview-after"]');
      const canvas = document.querySelector('[data-testid="preview-after-canvas"]');
      return img?.dataset.pictureKey !== key && canvas?.hidden === true;
    }, after);
    const original = await shown(page);
    assert(original.imgOpacity === "1", `original: ${JSON.stringify(original)}`);
    await shot(page, "03-original");
    await flash.dispatchEvent("pointerup");
    await onCanvas(page);
    assert((await shown(page)).imgKey === after, "the rendered picture did not come back");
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
