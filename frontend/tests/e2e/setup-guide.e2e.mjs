// The setup guide against the real program: a fresh install offers it on
// the overview; then a walk through file access, the first token and the
// connection (the development profile's local simulation).
//
//   node tests/e2e/setup-guide.e2e.mjs <program> <output folder>
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { developmentHome, freshHome, invoke, launchBrowser, missingCommands, openPage, reporter, standInDialogs, startProgram, until } from "./support.mjs";

const [program, outDir] = process.argv.slice(2);
const r = reporter();
const browser = await launchBrowser();
const cleanups = [];
try {
  // A fresh install (the set-up test profile starts as one).
  const h = freshHome();
  cleanups.push(h.remove);
  const qa = startProgram(program, h.home, ["--profile", "onboarding-qa"]);
  cleanups.push(() => qa.stop());
  const first = await openPage(browser, h.home);
  r.check((await invoke(first, "get_snapshot", {})).v.fresh_setup === true, "a fresh install reports a fresh set-up");
  await first.getByTestId("first-setup-card").getByRole("button", { name: "Start guide" }).click();
  await first.getByTestId("setup-guide").waitFor();
  r.check((await first.getByTestId("guide-status").textContent()) === "1 / 4", "the guide opens at the first step");
  await first.screenshot({ path: join(outDir, "guide-step-1.png") });
  r.check(first.consoleErrors.length === 0, `no console errors (${first.consoleErrors.join(" | ")})`);
  await qa.stop();

  // The walk, started from the Connection page's guide card.
  const d = await developmentHome();
  cleanups.push(d.remove);
  const folder = join(d.data, "work");
  mkdirSync(folder);
  const app = startProgram(program, d.home);
  cleanups.push(() => app.stop());
  const page = await openPage(browser, d.home);
  await standInDialogs(page, folder);
  const missing = await missingCommands(page, ["save_file_access", "create_agent_token", "toggle_connection"]);
  if (missing.length > 0) {
    r.skip("the guide walks to the end of the local set-up", `needs ${missing.join(", ")}`);
  } else {
    await page.getByTestId("tab-connection").click();
    await page.getByTestId("connection-page").waitFor();
    await page.getByTestId("connection-page").getByRole("button", { name: /^(Start guide|Continue guide)$/ }).click();
    await page.getByTestId("guide-set-permissions").click();
    await page.getByTestId("add-directory").click();
    await page.getByTestId("folder-list").getByText(folder).waitFor();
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
