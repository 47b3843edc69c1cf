// The tray as a panel reads it over D-Bus: tooltip and menu in the desktop
// state's language (not the process's), and the menu's entries.
//
//   node tests/e2e/tray.e2e.mjs <program> <output folder>
import { reporter, desktopState, freshHome, startProgram, until, trayProperty, trayMenu, runSteps } from "./support.mjs";

const [program] = process.argv.slice(2);
const t = reporter();
const cleanups = [];
await runSteps({ r: t, cleanups }, async () => {
  const h = freshHome({ "desktop-state.json": desktopState({ language: "ja" }) });
  cleanups.push(h.remove);
  // The process speaks English; the tray follows the desktop state.
  const app = startProgram(program, h.home, ["--profile", "dev", "--autostart"], { LANGUAGE: "en" });
  cleanups.push(() => app.stop());
  const tooltip = await until("the tray item", async () => {
    try {
      return await trayProperty(app, "ToolTip");
    } catch {
      return undefined;
    }
  });
  t.check(tooltip.includes("Quorvane · 一時停止中"), `the tooltip names the product and the state in Japanese (${tooltip.trim()})`);
  const menu = await trayMenu(app);
  // The update entry stays out of sight (no label) until a new version is known.
  const labels = [...menu.matchAll(/'label': <'([^']*)'>/g)].map((m) => m[1]).filter((l) => l !== "");
  t.check(JSON.stringify(labels) === JSON.stringify(["状態：一時停止中", "接続を開始", "メインウィンドウを開く", "終了"]),
    `the menu reads status, toggle, show, quit in Japanese (${labels.join(" | ")})`);
  t.check(/'type': <'separator'>/.test(menu), "a separator stands before Quit");
  const status = /\((\d+), \{[^}]*'label': <'状態：[^']*'>[^}]*\}/.exec(menu)?.[0] ?? "";
  t.check(status.includes("'enabled': <false>"), "the status entry is greyed");
  const toggle = /\((\d+), \{[^}]*'label': <'接続を開始'>[^}]*\}/.exec(menu)?.[0] ?? "";
  t.check(!toggle.includes("'enabled': <false>"), "the toggle entry is available while paused");
  app.kill("SIGTERM");
  t.check((await app.exited).code === 0, "the program ends with code 0");
});
