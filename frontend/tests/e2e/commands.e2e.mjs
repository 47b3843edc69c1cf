// The page's commands against the real program, as the page calls them
// over the loopback bridge: answers and argument errors, the snapshot's
// keys, and the events that follow a change.
//
//   node tests/e2e/commands.e2e.mjs <program> <output folder>
import { mkdirSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { reporter, freshHome, startProgram, bridgeOf, invoke, launchBrowser, recordEvents, recordedEvents, until, runSteps } from "./support.mjs";

const [program] = process.argv.slice(2);
const t = reporter();

const SNAPSHOT_KEYS = [
  "run_id", "profile", "initialized", "connection_configured", "access_configured", "file_access", "missing_roots",
  "ntfs_search_service", "index_status", "agent_enabled", "agent_ready", "agent_token_version", "agent_tokens",
  "exec_supported", "exec_enabled", "exec_available", "sandbox_backend", "legacy_api_enabled",
  "legacy_api_can_enable", "pending_approvals", "pending_connection_switch", "exec_sessions", "timed_grants",
  "recent_execs", "remote_approval", "fresh_setup", "setup_error", "file_access_warnings", "file_token_version",
  "home", "config", "desktop", "suggested_device_name", "status", "stats", "dependencies", "capabilities",
  "version", "log_bytes", "log_errors", "search_backend",
];
const WINDOW_KEYS = ["autostart", "platform", "update_configured", "in_app_update_supported", "auto_update_check_enabled", "install_kind"];
const argError = (key, command) => (r) => !r.ok && r.e.startsWith(`invalid args \`${key}\` for command \`${command}\``);
const fails = (text) => (r) => !r.ok && r.e === text;
const keys = (o) => Object.keys(o ?? {});

const browser = await launchBrowser();
const cleanups = [];
await runSteps({ r: t, browser, cleanups }, async () => {
  // The file-access store cannot be read: the start is blocked and says why.
  const h = freshHome({ "file-access.json": "{ not json" });
  cleanups.push(h.remove);
  const app = startProgram(program, h.home, ["--profile", "dev"]);
  cleanups.push(() => app.stop());
  const page = await (await browser.newContext()).newPage();
  await page.goto((await bridgeOf(h.home)).url);
  await page.waitForFunction(() => window.__QV_SHELL__ !== undefined);

  // Commands: success and argument errors, one row each.
  const cases = [
    ["get_snapshot", {}, (r) => r.ok && r.v.platform === "linux"],
    ["get_snapshot", { refreshDependencies: true }, (r) => r.ok && typeof r.v.dependencies.tailscale === "boolean"],
    ["get_snapshot", { refreshDependencies: null }, (r) => r.ok],
    ["get_snapshot", { refreshDependencies: "yes" }, argError("refreshDependencies", "get_snapshot")],
    ["get_status", {}, (r) => r.ok && keys(r.v)[0] === "health" && keys(r.v).length === 19],
    ["get_stats", {}, (r) => r.ok && r.v.total === 0 && r.v.last_request === null && r.v.file_activity.total === 0],
    ["get_config", {}, (r) => r.ok && keys(r.v).join() === "port,exec_concurrency_limit,read_only,roots"],
    ["get_logs", { kind: "runtime" }, (r) => r.ok && keys(r.v).join() === "entries,last_seq,gap,truncated,error" && !r.v.gap && r.v.entries.length > 0],
    ["get_logs", { kind: "audit", after: null }, (r) => r.ok && !r.v.gap],
    ["get_logs", { kind: "runtime", after: 1e9 }, (r) => r.ok && r.v.gap],
    ["get_logs", { kind: "Audit" }, fails("Unknown log type")],
    ["get_logs", { kind: "runtime", after: "3" }, argError("after", "get_logs")],
    ["get_logs", { kind: "runtime", after: -1 }, argError("after", "get_logs")],
    ["get_logs", {}, argError("kind", "get_logs")],
    ["read_export_logs", { kind: "runtime", history: true }, (r) => r.ok && Array.isArray(r.v.entries)],
    ["read_export_logs", { kind: "server", history: false }, fails("Unknown log type")],
    ["read_export_logs", { kind: "audit" }, argError("history", "read_export_logs")],
    ["confirm_device_name", { id: "not-the-current-one" }, fails("This rename was superseded; check the current device name.")],
    ["confirm_device_name", { ID: "x" }, argError("id", "confirm_device_name")],
    ["open_legacy_token", {}, fails("Enable the legacy /api interface first in Settings → Compatibility")],
    ["toggle_connection", { enable: false }, (r) => r.ok && r.v.health === "Paused" && r.v.enabled === false],
    ["toggle_connection", { enable: true }, (r) => !r.ok && r.e.length > 0],
    ["toggle_connection", { enable: "no" }, argError("enable", "toggle_connection")],
    ["search_local_files", { request: { name: "x" } }, fails("Searching local files is not allowed yet")],
    ["search_local_files", { request: ["", "x"] }, fails("Searching local files is not allowed yet")],
    ["search_local_files", { request: { name: 3 } }, argError("request", "search_local_files")],
    ["search_local_files", {}, argError("request", "search_local_files")],
    ["cancel_local_file_search", {}, (r) => r.ok && r.v === null],
    ["open_agent_token", {}, fails("command open_agent_token not found")],
  ];
  for (const [command, args, expect] of cases) {
    const r = await invoke(page, command, args);
    t.check(expect(r), `${command} ${JSON.stringify(args)} -> ${JSON.stringify(r).slice(0, 160)}`);
  }

  // The snapshot: every key, the window's own ones last, values that tell
  // the user why nothing works.
  const snap = (await invoke(page, "get_snapshot", {})).v;
  t.check(JSON.stringify(keys(snap)) === JSON.stringify([...SNAPSHOT_KEYS, ...WINDOW_KEYS].sort()),
    "get_snapshot answers the 40 keys and the window's six, all alphabetical");
  t.check(snap.profile === "development" && snap.autostart === null && snap.auto_update_check_enabled === false,
    "outside production: profile development, autostart null, no update checks");
  t.check(typeof snap.setup_error === "string" && snap.setup_error.length > 0, `an unreadable store shows as setup_error (${snap.setup_error})`);
  t.check(keys(snap.status)[0] === "agent_peer_verified_at", "nested records of the value tree are alphabetical too");

  // Events: a change while the window is visible sends the whole snapshot
  // in field order; log lines follow in sequence.
  await recordEvents(page, ["bridge-snapshot", "bridge-log"]);
  await page.waitForTimeout(300); // let the event stream settle
  await invoke(page, "rebuild_search_index", {});
  await invoke(page, "toggle_connection", { enable: false });
  const events = await until("a snapshot event", async () => {
    const e = await recordedEvents(page);
    return e.some((x) => x.name === "bridge-snapshot") && e.some((x) => x.name === "bridge-log") ? e : undefined;
  });
  const snapshotEvent = events.find((x) => x.name === "bridge-snapshot").payload;
  t.check(JSON.stringify(keys(snapshotEvent)) === JSON.stringify(SNAPSHOT_KEYS), "bridge-snapshot carries the 40 keys in field order");
  t.check(keys(snapshotEvent.status)[0] === "health" && keys(snapshotEvent.desktop)[0] === "schema_version",
    "nested records of the event keep their field order");
  const logs = events.filter((x) => x.name === "bridge-log").map((x) => x.payload);
  t.check(logs.every((l, i) => keys(l).join() === "seq,kind,text,persisted" && (i === 0 || l.kind !== logs[i - 1].kind || l.seq > logs[i - 1].seq)),
    "bridge-log lines arrive in sequence, each {seq, kind, text, persisted}");

  app.kill("SIGTERM");
  t.check((await app.exited).code === 0, "the program ends with code 0");

  // --- Shell commands over a saved policy: what grants opening compares
  // exactly, links and protected folders never open.
  {
    const s = freshHome();
    cleanups.push(s.remove);
    // Development starts share only folders inside their own data folder.
    const files = join(s.data, "files");
    const work = join(files, "work");
    mkdirSync(join(work, "sub"), { recursive: true });
    mkdirSync(join(files, "WORK"), { recursive: true });
    mkdirSync(join(s.home, "outside"), { recursive: true });
    mkdirSync(join(s.data, "search-indexes"), { recursive: true });
    writeFileSync(join(work, "file.txt"), "x");
    symlinkSync(join(work, "sub"), join(work, "link"));
    const policy = { mode: "folders", roots: { work }, search: "folders", read: "folders", write: "folders" };
    writeFileSync(join(s.data, "file-access.json"), JSON.stringify({ version: 1, policy, preserve_legacy_read_only: false }));
    const app2 = startProgram(program, s.home, ["--profile", "dev"]);
    cleanups.push(() => app2.stop());
    const p2 = await (await browser.newContext()).newPage();
    await p2.goto((await bridgeOf(s.home)).url);
    await p2.waitForFunction(() => window.__QV_SHELL__ !== undefined);
    const opened = (failure) => (r) => (r.ok && r.v === null) || (!r.ok && r.e === failure);
    const shellCases = [
      ["open_authorized_folder", { path: "   " }, fails("The folder path is empty")],
      ["open_authorized_folder", { path: join(s.home, "outside") }, fails("Only authorized folders can be opened")],
      ["open_authorized_folder", { path: files }, fails("Only authorized folders can be opened")],
      ["open_authorized_folder", { path: join(files, "WORK") }, fails("Only authorized folders can be opened")],
      ["open_authorized_folder", { path: join(work, "link") }, fails("This folder contains a restricted link and cannot be opened")],
      ["open_authorized_folder", { path: join(work, "missing") }, fails("The folder does not exist or cannot be accessed")],
      ["open_authorized_folder", { path: join(work, "file.txt") }, fails("The folder does not exist or cannot be accessed")],
      ["open_authorized_folder", { path: join(s.data, "search-indexes") }, fails("Protected folders cannot be opened directly")],
      ["open_authorized_folder", { path: ` ${join(work, "sub")} ` }, opened("Could not open this folder in the file manager")],
      ["open_authorized_folder", {}, argError("path", "open_authorized_folder")],
      ["open_tool_setup", { tool: "Tailscale" }, fails("Unknown help entry")],
      ["open_tool_setup", { tool: "macos_full_disk_access" }, fails("Unknown help entry")],
      ["open_tailscale_auth_url", { url: "https://login.tailscale.com/f/" }, fails("Opening this authorization link is not supported")],
      ["open_tailscale_auth_url", { url: "https://login.tailscale.com/f/abc def" }, fails("Opening this authorization link is not supported")],
      ["open_tailscale_auth_url", { url: "https://evil.example.com/f/abcdefghijkl" }, fails("Opening this authorization link is not supported")],
      // A development start provisions config.json and token, yet the legacy surface stays off.
      ["open_legacy_token", {}, fails("Enable the legacy /api interface first in Settings → Compatibility")],
      ["set_autostart", { enable: true }, fails("Development mode uses simulated adapters; changing production tasks, tunnels, and autostart entries is forbidden")],
      ["set_autostart", { enable: "yes" }, argError("enable", "set_autostart")],
      ["search_local_files", { request: { name: "file" } }, (r) => r.ok && Array.isArray(r.v.hits) && "next_cursor" in r.v],
      ["get_snapshot", {}, (r) => r.ok && r.v.access_configured && r.v.file_access.roots.work === work && r.v.setup_error === null],
    ];
    for (const [command, args, expect] of shellCases) {
      const r = await invoke(p2, command, args);
      t.check(expect(r), `${command} ${JSON.stringify(args)} -> ${JSON.stringify(r).slice(0, 160)}`);
    }
    app2.kill("SIGTERM");
    t.check((await app2.exited).code === 0, "the second program ends with code 0");
  }
});
