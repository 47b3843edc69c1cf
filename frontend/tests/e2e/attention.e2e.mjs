// A command that waits for approval brings the hidden window up; once it
// is decided and nothing else waits, the window goes back to the tray.
//
//   node tests/e2e/attention.e2e.mjs <program> <output folder>
import { reporter, developmentHome, startProgram, launchBrowser, bridgeOf, invoke, hasCommands, recordEvents, recordedEvents, until, runSteps } from "./support.mjs";

const [program] = process.argv.slice(2);
const r = reporter();
const browser = await launchBrowser();
const cleanups = [];
await runSteps({ r, browser, cleanups }, async () => {
  const d = await developmentHome();
  cleanups.push(d.remove);
  // Started for the tray: no window until something asks for it.
  const app = startProgram(program, d.home, ["--profile", "dev", "--autostart"]);
  cleanups.push(() => app.stop());
  const page = await (await browser.newContext()).newPage();
  await page.goto((await bridgeOf(d.home)).url);
  await page.waitForFunction(() => window.__QV_SHELL__ !== undefined);
  const visible = async () => (await invoke(page, "plugin:window|is_visible", {})).v;
  const needed = ["save_file_access", "create_agent_token", "set_exec_enabled", "toggle_connection", "resolve_exec_approval"];
  if (await hasCommands(r, page, "a pending approval raises the hidden window and its decision puts it back", needed)) {
    const policy = { mode: "folders", roots: { files: d.files }, search: "folders", read: "folders", write: "folders" };
    await invoke(page, "save_file_access", { policy, edit: { expected_mode: null, enable_all_operations: true } });
    const token = await invoke(page, "create_agent_token", { draft: { note: "e2e", scopes: { search: true, read: true, write: true, exec: true }, roots: null } });
    await invoke(page, "set_exec_enabled", { enabled: true });
    await invoke(page, "toggle_connection", { enable: true });
    await until("the local service", async () => (await invoke(page, "get_snapshot", {})).v.status?.api_up === true);
    const ready = (await invoke(page, "get_snapshot", {})).v;
    if (!ready.exec_available) throw new Error(`command execution is not available (sandbox ${ready.sandbox_backend})`);
    r.check((await visible()) === false, "the window is not up before anything waits");
    await recordEvents(page, ["desktop-visibility", "bridge-snapshot"]);
    await page.waitForTimeout(300); // let the event stream settle
    const base = `http://127.0.0.1:${d.port}/agent/v1`;
    const auth = { Authorization: `Bearer ${token.v.secret}`, "Content-Type": "application/json" };
    // Running outside the sandbox always asks first.
    await fetch(`${base}/exec`, {
      method: "POST",
      headers: auth,
      body: JSON.stringify({ root: "files", cwd: "", mode: "sh", command: "echo raised", unsandboxed: true, wait_ms: 0 }),
    });
    await until("the raised window", async () => (await visible()) === true, 20000);
    const pending = (await invoke(page, "get_snapshot", {})).v.pending_approvals;
    r.check(pending.length === 1, "the approval is pending");
    const raised = await recordedEvents(page);
    const firstVisibility = raised.findIndex((e) => e.name === "desktop-visibility");
    r.check(firstVisibility >= 0 && raised[firstVisibility].payload === true, "the page hears desktop-visibility true");
    r.check(raised.slice(firstVisibility).some((e) => e.name === "bridge-snapshot" && e.payload.pending_approvals.length === 1),
      "then a snapshot with the pending approval");
    const decided = await invoke(page, "resolve_exec_approval", { id: pending[0].id, decision: "deny" });
    r.check(decided.ok && decided.v === true, "the desktop denies it");
    await until("the window back in the tray", async () => (await visible()) === false, 20000);
    const after = await recordedEvents(page);
    r.check(after.filter((e) => e.name === "desktop-visibility").map((e) => e.payload).join() === "true,false",
      "desktop-visibility true, then false once nothing waits");
  }
  const exit = await app.stop();
  r.check(exit.code === 0, "the program ends with code 0");
});
