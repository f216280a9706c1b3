// End-to-end: an edit survives closing the studio. A copied camera RAW is opened, brightened,
// warmed and cropped; the studio is stopped and started again on the same home folder; the photo
// is opened again and its sliders and its rendered frame show the same edit.
//
//   node e2e/reopen.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>
import { spawn } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, a, i, all) => (a.startsWith("--") ? [...pairs, [a.slice(2), all[i + 1]]] : pairs), []),
);
const studioExe = args.studio;
const artifacts = path.resolve(args.artifacts ?? "test-artifacts", "reopen");
const fixtures = args.fixtures ? path.resolve(args.fixtures) : null;
if (!studioExe) {
  console.error("usage: reopen.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>");
  process.exit(2);
}
const chromiumPath = process.env.ZAVREN_CHROMIUM ?? "/usr/bin/chromium";
if (!existsSync(chromiumPath)) {
  console.error(`no Chromium at ${chromiumPath}`);
  process.exit(1);
}
const raw = fixtures ? path.join(fixtures, "raw", "canon_eos30d.cr2") : null;
if (!raw || !existsSync(raw)) {
  console.log("SKIP the reopen walk needs the CR2 fixture (--fixtures)");
  process.exit(0);
}
mkdirSync(artifacts, { recursive: true });

const results = [];
function record(name, status, detail = "") {
  results.push({ name, status, detail });
  console.log(`${status.padEnd(4)} ${name}${detail ? ` — ${detail}` : ""}`);
}
let stopped = false;
async function step(name, fn) {
  if (stopped) return record(name, "SKIP", "an earlier step failed");
  try {
    const outcome = await fn();
    record(name, "OK", typeof outcome === "string" ? outcome : "");
  } catch (err) {
    record(name, "FAIL", `${err?.stack ?? String(err)}\n  sent: ${sent.slice(-12).map((m) => m.cmd).join(", ")}\n  errors: ${errors.join(" | ")}`);
    stopped = true;
  }
}
function assert(cond, message) {
  if (!cond) throw new Error(message);
}

// ---- one home folder for both runs, with the photo copied there ------------------------------
const home = mkdtempSync(path.join(tmpdir(), "zavren-e2e-reopen-"));
const runtimeDir = path.join(home, "run");
mkdirSync(runtimeDir, { mode: 0o700 });
const photos = path.join(home, "photos");
mkdirSync(photos);
const photo = path.join(photos, "family_0042.cr2");
copyFileSync(raw, photo);
const env = {
  ...process.env,
  HOME: home,
  XDG_DATA_HOME: path.join(home, "data"),
  XDG_CONFIG_HOME: path.join(home, "config"),
  XDG_CACHE_HOME: path.join(home, "cache"),
  XDG_RUNTIME_DIR: runtimeDir,
  TMPDIR: home,
  NO_COLOR: "1",
  DISPLAY: "",
  WAYLAND_DISPLAY: "",
};

const sent = [];
const received = [];
const errors = [];
const shot = (page, name) => page.screenshot({ path: path.join(artifacts, `${name}.png`) });

// Starts the studio and a browser on it; resolves to { studio, context, page }.
async function startStudio() {
  // Message ids start again with the new page: the answers of the first run are forgotten.
  sent.length = 0;
  received.length = 0;
  const studio = spawn(studioExe, ["--no-window"], { env, stdio: ["ignore", "pipe", "pipe"] });
  let output = "";
  studio.stderr.on("data", (d) => (output += d));
  const launchPage = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`the studio printed no launch page:\n${output}`)), 20000);
    studio.stdout.on("data", (d) => {
      output += d;
      const m = /Open (.+) in a browser to start\./.exec(output);
      if (m) {
        clearTimeout(timer);
        resolve(m[1].trim());
      }
    });
    studio.on("exit", (code) => reject(new Error(`the studio exited (${code}):\n${output}`)));
  });
  const launchUrl = /url=([^"]+)"/.exec(readFileSync(launchPage, "utf8"))[1];
  const profile = mkdtempSync(path.join(tmpdir(), "zavren-chromium-"));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath,
    headless: true,
    viewport: { width: 1480, height: 920 },
    args: ["--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run", "--disable-background-networking", "--disable-component-update", "--disable-sync"],
  });
  const page = context.pages()[0] ?? (await context.newPage());
  page.on("console", (msg) => msg.type() === "error" && errors.push(msg.text()));
  page.on("pageerror", (err) => errors.push(String(err)));
  page.on("websocket", (ws) => {
    ws.on("framesent", (f) => {
      try {
        sent.push(JSON.parse(f.payload));
      } catch {}
    });
    ws.on("framereceived", (f) => {
      try {
        received.push(JSON.parse(f.payload));
      } catch {}
    });
  });
  page.on("dialog", (d) => (d.type() === "prompt" ? d.accept(photo) : d.dismiss()));
  await page.goto(launchUrl);
  await page.waitForSelector(".app .navbar");
  return { studio, context, page, profile };
}

// Closes the browser, then stops the studio the way the desktop does and waits for it to end.
async function stopStudio(run) {
  if (!run) return null;
  await run.context.close().catch(() => {});
  rmSync(run.profile, { recursive: true, force: true });
  if (run.studio.exitCode !== null) return run.studio.exitCode;
  const exited = new Promise((r) => run.studio.on("exit", (code, signal) => r(code ?? signal)));
  run.studio.kill("SIGTERM");
  return Promise.race([exited, new Promise((r) => setTimeout(() => r("still running"), 15000))]);
}

async function answerOf(cmd, from, timeout = 60000) {
  const deadline = Date.now() + timeout;
  while (Date.now() < deadline) {
    const call = sent.slice(from).find((m) => m.cmd === cmd);
    if (call) {
      const reply = received.find((m) => m.id === call.id && "ok" in m);
      if (reply) return { call, reply };
    }
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`no answer to ${cmd}`);
}

async function committed(label, from, timeout = 60000) {
  const { reply } = await (async () => {
    const deadline = Date.now() + timeout;
    while (Date.now() < deadline) {
      const call = sent.slice(from).find((m) => m.cmd === "apply_preview_adjustments" && m.args.commitLabel === label);
      const reply = call && received.find((m) => m.id === call.id && "ok" in m);
      if (reply) return { reply };
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error(`no committed edit "${label}"`);
  })();
  assert(reply.ok, `${label}: ${reply.error}`);
}

async function settle(page) {
  await page.waitForFunction(() => !document.querySelector('[data-testid="busy-pill"]'), null, { timeout: 60000 });
  await page.waitForTimeout(350);
}

async function openPhoto(page) {
  const from = sent.length;
  await page.evaluate((uri) => {
    const data = new DataTransfer();
    data.setData("text/uri-list", uri);
    window.dispatchEvent(new DragEvent("dragenter", { dataTransfer: data, bubbles: true }));
    window.dispatchEvent(new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }));
  }, `file://${photo}`);
  const { reply } = await answerOf("open_image_file", from, 90000);
  assert(reply.ok, `open_image_file: ${reply.error}`);
  await page.waitForSelector('[data-testid="preview-after"]');
  await settle(page);
  return reply.result;
}

// Size and mean luma of the shown picture.
async function measure(page) {
  return page.evaluate(async () => {
    const pic = new Image();
    pic.src = document.querySelector('[data-testid="preview-after"]').getAttribute("src");
    await pic.decode();
    const c = document.createElement("canvas");
    c.width = 160;
    c.height = Math.max(1, Math.round((160 * pic.naturalHeight) / pic.naturalWidth));
    const g = c.getContext("2d");
    g.drawImage(pic, 0, 0, c.width, c.height);
    const d = g.getImageData(0, 0, c.width, c.height).data;
    let luma = 0;
    for (let i = 0; i < d.length; i += 4) luma += 0.2126 * d[i] + 0.7152 * d[i + 1] + 0.0722 * d[i + 2];
    return { luma: luma / (d.length / 4), width: pic.naturalWidth, height: pic.naturalHeight };
  });
}

let exitCode = 0;
let run = null;
let original, edited;
try {
  await step("the CR2 opens, and an exposure, a warmth and a crop are applied", async () => {
    run = await startStudio();
    const { page } = run;
    await openPhoto(page);
    original = await measure(page);
    let from = sent.length;
    await page.locator('input[data-key="exposure"]').fill("1.5");
    await committed("Exposure", from);
    from = sent.length;
    await page.locator('input[data-key="warmth"]').fill("30");
    await committed("Warmth", from);
    await settle(page);
    await page.click('[data-action="crop"]');
    await page.waitForSelector('[data-testid="crop-rect"]');
    const handle = await page.locator('[data-handle="se"]').boundingBox();
    const frame = await page.locator('[data-testid="crop-overlay"]').boundingBox();
    await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
    await page.mouse.down();
    await page.mouse.move(frame.x + frame.width * 0.6, frame.y + frame.height * 0.6, { steps: 10 });
    await page.mouse.up();
    from = sent.length;
    await page.click('[data-action="crop-apply"]');
    await committed("Crop & Straighten", from);
    await settle(page);
    edited = await measure(page);
    assert(edited.width < original.width * 0.75 && edited.luma > original.luma + 10, `edit: ${JSON.stringify({ original, edited })}`);
    await shot(page, "01-edited");
    return `${original.width}×${original.height} luma ${original.luma.toFixed(1)} → ${edited.width}×${edited.height} luma ${edited.luma.toFixed(1)}`;
  });

  await step("the studio closes cleanly", async () => {
    const ended = await stopStudio(run);
    run = null;
    assert(ended === 0 || ended === "SIGTERM", `the studio ended with ${ended}`);
    return `ended with ${ended}`;
  });

  await step("started again, the photo reopens with its sliders and its frame", async () => {
    run = await startStudio();
    const { page } = run;
    const frame = await openPhoto(page);
    const a = frame.adjustments ?? {};
    assert(a.exposure === 1.5 && a.warmth === 30 && a.optics?.cropW < 0.75, `reopened adjustments: ${JSON.stringify({ exposure: a.exposure, warmth: a.warmth, optics: a.optics })}`);
    assert((await page.locator('input[data-key="exposure"]').inputValue()) === "1.5", "the exposure slider is not at 1.5");
    assert((await page.locator('input[data-key="warmth"]').inputValue()) === "30", "the warmth slider is not at 30");
    const again = await measure(page);
    assert(again.width === edited.width && again.height === edited.height, `frame ${edited.width}×${edited.height} before closing, ${again.width}×${again.height} after`);
    assert(Math.abs(again.luma - edited.luma) < 3, `luma ${edited.luma.toFixed(1)} before closing, ${again.luma.toFixed(1)} after`);
    await shot(page, "02-reopened");
    return `${again.width}×${again.height} luma ${again.luma.toFixed(1)}`;
  });

  await step("no console error on the way", async () => {
    assert(errors.length === 0, `console errors:\n${errors.join("\n")}`);
  });
} finally {
  await stopStudio(run).catch(() => {});
  rmSync(home, { recursive: true, force: true });
}

const failed = results.filter((r) => r.status !== "OK");
console.log(`\n${results.length - failed.length} of ${results.length} steps passed; screenshots in ${artifacts}`);
if (failed.length) exitCode = 1;
process.exit(exitCode);
