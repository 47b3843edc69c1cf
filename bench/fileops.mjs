// The client of bench/fileops: the same file work against the reference
// file server for assistants (JSON-RPC over its standard input and output)
// and against the program's HTTP API (one keep-alive connection), one
// request at a time, each side on its own copy of the same files.
//
//   node bench/fileops.mjs SERVER_JS REF_DIR API_BASE TOKEN API_DIR PROGRAM_PID
//
// REF_DIR and API_DIR each hold r4k.txt (4 KiB of text) and many/ (5,000
// files); the API's root "files" is API_DIR. Prints one line per work with
// both rates, the ratio (API / reference) and the program's CPU per call.
import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import http from "node:http";
import { join } from "node:path";
import { createInterface } from "node:readline";

const [serverJs, refDir, apiBase, token, apiDir, programPid] = process.argv.slice(2);
const READS = 5000;
const WRITES = 200;
const LISTINGS = 30;
const LIST_FILES = 5000;

// ---- The reference server over stdio.
const ref = spawn(process.execPath, [serverJs, refDir], { stdio: ["pipe", "pipe", "ignore"] });
const waiting = new Map();
let nextId = 1;
createInterface({ input: ref.stdout }).on("line", (line) => {
  let m;
  try {
    m = JSON.parse(line);
  } catch {
    return;
  }
  const w = waiting.get(m.id);
  if (!w) return;
  waiting.delete(m.id);
  if (m.error || m.result?.isError) w.reject(new Error(JSON.stringify(m.error ?? m.result)));
  else w.resolve(m.result);
});
function rpc(method, params) {
  const id = nextId++;
  ref.stdin.write(JSON.stringify({ jsonrpc: "2.0", id, method, params }) + "\n");
  return new Promise((resolve, reject) => waiting.set(id, { resolve, reject }));
}
const tool = (name, args) => rpc("tools/call", { name, arguments: args });

await rpc("initialize", { protocolVersion: "2025-06-18", capabilities: {}, clientInfo: { name: "bench", version: "1" } });
ref.stdin.write(JSON.stringify({ jsonrpc: "2.0", method: "notifications/initialized" }) + "\n");

// ---- The API over one keep-alive connection.
const agent = new http.Agent({ keepAlive: true, maxSockets: 1 });
function api(method, path, body) {
  return new Promise((resolve, reject) => {
    const data = body === undefined ? undefined : Buffer.from(JSON.stringify(body));
    const req = http.request(
      apiBase + path,
      {
        method,
        agent,
        headers: {
          authorization: `Bearer ${token}`,
          ...(data ? { "content-type": "application/json", "content-length": data.length } : {}),
        },
      },
      (res) => {
        const chunks = [];
        res.on("data", (c) => chunks.push(c));
        res.on("end", () => {
          const text = Buffer.concat(chunks).toString("utf8");
          if (res.statusCode !== 200) reject(new Error(`${method} ${path}: ${res.statusCode} ${text.slice(0, 200)}`));
          else resolve(text);
        });
      },
    );
    req.on("error", reject);
    if (data) req.write(data);
    req.end();
  });
}

const cpuTicks = () => {
  const f = readFileSync(`/proc/${programPid}/stat`, "utf8");
  const fields = f.slice(f.lastIndexOf(")") + 2).split(" ");
  return Number(fields[11]) + Number(fields[12]); // utime + stime
};
const TICK_MS = 10; // USER_HZ is 100 on Linux

async function timed(n, fn) {
  const t0 = process.hrtime.bigint();
  for (let i = 0; i < n; i++) await fn(i);
  return Number(process.hrtime.bigint() - t0) / 1e9;
}

async function compare(name, n, unit, refCall, apiCall, check) {
  // A short warm-up on each side, then the timed run.
  for (let i = 0; i < Math.min(20, n); i++) {
    check(await refCall(i), "reference");
    check(await apiCall(i), "api");
  }
  const refSecs = await timed(n, refCall);
  const cpu0 = cpuTicks();
  const apiSecs = await timed(n, apiCall);
  const cpuMs = (cpuTicks() - cpu0) * TICK_MS;
  const refRate = n / refSecs;
  const apiRate = n / apiSecs;
  console.log(
    `${name}: reference ${refRate.toFixed(1)} ${unit}/s (${((refSecs / n) * 1e3).toFixed(2)} ms each), ` +
      `api ${apiRate.toFixed(1)} ${unit}/s (${((apiSecs / n) * 1e3).toFixed(2)} ms each, ` +
      `program CPU ${((cpuMs / n) * 1e3).toFixed(0)} µs each), ratio api/reference ${(apiRate / refRate).toFixed(2)}`,
  );
}

const sample = readFileSync(join(apiDir, "r4k.txt"), "utf8");
const refText = (r) => r.structuredContent?.content ?? r.content?.[0]?.text ?? "";
const mustHold = (ok, what) => {
  if (!ok) throw new Error(what);
};

await compare(
  `4 KiB read x ${READS}, one client`,
  READS,
  "reads",
  () => tool("read_text_file", { path: join(refDir, "r4k.txt") }),
  () => api("GET", "/agent/v1/read?root=files&path=r4k.txt"),
  (r, side) =>
    mustHold(side === "api" ? JSON.parse(r).content === sample : refText(r) === sample, `${side}: wrong read answer`),
);

const mib = ("0123456789abcdef".repeat(63) + "quorvane bench!\n").repeat(1024); // 1 MiB of text
mustHold(Buffer.byteLength(mib) === 1 << 20, "the write text is not 1 MiB");
await compare(
  `1 MiB text write x ${WRITES}`,
  WRITES,
  "writes",
  (i) => tool("write_file", { path: join(refDir, `w${i % 4}.txt`), content: mib }),
  (i) => api("POST", "/agent/v1/write", { root: "files", path: `w${i % 4}.txt`, content: mib }),
  (r, side) => mustHold(side === "api" ? JSON.parse(r).ok === true : /Successfully wrote/.test(refText(r)), `${side}: write failed`),
);

await compare(
  `listing of ${LIST_FILES} files with sizes x ${LISTINGS}`,
  LISTINGS,
  "listings",
  () => tool("list_directory_with_sizes", { path: join(refDir, "many") }),
  () => api("GET", "/agent/v1/list?root=files&path=many"),
  (r, side) => {
    if (side === "api") {
      const v = JSON.parse(r);
      const entries = v.entries ?? v.items ?? v;
      mustHold(Array.isArray(entries) && entries.length === LIST_FILES, "api: listing is not complete");
    } else {
      mustHold((refText(r).match(/\[FILE\]/g) ?? []).length === LIST_FILES, "reference: listing is not complete");
    }
  },
);

ref.kill();
agent.destroy();
