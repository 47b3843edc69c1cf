import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import {
  buildLogExport,
  csvField,
  exportNameSlug,
  filterLogEntries,
  logTokenOptions,
  mergeLogEntries,
  parseLogLine,
  type LogLine,
} from "../src/lib/log-model";
import { logRows, eventText } from "../src/pages/logs";
import { mergeLines } from "../src/lib/live-log-feed";
import { translate } from "../src/lib/i18n";

const en = (k: string, ...a: unknown[]) => translate("en", k, ...a);
const line = (seq: number, kind: "audit" | "runtime", record: object | string, persisted = true): LogLine => ({
  seq,
  kind,
  persisted,
  text: typeof record === "string" ? record : JSON.stringify(record),
});
const health = (seq: number, code = 200) => line(seq, "audit", { ts: `2026-12-31T10:00:0${seq}Z`, endpoint: "/agent/v1/health", code });

// A small log with the cells that make a spreadsheet misbehave: a quote,
// a comma and a line break in one message, and fields an agent chose that
// begin with formula characters.
const FIXTURE = [
  line(1, "audit", {
    ts: "2026-12-31T10:00:00Z",
    token_id: "t1",
    token_name: "Ada",
    method: "GET",
    endpoint: "/agent/v1/read",
    root: "work",
    path: "=HYPERLINK(\"http://x\")",
    code: 200,
    bytes: 12,
    message: 'said "hi", then\nleft',
  }),
  line(2, "audit", { ts: "2026-12-31T10:00:01Z", token_id: "t1", endpoint: "/agent/v1/write", path: "+1", error: "-2", actor: "@me", code: 403 }, false),
  line(3, "runtime", "not json, just text"),
  line(4, "runtime", { ts: "2026-12-31T10:00:02Z", level: "warning", category: "tunnel", message: "\tTAB" }),
];

describe("export", () => {
  const entries = mergeLogEntries(FIXTURE.filter((l) => l.kind === "audit").map(parseLogLine), FIXTURE.filter((l) => l.kind === "runtime").map(parseLogLine));

  it("writes the CSV byte for byte, formula cells as text", () => {
    const csv = buildLogExport(entries, "csv", true);
    const expected = readFileSync(join(__dirname, "fixtures/logs-export.csv"), "utf8");
    expect(csv).toBe(expected);
  });

  it.each([
    ["=1+1", "'=1+1"],
    ["-2", "'-2"],
    ["@me", "'@me"],
    ["\tx", "'\tx"],
    ["\rx", "\"'\rx\""],
    ["a,b", '"a,b"'],
    ['q"q', '"q""q"'],
    ["plain", "plain"],
    [undefined, ""],
    [12, "12"],
  ])("csvField(%j) is %j", (value, text) => expect(csvField(value)).toBe(text));

  it("puts kind first in JSON lines of all types and keeps stored lines otherwise", () => {
    const all = buildLogExport(entries, "jsonl", true).split("\n");
    expect(Object.keys(JSON.parse(all[0]))[0]).toBe("kind");
    expect(JSON.parse(all.find((l) => l.includes("not json"))!)).toEqual({ kind: "runtime", message: "not json, just text" });
    const audit = buildLogExport(entries.filter((e) => e.record.kind === "audit"), "jsonl", false);
    expect(audit).toBe(`${FIXTURE[0].text}\n${FIXTURE[1].text}\n`);
    expect(buildLogExport([], "jsonl", true)).toBe("");
  });

  it.each([
    ["  Ada / Lovelace: v2 ", "Ada-Lovelace-v2"],
    ['<>:"/\\|?*', "velk"],
    ["x".repeat(40), "x".repeat(28)],
  ])("slug of %j is %j", (label, slug) => expect(exportNameSlug(label)).toBe(slug));
});

describe("filters and token options", () => {
  const now = Date.parse("2026-12-31T10:05:00Z");
  const entries = mergeLogEntries(
    [
      line(1, "audit", { ts: "2026-12-31T10:00:00Z", token_id: "t1", endpoint: "/agent/v1/read", code: 200 }),
      line(2, "audit", { ts: "2026-12-31T10:04:00Z", token_name: "Old", endpoint: "/agent/v1/exec", code: 202 }),
      line(3, "audit", { ts: "2026-12-31T09:00:00Z", token_id: "gone", token_name: "Gone", endpoint: "/agent/v1/list", code: 500 }),
    ].map(parseLogLine),
    [line(1, "runtime", { ts: "2026-12-31T10:03:00Z", level: "error", message: "tunnel down" })].map(parseLogLine),
  );
  const seqs = (xs: ReturnType<typeof filterLogEntries>) => xs.map((e) => `${e.record.kind[0]}${e.record.seq}`);
  it.each([
    ["all", "", "all", "all", "all", ["a3", "a1", "r1", "a2"]],
    ["files", "", "all", "all", "all", ["a3", "a1"]],
    ["approvals", "", "all", "all", "all", ["a2"]],
    ["runtime", "TUNNEL", "all", "all", "all", ["r1"]],
    ["all", "", 5, "all", "all", ["a1", "r1", "a2"]],
    ["all", "", "all", "errors", "all", ["a3", "r1"]],
    ["all", "", "all", "success", "id:t1", ["a1"]],
    ["all", "", "all", "all", "name:Old", ["a2"]],
  ] as const)("%s %j %s %s %s", (scope, q, window, result, token, expected) => {
    expect(seqs(filterLogEntries(entries, scope, q, window, result, now, token))).toEqual(expected);
  });

  it("lists current tokens, then archived ids and names, telling equal labels apart", () => {
    const audit = entries.filter((e) => e.record.kind === "audit");
    const options = logTokenOptions(
      [
        { id: "t1", velk_name: "Ada", note: "", token_hint: "h1" },
        { id: "t2", velk_name: "Ada", note: "", token_hint: "h2" },
      ],
      audit,
    );
    expect(options.map((o) => [o.value, o.label, o.archived])).toEqual([
      ["id:t1", "Ada · t1", false],
      ["id:t2", "Ada · t2", false],
      ["id:gone", "Gone", true],
      ["name:Old", "Old", true],
    ]);
  });
});

describe("log rows", () => {
  it("folds runs of health checks, not a failed one, and not when folding is off", () => {
    const entries = [line(1, "audit", { endpoint: "/agent/v1/read", code: 200 }), health(2), health(3), health(4), health(5, 500), line(6, "audit", { endpoint: "/agent/v1/read", code: 200 })].map(parseLogLine);
    const rows = logRows(entries, true);
    expect(rows.map((r) => [r.entry.record.seq, r.folded])).toEqual([[6, 1], [5, 1], [4, 3], [1, 1]]);
    expect(eventText(rows[2], en)).toBe("/agent/v1/health · Routine health check OK (3 folded)");
    expect(logRows(entries, false)).toHaveLength(6);
  });

  it("keeps parsed entries of unchanged lines and hands back the same list when nothing changed", () => {
    const kept = mergeLines([], [health(1), health(2)]);
    expect(mergeLines(kept, [health(1)])).toBe(kept);
    const changed = mergeLines(kept, [{ ...health(2), persisted: false }, health(3)]);
    expect(changed[0]).toBe(kept[0]);
    expect(changed.map((e) => [e.record.seq, e.record.persisted])).toEqual([[1, true], [2, false], [3, true]]);
  });
});
