// End-to-end: the AI worker program. With zavren-ai-worker beside the studio, opening the AI
// module manager starts the worker as a process of its own; the develop inspector's automatic
// tab then shows it running, and stopping the studio stops the worker too.
//
//   node e2e/ai_worker.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>
import { spawn } from "node:child_process";
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

const args = Object.fromEntries(
  process.argv.slice(2).reduce((pairs, a, i, all) => (a.startsWith("--") ? [...pairs, [a.slice(2), all[i + 1]]] : pairs), []),
);
const studioExe = args.studio;
const artifacts = path.resolve(args.artifacts ?? "test-artifacts", "ai-worker");
const fixtures = args.fixtures ? path.resolve(args.fixtures) : null;
if (!studioExe) {
  console.error("usage: ai_worker.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>");
  process.exit(2);
}
const chromiumPath = process.env.ZAVREN_CHROMIUM ?? "/usr/bin/chromium";
if (!existsSync(chromiumPath)) {
  console.error(`no Chromium at ${chromiumPath}`);
  process.exit(1);
}
const portrait = fixtures ? path.join(fixtures, "photos", "astronaut.png") : null;
if (!portrait || !existsSync(portrait)) {
  console.log("SKIP the AI worker walk needs the portrait fixture (--fixtures)");
  process.exit(0);
}
if (!existsSync(path.join(path.dirname(studioExe), "zavren-ai-worker"))) {
  console.log("SKIP no zavren-ai-worker beside the studio");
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
const home = mkdtempSync(path.join(tmpdir(), "zavren-e2e-ai-worker-"));
const runtimeDir = path.join(home, "run");
mkdirSync(runtimeDir, { mode: 0o700 });
const photos = path.join(home, "photos");
mkdirSync(photos);
const photo = path.join(photos, "portrait.png");
copyFileSync(portrait, photo);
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

const alive = (pid) => existsSync(`/proc/${pid}`) && !/^State:\s+Z/m.test(readFileSync(`/proc/${pid}/status`, "utf8"));

let exitCode = 0;
let run = null;
let workerPid = null;
try {
  await step("opening the AI module manager starts the worker in a process of its own", async () => {
    run = await startStudio();
    const { page } = run;
    await openPhoto(page);
    const from = sent.length;
    await page.click('[data-open="ai-modules"]');
    const { call, reply } = await answerOf("get_ai_status_and_modules", from);
    assert(call.args.ensureWorker === true, `ensureWorker ${call.args.ensureWorker}`);
    assert(reply.ok, `get_ai_status_and_modules: ${reply.error}`);
    const rt = reply.result.runtime;
    assert(rt.workerRunning === true && rt.isolatedProcess === true, `runtime ${JSON.stringify(rt)}`);
    assert(Number.isInteger(rt.workerPid) && rt.workerPid !== run.studio.pid && alive(rt.workerPid), `worker pid ${rt.workerPid}`);
    assert(rt.ortVersion === "ONNX Runtime 1.31", `ortVersion ${rt.ortVersion}`);
    workerPid = rt.workerPid;
    await page.waitForSelector('.ai-card[data-card="worker"]');
    await shot(page, "01-module-manager");
    await page.keyboard.press("Escape");
    await page.waitForSelector('.ai-card[data-card="worker"]', { state: "detached" });
    return `worker pid ${workerPid}, providers ${rt.availableProviders.join(", ")}`;
  });

  await step("the develop inspector's automatic tab shows the worker running", async () => {
    const { page } = run;
    await page.click('[data-tab="auto"]');
    const line = page.locator('[data-testid="ai-worker-status"]');
    await line.waitFor();
    const text = await line.innerText();
    assert(/Running/.test(text) && /Isolated process/.test(text), `status line: ${text}`);
    await shot(page, "02-inspector");
    return text.trim();
  });

  await step("an analysis without modules is refused, and the worker keeps running", async () => {
    const { page } = run;
    const from = sent.length;
    await page.click('[data-testid="ai-inspector"] .btn.primary');
    const { reply } = await answerOf("analyze_current_photo_ai", from);
    assert(!reply.ok && /No offline AI modules installed or enabled/.test(reply.error), `analysis: ${JSON.stringify(reply)}`);
    await page.waitForSelector('[data-testid="ai-worker-status"]');
    assert(alive(workerPid), "the worker is gone");
    errors.length = 0;  // the refused analysis is shown as an error message on purpose
  });

  await step("stopping the studio stops the worker", async () => {
    const ended = await stopStudio(run);
    run = null;
    assert(ended === 0 || ended === "SIGTERM", `the studio ended with ${ended}`);
    const deadline = Date.now() + 5000;
    while (alive(workerPid) && Date.now() < deadline) await new Promise((r) => setTimeout(r, 50));
    assert(!alive(workerPid), `worker ${workerPid} still running`);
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
