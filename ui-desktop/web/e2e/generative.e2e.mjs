// End-to-end walk through the generative sub-tab against a running `zavren-studio --no-window`,
// driven by Debian's Chromium. A stand-in diffusion program that speaks the generator's command
// line sits where the studio keeps its runtime. The walk imports a model pack, runs a fill, a
// removal and an outpaint, chooses among their variations, makes backdrops from the stand-in,
// has a typed scene request in the prompt bar generated behind the subject, and sees a failing
// seed and an undecodable output fall back to the scene's preset backdrops.
// Screenshots of each step go to the artifacts folder.
//
//   node e2e/generative.e2e.mjs --studio <zavren-studio> --standin <sd-cli> --artifacts <dir>
//                               --fixtures <dir>
import {
  copyFileSync,
  existsSync,
  mkdirSync,
  readFileSync,
  rmSync,
  symlinkSync,
  writeFileSync,
} from "node:fs";
import path from "node:path";
import {
  assert,
  createBridge,
  createSteps,
  dropFile,
  endStudio,
  launchBrowser,
  launchStudio,
  requireChromium,
  shooter,
  skipUnless,
  studioHome,
  summary,
  walkArgs,
} from "./harness.mjs";

const { args, studioExe, artifacts, fixtures } = walkArgs({
  usage:
    "usage: generative.e2e.mjs --studio <zavren-studio> --standin <sd-cli> --artifacts <dir> --fixtures <dir>",
  required: ["studio", "standin"],
  folder: "generative",
});
const standin = args.standin;
const chromiumPath = requireChromium();
const source = fixtures ? path.join(fixtures, "photos", "storm_road_sky_1920x1280.jpg") : null;
skipUnless(
  source && existsSync(source),
  "the generative walk needs the photo fixtures (--fixtures)",
);
mkdirSync(artifacts, { recursive: true });

const bridge = createBridge();
const { sent, errors } = bridge;
const { results, step } = createSteps({ failureContext: bridge.failureContext });

// ---- the studio, in a home of its own, with the stand-in as its diffusion runtime ------------
const { home, env: homeEnvironment } = studioHome("zavren-e2e-gen-");
const photos = path.join(home, "photos");
mkdirSync(photos);
const photo = path.join(photos, "road.jpg");
copyFileSync(source, photo);
const models = path.join(home, ".local", "share", "ZavrenStudio", "generative_models");
mkdirSync(path.join(models, "bin"), { recursive: true });
symlinkSync(path.resolve(standin), path.join(models, "bin", "sd-cli"));
const checkpoint = path.join(home, "my_turbo.safetensors");
writeFileSync(checkpoint, Buffer.alloc(2 * 1024 * 1024, 7));
const standinLog = path.join(home, "sd-args.log");
// Base seed 500 makes the first diffusion seed 513 (it fails); base seed 600 makes 613 (it
// writes bytes that are no image).
const env = {
  ...homeEnvironment,
  ZAVREN_SD_STANDIN_LOG: standinLog,
  ZAVREN_SD_STANDIN_FAIL_SEEDS: "513",
  ZAVREN_SD_STANDIN_GARBAGE_SEEDS: "613",
};
delete env.LOCALAPPDATA;
const { studio, launchUrl, output: studioOutput } = await launchStudio(studioExe, env);
const { context, profile } = await launchBrowser(chromiumPath);

const shot = shooter(artifacts);

// The answer to the first call of `cmd` sent after position `from` of the sent list.
const answerOf = (cmd, from, timeout = 120000) => bridge.callAndReply(cmd, from, timeout);

// Chooses the mode, types the prompt and seed, runs, and returns the answer once shown.
async function generate(page, mode, prompt, seed = 42017) {
  await page.click(`[data-choice="gen-mode"] [data-value="${mode}"]`);
  await page.fill('[data-testid="gen-prompt"]', prompt);
  await page.fill("#gen-seed", String(seed));
  const from = sent.length;
  await page.click('[data-testid="gen-run"]');
  await page.waitForSelector('[data-testid="gen-progress"]', { timeout: 10000 }).catch(() => {});
  const { call, reply } = await answerOf("gen_run_variations", from);
  assert(reply.ok, `gen_run_variations: ${reply.error}`);
  assert(
    call.args.request.mode === mode && call.args.request.variations === 3,
    `request sent: ${JSON.stringify(call.args.request)}`,
  );
  await page.waitForFunction(
    (id) => !!document.querySelector(`[data-variation="${id}"].on`),
    reply.result.activeVariationId,
    { timeout: 30000 },
  );
  await page.waitForFunction(() => !document.querySelector('[data-testid="gen-progress"]'));
  await page.locator('[data-testid="gen-variations"]').scrollIntoViewIfNeeded();
  return reply.result;
}

// Clicks a variation and waits for its layers state.
async function choose(page, id) {
  const from = sent.length;
  await page.click(`[data-variation="${id}"]`);
  const { reply } = await answerOf("gen_select_variation", from);
  assert(reply.ok, `gen_select_variation: ${reply.error}`);
  await page.waitForFunction((v) => !!document.querySelector(`[data-variation="${v}"].on`), id, {
    timeout: 30000,
  });
  return reply.result;
}

const layerNames = (state) => (state.layers ?? []).map((l) => l.name);

let exitCode = 0;
try {
  const page = context.pages()[0] ?? (await context.newPage());
  bridge.watch(page);

  await step("the photo opens and the gen tab shows the runtime", async () => {
    await page.goto(launchUrl);
    await page.waitForSelector(".app .navbar");
    const from = sent.length;
    await dropFile(page, photo);
    const { reply } = await answerOf("open_image_file", from, 90000);
    assert(reply.ok, `open_image_file: ${reply.error}`);
    await page.waitForSelector('[data-testid="preview-after"]');
    await page.click('[data-view="layers"]');
    await page.click('[data-testid="layers-panel"] [data-tab="gen"]');
    await page.waitForSelector('[data-testid="gen-runtime"]');
    const runtime = await page.textContent('[data-testid="gen-runtime"]');
    assert(runtime.includes("Vulkan ready"), `runtime chip: ${runtime}`);
    await shot(page, "01-gen-tab");
  });

  await step("a checkpoint file imports as the light pack", async () => {
    const from = sent.length;
    await page.click('[data-pack="gen_light_4gb"] [data-action="import"]');
    await page.fill('[data-testid="path-field"] input', checkpoint);
    await page.press('[data-testid="path-field"] input', "Enter");
    const { reply } = await answerOf("gen_import_local_pack", from);
    assert(reply.ok && reply.result.installed, `import: ${JSON.stringify(reply)}`);
    await page.waitForSelector('[data-pack="gen_light_4gb"].installed');
  });

  await step(
    "a fill makes three variations on a generated layer, and another is chosen",
    async () => {
      const result = await generate(page, "generative_fill", "add flowers");
      assert(result.variations.length === 3, `variations: ${result.variations.length}`);
      assert(result.layerId.startsWith("gen-"), `layer id ${result.layerId}`);
      assert(
        JSON.stringify(layerNames(result.layerState)) ===
          JSON.stringify(["Background", "Gen AI: add flowers"]),
        `layers: ${layerNames(result.layerState)}`,
      );
      assert(
        result.variations[0].backendUsed.startsWith("Local Generative Pack (Zavren Gen Light"),
        result.variations[0].backendUsed,
      );
      await shot(page, "02-fill");
      const state = await choose(page, result.variations[1].id);
      assert(layerNames(state).length === 2, `layers after choosing: ${layerNames(state)}`);
      await shot(page, "03-fill-second-chosen");
    },
  );

  await step("a removal adds its own layer", async () => {
    const result = await generate(page, "generative_remove", "");
    assert(
      layerNames(result.layerState).at(-1) === "Gen AI: GenerativeRemove",
      `layers: ${layerNames(result.layerState)}`,
    );
    assert(layerNames(result.layerState).length === 3, `layers: ${layerNames(result.layerState)}`);
    await choose(page, result.variations[2].id);
    await shot(page, "04-remove-third-chosen");
  });

  await step("an outpaint grows the canvas and rebuilds the document", async () => {
    const result = await generate(page, "generative_outpaint", "extend frame");
    const v = result.variations[0];
    assert(
      v.width === 1920 && v.height === 1280 + 2 * Math.round(1280 * 0.12),
      `canvas ${v.width}×${v.height}`,
    );
    assert(
      JSON.stringify(layerNames(result.layerState)) === '["Background"]',
      `layers: ${layerNames(result.layerState)}`,
    );
    assert(result.renderedFrame.meta.width === v.width, `frame ${result.renderedFrame.meta.width}`);
    const state = await choose(page, result.variations[1].id);
    assert(
      JSON.stringify(layerNames(state)) === '["Background","Gen AI: extend frame"]',
      `layers: ${layerNames(state)}`,
    );
    await shot(page, "05-outpaint");
  });

  await step("backdrops come from the diffusion stand-in", async () => {
    const result = await generate(page, "harmonized_backdrop", "fondo de playa");
    assert(
      result.variations.map((v) => v.label).join("|") === "AI Scene #1|AI Scene #2|AI Scene #3",
      result.variations.map((v) => v.label).join("|"),
    );
    assert(
      result.variations[0].backendUsed.startsWith("Local Vulkan Diffusion (Zavren Gen Light"),
      result.variations[0].backendUsed,
    );
    const log = readFileSync(standinLog, "utf8");
    assert(
      log.includes("--vae-tiling\n--clip-on-cpu\n--end--"),
      "the stand-in was not run with the light tier's switches",
    );
    await shot(page, "06-backdrop");
  });

  await step(
    "a typed scene request in the prompt bar is generated behind the subject",
    async () => {
      const logged = readFileSync(standinLog, "utf8").split("--end--").length;
      const from = sent.length;
      await page.fill('[data-testid="prompt-input"]', "ponme en la playa al atardecer");
      await page.press('[data-testid="prompt-input"]', "Enter");
      const { reply } = await answerOf("apply_prompt_edit", from);
      assert(reply.ok, `apply_prompt_edit: ${reply.error}`);
      const outcome = reply.result.result;
      assert(
        outcome.suggestedSceneId === "beach_sunset" && outcome.autonomousMode === "scene_director",
        `scene: ${outcome.suggestedSceneId} ${outcome.autonomousMode}`,
      );
      assert(reply.result.frame, "no frame");
      const log = readFileSync(standinLog, "utf8");
      assert(log.split("--end--").length === logged + 1, "the diffusion program was not run once");
      assert(log.includes("golden sunset beach"), "the scene's prompt did not reach the program");
      await page.waitForSelector('[data-testid="prompt-badge"]');
      await page.waitForFunction(
        () =>
          document.querySelector('[data-testid="timeline"]')?.textContent?.includes("beach_sunset"),
        null,
        { timeout: 15000 },
      );
      const timeline = await page.locator('[data-testid="timeline"]').innerText();
      assert(timeline.includes("AI Scene: Lighting & Mood"), `timeline: ${timeline}`);
      await page.click('[data-testid="layers-panel"] [data-tab="layers"]');
      await page.waitForFunction(
        () =>
          document
            .querySelector('[data-testid="layer-stack"]')
            ?.textContent?.includes("AI Scene: beach_sunset"),
        null,
        { timeout: 15000 },
      );
      await shot(page, "07-scene-request");
      await page.click('[data-testid="layers-panel"] [data-tab="gen"]');
    },
  );

  await step(
    "a failing seed and an undecodable output fall back to the scene's backdrops",
    async () => {
      for (const seed of [500, 600]) {
        const result = await generate(page, "harmonized_backdrop", "fondo de playa", seed);
        assert(
          result.variations[0].label === "Golden Sunset Beach" &&
            result.variations[0].seed === seed + 13,
          `seed ${seed}: ${result.variations[0].label} ${result.variations[0].seed}`,
        );
      }
      assert(
        studioOutput().includes("Local Diffusion process returned non-zero"),
        "the failing generator was not logged",
      );
      await shot(page, "08-fallback");
    },
  );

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
