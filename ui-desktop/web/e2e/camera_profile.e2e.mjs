// End-to-end: camera profile and lookup table files in the lens panel. A copied camera RAW is
// opened; a 1-D .cube and a .cube path that does not exist are refused with the reader's message
// and are not shown as loaded; a DNG camera profile loads and its name is shown; a 3-D .cube
// loads with its strength slider.
//
//   node e2e/camera_profile.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>
import { copyFileSync, existsSync, mkdirSync, rmSync, writeFileSync } from "node:fs";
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
  startStudio,
  stopStudio,
  studioHome,
  summary,
  walkArgs,
} from "./harness.mjs";

const { studioExe, artifacts, fixtures } = walkArgs({
  usage:
    "usage: camera_profile.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>",
  folder: "camera_profile",
});
const chromiumPath = requireChromium();
const raw = fixtures ? path.join(fixtures, "raw", "canon_eos30d.cr2") : null;
const dcp = fixtures ? path.join(fixtures, "dcp", "canon_eos_20d.dcp") : null;
skipUnless(
  raw && existsSync(raw) && existsSync(dcp),
  "the camera profile walk needs the CR2 and DCP fixtures (--fixtures)",
);
mkdirSync(artifacts, { recursive: true });

const bridge = createBridge();
const { sent, received, committed } = bridge;
const { results, step } = createSteps({ failureContext: bridge.failureContext });

// ---- the photo and the files chosen, in a home folder of the walk's own -----------------------
const { home, env } = studioHome("zavren-e2e-camera-profile-");
const files = path.join(home, "profiles");
mkdirSync(files);
const photo = path.join(home, "IMG_5952.CR2");
copyFileSync(raw, photo);
const profile = path.join(files, "canon_eos_20d.dcp");
copyFileSync(dcp, profile);
const oneD = path.join(files, "curve_1d.cube");
writeFileSync(oneD, 'TITLE "Curve"\nLUT_1D_SIZE 2\n0 0 0\n1 1 1\n');
const threeD = path.join(files, "warm_film.cube");
let table = 'TITLE "Warm Film"\nLUT_3D_SIZE 2\n';
for (const b of [0, 1]) {
  for (const g of [0, 1]) {
    for (const r of [0, 1]) table += `${Math.min(1, r * 1.05)} ${g * 0.97} ${b * 0.9}\n`;
  }
}
writeFileSync(threeD, table);
const missing = path.join(files, "gone.cube");

const shot = shooter(artifacts);
const section = '[data-section="optics_profile"]';
const strength = `${section} input[data-key="opticsProfile.customLutStrength"]`;

// The answer to the first `cmd` sent after `from`.
async function answerOf(cmd, from, timeout = 30000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    const call = sent.slice(from).find((m) => m.cmd === cmd);
    const reply = call && received.find((m) => m.id === call.id && "ok" in m);
    if (reply) return { call, reply };
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`no answer to ${cmd}`);
}

// Chooses `file` with the panel's button `action` ("load-cube" or "load-dcp"); the answer of the
// studio's check of the file.
async function choose(page, action, file) {
  const from = sent.length;
  await page.click(`${section} [data-action="${action}"]`);
  // The typed-path field stands in for the file chooser.
  const field = page.locator('[data-testid="path-field"] input[name="path"]');
  await field.waitFor({ timeout: 15000 });
  await field.fill(file);
  await field.press("Enter");
  const command = action === "load-dcp" ? "optics_load_dcp_profile" : "optics_load_cube_lut";
  const { call, reply } = await answerOf(command, from);
  assert(call.args.path === file, `${command} was asked about ${call.args.path}`);
  return { reply, from };
}

// The toast's text, then closed.
async function toastText(page) {
  const toast = page.locator('[data-testid="error-toast"]');
  await toast.waitFor({ timeout: 10000 });
  // A long refusal keeps its whole text behind the toast's disclosure.
  await toast.evaluate((el) => el.querySelector("details")?.setAttribute("open", ""));
  const text = await toast.innerText();
  return text;
}

async function closeToast(page) {
  await page.click('[data-testid="error-toast"] .icon-btn');
}

// Whether an edit with `label` was sent after `from`.
const editSent = (label, from) =>
  sent
    .slice(from)
    .some((m) => m.cmd === "apply_preview_adjustments" && m.args.commitLabel === label);

let exitCode = 0;
let run = null;
try {
  await step("the CR2 opens and the lens panel is shown", async () => {
    run = await startStudio({ studioExe, env, chromiumPath, bridge });
    const { page } = run;
    await dropPhoto(page, bridge, photo);
    await page.locator(`${section} .section-head`).click();
    await page.locator(`${section} [data-action="load-cube"]`).scrollIntoViewIfNeeded();
    await shot(page, "01-lens-panel");
  });

  await step(
    "a 1-D .cube is refused with the reader's message and not shown as loaded",
    async () => {
      const { page } = run;
      const { reply, from } = await choose(page, "load-cube", oneD);
      assert(!reply.ok && /1D \.cube LUTs are not supported/.test(reply.error), reply.error);
      const text = await toastText(page);
      assert(/LUT not loaded: .*1D \.cube LUTs are not supported/.test(text), `toast: ${text}`);
      await page.waitForTimeout(300);
      assert(!editSent("Camera LUT", from), "the refused table was applied");
      assert((await page.locator(strength).count()) === 0, "a LUT strength slider is shown");
      await shot(page, "02-one-d-cube-refused");
      await closeToast(page);
      return text;
    },
  );

  await step("a .cube path that does not exist is refused the same way", async () => {
    const { page } = run;
    const { reply, from } = await choose(page, "load-cube", missing);
    assert(!reply.ok && reply.error.includes("Failed reading .cube LUT"), reply.error);
    const text = await toastText(page);
    assert(text.includes("LUT not loaded") && text.includes("gone.cube"), `toast: ${text}`);
    await page.waitForTimeout(300);
    assert(!editSent("Camera LUT", from), "the missing table was applied");
    assert((await page.locator(strength).count()) === 0, "a LUT strength slider is shown");
    await shot(page, "03-missing-cube-refused");
    await closeToast(page);
    return text;
  });

  await step("a DNG camera profile loads and the panel names it", async () => {
    const { page } = run;
    const { reply, from } = await choose(page, "load-dcp", profile);
    assert(reply.ok && reply.result.name === "Canon EOS 20D", JSON.stringify(reply));
    const a = await committed("Camera Profile DCP", from);
    assert(
      a.opticsProfile.cameraProfile === "custom_dcp" && a.opticsProfile.customDcpPath === profile,
      `opticsProfile: ${JSON.stringify(a.opticsProfile)}`,
    );
    const line = page.locator(`${section} [data-testid="dcp-file-name"]`);
    await line.waitFor({ timeout: 10000 });
    const text = await line.innerText();
    assert(text === "Camera profile: Canon EOS 20D", `profile line: ${text}`);
    await settle(page);
    await line.scrollIntoViewIfNeeded();
    await shot(page, "04-dcp-loaded");
    return text;
  });

  await step("a 3-D .cube loads with its title and strength slider", async () => {
    const { page } = run;
    const { reply, from } = await choose(page, "load-cube", threeD);
    assert(reply.ok && reply.result.title === "Warm Film", JSON.stringify(reply));
    await committed("Camera LUT", from);
    const line = page.locator(`${section} [data-testid="cube-file-name"]`);
    await line.waitFor({ timeout: 10000 });
    await page.locator(strength).waitFor({ timeout: 10000 });
    assert((await page.locator(strength).inputValue()) === "100", "the strength is not 100");
    await settle(page);
    await page.locator(strength).scrollIntoViewIfNeeded();
    await shot(page, "05-cube-loaded");
    return await line.innerText();
  });
} finally {
  await stopStudio(run).catch(() => {});
  rmSync(home, { recursive: true, force: true });
}

if (summary(results, artifacts)) exitCode = 1;
process.exit(exitCode);
