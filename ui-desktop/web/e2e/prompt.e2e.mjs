// End-to-end: the prompt bar over the viewport. With no photo open, a request opens the demo photo
// first and lists only what it applied to it. On a copy of the CR2, a request typed in each
// language lists the actions the studio applied and changes the picture; the same requests sent
// through the chat panel (no chat model installed) on the photo put back to its original give the
// same actions.
//
//   node e2e/prompt.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>
import { copyFileSync, existsSync, mkdirSync } from "node:fs";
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
  walkArgs,
  walkOneStudio,
} from "./harness.mjs";

const { studioExe, artifacts, fixtures } = walkArgs({
  usage: "usage: prompt.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>",
  folder: "prompt",
});
const chromiumPath = requireChromium();
const fixture = fixtures ? path.join(fixtures, "raw", "canon_eos30d.cr2") : null;
skipUnless(fixture && existsSync(fixture), "the prompt walk needs the CR2 fixture (--fixtures)");
mkdirSync(artifacts, { recursive: true });

const bridge = createBridge();
const { sent, errors } = bridge;
const { results, record, step } = createSteps({ failureContext: bridge.failureContext });
const { home, env } = studioHome("zavren-e2e-prompt-");
const photo = path.join(home, "IMG_0030.CR2");
copyFileSync(fixture, photo);
const shot = shooter(artifacts);

const requests = [
  { lang: "en", text: "make it brighter", actions: ["Brighten Exposure (+0.42 EV)"] },
  {
    lang: "es",
    text: "más contraste y fondo negro",
    actions: ["Contrast (+22)", "Background -> Pure Studio Black (#000)"],
    // The bar lists a control's amount in the language of the interface.
    shown: ["Contraste (+22)", "Background -> Pure Studio Black (#000)"],
  },
  { lang: "pl", text: "wygładź skórę", actions: ["AI Skin Smooth (48%, Pores 82%)"] },
];

const afterUrl = (page) =>
  page.getAttribute('[data-testid="preview-after"]', "src").catch(() => null);

const walk = { studioExe, env, home, chromiumPath, bridge, results, record };
await walkOneStudio(walk, async (page) => {
  await step(
    "with no photo open, a request opens the demo photo and lists what it applied",
    async () => {
      await page.click('.nav-tab[data-view="develop"]');
      await page.waitForSelector('[data-testid="prompt-bar"]');
      const from = sent.length;
      await page.fill('[data-testid="prompt-input"]', "más contraste");
      await page.press('[data-testid="prompt-input"]', "Enter");
      const demo = await bridge.callAndReply("load_demo_image", from, 60000);
      assert(demo.reply.ok, `load_demo_image: ${demo.reply.error}`);
      const { call, reply } = await bridge.callAndReply("apply_prompt_edit", from, 120000);
      assert(
        sent.indexOf(call) > sent.indexOf(demo.call),
        "the request went before the demo photo",
      );
      assert(reply.ok, `apply_prompt_edit: ${reply.error}`);
      assert(reply.result.frame, "nothing was applied to the demo photo");
      const actions = reply.result.result.appliedActions;
      assert(JSON.stringify(actions) === '["Contrast (+22)"]', `actions: ${actions}`);
      await page.waitForSelector('[data-testid="prompt-actions"] li');
      const listed = await page.locator('[data-testid="prompt-actions"] li').allInnerTexts();
      assert(JSON.stringify(listed) === JSON.stringify(actions), `listed: ${listed}`);
      await page.waitForFunction(
        () =>
          !!document
            .querySelector('[data-testid="timeline"]')
            ?.textContent?.includes("más contraste"),
        null,
        { timeout: 15000 },
      );
      await settle(page);
      await shot(page, "00-prompt-without-photo");
    },
  );

  await dropPhoto(page, bridge, photo);
  await page.waitForSelector('[data-testid="prompt-bar"]');

  for (const [i, r] of requests.entries()) {
    await step(`prompt bar (${r.lang}): "${r.text}"`, async () => {
      await page.click(`.lang-switch [data-lang="${r.lang}"]`);
      const before = await afterUrl(page);
      const from = sent.length;
      await page.fill('[data-testid="prompt-input"]', r.text);
      await page.press('[data-testid="prompt-input"]', "Enter");
      const { reply } = await bridge.callAndReply("apply_prompt_edit", from, 120000);
      assert(reply.ok, `apply_prompt_edit: ${reply.error}`);
      const actions = reply.result.result.appliedActions;
      assert(JSON.stringify(actions) === JSON.stringify(r.actions), `actions: ${actions}`);
      await page.waitForSelector('[data-testid="prompt-actions"] li');
      const listed = await page.locator('[data-testid="prompt-actions"] li').allInnerTexts();
      assert(JSON.stringify(listed) === JSON.stringify(r.shown ?? r.actions), `listed: ${listed}`);
      await page.waitForFunction(
        (old) =>
          document.querySelector('[data-testid="preview-after"]')?.getAttribute("src") !== old,
        before,
      );
      await settle(page);
      await shot(page, `0${i + 1}-prompt-${r.lang}`);
    });
  }

  await step("an unknown request shows the hint with suggestions", async () => {
    const from = sent.length;
    await page.fill('[data-testid="prompt-input"]', "xyzzy");
    await page.press('[data-testid="prompt-input"]', "Enter");
    const { reply } = await bridge.callAndReply("apply_prompt_edit", from, 60000);
    assert(reply.ok && !reply.result.result.recognized, "recognised");
    await page.waitForSelector('[data-testid="prompt-unrecognized"]');
    await shot(page, "04-unrecognized");
  });

  await step("the chat puts the photo back to its original", async () => {
    await page.click('.lang-switch [data-lang="en"]');
    const from = sent.length;
    await page.fill('[data-testid="chat-input"]', "reset everything to the original");
    await page.press('[data-testid="chat-input"]', "Enter");
    const { reply } = await bridge.callAndReply("chat_studio_send_message", from, 120000);
    assert(reply.ok, `chat reset: ${reply.error}`);
    await page.waitForFunction(() => !document.querySelector('[data-testid="chat-progress"]'));
  });

  for (const r of requests) {
    await step(`chat (${r.lang}): "${r.text}" gives the same actions`, async () => {
      await page.click(`.lang-switch [data-lang="${r.lang}"]`);
      const from = sent.length;
      await page.fill('[data-testid="chat-input"]', r.text);
      await page.press('[data-testid="chat-input"]', "Enter");
      const { reply } = await bridge.callAndReply("chat_studio_send_message", from, 120000);
      assert(reply.ok, `chat: ${reply.error}`);
      const actions = reply.result.appliedActions;
      assert(JSON.stringify(actions) === JSON.stringify(r.actions), `chat actions: ${actions}`);
      await page.waitForFunction(() => !document.querySelector('[data-testid="chat-progress"]'));
      await settle(page);
    });
  }
  await shot(page, "05-chat");

  await step("no console errors", async () => {
    assert(errors.length === 0, `console errors:\n${errors.join("\n")}`);
  });
});
