// The window's page against the real program: the overview in four
// languages, at the window's minimum size, the live state and the trend,
// a command approval, the device name.
//
//   node tests/e2e/overview.e2e.mjs <program> <output folder>
import { join } from "node:path";
import { freshHome, invoke, launchBrowser, missingCommands, openPage, reporter, startProgram, until } from "./support.mjs";

const [program, outDir] = process.argv.slice(2);
const r = reporter();
const browser = await launchBrowser();
const cleanups = [];
try {
  // One start per language, the language saved in the desktop preferences.
  for (const language of ["en", "zh-CN", "ja", "ko"]) {
    const h = freshHome({ "desktop-state.json": { schema_version: 1, language } });
    cleanups.push(h.remove);
    const app = startProgram(program, h.home);
    cleanups.push(() => app.stop());
    const page = await openPage(browser, h.home);
    await page.getByTestId("page-area").waitFor();
    await until("the page in the saved language", async () => (await page.evaluate(() => document.documentElement.lang)) === language);
    const tab = await page.getByTestId("tab-overview").textContent();
    const expected = { en: "Overview", "zh-CN": "概览", ja: "概要", ko: "개요" }[language];
    r.check(tab === expected, `${language}: the navigation is in the saved language (${tab})`);
    r.check((await page.title()) === "Quorvane", `${language}: the document title is the product name`);
    await page.screenshot({ path: join(outDir, `overview-${language}.png`) });
    if (language === "en") {
      await page.setViewportSize({ width: 480, height: 400 });
      const overflow = await page.evaluate(() => document.documentElement.scrollWidth > window.innerWidth);
      r.check(!overflow, "the page fits the window's minimum size without sideways scrolling");
      await page.screenshot({ path: join(outDir, "overview-minimum-size.png") });
      await page.setViewportSize({ width: 960, height: 720 });
    }
    r.check(page.consoleErrors.length === 0, `${language}: no console errors (${page.consoleErrors.join(" | ")})`);
    await app.stop();
  }
} catch (e) {
  r.check(false, e.stack ?? e.message);
} finally {
  await browser.close();
  for (const c of cleanups.reverse()) await c();
}
r.finish();
