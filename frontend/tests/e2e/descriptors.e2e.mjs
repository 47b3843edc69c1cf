// The webview's helper processes must not inherit the program's sockets:
// a listener held open by a helper would make every later bind of the
// service's port fail while nobody accepts on it.
//
//   node tests/e2e/descriptors.e2e.mjs <program> <output folder>
import { readdirSync, readFileSync, readlinkSync } from "node:fs";
import { freshHome, reporter, runSteps, startProgram, until, bridgeOf } from "./support.mjs";

const [program] = process.argv.slice(2);
const r = reporter();

function socketInodes(pid) {
  const out = new Set();
  let fds = [];
  try {
    fds = readdirSync(`/proc/${pid}/fd`);
  } catch {
    return out;
  }
  for (const fd of fds) {
    try {
      const m = /^socket:\[(\d+)\]$/.exec(readlinkSync(`/proc/${pid}/fd/${fd}`));
      if (m) out.add(m[1]);
    } catch {
      // closed meanwhile
    }
  }
  return out;
}

// Inodes of TCP sockets in the LISTEN state, from the kernel's table.
function listeningInodes() {
  const out = new Set();
  for (const table of ["/proc/net/tcp", "/proc/net/tcp6"]) {
    let text = "";
    try {
      text = readFileSync(table, "utf8");
    } catch {
      continue;
    }
    for (const line of text.split("\n").slice(1)) {
      const f = line.trim().split(/\s+/);
      if (f.length > 9 && f[3] === "0A") out.add(f[9]);
    }
  }
  return out;
}

function descendants(root) {
  const parent = new Map();
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name)) continue;
    try {
      const stat = readFileSync(`/proc/${name}/stat`, "utf8");
      parent.set(name, stat.slice(stat.lastIndexOf(")") + 2).split(" ")[1]);
    } catch {
      // ended meanwhile
    }
  }
  const out = [];
  const walk = (pid) => {
    for (const [child, p] of parent) if (p === pid) out.push(child), walk(child);
  };
  walk(String(root));
  return out;
}

const comm = (pid) => {
  try {
    return readFileSync(`/proc/${pid}/comm`, "utf8").trim();
  } catch {
    return "";
  }
};

const h = freshHome();
const child = startProgram(program, h.home);
await runSteps({ r, cleanups: [h.remove, () => child.stop()] }, async () => {
  await bridgeOf(h.home);
  const helpers = await until("the webview's helper processes", () => {
    const d = descendants(child.pid).filter((p) => comm(p).startsWith("WebKit"));
    return d.length >= 2 ? d : undefined;
  });
  // The page bridge listens at once; the service too unless another
  // program holds the development port.
  const listeners = await until("the program's listeners", () => {
    const listening = listeningInodes();
    const own = [...socketInodes(child.pid)].filter((i) => listening.has(i));
    return own.length >= 1 ? own : undefined;
  });
  r.check(listeners.length >= 1, `the program listens (${listeners.length} listeners)`);
  for (const pid of helpers) {
    const inherited = [...socketInodes(pid)].filter((i) => listeners.includes(i));
    r.check(inherited.length === 0, `${comm(pid)} (${pid}) holds none of the program's listeners`);
  }
}, () => console.log(child.out));
