// The window's page against the real program: the overview in four
// languages, at the window's minimum size, the live state and the trend,
// a command approval, the device name.
//
//   node tests/e2e/overview.e2e.mjs <program> <output folder>
import { join } from "node:path";
import { developmentHome, freshHome, invoke, launchBrowser, hasCommands, openPage, reporter, runSteps, startProgram, until } from "./support.mjs";

const [program, outDir] = process.argv.slice(2);
const r = reporter();
const browser = await launchBrowser();
const cleanups = [];
await runSteps({ r, browser, cleanups }, async () => {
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

  // The live state, a command that waits for approval, and the device name.
  const d = await developmentHome();
  cleanups.push(d.remove);
  const app = startProgram(program, d.home);
  cleanups.push(() => app.stop());
  const page = await openPage(browser, d.home);
  const snap = async () => (await invoke(page, "get_snapshot", {})).v;
  const needed = ["save_file_access", "create_agent_token", "set_exec_enabled", "toggle_connection", "resolve_exec_approval"];
  if (await hasCommands(r, page, "an approval dialog appears for a pending command and allowing it runs the command", needed)) {
    const policy = { mode: "folders", roots: { files: d.files }, search: "folders", read: "folders", write: "folders" };
    const saved = await invoke(page, "save_file_access", { policy, edit: { expected_mode: null, enable_all_operations: true } });
    r.check(saved.ok, `folder access saved (${saved.e ?? ""})`);
    const created = await invoke(page, "create_agent_token", { draft: { note: "e2e", scopes: { search: true, read: true, write: true, exec: true }, roots: null } });
    await invoke(page, "set_exec_enabled", { enabled: true });
    await invoke(page, "toggle_connection", { enable: true });
    await until("the local service", async () => (await snap()).status?.api_up === true, 30000);
    await page.getByTestId("endpoint-card").waitFor();
    r.check((await page.getByTestId("api-state").textContent()).includes(`127.0.0.1:${d.port}`), "the overview shows the running local service");
    const base = `http://127.0.0.1:${d.port}/agent/v1`;
    const auth = { Authorization: `Bearer ${created.v.secret}`, "Content-Type": "application/json" };
    for (let i = 0; i < 3; i++) await fetch(`${base}/list?root=files&path=`, { headers: auth });
    const submitted = await fetch(`${base}/exec`, {
      method: "POST",
      headers: auth,
      body: JSON.stringify({ root: "files", cwd: "", mode: "sh", command: "echo approved-by-e2e", reason: "<b>e2e</b>" }),
    }).then((x) => x.json());
    const dialog = page.getByTestId("approval-dialog");
    await dialog.waitFor({ timeout: 20000 });
    r.check((await dialog.getByTestId("approval-command").textContent()).includes("echo approved-by-e2e"), "the approval dialog shows the command as text");
    // The dialog takes the focus in an effect after it is drawn, which may come a task later.
    const focusedNow = () => dialog.evaluate((el) => ({ inside: el.contains(document.activeElement), tag: document.activeElement?.tagName }));
    const focused = await until("the focus in the approval dialog", async () => { const f = await focusedNow(); return f.inside ? f : undefined; }, 5000).catch(focusedNow);
    r.check(focused.inside && focused.tag !== "BUTTON", `the approval dialog opens with the focus on itself, on no button (${focused.tag})`);
    await page.screenshot({ path: join(outDir, "overview-approval.png") });
    await dialog.getByRole("button", { name: "Allow once" }).click();
    await dialog.waitFor({ state: "detached" });
    const job = await until("the job's end", async () => {
      const j = await fetch(`${base}/exec/${submitted.job_id}?wait_ms=5000`, { headers: auth }).then((x) => x.json());
      return ["completed", "failed", "denied", "expired", "timed_out", "cancelled"].includes(j.status) ? j : undefined;
    }, 60000);
    r.check(job.status === "completed", `allowing the command runs it (${job.status})`);
    // The trend draws once two minutes have requests: one more request in each
    // poll until the service's buckets cross a minute.
    r.check(Number(await page.getByTestId("figure-total").textContent()) >= 3, "the overview counts the file requests");
    await until("a second minute in the trend", async () => {
      await fetch(`${base}/list?root=files&path=`, { headers: auth });
      return ((await snap()).stats?.file_activity?.trend ?? []).length > 1;
    }, 75000);
    await page.getByTestId("trend-chart").locator("svg").first().waitFor({ timeout: 20000 });
    r.check(true, "the overview draws the request trend");
    await page.getByTestId("activity-card").screenshot({ path: join(outDir, "overview-trend.png") });
    await page.screenshot({ path: join(outDir, "overview-live.png") });
  }
  if (await hasCommands(r, page, "the device name can be changed and confirmed", ["save_device_name", "confirm_device_name"])) {
    await page.getByTestId("tab-connection").click();
    await page.getByTestId("connection-page").waitFor();
    await page.locator("#connection-device-name").fill("E2E Desk");
    await page.getByTestId("device-name-save").click();
    await until("the saved name", async () => (await snap()).desktop?.device_name === "E2E Desk");
    const pending = (await snap()).desktop?.device_name_update;
    if (pending?.pending) {
      await page.getByTestId("confirm-rename").click();
      await until("the confirmed rename", async () => !(await snap()).desktop?.device_name_update?.pending);
    }
    r.check(true, "the device name is saved (and a pending rename confirmed)");
  }
});
