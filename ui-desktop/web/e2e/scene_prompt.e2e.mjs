// End-to-end: scene requests typed in the prompt bar, with a stand-in diffusion program installed
// where the studio keeps its runtime. With no photo open the first request opens the demo photo;
// a request that names a beach without a place setting is a plain edit, one that names a scene
// in English, Spanish or Polish is one edit named after the scene: its lighting step, its
// backdrop step and the layer "AI Scene: <scene>" holding the generated picture. Undo takes the
// backdrop away a step at a time and redo puts it back. Screenshots of each step go to the
// artifacts folder.
//
//   node e2e/scene_prompt.e2e.mjs --studio <zavren-studio> --standin <sd-cli> --artifacts <dir>
import { mkdirSync, readFileSync, rmSync, symlinkSync, writeFileSync } from "node:fs";
import path from "node:path";
import {
  assert,
  createBridge,
  createSteps,
  endStudio,
  launchBrowser,
  launchStudio,
  requireChromium,
  settle,
  shooter,
  studioHome,
  summary,
  walkArgs,
} from "./harness.mjs";

const { args, studioExe, artifacts } = walkArgs({
  usage:
    "usage: scene_prompt.e2e.mjs --studio <zavren-studio> --standin <sd-cli> --artifacts <dir>",
  required: ["studio", "standin"],
  folder: "scene-prompt",
});
const chromiumPath = requireChromium();
mkdirSync(artifacts, { recursive: true });

const bridge = createBridge();
const { sent, errors } = bridge;
const { results, record, step } = createSteps({ failureContext: bridge.failureContext });

// The studio in a home of its own, the stand-in and a light tier's checkpoint installed.
const { home, env: homeEnvironment } = studioHome("zavren-e2e-scene-");
const models = path.join(home, ".local", "share", "ZavrenStudio", "generative_models");
mkdirSync(path.join(models, "bin"), { recursive: true });
symlinkSync(path.resolve(args.standin), path.join(models, "bin", "sd-cli"));
writeFileSync(path.join(models, "sd_turbo.safetensors"), Buffer.alloc(2 * 1024 * 1024, 7));
const standinLog = path.join(home, "sd-args.log");
const env = { ...homeEnvironment, ZAVREN_SD_STANDIN_LOG: standinLog };
delete env.LOCALAPPDATA;
const runs = () => {
  try {
    return readFileSync(standinLog, "utf8").split("--end--").length - 1;
  } catch {
    return 0;
  }
};

const { studio, launchUrl } = await launchStudio(studioExe, env);
const { context, profile } = await launchBrowser(chromiumPath);
const shot = shooter(artifacts);

const timelineText = (page) => page.locator('[data-testid="timeline"]').innerText();
const layerNames = (page) =>
  page.evaluate(() =>
    [...document.querySelectorAll('[data-testid="layer-stack"] [data-layer]')].map(
      (row) => row.getAttribute("data-layer") + "=" + row.textContent,
    ),
  );
const backdropShown = (page, name) =>
  page.waitForFunction(
    (n) => !!document.querySelector('[data-testid="layer-stack"]')?.textContent?.includes(n),
    name,
    { timeout: 20000 },
  );
const backdropGone = (page) =>
  page.waitForFunction(
    () => !document.querySelector('[data-testid="layer-stack"]')?.textContent?.includes("AI Scene"),
    null,
    { timeout: 20000 },
  );

// Types `text` into the prompt bar and resolves to the studio's answer.
async function typed(page, text) {
  const from = sent.length;
  await page.fill('[data-testid="prompt-input"]', text);
  await page.press('[data-testid="prompt-input"]', "Enter");
  const { reply } = await bridge.callAndReply("apply_prompt_edit", from, 120000);
  assert(reply.ok, `apply_prompt_edit: ${reply.error}`);
  return reply.result;
}

// A scene request: the scene director's answer, one run of the diffusion program, the two steps
// in the timeline and the layer named after the scene in the layers panel.
async function sceneRequest(page, text, scene, name) {
  const before = runs();
  const answer = await typed(page, text);
  const outcome = answer.result;
  assert(
    outcome.suggestedSceneId === scene && outcome.autonomousMode === "scene_director",
    `scene: ${outcome.suggestedSceneId} ${outcome.autonomousMode}`,
  );
  assert(answer.frame, "no frame");
  assert(runs() === before + 1, `the diffusion program ran ${runs() - before} times`);
  await page.waitForSelector('[data-testid="prompt-badge"]');
  await page.waitForFunction(
    (label) => document.querySelector('[data-testid="timeline"]')?.textContent?.includes(label),
    `AI Scene: ${scene}`,
    { timeout: 15000 },
  );
  const timeline = await timelineText(page);
  assert(timeline.includes("AI Scene: Lighting & Mood"), `timeline: ${timeline}`);
  await backdropShown(page, `AI Scene: ${scene}`);
  await settle(page);
  await shot(page, name);
}

try {
  const page = context.pages()[0] ?? (await context.newPage());
  bridge.watch(page);
  await page.goto(launchUrl);
  await page.waitForSelector(".app .navbar");

  await step("with no photo open a request opens the demo photo first", async () => {
    await page.click('.nav-tab[data-view="develop"]');
    await page.waitForSelector('[data-testid="prompt-bar"]');
    await shot(page, "00-no-photo");
    const from = sent.length;
    const answer = await typed(page, "put me on a beach at sunset");
    const demo = sent.slice(from).findIndex((m) => m.cmd === "load_demo_image");
    const asked = sent.slice(from).findIndex((m) => m.cmd === "apply_prompt_edit");
    assert(demo >= 0 && demo < asked, "the demo photo was not opened before the request");
    // A beach with no place setting is the parser's: the sunset warms the white balance.
    const outcome = answer.result;
    assert(outcome.suggestedSceneId === null, `scene: ${outcome.suggestedSceneId}`);
    assert(
      JSON.stringify(outcome.appliedActions) === '["Warm Golden White Balance"]',
      `actions: ${outcome.appliedActions}`,
    );
    assert(answer.frame, "nothing was applied to the demo photo");
    assert(runs() === 0, "the diffusion program ran for a plain edit");
    await page.waitForSelector('[data-testid="prompt-actions"] li');
    await settle(page);
    await shot(page, "01-plain-edit-on-the-demo-photo");
  });

  await step("the layers panel is shown beside the develop", async () => {
    await page.click('.nav-tab[data-view="layers"]');
    await page.click('[data-testid="layers-panel"] [data-tab="layers"]');
    await page.waitForSelector('[data-testid="layer-stack"]');
    await page.waitForSelector('[data-testid="prompt-bar"]');
  });

  await step("English: a beach named as the background", async () => {
    await sceneRequest(
      page,
      "as if I were on a beach, background",
      "beach_sunset",
      "02-scene-en-beach",
    );
    const log = readFileSync(standinLog, "utf8");
    assert(log.includes("golden sunset beach"), "the scene's prompt did not reach the program");
  });

  await step("undo takes the backdrop, then the light; redo puts both back", async () => {
    await page.click('[data-action="timeline-undo"]');
    await backdropGone(page);
    await settle(page);
    await shot(page, "03-undo-backdrop");
    await page.click('[data-action="timeline-undo"]');
    await settle(page);
    await page.click('[data-action="timeline-redo"]');
    await settle(page);
    await page.click('[data-action="timeline-redo"]');
    await backdropShown(page, "AI Scene: beach_sunset");
    await settle(page);
    await shot(page, "04-redo-backdrop");
  });

  await step("Spanish: ponme en la playa al atardecer", async () => {
    await page.click('.lang-switch [data-lang="es"]');
    await sceneRequest(page, "ponme en la playa al atardecer", "beach_sunset", "05-scene-es");
  });

  await step("Polish: w jesiennym parku", async () => {
    await page.click('.lang-switch [data-lang="pl"]');
    await sceneRequest(page, "w jesiennym parku", "park_autumn", "06-scene-pl-park");
    const names = await layerNames(page);
    assert(
      names.filter((n) => n.includes("AI Scene")).length === 1,
      `one backdrop layer: ${names}`,
    );
  });

  await step("Polish: tło w stylu cyberpunkowym", async () => {
    await sceneRequest(page, "tło w stylu cyberpunkowym", "neon_street", "07-scene-pl-neon");
    await page.click('.lang-switch [data-lang="en"]');
  });

  await step("no console errors", async () => {
    assert(errors.length === 0, `console errors:\n${errors.join("\n")}`);
  });
} catch (err) {
  record("the walk", "FAIL", err?.stack ?? String(err));
} finally {
  await context.close().catch(() => {});
  await endStudio(studio, 15000);
  rmSync(profile, { recursive: true, force: true });
  rmSync(home, { recursive: true, force: true });
}
process.exit(summary(results, artifacts));
