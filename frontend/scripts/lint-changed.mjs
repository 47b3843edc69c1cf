// Lints the page's and the console's files and reports what ESLint finds
// on the lines that changed since a commit (the working tree against it),
// so that a rule holds for new code without a sweep of the old. Exits 1
// when an error stands on a changed line; warnings are printed only.
// Usage, from the repository's root: node frontend/scripts/lint-changed.mjs BASE
import { execFileSync } from "node:child_process";
import { existsSync } from "node:fs";
import { join } from "node:path";
import { ESLint } from "eslint";

const base = process.argv[2];
if (!base) {
  console.error("usage: lint-changed.mjs BASE");
  process.exit(2);
}
const root = process.cwd();
const diff = execFileSync("git", ["diff", "-U0", "--no-color", "--diff-filter=AM", base, "--", "frontend", "console"], {
  encoding: "utf8",
  maxBuffer: 256 << 20,
});

// file -> changed line numbers of the new side
const changed = new Map();
let file;
for (const line of diff.split("\n")) {
  if (line.startsWith("+++ ")) {
    file = line === "+++ /dev/null" ? undefined : line.slice(6);
    continue;
  }
  const hunk = /^@@ -\d+(?:,\d+)? \+(\d+)(?:,(\d+))? @@/.exec(line);
  if (!hunk || !file) continue;
  const start = Number(hunk[1]);
  const count = hunk[2] === undefined ? 1 : Number(hunk[2]);
  if (!changed.has(file)) changed.set(file, new Set());
  for (let n = start; n < start + count; n++) changed.get(file).add(n);
}

const eslint = new ESLint({ cwd: root, overrideConfigFile: join(root, "frontend", "eslint.config.js") });
const files = [...changed.keys()].filter((f) => /\.(ts|tsx|js|mjs)$/.test(f) && existsSync(f));
const lintable = [];
for (const f of files) if (!(await eslint.isPathIgnored(f))) lintable.push(f);
const results = lintable.length ? await eslint.lintFiles(lintable) : [];

let errors = 0;
for (const result of results) {
  const rel = result.filePath.slice(root.length + 1);
  for (const m of result.messages) {
    if (!changed.get(rel)?.has(m.line)) continue;
    const kind = m.severity === 2 ? "error" : "warning";
    if (m.severity === 2) errors++;
    console.log(`${rel}:${m.line}:${m.column}: ${kind}: ${m.message} [${m.ruleId ?? "parse"}]`);
  }
}
console.log(`eslint: ${lintable.length} changed files, ${errors} errors on changed lines`);
process.exit(errors ? 1 : 0);
