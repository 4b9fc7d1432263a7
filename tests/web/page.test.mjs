// The game's page in a real browser, served by a real tetrad-services: it starts and draws the
// main menu, plays the local modes by taps, keeps the player in the browser's storage and starts
// without a network once it has been opened.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import {
  answers,
  decodePng,
  gameRect,
  launchBrowser,
  mainColours,
  openGame,
  phone,
  runDesktop,
  sceneName,
  script,
  shown,
  startServices,
  tap,
} from "./support.mjs";

let services;
let browser;

before(async () => {
  services = await startServices();
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await services?.stop();
});

// Until the main menu is up: the start screen hands over to it by itself.
async function toMainMenu(page) {
  for (let i = 0; i < 20 && (await sceneName(page)) !== "MainMenu"; i++) {
    await script(page, "wait 0.5\n");
  }
  assert.equal(await sceneName(page), "MainMenu");
}

function distance(a, b) {
  return Math.hypot(a[0] - b[0], a[1] - b[1], a[2] - b[2]);
}

// The cells' names in the order the helper below tries them, and which of them are empty.
async function emptyCells(page) {
  const dump = answers(await script(page, "dump board\n"), "dump")[0];
  const cells = [];
  const walk = (node) => {
    if (/^\d+$/.test(node.name) && node.colour && node.active) {
      const [r, g, b] = node.colour;
      if (Math.abs(r - 0.5) < 0.01 && Math.abs(g - 0.5) < 0.01 && Math.abs(b - 0.5) < 0.01) {
        cells.push(Number(node.name));
      }
    }
    (node.children || []).forEach(walk);
  };
  walk(dump.object || dump.tree || dump);
  return cells;
}

test("the page loads and draws the main menu in the desktop's colours", async () => {
  const context = await browser.newContext(phone);
  try {
    const { page } = await openGame(context, services.url);
    await toMainMenu(page);
    await script(page, "wait 1\n");
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const shot = decodePng(await page.screenshot());
    assert.equal(shot.width, 390 * 3, "drawn at the device's pixel ratio");
    const web = mainColours(shot, gameRect(shot));

    // The same screen from the desktop game, headless.
    const dir = mkdtempSync(path.join(tmpdir(), "tetrad-shot-"));
    try {
      const file = path.join(dir, "menu.png");
      await runDesktop(["--data-dir", dir, "--scene", "MainMenu", "--seed", "7"], `wait 1\nscreenshot ${file}\n`);
      const desktop = mainColours(decodePng(readFileSync(file)), undefined, 3);
      for (const colour of desktop) {
        const near = web.find((c) => distance(c.rgb, colour.rgb) <= 24);
        assert.ok(near, `the desktop's ${colour.rgb} (${(colour.share * 100).toFixed(0)}%) is on the page: ${JSON.stringify(web)}`);
        assert.ok(Math.abs(near.share - colour.share) < 0.15, `share of ${colour.rgb}: ${near.share} on the page, ${colour.share} on the desktop`);
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  } finally {
    await context.close();
  }
});
