// End-to-end: a shoot of 30 photos (camera RAWs, JPEGs, PNGs, TIFFs and one corrupt file, beside
// a text file) made of copies of the fixtures in a temporary folder. The session browser lists it
// with thumbnails and reports the corrupt file; photos are culled by keyboard and compared two-up;
// the batch view syncs a recipe onto the session and exports it, showing its progress; a
// tethered capture folder reports a new shot, which opens.
//
//   node e2e/session.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>
import { execFileSync } from "node:child_process";
import {
  copyFileSync,
  existsSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  writeFileSync,
} from "node:fs";
import path from "node:path";
import {
  assert,
  createBridge,
  createSteps,
  requireChromium,
  shooter,
  skipUnless,
  studioHome,
  typePath,
  walkArgs,
  walkOneStudio,
} from "./harness.mjs";

const { studioExe, artifacts, fixtures } = walkArgs({
  usage: "usage: session.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>",
  folder: "session",
});
const chromiumPath = requireChromium();
const fixture = (...p) => (fixtures ? path.join(fixtures, ...p) : null);
const raw = fixture("raw", "canon_eos30d.cr2");
skipUnless(raw && existsSync(raw), "the session walk needs the fixtures (--fixtures)");
mkdirSync(artifacts, { recursive: true });

const bridge = createBridge();
const { sent, received, errors } = bridge;
const { results, record, step } = createSteps({ failureContext: bridge.failureContext });

// ---- the shoot: 30 photos and a text file ------------------------------------------------------
const { home, env } = studioHome("zavren-e2e-session-");
const shoot = path.join(home, "shoot");
const delivered = path.join(home, "delivered", "web");
const live = path.join(home, "live");
mkdirSync(shoot);
mkdirSync(live);
const jpegs = [
  "storm_road_sky_1920x1280.jpg",
  "evening_glow_lake_sky_2560x1600.jpg",
  "forest_path_2560x1600.jpg",
];
let n = 0;
const name = (ext) => `DSC_${String(++n).padStart(4, "0")}.${ext}`;
for (let i = 0; i < 10; i++) copyFileSync(raw, path.join(shoot, name("CR2")));
for (let i = 0; i < 12; i++)
  copyFileSync(fixture("photos", jpegs[i % 3]), path.join(shoot, name("jpg")));
for (let i = 0; i < 4; i++)
  copyFileSync(fixture("photos", "astronaut.png"), path.join(shoot, name("png")));
// TIFFs: the fixtures hold none, so Debian's ImageMagick writes them from a JPEG.
const imagemagick = ["/usr/bin/convert-im6.q16", "/usr/bin/convert"].find((p) => existsSync(p));
assert(imagemagick, "no ImageMagick to write the TIFF photos");
for (let i = 0; i < 3; i++)
  execFileSync(imagemagick, [
    fixture("photos", jpegs[0]),
    "-resize",
    "1200x",
    path.join(shoot, name("tif")),
  ]);
writeFileSync(
  path.join(shoot, name("jpg")),
  Buffer.from([0xff, 0xd8, 0xff, 0xe0, 0, 16, 0x4a, 0x46, 0x49, 0x46, 0, 1, 2, 3]),
);
const corrupt = `DSC_${String(n).padStart(4, "0")}.jpg`;
writeFileSync(path.join(shoot, "notes.txt"), "shot list: ceremony, portraits, details\n");

const shot = shooter(artifacts);

const answerOf = async (cmd, from, timeout = 60000) =>
  (await bridge.callAndReply(cmd, from, timeout)).reply;
// Every answer to `cmd` sent after `from`, once `count` of them have come.
async function answersOf(cmd, from, count, timeout = 240000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    const calls = sent.slice(from).filter((m) => m.cmd === cmd);
    const replies = calls
      .map((c) => received.find((m) => m.id === c.id && "ok" in m))
      .filter(Boolean);
    if (replies.length >= count && replies.length === calls.length) return replies;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`fewer than ${count} answers to ${cmd}`);
}

const walk = { studioExe, env, home, chromiumPath, bridge, results, record };
await walkOneStudio(walk, async (page) => {
  const card = (file) => page.locator(`.browse-card[data-path="${path.join(shoot, file)}"]`);

  let listing = null;
  await step(
    "the shoot opens in the session browser with thumbnails; the corrupt file is reported",
    async () => {
      await page.click('.nav-tab[data-view="browse"]');
      const from = sent.length;
      await page.click(".browse-toolbar button:first-child");
      await typePath(page, shoot);
      const reply = await answerOf("open_session_folder", from, 120000);
      assert(reply.ok, `open_session_folder: ${reply.error}`);
      listing = reply.result;
      assert(
        listing.totalCount === 30 && listing.items.length === 30,
        `listed ${listing.totalCount}`,
      );
      assert(listing.rawCount === 10, `rawCount ${listing.rawCount}`);
      assert(!listing.items.some((i) => i.filename === "notes.txt"), "the text file was listed");
      const failed = listing.items.filter((i) => i.error);
      assert(
        failed.length === 1 && failed[0].filename === corrupt && listing.errorCount === 1,
        `failed: ${failed.map((i) => `${i.filename}: ${i.error}`)}`,
      );
      const formats = new Set(listing.items.filter((i) => !i.error).map((i) => i.format));
      assert(
        ["CR2", "JPG", "PNG", "TIF"].every((f) => formats.has(f)),
        `formats ${[...formats]}`,
      );
      await page.waitForFunction(() => document.querySelectorAll(".browse-card").length === 30);
      const withThumbs = await page.locator('.browse-card .img[style*="data:image/jpeg"]').count();
      assert(withThumbs === 29, `${withThumbs} thumbnails shown`);
      await card(corrupt).locator(".card-error").waitFor();
      assert(
        (await page.locator('[data-testid="browse-count"]').innerText()).includes(
          "1 could not be read",
        ),
        "the count does not tell the unreadable file",
      );
      await shot(page, "01-browser");
      return `${listing.totalCount} photos in ${listing.scanMs.toFixed(0)} ms`;
    },
  );

  await step(
    "photos are culled by keyboard: stars, flags and colour labels, then filtered",
    async () => {
      const from = sent.length;
      await card("DSC_0001.CR2").click();
      await page.keyboard.press("5");
      await page.keyboard.press("p");
      await card("DSC_0011.jpg").click();
      await page.keyboard.press("3");
      await page.keyboard.press("6");
      await card("DSC_0012.jpg").click();
      await page.keyboard.press("x");
      // Two chosen at once take one key together.
      await card("DSC_0023.png").click();
      await card("DSC_0024.png").click({ modifiers: ["Control"] });
      await page.keyboard.press("4");
      const replies = await answersOf("update_photo_culling", from, 7, 30000);
      assert(
        replies.every((r) => r.ok),
        `culling: ${replies.filter((r) => !r.ok).map((r) => r.error)}`,
      );
      const ratings = sent
        .slice(from)
        .filter((m) => m.cmd === "update_photo_culling")
        .map(
          (m) =>
            `${path.basename(m.args.photoPath)}:${m.args.culling.rating}${m.args.culling.flag[0]}${m.args.culling.colorLabel[0]}`,
        );
      assert(
        JSON.stringify(ratings) ===
          JSON.stringify([
            "DSC_0001.CR2:5nn",
            "DSC_0001.CR2:5pn",
            "DSC_0011.jpg:3nn",
            "DSC_0011.jpg:3nr",
            "DSC_0012.jpg:0rn",
            "DSC_0023.png:4nn",
            "DSC_0024.png:4nn",
          ]),
        `culling sent: ${ratings}`,
      );
      await card("DSC_0001.CR2").locator(".flag.pick").waitFor();
      await card("DSC_0011.jpg").locator(".label-dot.red").waitFor();
      await page.selectOption('[data-testid="flag-filter"]', "pick");
      await page.waitForFunction(() => document.querySelectorAll(".browse-card").length === 1);
      await page.selectOption('[data-testid="flag-filter"]', "all");
      await page.selectOption('[data-testid="min-stars"]', "3");
      await page.waitForFunction(() => document.querySelectorAll(".browse-card").length === 4);
      await page.selectOption('[data-testid="label-filter"]', "red");
      await page.waitForFunction(() => document.querySelectorAll(".browse-card").length === 1);
      await shot(page, "02-culled-filtered");
      await page.click('[data-action="reset-filters"]');
      await page.waitForFunction(() => document.querySelectorAll(".browse-card").length === 30);
      // The culling is stored: the folder read again shows it.
      const again = sent.length;
      await page.click(".browse-toolbar button:nth-child(2)");
      const reread = await answerOf("open_session_folder", again, 120000);
      const first = reread.result.items.find((i) => i.filename === "DSC_0001.CR2");
      assert(
        first.culling.rating === 5 && first.culling.flag === "pick",
        `stored culling ${JSON.stringify(first.culling)}`,
      );
      await shot(page, "03-culled");
    },
  );

  await step("two photos chosen in the browser are compared two-up", async () => {
    await card("DSC_0011.jpg").click();
    await card("DSC_0014.jpg").click({ modifiers: ["Control"] });
    const from = sent.length;
    await page.click('[data-action="compare-selected-2"]');
    const opened = await answerOf("open_image_file", from, 60000);
    assert(opened.ok, `open_image_file: ${opened.error}`);
    await page.waitForSelector('[data-testid="compare-grid"]');
    await answerOf("load_compare_preview", from, 60000);
    await page.waitForFunction(
      () =>
        document.querySelectorAll('[data-testid="compare-grid"] .compare-slot img').length === 2,
      null,
      { timeout: 60000 },
    );
    const slots = await page
      .locator('[data-testid="compare-grid"] .compare-slot select')
      .evaluateAll((els) => els.map((e) => e.value));
    assert(
      slots[0].endsWith("DSC_0011.jpg") && slots[1].endsWith("DSC_0014.jpg"),
      `slots ${slots}`,
    );
    await shot(page, "04-compare-two-up");
    await page.click('[data-action="mode-single"]');
  });

  await step("the batch view syncs a recipe at 60 % onto the whole session", async () => {
    await page.click('.nav-tab[data-view="batch"]');
    await page.waitForSelector('[data-testid="batch-sync"]');
    assert(
      (await page.locator('[data-testid="batch-count"]').innerText()).startsWith("29 "),
      "the unreadable photo is in the scope",
    );
    const recipe = await page
      .locator('[data-testid="batch-source"] option')
      .nth(1)
      .getAttribute("value");
    await page.selectOption('[data-testid="batch-source"]', recipe);
    await page.locator('[data-testid="batch-sync"] input[type="range"]').fill("60");
    const from = sent.length;
    await page.click('[data-action="batch-sync"]');
    const [reply] = await answersOf("batch_sync_session_edits", from, 1, 60000);
    assert(reply.ok, `batch_sync_session_edits: ${reply.error}`);
    assert(
      reply.result.syncedCount === 29 && reply.result.failedCount === 0,
      `sync ${JSON.stringify(reply.result)}`,
    );
    const call = sent.slice(from).find((m) => m.cmd === "batch_sync_session_edits");
    assert(
      call.args.recipeId === recipe && call.args.intensityPct === 60,
      `sync args ${JSON.stringify(call.args)}`,
    );
    await page.waitForSelector('[data-testid="batch-sync-report"]');
    // The browser's listing, read again, marks the photos edited and keeps their culling.
    const reread = await answerOf("open_session_folder", from, 120000);
    const items = reread.result.items.filter((i) => !i.error);
    assert(
      items.every((i) => i.hasEdits),
      "a synced photo is not marked edited",
    );
    assert(
      items.find((i) => i.filename === "DSC_0001.CR2").culling.flag === "pick",
      "the sync lost a pick",
    );
    return `${reply.result.syncedCount} synced in ${reply.result.elapsedMs.toFixed(0)} ms`;
  });

  await step(
    "the batch view exports the session with progress; only the unreadable photo is left out",
    async () => {
      await page.click('[data-action="batch-output"]');
      await typePath(page, delivered);
      await page.waitForFunction(
        (d) => document.querySelector('[data-testid="batch-output"]')?.textContent === d,
        delivered,
      );
      const from = sent.length;
      await page.click('[data-action="batch-export"]');
      await page.waitForSelector('[data-testid="batch-progress"][data-kind="export"]');
      await page.waitForFunction(
        () =>
          Number(
            document.querySelector('[data-testid="batch-progress"]')?.getAttribute("aria-valuenow"),
          ) > 0,
        null,
        { timeout: 240000 },
      );
      await shot(page, "05-export-progress");
      await page.waitForSelector('[data-testid="batch-export-report"]', { timeout: 240000 });
      const replies = await answersOf("batch_export_session_photos", from, 3);
      assert(
        replies.every((r) => r.ok),
        `export: ${replies.filter((r) => !r.ok).map((r) => r.error)}`,
      );
      const exported = replies.reduce((s, r) => s + r.result.exportedCount, 0);
      const failed = replies.reduce((s, r) => s + r.result.failedCount, 0);
      assert(exported === 29 && failed === 0, `exported ${exported}, failed ${failed}`);
      const files = readdirSync(delivered).sort();
      assert(
        files.length === 29 && files.every((f) => /^DSC_\d{4}_zavren\.jpg$/.test(f)),
        `written: ${files.join(", ")}`,
      );
      for (const f of files) {
        const bytes = readFileSync(path.join(delivered, f));
        assert(
          bytes[0] === 0xff && bytes[1] === 0xd8 && bytes.at(-2) === 0xff && bytes.at(-1) === 0xd9,
          `${f} is not a whole JPEG`,
        );
      }
      assert(
        !files.includes(corrupt.replace(".jpg", "_zavren.jpg")),
        "the unreadable photo was written",
      );
      await shot(page, "06-exported");
      return `${exported} photos, ${(replies.reduce((s, r) => s + r.result.totalBytes, 0) / 1e6).toFixed(1)} MB`;
    },
  );

  await step("a tethered capture folder reports a new shot, which opens", async () => {
    await page.click('.nav-tab[data-view="studio_pro"]');
    await page.click('[data-testid="prolab-panel"] .tab[data-tab="workflow"]');
    await page.waitForSelector('[data-testid="tether"]');
    let from = sent.length;
    await page.click('[data-action="tether-discover"]');
    const found = await answerOf("tether_discover_cameras", from, 30000);
    assert(found.ok && Array.isArray(found.result), `discover: ${JSON.stringify(found)}`);
    copyFileSync(fixture("photos", jpegs[1]), path.join(live, "IMG_0001.jpg"));
    await page.click('[data-action="tether-folder"]');
    await typePath(page, live);
    from = sent.length;
    await page.click('[data-action="tether-start"]');
    const started = await answerOf("tether_start_session", from);
    assert(
      started.ok && started.result.watchFolder === live && started.result.overlayGuide === "thirds",
      `start: ${JSON.stringify(started)}`,
    );
    await answerOf("tether_poll_captures", from, 10000);
    copyFileSync(fixture("photos", jpegs[2]), path.join(live, "IMG_0002.jpg"));
    const opened = await answerOf("open_image_file", from, 30000);
    assert(
      opened.ok && opened.result.meta.sourcePath === path.join(live, "IMG_0002.jpg"),
      `opened ${JSON.stringify(opened.result?.meta)}`,
    );
    await page.waitForFunction(
      () => document.querySelector('[data-testid="tether-shots"]')?.textContent === "1",
    );
    await shot(page, "07-tether");
    from = sent.length;
    await page.click('[data-action="tether-stop"]');
    assert((await answerOf("tether_stop_session", from)).ok, "stop failed");
  });

  await step("no console errors", async () => {
    assert(errors.length === 0, `console errors:\n${errors.join("\n")}`);
  });
});
