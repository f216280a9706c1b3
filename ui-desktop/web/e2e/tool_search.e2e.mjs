// End-to-end: the tool search (Ctrl+K) on the demo photo. "exposure" lights the Exposure slider
// of the develop view; "sky" opens Pro Lab's backdrops tab on the sky card; "HDR" opens the
// merge card on its HDR mode; a Polish search without its accents finds the exposure slider too;
// and a slider of a closed section, with the right-hand panel collapsed, opens both.
//
//   node e2e/tool_search.e2e.mjs --studio <zavren-studio> --artifacts <dir>
import { mkdirSync, rmSync } from "node:fs";
import {
  assert,
  createBridge,
  createSteps,
  requireChromium,
  settle,
  shooter,
  startStudio,
  stopStudio,
  studioHome,
  summary,
  walkArgs,
} from "./harness.mjs";

const { studioExe, artifacts } = walkArgs({
  usage: "usage: tool_search.e2e.mjs --studio <zavren-studio> --artifacts <dir>",
  folder: "tool-search",
});
const chromiumPath = requireChromium();
mkdirSync(artifacts, { recursive: true });

const bridge = createBridge();
const { results, step } = createSteps({ failureContext: bridge.failureContext });
const { home, env } = studioHome("zavren-e2e-tools-");
const shot = shooter(artifacts);

// Types `query` into the tool search, checks the first answer reads `first`, and takes it.
async function choose(page, query, first, name) {
  await page.keyboard.press("Control+k");
  await page.waitForSelector(".spot-input");
  await page.fill(".spot-input", query);
  const listed = await page.locator(".spot-list .menu-item").allInnerTexts();
  assert(listed.length > 0, `"${query}" found nothing`);
  assert(listed[0].startsWith(first), `"${query}" lists first: ${listed[0]}`);
  await shot(page, `${name}-list`);
  await page.keyboard.press("Enter");
  await page.waitForSelector(".spot-input", { state: "detached" });
  const glowing = page.locator(".tool-glow");
  await glowing.first().waitFor({ timeout: 3000 });
  // Brought into sight: its middle inside the panel that scrolls it, once the smooth scroll has
  // got there.
  const inSight = await page
    .waitForFunction(
      () => {
        const e = document.querySelector(".tool-glow");
        if (!e) return false;
        const r = e.getBoundingClientRect();
        let box = e.parentElement;
        while (
          box &&
          !(box.scrollHeight > box.clientHeight && getComputedStyle(box).overflowY !== "visible")
        )
          box = box.parentElement;
        const b = box ? box.getBoundingClientRect() : { top: 0, bottom: window.innerHeight };
        const middle = (r.top + r.bottom) / 2;
        return middle > b.top && middle < b.bottom;
      },
      null,
      { timeout: 3000 },
    )
    .then(
      () => true,
      () => false,
    );
  assert(inSight, `"${query}": the lit control is out of sight`);
  // The scroll has come to rest before the picture is taken.
  await page.waitForTimeout(400);
  return glowing.first();
}

let run = null;
try {
  run = await startStudio({ studioExe, env, chromiumPath, bridge });
  const { page } = run;
  await step("the demo photo opens", async () => {
    await page.click('.nav-tab[data-view="hub"]');
    await page.click('[data-action="hub-load-demo"]');
    await page.waitForSelector('[data-testid="preview-after"]');
    await settle(page);
  });

  await step('"exposure" lights the Exposure slider of Light & Tone', async () => {
    await page.click('.nav-tab[data-view="batch"]');
    const lit = await choose(page, "exposure", "Exposure", "01-exposure");
    assert(
      await page
        .locator('.nav-tab[data-view="develop"]')
        .evaluate((e) => e.classList.contains("on")),
      "the develop view is not shown",
    );
    assert(
      await lit.evaluate(
        (e) =>
          e.classList.contains("slider-row") &&
          e.closest('[data-section="light_tone"]') !== null &&
          e.querySelector('input[data-key="exposure"]') !== null,
      ),
      `the glow is on ${await lit.evaluate((e) => e.outerHTML.slice(0, 120))}`,
    );
    await shot(page, "02-exposure-lit");
  });

  await step('"sky" opens the sky card beside the backdrops of Pro Lab', async () => {
    const lit = await choose(page, "sky", "Sky Replacement", "03-sky");
    assert((await lit.getAttribute("data-testid")) === "sky-card", "the sky card is not lit");
    assert(
      (await page.locator('[data-testid="prolab-panel"] .tab.on').first().innerText()) ===
        "Backdrops",
      "Pro Lab is not on its backdrops tab",
    );
    await shot(page, "04-sky-lit");
  });

  await step('"HDR" opens the merge card on its HDR mode', async () => {
    const lit = await choose(page, "HDR", "HDR", "05-hdr");
    assert((await lit.getAttribute("data-testid")) === "merge-card", "the merge card is not lit");
    assert(
      (await lit.locator(".tab.on").innerText()) === "HDR",
      "the merge card is not on its HDR mode",
    );
    await shot(page, "06-hdr-lit");
  });

  await step(
    "a Polish search without accents, then a closed section behind a collapsed panel",
    async () => {
      await page.click('.lang-switch [data-lang="pl"]');
      const lit = await choose(page, "ekspozycja", "Ekspozycja", "07-pl-exposure");
      assert(
        await lit.evaluate((e) => e.querySelector('input[data-key="exposure"]') !== null),
        "the Polish search lit another control",
      );
      await page.click('.lang-switch [data-lang="en"]');
      await page.waitForSelector('[data-section="optics_profile"].closed');
      await page.click('[data-panel="slider-inspector"] button[title="Collapse panel"]');
      await page.waitForSelector(".collapsed-rail");
      const defringe = await choose(page, "purple defr", "Purple defringe", "08-defringe");
      assert(
        await defringe.evaluate(
          (e) =>
            e.classList.contains("slider-row") &&
            e.closest('[data-section="optics_profile"]') !== null,
        ),
        "the lens section's slider is not lit",
      );
      await shot(page, "09-defringe-lit");
    },
  );

  assert(bridge.errors.length === 0, `console errors: ${bridge.errors.join(" | ")}`);
} finally {
  await stopStudio(run);
  rmSync(home, { recursive: true, force: true });
}
process.exit(summary(results, artifacts));
