// The window of the Windows program as a user meets it: quorvane.exe runs
// under Wine (started by the Wine step of scripts/test with QV_PAGE_BRIDGE=1
// in the development profile), and its page is opened through the loopback
// bridge in Linux's Chromium with a launch ticket, as Edge would open it.
// One page flow: a token is created in the page (after sharing a folder,
// when one is named), and the agent API of the same program takes it; the
// window counts as shown while the page listens, and not once it closes.
//
//   node windows-program.wine-e2e.mjs <the program's data folder> [output folder] [a folder to share, as the program names it]
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join, resolve } from "node:path";
import { launchBrowser, reporter, standInDialogs, until, DEVELOPMENT_PORT } from "./support.mjs";

const data = resolve(process.argv[2] ?? "");
const outDir = resolve(process.argv[3] ?? "build/test-output");
const shared = process.argv[4];
mkdirSync(outDir, { recursive: true });
const r = reporter();
const hand = join(data, "page-bridge.json");
// The program under Wine takes its time to start.
await until("page-bridge.json", () => existsSync(hand), 120000);
const bridge = JSON.parse(readFileSync(hand, "utf8"));
const origin = new URL(bridge.url).origin;

const browser = await launchBrowser();
try {
  // Without the ticket nothing gets in, and a spent ticket stays spent.
  const bare = await fetch(`${origin}/`, { redirect: "manual" });
  r.check(bare.status === 403, `the page without a ticket is refused (${bare.status})`);

  const context = await browser.newContext({ viewport: { width: 960, height: 720 } });
  const page = await context.newPage();
  const errors = [];
  page.on("console", (m) => {
    if (m.type() === "error" && !m.location().url.includes("/__ipc/")) errors.push(m.text());
  });
  await page.goto(bridge.url);
  await page.getByTestId("version").waitFor({ timeout: 60000 });
  r.check(new URL(page.url()).search === "", "the ticket leaves the address once the cookie is set");
  const cookies = await context.cookies();
  r.check(cookies.length === 1 && cookies[0].httpOnly && cookies[0].sameSite === "Strict", "the window's cookie is HttpOnly and SameSite=Strict");
  const reused = await fetch(bridge.url, { redirect: "manual" });
  r.check(reused.status === 403, `the spent ticket is refused (${reused.status})`);

  if (shared) {
    // The folder picker cannot be driven here: its answer is given at the
    // bridge's door, the rest goes to the program.
    await standInDialogs(page, shared);
    await page.getByTestId("tab-roots").click();
    await page.getByTestId("roots-page").waitFor();
    await page.getByTestId("add-directory").click();
    await page.getByTestId("folder-list").getByText(shared).waitFor();
    await page.getByTestId("save-permissions").click();
  }

  // The token flow of the Connection page.
  await page.getByTestId("tab-connection").click();
  await page.getByTestId("connection-page").waitFor();
  await page.getByTestId("new-token").first().click();
  await page.getByTestId("token-save").click();
  const dialog = page.getByTestId("token-secret-dialog");
  await dialog.waitFor({ timeout: 60000 });
  await dialog.getByRole("button", { name: "Show secret" }).click();
  const secret = (await dialog.getByTestId("token-secret").textContent()).trim();
  r.check(/^[A-Za-z0-9_-]{40,}$/.test(secret), "the new token's secret is shown in the page");
  await page.screenshot({ path: join(outDir, "windows-program-token.png") });
  await dialog.getByRole("button", { name: "I've saved it" }).click();
  await dialog.waitFor({ state: "detached" });

  // The agent API takes the token made in the page; a paused connection
  // is started first with the header's switch.
  const api = `http://127.0.0.1:${DEVELOPMENT_PORT}/agent/v1/roots`;
  const ask = (headers) => fetch(api, { headers }).then((a) => a.status, () => 0);
  const bearer = { Authorization: `Bearer ${secret}` };
  if ((await ask(bearer)) === 0) await page.getByTestId("connection-switch").click();
  const withToken = await until("the agent API", async () => (await ask(bearer)) || undefined, 60000);
  const without = await ask({});
  r.check(without === 401 && withToken === 200, `the agent API takes the token made in the page (${without}, ${withToken})`);
  r.check(errors.length === 0, `no console errors in the page (${errors.join(" | ")})`);

  // The window counts as on screen while its page listens to the program's
  // events; the browser's window closed, it no longer does (the tray stays).
  const visible = async () => {
    const a = await context.request.post(`${origin}/__ipc/plugin:window|is_visible`, { headers: { Origin: origin }, data: {} });
    return a.ok() ? a.json() : `refused ${a.status()}`;
  };
  const settles = (want) => until(`the window's visibility ${want}`, async () => (await visible()) === want, 30000).then(() => true, () => false);
  r.check(await settles(true), "the window is on screen while its page listens");
  await page.close();
  r.check(await settles(false), `the window is off screen once its page is closed (${await visible()})`);
} finally {
  await browser.close();
}
r.finish();
