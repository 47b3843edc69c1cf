// A fresh install walked through the setup guide: file access, the first
// token, and the connection (the development profile's local simulation).
//
//   node tests/e2e/setup-guide.e2e.mjs <program> <output folder>
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { freshHome, invoke, launchBrowser, missingCommands, openPage, reporter, standInDialogs, startProgram, until } from "./support.mjs";

const [program, outDir] = process.argv.slice(2);
const r = reporter();
const browser = await launchBrowser();
const cleanups = [];
try {
  const h = freshHome();
  cleanups.push(h.remove);
  // The set-up test profile starts as a fresh install; folders of a
  // non-production profile must lie inside its data home.
  const folder = join(h.data, "work");
  mkdirSync(folder);
  const app = startProgram(program, h.home, ["--profile", "onboarding-qa"]);
  cleanups.push(() => app.stop());
  const page = await openPage(browser, h.home);
  await standInDialogs(page, folder);

  const snap = (await invoke(page, "get_snapshot", {})).v;
  r.check(snap.fresh_setup === true, "a fresh install reports a fresh set-up");
  await page.getByTestId("first-setup-card").getByRole("button", { name: "Start guide" }).click();
  const guide = page.getByTestId("setup-guide");
  await guide.waitFor();
  r.check((await page.getByTestId("guide-status").textContent()) === "1 / 4", "the guide opens at the first step");
  await page.screenshot({ path: join(outDir, "guide-step-1.png") });

  const missing = await missingCommands(page, ["save_file_access", "create_agent_token", "toggle_connection"]);
  if (missing.length > 0) {
    r.skip("the guide walks to the end of the local set-up", `needs ${missing.join(", ")}`);
  } else {
    await page.getByTestId("guide-set-permissions").click();
    await page.getByTestId("add-directory").click();
    await page.getByTestId("save-permissions").click();
    await page.getByTestId("guide-step-1").waitFor();
    r.check(true, "saving the folder moves the guide to the connection step");
    await page.screenshot({ path: join(outDir, "guide-step-2.png") });
    await page.getByTestId("guide-generate-token").click();
    await page.getByTestId("confirm-action").click();
    await until("a ready token", async () => (await invoke(page, "get_snapshot", {})).v.agent_ready === true);
    await page.getByTestId("guide-start-simulation").click();
    await until("the simulated connection", async () => (await page.getByTestId("guide-status").textContent()) === "Local setup complete", 30000);
    r.check(true, "the local set-up completes");
    await page.screenshot({ path: join(outDir, "guide-complete.png") });
  }
  r.check(page.consoleErrors.length === 0, `no console errors (${page.consoleErrors.join(" | ")})`);
} catch (e) {
  r.check(false, e.stack ?? e.message);
} finally {
  await browser.close();
  for (const c of cleanups.reverse()) await c();
}
r.finish();
