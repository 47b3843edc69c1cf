// Drives the real program: the window under X (a screenshot of it is
// kept), the page in headless Chromium over the loopback bridge, single
// instance, --autostart, and the exit on SIGTERM/SIGINT.
//
//   node tests/e2e/desktop.e2e.mjs <program> <output folder>
//
// Needs a display and a D-Bus session (scripts/page-test provides both).
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { bridgeOf, freshHome, invoke, launchBrowser, reporter, runSteps, startProgram, trayCall, trayMenu, trayProperty, until } from "./support.mjs";

const [program, outDir] = process.argv.slice(2);
if (!program || !outDir) {
  console.error("usage: desktop.e2e.mjs <program> <output folder>");
  process.exit(2);
}
mkdirSync(outDir, { recursive: true });
const r = reporter();
const check = r.check;

async function trayMenuId(child, label) {
  const m = new RegExp(`\\((\\d+), \\{[^}]*'label': <'${label}'>`).exec(await trayMenu(child));
  return m ? m[1] : undefined;
}

// A fresh home for each start below, removed at the end; the programs are
// stopped first.
const start = (home, args) => {
  const child = startProgram(program, home, args, { QV_PAGE_CONSOLE: "1" });
  cleanups.push(() => child.stop());
  return child;
};
const newHome = () => {
  const h = freshHome();
  cleanups.push(h.remove);
  return h.home;
};

const browser = await launchBrowser();
const cleanups = [];
await runSteps({ r, browser, cleanups }, async () => {
  // --- A normal development start: the window and the page.
  const home = newHome();
  const app = start(home, ["--profile", "dev"]);
  const bridge = await bridgeOf(home);
  await until("the window's page asking for the snapshot", () => app.out.includes("ipc get_snapshot"));
  // Give the window a moment to paint before the picture is taken.
  await new Promise((r) => setTimeout(r, 1500));
  execFileSync("import", ["-window", "root", join(outDir, "main-window.png")]);
  check(!/CONSOLE (SECURITY )?ERROR/.test(app.out), "the window's page runs without console or policy errors");
  // The window draws without GL in the program's own process: a GL driver
  // there (Mesa's with LLVM) costs it ~50 MiB resident.
  const gl = readFileSync(`/proc/${app.pid}/maps`, "utf8").split("\n").filter((l) => /_dri\.so|libLLVM|libGLX_|libEGL_/.test(l));
  check(gl.length === 0, `the window's process maps no GL driver (${[...new Set(gl.map((l) => l.split(/\s+/).pop()))].join(", ")})`);
  // ...and still shows the page: its text makes many colours, a blank or
  // black window a handful.
  const colours = Number(execFileSync("convert", [join(outDir, "main-window.png"), "-format", "%k", "info:"], { encoding: "utf8" }));
  check(colours > 100, `the window shows the page (${colours} colours in the screenshot)`);

  const context = await browser.newContext();
  const page = await context.newPage();
  const violations = [];
  // A refused command answers 4xx, which Chromium reports as a failed
  // resource; that is the command's answer, not a fault of the page.
  page.on("console", (m) => {
    if (m.type() === "error" && !m.location().url.includes("/__ipc/")) violations.push(m.text());
  });
  const response = await page.goto(bridge.url);
  const csp = response.headers()["content-security-policy"] ?? "";
  check(/script-src 'self'( 'sha256-[A-Za-z0-9+/]{43}=')+ 'nonce-[A-Za-z0-9_-]+'/.test(csp), "the document carries the policy with script hashes and a nonce");
  check(csp.includes("frame-ancestors 'none'") && csp.includes("object-src 'none'"), "the policy closes frames and objects");
  check(new URL(page.url()).search === "", "the secret leaves the address once the cookie is set");
  await page.getByTestId("product-name").waitFor();
  check((await page.getByTestId("product-name").textContent()) === "Quorvane", "the page shows the product name");
  await page.getByTestId("version").waitFor();
  const badge = await page.getByTestId("status-badge").textContent();
  check(badge !== "" && badge !== "Loading status", `the page shows the connection state (${badge})`);
  check((await page.getByTestId("version").textContent()) === "Development", "the page shows the run profile");
  await page.screenshot({ path: join(outDir, "page.png") });
  check(violations.length === 0, `no console errors in the page (${violations.join(" | ")})`);

  const unknown = await invoke(page, "open_agent_token", {});
  check(!unknown.ok && unknown.e === "command open_agent_token not found", "an unknown command is refused by name");
  const refused = await invoke(page, "plugin:dialog|open", {});
  check(!refused.ok && refused.e.includes("not allowed"), "a shell command outside the grants is refused");
  const badScheme = await invoke(page, "plugin:opener|open_url", { url: "file:///etc/passwd" });
  check(!badScheme.ok, "the opener refuses schemes other than mailto, tel, http and https");
  const badArgs = await invoke(page, "get_snapshot", { refreshDependencies: "yes" });
  check(!badArgs.ok && badArgs.e.includes("refreshDependencies"), "a mistyped argument names its key");
  const visible = await invoke(page, "plugin:window|is_visible", {});
  check(visible.ok && visible.v === true, "the main window is visible at a normal start");

  // Outside the page's origin, nothing gets in.
  const base = new URL(bridge.url).origin;
  const noCookie = await fetch(`${base}/__ipc/get_snapshot`, { method: "POST", body: "{}", headers: { Origin: base } });
  check(noCookie.status === 403, "a command without the secret is refused");
  const cookie = (await context.cookies()).map((c) => `${c.name}=${c.value}`).join("; ");
  const foreign = await fetch(`${base}/__ipc/get_snapshot`, {
    method: "POST",
    body: "{}",
    headers: { Cookie: cookie, Origin: "http://evil.example" },
  });
  check(foreign.status === 403, "a command from another origin is refused");
  const wrongKey = await fetch(`${base}/?ticket=wrong`, { redirect: "manual" });
  check(wrongKey.status === 403, "a wrong ticket is refused");

  // A second launch hands over to the first and ends; the page hears it.
  const events = page.evaluate(
    () =>
      new Promise((resolve) => {
        window.__QV_SHELL__.listen("desktop-visibility", (p) => resolve(p));
      }),
  );
  await page.waitForTimeout(300); // let the event stream settle
  const second = start(home, ["--profile", "dev", "--autostart"]);
  const secondExit = await second.exited;
  check(secondExit.code === 0, "a second launch exits with code 0");
  check((await Promise.race([events, new Promise((r) => setTimeout(() => r("none"), 10000))])) === true,
    "the running window comes up and the page receives desktop-visibility true");

  app.kill("SIGTERM");
  const exit = await app.exited;
  check(exit.code === 0, `SIGTERM ends the program with code 0 (got ${exit.code} ${exit.signal})`);
  check(!existsSync(join(home, "dev-home", "page-bridge.json")), "the bridge's secret file is removed at exit");

  // --- --autostart in development: no window until a second launch.
  const home2 = newHome();
  const hidden = start(home2, ["--profile", "dev", "--autostart"]);
  const bridge2 = await bridgeOf(home2);
  const page2 = await (await browser.newContext()).newPage();
  await page2.goto(bridge2.url);
  const notCreated = await invoke(page2, "plugin:window|is_visible", {});
  check(notCreated.ok && notCreated.v === false, "--autostart starts without a main window");
  check(!hidden.out.includes("ipc get_snapshot"), "no window page is loaded at an autostart");
  const tooltip = await until("the tray item", async () => {
    try {
      return await trayProperty(hidden, "ToolTip");
    } catch {
      return undefined;
    }
  });
  check(tooltip.includes("Quorvane · Paused"), "the tray tooltip names the product and the connection state");
  await trayCall(hidden, "--object-path", "/StatusNotifierItem", "--method", "org.kde.StatusNotifierItem.Activate", "0", "0");
  await until("the window after a click on the tray icon", async () => (await invoke(page2, "plugin:window|is_visible", {})).v === true);
  check(true, "a left click on the tray icon builds and shows the window");
  const quit = await trayMenuId(hidden, "Quit");
  check(quit !== undefined, "the tray menu has Quit");
  await trayCall(hidden, "--object-path", "/StatusNotifierItem/Menu", "--method", "com.canonical.dbusmenu.Event", quit, "clicked", "<int32 0>", "0");
  const exit2 = await hidden.exited;
  check(exit2.code === 0, `the tray's Quit ends the program with code 0 (got ${exit2.code} ${exit2.signal})`);

  // --- A second launch of an autostarted instance, then SIGINT.
  const home3 = newHome();
  const third = start(home3, ["--profile", "dev", "--autostart"]);
  const page3 = await (await browser.newContext()).newPage();
  await page3.goto((await bridgeOf(home3)).url);
  const again = start(home3, ["--profile", "dev"]);
  check((await again.exited).code === 0, "the second launch ends at once");
  await until("the window after the second launch", async () => (await invoke(page3, "plugin:window|is_visible", {})).v === true);
  check(true, "a second launch shows the window of an autostarted instance");
  third.kill("SIGINT");
  const exit3 = await third.exited;
  check(exit3.code === 0, `SIGINT ends the program with code 0 (got ${exit3.code} ${exit3.signal})`);
});
