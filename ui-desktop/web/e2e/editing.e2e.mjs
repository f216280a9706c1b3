// End-to-end walk through the editing views against a running `zavren-studio --no-window`,
// driven by Debian's Chromium: open a camera RAW, shape the tone curve, mix HSL bands, paint a
// mask and a dodge stroke, crop and straighten, then undo from the timeline. Every step checks
// that the rendered frame changed the way the edit should change it. Screenshots of each view go
// to the artifacts folder.
//
//   node e2e/editing.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>
import { copyFileSync, existsSync, mkdirSync, rmSync } from "node:fs";
import path from "node:path";
import {
  assert,
  createBridge,
  createSteps,
  dropFile,
  endStudio,
  expectDeclaredSliders,
  generatedSliders,
  launchBrowser,
  launchStudio,
  requireChromium,
  settle,
  shooter,
  skipUnless,
  studioHome,
  summary,
  walkArgs,
} from "./harness.mjs";

const { studioExe, artifacts, fixtures } = walkArgs({
  usage: "usage: editing.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>",
  folder: "editing",
});
const chromiumPath = requireChromium();
const raw = fixtures ? path.join(fixtures, "raw", "canon_eos30d.cr2") : null;
skipUnless(raw && existsSync(raw), "the editing walk needs the CR2 fixture (--fixtures)");
mkdirSync(artifacts, { recursive: true });

const bridge = createBridge();
const { sent, received, errors } = bridge;
const { results, step } = createSteps({ failureContext: bridge.failureContext });

// ---- the studio, in a home of its own, with the photo copied there ----------------------------
const { home, env } = studioHome("zavren-e2e-edit-");
const photos = path.join(home, "photos");
mkdirSync(photos);
const photo = path.join(photos, "wedding_0001.cr2");
copyFileSync(raw, photo);
const { studio, launchUrl } = await launchStudio(studioExe, env);
const { context, profile } = await launchBrowser(chromiumPath);

const shot = shooter(artifacts);
// The answer to the first call of `cmd` sent after position `from` of the sent list.
const answerOf = bridge.callAndReply;
// The last committed preview edit after `from`, once answered.
const committed = bridge.committed;

// Mean luma (0..255) and mean chroma of the shown picture, over a region in photo fractions.
async function measure(page, region = [0, 0, 1, 1]) {
  return page.evaluate(async ([x0, y0, x1, y1]) => {
    const img = document.querySelector('[data-testid="preview-after"]');
    const pic = new Image();
    pic.src = img.getAttribute("src");
    await pic.decode();
    const c = document.createElement("canvas");
    c.width = 200;
    c.height = Math.max(1, Math.round((200 * pic.naturalHeight) / pic.naturalWidth));
    const g = c.getContext("2d");
    g.drawImage(pic, 0, 0, c.width, c.height);
    const sx = Math.floor(x0 * c.width),
      sy = Math.floor(y0 * c.height);
    const w = Math.max(1, Math.floor((x1 - x0) * c.width)),
      h = Math.max(1, Math.floor((y1 - y0) * c.height));
    const d = g.getImageData(sx, sy, w, h).data;
    let luma = 0,
      chroma = 0;
    const n = d.length / 4;
    for (let i = 0; i < d.length; i += 4) {
      luma += 0.2126 * d[i] + 0.7152 * d[i + 1] + 0.0722 * d[i + 2];
      chroma += Math.max(d[i], d[i + 1], d[i + 2]) - Math.min(d[i], d[i + 1], d[i + 2]);
    }
    // The after picture comes at the size the viewport shows it: the photo's own size is the
    // working size the viewport lays it out at.
    const frame = document.querySelector(".photo-frame");
    return {
      luma: luma / n,
      chroma: chroma / n,
      width: Number(frame?.dataset.workingWidth ?? pic.naturalWidth),
      height: Number(frame?.dataset.workingHeight ?? pic.naturalHeight),
    };
  }, region);
}

// Drags the mouse through photo-fraction points over the shown photo.
async function paint(page, points) {
  const box = await page.locator('[data-testid="canvas-overlay"]').boundingBox();
  assert(box, "no canvas overlay over the photo");
  const at = ([x, y]) => [box.x + x * box.width, box.y + y * box.height];
  await page.mouse.move(...at(points[0]));
  await page.mouse.down();
  for (const p of points.slice(1)) await page.mouse.move(...at(p), { steps: 12 });
  await page.mouse.up();
}

let exitCode = 0;
try {
  const page = context.pages()[0] ?? (await context.newPage());
  bridge.watch(page);
  page.on("dialog", (d) => (d.type() === "prompt" ? d.accept(photo) : d.dismiss()));

  await step("the CR2 opens into the develop view", async () => {
    await page.goto(launchUrl);
    await page.waitForSelector(".app .navbar");
    const from = sent.length;
    // A file manager's drop of the copied photo (the headless studio has no file chooser).
    await dropFile(page, photo);
    const { reply } = await answerOf("open_image_file", from, 90000);
    assert(reply.ok, `open_image_file: ${reply.error}`);
    await page.waitForSelector('[data-testid="preview-after"]');
    await settle(page);
    await shot(page, "01-develop-manual");
  });

  await step("the develop sliders take their ranges from the record tables", async () => {
    const checked = [
      ...(await expectDeclaredSliders(page, "PreviewAdjustments", "")),
      ...(await expectDeclaredSliders(page, "OpticsCrop", "optics.")),
    ];
    assert(checked.includes("exposure") && checked.includes("rotationDeg"), `sliders: ${checked}`);
    // Typed past its end, the exposure stops at the record's limit and that is what is sent.
    const { max } = generatedSliders("PreviewAdjustments").exposure;
    const from = sent.length;
    await page.locator('input[data-key="exposure"]').fill(String(max + 1));
    const { reply } = await answerOf("apply_preview_adjustments", from);
    assert(reply.ok, `apply_preview_adjustments: ${reply.error}`);
    const call = sent.slice(from).find((m) => m.cmd === "apply_preview_adjustments");
    assert(
      call.args.adjustments.exposure === max,
      `sent exposure ${call.args.adjustments.exposure}`,
    );
    await settle(page);
    await shot(page, "01b-exposure-at-its-end");
    await page.locator('.slider-row label[for="sl-exposure"]').dblclick();
    await settle(page);
  });

  await step(
    "a slider's drag sends live values; letting go commits it once, after them",
    async () => {
      const slider = page.locator('input[data-key="exposure"]');
      const previews = (from) =>
        sent.slice(from).filter((m) => m.cmd === "apply_preview_adjustments");
      // The steps of a drag: each an input event, none a commit.
      const from = sent.length;
      for (const v of ["0.25", "0.5", "0.75"]) {
        await slider.evaluate((el, value) => {
          el.value = value;
          el.dispatchEvent(new Event("input", { bubbles: true }));
        }, v);
      }
      await answerOf("apply_preview_adjustments", from);
      await settle(page);
      const dragged = previews(from);
      assert(dragged.length >= 1, "a drag sent no preview");
      assert(
        dragged.every((m) => m.args.commitLabel == null),
        `a drag's steps were committed: ${dragged.map((m) => m.args.commitLabel).join(", ")}`,
      );
      assert(
        dragged.at(-1).args.adjustments.exposure === 0.75,
        `the last step sent ${dragged.at(-1).args.adjustments.exposure}`,
      );
      // The release: one commit of the value let go at, after the live value that showed it.
      const released = sent.length;
      await slider.evaluate((el) => el.dispatchEvent(new Event("change", { bubbles: true })));
      await committed("Exposure", released);
      await settle(page);
      const commits = previews(released).filter((m) => m.args.commitLabel != null);
      assert(commits.length === 1, `${commits.length} commits for one release`);
      assert(commits[0].args.adjustments.exposure === 0.75, "the commit is not the released value");
      // A click (a live value and its commit in one go) sends the live value first.
      const clicked = sent.length;
      await slider.fill("-0.5");
      await committed("Exposure", clicked);
      const click = previews(clicked);
      assert(
        click[0].args.commitLabel == null && click.filter((m) => m.args.commitLabel).length === 1,
        `a click sent ${click.map((m) => m.args.commitLabel ?? "live").join(", ")}`,
      );
      await page.locator('.slider-row label[for="sl-exposure"]').dblclick();
      await settle(page);
    },
  );

  let base;
  await step("dragging a tone-curve point up brightens the midtones", async () => {
    base = await measure(page);
    const curve = page.locator('[data-testid="tone-curve"]');
    await curve.scrollIntoViewIfNeeded();
    const box = await curve.boundingBox();
    const from = sent.length;
    await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.5);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.5, box.y + box.height * 0.25, { steps: 10 });
    await page.mouse.up();
    const a = await committed("Tone Curve", from);
    const mid = a.toneCurves.rgb.find(([x]) => Math.abs(x - 0.5) < 0.02);
    assert(mid && mid[1] > 0.7, `the curve point sent: ${JSON.stringify(a.toneCurves.rgb)}`);
    // A second point, on the red channel, dragged down.
    await page.click('[data-choice="curve-channel"] [data-value="red"]');
    const from2 = sent.length;
    await page.mouse.move(box.x + box.width * 0.75, box.y + box.height * 0.25);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.75, box.y + box.height * 0.4, { steps: 6 });
    await page.mouse.up();
    const b = await committed("Tone Curve", from2);
    assert(
      b.toneCurves.red.length === 3 && b.toneCurves.rgb.length === 3,
      `curves: ${JSON.stringify(b.toneCurves)}`,
    );
    await settle(page);
    const now = await measure(page);
    assert(now.luma > base.luma + 8, `luma ${base.luma.toFixed(1)} → ${now.luma.toFixed(1)}`);
    await shot(page, "02-tone-curve");
    return `luma ${base.luma.toFixed(1)} → ${now.luma.toFixed(1)}`;
  });

  await step("desaturating the HSL bands takes the colour out", async () => {
    const before = await measure(page);
    await page.click('[data-choice="hsl-attr"] [data-value="saturation"]');
    const from = sent.length;
    for (const band of ["red", "orange", "yellow", "green", "aqua", "blue", "purple", "magenta"]) {
      await page.locator(`input[data-key="hsl.${band}.saturation"]`).fill("-100");
    }
    const a = await committed("HSL Magenta Saturation", from);
    assert(
      a.hsl.red.saturation === -100 && a.hsl.magenta.saturation === -100,
      `hsl: ${JSON.stringify(a.hsl)}`,
    );
    await settle(page);
    const now = await measure(page);
    assert(
      now.chroma < before.chroma * 0.8,
      `chroma ${before.chroma.toFixed(1)} → ${now.chroma.toFixed(1)}`,
    );
    await page.locator('[data-section="hsl_mixer"]').scrollIntoViewIfNeeded();
    const band = await expectDeclaredSliders(
      page,
      "HslBand",
      (k) => `[data-key="hsl.red.${k}"]`,
      1,
      true,
    );
    assert(band.includes("saturation"), `HSL sliders: ${band}`);
    await shot(page, "03-hsl");
    return `chroma ${before.chroma.toFixed(1)} → ${now.chroma.toFixed(1)}`;
  });

  await step("the colour wheels and the lens panel render", async () => {
    await page.locator('[data-testid="color-wheels"]').scrollIntoViewIfNeeded();
    await expectDeclaredSliders(page, "ColorWheel", "colorWheels.midtones.");
    await shot(page, "04-wheels");
    await page.locator('[data-section="optics_profile"] .section-head').click();
    await page.locator('[data-section="optics_profile"]').scrollIntoViewIfNeeded();
    // The lens database: a search, then a lens chosen from the list.
    let from = sent.length;
    await page.fill('[data-section="optics_profile"] input[type="search"]', "canon");
    await page.press('[data-section="optics_profile"] input[type="search"]', "Enter");
    const found = await answerOf("optics_search_lenses", from);
    assert(
      found.reply.ok && found.call.args.limit === 40 && found.call.args.maker === null,
      `optics_search_lenses: ${JSON.stringify(found.call.args)} ${found.reply.error ?? ""}`,
    );
    assert(found.reply.result.length > 0, "no Canon lens found");
    await page.waitForSelector(".lens-item");
    from = sent.length;
    await page.locator(".lens-item").first().click();
    const call = await (async () => {
      const deadline = Date.now() + 60000;
      while (Date.now() < deadline) {
        const c = sent
          .slice(from)
          .find(
            (m) =>
              m.cmd === "apply_preview_adjustments" &&
              String(m.args.commitLabel).startsWith("Lens: "),
          );
        if (c) return c;
        await page.waitForTimeout(50);
      }
      throw new Error("choosing a lens committed nothing");
    })();
    assert(
      call.args.adjustments.opticsProfile.selectedLensId === found.reply.result[0].id &&
        call.args.adjustments.opticsProfile.enabled,
      "the lens was not set",
    );
    await settle(page);
    await shot(page, "05-lens-profile");
    // Back to no lens correction for the rest of the walk.
    from = sent.length;
    await page
      .locator('[data-section="optics_profile"] [data-switch="opticsProfile.enabled"] .switch')
      .click();
    await committed("Enable lens correction Off", from);
    await settle(page);
  });

  await step("a brush mask with +2 EV brightens where it is painted", async () => {
    await page.click('[data-tab="masks"]');
    const from = sent.length;
    await page.click('[data-mask-kind="brush"]');
    await committed("New Brush Mask", from);
    // The mask's sliders, its corrections and the brush that paints it follow their records.
    const shown = [
      ...(await expectDeclaredSliders(page, "ManualMask", "mask.", 1, true)),
      ...(await expectDeclaredSliders(page, "MaskLocalAdjustments", "mask.adjustments.")),
      ...(await expectDeclaredSliders(page, "MaskBrushStroke", "mask.brush.", 100)),
    ];
    for (const key of ["opacity", "skinSmooth", "feather"]) {
      assert(shown.includes(key), `mask sliders: ${shown}`);
    }
    await page.locator('input[data-key="mask.adjustments.exposure"]').fill("2");
    await committed("Mask Exposure", from);
    await settle(page);
    const region = [0.1, 0.45, 0.9, 0.55];
    const before = await measure(page, region);
    const from2 = sent.length;
    await paint(page, [
      [0.1, 0.5],
      [0.5, 0.5],
      [0.9, 0.5],
    ]);
    const a = await committed("Mask Brush Stroke", from2);
    const stroke = a.manualMasks.masks[0].strokes[0];
    assert(stroke.points.length >= 3, `stroke points: ${JSON.stringify(stroke.points)}`);
    await settle(page);
    const now = await measure(page, region);
    assert(
      now.luma > before.luma + 10,
      `luma under the stroke ${before.luma.toFixed(1)} → ${now.luma.toFixed(1)}`,
    );
    await shot(page, "06-mask-stroke");
    // A radial gradient mask placed by a drag: centre where the drag starts, radii to its end.
    const from3 = sent.length;
    await page.click('[data-mask-kind="radial_gradient"]');
    await committed("New Radial gradient Mask", from3);
    await paint(page, [
      [0.5, 0.4],
      [0.7, 0.55],
    ]);
    const r = await committed("Radial Gradient", from3);
    const radial = r.manualMasks.masks.find((m) => m.kind === "radial_gradient");
    assert(
      Math.abs(radial.center[0] - 0.5) < 0.02 &&
        Math.abs(radial.radiusX - 0.2) < 0.03 &&
        Math.abs(radial.radiusY - 0.15) < 0.03,
      `radial: ${JSON.stringify(radial)}`,
    );
    await page.locator('input[data-key="mask.adjustments.exposure"]').fill("-1.5");
    await committed("Mask Exposure", from3);
    await settle(page);
    await shot(page, "06b-radial-mask");
    return `luma under the stroke ${before.luma.toFixed(1)} → ${now.luma.toFixed(1)}`;
  });

  await step("a dodge stroke in the skin lab lightens its path", async () => {
    await page.click('.nav-tab[data-view="portrait"]');
    await page.waitForSelector('[data-testid="portrait-panel"]');
    await shot(page, "07-portrait-ai");
    await page.click('[data-tab="skin-lab"]');
    await page.click('[data-tool="dodge_burn"]');
    await page.locator('input[data-key="dodge.brush.flow"]').fill("100");
    await page.locator('input[data-key="dodge.brush.radius"]').fill("12");
    const region = [0.3, 0.15, 0.7, 0.35];
    const before = await measure(page, region);
    const from = sent.length;
    await paint(page, [
      [0.3, 0.25],
      [0.5, 0.25],
      [0.7, 0.25],
    ]);
    const a = await committed("Dodge Stroke", from);
    assert(
      a.dodgeBurn.strokes.length === 1 && a.dodgeBurn.strokes[0].mode === "dodge",
      `dodge: ${JSON.stringify(a.dodgeBurn)}`,
    );
    await settle(page);
    const now = await measure(page, region);
    assert(
      now.luma > before.luma + 1,
      `luma under the stroke ${before.luma.toFixed(1)} → ${now.luma.toFixed(1)}`,
    );
    await shot(page, "08-skin-lab-dodge");
    return `luma under the stroke ${before.luma.toFixed(1)} → ${now.luma.toFixed(1)}`;
  });

  await step("the posture and background panels render", async () => {
    await page.click('.nav-tab[data-view="posture_bg"]');
    await page.waitForSelector('[data-testid="posture-panel"]');
    await shot(page, "09-posture-scene");
    await page.click('[data-tab="posture"]');
    await shot(page, "10-posture-ai");
    await page.click('[data-tab="liquify"]');
    await shot(page, "11-liquify-expand");
  });

  let beforeCrop;
  await step("crop and straighten: the picture gets smaller and turns", async () => {
    await page.click('.nav-tab[data-view="develop"]');
    await page.click('[data-tab="manual"]');
    await settle(page);
    beforeCrop = await measure(page);
    await page.click('[data-action="crop"]');
    await page.waitForSelector('[data-testid="crop-rect"]');
    await settle(page);
    const handle = await page.locator('[data-handle="se"]').boundingBox();
    const frame = await page.locator('[data-testid="crop-overlay"]').boundingBox();
    await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
    await page.mouse.down();
    await page.mouse.move(frame.x + frame.width * 0.7, frame.y + frame.height * 0.7, { steps: 10 });
    await page.mouse.up();
    await page.locator('input[data-key="crop.straighten"]').fill("4");
    await settle(page);
    await shot(page, "12-crop-overlay");
    const from = sent.length;
    await page.click('[data-action="crop-apply"]');
    const a = await committed("Crop & Straighten", from);
    assert(
      a.optics.cropW < 0.8 && a.optics.cropH < 0.8 && a.optics.rotationDeg === 4,
      `optics: ${JSON.stringify(a.optics)}`,
    );
    await settle(page);
    const now = await measure(page);
    assert(now.width < beforeCrop.width * 0.85, `width ${beforeCrop.width} → ${now.width}`);
    await shot(page, "13-cropped");
    return `${beforeCrop.width}×${beforeCrop.height} → ${now.width}×${now.height}`;
  });

  await step("undo twice from the timeline takes back the crop and the dodge stroke", async () => {
    const tl = received
      .filter((m) => m.ok && m.result && typeof m.result.cursor === "number")
      .pop()?.result;
    const cursor = tl?.cursor;
    await shot(page, "14-timeline");
    for (let i = 0; i < 2; i++) {
      const from = sent.length;
      await page.click('[data-action="timeline-undo"]');
      const { reply } = await answerOf("timeline_undo", from);
      assert(reply.ok, `timeline_undo: ${reply.error}`);
      await settle(page);
    }
    const state = received
      .filter((m) => m.ok && m.result && typeof m.result.cursor === "number")
      .pop().result;
    if (cursor != null) assert(state.cursor === cursor - 2, `cursor ${cursor} → ${state.cursor}`);
    const now = await measure(page);
    assert(
      now.width === beforeCrop.width,
      `after the undo the picture is ${now.width} wide, was ${beforeCrop.width}`,
    );
    const region = [0.3, 0.15, 0.7, 0.35];
    await shot(page, "15-after-undo");
    // Redo once brings the dodge stroke back; a step switched off and on again keeps it.
    const from = sent.length;
    await page.click('[data-action="timeline-redo"]');
    const { reply } = await answerOf("timeline_redo", from);
    assert(reply.ok, `timeline_redo: ${reply.error}`);
    await settle(page);
    const withDodge = await measure(page, region);
    const stepId = await page.locator(".t-step.current").getAttribute("data-step-id");
    const from2 = sent.length;
    await page.locator(".t-step.current").hover();
    await page.locator('.t-step.current [data-action="toggle-step"]').click();
    const toggled = await answerOf("timeline_toggle_step", from2);
    assert(
      toggled.reply.ok && toggled.call.args.opId === stepId,
      `timeline_toggle_step: ${JSON.stringify(toggled.reply).slice(0, 200)}`,
    );
    await settle(page);
    const without = await measure(page, region);
    assert(
      without.luma < withDodge.luma,
      `switching the dodge step off: luma ${withDodge.luma.toFixed(1)} → ${without.luma.toFixed(1)}`,
    );
    await shot(page, "16-step-off");
    // Deleting the step takes it out of the list for good.
    const from3 = sent.length;
    await page.locator(".t-step.current").hover();
    await page.locator('.t-step.current [data-action="delete-step"]').click();
    const deleted = await answerOf("timeline_delete_step", from3);
    assert(
      deleted.reply.ok && deleted.call.args.opId === stepId,
      `timeline_delete_step: ${JSON.stringify(deleted.reply).slice(0, 200)}`,
    );
    assert(
      deleted.reply.result.steps.every((st) => st.id !== stepId),
      "the deleted step is still listed",
    );
    await settle(page);
    return `cursor ${cursor} → ${state.cursor}; dodge step off: ${withDodge.luma.toFixed(1)} → ${without.luma.toFixed(1)}`;
  });

  const afterSrc = () => page.locator('[data-testid="preview-after"]').getAttribute("src");

  await step("a spot heal and a liquify push each change the picture", async () => {
    await page.click('.nav-tab[data-view="portrait"]');
    await page.click('[data-tab="skin-lab"]');
    await page.locator('[data-tool="heal_clone"]').scrollIntoViewIfNeeded();
    await page.click('[data-tool="heal_clone"]');
    await settle(page);
    let before = await afterSrc();
    let from = sent.length;
    const box = await page.locator('[data-testid="canvas-overlay"]').boundingBox();
    await page.mouse.click(box.x + box.width * 0.45, box.y + box.height * 0.3);
    const healed = await committed("Spot Heal", from);
    assert(
      healed.healClone.spots.length === 1 && healed.healClone.spots[0].mode === "heal",
      `heal: ${JSON.stringify(healed.healClone)}`,
    );
    await settle(page);
    assert((await afterSrc()) !== before, "the spot heal left the picture as it was");
    await shot(page, "17-spot-heal");

    await page.click('.nav-tab[data-view="posture_bg"]');
    await page.click('[data-tab="liquify"]');
    await page.click('[data-choice="liquify-mode"] [data-value="push"]');
    await page.locator('input[data-key="liquify.brush.radius"]').fill("15");
    await settle(page);
    before = await afterSrc();
    from = sent.length;
    await paint(page, [
      [0.35, 0.6],
      [0.5, 0.6],
      [0.6, 0.6],
    ]);
    const pushed = await committed("Liquify Push", from);
    assert(
      pushed.manualLiquify.strokes.length === 1 &&
        pushed.manualLiquify.strokes[0].points.length >= 2,
      `liquify: ${JSON.stringify(pushed.manualLiquify)}`,
    );
    await settle(page);
    assert((await afterSrc()) !== before, "the liquify push left the picture as it was");
    await shot(page, "18-liquify-push");
    await page.keyboard.press("Escape");
  });

  await step("the 1:1 loupe shows full-resolution detail and follows the minimap", async () => {
    await page.click('.nav-tab[data-view="develop"]');
    await settle(page);
    let from = sent.length;
    await page.click('[data-action="loupe"]');
    const first = await answerOf("load_loupe_1to1", from);
    assert(first.reply.ok, `load_loupe_1to1: ${first.reply.error}`);
    const v = first.reply.result;
    assert(
      v.fullWidth > 2560 && v.cropWidth === 920 && v.cropHeight === 620,
      `loupe window: ${JSON.stringify({ ...v, beforeDataUrl: 0, afterDataUrl: 0 })}`,
    );
    await page.waitForSelector('[data-testid="loupe-image"]');
    await settle(page);
    await shot(page, "19-loupe");
    from = sent.length;
    const mini = await page.locator('[data-testid="loupe-minimap"]').boundingBox();
    await page.mouse.click(mini.x + mini.width * 0.9, mini.y + mini.height * 0.9);
    const second = await answerOf("load_loupe_1to1", from);
    assert(
      second.reply.ok && second.call.args.centerX > 0.85 && second.reply.result.cropX > v.cropX,
      `minimap click: ${JSON.stringify(second.call.args)}`,
    );
    await page.waitForFunction(
      (old) => document.querySelector('[data-testid="loupe-image"]')?.getAttribute("src") !== old,
      await page
        .locator('[data-testid="loupe-image"]')
        .getAttribute("src")
        .then(() => ""),
      { timeout: 15000 },
    );
    await settle(page);
    await shot(page, "20-loupe-moved");
    await page.click('[data-action="loupe"]');
    await page.waitForSelector('[data-testid="loupe"]', { state: "detached" });
    return `window ${v.cropWidth}×${v.cropHeight} of ${v.fullWidth}×${v.fullHeight}, moved to ${second.reply.result.cropX},${second.reply.result.cropY}`;
  });

  await step("the two-up compare renders the photo with its stored edit", async () => {
    await page.click('.nav-tab[data-view="develop"]');
    const from = sent.length;
    await page.click('[data-action="mode-compare2"]');
    const { call, reply } = await answerOf("load_compare_preview", from);
    assert(reply.ok, `load_compare_preview: ${reply.error}`);
    assert(
      call.args.path === photo && call.args.maxEdge === 1200,
      `asked: ${JSON.stringify(call.args)}`,
    );
    assert(
      reply.result.hasEdits === true && reply.result.isRaw === true && reply.result.width === 3522,
      `preview: ${JSON.stringify({ ...reply.result, dataUrl: 0, exif: 0 })}`,
    );
    await page.waitForSelector('[data-testid="compare-grid"] .compare-slot.current img');
    // Four stars from the slot: stored, and the open photo's frame shows them.
    const starFrom = sent.length;
    await page.locator(".compare-slot.current .star").nth(3).click();
    const culled = await answerOf("update_photo_culling", starFrom);
    assert(
      culled.reply.ok && culled.reply.result.rating === 4 && culled.call.args.photoPath === photo,
      `update_photo_culling: ${JSON.stringify(culled.reply)}`,
    );
    await page.waitForSelector(".compare-slot.current .star.on:nth-child(4)");
    await shot(page, "21a-compare-2up");
    await page.click('[data-action="mode-compare4"]');
    await page.waitForSelector('[data-testid="compare-grid"].n4');
    await shot(page, "21b-compare-4up");
    await page.click('[data-action="mode-single"]');
    await page.waitForSelector('[data-testid="compare-grid"]', { state: "detached" });
  });

  await step("wheel zoom, split view and the inspector in Spanish and Polish", async () => {
    const fit = await page.locator('[data-testid="zoom-level"]').innerText();
    const stageBox = await page.locator(".viewport-stage").boundingBox();
    await page.mouse.move(stageBox.x + stageBox.width * 0.4, stageBox.y + stageBox.height * 0.4);
    await page.mouse.wheel(0, -300);
    await page.waitForFunction(
      (old) => document.querySelector('[data-testid="zoom-level"]')?.textContent !== old,
      fit,
    );
    const zoomed = await page.locator('[data-testid="zoom-level"]').innerText();
    assert(parseInt(zoomed) > parseInt(fit), `zoom ${fit} → ${zoomed}`);
    await shot(page, "21c-wheel-zoom");
    await page.click('[data-action="zoom-fit"]');
    await page.click('[data-action="split-vertical"]');
    await page.waitForSelector('[data-testid="split-before"]');
    await shot(page, "21-split-vertical");
    await page.click('[data-action="split-horizontal"]');
    await shot(page, "22-split-horizontal");
    await page.click('[data-action="split-horizontal"]');
    await page.click('.lang-switch [data-lang="es"]');
    await page.click('[data-tab="masks"]');
    await shot(page, "23-masks-es");
    await page.click('.lang-switch [data-lang="pl"]');
    await page.click('.nav-tab[data-view="portrait"]');
    await shot(page, "24-portrait-pl");
    await page.click('.lang-switch [data-lang="en"]');
    await page.click('.nav-tab[data-view="develop"]');
    await page.click('[data-tab="auto"]');
    await page.waitForSelector('[data-testid="ai-inspector"]');
    await shot(page, "25-ai-inspector");
    await page.click('[data-tab="manual"]');
  });

  await step("the demo photo opens from the hub with its demonstration settings", async () => {
    await page.click('.nav-tab[data-view="hub"]');
    const from = sent.length;
    await page.click('.fullview [data-action="hub-load-demo"]');
    const { reply } = await answerOf("load_demo_image", from);
    assert(reply.ok, `load_demo_image: ${reply.error}`);
    assert(
      reply.result.meta.filename === "Zavren_Studio_Calibration_Chart.png" &&
        reply.result.adjustments.exposure === 0.25 &&
        reply.result.canUndo,
      `demo frame: ${JSON.stringify(reply.result.meta)}`,
    );
    await page.waitForSelector('.nav-tab.on[data-view="develop"]');
    await settle(page);
    assert(
      await page.locator('[data-action="loupe"]').isDisabled(),
      "the loupe is offered for a photo without a file",
    );
    await shot(page, "26-demo");
    // Its timeline is empty: undo walks back to "Original", the chart without settings.
    const undoFrom = sent.length;
    await page.click('[data-action="timeline-undo"]');
    const undone = await answerOf("undo_edit", undoFrom);
    assert(
      undone.reply.ok && undone.reply.result.adjustments.exposure === 0,
      `undo_edit: ${JSON.stringify(undone.reply).slice(0, 200)}`,
    );
    await settle(page);
    assert(
      (await page.locator('input[data-key="exposure"]').inputValue()) === "0",
      "the exposure slider did not follow the undo",
    );
  });

  await step("on a 1024×680 screen every viewport tool stays within the viewport", async () => {
    await page.setViewportSize({ width: 1024, height: 680 });
    await page.click('.nav-tab[data-view="develop"]');
    await page.waitForTimeout(300);
    const view = await page.locator(".viewport").first().boundingBox();
    const cut = [];
    for (const tool of await page.locator(".viewport-toolbar button").all()) {
      const b = await tool.boundingBox();
      if (!b || b.x < view.x || b.x + b.width > view.x + view.width + 0.5)
        cut.push((await tool.getAttribute("data-action")) ?? (await tool.getAttribute("title")));
    }
    await shot(page, "27-viewport-1024");
    await page.setViewportSize({ width: 1480, height: 920 });
    assert(
      cut.length === 0,
      `tools outside the ${Math.round(view.width)}px viewport: ${cut.join(", ")}`,
    );
  });

  await step("no console error on the way", async () => {
    assert(errors.length === 0, `console errors:\n${errors.join("\n")}`);
  });
} finally {
  await context.close().catch(() => {});
  await endStudio(studio);
  rmSync(profile, { recursive: true, force: true });
  rmSync(home, { recursive: true, force: true });
}

if (summary(results, artifacts)) exitCode = 1;
process.exit(exitCode);
