// The page's figures, measured in Debian's headless chromium against the page served by a real
// tetrad-services on loopback: the download (each file as sent, gzip), the load to the first
// drawn frame, the 690-playout search with the shipped policy on its worst-case position, and the
// main menu's idle CPU. Prints one JSON object.
//
//   node bench/web/page-bench.mjs [--loads N] [--idle-seconds S]
// Needs scripts/build-web, the search page (cmake --build --preset web --target
// tetrad-search-bench) and a debug or release tetrad-services (TETRAD_BUILD_DIR).
import { copyFileSync, mkdtempSync, readFileSync, rmSync, statSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const tests = path.resolve(here, "../../tests/web");
const support = await import(pathToFileURL(path.join(tests, "support.mjs")));
const { launchBrowser, openGame, pageDir, phone, script, sceneName, startServices, sourceDir } = support;

const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 ? Number(args[i + 1]) : fallback;
};
const loads = option("--loads", 7);
const idleSeconds = option("--idle-seconds", 10);

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

function downloadSizes() {
  const files = ["tetrad.wasm", "tetrad.data", "tetrad.js", "index.html", "page.js", "page.css"];
  const out = {};
  let total = 0;
  for (const f of files) {
    const raw = statSync(path.join(pageDir, f)).size;
    const gz = statSync(path.join(pageDir, f + ".gz")).size;
    out[f] = { bytes: raw, gzip: gz };
    total += gz;
  }
  out.totalGzipBytes = total;
  return out;
}

const result = { download: downloadSizes() };
const services = await startServices();
const browser = await launchBrowser();
try {
  // Load: a fresh profile each time (no HTTP cache, no service worker), loopback.
  const firstFrame = [];
  for (let i = 0; i < loads; i++) {
    const context = await browser.newContext(phone);
    const page = await context.newPage();
    await page.goto(services.url + "?offline=never");
    const ms = await page.evaluate(
      () =>
        new Promise((resolve) => {
          const look = () =>
            window.Module && window.Module.calledRun && window.tetrad.framesPresented() > 0
              ? resolve(performance.now())
              : requestAnimationFrame(look);
          look();
        }),
    );
    firstFrame.push(ms);
    await context.close();
  }
  result.firstFrameMs = { median: median(firstFrame), all: firstFrame.map((x) => Math.round(x)) };

  // Idle: the main menu standing still, CPU of every chromium process over the window.
  {
    const context = await browser.newContext(phone);
    const { page } = await openGame(context, services.url, { query: "seed=7&offline=never" });
    for (let i = 0; i < 20 && (await sceneName(page)) !== "MainMenu"; i++) {
      await script(page, "wait 0.5\n");
    }
    await page.waitForTimeout(2000);
    const cdp = await browser.newBrowserCDPSession();
    const cpu = async () =>
      (await cdp.send("SystemInfo.getProcessInfo")).processInfo.reduce((s, p) => s + p.cpuTime, 0);
    const session = await context.newCDPSession(page);
    await session.send("Performance.enable");
    const task = async () =>
      (await session.send("Performance.getMetrics")).metrics.find((m) => m.name === "TaskDuration").value;
    const byType = async () => {
      const out = {};
      for (const p of (await cdp.send("SystemInfo.getProcessInfo")).processInfo) {
        out[p.type] = (out[p.type] || 0) + p.cpuTime;
      }
      return out;
    };
    const c0 = await cpu();
    const k0 = await byType();
    const t0 = await task();
    const f0 = await page.evaluate(() => window.tetrad.framesPresented());
    const w0 = Date.now();
    await page.waitForTimeout(idleSeconds * 1000);
    const wall = (Date.now() - w0) / 1000;
    const k1 = await byType();
    result.idle = {
      seconds: wall,
      allProcessesCpuShare: ((await cpu()) - c0) / wall,
      byProcessType: Object.fromEntries(Object.keys(k1).map((k) => [k, (k1[k] - (k0[k] || 0)) / wall])),
      pageMainThreadShare: ((await task()) - t0) / wall,
      framesDrawn: (await page.evaluate(() => window.tetrad.framesPresented())) - f0,
    };
    await context.close();
  }

  // The search: its own small page, served the same way.
  {
    const dir = mkdtempSync(path.join(tmpdir(), "tetrad-bench-"));
    const built = path.join(sourceDir, "build/web/apps/bench-web");
    for (const f of ["tetrad-search-bench.js", "tetrad-search-bench.wasm", "tetrad-search-bench.data"]) {
      copyFileSync(path.join(built, f), path.join(dir, f));
    }
    writeFileSync(
      path.join(dir, "index.html"),
      '<!doctype html><meta charset="utf-8"><script src="tetrad-search-bench.js"></script>\n',
    );
    const bench = await startServices({ webRoot: dir });
    try {
      const context = await browser.newContext();
      const page = await context.newPage();
      const line = new Promise((resolve) =>
        page.on("console", (m) => m.text().startsWith("{") && resolve(JSON.parse(m.text()))),
      );
      await page.goto(bench.url);
      const run = await line;
      result.search690 = { playouts: run.playouts, seed: run.seed, medianMs: median(run.ms), ms: run.ms };
      await context.close();
    } finally {
      await bench.stop();
      rmSync(dir, { recursive: true, force: true });
    }
  }
} finally {
  await browser.close();
  await services.stop();
}
console.log(JSON.stringify(result, null, 2));
