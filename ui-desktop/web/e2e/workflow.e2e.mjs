// End-to-end: Pro Lab's workflow tools on a shoot made from the fixtures. The shoot opens in the
// session browser; a macro runs on the open photo and undoes in one step; a proofing gallery with
// a hostile title and file name is written, opened in Chromium (no script of the names runs) and
// two photos are picked there; the saved picks file comes back as five-star picks in the session;
// the index searches "forest" and groups the shifted copies into one burst.
//
//   node e2e/workflow.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>
import { copyFileSync, existsSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import {
  assert,
  createBridge,
  createSteps,
  requireChromium,
  settle,
  shooter,
  skipUnless,
  studioHome,
  typePath,
  walkArgs,
  walkOneStudio,
} from "./harness.mjs";

const { studioExe, artifacts, fixtures } = walkArgs({
  usage: "usage: workflow.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>",
  folder: "workflow",
});
const chromiumPath = requireChromium();
const photos = fixtures ? path.join(fixtures, "photos") : null;
skipUnless(photos && existsSync(photos), "the workflow walk needs the fixtures (--fixtures)");
mkdirSync(artifacts, { recursive: true });

const bridge = createBridge();
const { sent, errors } = bridge;
const { results, record, step } = createSteps({ failureContext: bridge.failureContext });
const { home, env } = studioHome("zavren-e2e-workflow-");
const shoot = path.join(home, "shoot");
mkdirSync(shoot, { recursive: true });
const hostile = `"><img src=x onerror="window.__pwned=1">.jpg`;
copyFileSync(path.join(photos, "forest_path_2560x1600.jpg"), path.join(shoot, "forest_1.jpg"));
copyFileSync(path.join(photos, "forest_path_2560x1600.jpg"), path.join(shoot, "forest_2.jpg"));
copyFileSync(path.join(photos, "storm_road_sky_1920x1280.jpg"), path.join(shoot, hostile));
copyFileSync(
  path.join(photos, "evening_glow_lake_sky_2560x1600.jpg"),
  path.join(shoot, "glow.jpg"),
);
const gallery = path.join(home, "Zavren_Client_Proofing.html");
// A preset that names only the vignette, called by its own title rather than its file name.
const preset = path.join(home, "dark-vignette.xmp");
writeFileSync(
  preset,
  '<x:xmpmeta xmlns:x="adobe:ns:meta/"><rdf:RDF><rdf:Description crs:PostCropVignetteAmount="-45">' +
    '<crs:Name><rdf:Alt><rdf:li xml:lang="x-default">Dark Vignette 2</rdf:li></rdf:Alt></crs:Name>' +
    "</rdf:Description></rdf:RDF></x:xmpmeta>",
);
const picks = path.join(home, "client_selection.zavren-picks.json");
const shot = shooter(artifacts);

const answerOf = async (cmd, from, timeout = 60000) =>
  (await bridge.callAndReply(cmd, from, timeout)).reply;

const walk = { studioExe, env, home, chromiumPath, bridge, results, record };
await walkOneStudio(walk, async (page, context) => {
  await step("the shoot opens in the session browser", async () => {
    await page.click('.nav-tab[data-view="browse"]');
    const from = sent.length;
    await page.click(".browse-toolbar button:first-child");
    await typePath(page, shoot);
    const reply = await answerOf("open_session_folder", from, 120000);
    assert(reply.ok && reply.result.items.length === 4, `open: ${reply.error}`);
  });

  await step("a macro runs on the open photo and undoes in one step", async () => {
    let from = sent.length;
    await page.dblclick(`.browse-card[data-path="${path.join(shoot, "glow.jpg")}"]`);
    await answerOf("open_image_file", from, 60000);
    await page.click('.nav-tab[data-view="studio_pro"]');
    await page.click('[data-testid="prolab-panel"] .tab[data-tab="workflow"]');
    await page.waitForSelector('[data-testid="workflow-tools"]');
    from = sent.length;
    await page.click('[data-macro="editorial_bw_punch"]');
    const reply = await answerOf("actions_run_macro_on_current", from, 90000);
    assert(reply.ok, `macro: ${reply.error}`);
    await page.waitForSelector('[data-testid="workflow-status"]');
    await settle(page);
    await shot(page, "01-macro");
    assert(
      reply.result.adjustments.blackAndWhite === true,
      "the macro makes the photo black and white",
    );
    from = sent.length;
    await page.click('[data-action="workflow-undo"]');
    // The macro is one step of the timeline: one undo takes all of it back.
    const undone = await answerOf("timeline_undo", from, 60000);
    assert(undone.ok, `undo: ${undone.error}`);
    const back = undone.result.renderedFrame.adjustments;
    assert(
      back.blackAndWhite === false && back.contrast === 0,
      `after undo: ${JSON.stringify(back).slice(0, 200)}`,
    );
  });

  await step("a Lightroom preset imports as a recipe and changes only its vignette", async () => {
    const from = sent.length;
    await page.click('[data-action="import-preset"]');
    await typePath(page, preset);
    const reply = await answerOf("xmp_import_lightroom_preset", from, 90000);
    assert(reply.ok && reply.result[1] !== null, `import: ${JSON.stringify(reply).slice(0, 300)}`);
    const frame = reply.result[1];
    assert(
      frame.adjustments.vignette === -45 && frame.adjustments.blackAndWhite === false,
      `settings: ${JSON.stringify(frame.adjustments).slice(0, 200)}`,
    );
    await answerOf("list_recipes", from, 30000);
    await page.waitForSelector(':text("Dark Vignette 2")');
    await settle(page);
    await shot(page, "01b-preset");
  });

  await step("the preset applied later from the recipe list keeps Exposure +0.8", async () => {
    await page.click('.nav-tab[data-view="develop"]');
    let from = sent.length;
    await page.locator('input[data-key="exposure"]').fill("0.8");
    const set = await answerOf("apply_preview_adjustments", from);
    assert(set.ok, `exposure: ${set.error}`);
    await settle(page);
    const card = page.locator('.recipe-card[title="Dark Vignette 2"]');
    await card.scrollIntoViewIfNeeded();
    from = sent.length;
    await card.click();
    const reply = await answerOf("apply_preview_adjustments", from);
    assert(reply.ok, `apply: ${reply.error}`);
    const call = sent.slice(from).find((m) => m.cmd === "apply_preview_adjustments");
    const { exposure, vignette } = call.args.adjustments;
    assert(exposure === 0.8 && vignette === -45, `sent exposure ${exposure}, vignette ${vignette}`);
    assert(call.args.commitLabel === "1-Click: Dark Vignette 2", call.args.commitLabel);
    // The committed edit the studio answered keeps them too.
    const kept = reply.result.adjustments;
    assert(
      Math.abs(kept.exposure - 0.8) < 1e-4 && kept.vignette === -45,
      `kept exposure ${kept.exposure}, vignette ${kept.vignette}`,
    );
    await settle(page);
    await shot(page, "01c-preset-from-the-list");
    await page.click('.nav-tab[data-view="studio_pro"]');
    await page.click('[data-testid="prolab-panel"] .tab[data-tab="workflow"]');
    await page.waitForSelector('[data-testid="workflow-tools"]');
  });

  await step("the gallery with a hostile title and file name runs no script", async () => {
    await page.fill('[data-field="gallery-title"]', "</script><script>window.__pwned=2</script>");
    const from = sent.length;
    await page.click('[data-action="export-gallery"]');
    await typePath(page, gallery);
    const reply = await answerOf("proofing_generate_html_gallery", from, 120000);
    assert(reply.ok && reply.result.photoCount === 4, `gallery: ${JSON.stringify(reply)}`);
    const client = await context.newPage();
    const dialogs = [];
    client.on("dialog", (d) => {
      dialogs.push(d.message());
      void d.dismiss();
    });
    await client.goto(`file://${gallery}`);
    await client.waitForSelector(".card img");
    const pwned = await client.evaluate(() => window.__pwned ?? null);
    assert(pwned === null && dialogs.length === 0, `script ran: ${pwned} ${dialogs}`);
    const heading = await client.locator("h1").innerText();
    assert(heading.startsWith("</script><script>"), `heading: ${heading}`);
    await client.locator(".card", { hasText: "forest_1.jpg" }).click();
    await client.locator(".card", { hasText: hostile }).click();
    assert((await client.locator("#cnt").innerText()) === "2", "two picks counted");
    await shot(client, "02-gallery");
    const download = client.waitForEvent("download");
    await client.click("#export");
    await (await download).saveAs(picks);
    await client.close();
  });

  await step("the client's picks come back as five-star picks in the session", async () => {
    const from = sent.length;
    await page.click('[data-action="import-picks"]');
    await typePath(page, picks);
    const reply = await answerOf("proofing_import_client_picks", from, 60000);
    assert(
      reply.ok && reply.result.requestedPicks === 2 && reply.result.matchedInSession === 2,
      `picks: ${JSON.stringify(reply)}`,
    );
    await answerOf("open_session_folder", from, 60000);
    await page.click('.nav-tab[data-view="browse"]');
    await settle(page, 800);
    await shot(page, "03-picks");
  });

  await step("search and bursts on the session index", async () => {
    await page.click('.nav-tab[data-view="studio_pro"]');
    await page.click('[data-testid="prolab-panel"] .tab[data-tab="workflow"]');
    await page.fill('[data-field="semantic-query"]', "bosque");
    let from = sent.length;
    await page.click('[data-action="semantic-search"]');
    const hits = await answerOf("semantic_search_session", from, 120000);
    assert(hits.ok && hits.result[0].filename.startsWith("forest_"), JSON.stringify(hits));
    from = sent.length;
    await page.click('[data-action="group-bursts"]');
    const groups = await answerOf("semantic_group_bursts", from, 60000);
    const burst = groups.ok ? groups.result.find((g) => g.memberPaths.length === 2) : null;
    assert(burst && burst.bestFilename.startsWith("forest_"), JSON.stringify(groups));
    assert(groups.result.length === 3, `${groups.result.length} groups`);
    await page.click(`[data-group="${burst.groupId}"] button`);
    await page.waitForSelector(".workflow-stack li");
    await settle(page);
    await shot(page, "04-search");
    // The burst opens as a stack in the session browser: only its two frames are shown.
    await page.click('[data-action="stack-in-browser"]');
    await page.waitForFunction(() => document.querySelectorAll(".browse-card").length === 2);
    const shown = await page
      .locator(".browse-card")
      .evaluateAll((cards) => cards.map((c) => c.getAttribute("data-path")));
    assert(
      shown.every((p) => p.includes("forest_")),
      `shown: ${shown}`,
    );
    await shot(page, "05-burst-in-browser");
  });

  await step("no console errors", async () => {
    assert(errors.length === 0, `console errors:\n${errors.join("\n")}`);
  });
});
