// The setup guide against the real program: a fresh install offers it on
// the overview and walks through file access, the first token and the
// connection (the local simulation of the set-up test profile).
//
//   node tests/e2e/setup-guide.e2e.mjs <program> <output folder>
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { freshHome, invoke, launchBrowser, hasCommands, openPage, reporter, runSteps, standInDialogs, startProgram, until } from "./support.mjs";

const [program, outDir] = process.argv.slice(2);
const r = reporter();
const browser = await launchBrowser();
const cleanups = [];
await runSteps({ r, browser, cleanups }, async () => {
  // A fresh install (the set-up test profile starts as one); the folder it
  // will share lies in its data home, as every profile but production asks.
  const h = freshHome();
  cleanups.push(h.remove);
  const folder = join(h.data, "work");
  mkdirSync(folder);
  const app = startProgram(program, h.home, ["--profile", "onboarding-qa"]);
  cleanups.push(() => app.stop());
  const page = await openPage(browser, h.home);
  await standInDialogs(page, folder);
  r.check((await invoke(page, "get_snapshot", {})).v.fresh_setup === true, "a fresh install reports a fresh set-up");
  await page.getByTestId("first-setup-card").getByRole("button", { name: "Start guide" }).click();
  await page.getByTestId("setup-guide").waitFor();
  r.check((await page.getByTestId("guide-status").textContent()) === "1 / 4", "the guide opens at the first step");
  await page.screenshot({ path: join(outDir, "guide-step-1.png") });

  // The walk on that same install: file access, the first token, the
  // connection (the local simulation of every profile but production).
  const walk = "the guide walks a fresh install to the end of the local set-up";
  if (await hasCommands(r, page, walk, ["save_file_access", "create_agent_token", "toggle_connection"])) {
    // The Connection page's guide card closes it and brings it back.
    await page.getByTestId("tab-connection").click();
    const card = page.getByTestId("connection-page");
    await card.getByRole("button", { name: "Close guide", exact: true }).click();
    await page.getByTestId("setup-guide").waitFor({ state: "detached" });
    await card.getByRole("button", { name: "Continue guide", exact: true }).click();
    await page.getByTestId("guide-status").waitFor();
    await page.getByTestId("guide-set-permissions").click();
    await page.getByTestId("add-directory").click();
    await page.getByTestId("folder-list").getByText(folder).waitFor();
    await page.getByTestId("save-permissions").click();
    await page.getByTestId("guide-step-1").waitFor();
    const saved = (await invoke(page, "get_snapshot", {})).v;
    r.check(Object.values(saved.file_access?.roots ?? {}).includes(folder) && !saved.setup_error,
      `the fresh install saves its first folder and the set-up notice goes (${saved.setup_error ?? ""})`);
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
});
