// End-to-end: the panels in the photographer's language. The title bar keeps to one line at
// 1600 px and narrower in English, Spanish and Polish; the HSL mixer names its colours; the lens
// panel finds and chooses a camera body; the smart brush shows its effects' names, saves a preset
// of its own and lists it; the timeline names a brush step in the shown language; the Select tab
// selects all, contracts and shows or hides its overlay; the gen tab says that its variations are
// procedural without the diffusion runtime. Screenshots of each step go to the artifacts folder.
//
//   node e2e/panels.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>
import { copyFileSync, existsSync, mkdirSync, rmSync } from "node:fs";
import path from "node:path";
import {
  assert,
  createBridge,
  createSteps,
  dropPhoto,
  requireChromium,
  settle as settleFor,
  skipUnless,
  startStudio as start,
  stopStudio,
  studioHome,
  summary,
  walkArgs,
} from "./harness.mjs";

const { studioExe, artifacts, fixtures } = walkArgs({
  usage: "usage: panels.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>",
  folder: "panels",
});
const chromiumPath = requireChromium();
const source = fixtures ? path.join(fixtures, "photos", "forest_path_2560x1600.jpg") : null;
skipUnless(source && existsSync(source), "the panels walk needs the photo fixtures (--fixtures)");
mkdirSync(artifacts, { recursive: true });

const bridge = createBridge();
const { sent, errors } = bridge;
const { results, step } = createSteps({ failureContext: bridge.failureContext });

const { home, env } = studioHome("zavren-e2e-panels-");
const work = path.join(home, "work");
mkdirSync(work);
const photo = path.join(work, "forest_path.jpg");
copyFileSync(source, photo);

const settle = (page) => settleFor(page, 250);
const LANGS = ["en", "es", "pl"];

async function answerOf(cmd, from, timeout = 90000) {
  const { call, reply } = await bridge.callAndReply(cmd, from, timeout);
  assert(reply.ok, `${cmd}: ${reply.error}`);
  return { call, result: reply.result };
}

async function language(page, lang) {
  await page.click(`.lang-switch [data-lang="${lang}"]`);
  await page.waitForSelector(`.lang-switch [data-lang="${lang}"].on`);
}

// What of the title bar breaks its single line: a text that wraps onto a second line, a control
// that sticks out of the bar, or a bar that overflows sideways.
function titleBarFaults(page) {
  return page.evaluate(() => {
    const bar = document.querySelector(".titlebar");
    const box = bar.getBoundingClientRect();
    const faults = [];
    if (bar.scrollWidth > bar.clientWidth + 1)
      faults.push(`the bar overflows by ${bar.scrollWidth - bar.clientWidth}px`);
    const walker = document.createTreeWalker(bar, NodeFilter.SHOW_TEXT);
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      if (!node.textContent.trim()) continue;
      const range = document.createRange();
      range.selectNodeContents(node);
      const rects = [...range.getClientRects()].filter((r) => r.width > 0);
      if (rects.length === 0) continue; // hidden
      const tops = new Set(rects.map((r) => Math.round(r.top)));
      if (tops.size > 1) faults.push(`"${node.textContent.trim()}" wraps onto ${tops.size} lines`);
      // A text cut off by its box without an ellipsis reads as another word.
      const clip = node.parentElement.closest(".brand, button") ?? bar;
      const within = clip.getBoundingClientRect();
      const cut = getComputedStyle(node.parentElement).textOverflow === "ellipsis";
      for (const r of rects)
        if (r.bottom > box.bottom + 0.5 || r.top < box.top - 0.5 || r.right > box.right + 0.5)
          faults.push(`"${node.textContent.trim()}" lies outside the bar`);
        else if (!cut && r.right > within.right + 0.5)
          faults.push(`"${node.textContent.trim()}" is cut off`);
    }
    for (const el of bar.querySelectorAll("button")) {
      const r = el.getBoundingClientRect();
      if (r.width > 0 && (r.right > box.right + 0.5 || r.bottom > box.bottom + 0.5))
        faults.push(
          `a button (${el.textContent.trim() || el.getAttribute("aria-label")}) lies outside the bar`,
        );
    }
    return faults;
  });
}

let run = null;
try {
  await step(
    "the title bar keeps to one line in every language, at 1600 px and narrower",
    async () => {
      run = await start({ studioExe, env, chromiumPath, bridge });
      const { page } = run;
      await dropPhoto(page, bridge, photo);
      const seen = [];
      for (const width of [1600, 1280, 1024, 900]) {
        await page.setViewportSize({ width, height: 900 });
        for (const lang of LANGS) {
          await language(page, lang);
          await page.waitForTimeout(100);
          const faults = await titleBarFaults(page);
          assert(faults.length === 0, `${lang} at ${width}px: ${faults.join("; ")}`);
          if (width === 1600 || lang === "pl")
            await page.locator(".titlebar").screenshot({
              path: path.join(artifacts, `01-titlebar-${width}-${lang}.png`),
            });
        }
        seen.push(width);
      }
      await page.setViewportSize({ width: 1600, height: 900 });
      await language(page, "en");
      return `one line at ${seen.join(", ")} px`;
    },
  );

  await step("the HSL mixer names each colour band in the shown language", async () => {
    const { page } = run;
    await page.click('[data-view="develop"]');
    await page.click('[data-tab="manual"]');
    const names = {
      en: ["Red", "Aqua", "Magenta"],
      es: ["Rojo", "Aguamarina", "Magenta"],
      pl: ["Czerwony", "Akwamaryna", "Magenta"],
    };
    for (const lang of LANGS) {
      await language(page, lang);
      const shown = await page.$$eval('[data-testid="hsl-mixer"] .hsl-row .band-name', (els) =>
        els.map((e) => e.textContent),
      );
      assert(shown.length === 8, `${shown.length} band names`);
      const want = names[lang];
      assert(
        shown[0] === want[0] && shown[4] === want[1] && shown[7] === want[2],
        `${lang}: ${shown.join(", ")}`,
      );
      await page.locator('[data-section="hsl_mixer"]').scrollIntoViewIfNeeded();
      await page.locator('[data-section="hsl_mixer"]').screenshot({
        path: path.join(artifacts, `02-hsl-${lang}.png`),
      });
    }
    await language(page, "en");
    return "eight named bands in en, es and pl";
  });

  await step(
    "the lens panel finds a camera body and stores it as the profile's camera",
    async () => {
      const { page } = run;
      const section = page.locator('[data-section="optics_profile"]');
      await section.scrollIntoViewIfNeeded();
      if (await section.evaluate((s) => s.classList.contains("closed")))
        await section.locator(".section-head").click();
      await page.fill('[data-testid="camera-query"]', "canon 5d");
      let from = sent.length;
      await page.press('[data-testid="camera-query"]', "Enter");
      const { call, result } = await answerOf("optics_search_cameras", from);
      assert(call.args.query === "canon 5d" && call.args.maker === null, JSON.stringify(call.args));
      assert(result.length > 0, "no camera found for canon 5d");
      await page.waitForSelector('[data-testid="camera-list"] .lens-item');
      const first = result[0];
      from = sent.length;
      await page.click(`[data-testid="camera-list"] [data-camera="${first.id}"]`);
      const adjustments = await bridge.committed(`Camera: ${first.model}`, from);
      assert(
        adjustments.opticsProfile.selectedCameraId === first.id,
        `stored ${adjustments.opticsProfile.selectedCameraId}`,
      );
      await page.waitForFunction(
        (text) =>
          document.querySelector('[data-testid="selected-camera"]')?.textContent.includes(text),
        first.model,
      );
      // No match says so.
      await page.fill('[data-testid="camera-query"]', "no such camera zzz");
      from = sent.length;
      await page.click('[data-action="camera-search"]');
      const none = await answerOf("optics_search_cameras", from);
      assert(none.result.length === 0, `${none.result.length} cameras for nonsense`);
      await language(page, "pl");
      await settle(page);
      await section.screenshot({ path: path.join(artifacts, "03-camera-search-pl.png") });
      await language(page, "en");
      return `${result.length} bodies; chose ${first.maker} ${first.model}`;
    },
  );

  await step(
    "the smart brush shows its effects' names in Spanish and Polish and finds them",
    async () => {
      const { page } = run;
      await page.click('[data-view="layers"]');
      await page.click('[data-tab="brush"]');
      await page.waitForSelector('[data-testid="brush-catalog"] [data-effect="de_shine_glare"]');
      const nameOf = (effect) =>
        page.textContent(`[data-testid="brush-catalog"] [data-effect="${effect}"] .name`);
      const want = {
        en: "Remove Shine",
        es: "Quitar brillos",
        pl: "Usuń połysk",
      };
      for (const lang of LANGS) {
        await language(page, lang);
        const shown = await nameOf("de_shine_glare");
        assert(shown === want[lang], `${lang}: ${shown}`);
        await page.screenshot({ path: path.join(artifacts, `04-brush-${lang}.png`) });
      }
      await language(page, "es");
      await page.fill('[data-testid="brush-search"]', "dientes");
      const found = await page.$$eval('[data-testid="brush-catalog"] [data-effect]', (els) =>
        els.map((e) => e.getAttribute("data-effect")),
      );
      assert(found.length === 1 && found[0] === "teeth_whiten", `found ${found.join(", ")}`);
      await page.fill('[data-testid="brush-search"]', "");
      return "names shown and found in the shown language";
    },
  );

  await step("a brush preset is saved under a name, listed and chosen again", async () => {
    const { page } = run;
    await page.click('[data-testid="brush-catalog"] [data-effect="teeth_whiten"]');
    await page.fill('[data-testid="brush-preset-save"] input', "Sonrisa suave");
    let from = sent.length;
    await page.click('[data-action="save-brush-preset"]');
    let { call, result } = await answerOf("brush_save_custom_preset", from);
    assert(
      call.args.preset.name === "Sonrisa suave" &&
        call.args.preset.effects[0][0] === "teeth_whiten",
      JSON.stringify(call.args.preset),
    );
    assert(result.customBrushes.length === 1, `${result.customBrushes.length} presets`);
    await page.waitForSelector(
      `[data-testid="brush-presets"] [data-preset="${call.args.preset.id}"]`,
    );
    // The same name saves over the preset instead of adding a second one.
    await page.click('[data-testid="brush-catalog"] [data-effect="lip_enhance"]');
    await page.fill('[data-testid="brush-preset-save"] input', "Sonrisa suave");
    from = sent.length;
    await page.press('[data-testid="brush-preset-save"] input', "Enter");
    ({ call, result } = await answerOf("brush_save_custom_preset", from));
    assert(
      result.customBrushes.length === 1 && result.customBrushes[0].effects[0][0] === "lip_enhance",
      JSON.stringify(result.customBrushes),
    );
    // Choosing another brush, then the preset, sets the brush up as saved.
    await page.click('[data-testid="brush-catalog"] [data-effect="exposure_paint"]');
    await page.click(`[data-testid="brush-presets"] [data-preset="${call.args.preset.id}"]`);
    await page.waitForFunction(
      () =>
        document.querySelector('[data-testid="brush-current"]')?.textContent === "Realzar labios",
    );
    await page.screenshot({ path: path.join(artifacts, "05-brush-preset-es.png") });
    return `${result.customBrushes[0].name}: ${result.customBrushes[0].effects[0][0]}`;
  });

  await step("a painted stroke's timeline step reads in the shown language", async () => {
    const { page } = run;
    await page.click('[data-testid="brush-catalog"] [data-effect="de_shine_glare"]');
    await page.waitForSelector('[data-testid="layer-canvas"][data-tool="smart_brush"]');
    const box = await page.locator('[data-testid="layer-canvas"]').boundingBox();
    const from = sent.length;
    await page.mouse.move(box.x + box.width * 0.3, box.y + box.height * 0.4);
    await page.mouse.down();
    await page.mouse.move(box.x + box.width * 0.6, box.y + box.height * 0.45, { steps: 10 });
    await page.mouse.up();
    await answerOf("brush_add_stroke", from);
    await settle(page);
    const node = page.locator('.t-node[data-label="Brush: DeShineGlare"]');
    await node.waitFor({ timeout: 15000 });
    const want = {
      en: "Brush: DeShineGlare",
      es: "Pincel: Quitar brillos",
      pl: "Pędzel: Usuń połysk",
    };
    for (const lang of LANGS) {
      await language(page, lang);
      const text = (await node.textContent()).trim();
      assert(text === want[lang], `${lang}: ${text}`);
      const listed = (await page.textContent('[data-testid="stroke-list"] .name')).trim();
      assert(
        listed === (lang === "en" ? "Remove Shine" : want[lang].split(": ")[1]),
        `${lang} stroke ${listed}`,
      );
    }
    await page.locator('[data-testid="timeline"]').screenshot({
      path: path.join(artifacts, "06-timeline-pl.png"),
    });
    await language(page, "en");
    return Object.values(want).join(" / ");
  });

  await step(
    "the Select tab contracts a selection, selects all and hides the overlay",
    async () => {
      const { page } = run;
      await page.click('[data-tab="select"]');
      await page.click('[data-tool="sel_rect"]');
      const box = await page.locator('[data-testid="layer-canvas"]').boundingBox();
      let from = sent.length;
      await page.mouse.move(box.x + box.width * 0.2, box.y + box.height * 0.2);
      await page.mouse.down();
      await page.mouse.move(box.x + box.width * 0.6, box.y + box.height * 0.7, { steps: 10 });
      await page.mouse.up();
      const drawn = (await answerOf("selection_apply", from)).result.selectionCoveragePct;
      let call;
      let result;
      from = sent.length;
      await page.click('[data-action="contract"]');
      ({ call, result } = await answerOf("selection_modify", from));
      assert(call.args.action === "contract" && call.args.amount === 4, JSON.stringify(call.args));
      assert(
        result.selectionCoveragePct < drawn && result.selectionCoveragePct > drawn * 0.9,
        `coverage ${drawn} became ${result.selectionCoveragePct} when contracted`,
      );
      from = sent.length;
      await page.click('[data-action="select-all"]');
      ({ call, result } = await answerOf("selection_apply", from));
      assert(
        call.args.geom.type === "all" && call.args.op === "replace",
        JSON.stringify(call.args),
      );
      assert(result.selectionCoveragePct > 99.9, `coverage ${result.selectionCoveragePct}`);
      assert(result.showSelectionOverlay === true, "the overlay is off after selecting all");
      await page.waitForFunction(
        () =>
          document.querySelector('[data-testid="selection-coverage"]')?.textContent === "100.0%",
      );
      const overlay = page.locator('[data-testid="select-tab"] .toggle-row [role="switch"]');
      assert((await overlay.getAttribute("aria-checked")) === "true", "the switch shows it off");
      from = sent.length;
      await overlay.click();
      ({ call, result } = await answerOf("selection_modify", from));
      assert(call.args.action === "toggle_overlay", JSON.stringify(call.args));
      assert(result.showSelectionOverlay === false, "the overlay stayed on");
      await page.waitForSelector('[data-testid="select-tab"] .toggle-row [aria-checked="false"]');
      await settle(page);
      await language(page, "pl");
      await page.screenshot({ path: path.join(artifacts, "07-select-pl.png") });
      await language(page, "en");
      return `drawn ${drawn.toFixed(2)} %, contracted, then all; overlay off`;
    },
  );

  await step(
    "the gen tab says its variations are procedural without the diffusion runtime",
    async () => {
      const { page } = run;
      await page.click('[data-tab="gen"]');
      const { result } = await answerOf("gen_get_status_and_packs", 0);
      assert(result.sdRuntimeInstalled === false, "the fresh home has a diffusion runtime");
      const note = page.locator('[data-testid="gen-procedural-note"]');
      await note.waitFor({ timeout: 15000 });
      const want = { en: "procedural", es: "procedurales", pl: "proceduralne" };
      for (const lang of LANGS) {
        await language(page, lang);
        const text = await note.textContent();
        assert(text.includes(want[lang]), `${lang}: ${text}`);
        await note.scrollIntoViewIfNeeded();
        await page.screenshot({ path: path.join(artifacts, `08-gen-${lang}.png`) });
      }
      await language(page, "en");
      return "said in en, es and pl";
    },
  );

  await step("no console error on the way", async () => {
    assert(errors.length === 0, `console errors:\n${errors.join("\n")}`);
  });
} finally {
  await stopStudio(run).catch(() => {});
  rmSync(home, { recursive: true, force: true });
}

process.exit(summary(results, artifacts));
