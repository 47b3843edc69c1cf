// Shared steps of the page tests against the real program: a private home,
// the program with the loopback page bridge, the page in headless Chromium.
import { execFileSync, spawn } from "node:child_process";
import { createServer } from "node:https";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { chromium } from "playwright-core";

export function reporter() {
  const r = { passed: 0, failed: 0, skipped: [] };
  r.check = (condition, what) => {
    if (condition) r.passed++;
    else r.failed++;
    console.log(`${condition ? "ok" : "not ok"} - ${what}`);
  };
  r.skip = (what, why) => {
    r.skipped.push(what);
    console.log(`ok - ${what} # SKIP ${why}`);
  };
  r.finish = () => {
    console.log(`${r.passed} passed, ${r.failed} failed, ${r.skipped.length} skipped`);
    process.exit(r.failed === 0 ? 0 : 1);
  };
  return r;
}

// Runs a test file's steps: a step that throws is a failed check (after
// `onFailure`, which may print what it knows of the failure); then the
// browser, if any, closes and the cleanups the steps pushed run last
// first, so that a program stops before its home is removed; the report
// ends the run.
export async function runSteps({ r, browser, cleanups }, steps, onFailure) {
  try {
    await steps();
  } catch (e) {
    r.check(false, e.stack ?? String(e));
    if (onFailure) await onFailure();
  } finally {
    await browser?.close();
    for (const c of cleanups.reverse()) await c();
  }
  r.finish();
}

export async function until(what, fn, ms = 30000) {
  const end = Date.now() + ms;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

// A fresh home; `files` are written into the data folder before the start.
export function freshHome(files = {}) {
  const home = mkdtempSync(join(tmpdir(), "qv-pages-"));
  const data = join(home, "dev-home");
  mkdirSync(data, { recursive: true, mode: 0o700 });
  for (const [name, content] of Object.entries(files))
    writeFileSync(join(data, name), typeof content === "string" ? content : JSON.stringify(content, null, 2), { mode: 0o600 });
  // The program's web processes may still be writing their caches for a moment;
  // a leftover never fails the run.
  const remove = () => {
    try {
      rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
    } catch {
      // Left for the system's temporary-file clean-up.
    }
  };
  return { home, data, remove };
}

// A desktop-state.json record: the connection off, English, nothing
// turned on, with `changes` over it.
export function desktopState(changes = {}) {
  return {
    schema_version: 1, desired_enabled: false, start_minimized: false, close_to_tray: true,
    update_notifications_enabled: true, language: "en", device_name: "", exec_enabled: false,
    remote_approval_enabled: false, remote_approval_mode: "remote_preferred", legacy_api_enabled: false,
    permission_mode: "request_approval", capabilities: [], agent_token_ref: null,
    provider: { kind: "tailscale", tunnel_id: "", hostname: "", https_port: 443 },
    ...changes,
  };
}

export function startProgram(program, home, args = ["--profile", "dev"], extraEnv = {}) {
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_DATA_HOME: join(home, "data"),
    XDG_CACHE_HOME: join(home, "cache"),
    VELK_CONNECTOR_DEV_HOME: join(home, "dev-home"),
    QV_PAGE_BRIDGE: "1",
    LANGUAGE: "en",
    ...extraEnv,
  };
  // A variable given as undefined is left out.
  for (const [k, v] of Object.entries(env)) if (v === undefined) delete env[k];
  const child = spawn(program, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  child.out = "";
  child.stdout.on("data", (d) => (child.out += d));
  child.stderr.on("data", (d) => (child.out += d));
  child.exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  child.stop = async () => {
    if (child.exitCode === null && child.signalCode === null) child.kill("SIGTERM");
    return child.exited;
  };
  return child;
}

// The bridge's way in, from the data folder (the development home unless
// another is named).
export async function bridgeOf(home, data = join(home, "dev-home")) {
  const file = join(data, "page-bridge.json");
  await until("page-bridge.json", () => existsSync(file));
  return JSON.parse(readFileSync(file, "utf8"));
}

export async function launchBrowser() {
  return chromium.launch({ executablePath: process.env.CHROMIUM ?? "/usr/bin/chromium", args: ["--no-sandbox"] });
}

// The window's default size (app_context.h).
export const DEFAULT_WINDOW = { width: 720, height: 680 };

// The page of a running program at the window's size, console errors collected.
export async function openPage(browser, home, { width = 960, height = 720, clipboard = true, data } = {}) {
  const bridge = await bridgeOf(home, data);
  const context = await browser.newContext({ viewport: { width, height } });
  if (clipboard) await context.grantPermissions(["clipboard-read", "clipboard-write"], { origin: new URL(bridge.url).origin });
  const page = await context.newPage();
  page.consoleErrors = [];
  // A refused command answers 4xx, which Chromium reports as a failed
  // resource; that is the command's answer, not a fault of the page.
  page.on("console", (m) => {
    if (m.type() === "error" && !m.location().url.includes("/__ipc/")) page.consoleErrors.push(m.text());
  });
  await page.goto(bridge.url);
  await page.getByTestId("version").waitFor();
  return page;
}

// A command through the loopback bridge, as the page sends it.
export async function invoke(page, command, args = {}) {
  return page.evaluate(
    ([c, a]) =>
      window.__QV_SHELL__.invoke(c, a).then(
        (v) => ({ ok: true, v }),
        (e) => ({ ok: false, e: String(e) }),
      ),
    [command, args],
  );
}

// Whether the program knows every one of these commands, which the step
// `what` needs: each one it lacks is a failed check, never a skip, since a
// removed command is a fault. A payload that is not an object is refused
// before any body runs, so the probe changes nothing.
export async function hasCommands(r, page, what, commands) {
  let all = true;
  for (const c of commands) {
    const answer = await invoke(page, c, []);
    if (!answer.ok && answer.e === `command ${c} not found`) {
      r.check(false, `${what}: the program has no command ${c}`);
      all = false;
    }
  }
  return all;
}

// The port every profile but production serves on, whatever config.json
// says: the page tests run in a network namespace of their own
// (scripts/page-test), so it is free there.
export const DEVELOPMENT_PORT = 18795;

// A development home that shares one folder.
export async function developmentHome() {
  const port = DEVELOPMENT_PORT;
  const h = freshHome();
  const files = join(h.data, "files");
  mkdirSync(files);
  writeFileSync(
    join(h.data, "config.json"),
    JSON.stringify({ exec_concurrency_limit: 8, port, read_only: false, roots: { files } }, null, 2),
    { mode: 0o600 },
  );
  return { ...h, port, files };
}

// The system's folder picker and save dialog cannot be driven in a headless
// run: the page's calls to them are answered here, at the bridge's door,
// and every other command goes to the program. The answers to the save
// dialog collect what the page asked to write.
export async function standInDialogs(page, folder) {
  const exports = [];
  await page.route(/\/__ipc\/(pick_directory|export_logs)$/, async (route) => {
    const command = new URL(route.request().url()).pathname.split("/").pop();
    if (command === "export_logs") exports.push(JSON.parse(route.request().postData() ?? "{}"));
    await route.fulfill({ status: 200, contentType: "application/json; charset=utf-8", body: JSON.stringify(command === "pick_directory" ? folder : true) });
  });
  return exports;
}

// Records the named events in the page from now on, in arrival order.
export async function recordEvents(page, names) {
  await page.evaluate((ns) => {
    window.__events = [];
    for (const n of ns) window.__QV_SHELL__.listen(n, (p) => window.__events.push({ name: n, payload: p }));
  }, names);
}
export const recordedEvents = (page) => page.evaluate(() => window.__events);

// Whether nothing is drawn over the element once it is scrolled to the
// bottom of its scrolling area (the worst place for a floating panel): its
// centre and the points just inside its corners all reach the element.
export async function uncoveredAtBottom(locator) {
  return locator.evaluate((el) => {
    el.scrollIntoView({ block: "end" });
    const b = el.getBoundingClientRect();
    const points = [
      [b.left + b.width / 2, b.top + b.height / 2],
      [b.left + 3, b.top + 3],
      [b.right - 3, b.top + 3],
      [b.left + 3, b.bottom - 3],
      [b.right - 3, b.bottom - 3],
    ];
    return points.every(([x, y]) => {
      const hit = document.elementFromPoint(x, y);
      return hit !== null && (hit === el || el.contains(hit));
    });
  });
}

// The tray item of a running instance, spoken to over D-Bus as a panel would.
export async function trayCall(child, ...args) {
  const { execFileSync } = await import("node:child_process");
  return execFileSync("gdbus", ["call", "--session", "--dest", `org.kde.StatusNotifierItem-${child.pid}-1`, ...args], {
    encoding: "utf8",
  });
}
export const trayProperty = (child, name) =>
  trayCall(child, "--object-path", "/StatusNotifierItem", "--method", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", name);
export const trayMenu = (child) =>
  trayCall(child, "--object-path", "/StatusNotifierItem/Menu", "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]");

// A CA and a server certificate for 127.0.0.1, made with OpenSSL now.
function testPki(cleanups) {
  const dir = mkdtempSync(join(tmpdir(), "qv-pki-"));
  cleanups.push(() => rmSync(dir, { recursive: true, force: true }));
  const ssl = (...args) => execFileSync("openssl", args, { cwd: dir, stdio: "pipe" });
  ssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "ca.key", "-out", "ca.pem",
    "-days", "1", "-subj", "/CN=Quorvane page-test CA", "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign");
  ssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256", "-nodes", "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1");
  writeFileSync(join(dir, "server.ext"), "basicConstraints=critical,CA:FALSE\nsubjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
  ssl("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key", "-CAcreateserial", "-out", "server.pem", "-days", "1",
    "-extfile", "server.ext");
  return { dir, ca: join(dir, "ca.pem"), key: readFileSync(join(dir, "server.key")), cert: readFileSync(join(dir, "server.pem")) };
}

// A loopback HTTPS release host whose answers the test sets by path; it
// offers v0.7.0 at /latest.json. The program reaches it through these
// variables: QV_UPDATE_MANIFEST_URL, QV_CHANGELOG_RAW_BASE, QV_UPDATE_CA_FILE.
export async function releaseHost(cleanups) {
  const pki = testPki(cleanups);
  const answers = new Map([["/latest.json", { status: 200, body: JSON.stringify({ version: "v0.7.0", notes: "### Fixed\n- **Faster** checks", pub_date: "2026-12-30T10:00:00Z" }) }]]);
  const server = createServer({ key: pki.key, cert: pki.cert }, (req, res) => {
    const a = answers.get(req.url) ?? { status: 404, body: "" };
    res.writeHead(a.status, { "content-type": "application/json" });
    res.end(a.body);
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  cleanups.push(() => server.close());
  const base = `https://127.0.0.1:${server.address().port}`;
  return {
    answers,
    base,
    ca: pki.ca,
    env: { QV_UPDATE_MANIFEST_URL: `${base}/latest.json`, QV_CHANGELOG_RAW_BASE: `${base}/raw/`, QV_UPDATE_CA_FILE: pki.ca },
  };
}
