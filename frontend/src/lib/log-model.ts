import { tokenDisplayLabel } from "./instructions";
import type { AgentTokenView } from "./use-bridge/snapshot";

// One stored log line as the back end hands it over.
export interface LogLine {
  text: string;
  seq: number;
  persisted: boolean;
  kind: "audit" | "runtime";
}

export interface LogEntry {
  record: LogLine;
  time: string | undefined;
  timeMs: number;
  searchText: string;
  object: Record<string, unknown> | undefined;
  summary: string;
  code: string;
}

function str(v: unknown): string {
  return typeof v === "string" ? v : v === undefined || v === null ? "" : String(v);
}

// A runtime line's message in `language`: its `texts` entry for that
// language when the line holds one (lines written from a localized
// message), else the stored `message` through `map` (the page's message
// mapper, which knows many of the back end's texts in every language).
export function localMessage(object: Record<string, unknown>, language: string, map: (m: string) => string): string {
  const texts = object.texts;
  if (texts && typeof texts === "object" && !Array.isArray(texts)) {
    const text = (texts as Record<string, unknown>)[language];
    if (typeof text === "string") return text;
  }
  const message = str(object.message);
  return message ? map(message) : "";
}

export function parseLogLine(record: LogLine): LogEntry {
  let object: Record<string, unknown> | undefined;
  try {
    const parsed = JSON.parse(record.text);
    if (parsed && typeof parsed === "object" && !Array.isArray(parsed)) object = parsed;
  } catch {
    object = undefined;
  }
  if (!object)
    return { record, time: undefined, timeMs: NaN, searchText: record.text.toLowerCase(), object, summary: record.text, code: "—" };
  const time = typeof object.ts === "string" ? object.ts : undefined;
  const code = object.code !== undefined && object.code !== null ? str(object.code) : object.level !== undefined ? str(object.level) : "—";
  return {
    record,
    time,
    timeMs: time ? Date.parse(time) : NaN,
    searchText: record.text.toLowerCase(),
    object,
    summary: summarize(object, str(object.message)),
    code,
  };
}

// One line's description with `message` as its message text.
export function summarize(object: Record<string, unknown>, message: string): string {
  const endpoint = str(object.endpoint);
  const path = str(object.path);
  const tokenName = str(object.token_name).trim();
  const error = str(object.error).trim();
  const actor = str(object.actor).trim();
  const parts = [
    tokenName ? `[${tokenName}]` : "",
    str(object.method),
    endpoint,
    str(object.root),
    path && !endpoint.endsWith(`/${path}`) ? path : "",
    error ? `· ${error}` : "",
    message,
    actor && !endpoint.startsWith("/agent/v1/") ? `(${actor})` : "",
  ];
  return parts.filter((p) => p !== "").join(" ");
}

export const FILE_ENDPOINTS = [
  "/api/list",
  "/api/read",
  "/api/write",
  "/api/mkdir",
  "/agent/v1/list",
  "/agent/v1/read",
  "/agent/v1/write",
  "/agent/v1/mkdir",
  "/agent/v1/search",
  "/agent/v1/locations/desktop",
];

const endpointOf = (e: LogEntry) => str(e.object?.endpoint);
const pathOf = (e: LogEntry) => str(e.object?.path);

export function isHealthCheckEntry(e: LogEntry): boolean {
  const ep = endpointOf(e);
  return (ep === "/agent/v1/health" || ep === "/api/health") && e.code === "200";
}

export function isApprovalEntry(e: LogEntry): boolean {
  const ep = endpointOf(e);
  if (["/internal/approval-expired", "/internal/timed-grant", "/internal/timed-grant-expired"].includes(ep) || ep.startsWith("/approval/"))
    return true;
  if (!ep.startsWith("/agent/v1/exec")) return false;
  const path = pathOf(e);
  return (
    e.code === "202" ||
    (e.code === "403" && path.includes("denied:")) ||
    ["[approved_once]", "[approved_session]", "[timed_sandbox]", "[timed_full]"].some((m) => path.includes(m))
  );
}

export function isExecEntry(e: LogEntry): boolean {
  const ep = endpointOf(e);
  return ep.startsWith("/agent/v1/exec") || ep === "/internal/exec-abort" || isApprovalEntry(e);
}

// Both kinds in time order; equal times keep the store order, audit first.
export function mergeLogEntries(audit: readonly LogEntry[], runtime: readonly LogEntry[]): LogEntry[] {
  const t = (e: LogEntry) => (Number.isNaN(e.timeMs) ? 0 : e.timeMs);
  return [...audit, ...runtime].sort((a, b) => {
    if (t(a) !== t(b)) return t(a) - t(b);
    if (a.record.kind === b.record.kind) return a.record.seq - b.record.seq;
    return a.record.kind === "audit" ? -1 : 1;
  });
}

export type LogScope = "all" | "files" | "exec" | "approvals" | "audit" | "runtime";
export type LogResult = "all" | "errors" | "success";
export type LogWindow = "all" | "today" | number;

export function isProblem(code: string): boolean {
  const n = Number(code);
  return (/^\d+$/.test(code) && n >= 400) || code === "error" || code === "warning" || code === "warn";
}

export function filterLogEntries(
  entries: readonly LogEntry[],
  scope: LogScope,
  query: string,
  window: LogWindow,
  result: LogResult,
  now: number,
  token: string,
): LogEntry[] {
  const q = query.toLowerCase();
  const since =
    window === "all"
      ? undefined
      : window === "today"
        ? new Date(new Date(now).setHours(0, 0, 0, 0)).getTime()
        : now - window * 60_000;
  return entries.filter((e) => {
    const audit = e.record.kind === "audit";
    switch (scope) {
      case "runtime":
        if (audit) return false;
        break;
      case "audit":
        if (!audit) return false;
        break;
      case "files":
        if (!audit || !FILE_ENDPOINTS.includes(endpointOf(e))) return false;
        break;
      case "exec":
        if (!audit || !isExecEntry(e)) return false;
        break;
      case "approvals":
        if (!audit || !isApprovalEntry(e)) return false;
        break;
    }
    if (token !== "all") {
      if (!e.object) return false;
      const id = str(e.object.token_id);
      if (token.startsWith("id:") && id !== token.slice(3)) return false;
      if (token.startsWith("name:") && (id !== "" || str(e.object.token_name).trim() !== token.slice(5))) return false;
    }
    if (q && !e.searchText.includes(q)) return false;
    if (since !== undefined && (Number.isNaN(e.timeMs) || e.timeMs < since)) return false;
    if (result === "errors" && !isProblem(e.code)) return false;
    if (result === "success" && isProblem(e.code)) return false;
    return true;
  });
}

export interface TokenOption {
  value: string;
  label: string;
  archived: boolean;
}

export function logTokenOptions(tokens: readonly AgentTokenView[], audit: readonly LogEntry[]): TokenOption[] {
  const options: TokenOption[] = tokens.map((t) => ({ value: `id:${t.id}`, label: tokenDisplayLabel(t), archived: false }));
  const seen = new Set(options.map((o) => o.value));
  for (const e of audit) {
    if (!e.object) continue;
    const id = str(e.object.token_id);
    const name = str(e.object.token_name).trim();
    const value = id ? `id:${id}` : name ? `name:${name}` : "";
    if (!value || seen.has(value)) continue;
    seen.add(value);
    options.push({ value, label: name || id, archived: true });
  }
  const counts = new Map<string, number>();
  for (const o of options) counts.set(o.label, (counts.get(o.label) ?? 0) + 1);
  return options.map((o) =>
    (counts.get(o.label) ?? 0) > 1 && o.value.startsWith("id:") ? { ...o, label: `${o.label} · ${o.value.slice(3)}` } : o,
  );
}

// A spreadsheet runs a cell that begins with one of these as a formula;
// a leading apostrophe makes it text (paths and messages come from agents).
const FORMULA_START = /^[=+\-@\t\r]/;

export function csvField(value: unknown): string {
  if (value === undefined || value === null) return "";
  let text = typeof value === "string" ? value : typeof value === "object" ? JSON.stringify(value) : String(value);
  if (FORMULA_START.test(text)) text = `'${text}`;
  return /[",\r\n]/.test(text) ? `"${text.replace(/"/g, '""')}"` : text;
}

export const CSV_COLUMNS = [
  "ts",
  "kind",
  "category",
  "token_id",
  "token_name",
  "actor",
  "result",
  "method",
  "endpoint",
  "root",
  "path",
  "error",
  "message",
  "bytes",
  "persisted",
] as const;

export function buildLogExport(entries: readonly LogEntry[], format: "csv" | "jsonl", withKind: boolean): string {
  if (format === "jsonl") {
    return entries
      .map((e) => {
        if (e.object) return withKind ? JSON.stringify({ kind: e.record.kind, ...e.object }) : e.record.text;
        return JSON.stringify(withKind ? { kind: e.record.kind, message: e.record.text } : { message: e.record.text });
      })
      .map((line) => `${line}\n`)
      .join("");
  }
  const rows = entries.map((e) => {
    const o = e.object;
    const fields = [
      e.time,
      e.record.kind,
      o?.category,
      o?.token_id,
      o?.token_name,
      o?.actor,
      e.code,
      o?.method,
      o?.endpoint,
      o?.root,
      o?.path,
      o?.error,
      o ? o.message : e.record.text,
      o?.bytes,
      e.record.persisted ? "true" : "false",
    ];
    return fields.map(csvField).join(",");
  });
  return `\uFEFF${[CSV_COLUMNS.join(","), ...rows].join("\r\n")}\r\n`;
}

export function exportNameSlug(label: string): string {
  const slug = label
    .trim()
    .replace(/[<>:"/\\|?*\u0000-\u001f]+/g, "-")
    .replace(/\s+/g, "-")
    .replace(/-+/g, "-")
    .replace(/^-+|-+$/g, "");
  return [...slug].slice(0, 28).join("") || "velk";
}

export function exportFileName(scope: string, format: "csv" | "jsonl", tokenLabel: string | undefined, now = new Date()): string {
  const two = (n: number) => String(n).padStart(2, "0");
  const stamp = `${now.getFullYear()}${two(now.getMonth() + 1)}${two(now.getDate())}-${two(now.getHours())}${two(now.getMinutes())}${two(now.getSeconds())}`;
  return `quorvane-logs-${scope}${tokenLabel ? `-${exportNameSlug(tokenLabel)}` : ""}-${stamp}.${format}`;
}

export const EXPORT_LIMIT_BYTES = 33_554_432;
