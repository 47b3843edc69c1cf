// The window at its default size: the floating update notice covers none of
// the controls that sit near the bottom right of the pages (File Access's
// remote approval card, a token's switch, the legacy interface's switch).
//
//   node tests/e2e/default-size.e2e.mjs <program> <output folder>
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import {
  DEFAULT_WINDOW,
  developmentHome,
  invoke,
  launchBrowser,
  openPage,
  releaseHost,
  reporter,
  standInDialogs,
  startProgram,
  uncoveredAtBottom,
  until,
} from "./support.mjs";

const [program, outDir] = process.argv.slice(2);
const r = reporter();
const browser = await launchBrowser();
const cleanups = [];

async function tab(page, key) {
  await page.getByTestId(`tab-${key}`).click();
  await page.getByTestId(`${key}-page`).waitFor();
}
const snapshot = (page) => invoke(page, "get_snapshot", {}).then((a) => a.v);

try {
  const host = await releaseHost(cleanups);
  const h = await developmentHome();
  cleanups.push(h.remove);
  const folder = join(h.data, "projects");
  mkdirSync(folder);
  const app = startProgram(program, h.home, ["--profile", "dev"], host.env);
  cleanups.push(() => app.stop());
  const page = await openPage(browser, h.home, DEFAULT_WINDOW);
  await standInDialogs(page, folder);

  // A folder, a token, command execution and remote approval: the controls
  // named below exist only then.
  await tab(page, "roots");
  await page.getByTestId("add-directory").click();
  await page.getByTestId("folder-list").getByText(folder).waitFor();
  await page.getByTestId("save-permissions").click();
  await until("the saved policy", async () => Object.values((await snapshot(page)).file_access?.roots ?? {}).includes(folder));
  await tab(page, "connection");
  await page.getByTestId("new-token").first().click();
  await page.getByTestId("token-save").click();
  await page.getByTestId("token-secret-dialog").getByRole("button", { name: "I've saved it" }).click();
  await page.getByTestId("token-secret-dialog").waitFor({ state: "detached" });
  r.check((await invoke(page, "set_exec_enabled", { enabled: true })).ok, "command execution is on");
  r.check((await invoke(page, "set_remote_approval_config", { enabled: true, mode: "remote_preferred" })).ok, "remote approval is on");
  // The approval address is shown once the local service runs.
  await invoke(page, "toggle_connection", { enable: true });
  await until("the local service", async () => (await snapshot(page)).status?.api_up === true, 20000);

  // The release host offers a newer version; the notice shows off the About page.
  await tab(page, "about");
  await page.getByTestId("about-check").click();
  await page.getByTestId("about-new-version").waitFor();
  await tab(page, "roots");
  const notice = page.getByTestId("update-notice");
  await notice.waitFor();
  await page.screenshot({ path: join(outDir, "default-size-update-notice.png") });

  // Toasts are passing; the check is about the notice.
  await until("the toasts gone", async () => (await page.locator("[data-sonner-toast]").count()) === 0, 20000);
  const controls = [
    ["roots", "Add Device", page.getByTestId("add-device")],
    ["roots", "Refresh device list", page.getByRole("button", { name: "Refresh device list" })],
    ["roots", "Copy remote approval URL", page.getByRole("button", { name: "Copy remote approval URL" })],
    ["connection", "a token's switch", page.getByTestId("token-row").first().getByRole("switch")],
    ["settings", "the legacy interface's switch", page.getByRole("switch", { name: "Legacy /api interface" })],
  ];
  for (const [key, name, control] of controls) {
    await tab(page, key);
    await control.waitFor();
    r.check(await notice.isVisible(), `the update notice shows on ${key}`);
    r.check(await uncoveredAtBottom(control), `the update notice leaves "${name}" on ${key} uncovered`);
  }
  r.check(page.consoleErrors.length === 0, `no console errors (${page.consoleErrors.join(" | ")})`);
} catch (e) {
  r.check(false, e.stack ?? e.message);
} finally {
  await browser.close();
  for (const c of cleanups.reverse()) await c();
}
r.finish();
