// End-to-end: the batch view's AI tools on a session of fixture copies. A portrait is opened (its
// folder becomes the session where the studio has session folders), smart culling scans the
// session's photos, a style is trained from a folder of finished photos and appears among the
// recipes, and an eye swap is asked for: without a face module installed it answers the
// analysis failure and writes nothing.
//
//   node e2e/batch_ai.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>
import { copyFileSync, existsSync, mkdirSync, rmSync } from "node:fs";
import path from "node:path";
import {
  assert,
  createBridge,
  createSteps,
  dropPhoto,
  requireChromium,
  shooter,
  skipUnless,
  startStudio as start,
  stopStudio,
  studioHome,
  walkArgs,
} from "./harness.mjs";

const { studioExe, artifacts, fixtures } = walkArgs({
  usage: "usage: batch_ai.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>",
  folder: "batch-ai",
});
const chromiumPath = requireChromium();
const photosDir = fixtures ? path.join(fixtures, "photos") : null;
const astronaut = photosDir ? path.join(photosDir, "astronaut.png") : null;
skipUnless(
  astronaut && existsSync(astronaut),
  "the batch AI walk needs the photo fixtures (--fixtures)",
);
mkdirSync(artifacts, { recursive: true });

const bridge = createBridge();
const { sent, received } = bridge;
const { results, step } = createSteps({ failureContext: bridge.failureContext });

// ---- a home folder with a session of fixture copies and a folder of finished photos ---------
const { home, env } = studioHome("zavren-e2e-batch-ai-");
const session = path.join(home, "session");
mkdirSync(session);
const photo = path.join(session, "portrait_0001.png");
copyFileSync(astronaut, photo);
const donor = path.join(session, "portrait_0002.png");
copyFileSync(astronaut, donor);
const landscape = path.join(session, "forest_0003.jpg");
copyFileSync(path.join(photosDir, "forest_path_2560x1600.jpg"), landscape);
const finished = path.join(home, "finished");
mkdirSync(finished);
for (const name of [
  "evening_glow_lake_sky_2560x1600.jpg",
  "storm_road_sky_1920x1280.jpg",
  "forest_path_2560x1600.jpg",
]) {
  copyFileSync(path.join(photosDir, name), path.join(finished, name));
}
const outputs = path.join(home, "delivered");
mkdirSync(outputs);

const shot = shooter(artifacts);
const startStudio = () => start({ studioExe, env, chromiumPath, bridge });
const answerOf = bridge.callAndReply;
const openPhoto = (page) => dropPhoto(page, bridge, photo, { pause: 0 });

let exitCode = 0;
let run = null;
let verdicts = [];
try {
  await step("the portrait opens and the batch view shows the AI tools", async () => {
    run = await startStudio();
    const { page } = run;
    await openPhoto(page);
    await page.click('.navbar [data-view="batch"]');
    await page.waitForSelector('[data-testid="smart-cull"]');
    await page.waitForSelector('[data-testid="style-trainer"]');
    await page.waitForSelector('[data-testid="eye-swap"]');
  });

  await step("smart culling scans the session's photos", async () => {
    const { page } = run;
    // Without session folders in the studio the photos are given by path.
    if (await page.locator('[data-testid="cull-paths"]').count()) {
      await page.fill('[data-testid="cull-paths"]', [photo, donor, landscape].join("\n"));
    }
    const from = sent.length;
    await page.click('[data-testid="smart-cull"] .btn.primary');
    const { call, reply } = await answerOf("smart_cull_session_photos", from, 120000);
    assert(reply.ok, `smart_cull_session_photos: ${reply.error}`);
    assert(call.args.targetPaths.length === 3, `asked for ${call.args.targetPaths.length} photos`);
    assert(reply.result.length === 3, `answered ${reply.result.length} photos`);
    verdicts = reply.result;
    const rows = page.locator('[data-testid="cull-results"] tbody tr');
    await rows.nth(2).waitFor();
    assert((await rows.count()) === 3, "the table shows three photos");
    for (const item of reply.result) {
      assert(["pick", "reject", "none"].includes(item.recommendedFlag), JSON.stringify(item));
      assert(item.sharpnessScore >= 0 && item.sharpnessScore <= 100, JSON.stringify(item));
    }
    await shot(page, "01-smart-cull");
    return reply.result
      .map((i) => `${i.filename} ${i.sharpnessScore.toFixed(1)} ${i.recommendedFlag}`)
      .join(", ");
  });

  await step("the suggestions become the photos' flags", async () => {
    const { page } = run;
    const from = sent.length;
    await page.click('[data-testid="smart-cull"] .btn:not(.primary)');
    const deadline = Date.now() + 60000;
    let replies = [];
    while (Date.now() < deadline) {
      const calls = sent.slice(from).filter((m) => m.cmd === "update_photo_culling");
      replies = calls.map((c) => received.find((m) => m.id === c.id && "ok" in m)).filter(Boolean);
      if (replies.length === 3) break;
      await new Promise((r) => setTimeout(r, 50));
    }
    assert(replies.length === 3, `${replies.length} culling answers`);
    const calls = sent.slice(from).filter((m) => m.cmd === "update_photo_culling");
    for (const v of verdicts) {
      const call = calls.find((c) => c.args.photoPath === v.path);
      const reply = call && received.find((m) => m.id === call.id && "ok" in m);
      assert(
        reply?.ok && reply.result.flag === v.recommendedFlag,
        `${v.filename}: ${JSON.stringify(reply)}`,
      );
    }
    return "3 photos flagged";
  });

  await step("a style trained from the finished photos becomes a recipe", async () => {
    const { page } = run;
    await page.fill('[data-testid="style-name"]', "Soft Film");
    await page.selectOption('[data-testid="style-category"]', "family");
    await page.fill('[data-testid="style-folder"]', finished);
    const from = sent.length;
    await page.click('[data-testid="style-trainer"] .btn.primary');
    const { reply } = await answerOf("train_local_personal_style", from, 120000);
    assert(reply.ok, `train_local_personal_style: ${reply.error}`);
    assert(
      reply.result.report.photosAnalyzed === 3,
      `analysed ${reply.result.report.photosAnalyzed}`,
    );
    assert(
      reply.result.recipe.id === "custom-soft-film" && reply.result.recipe.category === "family",
      JSON.stringify(reply.result.recipe.id),
    );
    assert(
      reply.result.recipes.some((r) => r.id === "custom-soft-film"),
      "the new recipe is listed",
    );
    await page.waitForSelector('[data-testid="style-report"]');
    const text = await page.locator('[data-testid="style-report"]').innerText();
    assert(text.includes("Soft Film") && text.includes("3"), text);
    await shot(page, "02-style-trained");
    return `L* ${reply.result.report.avgLuma.toFixed(1)}, warmth ${reply.result.report.warmthBias.toFixed(1)}`;
  });

  await step("an eye swap without a face module answers the analysis failure", async () => {
    const { page } = run;
    const output = path.join(outputs, "portrait_0001_eyes.jpg");
    await page.fill('[data-testid="swap-donor"]', donor);
    await page.fill('[data-testid="swap-output"]', output);
    const from = sent.length;
    await page.click('[data-testid="eye-swap"] .btn.primary');
    const { reply } = await answerOf("assisted_swap_eyes_from_donor", from, 120000);
    assert(!reply.ok, "the swap succeeded without a face module");
    assert(reply.error.startsWith("Target face analysis failed: "), reply.error);
    const alert = page.locator('[data-testid="eye-swap"] [role="alert"]');
    await alert.waitFor();
    assert(
      (await alert.innerText()).startsWith("Target face analysis failed"),
      await alert.innerText(),
    );
    assert(!existsSync(output), "a file was written");
    await shot(page, "03-eye-swap");
    return reply.error;
  });
} finally {
  await stopStudio(run).catch(() => {});
  rmSync(home, { recursive: true, force: true });
}

if (results.some((r) => r.status === "FAIL")) exitCode = 1;
process.exit(exitCode);
