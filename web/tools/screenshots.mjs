// The page's pictures in docs/: a phone in portrait (390 x 844 CSS pixels at ratio 3), the main
// menu and a game in progress, from the built page served by tetrad-services.
//   node web/tools/screenshots.mjs [OUT_DIR]      (default docs/)
import path from "node:path";
import { fileURLToPath, pathToFileURL } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const source = path.resolve(here, "../..");
const { launchBrowser, openGame, phone, script, sceneName, startServices, tap } = await import(
  pathToFileURL(path.join(source, "tests/web/support.mjs"))
);
const out = process.argv[2] || path.join(source, "docs");

const services = await startServices();
const browser = await launchBrowser();
try {
  const context = await browser.newContext(phone);
  const { page } = await openGame(context, services.url, { query: "seed=7&offline=never" });
  for (let i = 0; i < 20 && (await sceneName(page)) !== "MainMenu"; i++) {
    await script(page, "wait 0.5\n");
  }
  await script(page, "wait 1\n");
  await page.waitForTimeout(300);
  await page.screenshot({ path: path.join(out, "web-main-menu.png") });
  await tap(page, "self");
  await script(page, "wait 1\n");
  for (const cell of ["0", "10", "2", "21", "22", "32"]) {
    await tap(page, cell);
    await script(page, "wait 4\n");
  }
  await page.waitForTimeout(300);
  await page.screenshot({ path: path.join(out, "web-game.png") });
  await context.close();
} finally {
  await browser.close();
  await services.stop();
}
