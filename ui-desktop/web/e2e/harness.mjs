// What every browser walk needs around its own steps: its command line, Debian's Chromium, a home
// folder of its own for the studio, `zavren-studio --no-window` started and stopped, a browser on
// its launch page with the bridge traffic recorded, and the step/record/assert bookkeeping.
import { spawn } from "node:child_process";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { chromium } from "playwright-core";

// --name value pairs from the command line. Exits with a usage message when one of `required`
// is missing. The artifacts go to `--artifacts` (default "test-artifacts"), under `folder` if given.
export function walkArgs({ usage, required = ["studio"], folder = null, resolveStudio = false }) {
  const args = Object.fromEntries(
    process.argv
      .slice(2)
      .reduce(
        (pairs, a, i, all) => (a.startsWith("--") ? [...pairs, [a.slice(2), all[i + 1]]] : pairs),
        [],
      ),
  );
  if (required.some((name) => !args[name])) {
    console.error(usage);
    process.exit(2);
  }
  const base = args.artifacts ?? "test-artifacts";
  return {
    args,
    studioExe: resolveStudio ? path.resolve(args.studio) : args.studio,
    artifacts: folder ? path.resolve(base, folder) : path.resolve(base),
    fixtures: args.fixtures ? path.resolve(args.fixtures) : null,
  };
}

// The Chromium the walks drive (ZAVREN_CHROMIUM or Debian's); exits when there is none.
export function requireChromium(hint = "") {
  const chromiumPath = process.env.ZAVREN_CHROMIUM ?? "/usr/bin/chromium";
  if (!existsSync(chromiumPath)) {
    console.error(`no Chromium at ${chromiumPath}${hint}`);
    process.exit(1);
  }
  return chromiumPath;
}

// Ends the walk as skipped, saying why, unless `ready`.
export function skipUnless(ready, reason) {
  if (!ready) {
    console.log(`SKIP ${reason}`);
    process.exit(0);
  }
}

// A fresh home folder under the temporary folder, and the environment that keeps the studio in it.
export function studioHome(prefix) {
  const home = mkdtempSync(path.join(tmpdir(), prefix));
  const runtimeDir = path.join(home, "run");
  mkdirSync(runtimeDir, { mode: 0o700 });
  return { home, runtimeDir, env: homeEnv(home, runtimeDir) };
}

export function homeEnv(home, runtimeDir) {
  return {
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
}

export function assert(cond, message) {
  if (!cond) throw new Error(message);
}

// The walk's steps and their results. With `stopAfterFailure`, steps after a failed one are
// recorded as skipped; `failureContext` adds to a failure's detail; with `skipOutcomes` a step
// may answer { skip: reason }.
export function createSteps({
  stopAfterFailure = true,
  failureContext = null,
  skipOutcomes = false,
} = {}) {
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
      if (skipOutcomes && outcome && outcome.skip) record(name, "SKIP", outcome.skip);
      else record(name, "OK", typeof outcome === "string" ? outcome : "");
    } catch (err) {
      record(name, "FAIL", `${err?.stack ?? String(err)}${failureContext ? failureContext() : ""}`);
      if (stopAfterFailure) stopped = true;
    }
  }
  return { results, record, step };
}

// The references the pictures of a recorded record crossed under, by member, for the records
// whose pictures came as bytes.
const referencesOf = new WeakMap();
// The mark the page puts on a shown picture (`data-picture-key`) for the picture in `member` of a
// recorded frame: its length and last characters, of the reference it crossed under if it came
// as bytes.
export function shownPictureKey(frame, member = "afterDataUrl") {
  const text = referencesOf.get(frame)?.[member] ?? frame[member];
  return `${text.length}:${text.slice(-48)}`;
}

// The bridge traffic of the pages a walk watches, and its console errors.
export function createBridge() {
  const sent = [];
  const received = [];
  const errors = [];
  function watch(page) {
    page.on("console", (msg) => msg.type() === "error" && errors.push(msg.text()));
    page.on("pageerror", (err) => errors.push(String(err)));
    page.on("websocket", (ws) => {
      ws.on("framesent", (f) => {
        try {
          sent.push(JSON.parse(f.payload));
        } catch {
          // a frame that is not JSON is no bridge message: not recorded
        }
      });
      // The pictures the studio sent this socket as bytes, as data URLs by their reference: a
      // recorded reply names them where a page that announced nothing gets the data URLs.
      const pictures = new Map();
      const resolve = (value, depth) => {
        if (depth > 6 || value === null || typeof value !== "object") return;
        for (const key of Object.keys(value)) {
          const v = value[key];
          if (typeof v === "string" && v.startsWith("zavren-picture:") && pictures.has(v)) {
            value[key] = pictures.get(v);
            if (!referencesOf.has(value)) referencesOf.set(value, {});
            referencesOf.get(value)[key] = v;
          } else resolve(v, depth + 1);
        }
      };
      ws.on("framereceived", (f) => {
        if (typeof f.payload !== "string") {
          const bytes = Buffer.from(f.payload);
          const line = bytes.indexOf(10, 4);
          if (bytes.length > 5 && line > 4) {
            const type = bytes.subarray(4, line).toString("latin1");
            const file = bytes.subarray(line + 1).toString("base64");
            pictures.set(`zavren-picture:${bytes.readUInt32LE(0)}`, `data:${type};base64,${file}`);
          }
          return;
        }
        try {
          const message = JSON.parse(f.payload);
          resolve(message, 0);
          received.push(message);
        } catch {
          // a frame that is not JSON is no bridge message: not recorded
        }
      });
    });
  }
  // The first `cmd` sent since message `from` and its reply, once the reply has come.
  async function callAndReply(cmd, from, timeout = 60000) {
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
  // Waits for the edit committed under `label` since message `from`, which must succeed;
  // resolves to the adjustments it sent.
  async function committed(label, from, timeout = 60000) {
    const deadline = Date.now() + timeout;
    while (Date.now() < deadline) {
      const call = sent
        .slice(from)
        .find((m) => m.cmd === "apply_preview_adjustments" && m.args.commitLabel === label);
      if (call) {
        const reply = received.find((m) => m.id === call.id && "ok" in m);
        if (reply) {
          assert(reply.ok, `${label}: ${reply.error}`);
          return call.args.adjustments;
        }
      }
      await new Promise((r) => setTimeout(r, 50));
    }
    throw new Error(`no committed edit "${label}"`);
  }
  // Message ids start again with a new page: the answers of an earlier run are forgotten.
  function forget() {
    sent.length = 0;
    received.length = 0;
  }
  // The last commands sent and the console errors, for a failed step's detail.
  const failureContext = () =>
    `\n  sent: ${sent
      .slice(-12)
      .map((m) => m.cmd)
      .join(", ")}\n  errors: ${errors.join(" | ")}`;
  return { sent, received, errors, watch, callAndReply, committed, forget, failureContext };
}

// The sliders of one record as the build wrote them into the page's settings module.
export function generatedSliders(record) {
  const text = readFileSync(new URL("../src/generated/settings.ts", import.meta.url), "utf8");
  const block = text.slice(text.indexOf("export const SLIDERS"));
  const start = block.indexOf(`  ${record}: {\n`);
  assert(start >= 0, `the settings module has no sliders of ${record}`);
  const body = block.slice(start, block.indexOf("\n  },\n", start));
  const out = {};
  const line =
    /^ {4}(\w+): \{ labelKey: "[\w.]+", min: (\S+), max: (\S+), default: (\S+), step: (\S+) \},$/gm;
  for (const m of body.matchAll(line)) {
    out[m[1]] = { min: Number(m[2]), max: Number(m[3]), default: Number(m[4]), step: Number(m[5]) };
  }
  return out;
}

// Checks that the page's sliders of `record` (inputs `data-key` = prefix + member, or found by
// `prefix(member)` when it is a function giving a selector) show the
// range and step the settings module declares, `scale` times (a fraction shown in percent; a
// number, or one per member). Every declared slider must be on the page unless `shownOnly`.
// Returns the members checked.
export async function expectDeclaredSliders(page, record, prefix, scale = 1, shownOnly = false) {
  const checked = [];
  for (const [key, declared] of Object.entries(generatedSliders(record))) {
    const times = typeof scale === "number" ? scale : (scale[key] ?? 1);
    const shown = (v) => Math.round(v * times * 1e6) / 1e6;
    const input = page.locator(
      typeof prefix === "function" ? prefix(key) : `input[data-key="${prefix}${key}"]`,
    );
    if (shownOnly && (await input.count()) === 0) continue;
    const has = {
      min: Number(await input.getAttribute("min")),
      max: Number(await input.getAttribute("max")),
      step: Number(await input.getAttribute("step")),
    };
    const want = { min: shown(declared.min), max: shown(declared.max), step: shown(declared.step) };
    assert(
      has.min === want.min && has.max === want.max && has.step === want.step,
      `${record}.${key}: the slider has ${JSON.stringify(has)}, the record ${JSON.stringify(want)}`,
    );
    checked.push(key);
  }
  return checked;
}

export const shooter = (artifacts) => (page, name) =>
  page.screenshot({ path: path.join(artifacts, `${name}.png`) });

// Waits until the busy pill is gone, then `pause` milliseconds more for the picture to land.
export async function settle(page, pause = 350) {
  await page.waitForFunction(() => !document.querySelector('[data-testid="busy-pill"]'), null, {
    timeout: 60000,
  });
  if (pause) await page.waitForTimeout(pause);
}

// Drops `file` on the window as a file manager does: its address as text/uri-list.
export async function dropFile(page, file) {
  await page.evaluate((uri) => {
    const data = new DataTransfer();
    data.setData("text/uri-list", uri);
    window.dispatchEvent(new DragEvent("dragenter", { dataTransfer: data, bubbles: true }));
    window.dispatchEvent(
      new DragEvent("drop", { dataTransfer: data, bubbles: true, cancelable: true }),
    );
  }, `file://${file}`);
}

// Drops `photo` on the window the way a file manager does and waits until it is open in the
// develop view and settled (`pause` as for settle); resolves to the open command's result.
export async function dropPhoto(page, bridge, photo, { pause = 350 } = {}) {
  const from = bridge.sent.length;
  await dropFile(page, photo);
  const { reply } = await bridge.callAndReply("open_image_file", from, 90000);
  assert(reply.ok, `open_image_file: ${reply.error}`);
  await page.waitForSelector('[data-testid="preview-after"]');
  await settle(page, pause);
  return reply.result;
}

// Starts `zavren-studio --no-window`; `launchPage` (the file it prints) and `launchUrl` resolve
// once it has printed its launch page. `name` says which studio in the errors.
export function spawnStudio(studioExe, env, { cwd, name = "the studio" } = {}) {
  const studio = spawn(studioExe, ["--no-window"], {
    env,
    ...(cwd ? { cwd } : {}),
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  studio.stderr.on("data", (d) => (output += d));
  const launchPage = new Promise((resolve, reject) => {
    const timer = setTimeout(
      () => reject(new Error(`${name} printed no launch page:\n${output}`)),
      20000,
    );
    studio.stdout.on("data", (d) => {
      output += d;
      const m = /Open (.+) in a browser to start\./.exec(output);
      if (m) {
        clearTimeout(timer);
        resolve(m[1].trim());
      }
    });
    studio.on("exit", (code) => reject(new Error(`${name} exited (${code}):\n${output}`)));
  });
  const launchUrl = launchPage.then((file) => /url=([^"]+)"/.exec(readFileSync(file, "utf8"))[1]);
  return { studio, launchPage, launchUrl, output: () => output };
}

// Starts the studio and waits for its launch page; resolves to
// { studio, launchPage, launchUrl, output() }.
export async function launchStudio(studioExe, env, options = {}) {
  const { studio, launchPage, launchUrl, output } = spawnStudio(studioExe, env, options);
  const url = await launchUrl; // rejects as the launch page does
  return { studio, launchPage: await launchPage, launchUrl: url, output };
}

export const CHROMIUM_ARGS = [
  "--headless",
  "--no-sandbox",
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];

// A headless Chromium with a profile of its own; resolves to { context, profile }.
export async function launchBrowser(chromiumPath, { profile = null } = {}) {
  const folder = profile ?? mkdtempSync(path.join(tmpdir(), "zavren-chromium-"));
  const context = await chromium.launchPersistentContext(folder, {
    executablePath: chromiumPath,
    headless: true,
    viewport: { width: 1480, height: 920 },
    args: CHROMIUM_ARGS,
  });
  return { context, profile: folder };
}

// Starts the studio and a browser on it, the bridge watching the page. With `prompt`, the page's
// prompts are answered with it and its other dialogs dismissed. Resolves to
// { studio, context, page, profile }.
export async function startStudio({ studioExe, env, cwd, chromiumPath, bridge, prompt = null }) {
  bridge.forget();
  const { studio, launchUrl } = await launchStudio(studioExe, env, { cwd });
  const { context, profile } = await launchBrowser(chromiumPath);
  const page = context.pages()[0] ?? (await context.newPage());
  bridge.watch(page);
  if (prompt !== null)
    page.on("dialog", (d) => (d.type() === "prompt" ? d.accept(prompt) : d.dismiss()));
  await page.goto(launchUrl);
  await page.waitForSelector(".app .navbar");
  return { studio, context, page, profile };
}

// Closes the browser, then stops the studio the way the desktop does and waits for it to end;
// resolves to its exit code or signal ("still running" after 15 s).
export async function stopStudio(run) {
  if (!run) return null;
  await run.context.close().catch(() => {});
  rmSync(run.profile, { recursive: true, force: true });
  if (run.studio.exitCode !== null) return run.studio.exitCode;
  const exited = new Promise((r) => run.studio.on("exit", (code, signal) => r(code ?? signal)));
  run.studio.kill("SIGTERM");
  return Promise.race([exited, new Promise((r) => setTimeout(() => r("still running"), 15000))]);
}

// Asks the studio process to stop and waits up to `timeout` ms for it to end.
export async function endStudio(studio, timeout = 5000) {
  studio.kill("SIGTERM");
  await new Promise((r) => {
    if (studio.exitCode !== null) return r();
    studio.on("exit", r);
    setTimeout(r, timeout);
  });
}

// The walk of a studio of its own: starts `zavren-studio --no-window` in `env`, a browser on its
// launch page (resized to `viewport` when given) with `bridge` watching the page, and runs
// `walk(page, context)`. A walk that throws is recorded as "the walk" failing. Then the browser
// and the studio stop, the browser's profile and `home` are removed, the steps passed and failed
// are printed and the process ends, with 1 when a step failed.
export async function walkOneStudio(
  { studioExe, env, home, chromiumPath, bridge, results, record, viewport = null },
  walk,
) {
  const { studio, launchUrl: launched } = spawnStudio(studioExe, env);
  let context = null;
  const profile = mkdtempSync(path.join(tmpdir(), "zavren-chromium-"));
  try {
    const launchUrl = await launched;
    ({ context } = await launchBrowser(chromiumPath, { profile }));
    const page = context.pages()[0] ?? (await context.newPage());
    bridge.watch(page);
    if (viewport) await page.setViewportSize(viewport);
    await page.goto(launchUrl);
    await page.waitForSelector(".app .navbar");
    await walk(page, context);
  } catch (err) {
    record("the walk", "FAIL", err?.stack ?? String(err));
  } finally {
    await context?.close().catch(() => {});
    await endStudio(studio, 15000);
    rmSync(profile, { recursive: true, force: true });
    rmSync(home, { recursive: true, force: true });
  }
  const count = (status) => results.filter((r) => r.status === status).length;
  console.log(`\n${count("OK")} passed, ${count("FAIL")} failed`);
  process.exit(count("FAIL") > 0 ? 1 : 0);
}

// Types a path into the studio's path field (the folder or file dialog of a walk) and waits for
// the field to close.
export async function typePath(page, value) {
  await page.waitForSelector('[data-testid="path-field"] input[name="path"]');
  await page.fill('[data-testid="path-field"] input[name="path"]', value);
  await page.keyboard.press("Enter");
  await page.waitForSelector('[data-testid="path-field"]', { state: "detached" });
}

// Prints how many steps passed; the exit code the walk ends with.
export function summary(results, artifacts) {
  const failed = results.filter((r) => r.status !== "OK");
  console.log(
    `\n${results.length - failed.length} of ${results.length} steps passed; screenshots in ${artifacts}`,
  );
  return failed.length ? 1 : 0;
}
