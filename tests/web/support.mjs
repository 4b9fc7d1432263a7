// What the page's tests share: a real tetrad-services serving the built page, Debian's chromium
// driven by Playwright, the game's own scripted driver reached through window.tetrad, and a
// small PNG reader for comparing colours.
import assert from "node:assert/strict";
import { spawn } from "node:child_process";
import { mkdtempSync, rmSync, existsSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { inflateSync } from "node:zlib";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const sourceDir = path.resolve(here, "../..");
export const pageDir = process.env.TETRAD_WEB_PAGE || path.join(sourceDir, "build/web/page");
const buildDir = process.env.TETRAD_BUILD_DIR || path.join(sourceDir, "build/debug");
export const servicesBinary = path.join(buildDir, "apps/tetrad-services");
export const gameBinary = path.join(buildDir, "apps/tetrad");

// A phone in portrait: 390 x 844 CSS pixels at ratio 3.
export const phone = { viewport: { width: 390, height: 844 }, deviceScaleFactor: 3, hasTouch: true };

export function findChromium() {
  const named = process.env.TETRAD_CHROMIUM;
  if (named) {
    return named;
  }
  for (const dir of (process.env.PATH || "").split(path.delimiter)) {
    for (const name of ["chromium", "chromium-browser"]) {
      const file = path.join(dir, name);
      if (existsSync(file)) {
        return file;
      }
    }
  }
  throw new Error("no chromium on PATH (scripts/setup-web installs Debian's); TETRAD_CHROMIUM names one");
}

// tetrad-services on loopback with its own data folder, serving the page; stopped by stop().
// `args`: more of its options.
export async function startServices({ webRoot = pageDir, args = [] } = {}) {
  const data = mkdtempSync(path.join(tmpdir(), "tetrad-web-"));
  const child = spawn(
    servicesBinary,
    ["--listen", "127.0.0.1:0", "--relay-listen", "127.0.0.1:0", "--data-dir", data, "--web-root", webRoot, ...args],
    { stdio: ["ignore", "ignore", "pipe"] },
  );
  let log = "";
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("tetrad-services did not start:\n" + log)), 15000);
    child.stderr.on("data", (chunk) => {
      log += chunk;
      const m = /listening on 127\.0\.0\.1:(\d+)/.exec(log);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error("tetrad-services exited with " + code + ":\n" + log));
    });
  });
  return {
    url: `http://127.0.0.1:${port}/`,
    port,
    log: () => log,
    stop: async () => {
      child.kill("SIGTERM");
      await new Promise((resolve) => (child.exitCode !== null ? resolve() : child.on("exit", resolve)));
      rmSync(data, { recursive: true, force: true });
    },
  };
}

// Debian's chromium, headless, drawing WebGL in software; nothing reaches outside the machine.
export async function launchBrowser() {
  return chromium.launch({
    executablePath: findChromium(),
    headless: true,
    args: [
      "--disable-background-networking",
      "--disable-component-update",
      "--disable-sync",
      "--disable-default-apps",
      "--no-first-run",
      "--disable-quic",
      "--use-angle=swiftshader",
      "--enable-unsafe-swiftshader",
    ],
  });
}

// Opens the page and waits for the game's first drawn frame. Returns the page and what the
// console said.
export async function openGame(context, url, { query = "seed=7" } = {}) {
  const page = await context.newPage();
  const console_ = [];
  page.on("console", (m) => console_.push(m.text()));
  page.on("pageerror", (e) => console_.push("pageerror: " + e.message));
  await page.goto(url + (query ? "?" + query : ""));
  const ok = await page.evaluate(() => window.tetrad.ready);
  if (!ok) {
    throw new Error("the game did not start:\n" + console_.join("\n"));
  }
  await page.waitForFunction(() => window.tetrad.framesPresented() > 0, null, { timeout: 20000 });
  return { page, console: console_ };
}

// Script lines through the game's scripted driver; fails on any exit code but 0.
export async function script(page, text) {
  const run = await page.evaluate((t) => window.tetrad.script(t), text);
  if (run.code !== 0) {
    const errors = run.lines.filter((l) => l.level === "error").map((l) => l.msg);
    throw new Error(`script failed (${run.code}): ${errors.join("; ")}\n${text}`);
  }
  return run.lines;
}

export function answers(lines, kind) {
  return lines.filter((l) => l.answer === kind);
}

// Until the page has drawn two more frames: input the browser took reaches the game with them.
export async function nextFrames(page) {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
}

// A tap where the object at `path` is drawn, through the browser's own input.
export async function tap(page, pathName, { touch = false } = {}) {
  const p = await page.evaluate((n) => window.tetrad.point(n), pathName);
  if (!p) {
    throw new Error(`nothing shown at "${pathName}"`);
  }
  if (touch) {
    await page.touchscreen.tap(p.x, p.y);
  } else {
    await page.mouse.click(p.x, p.y);
  }
  await nextFrames(page);
}

// A tap, then `seconds` of the game's time through the driver.
export async function tapAndWait(page, pathName, seconds, options) {
  await tap(page, pathName, options);
  await script(page, `wait ${seconds}\n`);
}

// Taps each cell in turn, each followed by `seconds` of the game's time.
export async function tapCells(page, cells, seconds) {
  for (const cell of cells) {
    await tapAndWait(page, String(cell), seconds);
  }
}

// What a browser does to a tab in the background, as far as the page can tell: the document says
// it is hidden and the frame callback stops (headless chromium never hides a page itself). Timers
// keep running, as browsers keep them in background tabs. `hidden = false` brings it back.
export async function setHidden(page, hidden) {
  await page.evaluate((hide) => {
    const held = (window.__tetradHeldFrames ||= { callbacks: [], raf: window.requestAnimationFrame });
    if (hide) {
      window.requestAnimationFrame = (cb) => held.callbacks.push(cb);
    } else {
      window.requestAnimationFrame = held.raf;
    }
    Object.defineProperty(document, "hidden", { configurable: true, get: () => hide });
    Object.defineProperty(document, "visibilityState", { configurable: true, get: () => (hide ? "hidden" : "visible") });
    document.dispatchEvent(new Event("visibilitychange"));
    if (!hide) {
      held.callbacks.splice(0).forEach((cb) => window.requestAnimationFrame(cb));
    }
  }, hidden);
}

// Until the main menu is up: the start screen hands over to it by itself.
export async function toMainMenu(page) {
  for (let i = 0; i < 20 && (await sceneName(page)) !== "MainMenu"; i++) {
    await script(page, "wait 0.5\n");
  }
  assert.equal(await sceneName(page), "MainMenu");
}

export async function shown(page, pathName) {
  return (await page.evaluate((n) => window.tetrad.point(n), pathName)) !== null;
}

// The active scene's name, from the driver's own answer.
export async function sceneName(page) {
  const lines = await script(page, "scene\n");
  return answers(lines, "scene")[0].name;
}

// Decodes an 8-bit, non-interlaced RGB or RGBA PNG (what chromium and the game write).
export function decodePng(buffer) {
  let offset = 8;
  let width = 0;
  let height = 0;
  let channels = 0;
  const idat = [];
  while (offset < buffer.length) {
    const length = buffer.readUInt32BE(offset);
    const type = buffer.toString("ascii", offset + 4, offset + 8);
    const data = buffer.subarray(offset + 8, offset + 8 + length);
    if (type === "IHDR") {
      width = data.readUInt32BE(0);
      height = data.readUInt32BE(4);
      const colourType = data[9];
      if (data[8] !== 8 || data[12] !== 0 || (colourType !== 2 && colourType !== 6)) {
        throw new Error("unsupported PNG form");
      }
      channels = colourType === 6 ? 4 : 3;
    } else if (type === "IDAT") {
      idat.push(data);
    }
    offset += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(idat));
  const stride = width * channels;
  const pixels = Buffer.alloc(height * stride);
  for (let y = 0; y < height; y++) {
    const filter = raw[y * (stride + 1)];
    const line = raw.subarray(y * (stride + 1) + 1, (y + 1) * (stride + 1));
    for (let x = 0; x < stride; x++) {
      const a = x >= channels ? pixels[y * stride + x - channels] : 0;
      const b = y > 0 ? pixels[(y - 1) * stride + x] : 0;
      const c = x >= channels && y > 0 ? pixels[(y - 1) * stride + x - channels] : 0;
      let v = line[x];
      if (filter === 1) v += a;
      else if (filter === 2) v += b;
      else if (filter === 3) v += (a + b) >> 1;
      else if (filter === 4) {
        const p = a + b - c;
        const pa = Math.abs(p - a);
        const pb = Math.abs(p - b);
        const pc = Math.abs(p - c);
        v += pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
      }
      pixels[y * stride + x] = v & 0xff;
    }
  }
  return { width, height, channels, pixels };
}

// The share of each colour (quantised to 16 levels a channel) in a rectangle of the picture,
// largest first.
export function mainColours(png, rect = { x: 0, y: 0, w: png.width, h: png.height }, count = 5) {
  const counts = new Map();
  for (let y = rect.y; y < rect.y + rect.h; y += 2) {
    for (let x = rect.x; x < rect.x + rect.w; x += 2) {
      const i = (y * png.width + x) * png.channels;
      const key = ((png.pixels[i] >> 4) << 8) | ((png.pixels[i + 1] >> 4) << 4) | (png.pixels[i + 2] >> 4);
      counts.set(key, (counts.get(key) || 0) + 1);
    }
  }
  const total = [...counts.values()].reduce((s, n) => s + n, 0);
  return [...counts.entries()]
    .sort((a, b) => b[1] - a[1])
    .slice(0, count)
    .map(([key, n]) => ({
      rgb: [((key >> 8) & 15) * 16 + 8, ((key >> 4) & 15) * 16 + 8, (key & 15) * 16 + 8],
      share: n / total,
    }));
}

// The 9:16 rectangle the game letterboxes itself into, in a picture of the whole page.
export function gameRect(png) {
  const w = Math.min(png.width, Math.round((png.height * 9) / 16));
  const h = Math.min(png.height, Math.round((w * 16) / 9));
  return { x: Math.round((png.width - w) / 2), y: Math.round((png.height - h) / 2), w, h };
}

// Runs the desktop game headless on a script; resolves with its stdout's JSON lines.
export function runDesktop(args, scriptText) {
  return new Promise((resolve, reject) => {
    const child = spawn(gameBinary, ["--headless", ...args, "--script", "-"], {
      stdio: ["pipe", "pipe", "pipe"],
      env: { ...process.env, SDL_VIDEODRIVER: "dummy", SDL_AUDIODRIVER: "dummy" },
    });
    let out = "";
    let err = "";
    child.stdout.on("data", (c) => (out += c));
    child.stderr.on("data", (c) => (err += c));
    child.on("exit", (code) =>
      code === 0 ? resolve(out.split("\n").filter(Boolean).map((l) => JSON.parse(l))) : reject(new Error(err)),
    );
    child.stdin.end(scriptText);
  });
}
