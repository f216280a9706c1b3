// End-to-end: AI modules put in place without a connection. On a fresh machine the face
// detector is imported in the AI module manager by typed path and shows verified; the same file
// imported into the face landmark module's place is refused with a message that says what the
// module needs and what the file has, and nothing is installed. The module list carries the
// modules' own names.
//
//   node e2e/ai_modules.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>
import { copyFileSync, existsSync, mkdirSync, rmSync } from "node:fs";
import path from "node:path";
import {
  assert,
  createBridge,
  createSteps,
  requireChromium,
  shooter,
  skipUnless,
  startStudio as start,
  stopStudio,
  studioHome,
  summary,
  walkArgs,
} from "./harness.mjs";

const { studioExe, artifacts, fixtures } = walkArgs({
  usage: "usage: ai_modules.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>",
  folder: "ai-modules",
  resolveStudio: true,
});
const chromiumPath = requireChromium();
const detector = fixtures
  ? path.join(fixtures, "models", "face_detection_yunet_2023mar.onnx")
  : null;
skipUnless(
  detector && existsSync(detector),
  "the AI modules walk needs the face detector fixture (--fixtures)",
);
mkdirSync(artifacts, { recursive: true });

const bridge = createBridge();
const { sent, errors } = bridge;
const { results, step } = createSteps({ failureContext: bridge.failureContext });

// A home folder of its own; the detector as the user downloaded it on another machine.
const { home, env } = studioHome("zavren-e2e-aimod-");
const download = path.join(home, "usb-stick", "face_detection_yunet_2023mar.onnx");
mkdirSync(path.dirname(download));
copyFileSync(detector, download);
const models = path.join(home, ".local", "share", "ZavrenStudio", "models");
const placed = path.join(models, "yunet_face_detector", "face_detection_yunet_2023mar.onnx");
const LANDMARKER = "mediapipe_face_landmarker";
const DETECTOR = "yunet_face_detector";

const shot = shooter(artifacts);
const answerOf = bridge.callAndReply;
const row = (page, id) => page.locator(`.ai-module[data-module="${id}"]`);
const statusOf = (page, id) => row(page, id).getAttribute("data-status");

// Clicks a row's import button and types the file's path into the path dialog.
async function importByPath(page, id, file) {
  const from = sent.length;
  await row(page, id).locator('[data-action="import"]').click();
  const field = '[data-testid="path-field"] input[name="path"]';
  await page.waitForSelector(field);
  await page.fill(field, file);
  await page.press(field, "Enter");
  const { reply } = await answerOf("install_ai_module_from_file", from);
  await page.waitForFunction(() => !document.querySelector('.ai-module[aria-busy="true"]'), null, {
    timeout: 30000,
  });
  return reply;
}

let exitCode = 0;
let run = null;
try {
  await step("the module manager lists the face detector and the modules by name", async () => {
    run = await start({ studioExe, env, cwd: home, chromiumPath, bridge });
    const { page } = run;
    await page.click('[data-open="ai-modules"]');
    await page.waitForSelector(`.ai-module[data-module="${DETECTOR}"]`);
    assert(
      (await statusOf(page, DETECTOR)) === "not_installed",
      "the detector is listed as in place",
    );
    const names = await page
      .locator(".ai-module-head > div > div:first-child")
      .evaluateAll((cells) => cells.map((c) => c.textContent.trim()));
    const expected = [
      "YuNet Face Detector",
      "YuNet + MediaPipe Face Landmarker (478 pts)",
      "BiSeNet ResNet-18 Face Parsing (19 Zones)",
      "MODNet / BiRefNet Subject & Hair Matte",
      "MoveNet MultiPose Body Skeleton (17 Keypoints)",
      "Depth Anything V2 Small (3D Depth)",
      "LaMa Object Inpainting (Optional · Stage 6)",
      "NAFNet Deep Denoise & Deblur (Optional · Stage 7)",
    ];
    assert(JSON.stringify(names) === JSON.stringify(expected), `names: ${names}`);
    await shot(page, "01-manager-fresh");
    return `${names.length} rows`;
  });

  await step("the face detector is imported by typed path and shows verified", async () => {
    const { page } = run;
    const reply = await importByPath(page, DETECTOR, download);
    assert(reply.ok, `import: ${reply.error}`);
    assert(
      reply.result.faceDetector?.installed && reply.result.faceDetector?.verified,
      `answer: ${JSON.stringify(reply.result.faceDetector)}`,
    );
    await page.waitForFunction(
      (id) =>
        document.querySelector(`.ai-module[data-module="${id}"]`)?.getAttribute("data-status") ===
        "installed_verified",
      DETECTOR,
      { timeout: 30000 },
    );
    assert(existsSync(placed), "the detector file is not in the models folder");
    await shot(page, "02-detector-verified");
    return "verified";
  });

  await step("the detector imported as the landmark model is refused, saying why", async () => {
    const { page } = run;
    const reply = await importByPath(page, LANDMARKER, download);
    const refusal =
      "Invalid parameter: The model does not fit the module 'mediapipe_face_landmarker': input 1 " +
      "should be float32 [1, 256, 256, 3], the file has 'input' float32 [1, 3, 320, 320]";
    assert(!reply.ok && reply.error === refusal, `import: ${JSON.stringify(reply)}`);
    const toast = page.locator('[data-testid="error-toast"]');
    await toast.waitFor({ timeout: 10000 });
    const shown = await toast.textContent();
    assert(shown.includes(refusal), `toast: ${shown}`);
    assert(!shown.includes("GPU"), `the toast names a GPU: ${shown}`);
    assert((await statusOf(page, LANDMARKER)) === "not_installed", "the module shows installed");
    assert(!existsSync(path.join(models, LANDMARKER, `${LANDMARKER}.onnx`)), "a model was placed");
    assert((await statusOf(page, DETECTOR)) === "installed_verified", "the detector was disturbed");
    await shot(page, "03-landmarks-refused");
    return shown;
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
