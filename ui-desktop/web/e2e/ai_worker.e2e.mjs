// End-to-end: the AI worker program. With zavren-ai-worker beside the studio, opening the AI
// module manager starts the worker as a process of its own; the develop inspector's automatic
// tab then shows it running, and stopping the studio stops the worker too.
//
//   node e2e/ai_worker.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>
import { copyFileSync, existsSync, mkdirSync, readFileSync, rmSync } from "node:fs";
import path from "node:path";
import {
  assert,
  createBridge,
  createSteps,
  dropPhoto,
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
  usage: "usage: ai_worker.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>",
  folder: "ai-worker",
});
const chromiumPath = requireChromium();
const portrait = fixtures ? path.join(fixtures, "photos", "astronaut.png") : null;
skipUnless(
  portrait && existsSync(portrait),
  "the AI worker walk needs the portrait fixture (--fixtures)",
);
skipUnless(
  existsSync(path.join(path.dirname(studioExe), "zavren-ai-worker")),
  "no zavren-ai-worker beside the studio",
);
mkdirSync(artifacts, { recursive: true });

const bridge = createBridge();
const { sent, errors } = bridge;
const { results, step } = createSteps({ failureContext: bridge.failureContext });

// ---- one home folder for both runs, with the photo copied there ------------------------------
const { home, env } = studioHome("zavren-e2e-ai-worker-");
const photos = path.join(home, "photos");
mkdirSync(photos);
const photo = path.join(photos, "portrait.png");
copyFileSync(portrait, photo);

const shot = shooter(artifacts);
const startStudio = () => start({ studioExe, env, chromiumPath, bridge, prompt: photo });
const answerOf = bridge.callAndReply;

const openPhoto = (page) => dropPhoto(page, bridge, photo);

const alive = (pid) =>
  existsSync(`/proc/${pid}`) && !/^State:\s+Z/m.test(readFileSync(`/proc/${pid}/status`, "utf8"));

let exitCode = 0;
let run = null;
let workerPid = null;
try {
  await step(
    "opening the AI module manager starts the worker in a process of its own",
    async () => {
      run = await startStudio();
      const { page } = run;
      await openPhoto(page);
      const from = sent.length;
      await page.click('[data-open="ai-modules"]');
      const { call, reply } = await answerOf("get_ai_status_and_modules", from);
      assert(call.args.ensureWorker === true, `ensureWorker ${call.args.ensureWorker}`);
      assert(reply.ok, `get_ai_status_and_modules: ${reply.error}`);
      const rt = reply.result.runtime;
      assert(
        rt.workerRunning === true && rt.isolatedProcess === true,
        `runtime ${JSON.stringify(rt)}`,
      );
      assert(
        Number.isInteger(rt.workerPid) && rt.workerPid !== run.studio.pid && alive(rt.workerPid),
        `worker pid ${rt.workerPid}`,
      );
      assert(rt.ortVersion === "ONNX Runtime 1.31", `ortVersion ${rt.ortVersion}`);
      workerPid = rt.workerPid;
      await page.waitForSelector('.ai-card[data-card="worker"]');
      await shot(page, "01-module-manager");
      await page.keyboard.press("Escape");
      await page.waitForSelector('.ai-card[data-card="worker"]', { state: "detached" });
      return `worker pid ${workerPid}, providers ${rt.availableProviders.join(", ")}`;
    },
  );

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
    assert(
      !reply.ok && /No offline AI modules installed or enabled/.test(reply.error),
      `analysis: ${JSON.stringify(reply)}`,
    );
    await page.waitForSelector('[data-testid="ai-worker-status"]');
    assert(alive(workerPid), "the worker is gone");
    errors.length = 0; // the refused analysis is shown as an error message on purpose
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

if (summary(results, artifacts)) exitCode = 1;
process.exit(exitCode);
