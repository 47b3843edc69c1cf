// Shared pieces of the page tests: start the real program in a private
// home, reach its loopback bridge from headless Chromium, call commands
// as the page does, follow events, and speak to the tray over D-Bus.
import { spawn, execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, existsSync, rmSync, mkdirSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

export function checker() {
  const state = { passed: 0, failed: 0 };
  state.check = (condition, what) => {
    if (condition) state.passed++;
    else state.failed++;
    console.log(`${condition ? "ok" : "not ok"} - ${what}`);
  };
  return state;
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
export function makeHome(files = {}) {
  const home = mkdtempSync(join(tmpdir(), "qv-e2e-"));
  const data = join(home, "dev-home");
  mkdirSync(data, { recursive: true });
  for (const [name, content] of Object.entries(files)) writeFileSync(join(data, name), content);
  return { home, data, remove: () => rmSync(home, { recursive: true, force: true }) };
}

export function start(program, home, args, extraEnv = {}) {
  const env = {
    ...process.env,
    HOME: home,
    XDG_CONFIG_HOME: join(home, "config"),
    XDG_DATA_HOME: join(home, "data"),
    XDG_CACHE_HOME: join(home, "cache"),
    VELK_CONNECTOR_DEV_HOME: join(home, "dev-home"),
    QV_PAGE_BRIDGE: "1",
    QV_PAGE_CONSOLE: "1",
    LANGUAGE: "en",
    ...extraEnv,
  };
  const child = spawn(program, args, { env, stdio: ["ignore", "pipe", "pipe"] });
  child.out = "";
  child.stdout.on("data", (d) => (child.out += d));
  child.stderr.on("data", (d) => (child.out += d));
  child.exited = new Promise((resolve) => child.on("exit", (code, signal) => resolve({ code, signal })));
  return child;
}

export async function bridgeOf(home) {
  const file = join(home, "dev-home", "page-bridge.json");
  await until("page-bridge.json", () => existsSync(file));
  return JSON.parse(readFileSync(file, "utf8"));
}

// A command through the loopback bridge, as the page sends it.
export async function invoke(page, command, args) {
  return page.evaluate(
    ([c, a]) =>
      window.__QV_SHELL__.invoke(c, a).then(
        (v) => ({ ok: true, v }),
        (e) => ({ ok: false, e: String(e) }),
      ),
    [command, args],
  );
}

// Starts recording the named events in the page, in arrival order.
export async function record(page, names) {
  await page.evaluate((ns) => {
    window.__events = [];
    for (const n of ns) window.__QV_SHELL__.listen(n, (p) => window.__events.push({ name: n, payload: p }));
  }, names);
}
export const recorded = (page) => page.evaluate(() => window.__events);

// The tray item of a running instance, spoken to as a panel would.
export function tray(child, ...args) {
  return execFileSync("gdbus", ["call", "--session", "--dest", `org.kde.StatusNotifierItem-${child.pid}-1`, ...args], {
    encoding: "utf8",
  });
}
export function trayProperty(child, name) {
  return tray(child, "--object-path", "/StatusNotifierItem", "--method", "org.freedesktop.DBus.Properties.Get", "org.kde.StatusNotifierItem", name);
}
export function trayMenu(child) {
  return tray(child, "--object-path", "/StatusNotifierItem/Menu", "--method", "com.canonical.dbusmenu.GetLayout", "--", "0", "-1", "[]");
}
