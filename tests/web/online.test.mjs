// Online between the page and a headless desktop `tetrad` through a real tetrad-services: the
// page reaches the relay through its WebSocket entry, the desktop over DTLS, and one allocation
// carries a whole game in either role, settled +10/-10 on both with the same board. A page whose
// socket is cut mid-game ends the game (the opponent's departure or the lost network), it does
// not hang; a page kept in the background for a while stays in its game. The page's socket goes
// through a small proxy here, so the test can cut it.
// Needs the page built (scripts/build-web) and the debug build's tetrad and tetrad-services.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import net from "node:net";
import { tmpdir } from "node:os";
import path from "node:path";
import { answers, gameBinary, launchBrowser, openGame, phone, sceneName, script, setHidden, startServices } from "./support.mjs";

let services;
let browser;
let proxy;

function freePort() {
  return new Promise((resolve) => {
    const s = net.createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Forwards TCP to the relay's socket entry; cut() ends every connection it carries.
function startProxy(listenPort, targetPort) {
  const open = new Set();
  const server = net.createServer((from) => {
    const to = net.connect(targetPort, "127.0.0.1");
    open.add(from);
    open.add(to);
    from.pipe(to);
    to.pipe(from);
    const drop = () => {
      open.delete(from);
      open.delete(to);
      from.destroy();
      to.destroy();
    };
    from.on("error", drop).on("close", drop);
    to.on("error", drop).on("close", drop);
  });
  return new Promise((resolve) =>
    server.listen(listenPort, "127.0.0.1", () =>
      resolve({
        cut: () => [...open].forEach((s) => s.destroy()),
        carried: () => open.size,
        close: () => new Promise((r) => server.close(r)),
      }),
    ),
  );
}

before(async () => {
  const entryPort = await freePort();
  const proxyPort = await freePort();
  proxy = await startProxy(proxyPort, entryPort);
  services = await startServices({
    args: [
      "--relay-socket-listen",
      `127.0.0.1:${entryPort}`,
      "--relay-socket-endpoint",
      `ws://127.0.0.1:${proxyPort}`,
      "--rate",
      "0",
    ],
  });
  browser = await launchBrowser();
});

after(async () => {
  await browser?.close();
  await services?.stop();
  await proxy?.close();
});

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The desktop game headless on a script, its JSON lines gathered as they come.
function desktop(scriptText, seed) {
  const dir = mkdtempSync(path.join(tmpdir(), "tetrad-desktop-"));
  const child = spawn(
    gameBinary,
    ["--headless", "--script", "-", "--data-dir", dir, "--services", services.url.replace(/\/$/, ""), "--scene", "MainMenu", "--seed", String(seed)],
    { stdio: ["pipe", "pipe", "pipe"], env: { ...process.env, SDL_VIDEODRIVER: "dummy", SDL_AUDIODRIVER: "dummy" } },
  );
  const lines = [];
  let rest = "";
  let err = "";
  child.stdout.on("data", (chunk) => {
    rest += chunk;
    const parts = rest.split("\n");
    rest = parts.pop();
    for (const l of parts.filter(Boolean)) {
      lines.push(JSON.parse(l));
    }
  });
  child.stderr.on("data", (c) => (err += c));
  const exited = new Promise((resolve) => child.on("exit", (code) => resolve(code)));
  child.stdin.end(scriptText);
  return {
    lines,
    logged: (text) => lines.filter((l) => typeof l.msg === "string" && l.msg.includes(text)),
    async waitFor(text, seconds) {
      for (let i = 0; i < seconds * 10; i++) {
        if (this.logged(text).length > 0) {
          return true;
        }
        await sleep(100);
      }
      return false;
    },
    exited,
    err: () => err,
    kill: () => child.kill("SIGKILL"),
    cleanup: () => rmSync(dir, { recursive: true, force: true }),
  };
}

// The desktop's side: into the match, then random moves until the game is settled.
const desktopScript =
  "speed 4\n" +
  "tap Canvas/net\n" +
  "until 30 load matchMenu=\n" +
  "tap matchMenu/match_bt\n" +
  "until 30 choosed :\n" +
  "autoplay 150\n" +
  "dump overNetMenu/bc1/info/result\n" +
  "dump GameMenu/board\n" +
  "settings\n";

async function toMatchMenu(page) {
  // The start screen (and the help on a first start) hand over by themselves.
  for (let i = 0; i < 60 && (await sceneName(page)) !== "MainMenu"; i++) {
    await script(page, "wait 0.5\n");
  }
  await script(page, "tap Canvas/net\n");
  for (let i = 0; i < 80; i++) {
    if (await page.evaluate(() => window.tetrad.point("matchMenu/match_bt") !== null)) {
      return;
    }
    await sleep(250);
  }
  throw new Error("the page did not reach the matching panel");
}

const resultShown = (page) => page.evaluate(() => window.tetrad.point("overNetMenu/bc1/info/result") !== null);

// Random moves whenever the page may move, in real time, until its result screen shows.
async function playPage(page, seconds, { onMove } = {}) {
  let moves = 0;
  for (let i = 0; i < seconds * 4; i++) {
    if (await resultShown(page)) {
      return moves;
    }
    const move = answers(await script(page, "move random\n"), "move")[0];
    if (move && move.cell !== null) {
      moves++;
      await onMove?.(moves);
    }
    await sleep(250);
  }
  return moves;
}

function boardOf(lines) {
  const dump = answers(lines, "dump").filter((a) => a.tree && a.tree.name === "board").pop();
  return dump ? dump.tree.children.map((c) => JSON.stringify(c.colour)) : [];
}

function textOf(lines, name) {
  const dump = answers(lines, "dump").filter((a) => a.tree && a.tree.name === name).pop();
  return dump ? dump.tree.text : undefined;
}

const scoreOf = (lines) => answers(lines, "settings").pop()?.values?.score_qd5xsf;

// Open lobbies, as the game's query asks for them: the page has hosted once one is there.
async function openLobbies() {
  const signIn = await fetch(services.url + "v1/auth/anonymous", { method: "POST" }).then((r) => r.json());
  const query = await fetch(services.url + "v1/lobbies/query", {
    method: "POST",
    headers: { Authorization: "Bearer " + signIn.token, "Content-Type": "application/json" },
    body: JSON.stringify({ filters: [{ field: "AvailableSlots", op: "GT", value: "0" }], count: 10 }),
  }).then((r) => r.json());
  return query.results.length;
}

// `hideSeconds`: the page goes into the background that long after its second move.
async function onlineGame(pageHosts, seed, { hideSeconds = 0 } = {}) {
  const context = await browser.newContext(phone);
  let game;
  try {
    const { page, console: said } = await openGame(context, services.url, { query: `seed=${seed}` });
    await toMatchMenu(page);
    let hostRun;
    if (pageHosts) {
      // The page hosts on its own driver's autoplay, the desktop's way.
      const before = await openLobbies();
      hostRun = script(page, "tap matchMenu/match_bt\nautoplay 150\n");
      for (let i = 0; i < 60 && (await openLobbies()) === before; i++) {
        await sleep(250);
      }
      game = desktop(desktopScript, seed + 1);
    } else {
      game = desktop(desktopScript, seed + 1);
      assert.ok(await game.waitFor("choosed :", 60), "the desktop did not match: " + game.err());
      assert.equal(game.logged("choosed :startHost").length, 1);
      await script(page, "tap matchMenu/match_bt\n");
    }
    let hidden = false;
    let moves;
    if (hostRun) {
      const [played] = answers(await hostRun, "autoplay");
      assert.equal(played.settled, true, "the page's autoplay saw its game settled");
      moves = played.moves;
    } else {
      moves = await playPage(page, 150, {
        onMove: async (n) => {
          if (hideSeconds > 0 && n === 2 && !hidden) {
            hidden = true;
            await setHidden(page, true);
            await sleep(hideSeconds * 1000);
            await setHidden(page, false);
          }
        },
      });
    }
    assert.ok(!hideSeconds || hidden, "the game went on long enough to hide the page");
    assert.ok(await resultShown(page), "the page reached no result: " + said.join("\n"));
    assert.ok(moves > 0, "the page made no move");
    const code = await Promise.race([game.exited, sleep(60000).then(() => "timeout")]);
    assert.equal(code, 0, game.err());
    if (!pageHosts) {
      assert.equal(game.logged("choosed :startHost").length, 1);
    } else {
      assert.equal(game.logged("choosed :add to Lobby").length, 1);
    }
    const pageLines = await script(page, "dump overNetMenu/bc1/info/result\ndump GameMenu/board\nsettings\n");
    const onPage = textOf(pageLines, "result");
    const onDesktop = textOf(game.lines, "result");
    assert.ok(
      (onPage === "赢(+10)" && onDesktop === "输(-10)") || (onPage === "输(-10)" && onDesktop === "赢(+10)"),
      `${onPage} / ${onDesktop}`,
    );
    assert.equal(boardOf(pageLines).length, 121);
    assert.deepEqual(
      boardOf(pageLines),
      boardOf(game.lines),
      "the same board on both\npage: " + said.join("\n") + "\ndesktop: " + game.logged("net:").map((l) => l.msg).join("\n"),
    );
    assert.equal(scoreOf(pageLines), onPage === "赢(+10)" ? 10 : -10);
    assert.equal(scoreOf(game.lines), onDesktop === "赢(+10)" ? 10 : -10);
  } finally {
    game?.kill();
    game?.cleanup();
    await context.close();
  }
}

test("an online game with the page as host and the desktop as client is settled alike", { timeout: 300000 }, async () => {
  await onlineGame(true, 21);
});

test("an online game with the desktop as host and the page as client is settled alike", { timeout: 300000 }, async () => {
  await onlineGame(false, 31);
});

test("a page in a background tab for 20 s stays in its online game", { timeout: 300000 }, async () => {
  await onlineGame(false, 51, { hideSeconds: 20 });
});

test("a page whose socket is cut mid-game ends the game instead of hanging", { timeout: 300000 }, async () => {
  const context = await browser.newContext(phone);
  const game = desktop(desktopScript, 42);
  try {
    const { page } = await openGame(context, services.url, { query: "seed=41" });
    await toMatchMenu(page);
    assert.ok(await game.waitFor("choosed :", 60), game.err());
    await script(page, "tap matchMenu/match_bt\n");
    let cutAt = -1;
    await playPage(page, 60, {
      onMove: (n) => {
        if (n === 2 && cutAt < 0) {
          assert.ok(proxy.carried() > 0, "the page's socket goes through the proxy");
          proxy.cut();
          cutAt = Date.now();
        }
      },
    });
    assert.ok(cutAt > 0, "the game went on long enough to cut it");
    // The page leaves the game: a result (the opponent gone) or the main menu (network lost).
    let ended = false;
    for (let i = 0; i < 120 && !ended; i++) {
      ended = (await resultShown(page)) || (await sceneName(page)) === "MainMenu";
      if (!ended) {
        await sleep(250);
      }
    }
    assert.ok(ended, "the page still waits 30 s after its socket was cut");
    assert.ok(Date.now() - cutAt < 30000);
  } finally {
    game.kill();
    game.cleanup();
    await context.close();
  }
});
