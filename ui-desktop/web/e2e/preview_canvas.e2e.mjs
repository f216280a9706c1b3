// End-to-end: the rendered picture as the viewport draws it. A copied camera RAW is opened and
// brightened; the after picture arrives at the size the viewport shows it at fit, decoded, and
// stands on the canvas over the picture element, with the same look as the rendered file; the
// info line tells the wait from the slider to the painted picture; the next change's picture goes
// onto the canvas the moment it arrives decoded. Zoomed to 1:1 the working-size
// picture comes and a brush stroke lands where it was painted; at fit the crop frame covers the
// photo; after flashing the original the canvas is back.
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
      shownHeight: img ? Math.round(img.getBoundingClientRect().height * devicePixelRatio) : 0,
    };
  });

// The photo's working size, as the viewport lays it out, and the after picture's own size.
const sizes = (page) =>
  page.evaluate(async () => {
    const frame = document.querySelector(".photo-frame");
    const pic = new Image();
    pic.src = document.querySelector('[data-testid="preview-after"]').getAttribute("src");
    await pic.decode();
    return {
      workingWidth: Number(frame.dataset.workingWidth),
      workingHeight: Number(frame.dataset.workingHeight),
      width: pic.naturalWidth,
      height: pic.naturalHeight,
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
    // Unedited, the photo already comes at the size the fit view shows it.
    const opened = await sizes(page);
    const openedShown = await shown(page);
    assert(
      Math.abs(opened.width - openedShown.shownWidth) <= 1 && opened.width < opened.workingWidth,
      `opened: after ${opened.width} for ${openedShown.shownWidth} shown, working ${opened.workingWidth}`,
    );
    await shot(page, "00-opened");
    const from = sent.length;
    await page.locator('input[data-key="exposure"]').fill("1");
    await bridge.committed("Exposure", from);
    await settle(page);
    await onCanvas(page);
    const now = await shown(page);
    const look = await looks(page);
    const size = await sizes(page);
    assert(now.imgOpacity === "0", `the element under the canvas shows: ${JSON.stringify(now)}`);
    // The picture is the size of the fit view in device pixels, not the working size.
    assert(
      Math.abs(size.width - now.shownWidth) <= 1 &&
        Math.abs(size.height - now.shownHeight) <= 1 &&
        size.width < size.workingWidth,
      `after ${size.width}×${size.height} for ${now.shownWidth}×${now.shownHeight} shown, working ${size.workingWidth}×${size.workingHeight}`,
    );
    assert(
      now.canvasWidth >= now.shownWidth - 1 && now.canvasWidth <= look.natural,
      `canvas ${now.canvasWidth} wide for ${now.shownWidth} shown, file ${look.natural}`,
    );
    // The wait the user saw, beside the develop's own time.
    const wait = await page.locator('[data-testid="shown-wait"]').innerText();
    assert(/^Shown in \d+ ms · develop \d+ ms$/.test(wait), `info line: ${wait}`);
    const apart = Math.max(...look.canvas.map((v, k) => Math.abs(v - look.file[k])));
    assert(
      apart < 3,
      `canvas ${look.canvas.map((v) => v.toFixed(1))} file ${look.file.map((v) => v.toFixed(1))}`,
    );
    await shot(page, "01-canvas");
    return `after ${size.width}×${size.height} for ${now.shownWidth}×${now.shownHeight} shown (working ${size.workingWidth}×${size.workingHeight}), colours within ${apart.toFixed(2)}; "${wait}"`;
  });

  await step("the next slider change goes onto the canvas as its picture arrives", async () => {
    const { page } = run;
    // The interface's own marks, kept from here on.
    await page.evaluate(() => (window.__zavrenFrameTrace = []));
    const before = await shown(page);
    const from = sent.length;
    await page.locator('input[data-key="exposure"]').fill("0.5");
    await bridge.committed("Exposure", from);
    await settle(page);
    await onCanvas(page);
    const now = await shown(page);
    const marks = await page.evaluate(() => window.__zavrenFrameTrace);
    const drawn = marks.find((m) => m.stage === "drawn" && m.key === now.canvasKey);
    const swapped = marks.find((m) => m.stage === "swap" && m.key === now.canvasKey);
    assert(now.canvasKey !== before.canvasKey, `the canvas still shows ${before.canvasKey}`);
    assert(drawn, `no early draw of ${now.canvasKey}: ${marks.map((m) => m.stage).join(" ")}`);
    assert(!swapped || drawn.at <= swapped.at, "the picture was swapped in before it was drawn");
    const look = await looks(page);
    const apart = Math.max(...look.canvas.map((v, k) => Math.abs(v - look.file[k])));
    assert(apart < 3, `canvas ${look.canvas} file ${look.file}`);
    await shot(page, "01b-drawn-on-arrival");
    return `drawn ${swapped ? (swapped.at - drawn.at).toFixed(1) : "?"} ms before the page swapped it in; colours within ${apart.toFixed(2)}`;
  });

  await step("a slider moved back shows that value's picture, not the last one drawn", async () => {
    const { page } = run;
    // 0.5 → 0.75 → 0.5: the studio names the picture it sent for 0.5 again, which went onto the
    // canvas as it arrived; since then the canvas has held 0.75's. What is shown (the canvas where
    // it stands over the element, else the element) must have 0.5's own pixels: compared as
    // pixels, not by the name the picture crossed under.
    const earlier = await shown(page);
    for (const value of ["0.75", "0.5"]) {
      const from = sent.length;
      await page.locator('input[data-key="exposure"]').fill(value);
      await bridge.committed("Exposure", from);
      await settle(page);
    }
    await page.waitForFunction(
      (key) => document.querySelector('[data-testid="preview-after"]')?.dataset.pictureKey === key,
      earlier.imgKey,
      { timeout: 30000 },
    );
    await settle(page);
    const now = await shown(page);
    const look = await looks(page);
    await shot(page, "01c-moved-back");
    if (now.canvas) {
      const apart = Math.max(...look.canvas.map((v, k) => Math.abs(v - look.file[k])));
      assert(
        apart < 3,
        `the canvas shows another picture: canvas ${look.canvas.map((v) => v.toFixed(1))} file ${look.file.map((v) => v.toFixed(1))}`,
      );
      return `the canvas holds it again, colours within ${apart.toFixed(2)}`;
    }
    assert(now.imgOpacity === "1", `neither canvas nor element shows: ${JSON.stringify(now)}`);
    return "the element shows its file";
  });

  await step("zoomed to 1:1 the working-size picture comes, shown pixel for pixel", async () => {
    const { page } = run;
    const fit = await sizes(page);
    await page.click('[data-action="zoom-100"]');
    await page.waitForFunction(
      async () => {
        const frame = document.querySelector(".photo-frame");
        const pic = new Image();
        pic.src = document.querySelector('[data-testid="preview-after"]').getAttribute("src");
        await pic.decode().catch(() => {});
        return pic.naturalWidth === Number(frame.dataset.workingWidth);
      },
      null,
      { timeout: 30000, polling: 200 },
    );
    await onCanvas(page);
    const zoomed = await shown(page);
    const level = await page.locator('[data-testid="zoom-level"]').innerText();
    assert(level === "100%", `zoom reads ${level}`);
    assert(
      Math.abs(zoomed.canvasWidth - fit.workingWidth) <= 1,
      `canvas ${zoomed.canvasWidth} wide at 1:1, working ${fit.workingWidth}`,
    );
    await shot(page, "02-zoomed");
    return `fit ${fit.width} px → 1:1 ${zoomed.canvasWidth} px (working ${fit.workingWidth})`;
  });

  await step("at 1:1 a brush stroke lands where it is painted", async () => {
    const { page } = run;
    await page.click('[data-tab="masks"]');
    let from = sent.length;
    await page.click('[data-mask-kind="brush"]');
    await bridge.committed("New Brush Mask", from);
    await settle(page);
    // The middle of the stage is the middle of the photo at 1:1 without a pan: a stroke across it
    // from a quarter of the stage's width to three quarters covers the photo's middle part.
    const stage = await page.locator(".viewport-stage").boundingBox();
    const frame = await page.locator(".photo-frame").boundingBox();
    const y = stage.y + stage.height / 2;
    from = sent.length;
    await page.mouse.move(stage.x + stage.width * 0.25, y);
    await page.mouse.down();
    await page.mouse.move(stage.x + stage.width * 0.75, y, { steps: 12 });
    await page.mouse.up();
    const a = await bridge.committed("Mask Brush Stroke", from);
    const points = a.manualMasks.masks[0].strokes[0].points;
    const xs = points.map((p) => p.x ?? p[0]);
    const ys = points.map((p) => p.y ?? p[1]);
    const expect = (px) => (px - frame.x) / frame.width;
    const x0 = expect(stage.x + stage.width * 0.25);
    const x1 = expect(stage.x + stage.width * 0.75);
    const yf = (y - frame.y) / frame.height;
    assert(
      Math.abs(Math.min(...xs) - x0) < 0.01 &&
        Math.abs(Math.max(...xs) - x1) < 0.01 &&
        ys.every((v) => Math.abs(v - yf) < 0.01),
      `stroke x ${Math.min(...xs).toFixed(3)}..${Math.max(...xs).toFixed(3)} (painted ${x0.toFixed(3)}..${x1.toFixed(3)}), y ${ys[0].toFixed(3)} (painted ${yf.toFixed(3)})`,
    );
    await settle(page);
    await shot(page, "03-stroke-at-1-1");
    return `stroke ${Math.min(...xs).toFixed(3)}..${Math.max(...xs).toFixed(3)} at y ${yf.toFixed(3)}`;
  });

  await step(
    "back at fit the picture is the fit size again and the crop frame covers it",
    async () => {
      const { page } = run;
      await page.click('[data-action="zoom-fit"]');
      // The next render comes for the fit view.
      const from = sent.length;
      await page.locator('input[data-key="mask.adjustments.exposure"]').fill("1");
      await bridge.committed("Mask Exposure", from);
      await settle(page);
      await onCanvas(page);
      const now = await shown(page);
      const size = await sizes(page);
      assert(
        Math.abs(size.width - now.shownWidth) <= 1 && size.width < size.workingWidth,
        `after ${size.width} for ${now.shownWidth} shown, working ${size.workingWidth}`,
      );
      await page.click('.nav-tab[data-view="develop"]');
      await page.click('[data-action="crop"]');
      await page.waitForSelector('[data-testid="crop-rect"]');
      await settle(page);
      const overlay = await page.locator('[data-testid="crop-overlay"]').boundingBox();
      const photo = await page.locator(".photo-frame").boundingBox();
      const rect = await page.locator('[data-testid="crop-rect"]').boundingBox();
      const near = (a, b) => Math.abs(a - b) <= 1.5;
      assert(
        near(overlay.x, photo.x) &&
          near(overlay.width, photo.width) &&
          near(rect.x, photo.x) &&
          near(rect.width, photo.width) &&
          near(rect.height, photo.height),
        `crop ${JSON.stringify(rect)} over ${JSON.stringify(photo)}`,
      );
      await shot(page, "04-crop-at-fit");
      await page.click('[data-action="crop"]');
      return `after ${size.width} px; crop frame ${Math.round(rect.width)}×${Math.round(rect.height)} over ${Math.round(photo.width)}×${Math.round(photo.height)}`;
    },
  );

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
    await shot(page, "05-original");
    await flash.dispatchEvent("pointerup");
    await onCanvas(page);
    assert((await shown(page)).imgKey === after, "the rendered picture did not come back");
  });

  await step("a turned photo comes at its fit size, and a step back turns it upright", async () => {
    const { page } = run;
    const upright = await sizes(page);
    let from = sent.length;
    await page.click('[data-action="rotate-right"]');
    await bridge.callAndReply("rotate_current_image", from);
    await page.waitForFunction(
      (w) => Number(document.querySelector(".photo-frame")?.dataset.workingHeight) === w,
      upright.workingWidth,
      { timeout: 30000 },
    );
    await settle(page);
    await onCanvas(page);
    const turned = await sizes(page);
    const turnedShown = await shown(page);
    assert(
      Math.abs(turned.width - turnedShown.shownWidth) <= 1 && turned.width < turned.workingWidth,
      `turned: after ${turned.width}×${turned.height} for ${turnedShown.shownWidth}×${turnedShown.shownHeight} shown, working ${turned.workingWidth}×${turned.workingHeight}`,
    );
    await shot(page, "06-turned");
    from = sent.length;
    await page.click('[data-action="timeline-undo"]');
    await bridge.callAndReply("timeline_undo", from);
    await page.waitForFunction(
      (w) => Number(document.querySelector(".photo-frame")?.dataset.workingWidth) === w,
      upright.workingWidth,
      { timeout: 30000 },
    );
    await settle(page);
    await shot(page, "07-stepped-back");
    return `turned ${turned.width}×${turned.height} for ${turnedShown.shownWidth}×${turnedShown.shownHeight} shown; back to ${upright.workingWidth}×${upright.workingHeight}`;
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
