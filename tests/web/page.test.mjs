// The game's page in a real browser, served by a real tetrad-services: it starts and draws the
// main menu, plays the local modes by taps, keeps the player in the browser's storage, starts
// without a network once it has been opened, connects nowhere but to its backend, and its driver
// waits in real time as the desktop's does.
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
  nextFrames,
  openGame,
  phone,
  runDesktop,
  sceneName,
  script,
  shown,
  startServices,
  tap,
  tapAndWait,
  tapCells,
  toMainMenu,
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
    await nextFrames(page);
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
        const near = [...web].sort((a, b) => distance(a.rgb, colour.rgb) - distance(b.rgb, colour.rgb))[0];
        assert.ok(
          distance(near.rgb, colour.rgb) <= 16,
          `the desktop's ${colour.rgb} (${(colour.share * 100).toFixed(0)}%) is on the page: ${JSON.stringify(web)}`,
        );
        assert.ok(Math.abs(near.share - colour.share) < 0.15, `share of ${colour.rgb}: ${near.share} on the page, ${colour.share} on the desktop`);
      }
    } finally {
      rmSync(dir, { recursive: true, force: true });
    }
  } finally {
    await context.close();
  }
});

// Cells tried first by the player's side: far from the centre, where the computer opens, so that
// a game ends soon.
const ORDER = Array.from({ length: 121 }, (_, i) => 120 - i);

async function resultText(page) {
  const dump = answers(await script(page, "dump overMenu/bc1/info/result\n"), "dump")[0];
  return JSON.stringify(dump);
}

test("a single game against the computer, played by taps, ends on a result screen", async (t) => {
  const context = await browser.newContext(phone);
  try {
    const { page, console: said } = await openGame(context, services.url);
    await toMainMenu(page);
    await tapAndWait(page, "single", 5, { touch: true });
    assert.equal(await sceneName(page), "GameMenu");
    let moves = 0;
    while (!(await shown(page, "overMenu")) && moves < 60) {
      const empty = new Set(await emptyCells(page));
      const cell = ORDER.find((c) => empty.has(c));
      assert.notEqual(cell, undefined, "a free cell while the game goes on");
      await tapAndWait(page, String(cell), 6);  // the computer's answer and its animation
      moves++;
    }
    assert.ok(await shown(page, "overMenu"), `a result screen after ${moves} moves`);
    const result = await resultText(page);
    t.diagnostic(`${moves} moves: ${result}`);
    t.diagnostic(said.join("\n"));
    assert.ok(!said.some((l) => /error|pageerror|model/i.test(l)), `nothing went wrong: ${said.join("; ")}`);
    assert.ok(moves >= 3, "the game was played, not skipped");
    assert.match(result, /赢|输|平/);
  } finally {
    await context.close();
  }
});

// Black takes the corners of the square of side 2 in the corner; white stays clear of it.
const SQUARE_FOR_BLACK = [0, 10, 2, 21, 22, 32, 24];

test("a two-player game on one device ends on the square's result", async () => {
  const context = await browser.newContext(phone);
  try {
    const { page } = await openGame(context, services.url);
    await toMainMenu(page);
    await tapAndWait(page, "self", 1);
    await tapCells(page, SQUARE_FOR_BLACK, 4);
    await script(page, "wait 5\n");
    assert.ok(await shown(page, "overMenu"), "the result screen is up");
    assert.match(await resultText(page), /黑赢/);
  } finally {
    await context.close();
  }
});

test("a reload keeps the player's record and roster", async () => {
  const fresh = await browser.newContext(phone);
  const context = await browser.newContext(phone);
  try {
    const blank = await openGame(fresh, services.url);
    await toMainMenu(blank.page);
    const defaults = answers(await script(blank.page, "settings\n"), "settings")[0].values;

    const { page } = await openGame(context, services.url);
    await toMainMenu(page);
    await tapAndWait(page, "self", 1);
    await tapCells(page, SQUARE_FOR_BLACK, 4);
    await script(page, "wait 5\n");
    const before = answers(await script(page, "settings\n"), "settings")[0].values;
    assert.notDeepEqual(before, defaults, "the game changed what is stored");
    await page.evaluate(() => window.tetrad.stored());

    await page.reload();
    assert.ok(await page.evaluate(() => window.tetrad.ready));
    const after = answers(await script(page, "settings\n"), "settings")[0].values;
    assert.deepEqual(after, before);
  } finally {
    await context.close();
    await fresh.close();
  }
});

test("once opened, the page starts without a network and plays locally", async () => {
  const context = await browser.newContext(phone);
  try {
    const { page } = await openGame(context, services.url, { query: "" });
    // The service worker has kept every file of the page.
    await page.evaluate(async () => {
      const reg = await navigator.serviceWorker.ready;
      for (let i = 0; i < 100 && !(reg.active && reg.active.state === "activated"); i++) {
        await new Promise((r) => setTimeout(r, 100));
      }
      for (let i = 0; i < 100; i++) {
        const names = await caches.keys();
        const cache = names.length ? await caches.open(names[0]) : null;
        if (cache && (await cache.keys()).length >= 10) {
          return;
        }
        await new Promise((r) => setTimeout(r, 100));
      }
      throw new Error("the page's files were not kept");
    });
    await context.setOffline(true);
    await page.reload();
    assert.ok(await page.evaluate(() => window.tetrad.ready), "the game started offline");
    await page.waitForFunction(() => window.tetrad.framesPresented() > 0);
    await toMainMenu(page);

    // Online play says the network is missing.
    await tapAndWait(page, "net", 0.5);
    assert.ok(await shown(page, "ErrInfo"), "online play reports the missing network");
    await script(page, "wait 4\n");

    await tapAndWait(page, "self", 1);
    assert.equal(await sceneName(page), "GameMenu");
    const emptyBefore = (await emptyCells(page)).length;
    await tapAndWait(page, "0", 4);
    assert.equal((await emptyCells(page)).length, emptyBefore - 1, "the tap placed a stone");
  } finally {
    await context.close();
  }
});

test("a damaged store in the browser is moved aside and the game starts afresh", async () => {
  const context = await browser.newContext(phone);
  try {
    const first = await openGame(context, services.url);
    await toMainMenu(first.page);
    await first.page.evaluate(() => window.tetrad.stored());
    // Garbage where the settings file was, written through to IndexedDB.
    await first.page.evaluate(
      () =>
        new Promise((resolve, reject) => {
          const FS = window.Module.FS;
          FS.writeFile("/data/settings.db", "this is not a database, only some bytes ".repeat(200));
          FS.syncfs(false, (err) => (err ? reject(err) : resolve()));
        }),
    );
    await first.page.reload();
    assert.ok(await first.page.evaluate(() => window.tetrad.ready), "the game starts on a damaged store");
    await first.page.waitForFunction(() => window.tetrad.framesPresented() > 0);
    const files = await first.page.evaluate(() => window.Module.FS.readdir("/data"));
    assert.ok(files.includes("settings.db"), `a new store: ${files}`);
    assert.ok(
      files.some((f) => f.startsWith("settings.db.damaged-")),
      `the damaged one kept aside: ${files}`,
    );
    assert.ok(first.console.some((line) => /settings: .*damaged/.test(line)), "and said so");
    await toMainMenu(first.page);
  } finally {
    await context.close();
  }
});

test("the browser's back and Escape do what the screen's back button does; sound runs after a tap", async () => {
  const context = await browser.newContext(phone);
  try {
    const { page } = await openGame(context, services.url);
    await toMainMenu(page);
    await tapAndWait(page, "self", 3);  // past the opening's notice, which covers the back button
    assert.equal(await sceneName(page), "GameMenu");
    const soundAfter = await page.evaluate(() => window.Module.SDL2?.audioContext?.state ?? "none");
    // (Headless chromium lets sound start without a gesture, so only the after is checked.)
    assert.equal(soundAfter, "running", "sound runs once the player has tapped");

    await page.goBack();
    await script(page, "wait 2\n");
    assert.equal(await sceneName(page), "MainMenu", "the browser's back left the game");
    assert.ok(page.url().startsWith(services.url), "and the page stayed");

    await tapAndWait(page, "self", 3);
    assert.equal(await sceneName(page), "GameMenu");
    await page.keyboard.press("Escape");
    await nextFrames(page);  // SDL takes the key from the browser at the next frame of the page
    await script(page, "wait 2\n");
    assert.equal(await sceneName(page), "MainMenu", "Escape left the game");
  } finally {
    await context.close();
  }
});

test("online play signs in to the page's own backend through the browser's fetch", async () => {
  const context = await browser.newContext(phone);
  try {
    const { page, console: said } = await openGame(context, services.url, { query: "seed=7&offline=never" });
    await toMainMenu(page);
    const before = services.log().split("\n").filter((l) => l.includes("POST /v1/auth/anonymous 200")).length;
    await tap(page, "net");
    let scene = await sceneName(page);
    for (let i = 0; i < 40 && scene !== "GameMenu"; i++) {
      await page.waitForTimeout(100);  // the backend answers in real time
      scene = await sceneName(page);
    }
    assert.equal(scene, "GameMenu", `the online game screen after the sign-in: ${said.join("; ")}`);
    const after = services.log().split("\n").filter((l) => l.includes("POST /v1/auth/anonymous 200")).length;
    assert.equal(after, before + 1, "one anonymous sign-in reached the backend");
  } finally {
    await context.close();
  }
});

test("the page connects to its own backend only", async () => {
  const context = await browser.newContext(phone);
  try {
    const { page } = await openGame(context, services.url);
    const refused = await page.evaluate(async () => {
      const seen = [];
      document.addEventListener("securitypolicyviolation", (e) => seen.push(e.violatedDirective + " " + e.blockedURI));
      const own = await fetch("/v1/relay/regions").then((r) => r.status);
      try {
        new WebSocket("ws://127.0.0.1:9/");
      } catch {
        // Refused either at once or through the event.
      }
      await fetch("http://127.0.0.1:9/").catch(() => {});
      await new Promise((r) => setTimeout(r, 200));
      return { own, seen };
    });
    assert.equal(refused.own, 401, "the page's own API is reached (and asks for a sign-in)");
    assert.deepEqual(refused.seen.sort(), ["connect-src http://127.0.0.1:9/", "connect-src ws://127.0.0.1:9/"]);
  } finally {
    await context.close();
  }
});

test("the page's driver waits in real time with until and plays with autoplay, as the desktop's", async () => {
  const context = await browser.newContext(phone);
  try {
    const { page } = await openGame(context, services.url, { query: "seed=7&offline=never" });
    await toMainMenu(page);
    const run = await page.evaluate((t) => window.tetrad.script(t), "tap Canvas/net\nuntil 20 load matchMenu=\nuntil 0.5 nothing logs this\nscene\n");
    assert.equal(run.code, 0, JSON.stringify(run.lines));
    const [found, missed] = answers(run.lines, "until");
    assert.equal(found.found, true, "the online menu's load was seen");
    assert.ok(found.seconds < 20);
    assert.equal(missed.found, false);
    assert.ok(missed.seconds >= 0.5 && missed.seconds < 5, `waited ${missed.seconds} s`);
    assert.equal(answers(run.lines, "scene").length, 1, "the script went on after its waits");

    // Outside an online game autoplay plays nothing and ends when its time is up.
    const idle = await page.evaluate((t) => window.tetrad.script(t), "autoplay 0.3\n");
    assert.equal(idle.code, 0);
    assert.deepEqual({ ...answers(idle.lines, "autoplay")[0], t: 0, seconds: 0 }, { t: 0, answer: "autoplay", moves: 0, settled: false, seconds: 0 });

    // A bad line stops the script where the desktop's would, with its code.
    const bad = await page.evaluate((t) => window.tetrad.script(t), "scene\nuntil soon x\nscene\n");
    assert.equal(bad.code, 2);
    assert.equal(answers(bad.lines, "scene").length, 1);
    assert.ok(bad.lines.some((l) => l.level === "error" && /script line 2: until: bad number/.test(l.msg)), JSON.stringify(bad.lines));
  } finally {
    await context.close();
  }
});
