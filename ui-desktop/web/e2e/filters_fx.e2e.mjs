// End-to-end: the "Filters & FX" view on a camera RAW as a photographer uses it. The CR2 opens
// and is exported bare; "sepia" is searched in Spanish and in Polish, a look previews while the
// pointer rests on it and goes again when it leaves, the sepia look is chosen at 60 % and marked
// as a favourite, two effects are added as layers and one is moved; the timeline names the steps
// in Polish, and the exports show the look and the effects against the bare export.
//
//   node e2e/filters_fx.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>
import { copyFileSync, existsSync, mkdirSync, readFileSync } from "node:fs";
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
  walkArgs,
  walkOneStudio,
} from "./harness.mjs";

const { studioExe, artifacts, fixtures } = walkArgs({
  usage: "usage: filters_fx.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>",
  folder: "filters_fx",
});
const chromiumPath = requireChromium();
const raw = fixtures ? path.join(fixtures, "raw", "canon_eos30d.cr2") : null;
skipUnless(raw && existsSync(raw), "the filters walk needs the CR2 fixture (--fixtures)");
mkdirSync(artifacts, { recursive: true });

const bridge = createBridge();
const { sent, errors, committed } = bridge;
const { results, record, step } = createSteps({
  failureContext: bridge.failureContext,
  skipOutcomes: true,
});
const { home, env } = studioHome("zavren-e2e-filters-fx-");
const photo = path.join(home, "IMG_0815.CR2");
copyFileSync(raw, photo);
const shot = shooter(artifacts);
const SEPIA = "bw_classic_sepia";

// Waits until `test` holds.
async function poll(test, what, timeout = 60000) {
  const deadline = Date.now() + timeout;
  while (!test()) {
    if (Date.now() > deadline) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 50));
  }
}

// A preview without a step, of the settings with the look `id` (null: no look), since `from`.
const livePreviewOf = (id, from) =>
  poll(
    () =>
      sent
        .slice(from)
        .some(
          (m) =>
            m.cmd === "apply_preview_adjustments" &&
            !m.args.commitLabel &&
            m.args.adjustments.filtersFx.filter.filterId === id,
        ),
    `a preview of ${id}`,
  );

// The pixels of JPEG files at 160 pixels wide, decoded in the page.
const pixelsOf = (page, files) =>
  page.evaluate(
    async (urls) => {
      const out = [];
      for (const src of urls) {
        const img = new Image();
        img.src = src;
        await img.decode();
        const w = 160;
        const h = Math.round((w * img.naturalHeight) / img.naturalWidth);
        const c = document.createElement("canvas");
        c.width = w;
        c.height = h;
        const g = c.getContext("2d");
        g.drawImage(img, 0, 0, w, h);
        out.push({ w, h, data: Array.from(g.getImageData(0, 0, w, h).data) });
      }
      return out;
    },
    files.map((f) => `data:image/jpeg;base64,${readFileSync(f).toString("base64")}`),
  );

const meanColour = ({ data }) => {
  const sum = [0, 0, 0];
  for (let i = 0; i < data.length; i += 4) for (let k = 0; k < 3; k++) sum[k] += data[i + k];
  return sum.map((s) => s / (data.length / 4));
};

// The mean difference of two pictures per channel in levels, inside the box of fractions
// [x0, y0, x1, y1] (the whole picture by default).
function difference(a, b, box = [0, 0, 1, 1]) {
  const [x0, y0, x1, y1] = [
    Math.floor(box[0] * a.w),
    Math.floor(box[1] * a.h),
    Math.ceil(box[2] * a.w),
    Math.ceil(box[3] * a.h),
  ];
  let sum = 0;
  let n = 0;
  for (let y = y0; y < y1; y++)
    for (let x = x0; x < x1; x++) {
      const i = (y * a.w + x) * 4;
      for (let k = 0; k < 3; k++) sum += Math.abs(a.data[i + k] - b.data[i + k]);
      n += 3;
    }
  return sum / Math.max(1, n);
}

async function exportJpeg(page, file) {
  const from = sent.length;
  await page.click('[data-action="export"]');
  await page.waitForSelector('[data-testid="export-dialog"]');
  await page.selectOption('[data-testid="export-dialog"] select[name="format"]', "jpg");
  await page.selectOption('[data-testid="export-dialog"] select[name="iccProfile"]', "srgb");
  await page.click('[data-action="run-export"]');
  const field = page.locator('[data-testid="path-field"] input[name="path"]');
  await field.waitFor({ timeout: 15000 });
  await field.fill(file);
  await field.press("Enter");
  const { call, reply } = await bridge.callAndReply("export_current_photo", from, 180000);
  assert(reply.ok, `export_current_photo: ${reply.error}`);
  await page.waitForSelector('[data-testid="export-result"]');
  await page.keyboard.press("Escape");
  assert(existsSync(file), `no file at ${file}`);
  return call.args.adjustments;
}

async function search(page, text) {
  await page.fill('[data-testid="looks-search"]', text);
  await page.waitForSelector(`[data-look="${SEPIA}"]`);
}

async function language(page, code) {
  await page.click(`.lang-switch [data-lang="${code}"]`);
  await page.waitForSelector(`.lang-switch [data-lang="${code}"].on`);
}

// Moves a range input to `value` as a drag that ends there does: input events, then change.
async function slide(page, selector, value) {
  await page.locator(selector).evaluate((el, v) => {
    el.value = String(v);
    el.dispatchEvent(new Event("input", { bubbles: true }));
    el.dispatchEvent(new Event("change", { bubbles: true }));
  }, value);
}

// The panel's content fits its width: nothing is cut off at the right.
async function fitsPanel(page) {
  const over = await page
    .locator('[data-testid="looks-panel"] .looks-body')
    .evaluate((el) => el.scrollWidth - el.clientWidth);
  assert(over <= 1, `the panel's content is ${over} px wider than the panel`);
}

const walk = { studioExe, env, home, chromiumPath, bridge, results, record };
await walkOneStudio(walk, async (page) => {
  await dropPhoto(page, bridge, photo);
  const bare = path.join(home, "bare.jpg");
  const lookOnly = path.join(home, "sepia.jpg");
  const withEffects = path.join(home, "sepia_fx.jpg");
  let catalogue = null;
  const sepiaEntry = () => catalogue.filters.find((l) => l.id === SEPIA);

  await step("the CR2 is exported bare", async () => {
    await exportJpeg(page, bare);
  });

  await step("the view lists the catalogue once, with thumbnails of the photo", async () => {
    const from = sent.length;
    await page.click('.nav-tab[data-view="filters_fx"]');
    const { reply } = await bridge.callAndReply("filters_fx_list_catalog", from);
    assert(reply.ok && reply.result.filters.length > 100, `catalog: ${reply.error}`);
    catalogue = reply.result;
    await page.waitForSelector('[data-testid="looks-panel"] .looks-group');
    await page.waitForSelector('.look-tile img[src^="data:"]', { timeout: 120000 });
    await fitsPanel(page);
    await shot(page, "01-catalogue");
  });

  await step("sepia is found in Spanish and in Polish", async () => {
    const found = [];
    for (const code of ["es", "pl"]) {
      await language(page, code);
      await search(page, "sepia");
      const name = await page.locator(`[data-look="${SEPIA}"] .look-name`).innerText();
      assert(name === sepiaEntry().name[code], `${code}: the tile reads ${name}`);
      found.push(name);
      await shot(page, `02-sepia-${code}`);
    }
    return found.join(" / ");
  });

  await step("resting on a look previews it; leaving puts the photo back", async () => {
    const other = await page
      .locator(`.looks-grid [data-look]:not([data-look="${SEPIA}"])`)
      .first()
      .getAttribute("data-look");
    const from = sent.length;
    await page.hover(`[data-look="${other}"]`);
    await livePreviewOf(other, from);
    await settle(page);
    await shot(page, "03-hover-preview");
    const left = sent.length;
    await page.mouse.move(5, 400);
    await livePreviewOf(null, left);
    const steps = sent
      .slice(from)
      .filter((m) => m.cmd === "apply_preview_adjustments" && m.args.commitLabel);
    assert(steps.length === 0, "the preview made a step");
    await settle(page);
    return other;
  });

  await step("sepia at 60 % is a step the timeline names in Polish", async () => {
    let from = sent.length;
    await page.click(`[data-look="${SEPIA}"]`);
    await committed("Look: Classic Sepia", from, 90000);
    await page.mouse.move(5, 400);
    await page.waitForSelector(`[data-look="${SEPIA}"].active`);
    await expectDeclaredSliders(page, "ActiveFilterState", "filtersFx.filter.");
    from = sent.length;
    await slide(page, '[data-key="filtersFx.filter.intensity"]', 60);
    const adjustments = await committed("Look: Classic Sepia 60", from, 90000);
    const look = adjustments.filtersFx.filter;
    assert(look.filterId === SEPIA && look.intensity === 60, `look ${JSON.stringify(look)}`);
    const expected = `Filtr: ${sepiaEntry().name.pl} 60`;
    await page.waitForFunction(
      (text) => document.querySelector('[data-testid="timeline"]')?.innerText.includes(text),
      expected,
      { timeout: 30000 },
    );
    await settle(page);
    await shot(page, "04-sepia-60");
    return expected;
  });

  await step("the look is kept as a favourite", async () => {
    await page.click(`[data-look="${SEPIA}"] [data-action="favorite"]`);
    await page.fill('[data-testid="looks-search"]', "");
    await page.click('.looks-cats [data-category="favorites"]');
    const ids = await page
      .locator(".looks-grid [data-look]")
      .evaluateAll((els) => els.map((e) => e.getAttribute("data-look")));
    assert(JSON.stringify(ids) === JSON.stringify([SEPIA]), `favourites show ${ids}`);
    const stored = await page.evaluate(() => localStorage.getItem("zavren.filtersFx.favorites"));
    assert(stored === JSON.stringify([SEPIA]), `stored ${stored}`);
    await shot(page, "05-favourites");
    await page.click('.looks-cats [data-category="all"]');
  });

  await step("the look-only export shows the sepia look", async () => {
    await exportJpeg(page, lookOnly);
    const [a, b] = await pixelsOf(page, [bare, lookOnly]);
    const [r, g, bl] = meanColour(b);
    const d = difference(a, b);
    assert(r > g && g > bl && r - bl > 8, `sepia export mean ${r} ${g} ${bl}`);
    assert(d > 4, `the sepia export differs from the bare one by ${d.toFixed(2)} levels`);
    return `mean ${[r, g, bl].map(Math.round).join(", ")}, ${d.toFixed(1)} levels from bare`;
  });

  const effects = () => catalogue?.effects ?? [];
  let added = [];

  await step("two effects are added as layers and one is moved", async () => {
    await page.click('.tabs [data-tab="effects"]');
    await page.waitForSelector('[data-testid="fx-stack"]');
    if (effects().length < 2) {
      await shot(page, "06-effects-empty");
      return { skip: "the catalogue lists no effects in this build" };
    }
    // Two placed effects of different categories.
    const placed = effects().filter((e) => e.hasPosition);
    const first = placed[0] ?? effects()[0];
    const second =
      placed.find((e) => e.category !== first.category) ?? effects().find((e) => e.id !== first.id);
    added = [first, second];
    for (const fx of added) {
      const from = sent.length;
      await page.fill('[data-testid="looks-search"]', fx.name.pl);
      // The grid narrows to the search before the click: a tile clicked while the grid is
      // laid out again can move from under the pointer.
      await page.waitForFunction(
        ([id, count]) => {
          const tiles = [...document.querySelectorAll(".looks-grid [data-effect]")];
          return tiles.length < count && tiles.some((t) => t.dataset.effect === id);
        },
        [fx.id, effects().length],
        { timeout: 30000 },
      );
      await page.click(`[data-effect="${fx.id}"]`);
      await committed(`Add Effect: ${fx.name.en}`, from, 90000);
    }
    await page.fill('[data-testid="looks-search"]', "");
    const from = sent.length;
    await page.click(`[data-effect-id="${second.id}"] [data-action="layer-up"]`);
    const adjustments = await committed(`Move Effect Up: ${second.name.en}`, from, 90000);
    const order = adjustments.filtersFx.effects.map((l) => l.effectId);
    assert(
      JSON.stringify(order) === JSON.stringify([second.id, first.id]),
      `layers in order ${order}`,
    );
    await page.waitForSelector(`.fx-layer:first-child[data-effect-id="${second.id}"]`);
    await page.click(`[data-effect-id="${first.id}"] [data-action="select-layer"]`);
    await page.waitForSelector('[data-testid="fx-layer-controls"]');
    const tuned = await expectDeclaredSliders(
      page,
      "ActiveEffectLayer",
      "filtersFx.effect.",
      1,
      true,
    );
    assert(tuned.includes("intensity") && tuned.includes("warmth"), `effect sliders: ${tuned}`);
    await fitsPanel(page);
    await settle(page);
    await shot(page, "06-effects");
    return order.join(" over ");
  });

  await step("the export with the effects shows them over the look", async () => {
    if (added.length < 2) return { skip: "no effects were added" };
    const adjustments = await exportJpeg(page, withEffects);
    const [a, b, c] = await pixelsOf(page, [bare, lookOnly, withEffects]);
    const [r, g, bl] = meanColour(c);
    assert(r > g && g > bl, `the look is gone from the export: mean ${r} ${g} ${bl}`);
    const whole = difference(b, c);
    assert(whole > 1, `the effects change the export by ${whole.toFixed(2)} levels`);
    const around = adjustments.filtersFx.effects.map((l) => {
      const box = [l.posX - 0.15, l.posY - 0.15, l.posX + 0.15, l.posY + 0.15].map((v) =>
        Math.min(1, Math.max(0, v)),
      );
      return difference(b, c, box);
    });
    assert(
      around.some((d) => d > 2),
      `around the effects the export changes by ${around.map((d) => d.toFixed(1))} levels`,
    );
    const fromBare = difference(a, c);
    return `${fromBare.toFixed(1)} levels from bare, ${whole.toFixed(1)} from the look alone, around the effects ${around.map((d) => d.toFixed(1)).join(" / ")}`;
  });

  await step("no console errors", async () => {
    assert(errors.length === 0, `console errors:\n${errors.join("\n")}`);
  });
});
