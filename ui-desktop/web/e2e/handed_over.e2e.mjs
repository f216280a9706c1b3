// End-to-end: a picture an edit names stays the studio's own. A photographer picks a backdrop of
// their own from a folder for a portrait; the studio keeps a copy, so the portrait shows it again
// with the folder moved away. The same portrait handed over with a sidecar that names a private
// picture opens with the rest of its edit and says the custom backdrop must be chosen again, the
// picture left out; a portrait whose stored edit a later studio wrote opens unedited and says so,
// in English, Spanish and Polish. A lookup table (.cube) of the photographer's own, picked in the
// lens panel, is kept the same way: the lake still shows it with its folder moved away, and the
// lake handed over with a sidecar naming a private table opens without it and says so.
//
//   node e2e/handed_over.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>
import {
  copyFileSync,
  existsSync,
  mkdirSync,
  readFileSync,
  renameSync,
  writeFileSync,
} from "node:fs";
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
  studioHome,
  typePath,
  walkArgs,
  walkOneStudio,
} from "./harness.mjs";

const { studioExe, artifacts, fixtures } = walkArgs({
  usage: "usage: handed_over.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>",
  folder: "handed_over",
});
const chromiumPath = requireChromium();
const photos = fixtures ? path.join(fixtures, "photos") : null;
skipUnless(photos && existsSync(photos), "the handed-over walk needs the fixtures");
mkdirSync(artifacts, { recursive: true });

const bridge = createBridge();
const { sent } = bridge;
const { results, record, step } = createSteps({ failureContext: bridge.failureContext });
const { home, env } = studioHome("zavren-e2e-handed-");
const folder = (name) => {
  const dir = path.join(home, name);
  mkdirSync(dir);
  return dir;
};
const shoot = folder("shoot");
const portrait = path.join(shoot, "portrait.png");
copyFileSync(path.join(photos, "astronaut.png"), portrait);
const lake = path.join(shoot, "lake.jpg");
copyFileSync(path.join(photos, "evening_glow_lake_sky_2560x1600.jpg"), lake);
const backdrops = folder("my backdrops");
copyFileSync(
  path.join(photos, "storm_road_sky_1920x1280.jpg"),
  path.join(backdrops, "Stormy Road.jpg"),
);
const secret = path.join(folder("private"), "passport.jpg");
copyFileSync(path.join(photos, "storm_road_sky_1920x1280.jpg"), secret);
// A strong look, so it shows: red and blue swapped, green lifted.
const cube = (title) => {
  let text = `TITLE "${title}"\nLUT_3D_SIZE 2\n`;
  for (const b of [0, 1]) {
    for (const g of [0, 1]) {
      for (const r of [0, 1]) text += `${b} ${0.3 + g * 0.7} ${r}\n`;
    }
  }
  return text;
};
const looks = folder("my looks");
writeFileSync(path.join(looks, "Swap.cube"), cube("Swap"));
const secretLook = path.join(home, "private", "client grade.cube");
writeFileSync(secretLook, cube("Client Grade"));
const lensSection = '[data-section="optics_profile"]';
const lutStrength = `${lensSection} input[data-key="opticsProfile.customLutStrength"]`;
const shot = shooter(artifacts);

const answerOf = async (cmd, from, timeout = 120000) =>
  (await bridge.callAndReply(cmd, from, timeout)).reply;
const sidecarOf = (photo) => `${photo}.sidecar.json`;
// The portrait and a sidecar made from its own, in a folder of their own.
const handOver = (name, edit) => {
  const photo = path.join(folder(name), "portrait.png");
  copyFileSync(portrait, photo);
  writeFileSync(sidecarOf(photo), edit(readFileSync(sidecarOf(portrait), "utf8")));
  return photo;
};
// The lake and a sidecar made from its own, in a folder of their own.
const handOverLake = (name, edit) => {
  const photo = path.join(folder(name), "lake.jpg");
  copyFileSync(lake, photo);
  writeFileSync(sidecarOf(photo), edit(readFileSync(sidecarOf(lake), "utf8")));
  return photo;
};
const toastText = async (page) => {
  await page.waitForSelector('[data-testid="info-toast"]');
  return page.locator('[data-testid="info-toast"]').innerText();
};

await walkOneStudio(
  {
    studioExe,
    env,
    home,
    chromiumPath,
    bridge,
    results,
    record,
    viewport: { width: 1480, height: 920 },
  },
  async (page) => {
    let placed = null;
    await step("a backdrop of the photographer's own goes behind the portrait", async () => {
      await dropPhoto(page, bridge, portrait);
      await page.click('.nav-tab[data-view="backdrops"]');
      await page.waitForSelector('[data-testid="backdrops-panel"] [data-backdrop]');
      let from = sent.length;
      await page.click('[data-action="backdrop-folder"]');
      await typePath(page, backdrops);
      const listed = await answerOf("backdrops_list_catalog", from);
      assert(listed.ok, `catalogue: ${listed.error}`);
      const custom = listed.result.find((e) => e.customPath);
      assert(custom, "the folder's picture is not listed");
      from = sent.length;
      await page.click(`[data-backdrop="${custom.id}"]`);
      const reply = await answerOf("backdrops_apply_photorealistic", from);
      assert(reply.ok, `backdrop: ${reply.error}`);
      placed = reply.result.afterDataUrl;
      await settle(page, 800);
      await shot(page, "01-own-backdrop");
      return custom.name;
    });

    await step("with the folder moved away the portrait still shows it", async () => {
      renameSync(backdrops, path.join(home, "moved away"));
      await dropPhoto(page, bridge, lake);
      const frame = await dropPhoto(page, bridge, portrait);
      assert(frame.openNotices.length === 0, `notices: ${frame.openNotices}`);
      const sidecar = readFileSync(sidecarOf(portrait), "utf8");
      assert(!sidecar.includes("Stormy Road.jpg"), "the stored edit names the original file");
      assert(sidecar.includes("kept_pictures"), "the stored edit names no kept copy");
      assert(frame.afterDataUrl === placed, "the portrait shows another picture");
      await shot(page, "02-folder-moved-away");
      return "the stored edit names the kept copy";
    });

    await step("handed over naming a private picture, the portrait opens without it", async () => {
      const photo = handOver("handed", (text) =>
        text.replace(/"customPath": "[^"]*"/g, `"customPath": ${JSON.stringify(secret)}`),
      );
      assert(readFileSync(sidecarOf(photo), "utf8").includes(secret), "the sidecar is not crafted");
      const frame = await dropPhoto(page, bridge, photo);
      assert(
        JSON.stringify(frame.openNotices) === '["customBackdropDropped"]',
        `notices: ${JSON.stringify(frame.openNotices)}`,
      );
      assert(frame.afterDataUrl !== placed, "the backdrop is shown");
      const notice = await toastText(page);
      assert(notice.includes("choose the custom backdrop again"), `notice: ${notice}`);
      await shot(page, "03-private-picture-left-out");
      return notice;
    });

    let looked = null;

    await step("a lookup table of the photographer's own is applied to the lake", async () => {
      const shown = await dropPhoto(page, bridge, lake);
      await page.click('.nav-tab[data-view="develop"]');
      await page.locator(`${lensSection} .section-head`).click();
      await page.locator(`${lensSection} [data-action="load-cube"]`).scrollIntoViewIfNeeded();
      const from = sent.length;
      await page.click(`${lensSection} [data-action="load-cube"]`);
      await typePath(page, path.join(looks, "Swap.cube"));
      await bridge.committed("Camera LUT", from);
      await page.locator(`${lensSection} [data-testid="cube-file-name"]`).waitFor();
      const frame = await answerOf("apply_preview_adjustments", from);
      assert(frame.ok, `look: ${frame.error}`);
      assert(
        frame.result.afterDataUrl !== shown.afterDataUrl,
        "the lake looks as it did without the table",
      );
      looked = frame.result.afterDataUrl;

      await settle(page, 800);
      await shot(page, "05-own-lookup-table");
      return page.locator(`${lensSection} [data-testid="cube-file-name"]`).innerText();
    });

    await step("with its folder moved away the lake keeps the table and its slider", async () => {
      renameSync(looks, path.join(home, "looks moved away"));
      const from = sent.length;
      await page.locator(lutStrength).evaluate((el) => {
        el.value = "60";
        el.dispatchEvent(new Event("input", { bubbles: true }));
        el.dispatchEvent(new Event("change", { bubbles: true }));
      });
      const reply = await answerOf("apply_preview_adjustments", from);
      assert(reply.ok, `strength: ${reply.error}`);
      await page.locator(lutStrength).evaluate((el) => {
        el.value = "100";
        el.dispatchEvent(new Event("input", { bubbles: true }));
        el.dispatchEvent(new Event("change", { bubbles: true }));
      });
      await settle(page, 800);
      await dropPhoto(page, bridge, portrait);
      const frame = await dropPhoto(page, bridge, lake);
      assert(frame.openNotices.length === 0, `notices: ${frame.openNotices}`);
      const sidecar = readFileSync(sidecarOf(lake), "utf8");
      assert(!sidecar.includes("Swap.cube"), "the stored edit names the original table");
      assert(sidecar.includes(".cube"), "the stored edit names no kept table");
      await page.locator(`${lensSection} [data-testid="cube-file-name"]`).waitFor();
      await settle(page, 800);
      await shot(page, "06-table-folder-moved-away");
      const optics = JSON.parse(sidecar).adjustments.opticsProfile;
      assert(optics.customLutStrength === 100, `strength ${optics.customLutStrength}`);
      return `the stored edit names the kept table ${path.basename(optics.customLutPath)}`;
    });

    await step("handed over naming a private table, the lake opens without it", async () => {
      const photo = handOverLake("handed look", (text) =>
        text.replace(/"customLutPath": "[^"]*"/g, `"customLutPath": ${JSON.stringify(secretLook)}`),
      );
      assert(readFileSync(sidecarOf(photo), "utf8").includes(secretLook), "not crafted");
      const frame = await dropPhoto(page, bridge, photo);
      assert(
        JSON.stringify(frame.openNotices) === '["customLookDropped"]',
        `notices: ${JSON.stringify(frame.openNotices)}`,
      );
      assert(frame.afterDataUrl !== looked, "a table is applied");
      const notice = await toastText(page);
      assert(notice.includes("choose the lookup table again"), `notice: ${notice}`);
      await settle(page, 500);
      await shot(page, "07-private-table-left-out");
      return notice;
    });

    await step("an edit a later studio wrote is told in three languages", async () => {
      const photo = handOver("later", (text) => text.replace(/"version": 1\b/, '"version": 9'));
      const told = {};
      for (const [lang, words] of [
        ["en", "could not be read"],
        ["es", "no se pudo leer"],
        ["pl", "nie udało się odczytać"],
      ]) {
        await page.click(`.lang-switch [data-lang="${lang}"]`);
        await page.waitForSelector(`.lang-switch [data-lang="${lang}"].on`);
        // Opened anew each time: another photo between.
        await dropPhoto(page, bridge, lake);
        const frame = await dropPhoto(page, bridge, photo);
        assert(
          JSON.stringify(frame.openNotices) === '["storedEditUnreadable"]',
          `notices: ${JSON.stringify(frame.openNotices)}`,
        );
        await page.waitForFunction(
          (w) => document.querySelector('[data-testid="info-toast"]')?.textContent.includes(w),
          words,
        );
        told[lang] = await toastText(page);
        await shot(page, `08-unreadable-${lang}`);
      }
      await page.click('.lang-switch [data-lang="en"]');
      return told.pl;
    });
  },
);
