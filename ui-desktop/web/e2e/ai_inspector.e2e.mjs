// End-to-end: the local AI on a portrait. The face detector sits in the models folder where
// installing a face module leaves it; the face landmark module is imported through the AI module
// manager (typed path) and verified, which checks the face detector's file too. A copied portrait
// is analysed in the develop view's AI inspector: the detector finds the face, the landmark model
// runs on a crop around the detector's box, and the overlay draws the face box with its landmarks
// over the photo. The AI portrait retouch then changes the face and leaves the rest of the picture
// as it was; finally the module is disabled and uninstalled in the manager.
//
// The landmark model is the build's stand-in (a face ring placed in whatever crop it is given),
// so its points land on the face the real detector found.
//
//   node e2e/ai_inspector.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>
//                                 --stand-ins <dir>
import { createHash } from "node:crypto";
import { copyFileSync, existsSync, mkdirSync, readFileSync, rmSync } from "node:fs";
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
  startStudio as start,
  stopStudio,
  studioHome,
  summary,
  walkArgs,
} from "./harness.mjs";

const { args, studioExe, artifacts, fixtures } = walkArgs({
  usage:
    "usage: ai_inspector.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir> --stand-ins <dir>",
  required: ["studio", "stand-ins"],
  folder: "ai-inspector",
  resolveStudio: true,
});
const standIns = path.resolve(args["stand-ins"]);
const chromiumPath = requireChromium();
const portrait = fixtures ? path.join(fixtures, "photos", "astronaut.png") : null;
const detector = fixtures
  ? path.join(fixtures, "models", "face_detection_yunet_2023mar.onnx")
  : null;
skipUnless(
  portrait && existsSync(portrait) && detector && existsSync(detector),
  "the AI inspector walk needs the portrait and the face detector fixtures (--fixtures)",
);
const landmarker = path.join(standIns, "landmarks.onnx");
if (!existsSync(landmarker)) {
  console.error(`no stand-in landmark model at ${landmarker}`);
  process.exit(1);
}
mkdirSync(artifacts, { recursive: true });

const bridge = createBridge();
const { sent, errors } = bridge;
const { results, step } = createSteps({ failureContext: bridge.failureContext });

// ---- a home folder of its own, with the photo and the models copied there --------------------
const { home, env } = studioHome("zavren-e2e-ai-");
const photos = path.join(home, "photos");
mkdirSync(photos);
const photo = path.join(photos, "portrait_0007.png");
copyFileSync(portrait, photo);
// The landmark model as the user downloaded it, under the name it was published with.
const model = path.join(home, "downloads", "face_landmarks.onnx");
mkdirSync(path.dirname(model));
copyFileSync(landmarker, model);
const modelSha = createHash("sha256").update(readFileSync(model)).digest("hex");
// The program's resources, in the working folder the studio starts in: both models at
// bundled_models/<id>/<file name>. This build pins no digest for the landmark model, so
// installing it from there is refused before anything is copied, and the model is imported.
const install = path.join(home, "install");
for (const [id, file, from] of [
  ["yunet_face_detector", "face_detection_yunet_2023mar.onnx", detector],
  ["mediapipe_face_landmarker", "mediapipe_face_landmarker.onnx", landmarker],
]) {
  mkdirSync(path.join(install, "bundled_models", id), { recursive: true });
  copyFileSync(from, path.join(install, "bundled_models", id, file));
}
// The face detector where installing a face module puts it (it is no module of its own).
const models = path.join(home, ".local", "share", "ZavrenStudio", "models");
const detectorFile = path.join(models, "yunet_face_detector", "face_detection_yunet_2023mar.onnx");
mkdirSync(path.dirname(detectorFile), { recursive: true });
copyFileSync(detector, detectorFile);

const shot = shooter(artifacts);
const startStudio = () => start({ studioExe, env, cwd: install, chromiumPath, bridge });
const answerOf = bridge.callAndReply;
const committed = bridge.committed;
const openPhoto = (page) => dropPhoto(page, bridge, photo);

// The pixels of the shown picture, as RGBA bytes at its own size.
async function pixelsOf(page, src) {
  return page.evaluate(async (url) => {
    const pic = new Image();
    pic.src = url;
    await pic.decode();
    const c = document.createElement("canvas");
    c.width = pic.naturalWidth;
    c.height = pic.naturalHeight;
    const g = c.getContext("2d");
    g.drawImage(pic, 0, 0);
    return {
      width: c.width,
      height: c.height,
      data: Array.from(g.getImageData(0, 0, c.width, c.height).data),
    };
  }, src);
}

async function afterSrc(page) {
  return page.locator('[data-testid="preview-after"]').getAttribute("src");
}

// The module row of the manager and the status it shows.
const row = (page, id) => page.locator(`.ai-module[data-module="${id}"]`);
async function statusOf(page, id) {
  return row(page, id).getAttribute("data-status");
}

// Runs one module action of the manager and waits for its answer.
async function moduleAction(page, id, action, cmd) {
  const from = sent.length;
  await row(page, id).locator(`[data-action="${action}"]`).click();
  const { reply } = await answerOf(cmd, from);
  assert(reply.ok, `${cmd}: ${reply.error}`);
  await page.waitForFunction(() => !document.querySelector('.ai-module[aria-busy="true"]'), null, {
    timeout: 30000,
  });
  return reply.result;
}

const LANDMARKER = "mediapipe_face_landmarker";
let exitCode = 0;
let run = null;
let face = null;
try {
  await step(
    "the face landmark model is imported by typed path in the AI module manager and verifies",
    async () => {
      run = await startStudio();
      const { page } = run;
      await page.click('[data-open="ai-modules"]');
      await page.waitForSelector(`.ai-module[data-module="${LANDMARKER}"]`);
      // The face detector's row (for importing it), then the seven modules.
      await page.waitForSelector('.ai-module[data-module="yunet_face_detector"]');
      const listed = await page
        .locator(".ai-module")
        .evaluateAll((rows) => rows.map((r) => r.getAttribute("data-module")));
      assert(
        listed.length === 8 && listed[0] === "yunet_face_detector",
        `modules listed: ${listed}`,
      );
      assert(
        (await statusOf(page, "yunet_face_detector")) === "installed_verified",
        `face detector: ${await statusOf(page, "yunet_face_detector")}`,
      );
      assert(
        (await statusOf(page, LANDMARKER)) === "not_installed",
        `status before: ${await statusOf(page, LANDMARKER)}`,
      );
      // Installing needs the official file's digest, which this build does not carry for the
      // landmark model: refused with the message to import, shown to the user, nothing copied.
      let from = sent.length;
      await row(page, LANDMARKER).getByRole("button", { name: "Install", exact: true }).click();
      const refused = (await answerOf("install_ai_module_builtin", from)).reply;
      const refusal =
        "Invalid parameter: Module 'mediapipe_face_landmarker' requires importing a local .onnx file.";
      assert(!refused.ok && refused.error === refusal, `install: ${JSON.stringify(refused)}`);
      const toast = page.locator('[data-testid="error-toast"]');
      await toast.waitFor({ timeout: 10000 });
      assert((await toast.textContent()).includes(refusal), `toast: ${await toast.textContent()}`);
      await shot(page, "01-install-refused");
      // The toast sits above the dialog: its close button takes the click.
      await toast.locator(".icon-btn").click();
      await toast.waitFor({ state: "detached", timeout: 10000 });
      await page.waitForFunction(
        () => !document.querySelector('.ai-module[aria-busy="true"]'),
        null,
        { timeout: 30000 },
      );
      assert(
        (await statusOf(page, LANDMARKER)) === "not_installed",
        "the refused module is listed as installed",
      );
      assert(!existsSync(path.join(models, LANDMARKER)), "the refused install left a model folder");
      from = sent.length;
      await row(page, LANDMARKER).locator('[data-action="import"]').click();
      await page.waitForSelector('[data-testid="path-field"] input[name="path"]');
      await page.fill('[data-testid="path-field"] input[name="path"]', model);
      await page.press('[data-testid="path-field"] input[name="path"]', "Enter");
      const { reply } = await answerOf("install_ai_module_from_file", from);
      assert(reply.ok, `install_ai_module_from_file: ${reply.error}`);
      await page.waitForFunction(
        (id) =>
          document.querySelector(`.ai-module[data-module="${id}"]`)?.getAttribute("data-status") ===
          "installed_verified",
        LANDMARKER,
        { timeout: 30000 },
      );
      // Verifying a face module checks the face detector's file as well: a wrong one would show
      // the module as not matching and switched off.
      const verified = await moduleAction(page, LANDMARKER, "verify", "verify_ai_module_sha256");
      assert(
        verified.verified?.status === "installed_verified",
        `verify: ${JSON.stringify(verified.verified)}`,
      );
      assert(
        verified.verified?.installedSha256 === modelSha,
        `digest: ${verified.verified?.installedSha256}`,
      );
      assert(verified.verified?.enabled === true, "the verified module is not enabled");
      await row(page, LANDMARKER).locator(".ai-verify.ok").waitFor();
      assert(
        (await row(page, LANDMARKER)
          .locator('[data-action="toggle"]')
          .getAttribute("aria-pressed")) === "true",
        "the module is not enabled after the import",
      );
      await shot(page, "02-module-manager-imported");
      await page.locator(".modal").getByRole("button", { name: "close" }).click();
      return `${verified.verified.installedSizeBytes} bytes, SHA-256 verified`;
    },
  );

  await step(
    "the AI inspector finds the face and draws its box and landmarks over the photo",
    async () => {
      const { page } = run;
      await openPhoto(page);
      await page.click('[data-view="develop"]').catch(() => {});
      await page.click('.tab[data-tab="auto"]');
      await page.waitForSelector('[data-testid="ai-inspector"]');
      const runtime = await page
        .locator('[data-testid="ai-runtime-status"] [data-role="modules-ready"]')
        .textContent();
      assert(runtime.startsWith("1/"), `modules ready: ${runtime}`);
      const from = sent.length;
      await page.click('[data-testid="ai-inspector"] [data-action="analyze"]');
      const { reply } = await answerOf("analyze_current_photo_ai", from, 120000);
      assert(reply.ok, `analyze_current_photo_ai: ${reply.error}`);
      const analysis = reply.result.analysis;
      assert(
        analysis.faces.length === 1,
        `faces: ${analysis.faces.length}; warnings: ${analysis.warnings}`,
      );
      assert(analysis.maskPackGzB64 === null, "the reply carries the mask pack");
      await page.waitForSelector('[data-testid="ai-overlay"][data-kind="landmarks"] .ai-face-box');
      const drawn = await page.evaluate(() => {
        const frame = document.querySelector(".photo-frame").getBoundingClientRect();
        const box = document.querySelector(".ai-face-box").getBoundingClientRect();
        const points = [...document.querySelectorAll(".ai-landmark")].map((c) => {
          const r = c.getBoundingClientRect();
          return [r.x + r.width / 2, r.y + r.height / 2];
        });
        const rel = (x, y) => [(x - frame.x) / frame.width, (y - frame.y) / frame.height];
        return {
          box: [...rel(box.x, box.y), box.width / frame.width, box.height / frame.height],
          points: points.map(([x, y]) => rel(x, y)),
        };
      });
      const [x, y, w, h] = drawn.box;
      // The astronaut's face: upper middle of the portrait, a little left of centre.
      assert(
        x + w / 2 > 0.3 &&
          x + w / 2 < 0.6 &&
          y + h / 2 > 0.1 &&
          y + h / 2 < 0.4 &&
          w > 0.08 &&
          w < 0.4,
        `face box drawn at ${drawn.box.map((v) => v.toFixed(3))}`,
      );
      assert(drawn.points.length === 478, `${drawn.points.length} landmarks drawn`);
      for (const [px, py] of drawn.points)
        assert(
          px >= x && px <= x + w && py >= y && py <= y + h,
          `landmark ${px.toFixed(3)},${py.toFixed(3)} outside the box`,
        );
      const reported = analysis.faces[0].bbox;
      assert(
        drawn.box.every((v, i) => Math.abs(v - reported[i]) < 0.01),
        `drawn ${drawn.box} vs reported ${reported}`,
      );
      face = reported;
      await shot(page, "03-face-overlay");
      return `box ${reported.map((v) => v.toFixed(3)).join(", ")}, ${analysis.engineSource}`;
    },
  );

  await step(
    "the AI portrait retouch changes the face and leaves the rest of the picture alone",
    async () => {
      const { page } = run;
      // A small exposure edit first, so that both pictures compared come through the same
      // render and the same preview encoding.
      await page.click('.tab[data-tab="manual"]');
      let from = sent.length;
      await page.locator('input[data-key="exposure"]').fill("0.1");
      await committed("Exposure", from);
      await settle(page);
      const before = await pixelsOf(page, await afterSrc(page));
      await page.click('[data-view="portrait"]');
      await page.waitForSelector('[data-testid="ai-portrait"]');
      // The retouch works on the one person found (with all people chosen it reaches every
      // skin-coloured pixel of the picture, the orange suit among them).
      from = sent.length;
      await page.selectOption('select[data-key="aiPortrait.targetPersonIndex"]', "0");
      await committed("AI Portrait Face", from);
      from = sent.length;
      await page.locator('input[data-key="aiPortrait.skinSmooth"]').fill("100");
      await committed("Skin smoothing", from);
      await settle(page);
      const after = await pixelsOf(page, await afterSrc(page));
      assert(
        after.width === before.width && after.height === before.height,
        "the picture changed size",
      );
      const W = before.width,
        H = before.height;
      const [fx, fy, fw, fh] = face;
      const inFace = (px, py) =>
        px >= fx * W && px < (fx + fw) * W && py >= fy * H && py < (fy + fh) * H;
      // The person's face region: the ellipse around the face box that the retouch may reach
      // (its soft edge ends at 1.15 of radii 1.45 × and 1.65 × the box), plus one block of the
      // preview's JPEG encoding.
      const cx = (fx + 0.5 * fw) * W,
        cy = (fy + 0.55 * fh) * H;
      const rx = 1.15 * Math.max(32, 1.45 * fw * W) + 18,
        ry = 1.15 * Math.max(32, 1.65 * fh * H) + 18;
      const inRegion = (px, py) => ((px - cx) / rx) ** 2 + ((py - cy) / ry) ** 2 <= 1;
      let outsideMax = 0,
        outsideAt = null,
        insideChanged = 0,
        insideCount = 0,
        outsideChanged = 0;
      let spread = [W, H, -1, -1];
      for (let py = 0; py < H; py++) {
        for (let px = 0; px < W; px++) {
          const i = (py * W + px) * 4;
          const d = Math.max(
            Math.abs(after.data[i] - before.data[i]),
            Math.abs(after.data[i + 1] - before.data[i + 1]),
            Math.abs(after.data[i + 2] - before.data[i + 2]),
          );
          if (inFace(px, py)) {
            insideCount++;
            if (d > 2) insideChanged++;
          } else if (!inRegion(px, py)) {
            if (d > outsideMax) {
              outsideMax = d;
              outsideAt = [px, py];
            }
            if (d > 1) {
              outsideChanged++;
              spread = [
                Math.min(spread[0], px),
                Math.min(spread[1], py),
                Math.max(spread[2], px),
                Math.max(spread[3], py),
              ];
            }
          }
        }
      }
      await shot(page, "04-portrait-retouched");
      assert(
        insideChanged > insideCount * 0.05,
        `only ${insideChanged} of ${insideCount} face pixels changed`,
      );
      assert(
        outsideMax <= 1,
        `${outsideChanged} pixels outside the face region of box ${face.map((v) => v.toFixed(3))} changed, by up to ${outsideMax} (at ${outsideAt}), within ${spread}`,
      );
      return `${insideChanged} of ${insideCount} pixels in the face box changed; outside the face region at most ${outsideMax} level`;
    },
  );

  await step(
    "analysed again with the retouch on, the answer comes from the cache with the retouched frame",
    async () => {
      const { page } = run;
      const from = sent.length;
      await page.click('[data-testid="ai-portrait"] [data-action="analyze-faces"]');
      const { reply } = await answerOf("analyze_current_photo_ai", from, 120000);
      assert(reply.ok, `analyze_current_photo_ai: ${reply.error}`);
      assert(reply.result.analysis.fromCache === true, "not answered from the mask cache");
      assert(
        reply.result.renderedFrame && reply.result.renderedFrame.afterDataUrl,
        "no frame rendered with the AI retouch on",
      );
      await page.waitForFunction(
        () => !document.querySelector('[data-action="analyze-faces"]')?.disabled,
        null,
        { timeout: 30000 },
      );
      return `cached analysis, frame ${reply.result.renderedFrame.meta?.width ?? "?"} wide`;
    },
  );

  await step("the face landmark module is disabled and uninstalled in the manager", async () => {
    const { page } = run;
    await page.click('[data-open="ai-modules"]');
    await page.waitForSelector(`.ai-module[data-module="${LANDMARKER}"]`);
    const disabled = await moduleAction(page, LANDMARKER, "toggle", "set_ai_module_enabled");
    const mine = disabled.modules.find((m) => m.id === LANDMARKER);
    assert(
      mine && mine.enabled === false && mine.status === "installed_verified",
      `after disabling: ${JSON.stringify(mine)}`,
    );
    assert(
      (await row(page, LANDMARKER)
        .locator('[data-action="toggle"]')
        .getAttribute("aria-pressed")) === "false",
      "the switch still shows enabled",
    );
    await shot(page, "05-module-disabled");
    await moduleAction(page, LANDMARKER, "uninstall", "uninstall_ai_module");
    await page.waitForFunction(
      (id) =>
        document.querySelector(`.ai-module[data-module="${id}"]`)?.getAttribute("data-status") ===
        "not_installed",
      LANDMARKER,
      { timeout: 30000 },
    );
    assert(!existsSync(path.join(models, LANDMARKER)), "the model folder is still there");
    // The face detector stays for the other face module.
    assert(existsSync(detectorFile), "the face detector was removed with the module");
    await shot(page, "06-module-uninstalled");
  });

  await step("no console error on the way", async () => {
    assert(errors.length === 0, `console errors:\n${errors.join("\n")}`);
  });
} finally {
  await stopStudio(run).catch(() => {});
  rmSync(home, { recursive: true, force: true });
}

if (summary(results, artifacts)) exitCode = 1;
process.exit(exitCode);
