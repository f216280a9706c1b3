// End-to-end check of the interface against a running `zavren-studio --no-window`, driven by
// Debian's Chromium through playwright-core. Screenshots go to the artifacts folder.
//
//   node e2e/studio.e2e.mjs --studio <zavren-studio> --artifacts <dir> [--fixtures <dir>]
import { spawn } from "node:child_process";
import {
  copyFileSync,
  mkdirSync,
  mkdtempSync,
  readFileSync,
  rmSync,
  existsSync,
  writeFileSync,
} from "node:fs";
import { createHash } from "node:crypto";
import { tmpdir } from "node:os";
import path from "node:path";
import { pathToFileURL } from "node:url";
import { chromium } from "playwright-core";
import {
  assert,
  createBridge,
  createSteps,
  dropFile,
  endStudio,
  expectDeclaredSliders,
  launchBrowser,
  launchStudio,
  requireChromium,
  shooter,
  shownPictureKey,
  spawnStudio,
  studioHome,
  walkArgs,
} from "./harness.mjs";

const { studioExe, artifacts, fixtures } = walkArgs({
  usage: "usage: studio.e2e.mjs --studio <zavren-studio> --artifacts <dir> [--fixtures <dir>]",
});
const chromiumPath = requireChromium(" (./zavren installs Debian's chromium)");
mkdirSync(artifacts, { recursive: true });

const { results, step } = createSteps({ stopAfterFailure: false, skipOutcomes: true });

// ---- the studio, in a home of its own ----------------------------------------------------------
const { home, env } = studioHome("zavren-e2e-");
// An AI module installed by an earlier run: its model file and its manifest record.
const models = path.join(home, ".local/share/ZavrenStudio/models");
const seededModel = Buffer.from("onnx-model-stand-in ".repeat(8));
mkdirSync(path.join(models, "lama_inpaint"), { recursive: true });
writeFileSync(path.join(models, "lama_inpaint", "lama_inpaint.onnx"), seededModel);
writeFileSync(
  path.join(models, "modules_manifest.json"),
  JSON.stringify({
    records: {
      lama_inpaint: {
        sha256: createHash("sha256").update(seededModel).digest("hex"),
        enabled: true,
        isBuiltinPack: false,
      },
    },
  }),
);
// Photos the test edits are copies in the studio's home: edits write sidecars beside a photo.
const photos = path.join(home, "photos");
mkdirSync(photos);
function fixtureCopy(...parts) {
  if (!fixtures) return null;
  const source = path.join(fixtures, ...parts);
  if (!existsSync(source)) return null;
  const copy = path.join(photos, parts[parts.length - 1]);
  copyFileSync(source, copy);
  return copy;
}
const { studio, launchPage, launchUrl, output: studioOutput } = await launchStudio(studioExe, env);
const origin = new URL(launchUrl).origin;

// ---- the browser -------------------------------------------------------------------------------
const { context, profile } = await launchBrowser(chromiumPath);

// The bridge traffic and console errors of one page.
function watch(page) {
  const w = createBridge();
  w.watch(page);
  return w;
}

// The answer the studio gave to the first call of `cmd` sent after `from`.
const answerOf = async (w, cmd, from = 0, timeout = 15000) =>
  (await w.callAndReply(cmd, from, timeout)).reply;

const notAvailable = (reply) =>
  !reply.ok && /is not available in this build$/.test(String(reply.error));
const shot = shooter(artifacts);

let exitCode = 0;
try {
  const page = context.pages()[0] ?? (await context.newPage());
  const w = watch(page);
  // The browser-mode file chooser asks for a path; the test answers with a fixture.
  let promptAnswer = null;
  page.on("dialog", (d) => (promptAnswer ? d.accept(promptAnswer) : d.dismiss()));

  await step("the launch file opens the studio, as a user opens it", async () => {
    // From a file:// page the browser treats the studio as another site: the way in must not
    // depend on a strict cookie set on a redirect from there.
    await page.goto(pathToFileURL(launchPage).href);
    await page.waitForURL((u) => u.origin === origin && u.pathname === "/index.html", {
      timeout: 15000,
    });
    await page.waitForSelector(".app .navbar");
    assert(!(await page.content()).includes("Forbidden"), "the studio answered Forbidden");
    await answerOf(w, "get_diagnostics");
    await page.waitForTimeout(800);
    assert(w.errors.length === 0, `console errors:\n${w.errors.join("\n")}`);
    assert(!page.url().includes("token="), "the token stayed in the address");
    await shot(page, "01-start");
  });

  await step("language switch changes visible text", async () => {
    const develop = page.locator('.nav-tab[data-view="develop"]');
    assert((await develop.innerText()).includes("Develop"), "English label missing");
    await page.click('.lang-switch [data-lang="es"]');
    await page.waitForFunction(() =>
      document.querySelector('.nav-tab[data-view="develop"]')?.textContent?.includes("Revelar"),
    );
    assert(
      (await page.locator(".brand-tag").innerText()).includes("Precisión Pura"),
      "Spanish tagline missing",
    );
    await shot(page, "02-spanish");
    await page.click('.lang-switch [data-lang="pl"]');
    await page.waitForFunction(() =>
      document.querySelector('.nav-tab[data-view="develop"]')?.textContent?.includes("Wywołaj"),
    );
    await page.click('.lang-switch [data-lang="en"]');
    await page.waitForFunction(() =>
      document.querySelector('.nav-tab[data-view="develop"]')?.textContent?.includes("Develop"),
    );
  });

  let photoOpen = false;
  let editedPhoto = null;
  await step("a photo dropped on the window opens into the viewport", async () => {
    const photo = fixtureCopy("photos", "forest_path_2560x1600.jpg");
    if (!photo) return { skip: "no fixture photo" };
    editedPhoto = photo;
    const from = w.sent.length;
    // A file manager's drop: the photo's address as text/uri-list.
    await dropFile(page, photo);
    const kind = await answerOf(w, "inspect_path_kind", from);
    assert(
      kind.ok && kind.result.isDirectory === false,
      `inspect_path_kind: ${JSON.stringify(kind)}`,
    );
    const reply = await answerOf(w, "open_image_file", from, 30000);
    if (notAvailable(reply)) {
      await page.click('[data-testid="error-toast"] .icon-btn');
      return { skip: "open_image_file is not in this build yet" };
    }
    assert(reply.ok, `open_image_file failed: ${reply.error}`);
    // The photo's folder opens as the session behind it; later windows find it open.
    const folder = await answerOf(w, "open_session_folder", from, 60000);
    assert(folder.ok, `open_session_folder failed: ${folder.error}`);
    await page.waitForSelector('[data-testid="preview-after"]');
    photoOpen = true;
    await page.waitForTimeout(400);
    assert(
      (await page.locator('[data-testid="error-toast"]').count()) === 0,
      "an error toast is shown",
    );
    await shot(page, "03-photo");
  });

  await step("a slider move sends apply_preview_adjustments and the preview changes", async () => {
    if (!photoOpen) return { skip: "no photo could be opened in this build" };
    const img = page.locator('[data-testid="preview-after"]');
    const before = await img.getAttribute("src");
    const from = w.sent.length;
    await page.locator('input[data-key="exposure"]').fill("1.5");
    const reply = await answerOf(w, "apply_preview_adjustments", from, 30000);
    if (notAvailable(reply)) return { skip: "apply_preview_adjustments is not in this build yet" };
    assert(reply.ok, `apply_preview_adjustments failed: ${reply.error}`);
    const call = w.sent.slice(from).find((m) => m.cmd === "apply_preview_adjustments");
    assert(call.args.adjustments.exposure === 1.5, "the exposure was not sent");
    await page.waitForFunction(
      (old) => document.querySelector('[data-testid="preview-after"]')?.getAttribute("src") !== old,
      before,
      { timeout: 15000 },
    );
    await shot(page, "04-exposure");
  });

  await step(
    "a commit the catalogue cannot take shows the save-failed toast; the sidecar keeps it",
    async () => {
      if (!photoOpen) return { skip: "no photo could be opened in this build" };
      const catalogue = path.join(home, ".local", "share", "ZavrenStudio", "zavren_sessions.db");
      if (!existsSync("/usr/bin/sqlite3") || !existsSync(catalogue))
        return { skip: "no sqlite3 program or catalogue" };
      // A second program holding the catalogue's write lock, as a second studio would.
      const holder = spawn("/usr/bin/sqlite3", [catalogue], { stdio: ["pipe", "pipe", "pipe"] });
      let held = "";
      holder.stdout.on("data", (d) => (held += d));
      holder.stdin.write("BEGIN EXCLUSIVE;\nSELECT 'held';\n");
      try {
        const deadline = Date.now() + 5000;
        while (!held.includes("held") && Date.now() < deadline)
          await new Promise((r) => setTimeout(r, 50));
        assert(held.includes("held"), "sqlite3 did not take the lock");
        const from = w.sent.length;
        await page.locator('input[data-key="exposure"]').fill("0.75");
        let reply = null;
        const until = Date.now() + 30000;
        while (!reply && Date.now() < until) {
          const call = w.sent
            .slice(from)
            .find((m) => m.cmd === "apply_preview_adjustments" && m.args.commitLabel != null);
          if (call) reply = w.received.find((m) => m.id === call.id && "ok" in m) ?? null;
          if (!reply) await new Promise((r) => setTimeout(r, 100));
        }
        assert(reply, "no committed apply_preview_adjustments was answered");
        assert(
          !reply.ok && /^Edit not saved: /.test(reply.error),
          `the commit was answered ${JSON.stringify(reply).slice(0, 200)}`,
        );
        const toast = page.locator('[data-testid="error-toast"]');
        await toast.waitFor({ timeout: 10000 });
        const text = await toast.innerText();
        assert(text.includes("Your edit could not be saved"), `toast text: ${text}`);
        await shot(page, "04b-save-failed-toast");
        const sidecar = JSON.parse(readFileSync(`${editedPhoto}.sidecar.json`, "utf8"));
        assert(
          sidecar.adjustments.exposure === 0.75,
          `the sidecar holds exposure ${sidecar.adjustments.exposure}`,
        );
        await page.click('[data-testid="error-toast"] .icon-btn');
      } finally {
        holder.stdin.end("ROLLBACK;\n");
        holder.kill("SIGTERM");
      }
    },
  );

  await step("a panel detaches into its own window and docks again", async () => {
    const from = w.sent.length;
    const printedBefore = studioOutput().length;
    await page.click('[data-panel="filmstrip"] [data-action="detach"]');
    const reply = await answerOf(w, "detach_panel", from);
    if (notAvailable(reply)) {
      await page.click('[data-testid="error-toast"] .icon-btn');
      return { skip: "detach_panel is not in this build yet" };
    }
    assert(reply.ok, `detach_panel failed: ${reply.error}`);
    await page.waitForSelector('[data-placeholder="filmstrip"]');
    await shot(page, "05-detached");
    // Without a display the studio prints the detached window's address; open it as that window.
    await page.waitForTimeout(300);
    const m = /Window detached-filmstrip: (\S+)/.exec(studioOutput().slice(printedBefore));
    if (m) {
      const win = await context.newPage();
      const ww = watch(win);
      await win.setViewportSize({ width: 900, height: 160 });
      try {
        await win.goto(new URL(m[1], origin).href);
        await win.waitForSelector('[data-detached="filmstrip"]');
        // The window learns the open session folder at start-up, with its other start-up answers
        // (the slowest decides when): the strip then shows the photos of the folder the drop
        // opened, or, without one, its folder button.
        await answerOf(ww, "get_current_session_folder");
        await win.waitForSelector(photoOpen ? ".filmstrip-body" : ".film-empty", {
          timeout: 60000,
        });
        await win.screenshot({ path: path.join(artifacts, "05b-detached-window.png") });
        // Without a folder, its button asks for a typed path in the panel's own window.
        if ((await win.locator(".film-empty button").count()) > 0) {
          await win.click(".film-empty button");
          await win.waitForSelector('[data-testid="path-field"]');
          await win.keyboard.press("Escape");
          await win.waitForSelector('[data-testid="path-field"]', { state: "detached" });
        }
        assert(
          ww.errors.length === 0,
          `console errors in the detached window:\n${ww.errors.join("\n")}`,
        );
        // Docking closes this window; the main window hears of it through panel-redocked.
        await win.click('[data-action="redock"]');
        await page.waitForSelector('[data-panel="filmstrip"]', { timeout: 15000 });
        assert(
          ww.sent.some((m) => m.cmd === "redock_panel"),
          "the detached window sent no redock_panel",
        );
      } finally {
        // A window left open would stay in front of the main page, whose timers then slow down.
        await win.close().catch(() => {});
        await page.bringToFront();
      }
    } else {
      const from2 = w.sent.length;
      await page.click('[data-placeholder="filmstrip"] [data-action="bring-back"]');
      const back = await answerOf(w, "redock_panel", from2);
      assert(back.ok, `redock_panel failed: ${back.error}`);
    }
    await page.waitForSelector('[data-panel="filmstrip"]');
    return m ? "through the detached window" : "from the main window";
  });

  await step("a detached histogram follows the main window's edits", async () => {
    if (!photoOpen) return { skip: "no photo could be opened in this build" };
    const printedBefore = studioOutput().length;
    const from = w.sent.length;
    await page.click('[data-action="detach-histogram"]');
    const reply = await answerOf(w, "detach_panel", from);
    if (notAvailable(reply)) return { skip: "detach_panel is not in this build yet" };
    assert(reply.ok, `detach_panel failed: ${reply.error}`);
    await page.waitForTimeout(300);
    const m = /Window detached-rgb-histogram: (\S+)/.exec(studioOutput().slice(printedBefore));
    if (!m) return { skip: "the studio printed no address for the window" };
    const win = await context.newPage();
    try {
      await win.setViewportSize({ width: 340, height: 220 });
      await win.goto(new URL(m[1], origin).href);
      const curve = '[data-testid="histogram"] path';
      await win.waitForSelector(curve);
      const before = await win.locator(curve).first().getAttribute("d");
      await page.locator('input[data-key="exposure"]').fill("-2");
      await win.waitForFunction(
        ([sel, old]) => document.querySelector(sel)?.getAttribute("d") !== old,
        [curve, before],
        { timeout: 15000 },
      );
      await win.screenshot({ path: path.join(artifacts, "05c-detached-histogram.png") });
      await win.click('[data-action="redock"]');
      await page.waitForSelector('[data-action="detach-histogram"]', { timeout: 15000 });
    } finally {
      await win.close().catch(() => {});
      await page.bringToFront();
    }
  });

  await step("the develop view at 1480×920, 1024×680 and 2560×1440", async () => {
    await shot(page, "06-develop");
    await page.setViewportSize({ width: 1024, height: 680 });
    await page.waitForTimeout(200);
    await shot(page, "06b-develop-1024x680");
    await page.setViewportSize({ width: 2560, height: 1440 });
    await page.waitForTimeout(200);
    await shot(page, "06c-develop-2560x1440");
    await page.setViewportSize({ width: 1480, height: 920 });
    assert(w.errors.length === 0, `console errors:\n${w.errors.join("\n")}`);
  });

  await step("AI module manager: cancelled import, verify, disable and uninstall", async () => {
    const row = (id) => page.locator(`.ai-module[data-module="${id}"]`);
    let from = w.sent.length;
    await page.click('[data-open="ai-modules"]');
    await page.waitForSelector('[role="dialog"] .ai-module');
    const opened = await answerOf(w, "get_ai_status_and_modules", from);
    assert(opened.ok, `get_ai_status_and_modules: ${opened.error}`);
    // The face detector's row, then the seven modules.
    await page.waitForSelector('.ai-module[data-module="yunet_face_detector"]');
    assert(
      (await page.locator('.ai-module:not([data-module="yunet_face_detector"])').count()) === 7,
      "seven modules listed",
    );
    assert(
      (await row("lama_inpaint").getAttribute("data-status")) === "installed_verified",
      "the seeded module is not verified",
    );
    await shot(page, "10-ai-modules");

    // Import: without a window the studio has no file chooser, so the page asks for a typed
    // path; closing that field cancels and, as with a cancelled dialog, nothing is sent.
    // (Importing also loads the model first, which needs the inference runtime this build does
    // not carry yet.)
    from = w.sent.length;
    await row("birefnet_subject_matte").locator('[data-action="import"]').click();
    await page.waitForSelector('[data-testid="path-field"]');
    await page.locator('.modal:has([data-testid="path-field"]) button[aria-label="close"]').click();
    await page.waitForSelector('[data-testid="path-field"]', { state: "detached" });
    await page.waitForTimeout(300);
    assert(
      !w.sent.slice(from).some((m) => m.cmd === "install_ai_module_from_file"),
      "a cancelled import sent a command",
    );
    assert(
      (await row("birefnet_subject_matte").getAttribute("data-status")) === "not_installed",
      "a cancelled import changed the module",
    );

    from = w.sent.length;
    await row("lama_inpaint").locator('[data-action="verify"]').click();
    const verified = await answerOf(w, "verify_ai_module_sha256", from, 30000);
    assert(verified.ok, `verify: ${verified.error}`);
    await page.waitForSelector('.ai-module[data-module="lama_inpaint"] .ai-verify');
    await shot(page, "10c-ai-verified");

    from = w.sent.length;
    await row("lama_inpaint").locator('[data-action="toggle"]').click();
    const disabled = await answerOf(w, "set_ai_module_enabled", from);
    assert(
      disabled.ok && disabled.result.modules[5].enabled === false,
      `disable: ${JSON.stringify(disabled.error)}`,
    );
    await answerOf(w, "get_diagnostics", from);
    await page.waitForSelector(
      '.ai-module[data-module="lama_inpaint"] [data-action="toggle"][aria-pressed="false"]',
    );
    await shot(page, "10d-ai-disabled");

    from = w.sent.length;
    await row("lama_inpaint").locator('[data-action="uninstall"]').click();
    const removed = await answerOf(w, "uninstall_ai_module", from);
    assert(removed.ok, `uninstall: ${removed.error}`);
    await page.waitForSelector(
      '.ai-module[data-module="lama_inpaint"][data-status="not_installed"]',
    );
    assert(!existsSync(path.join(models, "lama_inpaint")), "the module folder is still there");
    await shot(page, "10e-ai-uninstalled");
    await page.keyboard.press("Escape");
    assert(w.errors.length === 0, `console errors:\n${w.errors.join("\n")}`);
  });

  // ---- editing: the typed-path field, a recipe at 50 %, export through the dialog ------------
  let rawOpen = false;
  let lastPreview = null;
  await step("without a native chooser, Open Photo asks for a path and opens the CR2", async () => {
    const raw = fixtureCopy("raw", "canon_eos30d.cr2");
    if (!raw) return { skip: "no CR2 fixture" };
    const from = w.sent.length;
    await page.click('.titlebar button[title="Open Photo or RAW"]');
    const available = await answerOf(w, "shell:dialog.available", 0);
    assert(
      available.ok && available.result === false,
      `dialog.available: ${JSON.stringify(available)}`,
    );
    await page.waitForSelector('[data-testid="path-field"] input[name="path"]');
    await shot(page, "10-path-field");
    await page.fill('[data-testid="path-field"] input[name="path"]', raw);
    await page.keyboard.press("Enter");
    const reply = await answerOf(w, "open_image_file", from, 60000);
    assert(reply.ok, `open_image_file failed: ${reply.error}`);
    assert(reply.result.meta.format === "CR2", "not the CR2");
    await page.waitForFunction(() =>
      document.querySelector(".viewport-info")?.textContent?.includes("canon_eos30d"),
    );
    const info = await page.locator(".viewport-info").innerText();
    assert(!/Develop 0 ms/.test(info), `info line: ${info}`);
    assert(!/\d{4,} ?%/.test(info), `zoom reads ${info}`);
    rawOpen = true;
    await shot(page, "11-cr2-open");
  });

  await step("arrow keys move a focused slider", async () => {
    if (!rawOpen) return { skip: "the CR2 did not open" };
    const slider = page.locator('input[data-key="contrast"]');
    await slider.focus();
    const from = w.sent.length;
    await page.keyboard.press("ArrowRight");
    const reply = await answerOf(w, "apply_preview_adjustments", from, 30000);
    assert(reply.ok, `apply_preview_adjustments failed: ${reply.error}`);
    const call = w.sent.slice(from).find((m) => m.cmd === "apply_preview_adjustments");
    assert(call.args.adjustments.contrast === 1, `contrast sent ${call.args.adjustments.contrast}`);
    assert(
      !w.sent.slice(from).some((m) => m.cmd === "open_image_file"),
      "the arrow key stepped to another photo",
    );
  });

  await step("the 1-Click hub shows rendered recipe thumbnails under their own names", async () => {
    if (!rawOpen) return { skip: "the CR2 did not open" };
    await page.click('.nav-tab[data-view="hub"]');
    await page.waitForSelector('[data-testid="hub"] .hub-card[data-recipe]');
    await page.waitForFunction(
      () =>
        [...document.querySelectorAll('[data-testid="hub"] .hub-card[data-recipe] .img')].some(
          (e) => e.getAttribute("style")?.includes("data:image/jpeg"),
        ),
      null,
      { timeout: 30000 },
    );
    const text = await page.locator('[data-testid="hub"]').innerText();
    assert(!text.includes("[object Object]"), "a recipe name reads [object Object]");
    await shot(page, "12-hub");
    await page.click('.nav-tab[data-view="develop"]');
  });

  await step("a recipe at 50 % sends the half-strength blend under the recipe's name", async () => {
    if (!rawOpen) return { skip: "the CR2 did not open" };
    await page.locator('input[data-key="recipe-intensity"]').fill("50");
    const recipes = await answerOf(w, "list_recipes", 0);
    const from = w.sent.length;
    const card = page.locator(".recipe-card[data-recipe]").first();
    const id = await card.getAttribute("data-recipe");
    const recipe = recipes.result.find((r) => r.id === id);
    await card.click();
    const reply = await answerOf(w, "apply_preview_adjustments", from, 60000);
    assert(reply.ok, `apply_preview_adjustments failed: ${reply.error}`);
    const call = w.sent.slice(from).find((m) => m.cmd === "apply_preview_adjustments");
    assert(
      call.args.commitLabel === `1-Click: ${recipe.name.en}`,
      `label ${call.args.commitLabel}`,
    );
    const expected =
      (Math.sign(recipe.adjustments.exposure ?? 0) *
        Math.round(Math.abs(recipe.adjustments.exposure ?? 0) * 50)) /
      100;
    assert(
      Math.abs(call.args.adjustments.exposure - expected) < 1e-9,
      `exposure ${call.args.adjustments.exposure}, expected ${expected}`,
    );
    await page.waitForFunction(
      () => document.querySelector(".timeline")?.textContent?.includes("1-Click"),
      null,
      { timeout: 15000 },
    );
    const strip = await page.locator(".timeline").innerText();
    assert(!strip.includes("[object Object]"), `timeline: ${strip}`);
    lastPreview = { frame: reply.result, adjustments: call.args.adjustments };
    await page.waitForTimeout(300);
    await shot(page, "13-recipe-50");
  });

  await step("the export dialog writes a JPEG that matches the last preview", async () => {
    if (!lastPreview) return { skip: "no recipe was applied" };
    await page.click('[data-action="export"]');
    await page.waitForSelector('[data-testid="export-dialog"]');
    await shot(page, "14-export-dialog");
    const declared = await expectDeclaredSliders(
      page,
      "ExportSettings",
      (key) => `[data-testid="export-dialog"] input[name="${key}"]`,
    );
    assert(declared.length === 3, `export sliders: ${declared}`);
    await page.click('[data-profile="print"]');
    assert(
      (await page.locator('[data-testid="export-dialog"] select[name="format"]').inputValue()) ===
        "tiff16",
      "the print profile did not fill the form",
    );
    await page.selectOption('[data-testid="export-dialog"] select[name="format"]', "jpg");
    await page.selectOption('[data-testid="export-dialog"] select[name="iccProfile"]', "srgb");
    const from = w.sent.length;
    await page.click('[data-action="run-export"]');
    const out = path.join(home, "exports", "canon_eos30d_zavren.jpg");
    await page.waitForSelector('[data-testid="path-field"] input[name="path"]');
    const suggested = await page
      .locator('[data-testid="path-field"] input[name="path"]')
      .inputValue();
    assert(suggested.endsWith("canon_eos30d_zavren.jpg"), `suggested ${suggested}`);
    await page.fill('[data-testid="path-field"] input[name="path"]', out);
    await page.keyboard.press("Enter");
    try {
      await page.waitForSelector('[data-testid="export-progress"]', { timeout: 5000 });
      await shot(page, "15-export-progress");
    } catch {
      /* finished before the mark could be seen */
    }
    const reply = await answerOf(w, "export_current_photo", from, 120000);
    assert(reply.ok, `export_current_photo failed: ${reply.error}`);
    const call = w.sent.slice(from).find((m) => m.cmd === "export_current_photo");
    assert(
      JSON.stringify(call.args.adjustments) === JSON.stringify(lastPreview.frame.adjustments) ||
        JSON.stringify(call.args.adjustments) === JSON.stringify(lastPreview.adjustments),
      "the export's settings are not the preview's",
    );
    await page.waitForSelector('[data-testid="export-result"]');
    await shot(page, "16-export-done");
    assert(existsSync(out), "no file written");
    const exported = `data:image/jpeg;base64,${readFileSync(out).toString("base64")}`;
    const diff = await page.evaluate(
      async ([a, b]) => {
        const load = (src) =>
          new Promise((res, rej) => {
            const i = new Image();
            i.onload = () => res(i);
            i.onerror = rej;
            i.src = src;
          });
        const [x, y] = await Promise.all([load(a), load(b)]);
        const w = 640;
        const h = Math.round((w * x.naturalHeight) / x.naturalWidth);
        const pixels = (img) => {
          const c = document.createElement("canvas");
          c.width = w;
          c.height = h;
          const g = c.getContext("2d");
          g.drawImage(img, 0, 0, w, h);
          return g.getImageData(0, 0, w, h).data;
        };
        const p = pixels(x);
        const q = pixels(y);
        let sum = 0;
        for (let i = 0; i < p.length; i += 4)
          sum +=
            Math.abs(p[i] - q[i]) + Math.abs(p[i + 1] - q[i + 1]) + Math.abs(p[i + 2] - q[i + 2]);
        return {
          mean: sum / ((p.length / 4) * 3),
          ratioX: x.naturalWidth / x.naturalHeight,
          ratioY: y.naturalWidth / y.naturalHeight,
        };
      },
      [lastPreview.frame.afterDataUrl, exported],
    );
    assert(Math.abs(diff.ratioX - diff.ratioY) < 0.01, `shapes differ: ${JSON.stringify(diff)}`);
    assert(diff.mean < 2, `mean difference ${diff.mean.toFixed(2)} levels`);
    await page.keyboard.press("Escape");
    return `${reply.result.width}×${reply.result.height}, mean difference ${diff.mean.toFixed(2)} levels`;
  });

  await step("selective copy and paste carries the chosen categories", async () => {
    if (!rawOpen) return { skip: "the CR2 did not open" };
    await page.keyboard.press("Control+Shift+C");
    await page.waitForSelector('[data-testid="copy-paste-dialog"]');
    await shot(page, "17-copy-settings");
    await page.click('[data-action="copy-settings"]');
    await page.keyboard.press("Control+Shift+V");
    await page.waitForSelector('[data-action="paste-settings"]');
    await page.uncheck('[data-testid="copy-paste-dialog"] input[data-category="optics"]');
    await shot(page, "18-paste-settings");
    const from = w.sent.length;
    await page.click('[data-action="paste-settings"]');
    const reply = await answerOf(w, "apply_preview_adjustments", from, 60000);
    assert(reply.ok, `paste failed: ${reply.error}`);
    const call = w.sent.slice(from).find((m) => m.cmd === "apply_preview_adjustments");
    assert(
      call.args.commitLabel === "Paste Settings (canon_eos30d.cr2)" ||
        call.args.commitLabel.startsWith("Paste Settings ("),
      `label ${call.args.commitLabel}`,
    );
  });

  await step("settings, guide and tool search", async () => {
    await page.click('button[aria-label="Settings"]');
    await page.waitForSelector('[role="dialog"]');
    const from = w.sent.length;
    await page.click('[data-testid="display-target"] [data-target="display_p3"]');
    const target = await answerOf(w, "set_display_color_target", from, 30000);
    assert(target.ok, `set_display_color_target failed: ${target.error}`);
    await page.waitForSelector('[data-testid="display-target"] [data-target="display_p3"].on');
    await shot(page, "19-settings");
    await page.click('[data-testid="display-target"] [data-target="srgb"]');
    await page.waitForSelector('[data-testid="display-target"] [data-target="srgb"].on');
    await page.keyboard.press("Escape");
    await page.keyboard.press("F1");
    await page.waitForSelector('[role="dialog"]');
    await page.click('[role="dialog"] .tabs .tab:nth-child(2)');
    const guide = await page.locator('[role="dialog"]').innerText();
    assert(!guide.includes("(Z)"), "the guide lists a loupe key that does nothing");
    await shot(page, "20-guide");
    await page.keyboard.press("Escape");
    await page.keyboard.press("Control+k");
    await page.waitForSelector(".spot-input");
    await page.fill(".spot-input", "light");
    await shot(page, "21-tool-search");
    await page.keyboard.press("Enter");
    await page.waitForSelector('[data-section="light_tone"].tool-glow', { timeout: 3000 });
    await shot(page, "22-tool-glow");
  });

  await step("reset all brings back the original photo with its frame", async () => {
    if (!rawOpen) return { skip: "the CR2 did not open" };
    const from = w.sent.length;
    await page.click('.titlebar button[title^="Throw away every edit"]');
    await page.click('[data-testid="reset-confirm"] [data-action="reset-confirm"]');
    const reply = await answerOf(w, "reset_to_original_photo", from, 60000);
    assert(reply.ok, `reset failed: ${reply.error}`);
    assert(reply.result.renderedFrame, "no frame in the reset answer");
    await page.waitForFunction(
      (key) => document.querySelector('[data-testid="preview-after"]')?.dataset.pictureKey === key,
      shownPictureKey(reply.result.renderedFrame),
      { timeout: 15000 },
    );
    const info = await page.locator(".viewport-info").innerText();
    assert(!/\d{4,} ?%/.test(info), `zoom reads ${info}`);
    assert(
      (await page.locator('input[data-key="exposure"]').inputValue()) === "0",
      "the exposure slider kept the old value",
    );
    await shot(page, "23-reset");
  });

  await step("browser preview: demo data, no command sent", async () => {
    const preview = await context.newPage();
    const pw = watch(preview);
    let sockets = 0;
    preview.on("websocket", () => sockets++);
    await preview.goto(`${origin}/index.html`);
    await preview.waitForSelector('[data-testid="preview-after"]');
    await preview.locator('input[data-key="warmth"]').fill("40");
    await preview.waitForTimeout(300);
    assert(sockets === 0 && pw.sent.length === 0, "the preview page talked to the studio");
    assert(pw.errors.length === 0, `console errors:\n${pw.errors.join("\n")}`);
    await preview.screenshot({ path: path.join(artifacts, "07-browser-preview.png") });
    await preview.click('.nav-tab[data-view="hub"]');
    await preview.waitForSelector(".hub-card .img.pair");
    await preview.waitForTimeout(300);
    await preview.screenshot({ path: path.join(artifacts, "07b-hub.png") });
    await preview.click('.nav-tab[data-view="develop"]');
    await preview.click('button[aria-label="Settings"]');
    await preview.waitForSelector('[role="dialog"]');
    await preview.screenshot({ path: path.join(artifacts, "07c-settings.png") });
    await preview.keyboard.press("Escape");
    await preview.setViewportSize({ width: 1024, height: 680 });
    await preview.screenshot({ path: path.join(artifacts, "08-preview-1024x680.png") });
    await preview.close();
  });

  await step("a studio whose data folder is unusable tells it in a banner", async () => {
    // A second studio, whose catalogue's place is taken by a folder. (A file in the data
    // folder's own place stops start-up instead: the AI provider cannot make its folders.)
    const home2 = mkdtempSync(path.join(tmpdir(), "zavren-e2e-fallback-"));
    mkdirSync(path.join(home2, ".local", "share", "ZavrenStudio", "zavren_sessions.db"), {
      recursive: true,
    });
    const run2 = path.join(home2, "run");
    mkdirSync(run2, { mode: 0o700 });
    const env2 = {
      ...env,
      HOME: home2,
      XDG_RUNTIME_DIR: run2,
      TMPDIR: home2,
      XDG_CONFIG_HOME: path.join(home2, "config"),
    };
    const { studio: second, launchUrl: launched2 } = spawnStudio(studioExe, env2, {
      name: "the second studio",
    });
    let browser2 = null;
    try {
      const url2 = await launched2;
      // A browser of its own: the two studios' pages share a host, and so would their cookies.
      browser2 = await chromium.launch({
        executablePath: chromiumPath,
        headless: true,
        args: ["--headless", "--no-sandbox", "--disable-gpu"],
      });
      const page2 = await browser2.newPage({ viewport: { width: 1480, height: 920 } });
      const w2 = watch(page2);
      await page2.goto(url2);
      const banner = page2.locator('[data-testid="catalogue-fallback-banner"]');
      await banner.waitFor({ timeout: 15000 });
      const text = await banner.innerText();
      assert(text.includes("Edits kept in a temporary catalogue"), `banner text: ${text}`);
      assert(
        text.includes("zavren_sessions_fallback.db"),
        `the banner names no fallback catalogue: ${text}`,
      );
      await page2.click('.lang-switch [data-lang="pl"]');
      await page2.waitForFunction(() =>
        document
          .querySelector('[data-testid="catalogue-fallback-banner"]')
          ?.textContent?.includes("tymczasowym katalogu"),
      );
      await page2.click('.lang-switch [data-lang="en"]');
      await page2.screenshot({ path: path.join(artifacts, "10-fallback-banner.png") });
      assert(w2.errors.length === 0, `console errors:\n${w2.errors.join("\n")}`);
      await page2.click('[data-testid="catalogue-fallback-banner"] .icon-btn');
      assert((await banner.count()) === 0, "the banner did not close");
      await page2.close();
    } finally {
      await browser2?.close().catch(() => {});
      await endStudio(second);
      rmSync(home2, { recursive: true, force: true });
    }
  });

  await step("a detached page shows its one panel", async () => {
    const detachedPage = await context.newPage();
    const dw = watch(detachedPage);
    await detachedPage.setViewportSize({ width: 370, height: 760 });
    await detachedPage.goto(`${origin}/index.html?detached=slider-inspector&lang=pl&glass=1.00`);
    await detachedPage.waitForSelector('[data-detached="slider-inspector"]');
    assert(
      (await detachedPage.locator('[data-action="redock"]').innerText()).includes(
        "Zadokuj Ponownie",
      ),
      "Polish redock text missing",
    );
    const alpha = await detachedPage.evaluate(() =>
      getComputedStyle(document.documentElement).getPropertyValue("--glass-alpha").trim(),
    );
    assert(alpha === "1.00", `glass alpha ${alpha}`);
    await detachedPage.screenshot({ path: path.join(artifacts, "09-detached-inspector.png") });
    assert(dw.errors.length === 0, `console errors:\n${dw.errors.join("\n")}`);
    await detachedPage.goto(`${origin}/index.html?detached=no-such-panel`);
    await detachedPage.waitForSelector('[data-detached="rgb-histogram"]');
    await detachedPage.close();
  });
} finally {
  await context.close().catch(() => {});
  await endStudio(studio);
  rmSync(profile, { recursive: true, force: true });
  rmSync(home, { recursive: true, force: true });
}

const failed = results.filter((r) => r.status === "FAIL");
console.log(
  `\n${results.length - failed.length} of ${results.length} steps passed (${results.filter((r) => r.status === "SKIP").length} skipped); screenshots in ${artifacts}`,
);
if (failed.length) exitCode = 1;
process.exit(exitCode);
