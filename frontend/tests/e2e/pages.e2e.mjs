// The window's pages against the real program: File Access, tokens,
// command execution with a timed grant, pairing, the provider, logs with
// export, and the language. A step whose commands the program does not
// have yet is skipped and named.
//
//   node tests/e2e/pages.e2e.mjs <program> <output folder>
import { mkdirSync, renameSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { fileURLToPath } from "node:url";
import { developmentHome, invoke, launchBrowser, hasCommands, openPage, reporter, runSteps, standInDialogs, startProgram, until } from "./support.mjs";

const [program, outDir] = process.argv.slice(2);
const r = reporter();
const browser = await launchBrowser();
const cleanups = [];

async function step(page, name, commands, body) {
  if (!(await hasCommands(r, page, name, commands))) return;
  try {
    await body();
  } catch (e) {
    r.check(false, `${name}: ${e.message}`);
  }
}

// Opens a tab and waits until its page module has loaded and drawn.
async function tab(page, key) {
  await page.getByTestId(`tab-${key}`).click();
  await page.getByTestId(`${key}-page`).waitFor();
}
const snapshot = (page) => invoke(page, "get_snapshot", {}).then((a) => a.v);

// Opens the dialog of a new token on the Connection page and gives its
// editor; with `execution`, switches command execution on there, confirmed,
// and waits until the program has it on.
async function openNewToken(page, { execution = false } = {}) {
  await tab(page, "connection");
  await page.getByTestId("new-token").first().click();
  const editor = page.getByTestId("token-editor");
  if (execution) {
    await editor.getByRole("switch", { name: "Command execution (all tokens)" }).click();
    await page.getByTestId("confirm-action").click();
    await until("execution on", async () => (await snapshot(page)).exec_enabled === true);
  }
  return editor;
}

await runSteps({ r, browser, cleanups }, async () => {
  // Folders of a development profile lie inside its data home.
  const h = await developmentHome();
  cleanups.push(h.remove);
  const folder = join(h.data, "projects");
  mkdirSync(folder);
  // The tunnel tools are the stand-ins of the service tests, alone in a
  // folder of their own at the front of PATH.
  const tools = join(h.home, "tools");
  mkdirSync(tools);
  for (const tool of ["tailscale", "cloudflared"]) symlinkSync(fileURLToPath(new URL(`../../../tests/stand-ins/${tool}`, import.meta.url)), join(tools, tool));
  const standInState = join(h.home, "stand-in.json");
  writeFileSync(standInState, JSON.stringify({ status: { BackendState: "Running", CertDomains: ["desk.example.ts.net"] } }));
  const app = startProgram(program, h.home, ["--profile", "dev"], { PATH: `${tools}:${process.env.PATH}`, QV_STANDIN_STATE: standInState });
  cleanups.push(() => app.stop());
  const page = await openPage(browser, h.home);
  const exports = await standInDialogs(page, folder);

  await step(page, "a folder is added and saved", ["save_file_access"], async () => {
    await tab(page, "roots");
    await page.getByTestId("add-directory").click();
    await page.getByTestId("folder-list").getByText(folder).waitFor();
    await page.getByTestId("save-permissions").click();
    await until("the saved policy", async () => Object.values((await snapshot(page)).file_access?.roots ?? {}).includes(folder));
    r.check(true, "a folder is added and saved");
  });
  await tab(page, "roots");
  await page.screenshot({ path: join(outDir, "page-file-access.png"), fullPage: true });

  await step(page, "a folder renamed away shows as missing", ["save_file_access"], async () => {
    renameSync(folder, `${folder}-moved`);
    try {
      const row = page.getByTestId("folder-list").locator('li[data-missing="true"]');
      await row.getByText("Folder missing").waitFor({ timeout: 30000 });
      await page.screenshot({ path: join(outDir, "page-file-access-missing.png"), fullPage: true });
      r.check((await row.textContent()).includes(folder), "the missing folder's own row says so");
    } finally {
      renameSync(`${folder}-moved`, folder);
    }
    await page.getByTestId("folder-list").locator('li[data-missing="true"]').waitFor({ state: "detached", timeout: 30000 });
    r.check(true, "the folder back in place shows as usual");
  });

  await step(page, "a token is created and its secret shown once", ["create_agent_token", "copy_secret_text"], async () => {
    await openNewToken(page);
    await page.getByTestId("token-save").click();
    const dialog = page.getByTestId("token-secret-dialog");
    await dialog.waitFor();
    const hidden = await dialog.getByTestId("token-secret").textContent();
    r.check(hidden.includes("••••"), "the secret is hidden until asked for");
    await dialog.getByRole("button", { name: "Show secret" }).click();
    const secret = (await dialog.getByTestId("token-secret").textContent()).trim();
    r.check(/^[A-Za-z0-9_-]{40,}$/.test(secret), "the secret is shown in the dialog that created it");
    await page.screenshot({ path: join(outDir, "page-token-secret.png") });
    await dialog.getByTestId("copy-secret").click();
    await page.getByText("Token securely copied. Paste it into the Velk security card.").waitFor();
    await dialog.getByRole("button", { name: "I've saved it" }).click();
    await dialog.waitFor({ state: "detached" });
    r.check(!(await page.content()).includes(secret), "the secret is gone from the page once the dialog closes");
  });

  await step(page, "Cancel in the token dialog switches command execution off again", ["set_exec_enabled"], async () => {
    const editor = await openNewToken(page, { execution: true });
    await editor.getByTestId("token-cancel").click();
    await editor.waitFor({ state: "detached" });
    await until("execution off again", async () => (await snapshot(page)).exec_enabled === false);
    r.check((await snapshot(page)).agent_tokens.length === 1, "Cancel made no token and left execution off as it was");
  });

  await step(page, "one trip through the token dialog makes a token that runs a command, then a timed grant", ["set_exec_enabled", "create_agent_token", "toggle_connection", "grant_timed_auto_approve_batch"], async () => {
    // Execution is off and the first token cannot run commands: the dialog
    // of a new token turns execution on beside the token's right.
    const editor = await openNewToken(page, { execution: true });
    const right = editor.getByRole("switch", { name: "Run local commands" });
    await until("the token's right on", async () => (await right.getAttribute("aria-checked")) === "true");
    await page.screenshot({ path: join(outDir, "page-token-exec.png"), animations: "disabled" });
    await editor.getByTestId("token-save").click();
    const dialog = page.getByTestId("token-secret-dialog");
    await dialog.getByRole("button", { name: "Show secret" }).click();
    const secret = (await dialog.getByTestId("token-secret").textContent()).trim();
    await dialog.getByRole("button", { name: "I've saved it" }).click();
    await dialog.waitFor({ state: "detached" });
    await invoke(page, "toggle_connection", { enable: true });
    await until("the local service", async () => (await snapshot(page)).status?.api_up === true);
    const s = await snapshot(page);
    if (!s.exec_available) throw new Error(`command execution is not available (sandbox ${s.sandbox_backend})`);
    const alias = Object.keys(s.file_access.roots)[0];
    const headers = { Authorization: `Bearer ${secret}`, "Content-Type": "application/json" };
    const answer = await fetch(`http://127.0.0.1:${s.status.api_port}/agent/v1/exec`, {
      method: "POST",
      headers,
      body: JSON.stringify({ root: alias, cwd: "", mode: "direct", program: "pwd", args: [], reason: "one trip", wait_ms: 20000 }),
    });
    let job = await answer.json();
    if (job.status === "running")
      job = await (await fetch(`http://127.0.0.1:${s.status.api_port}/agent/v1/exec/${job.job_id}?wait_ms=20000`, { headers })).json();
    r.check(answer.status < 300 && job.status === "completed" && job.exit_code === 0 && (job.stdout ?? "").trim() === s.file_access.roots[alias],
      `the new token runs a command (${answer.status} ${JSON.stringify(job).slice(0, 200)})`);
    await invoke(page, "toggle_connection", { enable: false });
    await tab(page, "roots");
    await page.locator("#auto-exec-switch").click();
    const grant = page.getByTestId("timed-grant-dialog");
    await grant.getByTestId("grant-ack").click();
    await grant.getByTestId("grant-confirm").click();
    await page.getByTestId("grant-banner-sandbox").waitFor();
    const grants = (await snapshot(page)).timed_grants;
    r.check(grants.length === 1 && grants[0].tier === "sandbox", `a sandbox timed grant is in force and shows its banner (${grants.map((g) => g.tier).join(", ")})`);
  });

  await step(page, "a pairing code is created", ["set_remote_approval_config", "create_remote_pairing_code"], async () => {
    await tab(page, "roots");
    await page.locator("#remote-approval-switch").click();
    await page.getByTestId("add-device").click();
    const code = await page.getByTestId("pairing-code").textContent();
    r.check(code.trim().length >= 6, `the pairing dialog shows a code (${code})`);
    await page.screenshot({ path: join(outDir, "page-pairing.png") });
    await page.keyboard.press("Escape");
  });

  await step(page, "the provider is changed", ["save_provider"], async () => {
    await tab(page, "connection");
    await page.getByTestId("provider-select").selectOption("tailscale_serve");
    await page.getByTestId("apply-provider").click();
    await page.getByTestId("confirm-action").click();
    await until("the saved provider", async () => (await snapshot(page)).desktop?.provider?.kind === "tailscale_serve");
    // The page learns of it from its own snapshot event, which may come after the answer above.
    const shown = await until("the new provider on the page", async () => (await page.getByTestId("active-provider").textContent()).includes("Tailscale Serve"), 10000).catch(() => false);
    r.check(shown, "the page shows the new provider");
  });
  await tab(page, "connection");
  await page.screenshot({ path: join(outDir, "page-connection.png"), fullPage: true });

  await step(page, "the logs are filtered and exported", ["get_logs", "toggle_connection"], async () => {
    // Starting the connection writes runtime lines.
    await invoke(page, "toggle_connection", { enable: true });
    await tab(page, "logs");
    await until("some log lines", async () => (await page.getByTestId("log-row").count()) > 0, 20000);
    await page.getByTestId("logs-scope").selectOption("runtime");
    const runtime = await page.getByTestId("logs-count").textContent();
    await page.getByTestId("logs-search").fill("no line holds this text");
    await page.getByTestId("logs-empty").waitFor();
    r.check(true, `filters narrow the rows (runtime: ${runtime})`);
    await page.getByTestId("logs-search").fill("");
    await page.screenshot({ path: join(outDir, "page-logs.png"), fullPage: true });
    await page.getByTestId("logs-export").click();
    const dialog = page.getByTestId("log-export-dialog");
    await dialog.getByTestId("export-format-csv").click();
    await dialog.getByTestId("export-confirm").click();
    await dialog.waitFor({ state: "detached" });
    const [exported] = exports;
    const lines = exported.content.split("\r\n");
    r.check(exported.format === "csv" && /^quorvane-logs-runtime-\d{8}-\d{6}\.csv$/.test(exported.defaultName), `the export is named by scope and time (${exported.defaultName})`);
    r.check(lines[0] === "\uFEFFts,kind,category,token_id,token_name,actor,result,method,endpoint,root,path,error,message,bytes,persisted", "the CSV starts with the mark and the header");
    r.check(exported.content.endsWith("\r\n") && lines.slice(1, -1).every((l) => l.includes(",runtime,")), "every CSV row is a runtime line ended by CR LF");
    r.check(exported.redactPrivate === true, "private details are redacted by default");
  });

  await tab(page, "settings");
  await page.screenshot({ path: join(outDir, "page-settings.png"), fullPage: true });
  await tab(page, "about");
  await page.screenshot({ path: join(outDir, "page-about.png") });

  await step(page, "the language is changed in settings", ["set_language"], async () => {
    await tab(page, "settings");
    await page.getByTestId("language-select").selectOption("ja");
    await until("the page in Japanese", async () => (await page.getByTestId("tab-overview").textContent()) === "概要");
    r.check((await page.evaluate(() => document.documentElement.lang)) === "ja", "the whole page switches to Japanese without a reload");
    await page.screenshot({ path: join(outDir, "page-settings-ja.png"), fullPage: true });
  });
  r.check(page.consoleErrors.length === 0, `no console errors (${page.consoleErrors.join(" | ")})`);
});
