// Drives the approval console of the real program in headless Chromium:
// a pairing code made by the desktop command, pairing from a phone-sized
// page, the console at phone size, the window's default size and desktop
// size (screenshots kept, the phone and the default size in the four
// languages), the session cookie out of the script's reach, the
// keyboard, a long command that stays inside a 390 px screen, a high-risk
// command's colours and reason, an agent's command allowed once from the
// phone, a timed grant made on the phone and revoked on the desktop, the
// emergency token disable, signing out, and axe on every view.
//
//   node tests/e2e/console.netns-e2e.mjs <program> <output folder>
//
// The service listens on the fixed development port, so this runs in a
// network namespace of its own (scripts/page-test starts it under
// `unshare -n` with a D-Bus session inside).
import { createHash } from "node:crypto";
import { AxeBuilder } from "@axe-core/playwright";
import { mkdirSync } from "node:fs";
import { join } from "node:path";
import { DEFAULT_WINDOW, bridgeOf, freshHome, invoke, launchBrowser, reporter, runSteps, startProgram, until } from "./support.mjs";

const [program, outDir] = process.argv.slice(2);
if (!program || !outDir) {
  console.error("usage: console.netns-e2e.mjs <program> <output folder>");
  process.exit(2);
}
mkdirSync(outDir, { recursive: true });
const r = reporter();
const check = r.check;

const PORT = 18795;
const BASE = `http://127.0.0.1:${PORT}`;

// A data home with the connection on, remote approval on, command
// execution on and one agent token that may run commands; a folder for it.
const SECRET = "vlk_" + "e2eConsoleToken0123456789abcdefghijklmnopqr";
function prepareHome() {
  const h = freshHome({
    "desktop-state.json": {
      agent_token_ref: null, capabilities: [], close_to_tray: true, desired_enabled: true, device_name: "Study PC",
      exec_enabled: true, language: "en", legacy_api_enabled: false, permission_mode: "request_approval",
      provider: { hostname: "", https_port: 443, kind: "tailscale_serve", tunnel_id: "" },
      remote_approval_enabled: true, remote_approval_mode: "remote_preferred", schema_version: 1,
      start_minimized: false, update_notifications_enabled: true,
    },
    "agent-tokens.json": {
      version: 1,
      tokens: [{
        id: "tok_console_e2e", velk_name: "Velk <b>Laptop</b>", note: "laptop",
        token_hash: createHash("sha256").update(SECRET).digest("hex"), token_hint: "vlk_e2eC…opqr", enabled: true,
        scopes: { search: true, read: true, write: true, exec: true }, created_at: "2026-01-01T00:00:00+00:00",
      }],
    },
  });
  const files = join(h.data, "files");
  mkdirSync(files);
  return { ...h, files };
}

// The agent's side: a command submitted over the agent endpoint, and its job.
const agent = { Authorization: `Bearer ${SECRET}`, "Content-Type": "application/json" };
async function submitCommand(command, extra = {}) {
  const answer = await fetch(`${BASE}/agent/v1/exec`, {
    method: "POST", headers: agent, body: JSON.stringify({ root: "files", mode: "sh", command, wait_ms: 0, ...extra }),
  });
  return answer.json();
}
async function finishedJob(id) {
  return (await fetch(`${BASE}/agent/v1/exec/${id}?wait_ms=20000`, { headers: agent })).json();
}

// axe on the page as it stands: no critical or serious violation.
async function axeClean(page, what) {
  const { violations } = await new AxeBuilder({ page }).analyze();
  const bad = violations.filter((v) => v.impact === "critical" || v.impact === "serious");
  check(bad.length === 0, `axe finds nothing critical or serious in ${what} (${bad.map((v) => `${v.id}: ${v.nodes.map((n) => n.target).join(" ")}`).join("; ")})`);
}
const pageWidth = (page) => page.evaluate(() => document.documentElement.scrollWidth);
async function chooseLanguage(page, lang) {
  await page.locator("#lang-toggle-btn").click();
  await page.locator(`#lang-menu [data-lang="${lang}"]`).click();
}

const browser = await launchBrowser();
const home = prepareHome();
const app = startProgram(program, home.home);
const cleanups = [home.remove, () => app.stop()];
await runSteps({ r, browser, cleanups }, async () => {
  const bridge = await bridgeOf(home.home);
  const desk = await (await browser.newContext()).newPage();
  await desk.goto(bridge.url);
  await until("the console under /approval", async () => {
    try {
      return (await fetch(`${BASE}/approval/api/state`)).status === 200;
    } catch {
      return false;
    }
  });

  const code = await invoke(desk, "create_remote_pairing_code", { label: "Phone" });
  check(code.ok && /^[2-9A-HJ-NP-Z]{4}-[2-9A-HJ-NP-Z]{4}-[2-9A-HJ-NP-Z]{4}$/.test(code.v.code), "the desktop command makes a pairing code");

  // --- A phone pairs.
  const phoneContext = await browser.newContext({ viewport: { width: 390, height: 844 }, isMobile: true, hasTouch: true, locale: "en-US" });
  const phone = await phoneContext.newPage();
  const errors = [];
  // The poll that learns of the sign-out is answered 401 on purpose; the
  // browser logs that as a failed load.
  phone.on("console", (m) => {
    if (m.type() === "error" && !/status of 401/.test(m.text())) errors.push(m.text());
  });
  phone.on("pageerror", (e) => errors.push(String(e)));
  const response = await phone.goto(`${BASE}/approval/`);
  check((response.headers()["content-security-policy"] ?? "").startsWith("default-src 'none'; script-src 'self'"), "the page carries its content security policy");
  await phone.locator("#pair-view").waitFor();
  check((await phone.locator("#pair-title").textContent()) === "Pair Approval Device", "the pairing view shows in the browser's language");
  await phone.locator("#pair-code-input").pressSequentially(code.v.code.toLowerCase().replace(/-/g, " "));
  check((await phone.locator("#pair-code-input").inputValue()) === code.v.code, "the typed code is upper-cased and grouped");
  await phone.locator("#pair-device-input").fill("My Phone");
  await phone.screenshot({ path: join(outDir, "console-pair-phone-en.png") });
  await axeClean(phone, "the pairing view");
  await phone.locator("#pair-submit-btn").click();
  await phone.locator("#console-view").waitFor();
  check((await phone.locator("#device-rename-btn").textContent()) === "Controller: My Phone", "the paired device shows its name");
  check((await phone.locator("#host-label").textContent()) === "Target PC: Study PC", "the console names the target PC");
  check((await phone.locator("#exposure-badge").textContent()) === "Local", "over plain HTTP the console is local, whatever the tunnel");
  check(!(await phone.evaluate(() => document.cookie)).includes("qv_approval_sid"), "the session cookie is not readable by script");
  const cookies = await phoneContext.cookies();
  const sid = cookies.find((c) => c.name === "qv_approval_sid");
  check(sid && sid.httpOnly && sid.sameSite === "Strict" && sid.path === "/approval", "the session cookie is HttpOnly, SameSite=Strict, scoped to /approval");
  await phone.locator("#conn-badge").filter({ hasText: "Listening" }).waitFor();
  // Agent text is shown as text, never as markup.
  await phone.locator("#tokens-list .item-title").first().waitFor();
  check((await phone.locator("#tokens-list .item-title").first().textContent()) === "Velk <b>Laptop</b>", "agent-supplied names are inserted as text");
  check((await phone.locator("#tokens-list b").count()) === 0, "no markup is built from agent text");
  await phone.screenshot({ path: join(outDir, "console-phone-en.png"), fullPage: true });
  check((await phone.locator("h1:visible").count()) === 1, "the console has one level-one heading");
  const header = await phone.locator("header.topbar").boundingBox();
  check(header.height <= 110, `the header stays compact on a phone (${header.height} px)`);

  // The desktop sees the device as paired and online.
  const snapshotState = await fetch(`${BASE}/approval/api/state`, { headers: { Cookie: `qv_approval_sid=${sid.value}` } }).then((a) => a.json());
  check(snapshotState.authenticated === true && snapshotState.active_clients >= 1, "the long poll keeps the device online");

  // --- Keyboard: the language menu opens, a language is chosen, Escape closes.
  await phone.locator("#lang-toggle-btn").focus();
  await phone.keyboard.press("Enter");
  check(await phone.locator("#lang-menu").isVisible(), "Enter opens the language menu");
  await phone.keyboard.press("Escape");
  check(!(await phone.locator("#lang-menu").isVisible()), "Escape closes the language menu");
  await phone.locator("#lang-toggle-btn").click();
  await phone.locator('#lang-menu [data-lang="zh-CN"]').click();
  check((await phone.evaluate(() => document.documentElement.lang)) === "zh-CN", "choosing a language sets the document language");
  check((await phone.locator("#logout-btn").textContent()) === "退出并解绑", "the texts follow the chosen language");
  await phone.screenshot({ path: join(outDir, "console-phone-zh-CN.png"), fullPage: true });

  // --- The same session at desktop size, in both languages.
  const wideContext = await browser.newContext({ viewport: { width: 1280, height: 800 }, storageState: await phoneContext.storageState() });
  const wide = await wideContext.newPage();
  await wide.goto(`${BASE}/approval/`);
  await wide.locator("#console-view").waitFor();
  check((await wide.locator("#logout-btn").textContent()) === "退出并解绑", "the chosen language is remembered");
  await wide.screenshot({ path: join(outDir, "console-desktop-zh-CN.png"), fullPage: true });
  await wide.locator("#lang-toggle-btn").click();
  await wide.locator('#lang-menu [data-lang="en"]').click();
  await wide.screenshot({ path: join(outDir, "console-desktop-en.png"), fullPage: true });

  // --- A command waits for approval; the phone sees it without reloading and allows it once.
  const access = await invoke(desk, "save_file_access", {
    policy: { mode: "folders", roots: { files: home.files }, search: "folders", read: "folders", write: "folders" },
    edit: { expected_mode: null, enable_all_operations: true },
  });
  check(access.ok, `the desktop shares a folder${access.ok ? "" : ` (${access.e})`}`);
  await invoke(desk, "set_exec_enabled", { enabled: true });
  const ready = (await invoke(desk, "get_snapshot", {})).v;
  if (!ready.exec_available) throw new Error(`command execution is not available (sandbox ${ready.sandbox_backend})`);
  const waiting = await submitCommand("echo approved-from-the-phone");
  check(waiting.status === "awaiting_approval", `the agent's command waits for approval (${waiting.status ?? waiting.error})`);
  const card = phone.locator(".pending-item").filter({ hasText: "echo approved-from-the-phone" });
  await card.waitFor();
  check((await card.locator("pre").textContent()).includes("echo approved-from-the-phone"), "the pending command appears on the phone");
  await phone.screenshot({ path: join(outDir, "console-pending-phone-zh-CN.png"), fullPage: true });
  await card.locator('[data-decision="allow_once"]').click();
  await card.waitFor({ state: "detached" });
  const done = await finishedJob(waiting.job_id);
  check(done.status === "completed" && done.exit_code === 0 && (done.stdout ?? "").includes("approved-from-the-phone"),
    `the allowed job completes (${done.status}, ${done.exit_code})`);
  const recent = wide.locator(".recent-item").filter({ hasText: "echo approved-from-the-phone" });
  await recent.filter({ hasText: "Success" }).waitFor();
  check((await recent.locator(".item-meta").textContent()).includes("remote_web:My Phone"), "the recent executions show the job's success and who allowed it");

  // --- A long command without spaces stays inside the phone's width, waiting and after it ran.
  const long = "echo " + "x".repeat(700);
  const longJob = await submitCommand(long);
  const longCard = phone.locator(".pending-item").filter({ hasText: "xxxxxxxxxx" });
  await longCard.waitFor();
  check((await pageWidth(phone)) <= 390, `a long pending command wraps inside its card (page ${await pageWidth(phone)} px)`);
  check((await longCard.locator("pre").textContent()) === `sh -c '${long}'`, "the shell script shows as one quoted argument");
  // A high-risk command: the danger colour is on "Allow once", and the assistant's reason shows.
  const risky = await submitCommand("git push origin main", { unsandboxed: true, reason: "publish the <b>fix</b>" });
  check(risky.status === "awaiting_approval", `the unsandboxed command waits (${risky.status ?? risky.error})`);
  const riskyCard = phone.locator(".pending-item").filter({ hasText: "git push origin main" });
  await riskyCard.waitFor();
  check(await riskyCard.locator('[data-decision="allow_once"]').evaluate((b) => b.classList.contains("btn-danger")), "high risk: Allow once carries the danger colour");
  check(!(await riskyCard.locator('[data-decision="deny"]').evaluate((b) => b.classList.contains("btn-danger"))), "high risk: Deny is not the red button");
  check((await riskyCard.locator(".reason-text").textContent()) === "publish the <b>fix</b>", "the assistant's stated reason shows, as text");
  await axeClean(phone, "the console with pending approvals");
  for (const lang of ["zh-CN", "en", "ja", "ko"]) {
    await chooseLanguage(phone, lang);
    await phone.waitForFunction((l) => document.documentElement.lang === l, lang);
    check((await pageWidth(phone)) <= 390, `the phone page fits 390 px in ${lang}`);
    await phone.screenshot({ path: join(outDir, `console-approvals-phone-${lang}.png`), fullPage: true });
  }
  // The same approvals at the window's default size.
  const windowed = await (await browser.newContext({ viewport: DEFAULT_WINDOW, storageState: await phoneContext.storageState() })).newPage();
  await windowed.goto(`${BASE}/approval/`);
  await windowed.locator(".pending-item").filter({ hasText: "git push origin main" }).waitFor();
  for (const lang of ["zh-CN", "en", "ja", "ko"]) {
    await chooseLanguage(windowed, lang);
    await windowed.waitForFunction((l) => document.documentElement.lang === l, lang);
    check((await pageWidth(windowed)) <= DEFAULT_WINDOW.width, `the console fits ${DEFAULT_WINDOW.width} px in ${lang}`);
    await windowed.screenshot({ path: join(outDir, `console-approvals-${lang}.png`), fullPage: true });
  }
  await windowed.context().close();
  await riskyCard.locator('[data-decision="deny"]').click();
  await riskyCard.waitFor({ state: "detached" });
  await longCard.locator('[data-decision="allow_once"]').click();
  await longCard.waitFor({ state: "detached" });
  await finishedJob(longJob.job_id);
  await phone.locator(".recent-item").filter({ hasText: "xxxxxxxxxx" }).waitFor();
  check((await pageWidth(phone)) <= 390, `a long recent command wraps inside its card (page ${await pageWidth(phone)} px)`);

  // --- A timed grant made on the phone: the form is on screen, holds the keyboard, and confirms.
  await phone.locator("#timed-switch").click();
  await phone.locator("#tm-modal").waitFor();
  const form = await phone.locator("#tm-card").boundingBox();
  check(form.x >= 0 && form.x + form.width <= 390, `the grant form is on screen (${form.x}..${form.x + form.width})`);
  let inside = true;
  for (let i = 0; i < 25; i++) {
    await phone.keyboard.press("Tab");
    inside &&= await phone.evaluate(() => document.getElementById("tm-card").contains(document.activeElement));
  }
  check(inside, "Tab stays inside the grant form");
  await axeClean(phone, "the grant form");
  await phone.keyboard.press("Escape");
  await phone.locator("#tm-modal").waitFor({ state: "hidden" });
  check(await phone.evaluate(() => document.activeElement?.id === "timed-switch"), "Escape closes the form and gives focus back to its switch");
  await phone.locator("#timed-switch").click();
  await phone.locator("#tm-modal").waitFor();
  await phone.locator('#tm-tier-seg [data-tier="sandbox"]').click();
  await phone.locator('#tm-preset-seg [data-sec="900"]').click();
  check(await phone.locator("#tm-confirm-btn").isDisabled(), "the grant waits for the acknowledgement");
  const box = await phone.locator("#tm-ack-checkbox").boundingBox();
  check(box.width >= 24 && box.height >= 24, `the acknowledgement is a 24 px target (${box.width}x${box.height})`);
  await phone.locator("#tm-ack-checkbox").check();
  await phone.screenshot({ path: join(outDir, "console-grant-phone-ko.png") });
  await phone.locator("#tm-confirm-btn").click();
  await phone.locator("#tm-modal").waitFor({ state: "hidden" });
  await wide.locator("#timed-banner").waitFor();
  check((await wide.locator("#timed-banner-text").textContent()).includes("Sandbox Auto-Approve Active"), "the banner shows the sandbox grant");
  const granted = await fetch(`${BASE}/approval/api/state`, { headers: { Cookie: `qv_approval_sid=${sid.value}` } }).then((a) => a.json());
  check(granted.timed_grants.length === 1 && granted.timed_grants[0].tier === "sandbox" && granted.timed_grants[0].duration_sec === 900,
    "the console state holds a 15-minute sandbox grant");
  await wide.screenshot({ path: join(outDir, "console-timed-desktop-en.png"), fullPage: true });
  await axeClean(wide, "the console at desktop size");
  const direct = await submitCommand("echo under-the-grant");
  check(direct.status !== "awaiting_approval", "under the grant the agent's command runs without waiting");
  await finishedJob(direct.job_id);

  await wide.locator("#timed-banner-kill").click();
  await wide.locator("#rm-modal").waitFor();
  await wide.locator("#rm-confirm-btn").click();
  await wide.locator("#rm-modal").waitFor({ state: "hidden" });
  await wide.locator("#timed-banner").waitFor({ state: "hidden" });
  check((await wide.locator("#toast").textContent()).includes("Grants revoked: 1"), "the revocation reports the revoked grant");
  const after = await submitCommand("echo after-the-grant");
  check(after.status === "awaiting_approval", "after the revocation commands wait for approval again");

  // --- The emergency disable.
  await wide.locator("#tokens-list button").first().click();
  await wide.locator("#tokens-list").getByText("Disabled").waitFor();
  check((await wide.locator("#toast").textContent()) === "Velk disabled and running commands aborted.", "the emergency disable confirms in a toast");

  // --- Sign out: the device is unbound and the page returns to pairing.
  await wide.locator("#logout-btn").click();
  await wide.locator("#pair-view").waitFor();
  const signedOut = await fetch(`${BASE}/approval/api/state`, { headers: { Cookie: `qv_approval_sid=${sid.value}` } }).then((a) => a.json());
  check(signedOut.authenticated === false, "after signing out the old cookie no longer opens a session");
  await phone.locator("#pair-view").waitFor();
  check((await phone.locator("#toast").textContent()).length > 0, "the other tab returns to pairing with a notice");
  check(errors.length === 0, `no console or policy errors in the page (${errors.join(" | ")})`);
}, () => console.log(app.out.slice(-4000)));
