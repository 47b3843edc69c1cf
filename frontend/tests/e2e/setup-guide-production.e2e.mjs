// The setup guide in the production profile, from a fresh install to its
// end: a folder granted, the first token, the connection up through the
// stand-in tailnet (tailnet.mjs) and its self-check passed, the device
// named, the instructions and the token copied, the assistant's first test
// (a read of hello.txt through the public address) answered by the running
// service, and the test confirmed. Production is driven through the page
// bridge of the page-test build beside the program (CMake option
// QV_TEST_BRIDGE); without it the walk is skipped. A private HOME and XDG
// folders keep the production data folder (~/.velk-bridge) and everything
// else the profile writes away from the user's own.
//
//   node tests/e2e/setup-guide-production.e2e.mjs <program> <output folder>
import { existsSync, mkdirSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { freshHome, invoke, launchBrowser, openPage, reporter, runSteps, standInDialogs, startProgram, until } from "./support.mjs";
import { startTailnet } from "./tailnet.mjs";

const [program, outDir] = process.argv.slice(2);
const r = reporter();
const testProgram = join(dirname(program), "quorvane-test-bridge");
if (!existsSync(testProgram)) {
  r.skip("the guide walks a fresh production install to the end", "no quorvane-test-bridge (configure with -DQV_TEST_BRIDGE=ON)");
  r.finish();
}

const shot = (page, name) => page.screenshot({ path: join(outDir, `guide-production-${name}.png`) });
const browser = await launchBrowser();
const cleanups = [];
let page, app;
await runSteps({ r, browser, cleanups }, async () => {
  const h = freshHome();
  cleanups.push(h.remove);
  const data = join(h.home, ".velk-bridge");
  const folder = join(h.home, "work");
  mkdirSync(folder);
  const hello = "hello from the first test\n";
  writeFileSync(join(folder, "hello.txt"), hello);
  const tailnetDir = join(h.home, "tailnet");
  mkdirSync(tailnetDir);
  const tailnet = await startTailnet(tailnetDir);
  cleanups.push(tailnet.close);

  // The production profile (no --profile); its development home variable is
  // not set, as on a user's machine.
  app = startProgram(testProgram, h.home, [], { ...tailnet.env, VELK_CONNECTOR_DEV_HOME: undefined });
  cleanups.push(() => app.stop());
  page = await openPage(browser, h.home, { data });
  await standInDialogs(page, folder);
  const snap = async () => (await invoke(page, "get_snapshot", {})).v;
  const guide = page.getByTestId("setup-guide");
  const first = await snap();
  r.check(first.profile === "production" && first.fresh_setup === true && first.home === data,
    `a fresh production install with its data in the private home (${first.profile}, ${first.home})`);

  // 1. File access.
  await page.getByTestId("first-setup-card").getByRole("button", { name: "Start guide" }).click();
  await guide.waitFor();
  r.check((await page.getByTestId("guide-status").textContent()) === "1 / 4", "the guide opens at the first step");
  await shot(page, "1-file-access");
  await page.getByTestId("guide-set-permissions").click();
  await page.getByTestId("add-directory").click();
  await page.getByTestId("folder-list").getByText(folder).waitFor();
  await page.getByTestId("save-permissions").click();
  await page.getByTestId("guide-step-1").waitFor();
  const granted = await snap();
  const alias = Object.entries(granted.file_access?.roots ?? {}).find(([, f]) => f === folder)?.[0];
  r.check(alias !== undefined && !granted.setup_error, `the folder is granted (${granted.setup_error ?? ""})`);

  // 2. The first token.
  await shot(page, "2-token");
  await page.getByTestId("guide-generate-token").click();
  await page.getByTestId("confirm-action").click();
  await until("a ready token", async () => (await snap()).agent_ready === true);

  // 3. The connection through the tailnet, and its self-check through the
  // published entry with the page-test CA.
  await guide.getByRole("button", { name: "Start connection" }).click();
  const up = await until("the published entry", async () => {
    const s = await snap();
    return s.status?.funnel_up && s.status?.url ? s : undefined;
  });
  const address = new URL(up.status.url).origin;
  // A usable entry moves the guide on to Velk; the optional self-check is
  // back on the connection step.
  await page.getByTestId("guide-copy-instructions").waitFor();
  await guide.getByRole("button", { name: "Set up public access, complete" }).click();
  await guide.getByText(address, { exact: true }).waitFor();
  await guide.getByRole("button", { name: "Local self-check (optional)" }).click();
  await page.getByTestId("confirm-action").click();
  await guide.getByText("Local public self-check passed.").waitFor();
  r.check((await snap()).status.agent_public_verified === true && tailnet.requests.includes("GET /agent/v1/health"),
    "the self-check passes through the published entry");
  await shot(page, "3-connection");

  // 4. Connect Velk: the device named, the instructions and the token copied.
  await guide.getByRole("button", { name: "Continue to Velk" }).click();
  await page.locator("#setup-device-name").fill("Walk Desk");
  await guide.getByTestId("device-name-save").click();
  await until("the saved device name", async () => (await snap()).desktop?.device_name === "Walk Desk");
  await page.getByTestId("guide-copy-instructions").click();
  await guide.getByText("Copied. You can send the instructions to Velk.").waitFor();
  const instructions = await page.evaluate(() => navigator.clipboard.readText());
  r.check(instructions.includes(`Its HTTPS base URL is ${address} and its API prefix is /agent/v1.`) &&
    instructions.includes("“Velk Local Files - Walk Desk”") && instructions.includes(`Read hello.txt from folder "${alias}".`),
    "the instructions name the address, the device and the first test");
  // The token goes to the program's clipboard; the walk reads it off the
  // command on its way there.
  let secret;
  await page.route(/\/__ipc\/copy_secret_text$/, (route) => {
    secret = JSON.parse(route.request().postData() ?? "{}").secret;
    return route.continue();
  });
  await page.getByTestId("guide-copy-token").click();
  await page.getByText("Token copied. Paste it into the Velk security card.").first().waitFor();
  r.check(typeof secret === "string" && secret.length > 0, "the fresh token is copied");
  await shot(page, "4-connect");
  await page.getByTestId("guide-token-entered").click();

  // 5. The first test, as Velk makes it: its name, then hello.txt read
  // through the public address with the pasted token.
  await page.getByTestId("guide-confirm-test").waitFor();
  const auth = { Authorization: `Bearer ${secret}`, "Content-Type": "application/json" };
  const named = await tailnet.request(`${address}/agent/v1/client/identity`, { method: "POST", headers: auth, body: JSON.stringify({ name: "Velk" }) });
  const read = await tailnet.request(`${address}/agent/v1/read?root=${encodeURIComponent(alias)}&path=hello.txt`, { headers: auth });
  r.check(named.status === 200, `Velk names itself (${named.status} ${named.text})`);
  r.check(read.status === 200 && JSON.parse(read.text).content === hello, `the first test reads hello.txt (${read.status} ${read.text.slice(0, 200)})`);
  await until("the first use on the token", async () => (await snap()).agent_tokens?.[0]?.velk_name === "Velk");
  await shot(page, "5-first-test");
  await page.getByTestId("guide-confirm-test").click();
  await until("the finished guide", async () => (await page.getByTestId("guide-status").textContent()) === "Complete");
  await guide.getByText("First test completed in Velk.", { exact: false }).waitFor();
  const record = await page.evaluate((key) => localStorage.getItem(`${key}:agent:verification`), `velk-connector:setup:production:${data}`);
  r.check(JSON.parse(record ?? "{}").read === true && JSON.parse(record).address === address, "the confirmed first test is kept");
  await shot(page, "6-complete");
  r.check(page.consoleErrors.length === 0, `no console errors (${page.consoleErrors.join(" | ")})`);
}, async () => {
  if (!page) return;
  await shot(page, "failure").catch(() => {});
  const s = await invoke(page, "get_snapshot", {}).catch(() => undefined);
  console.log(`# status at the failure: ${JSON.stringify(s?.v?.status)}`);
  console.log(`# storage: ${await page.evaluate(() => JSON.stringify({ ...localStorage })).catch(() => "")}`);
  console.log(`# the program's output:\n${(app?.out ?? "").split("\n").slice(-30).map((l) => `# ${l}`).join("\n")}`);
});
