// End-to-end: Pro Lab's geometry and restore tools. A photographed print (a tilted print with a
// glare spot on a dark table, drawn in the page) is opened, its corners are found and the album
// rescue turns it into an upright, glare-free copy; then a road photo is levelled with the
// upright card and bent with the puppet warp, both found beside the crop in the develop view.
//
//   node e2e/restore.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>
import { copyFileSync, existsSync, mkdirSync, writeFileSync } from "node:fs";
import path from "node:path";
import {
  assert,
  createBridge,
  createSteps,
  dropPhoto,
  expectDeclaredSliders,
  requireChromium,
  settle,
  shooter,
  skipUnless,
  studioHome,
  walkArgs,
  walkOneStudio,
} from "./harness.mjs";

const { studioExe, artifacts, fixtures } = walkArgs({
  usage: "usage: restore.e2e.mjs --studio <zavren-studio> --artifacts <dir> --fixtures <dir>",
  folder: "restore",
});
const chromiumPath = requireChromium();
const fixture = fixtures ? path.join(fixtures, "photos", "storm_road_sky_1920x1280.jpg") : null;
skipUnless(fixture && existsSync(fixture), "the restore walk needs the fixtures (--fixtures)");
mkdirSync(artifacts, { recursive: true });

const bridge = createBridge();
const { sent, errors, committed } = bridge;
const { results, record, step } = createSteps({ failureContext: bridge.failureContext });
const { home, env } = studioHome("zavren-e2e-restore-");
const road = path.join(home, "road.jpg");
copyFileSync(fixture, road);
const printPhoto = path.join(home, "print.png");
const buildingPhoto = path.join(home, "building.png");
const croppedPrint = path.join(home, "print-cropped.png");
const shot = shooter(artifacts);

// A print turned by 8°, its picture a sky over warm ground with a white glare spot, on a table.
const drawPrint = (page) =>
  page.evaluate(() => {
    const c = document.createElement("canvas");
    c.width = 1200;
    c.height = 900;
    const g = c.getContext("2d");
    g.fillStyle = "rgb(58,44,34)";
    g.fillRect(0, 0, 1200, 900);
    g.translate(600, 450);
    g.rotate((8 * Math.PI) / 180);
    const sky = g.createLinearGradient(0, -240, 0, 240);
    sky.addColorStop(0, "rgb(110,140,180)");
    sky.addColorStop(1, "rgb(180,130,80)");
    g.fillStyle = sky;
    g.fillRect(-360, -240, 720, 480);
    g.fillStyle = "rgb(60,90,50)";
    g.fillRect(-200, 40, 160, 150);
    g.fillStyle = "rgb(252,252,252)";
    g.beginPath();
    g.arc(40, -40, 38, 0, 2 * Math.PI);
    g.fill();
    return c.toDataURL("image/png");
  });

// A building leaning 6° to the right against a pale sky.
const drawBuilding = (page) =>
  page.evaluate(() => {
    const c = document.createElement("canvas");
    c.width = 900;
    c.height = 700;
    const g = c.getContext("2d");
    g.fillStyle = "rgb(205,220,235)";
    g.fillRect(0, 0, 900, 700);
    g.translate(450, 350);
    g.rotate((6 * Math.PI) / 180);
    g.fillStyle = "rgb(120,80,60)";
    g.fillRect(-150, -420, 300, 840);
    g.fillStyle = "rgb(60,60,70)";
    for (let y = -380; y < 400; y += 90)
      for (let x = -110; x < 130; x += 80) g.fillRect(x, y, 40, 50);
    return c.toDataURL("image/png");
  });
// Where the building's left and right walls run, normalised: top and bottom ends.
const lean = Math.tan((6 * Math.PI) / 180);
const wall = (x) => [
  [(x + 300 * lean) / 899, 50 / 699],
  [(x - 300 * lean) / 899, 650 / 699],
];

// The drawn print's top-left corner, normalised.
const printCorner = (() => {
  const a = (8 * Math.PI) / 180;
  const x = -360 * Math.cos(a) + 240 * Math.sin(a);
  const y = -360 * Math.sin(a) - 240 * Math.cos(a);
  return [(600 + x) / 1199, (450 + y) / 899];
})();
let detected = null;
const onScreen = (box, p) => [box.x + p[0] * box.width, box.y + p[1] * box.height];
const near = (p, q, tol) => Math.abs(p[0] - q[0]) <= tol && Math.abs(p[1] - q[1]) <= tol;

const answerOf = async (cmd, from, timeout = 90000) =>
  (await bridge.callAndReply(cmd, from, timeout)).reply;

// Upright and puppet warp sit with the crop in the develop view's geometry section.
async function openGeometry(page) {
  await page.click('.nav-tab[data-view="develop"]');
  await page.click('[data-tab="manual"]');
  const section = page.locator('[data-section="optics_crop"]');
  if ((await section.getAttribute("class")).includes("closed"))
    await section.locator(".section-head").click();
  await section.locator('[data-testid="upright-card"]').scrollIntoViewIfNeeded();
}

const walk = { studioExe, env, home, chromiumPath, bridge, results, record };
await walkOneStudio(walk, async (page) => {
  const url = await drawPrint(page);
  writeFileSync(printPhoto, Buffer.from(url.slice(url.indexOf(",") + 1), "base64"));
  await dropPhoto(page, bridge, printPhoto);

  await step("the print's corners are found on the dark table", async () => {
    await page.click('.nav-tab[data-view="studio_pro"]');
    await page.click('[data-testid="prolab-panel"] .tab[data-tab="restore"]');
    await page.waitForSelector('[data-testid="prolab-restore"]');
    const from = sent.length;
    await page.click('[data-action="restore-detect"]');
    const reply = await answerOf("restore_detect_quad", from);
    assert(reply.ok, `detect: ${reply.error}`);
    assert(reply.result.confidence >= 0.45, `confidence ${reply.result.confidence}`);
    await page.waitForSelector('[data-testid="restore-status"]');
    detected = reply.result.corners;
    await page.waitForSelector('[data-testid="print-corners"]');
    const box = await page.locator('[data-testid="print-corners"]').boundingBox();
    const handles = page.locator('[data-testid="print-corner"]');
    assert((await handles.count()) === 4, "the four corners are not drawn");
    for (let i = 0; i < 4; i++) {
      const h = await handles.nth(i).boundingBox();
      const [x, y] = onScreen(box, detected[i]);
      assert(
        Math.abs(h.x + h.width / 2 - x) < 2 && Math.abs(h.y + h.height / 2 - y) < 2,
        `corner ${i} drawn at ${h.x},${h.y}, found at ${x},${y}`,
      );
    }
    await expectDeclaredSliders(page, "AlbumRestoreSettings", "restore-");
    await shot(page, "01-print-found");
    return `confidence ${Math.round(reply.result.confidence * 100)}%`;
  });

  await step("a corner dragged onto the print's own corner is what the rescue uses", async () => {
    const box = await page.locator('[data-testid="print-corners"]').boundingBox();
    const handle = page.locator('[data-testid="print-corner"][data-corner="top-left"]');
    const h = await handle.boundingBox();
    await page.mouse.move(h.x + h.width / 2, h.y + h.height / 2);
    await page.mouse.down();
    const [x, y] = onScreen(box, printCorner);
    await page.mouse.move(x, y, { steps: 8 });
    await page.mouse.up();
    await shot(page, "02-corner-dragged");
    const from = sent.length;
    await page.click('[data-action="restore-rescue"]');
    const reply = await answerOf("restore_run_album_rescue", from);
    assert(reply.ok, `rescue: ${reply.error}`);
    const call = sent.slice(from).find((m) => m.cmd === "restore_run_album_rescue");
    const corners = call.args.settings.corners;
    assert(near(corners[0], printCorner, 0.004), `top-left sent as ${corners[0]}`);
    for (let i = 1; i < 4; i++)
      assert(near(corners[i], detected[i], 1e-6), `corner ${i} sent as ${corners[i]}`);
    assert(
      (await page.locator('[data-testid="print-corners"]').count()) === 0,
      "the corners stay drawn over the rescued copy",
    );
    const { width, height } = reply.result.meta;
    assert(Math.abs(width / height - 1.5) < 0.08, `rescued ${width} × ${height}`);
    await settle(page);
    await shot(page, "03-print-rescued");
    return `${width} × ${height}`;
  });

  await step("two guides along a leaning building's walls set it upright", async () => {
    const url = await drawBuilding(page);
    writeFileSync(buildingPhoto, Buffer.from(url.slice(url.indexOf(",") + 1), "base64"));
    await dropPhoto(page, bridge, buildingPhoto);
    await openGeometry(page);
    await page.click('[data-action="upright-draw-guides"]');
    const box = await page.locator('[data-testid="upright-guides"]').boundingBox();
    assert(box, "no guide overlay on the photo");
    for (const x of [300, 600]) {
      const [top, bottom] = wall(x);
      await page.mouse.move(box.x + top[0] * box.width, box.y + top[1] * box.height);
      await page.mouse.down();
      await page.mouse.move(box.x + bottom[0] * box.width, box.y + bottom[1] * box.height, {
        steps: 8,
      });
      await page.mouse.up();
    }
    assert(
      (await page.locator('[data-testid="upright-guides"] line.vertical').count()) === 2,
      "two vertical guides are not drawn",
    );
    await shot(page, "04-guides-drawn");
    const from = sent.length;
    await page.click('[data-action="upright-apply-guides"]');
    const reply = await answerOf("geometry_apply_guided_upright", from);
    assert(reply.ok, `guided upright: ${reply.error}`);
    const call = sent.slice(from).find((m) => m.cmd === "geometry_apply_guided_upright");
    assert(
      call.args.settings.mode === "guided_lines" && call.args.settings.guides.length === 2,
      `sent ${JSON.stringify(call.args.settings)}`,
    );
    await settle(page);
    await shot(page, "05-building-upright");
  });

  await step("the upright card levels a road photo", async () => {
    await dropPhoto(page, bridge, road);
    await openGeometry(page);
    const from = sent.length;
    await page.click('[data-action="upright-level"]');
    const reply = await answerOf("geometry_apply_guided_upright", from);
    assert(reply.ok, `upright: ${reply.error}`);
    await page.waitForSelector('[data-testid="upright-status"]');
    await settle(page);
    await shot(page, "06-upright-level");
  });

  await step("two pins placed and one dragged on the zoomed photo bend it", async () => {
    await page.click('[data-action="puppet-place-pins"]');
    await page.waitForSelector('[data-testid="puppet-pins"].placing');
    // Zoom in and pan, so the pins have to follow the photo's place on screen.
    const fit = await page.locator('[data-testid="puppet-pins"]').boundingBox();
    await page.mouse.move(...onScreen(fit, [0.42, 0.46]));
    for (let i = 0; i < 3; i++) await page.mouse.wheel(0, -100);
    await settle(page);
    const zoomed = await page.locator('[data-testid="puppet-pins"]').boundingBox();
    assert(zoomed.width > fit.width * 1.3, `not zoomed: ${fit.width} → ${zoomed.width}`);
    const box = zoomed;
    const click = async (p) => {
      const [x, y] = onScreen(box, p);
      await page.mouse.click(x, y);
    };
    await click([0.5, 0.3]);
    await click([0.5, 0.65]);
    assert((await page.locator('[data-testid="puppet-pin"]').count()) === 2, "two pins not set");
    // A pin set by mistake is taken away with a right click.
    await click([0.36, 0.5]);
    assert((await page.locator('[data-testid="puppet-pin"]').count()) === 3, "third pin not set");
    await page.mouse.click(...onScreen(box, [0.36, 0.5]), { button: "right" });
    assert((await page.locator('[data-testid="puppet-pin"]').count()) === 2, "pin not removed");
    const [x0, y0] = onScreen(box, [0.5, 0.65]);
    const [x1, y1] = onScreen(box, [0.57, 0.67]);
    await page.mouse.move(x0, y0);
    await page.mouse.down();
    await page.mouse.move(x1, y1, { steps: 8 });
    await page.mouse.up();
    assert(
      (await page.locator('[data-testid="puppet-pin"]').count()) === 2,
      "the drag added a pin",
    );
    await shot(page, "07-pins-placed");
    const from = sent.length;
    await page.click('[data-action="puppet-apply"]');
    const reply = await answerOf("geometry_apply_puppet_warp", from);
    assert(reply.ok, `puppet: ${reply.error}`);
    const call = sent.slice(from).find((m) => m.cmd === "geometry_apply_puppet_warp");
    const [hold, pull] = call.args.settings.pins;
    assert(
      call.args.settings.pins.length === 2 &&
        near(hold.anchor, [0.5, 0.3], 0.004) &&
        near(hold.target, [0.5, 0.3], 1e-6) &&
        near(pull.anchor, [0.5, 0.65], 0.004) &&
        near(pull.target, [0.57, 0.67], 0.004),
      `sent ${JSON.stringify(call.args.settings)}`,
    );
    await page.waitForSelector('[data-testid="puppet-status"]');
    assert((await page.locator('[data-testid="puppet-pin"]').count()) === 0, "pins stay drawn");
    await settle(page);
    await shot(page, "08-puppet");
  });

  await step(
    "on a cropped photo the corners are drawn where the print is in the crop",
    async () => {
      const url = await drawPrint(page);
      writeFileSync(croppedPrint, Buffer.from(url.slice(url.indexOf(",") + 1), "base64"));
      await dropPhoto(page, bridge, croppedPrint);
      await page.click('.nav-tab[data-view="develop"]');
      await page.click('[data-tab="manual"]');
      await settle(page);
      await page.click('[data-action="crop"]');
      await page.waitForSelector('[data-testid="crop-rect"]');
      await settle(page);
      const handle = await page.locator('[data-handle="nw"]').boundingBox();
      const frame = await page.locator('[data-testid="crop-overlay"]').boundingBox();
      await page.mouse.move(handle.x + handle.width / 2, handle.y + handle.height / 2);
      await page.mouse.down();
      await page.mouse.move(...onScreen(frame, [0.15, 0.1]), { steps: 10 });
      await page.mouse.up();
      let from = sent.length;
      await page.click('[data-action="crop-apply"]');
      const { optics } = await committed("Crop & Straighten", from);
      assert(optics.cropX > 0.1 && optics.cropY > 0.05, `optics: ${JSON.stringify(optics)}`);
      await settle(page);
      await page.click('.nav-tab[data-view="studio_pro"]');
      await page.click('[data-testid="prolab-panel"] .tab[data-tab="restore"]');
      from = sent.length;
      await page.click('[data-action="restore-detect"]');
      const reply = await answerOf("restore_detect_quad", from);
      assert(reply.ok, `detect: ${reply.error}`);
      await page.waitForSelector('[data-testid="print-corners"]');
      await settle(page);
      const box = await page.locator('[data-testid="print-corners"]').boundingBox();
      const handles = page.locator('[data-testid="print-corner"]');
      for (let i = 0; i < 4; i++) {
        const [cx, cy] = reply.result.corners[i];
        const inCrop = [(cx - optics.cropX) / optics.cropW, (cy - optics.cropY) / optics.cropH];
        const h = await handles.nth(i).boundingBox();
        const [x, y] = onScreen(box, inCrop);
        assert(
          Math.abs(h.x + h.width / 2 - x) < 2 && Math.abs(h.y + h.height / 2 - y) < 2,
          `corner ${i} drawn at ${h.x},${h.y}, belongs at ${x},${y}`,
        );
      }
      await shot(page, "09-cropped-print-found");
      return `crop ${optics.cropX.toFixed(2)},${optics.cropY.toFixed(2)}`;
    },
  );

  await step("no console errors", async () => {
    assert(errors.length === 0, `console errors:\n${errors.join("\n")}`);
  });
});
