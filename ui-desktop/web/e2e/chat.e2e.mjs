// End-to-end walk through the chat assistant of the develop inspector against a running
// `zavren-studio --no-window`, driven by Debian's Chromium. A stand-in for the local chat-model
// server sits where the studio keeps its runtime, with an installed model file whose answers the
// walk scripts. Conversations in English, Spanish and Polish edit the open photo; the progress of
// each turn arrives in order; a preset look keeps the earlier edits; an answer that is no edit
// plan is shown as it came; undoing a turn puts the photo back. The model drawer shows the runtime,
// the model and the style memory. Screenshots of each step go to the artifacts folder.
//
//   node e2e/chat.e2e.mjs --studio <zavren-studio> --standin <llama-server stand-in>
//                         --artifacts <dir> --fixtures <dir>
import {
  chmodSync,
  copyFileSync,
  existsSync,
  mkdirSync,
  readFileSync,
  rmSync,
  writeFileSync,
} from "node:fs";
import path from "node:path";
import {
  assert,
  createBridge,
  createSteps,
  dropPhoto,
  endStudio,
  launchBrowser,
  launchStudio,
  requireChromium,
  settle,
  shooter,
  skipUnless,
  studioHome,
  summary,
  walkArgs,
} from "./harness.mjs";

const { args, studioExe, artifacts, fixtures } = walkArgs({
  usage:
    "usage: chat.e2e.mjs --studio <zavren-studio> --standin <llama-server stand-in> --artifacts <dir> --fixtures <dir>",
  required: ["studio", "standin"],
  folder: "chat",
});
const chromiumPath = requireChromium();
const source = fixtures ? path.join(fixtures, "photos", "forest_path_2560x1600.jpg") : null;
skipUnless(source && existsSync(source), "the chat walk needs the photo fixtures (--fixtures)");
mkdirSync(artifacts, { recursive: true });

const bridge = createBridge();
const { sent, received, errors } = bridge;
const { results, step } = createSteps({ failureContext: bridge.failureContext });

// ---- the studio, in a home of its own, with the stand-in as its chat runtime -----------------
const { home, env: homeEnvironment } = studioHome("zavren-e2e-chat-");
const photos = path.join(home, "photos");
mkdirSync(photos);
const photo = path.join(photos, "forest.jpg");
copyFileSync(source, photo);
// The studio refuses to start a server program from the temporary folder: the walk's temporary
// folder is a sibling of the data folder.
const temporary = path.join(home, "tmp");
mkdirSync(temporary);
const appData = path.join(home, "appdata");
const chatFolder = path.join(appData, "ZavrenStudio", "chat_llm");
mkdirSync(path.join(chatFolder, "bin"), { recursive: true });
const server = path.join(chatFolder, "bin", "llama-server");
copyFileSync(path.resolve(args.standin), server);
chmodSync(server, 0o755);

// The model's answers, one per request in the order the walk sends its messages.
const plan = (reply, actions) => JSON.stringify({ reply, suggestsGenAi: false, actions });
const ANSWERS = [
  plan("Brighter and warmer, as asked.", [{ tool: "set_develop", exposure: 0.6, warmth: 25 }]),
  plan("Más contraste y una viñeta suave.", [{ tool: "set_develop", contrast: 30, vignette: -25 }]),
  plan("Mniej nasycenia i więcej klarowności.", [
    { tool: "set_develop", saturation: -30, clarity: 20 },
  ]),
  "Sorry, I lost my train of thought {",
];
// The model file is what the stand-in reads its behaviour from; it counts as installed only past
// 20,000,000 bytes, so the JSON is padded with spaces.
const modelFile = path.join(chatFolder, "qwen2.5-3b-instruct-q4_k_m.gguf");
const behaviour = JSON.stringify({
  warmup_ms: 300,
  mode: "slow",
  delay_ms: 700,
  contents: ANSWERS,
});
writeFileSync(modelFile, behaviour + " ".repeat(20_000_100 - behaviour.length));
const requestLog = `${modelFile}.request.json`;

const env = { ...homeEnvironment, LOCALAPPDATA: appData, TMPDIR: temporary };
const { studio, launchUrl } = await launchStudio(studioExe, env);
const { context, profile } = await launchBrowser(chromiumPath);
const shot = shooter(artifacts);

const MODEL_NAME = "Qwen2.5 3B Instruct (Q4_K_M)";
const pictureKey = (page) => page.getAttribute('[data-testid="preview-after"]', "data-picture-key");

// The answer to the latest `cmd` that has one.
function lastAnswer(cmd) {
  for (let i = sent.length - 1; i >= 0; i--) {
    if (sent[i].cmd !== cmd) continue;
    const reply = received.find((m) => m.id === sent[i].id && "ok" in m);
    if (reply) return reply;
  }
  return null;
}

// The progress events that arrived between two positions of the received list.
const progressBetween = (from, to) =>
  received
    .slice(from, to)
    .filter((m) => m.event === "zavren://chat-progress")
    .map((m) => m.payload);

// Types `text` into the message field and sends it with Enter; resolves to the turn's call, its
// reply and the progress events that came before the reply.
async function say(page, text) {
  const from = sent.length;
  const fromReceived = received.length;
  await page.fill('[data-testid="chat-input"]', text);
  await page.press('[data-testid="chat-input"]', "Enter");
  const { call, reply } = await bridge.callAndReply("chat_studio_send_message", from, 90000);
  const replyAt = received.indexOf(reply);
  const progress = progressBetween(fromReceived, replyAt);
  await page.waitForFunction(() => !document.querySelector('[data-testid="chat-progress"]'));
  await settle(page);
  return { call, reply, progress };
}

// Checks the order of one model turn's progress: 8, 16, 24, 34, per-action steps, 100, never
// going down, with the labels of the turn's language.
function checkModelProgress(progress, firstLabel, lastLabel) {
  const percents = progress.map((p) => p.percent);
  assert(percents.length >= 5, `progress events: ${JSON.stringify(percents)}`);
  for (let i = 1; i < percents.length; i++)
    assert(percents[i] >= percents[i - 1], `progress went down: ${JSON.stringify(percents)}`);
  assert(
    JSON.stringify(percents.slice(0, 4)) === "[8,16,24,34]",
    `first events: ${JSON.stringify(percents)}`,
  );
  assert(percents.at(-1) === 100, `last event: ${JSON.stringify(percents)}`);
  assert(progress[0].stepLabel === firstLabel, `first label: ${progress[0].stepLabel}`);
  assert(progress.at(-1).stepLabel === lastLabel, `last label: ${progress.at(-1).stepLabel}`);
  assert(
    progress[2].completedStep != null && progress[3].completedStep != null,
    "no completed steps reported",
  );
}

async function switchLanguage(page, lang, developLabel) {
  await page.click(`.lang-switch [data-lang="${lang}"]`);
  await page.waitForFunction(
    (label) =>
      document.querySelector('.nav-tab[data-view="develop"]')?.textContent?.includes(label),
    developLabel,
  );
}

const TURNS = [
  {
    lang: "en",
    develop: "Develop",
    text: "Make it brighter and warmer",
    first: "Analyzing photo and active layers...",
    last: "Complete!",
    check: (a) => a.exposure === 0.6 && a.warmth === 25,
  },
  {
    lang: "es",
    develop: "Revelar",
    text: "Dale más contraste y una viñeta",
    first: "Analizando foto y capas activas...",
    last: "¡Completado!",
    check: (a) => a.contrast === 30 && a.vignette === -25,
  },
  {
    lang: "pl",
    develop: "Wywołaj",
    text: "Mniej nasycenia, więcej klarowności",
    first: "Analizowanie zdjęcia i warstw...",
    last: "Ukończono!",
    check: (a) => a.saturation === -30 && a.clarity === 20,
  },
];

let exitCode = 0;
const keys = [];
const adjustmentsAfter = [];
const replies = [];
try {
  const page = context.pages()[0] ?? (await context.newPage());
  bridge.watch(page);

  await step("the photo opens and the assistant greets it in the develop inspector", async () => {
    await page.goto(launchUrl);
    await page.waitForSelector(".app .navbar");
    await dropPhoto(page, bridge, photo);
    await page.waitForSelector('[data-testid="chat-panel"] .chat-welcome');
    const { reply } = await bridge.callAndReply("chat_get_status", 0);
    assert(reply.ok, `chat_get_status: ${reply.error}`);
    keys.push(await pictureKey(page));
    await shot(page, "01-assistant");
  });

  await step("the drawer shows the runtime, the installed model and the style memory", async () => {
    const from = sent.length;
    await page.click('[data-action="chat-drawer"]');
    const { reply } = await bridge.callAndReply("chat_get_status", from);
    assert(reply.ok, `chat_get_status: ${reply.error}`);
    const s = reply.result;
    assert(s.runtimeInstalled && !s.serverRunning, `status: ${JSON.stringify(s)}`);
    assert(s.backendLabel === "Local LLM Ready (Auto-Starts on Chat)", `label: ${s.backendLabel}`);
    await page.waitForSelector('[data-testid="chat-runtime"][data-installed="true"]');
    await page.waitForSelector('[data-model-id="qwen25_3b"].installed');
    await page.waitForSelector('[data-testid="chat-style-memory"][data-enabled="true"]');
    assert(
      (await page.textContent('[data-testid="chat-backend-label"]')) === s.backendLabel,
      "backend label not shown",
    );
    await page.locator('[data-testid="chat-drawer"]').scrollIntoViewIfNeeded();
    await shot(page, "02-drawer");

    const off = sent.length;
    await page.click('[data-testid="chat-style-memory"] [role="switch"]');
    const toggled = await bridge.callAndReply("chat_set_style_memory_enabled", off);
    assert(
      toggled.reply.ok &&
        toggled.call.args.enabled === false &&
        toggled.reply.result.styleMemory.enabled === false,
      `switch off: ${JSON.stringify(toggled.reply)}`,
    );
    await page.waitForSelector('[data-testid="chat-style-memory"][data-enabled="false"]');
    const on = sent.length;
    await page.click('[data-testid="chat-style-memory"] [role="switch"]');
    const back = await bridge.callAndReply("chat_set_style_memory_enabled", on);
    assert(
      back.reply.ok && back.reply.result.styleMemory.enabled === true,
      `switch on: ${JSON.stringify(back.reply)}`,
    );
    await page.waitForSelector('[data-testid="chat-style-memory"][data-enabled="true"]');
    await page.locator('[data-testid="chat-style-memory"]').scrollIntoViewIfNeeded();
    await shot(page, "02-style-memory");
    await page.click('[data-action="chat-drawer"]');
  });

  await step("Shift+Enter starts a new line and sends nothing", async () => {
    const from = sent.length;
    await page.click('[data-testid="chat-input"]');
    await page.keyboard.type("first line");
    await page.keyboard.press("Shift+Enter");
    await page.keyboard.type("second line");
    const value = await page.inputValue('[data-testid="chat-input"]');
    assert(value === "first line\nsecond line", `field: ${JSON.stringify(value)}`);
    assert(
      !sent.slice(from).some((m) => m.cmd === "chat_studio_send_message"),
      "Shift+Enter sent the message",
    );
    await page.fill('[data-testid="chat-input"]', "");
  });

  for (const [i, turn] of TURNS.entries()) {
    await step(
      `a conversation in ${turn.lang} edits the photo through the local model`,
      async () => {
        await switchLanguage(page, turn.lang, turn.develop);
        const before = await pictureKey(page);
        const stepsBefore =
          i === 0
            ? (lastAnswer("timeline_get_state")?.result?.cursor ?? 0)
            : replies.at(-1).timelineState.cursor;
        const turnDone = say(page, turn.text);
        if (i === 0) {
          // While the turn runs the field is locked and the progress shows.
          await page.waitForSelector('[data-testid="chat-progress"]', { timeout: 15000 });
          assert(
            await page.isDisabled('[data-testid="chat-input"]'),
            "the field stayed editable during the turn",
          );
          await shot(page, "03-turn-running");
        }
        const { call, reply, progress } = await turnDone;
        assert(reply.ok, `chat_studio_send_message: ${reply.error}`);
        const r = reply.result;
        assert(
          call.args.request.language === turn.lang && call.args.request.message === turn.text,
          `request: ${JSON.stringify(call.args.request)}`,
        );
        assert(
          call.args.request.history.length === Math.min(8, 2 * i),
          `history of ${call.args.request.history.length}`,
        );
        assert(r.engineUsed === MODEL_NAME, `engine: ${r.engineUsed}`);
        assert(
          r.appliedActions.length > 0 && r.frame && turn.check(r.frame.adjustments),
          `reply: ${JSON.stringify({ ...r, frame: r.frame?.adjustments })}`,
        );
        assert(
          r.undoToStep === stepsBefore,
          `undo step ${r.undoToStep}, timeline had ${stepsBefore}`,
        );
        assert(
          r.timelineState.cursor > stepsBefore && r.timelineState.total === r.timelineState.cursor,
          `timeline: ${stepsBefore} → ${JSON.stringify({ ...r.timelineState, steps: r.timelineState.steps.length })}`,
        );
        checkModelProgress(progress, turn.first, turn.last);
        const key = await pictureKey(page);
        assert(key !== before, "the picture did not change");
        keys.push(key);
        adjustmentsAfter.push(r.frame.adjustments);
        replies.push(r);
        const last = page.locator('[data-testid="chat-message"][data-role="assistant"]').last();
        assert(
          (await last.locator('[data-testid="chat-engine"]').innerText()) === MODEL_NAME,
          "engine badge",
        );
        assert(
          (await last.locator('[data-testid="chat-action"]').count()) === r.appliedActions.length,
          "action chips",
        );
        assert(
          (await last.locator('[data-action="chat-undo-turn"]').count()) === 1,
          "no undo button",
        );
        const logged = JSON.parse(readFileSync(requestLog, "utf8"));
        assert(logged.messages.at(-1).content === turn.text, "the model was not asked the message");
        await page.waitForFunction(
          (n) => document.querySelectorAll(".timeline .t-node").length === n + 1,
          r.timelineState.total,
        );
        await shot(page, `0${4 + i}-turn-${turn.lang}`);
      },
    );
  }

  await step("an answer that is no edit plan is shown as it came, without edits", async () => {
    const before = await pictureKey(page);
    const { reply } = await say(page, "What do you think?");
    assert(reply.ok, `chat_studio_send_message: ${reply.error}`);
    const r = reply.result;
    assert(
      r.reply === ANSWERS[3] &&
        r.appliedActions.length === 0 &&
        r.frame === null &&
        r.undoToStep === null,
      `reply: ${JSON.stringify(r)}`,
    );
    const last = page.locator('[data-testid="chat-message"][data-role="assistant"]').last();
    assert(
      (await last.locator(".chat-text").innerText()) === ANSWERS[3],
      "the answer is not shown",
    );
    assert(
      (await last.locator('[data-action="chat-undo-turn"]').count()) === 0,
      "undo offered for a turn without edits",
    );
    assert((await pictureKey(page)) === before, "the picture changed");
    await shot(page, "08-plain-answer");
  });

  await step("the drawer shows the model server running", async () => {
    const from = sent.length;
    await page.click('[data-action="chat-drawer"]');
    const { reply } = await bridge.callAndReply("chat_get_status", from);
    assert(
      reply.ok && reply.result.serverRunning && reply.result.activeModelId === "qwen25_3b",
      `status: ${JSON.stringify(reply.result)}`,
    );
    await page.waitForSelector('[data-testid="chat-server"][data-running="true"]');
    await page.locator('[data-testid="chat-drawer"]').scrollIntoViewIfNeeded();
    await shot(page, "10-drawer-running");
    await page.click('[data-action="chat-drawer"]');
  });

  await step(
    '"apply a preset" on the built-in rules is no request to reset the photo',
    async () => {
      await switchLanguage(page, "en", "Develop");
      const setMode = async (title, mode) => {
        const from = sent.length;
        await page.click(`.segmented button[title="${title}"]`);
        const { reply } = await bridge.callAndReply("set_engine_mode", from);
        assert(
          reply.ok && reply.result.activeMode === mode,
          `set_engine_mode: ${JSON.stringify(reply.error ?? reply.result.activeMode)}`,
        );
      };
      await setMode("Pure Mode (0% AI)", "pure_math");
      const before = await pictureKey(page);
      const lastTurn = replies.at(-1);
      const { reply, progress } = await say(page, "Apply a preset");
      assert(reply.ok, `chat_studio_send_message: ${reply.error}`);
      const r = reply.result;
      assert(r.engineUsed === "studio_brain", `engine: ${r.engineUsed}`);
      assert(
        !r.appliedActions.includes("Reset to untouched original"),
        `applied: ${r.appliedActions}`,
      );
      assert(
        r.timelineState.total === lastTurn.timelineState.total &&
          r.timelineState.cursor === lastTurn.timelineState.cursor,
        `timeline: ${JSON.stringify({ ...r.timelineState, steps: r.timelineState.steps.length })}`,
      );
      assert(
        !progress.some((p) => p.percent === 16 || p.percent === 24 || p.percent === 34),
        `model events in pure mode: ${JSON.stringify(progress.map((p) => p.percent))}`,
      );
      assert(
        progress[0].percent === 8 && progress.at(-1).percent === 100,
        `events: ${JSON.stringify(progress.map((p) => p.percent))}`,
      );
      assert((await pictureKey(page)) === before, "the picture changed");
      const last = page.locator('[data-testid="chat-message"][data-role="assistant"]').last();
      assert(
        (await last.locator('[data-testid="chat-engine"]').innerText()) === "Instant",
        "built-in badge",
      );
      await shot(page, "07-preset-no-reset");
      await setMode("Local AI (Offline)", "local_ai_offline");
    },
  );

  await step("undoing the Spanish turn puts the photo back as it stood before it", async () => {
    const from = sent.length;
    const spanish = page.locator('[data-testid="chat-message"][data-role="assistant"]').nth(1);
    await spanish.locator('[data-action="chat-undo-turn"]').click();
    const jump = await bridge.callAndReply("timeline_jump_to", from);
    assert(jump.reply.ok, `timeline_jump_to: ${jump.reply.error}`);
    // The step before the turn is named by its id, which holds however the timeline moved on.
    assert(
      /^op-[0-9a-f]{32}$/.test(replies[1].undoToStepId ?? "") &&
        jump.call.args.opId === replies[1].undoToStepId,
      `jump ${JSON.stringify(jump.call.args)}, reply step ${replies[1].undoToStepId}`,
    );
    const recorded = await bridge.callAndReply("chat_record_turn_undo", from);
    assert(recorded.reply.ok, `chat_record_turn_undo: ${recorded.reply.error}`);
    assert(
      JSON.stringify(recorded.call.args.undoneActions) ===
        JSON.stringify(replies[1].appliedActions),
      `undone actions: ${recorded.call.args.undoneActions}`,
    );
    assert(
      recorded.reply.result.styleMemory.aiUndoneCount === 1,
      `undone count ${recorded.reply.result.styleMemory.aiUndoneCount}`,
    );
    const restored = jump.reply.result.renderedFrame?.adjustments;
    const english = adjustmentsAfter[0];
    for (const k of ["exposure", "warmth", "contrast", "vignette", "saturation", "clarity"]) {
      assert(
        restored?.[k] === english[k],
        `${k}: ${restored?.[k]} after the undo, ${english[k]} before the Spanish turn; jump to ${jump.call.args.index}; restored ${JSON.stringify(restored)}; undo steps ${replies.map((r) => r.undoToStep)}`,
      );
    }
    await page.waitForFunction(
      (key) => document.querySelector('[data-testid="preview-after"]')?.dataset.pictureKey === key,
      keys[1],
      { timeout: 15000 },
    );
    // The turns after it went with it.
    const undone = await page
      .locator('[data-testid="chat-message"][data-role="assistant"]')
      .evaluateAll((els) => els.map((e) => e.dataset.undone));
    assert(
      JSON.stringify(undone) === '["false","true","true","false","false"]',
      `undone marks: ${undone}`,
    );
    await page
      .locator('[data-testid="chat-message"][data-role="assistant"]')
      .nth(1)
      .scrollIntoViewIfNeeded();
    await shot(page, "09-turn-undone");
    await page.click('[data-action="chat-drawer"]');
    await page.waitForFunction(
      () => document.querySelector('[data-testid="chat-undone-count"]')?.textContent === "1",
    );
  });

  await step(
    "a turn whose step has left the timeline says so and leaves the photo as it is",
    async () => {
      await page.click('[data-action="chat-drawer"]'); // closed again for the conversation
      const { reply } = await say(page, "Rotate the photo 90 degrees right");
      assert(reply.ok, `chat_studio_send_message: ${reply.error}`);
      const stepId = reply.result.undoToStepId;
      assert(
        /^op-[0-9a-f]{32}$/.test(stepId ?? ""),
        `step before the turn: ${stepId}; reply: ${reply.result.reply}`,
      );
      // More slider steps than the timeline keeps, each committed before the next.
      const slider = page.locator('input[data-key="contrast"]');
      for (let i = 0; i < 162; i++) {
        await slider.focus();
        const from = sent.length;
        await page.keyboard.press(i % 2 === 0 ? "ArrowRight" : "ArrowLeft");
        const deadline = Date.now() + 30000;
        let answered = null;
        while (!answered && Date.now() < deadline) {
          const call = sent
            .slice(from)
            .find((m) => m.cmd === "apply_preview_adjustments" && m.args.commitLabel);
          answered = call && received.find((m) => m.id === call.id && "ok" in m);
          if (!answered) await new Promise((r) => setTimeout(r, 20));
        }
        assert(answered?.ok, `commit ${i}: ${answered ? answered.error : "no answer"}`);
      }
      await page.waitForFunction(
        (id) => !document.querySelector(`.timeline [data-step-id="${id}"]`),
        stepId,
      );
      const before = await pictureKey(page);
      const from = sent.length;
      const turn = page.locator('[data-testid="chat-message"][data-role="assistant"]').last();
      await turn.scrollIntoViewIfNeeded();
      await turn.locator('[data-action="chat-undo-turn"]').click();
      await page.waitForSelector('[data-testid="error-toast"]');
      const text = await page.textContent('[data-testid="error-toast"]');
      assert(text.includes("no longer in the timeline") && text.includes("160"), `toast: ${text}`);
      assert(!sent.slice(from).some((m) => m.cmd === "timeline_jump_to"), "the timeline was moved");
      assert((await pictureKey(page)) === before, "the picture changed");
      assert((await turn.getAttribute("data-undone")) === "false", "the turn reads as undone");
      await shot(page, "13-undo-step-gone");
      await page.click('[data-testid="error-toast"] button');
      await page.click('[data-action="chat-drawer"]');
    },
  );

  await step(
    "a GGUF file imports by its typed path, and a file that is none is reported in the drawer",
    async () => {
      const importPath = async (file) => {
        const from = sent.length;
        await page.click('[data-action="chat-import-gguf"]');
        await page.fill('[data-testid="path-field"] input', file);
        await page.press('[data-testid="path-field"] input', "Enter");
        return (await bridge.callAndReply("chat_import_gguf", from)).reply;
      };
      // A file that is no GGUF model (the stand-in's JSON) is refused.
      const notModel = path.join(home, "notes.gguf");
      copyFileSync(modelFile, notModel);
      const missing = await importPath(notModel);
      assert(
        !missing.ok && missing.error.startsWith("Failed importing GGUF model: "),
        `not a model: ${JSON.stringify(missing)}`,
      );
      await page.waitForSelector('[data-testid="chat-install-error"]');
      assert(
        (await page.textContent('[data-testid="chat-install-error"]')).includes(missing.error),
        "the failure is not shown",
      );
      await page.locator('[data-testid="chat-install-error"]').scrollIntoViewIfNeeded();
      await shot(page, "11-import-failed");

      const own = path.join(home, "my-model.gguf");
      writeFileSync(own, Buffer.concat([Buffer.from("GGUF"), Buffer.alloc(20_000_100)]));
      const imported = await importPath(own);
      assert(imported.ok, `import: ${imported.error}`);
      const custom = imported.result.models.find((m) => m.id === "custom_gguf");
      assert(
        custom?.installed && !imported.result.serverRunning,
        `status: ${JSON.stringify(imported.result)}`,
      );
      await page.waitForSelector('[data-model-id="custom_gguf"].installed');
      assert(
        (await page.locator('[data-testid="chat-install-error"]').count()) === 0,
        "the old failure stayed",
      );
      await page.locator('[data-model-id="custom_gguf"]').scrollIntoViewIfNeeded();
      await shot(page, "12-imported");
    },
  );

  await step("no console error on the way", async () => {
    assert(errors.length === 0, `console errors:\n${errors.join("\n")}`);
  });
} finally {
  await context.close().catch(() => {});
  await endStudio(studio);
  rmSync(profile, { recursive: true, force: true });
  rmSync(home, { recursive: true, force: true });
}

if (summary(results, artifacts)) exitCode = 1;
process.exit(exitCode);
