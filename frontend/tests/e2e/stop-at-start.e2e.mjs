// A SIGTERM at any moment of start-up is a stop like the tray's Quit: the
// program ends with code 0 and what it wrote is whole, whether the signal
// comes as soon as the program runs, while it loads its data folder before
// the service answers, or once the service answers.
//
//   node tests/e2e/stop-at-start.e2e.mjs <program> <output folder>
import { createHash } from "node:crypto";
import { readdirSync, readFileSync, watch } from "node:fs";
import { join } from "node:path";
import { DEVELOPMENT_PORT, desktopState, freshHome, reporter, startProgram, until } from "./support.mjs";

const [program] = process.argv.slice(2);
const t = reporter();

// The connection wanted on and one agent token, so that the service binds
// its port at start.
const desktop = desktopState({ desired_enabled: true });
const tokens = {
  version: 1,
  tokens: [{
    id: "tok_stop_e2e", velk_name: "Velk", note: "", token_hash: createHash("sha256").update("vlk_stopAtStart").digest("hex"),
    token_hint: "vlk_stop…tart", enabled: true, scopes: { search: true, read: true, write: false, exec: false },
    created_at: "2026-01-01T00:00:00+00:00",
  }],
};

// Whether the process has a handler for SIGTERM (signal 15: bit 14 of
// SigCgt); false once it is gone.
function catchesSigterm(pid) {
  try {
    const line = /^SigCgt:\s*([0-9a-f]+)$/m.exec(readFileSync(`/proc/${pid}/status`, "utf8"));
    return line !== null && (BigInt(`0x${line[1]}`) & (1n << 14n)) !== 0n;
  } catch {
    return false;
  }
}

async function answers(port) {
  try {
    await fetch(`http://127.0.0.1:${port}/agent/v1/health`);
    return true;
  } catch {
    return false;
  }
}

// Each moment resolves once the program reached it; `firstWrite` resolves
// at the first change in the data folder.
const moments = [
  ["as soon as the program takes signals", async (app) => {
    // Checked without pause: the moment lasts milliseconds.
    const end = Date.now() + 30000;
    while (!catchesSigterm(app.pid)) {
      if (app.exitCode !== null || app.signalCode !== null || Date.now() > end) throw new Error("the program never took SIGTERM");
      await new Promise((r) => setImmediate(r));
    }
  }],
  // The data folder is written while it loads, before the service starts.
  ["at its first write in the data folder, before the service answers", (app, firstWrite) => firstWrite],
  ["once the service answers", async () => {
    await until("the service's answer", () => answers(DEVELOPMENT_PORT));
  }],
];

for (const [moment, reached] of moments) {
  const h = freshHome({ "desktop-state.json": desktop, "agent-tokens.json": tokens });
  let watcher;
  let app;
  try {
    const firstWrite = new Promise((resolve) => {
      watcher = watch(h.data, () => resolve());
    });
    app = startProgram(program, h.home, ["--profile", "dev", "--autostart"]);
    await reached(app, firstWrite);
    app.kill("SIGTERM");
    const end = await app.exited;
    t.check(end.code === 0 && end.signal === null, `SIGTERM ${moment}: the program ends with code 0 (${JSON.stringify(end)}) ${app.out.trim()}`);
    t.check(!(await answers(DEVELOPMENT_PORT)), `SIGTERM ${moment}: the service is closed`);
    // A write cut short leaves its temporary file (".velk-….tmp") behind.
    const names = readdirSync(h.data);
    const whole = !names.some((n) => n.endsWith(".tmp")) && names.filter((n) => n.endsWith(".json")).every((n) => {
      try {
        JSON.parse(readFileSync(join(h.data, n), "utf8"));
        return true;
      } catch {
        return false;
      }
    });
    t.check(whole, `SIGTERM ${moment}: every record in the data folder is whole (${names.join(", ")})`);
  } catch (e) {
    t.check(false, `${moment}: ${e.stack ?? e}`);
  } finally {
    watcher?.close();
    // A step that failed leaves the program running on the fixed port.
    await app?.stop();
    h.remove();
  }
}
t.finish();
