// End-to-end: the "Layers & Brush" view over the real studio. A photo is opened; an adjustment
// layer and a gradient are added, reordered by dragging, blended and faded; a selection is drawn
// and a smart-brush stroke painted; the project is saved and opened again; the photo is exported
// as JPEG (the layers must be in its pixels) and as PSD, and the PSD is imported. Every answer's
// layer state is checked against the rows the panel shows and its frame against the picture.
//
//   node e2e/layers.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>
import { copyFileSync, existsSync, mkdirSync, readFileSync, rmSync, statSync } from "node:fs";
import path from "node:path";
import {
  assert,
  createBridge,
  createSteps,
  dropFile,
  expectDeclaredSliders,
  generatedSliders,
  requireChromium,
  settle as settleFor,
  shooter,
  shownPictureKey,
  skipUnless,
  startStudio as start,
  stopStudio,
  studioHome,
  summary,
  walkArgs,
} from "./harness.mjs";

const { studioExe, artifacts, fixtures } = walkArgs({
  usage: "usage: layers.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>",
  folder: "layers",
});
const chromiumPath = requireChromium();
const source = fixtures ? path.join(fixtures, "photos", "forest_path_2560x1600.jpg") : null;
skipUnless(source && existsSync(source), "the layers walk needs the photo fixtures (--fixtures)");
mkdirSync(artifacts, { recursive: true });

const bridge = createBridge();
const { sent, received, errors } = bridge;
const { results, step } = createSteps({ failureContext: bridge.failureContext });

// ---- a home folder of its own, with the photo copied there -----------------------------------
const { home, env } = studioHome("zavren-e2e-layers-");
const work = path.join(home, "work");
mkdirSync(work);
const photo = path.join(work, "forest_path.jpg");
copyFileSync(source, photo);

const shot = shooter(artifacts);
const startStudio = () => start({ studioExe, env, chromiumPath, bridge });

// The answer to the first `cmd` sent since `from`; it must be a success.
async function answerOf(cmd, from, timeout = 90000) {
  const { call, reply } = await bridge.callAndReply(cmd, from, timeout);
  assert(reply.ok, `${cmd}: ${reply.error}`);
  return { call, result: reply.result };
}

const settle = (page) => settleFor(page, 250);

// The layer state answered by a command agrees with the panel: the rows (top layer first), the
// active row, and, when the answer carries a frame, the picture shown.
async function matchesPanel(page, state) {
  const expected = [...state.layers].reverse().map((l) => l.name);
  await page.waitForFunction(
    (names) =>
      JSON.stringify(
        [...document.querySelectorAll('[data-testid="layer-stack"] .layer-row')].map((r) =>
          r.getAttribute("data-name"),
        ),
      ) === JSON.stringify(names),
    expected,
    { timeout: 15000 },
  );
  if (state.activeLayerId)
    await page.waitForSelector(`.layer-row.on[data-layer="${state.activeLayerId}"]`, {
      timeout: 15000,
    });
  if (state.renderedFrame) {
    await page.waitForFunction(
      (key) => document.querySelector('[data-testid="preview-after"]')?.dataset.pictureKey === key,
      shownPictureKey(state.renderedFrame),
      { timeout: 15000 },
    );
  }
}

// Mean colour of a picture (data URL) over a 64-pixel-wide copy, per channel, and the copy.
async function sample(page, url) {
  return page.evaluate(async (src) => {
    const pic = new Image();
    pic.src = src;
    await pic.decode();
    const c = document.createElement("canvas");
    c.width = 64;
    c.height = Math.max(1, Math.round((64 * pic.naturalHeight) / pic.naturalWidth));
    const g = c.getContext("2d");
    g.drawImage(pic, 0, 0, c.width, c.height);
    const d = [...g.getImageData(0, 0, c.width, c.height).data];
    const mean = [0, 0, 0];
    for (let i = 0; i < d.length; i += 4) for (let k = 0; k < 3; k++) mean[k] += d[i + k];
    return {
      width: pic.naturalWidth,
      height: pic.naturalHeight,
      mean: mean.map((v) => v / (d.length / 4)),
      pixels: d,
    };
  }, url);
}

// Mean absolute difference of two samples of the same size, over every channel.
function distance(a, b) {
  let sum = 0;
  let n = 0;
  for (let i = 0; i < Math.min(a.pixels.length, b.pixels.length); i += 4) {
    for (let k = 0; k < 3; k++) sum += Math.abs(a.pixels[i + k] - b.pixels[i + k]);
    n += 3;
  }
  return sum / Math.max(1, n);
}

const shown = (page) => page.locator('[data-testid="preview-after"]').getAttribute("src");

// Answers the typed-path field that stands in for the file chooser.
async function answerPath(page, file) {
  const field = page.locator('[data-testid="path-field"] input[name="path"]');
  await field.waitFor({ timeout: 15000 });
  await field.fill(file);
  await field.press("Enter");
}

// Drags from one photo fraction to another over the view's canvas.
async function dragOnPhoto(page, from, to) {
  const box = await page.locator('[data-testid="layer-canvas"]').boundingBox();
  await page.mouse.move(box.x + box.width * from[0], box.y + box.height * from[1]);
  await page.mouse.down();
  await page.mouse.move(box.x + box.width * to[0], box.y + box.height * to[1], { steps: 12 });
  await page.mouse.up();
}

let run = null;
let saved = null;
let savedFrame = null;
try {
  await step("the photo opens and the Layers & Brush view shows its background", async () => {
    run = await startStudio();
    const { page } = run;
    const from = sent.length;
    await dropFile(page, photo);
    await answerOf("open_image_file", from);
    await page.waitForSelector('[data-testid="preview-after"]');
    await settle(page);
    await page.click('[data-view="layers"]');
    await page.click('[data-tab="layers"]');
    const { result } = await answerOf("layers_get_state", from);
    assert(
      result.layers.length === 1 && result.layers[0].name === "Background",
      `layers: ${JSON.stringify(result.layers.map((l) => l.name))}`,
    );
    await matchesPanel(page, result);
    return `${result.width}×${result.height}`;
  });

  await step(
    "an adjustment layer and a gradient are added, dragged, blended and faded",
    async () => {
      const { page } = run;
      let from = sent.length;
      await page.click('[data-add="adjustment"]');
      let { result } = await answerOf("layers_add", from);
      assert(
        result.layers.at(-1).kind.type === "adjustment" && result.renderedFrame,
        "the adjustment layer or its frame is missing",
      );
      await matchesPanel(page, result);
      from = sent.length;
      await page.click('[data-add="gradient"]');
      ({ result } = await answerOf("layers_add", from));
      assert(result.layers.at(-1).name === "Gradient Overlay", "the gradient is not on top");
      await matchesPanel(page, result);

      // The gradient (top row) dropped on the adjustment layer's row takes its place.
      const gradient = result.layers.at(-1).id;
      from = sent.length;
      await page
        .locator(`.layer-row[data-layer="${gradient}"]`)
        .dragTo(page.locator('.layer-row[data-name="Adjustment Layer"]'));
      ({ result } = await answerOf("layers_move", from));
      assert(
        JSON.stringify(result.layers.map((l) => l.name)) ===
          JSON.stringify(["Background", "Gradient Overlay", "Adjustment Layer"]),
        `order: ${result.layers.map((l) => l.name)}`,
      );
      await matchesPanel(page, result);

      // A click makes a row the active layer.
      from = sent.length;
      await page.click('.layer-row[data-name="Adjustment Layer"] .layer-name');
      ({ result } = await answerOf("layers_select", from));
      assert(
        result.activeLayerId === result.layers[2].id && !result.renderedFrame,
        "the adjustment layer did not become active",
      );
      await matchesPanel(page, result);
      from = sent.length;
      await page.click(`.layer-row[data-layer="${gradient}"] .layer-name`);
      ({ result } = await answerOf("layers_select", from));
      assert(result.activeLayerId === gradient, "the gradient did not become active");
      await matchesPanel(page, result);
      from = sent.length;
      await page.selectOption('[data-testid="blend-mode"]', "multiply");
      ({ result } = await answerOf("layers_update", from));
      assert(
        result.layers.find((l) => l.id === gradient).blendMode === "multiply",
        "the blend mode did not change",
      );
      await matchesPanel(page, result);
      from = sent.length;
      await page.locator('input[data-key="layer.opacity"]').fill("60");
      ({ result } = await answerOf("layers_update", from));
      assert(
        result.layers.find((l) => l.id === gradient).opacity === 60,
        "the opacity did not change",
      );
      await matchesPanel(page, result);
      // The adjustment layer's own settings.
      from = sent.length;
      await page.click('.layer-row[data-name="Adjustment Layer"] .layer-name');
      await answerOf("layers_select", from);
      from = sent.length;
      // The layer's sliders follow their records' tables.
      const shown = [
        ...(await expectDeclaredSliders(page, "LayerSummaryDto", "layer.")),
        ...(await expectDeclaredSliders(page, "AdjustmentLayerParams", "layer.adj.")),
      ];
      assert(shown.includes("opacity") && shown.includes("exposure"), `sliders: ${shown}`);
      await page.locator('input[data-key="layer.adj.exposure"]').fill("0.8");
      ({ result } = await answerOf("layers_update", from));
      const adjustment = result.layers.find((l) => l.name === "Adjustment Layer");
      assert(
        adjustment.kind.params.exposure === 0.8 && adjustment.kind.params.contrast === 12,
        `params ${JSON.stringify(adjustment.kind.params)}`,
      );
      await matchesPanel(page, result);
      await settle(page);
      await shot(page, "01-layers");
      return result.layers.map((l) => `${l.name} ${l.blendMode} ${l.opacity}`).join(", ");
    },
  );

  await step("a rectangle selection is drawn on the photo", async () => {
    const { page } = run;
    await page.click('[data-tab="select"]');
    await page.click('[data-tool="sel_wand"]');
    await expectDeclaredSliders(page, "SelectionGeometryMagicWand", "smart.wand.");
    await shot(page, "02a-wand");
    await page.click('[data-tool="sel_rect"]');
    const from = sent.length;
    await dragOnPhoto(page, [0.2, 0.2], [0.6, 0.7]);
    const { call, result } = await answerOf("selection_apply", from);
    assert(
      call.args.geom.type === "rect" && call.args.op === "replace",
      `sent ${JSON.stringify(call.args)}`,
    );
    assert(
      result.selectionCoveragePct > 15 && result.selectionCoveragePct < 25,
      `coverage ${result.selectionCoveragePct}`,
    );
    await page.waitForFunction(
      (pct) =>
        document.querySelector('[data-testid="selection-coverage"]')?.textContent ===
        `${pct.toFixed(1)}%`,
      result.selectionCoveragePct,
    );
    await settle(page);
    await shot(page, "02-selection");
    return `${result.selectionCoveragePct.toFixed(1)} %`;
  });

  await step("a smart-brush stroke is painted and listed", async () => {
    const { page } = run;
    await page.click('[data-tab="brush"]');
    await page.click('[data-effect="exposure_paint"]');
    const percent = { radius: 100, hardness: 100 };
    const brush = await expectDeclaredSliders(page, "UniversalBrushStroke", "smart.", percent);
    assert(brush.includes("radius"), `brush sliders: ${brush}`);
    // A double click on a setting's label puts it back where the brush starts, not at 0.
    const size = page.locator('input[data-key="smart.radius"]');
    const chosen = await size.inputValue();
    await size.fill("20");
    await page.locator('.slider-row label[for="sl-smart.radius"]').dblclick();
    const start = generatedSliders("UniversalBrushStroke").radius.default * 100;
    await page.waitForFunction(
      (want) => Number(document.querySelector('input[data-key="smart.radius"]')?.value) === want,
      start,
    );
    await size.fill(chosen);
    await page.waitForSelector('[data-testid="layer-canvas"][data-tool="smart_brush"]');
    const from = sent.length;
    await dragOnPhoto(page, [0.3, 0.4], [0.7, 0.45]);
    const { call, result } = await answerOf("brush_add_stroke", from);
    assert(
      /^ub-\d+-\d+$/.test(call.args.stroke.id) && call.args.stroke.effect === "exposure_paint",
      `stroke ${JSON.stringify(call.args.stroke).slice(0, 200)}`,
    );
    assert(
      result.brushStrokes.length === 1 && result.renderedFrame,
      "the stroke is not in the answer",
    );
    await page.waitForSelector(
      `[data-testid="stroke-list"] [data-stroke="${call.args.stroke.id}"]`,
    );
    await page.waitForFunction(
      (key) => document.querySelector('[data-testid="preview-after"]')?.dataset.pictureKey === key,
      shownPictureKey(result.renderedFrame),
    );
    await settle(page);
    await shot(page, "03-brush");
    // The selection's marking leaves the picture before the project is saved.
    await page.click('[data-tab="select"]');
    const cleared = sent.length;
    await page.click('[data-action="deselect"]');
    const { result: after } = await answerOf("selection_modify", cleared);
    assert(
      after.selectionCoveragePct === 0 && !after.showSelectionOverlay,
      "the selection was not cleared",
    );
    await settle(page);
    return `${result.brushStrokes.length} stroke`;
  });

  await step("the project is saved and opened again with the same layers and picture", async () => {
    const { page } = run;
    await page.click('[data-tab="layers"]');
    saved = received
      .filter((m) => m.ok && m.result && Array.isArray(m.result.layers))
      .at(-1).result;
    savedFrame = await sample(page, await shown(page));
    const file = path.join(work, "family.zavren");
    let from = sent.length;
    await page.click('[data-file="save-project"]');
    await answerPath(page, file);
    const { result: bytes } = await answerOf("layers_save_zavren", from);
    assert(
      bytes === statSync(file).size,
      `answered ${bytes} bytes, the file has ${statSync(file).size}`,
    );
    await page.waitForSelector('[data-testid="file-written"]');

    from = sent.length;
    await page.click('[data-file="open-project"]');
    await answerPath(page, file);
    const { result } = await answerOf("layers_load_zavren", from);
    const summary = (s) =>
      JSON.stringify(
        s.layers.map((l) => [l.name, l.kind.type, l.blendMode, l.opacity, l.visible, l.hasMask]),
      );
    assert(
      summary(result) === summary(saved),
      `saved ${summary(saved)}\nopened ${summary(result)}`,
    );
    assert(
      result.activeLayerId === saved.activeLayerId && result.width === saved.width,
      "the active layer or the size differs",
    );
    await matchesPanel(page, result);
    await settle(page);
    const reopened = await sample(page, result.renderedFrame.afterDataUrl);
    const d = distance(reopened, savedFrame);
    assert(d < 4, `the reopened picture differs from the saved one by ${d.toFixed(2)}`);
    await shot(page, "04-reopened");
    return `${result.layers.length} layers, picture within ${d.toFixed(2)}`;
  });

  await step("the JPEG export of the photo carries the layers", async () => {
    const { page } = run;
    const file = path.join(work, "export.jpg");
    const from = sent.length;
    await page.click('[data-action="export"]');
    await page.click('[data-action="run-export"]');
    await answerPath(page, file);
    await answerOf("export_current_photo", from, 120000);
    await page.waitForSelector('[data-testid="export-result"]');
    const exported = await sample(
      page,
      `data:image/jpeg;base64,${readFileSync(file).toString("base64")}`,
    );
    const plain = await sample(
      page,
      `data:image/jpeg;base64,${readFileSync(photo).toString("base64")}`,
    );
    const toLayers = distance(exported, savedFrame);
    const toPhoto = distance(exported, plain);
    await page.keyboard.press("Escape");
    assert(toLayers < 6, `the export differs from the layered picture by ${toLayers.toFixed(2)}`);
    assert(
      toPhoto > toLayers * 4 && toPhoto > 3,
      `the export is as close to the bare photo (${toPhoto.toFixed(2)}) as to the layered picture (${toLayers.toFixed(2)})`,
    );
    return `${exported.width}×${exported.height}: ${toLayers.toFixed(2)} from the layered picture, ${toPhoto.toFixed(2)} from the bare photo`;
  });

  await step("the PSD export reads back as one merged background", async () => {
    const { page } = run;
    await settle(page);
    const file = path.join(work, "family.psd");
    let from = sent.length;
    await page.click('[data-file="export-psd"]');
    await answerPath(page, file);
    const { result: bytes } = await answerOf("layers_export_psd", from);
    assert(
      bytes === statSync(file).size,
      `answered ${bytes} bytes, the file has ${statSync(file).size}`,
    );
    from = sent.length;
    await page.click('[data-file="import-psd"]');
    await answerPath(page, file);
    const { result } = await answerOf("layers_import_psd", from);
    assert(
      result.layers.length === 1 && result.layers[0].name === "Background",
      `layers ${result.layers.map((l) => l.name)}`,
    );
    assert(
      result.width === saved.width && result.height === saved.height,
      `PSD ${result.width}×${result.height}, document ${saved.width}×${saved.height}`,
    );
    await matchesPanel(page, result);
    await settle(page);
    const merged = await sample(page, result.renderedFrame.afterDataUrl);
    const d = distance(merged, savedFrame);
    assert(d < 8, `the imported picture differs from the layered one by ${d.toFixed(2)}`);
    await shot(page, "05-psd-imported");
    return `${bytes} bytes; merged picture within ${d.toFixed(2)}`;
  });

  await step("no console error on the way", async () => {
    assert(errors.length === 0, `console errors:\n${errors.join("\n")}`);
  });
} finally {
  await stopStudio(run).catch(() => {});
  rmSync(home, { recursive: true, force: true });
}

process.exit(summary(results, artifacts));
