// Drives the approval console of the real program in headless Chromium:
// a pairing code made by the desktop command, pairing from a phone-sized
// page, the console in two languages at phone and desktop size
// (screenshots kept), the session cookie out of the script's reach, the
// keyboard, the emergency token disable and signing out.
//
//   node tests/e2e/console.netns-e2e.mjs <program> <output folder>
//
// The service listens on the fixed development port, so this runs in a
// network namespace of its own (scripts/page-test starts it under
// `unshare -n` with a D-Bus session inside).
import { spawn } from "node:child_process";
import { createHash } from "node:crypto";
import { mkdtempSync, mkdirSync, readFileSync, writeFileSync, existsSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

const [program, outDir] = process.argv.slice(2);
if (!program || !outDir) {
  console.error("usage: console.netns-e2e.mjs <program> <output folder>");
  process.exit(2);
}
mkdirSync(outDir, { recursive: true });

let passed = 0;
let failed = 0;
function check(condition, what) {
  if (condition) {
    passed++;
    console.log(`ok - ${what}`);
  } else {
    failed++;
    console.log(`not ok - ${what}`);
  }
}
async function until(what, fn, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

const PORT = 18795;
const BASE = `http://127.0.0.1:${PORT}`;

// A data home with the connection on, remote approval on and one agent
// token that may run commands.
function prepareHome() {
  const home = mkdtempSync(join(tmpdir(), "qv-console-e2e-"));
  const data = join(home, "dev-home");
  mkdirSync(data, { recursive: true });
  const work = join(home, "work");
  mkdirSync(work);
  writeFileSync(join(data, "desktop-state.json"), JSON.stringify({
    agent_token_ref: null, capabilities: [], close_to_tray: true, desired_enabled: true, device_name: "Study PC",
    exec_enabled: true, language: "en", legacy_api_enabled: false, permission_mode: "request_approval",
    provider: { hostname: "", https_port: 443, kind: "tailscale_serve", tunnel_id: "" },
    remote_approval_enabled: true, remote_approval_mode: "remote_preferred", schema_version: 1,
    start_minimized: false, update_notifications_enabled: true,
  }, null, 2));
  const secret = "vlk_" + "e2eConsoleToken0123456789abcdefghijklmnopqr";
  writeFileSync(join(data, "agent-tokens.json"), JSON.stringify({
    version: 1,
    tokens: [{
      id: "tok_console_e2e", velk_name: "Velk <b>Laptop</b>", note: "laptop",
      token_hash: createHash("sha256").update(secret).digest("hex"), token_hint: "vlk_e2eC…opqr", enabled: true,
      scopes: { search: true, read: true, write: true, exec: true }, created_at: "2026-01-01T00:00:00+00:00",
    }],
  }, null, 2));
  return { home, data };
}

function start(home, data) {
  const env = {
    ...process.env, HOME: home, XDG_CONFIG_HOME: join(home, "config"), XDG_DATA_HOME: join(home, "data"),
    XDG_CACHE_HOME: join(home, "cache"), VELK_CONNECTOR_DEV_HOME: data, QV_PAGE_BRIDGE: "1", LANGUAGE: "en",
  };
  const child = spawn(program, ["--profile", "dev"], { env, stdio: ["ignore", "pipe", "pipe"] });
  child.out = "";
  child.stdout.on("data", (d) => (child.out += d));
  child.stderr.on("data", (d) => (child.out += d));
  child.exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  return child;
}

async function invoke(page, command, args) {
  return page.evaluate(
    ([c, a]) => window.__QV_SHELL__.invoke(c, a).then((v) => ({ ok: true, v }), (e) => ({ ok: false, e: String(e) })),
    [command, args],
  );
}

const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium", args: ["--no-sandbox"] });
const { home, data } = prepareHome();
const app = start(home, data);
try {
  const bridgeFile = join(data, "page-bridge.json");
  await until("page-bridge.json", () => existsSync(bridgeFile));
  const bridge = JSON.parse(readFileSync(bridgeFile, "utf8"));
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
  await phone.locator("#pair-submit-btn").click();
  await phone.locator("#console-view").waitFor();
  check((await phone.locator("#device-rename-btn").textContent()) === "Controller: My Phone", "the paired device shows its name");
  check((await phone.locator("#host-label").textContent()) === "Target PC: Study PC", "the console names the target PC");
  check((await phone.locator("#exposure-badge").textContent()) === "Tailnet Private", "the exposure follows the tunnel provider");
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

  // The desktop sees the device as paired and online.
  const snapshotState = await fetch(`${BASE}/approval/api/state`, { headers: { Cookie: `qv_approval_sid=${sid.value}` } }).then((r) => r.json());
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

  // --- The emergency disable.
  await wide.locator("#tokens-list button").first().click();
  await wide.locator("#tokens-list").getByText("Disabled").waitFor();
  check((await wide.locator("#toast").textContent()) === "Velk disabled and running commands aborted.", "the emergency disable confirms in a toast");

  // --- Sign out: the device is unbound and the page returns to pairing.
  await wide.locator("#logout-btn").click();
  await wide.locator("#pair-view").waitFor();
  const after = await fetch(`${BASE}/approval/api/state`, { headers: { Cookie: `qv_approval_sid=${sid.value}` } }).then((r) => r.json());
  check(after.authenticated === false, "after signing out the old cookie no longer opens a session");
  await phone.locator("#pair-view").waitFor();
  check((await phone.locator("#toast").textContent()).length > 0, "the other tab returns to pairing with a notice");
  check(errors.length === 0, `no console or policy errors in the page (${errors.join(" | ")})`);
} catch (e) {
  failed++;
  console.log(`not ok - ${e.message}`);
  console.log(app.out.slice(-4000));
} finally {
  app.kill("SIGTERM");
  await app.exited;
  await browser.close();
  rmSync(home, { recursive: true, force: true });
}
console.log(`# console: ${passed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
