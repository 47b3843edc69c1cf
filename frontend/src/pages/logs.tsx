import { useDeferredValue, useMemo, useRef, useState } from "react";
import { useVirtualizer } from "@tanstack/react-virtual";
import { Download, Pause, Play } from "lucide-react";
import { Badge } from "../components/ui/badge";
import { Button } from "../components/ui/button";
import { Card, CardDescription, CardHeader, CardTitle } from "../components/ui/card";
import { CodeBlock } from "../components/ui/code-block";
import { Tooltip } from "../components/ui/tooltip";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../components/ui/dialog";
import { Input, Label } from "../components/ui/input";
import { NativeSelect } from "../components/ui/select";
import { Notice } from "../components/notice";
import { cn } from "../lib/utils";
import { useTexts, type Translate } from "../lib/i18n";
import { formatBytes, formatTime } from "../lib/format";
import { useCopied } from "../lib/use-copied";
import { writeClipboard } from "../lib/clipboard";
import { useLiveLogFeed } from "../lib/live-log-feed";
import {
  filterLogEntries,
  isApprovalEntry,
  isHealthCheckEntry,
  logTokenOptions,
  mergeLogEntries,
  type LogEntry,
  type LogResult,
  type LogScope,
  type LogWindow,
} from "../lib/log-model";
import type { Bridge } from "../lib/use-bridge";
import { LogExportDialog } from "./log-export-dialog";
import { FilterSelect, RESULTS, SCOPES, TokenSelect, WINDOWS } from "./log-filters";
import { toast } from "sonner";

export interface LogRow {
  entry: LogEntry;
  // A run of health checks drawn as one row (folding on), with its length.
  healthFold: boolean;
  folded: number;
}

const str = (v: unknown) => (typeof v === "string" ? v : v === undefined || v === null ? "" : String(v));

// Newest first; runs of health checks become one row when folding.
export function logRows(entries: readonly LogEntry[], fold: boolean): LogRow[] {
  const rows: LogRow[] = [];
  for (const entry of [...entries].reverse()) {
    const last = rows[rows.length - 1];
    const health = fold && isHealthCheckEntry(entry);
    if (health && last?.healthFold) last.folded++;
    else rows.push({ entry, healthFold: health, folded: 1 });
  }
  return rows;
}

export function eventText(row: LogRow, t: Translate): string {
  const o = row.entry.object;
  const endpoint = str(o?.endpoint);
  if (row.healthFold) {
    const ep = endpoint || "/agent/v1/health";
    return row.folded > 1 ? t("{0} · 例行健康检查正常（已折叠 {1} 条）", ep, row.folded) : t("{0} · 例行健康检查正常", ep);
  }
  const tag = str(o?.token_name).trim() ? `[${str(o?.token_name).trim()}] ` : "";
  const join = (...parts: string[]) => parts.filter(Boolean).join(" ").trim();
  if (endpoint === "/internal/approval-expired") return join(tag + t("审批已过期"), str(o?.root), str(o?.path));
  if (endpoint === "/internal/timed-grant") return join(tag + t("定时自动批准已更新"), str(o?.path));
  if (endpoint === "/internal/timed-grant-expired") return join(tag + t("定时自动批准已过期"), str(o?.path));
  if (endpoint === "/internal/exec-abort") return join(tag + t("已手动中止命令"), str(o?.path));
  if (endpoint.startsWith("/approval/api/approvals/decide"))
    return join(t("远程命令审批"), str(o?.path), str(o?.actor) ? `(${str(o?.actor)})` : "");
  return row.entry.summary;
}

const CATEGORY: Record<string, string> = { tunnel: "隧道", index: "索引", health: "健康", service: "服务", internal: "内部" };

export function entryTag(e: LogEntry): string {
  if (e.record.kind === "runtime") return CATEGORY[str(e.object?.category)] ?? "运行";
  return isApprovalEntry(e) ? "审批" : "访问";
}

export function resultText(code: string): string {
  if (code === "info" || /^2\d\d$/.test(code)) return "正常";
  if (code === "warning" || code === "warn") return "警告";
  if (code === "error") return "错误";
  return code;
}

export function resultTone(code: string): "danger" | "warning" | undefined {
  const n = /^\d+$/.test(code) ? Number(code) : NaN;
  if (code === "error" || n >= 500 || n === 401 || n === 403) return "danger";
  if (code === "warning" || code === "warn" || (n >= 400 && n < 500)) return "warning";
  return undefined;
}

function timeText(e: LogEntry, language: string): string {
  if (Number.isNaN(e.timeMs)) return "—";
  const d = new Date(e.timeMs);
  const today = new Date().toDateString() === d.toDateString();
  return new Intl.DateTimeFormat(language, {
    ...(today ? {} : { month: "2-digit", day: "2-digit" }),
    hour: "2-digit",
    minute: "2-digit",
    second: "2-digit",
    hourCycle: "h23",
  }).format(d);
}

const PAGE_SIZES = [20, 50, 100];

export default function LogsPage({ bridge, selected, onOpenClearLogs }: { bridge: Bridge; selected: boolean; onOpenClearLogs: () => void }) {
  const { t, language, diagnostic } = useTexts();
  const feed = useLiveLogFeed(bridge, selected && bridge.windowVisible);
  const [scope, setScope] = useState<LogScope>("all");
  const [fold, setFold] = useState(true);
  const [search, setSearch] = useState("");
  const query = useDeferredValue(search);
  const [result, setResult] = useState<LogResult>("all");
  const [token, setToken] = useState("all");
  const [window, setWindow] = useState<LogWindow>("all");
  const [page, setPage] = useState(1);
  const [perPage, setPerPage] = useState(20);
  const [paused, setPaused] = useState<{ entries: typeof feed.entries; at: number } | undefined>();
  const [details, setDetails] = useState<LogRow | undefined>();
  const [exportOpen, setExportOpen] = useState(false);
  const searchRef = useRef<HTMLInputElement>(null);

  const source = paused?.entries ?? feed.entries;
  const options = useMemo(() => logTokenOptions(bridge.snapshot?.agent_tokens ?? [], feed.entries.audit), [bridge.snapshot?.agent_tokens, feed.entries.audit]);
  const tokenValid = token === "all" || options.some((o) => o.value === token);
  const archived = options.find((o) => o.value === token)?.archived;
  const scoped = (entries: typeof feed.entries) =>
    scope === "all" ? mergeLogEntries(entries.audit, entries.runtime) : scope === "runtime" ? entries.runtime : entries.audit;
  const filtered = tokenValid ? filterLogEntries(scoped(source), scope, query, window, result, paused?.at ?? Date.now(), token) : [];
  const rows = logRows(filtered, fold && (scope === "all" || scope === "audit"));
  const pages = Math.max(1, Math.ceil(rows.length / perPage));
  const current = Math.min(page, pages);
  const visible = rows.slice((current - 1) * perPage, current * perPage);
  const newer = paused
    ? (() => {
        const newest = (k: "audit" | "runtime") => paused.entries[k].at(-1)?.record.seq ?? -1;
        const live = filterLogEntries(scoped(feed.entries), scope, query, window, result, Date.now(), token);
        return live.filter((e) => e.record.seq > newest(e.record.kind)).length;
      })()
    : 0;
  const showTag = scope === "all" || scope === "exec" || scope === "approvals";
  const reset = <T,>(set: (v: T) => void) => (v: T) => {
    set(v);
    setPage(1);
  };

  const listRef = useRef<HTMLDivElement>(null);
  const virtual = useVirtualizer({ count: visible.length, getScrollElement: () => listRef.current, estimateSize: () => 44, overscan: 8 });

  return (
    <div className="page-stack" data-testid="logs-page">
      {!tokenValid ? (
        <Notice title={t("筛选的 Velk 已移除")} tone="warning">
          <p>{t("这个 Velk 令牌已被移除，在当前范围内没有日志。请切换到 {0} 后继续。", `"${t("所有 Velk")}"`)}</p>
          <Button size="xs" variant="outline" className="w-fit" onClick={() => setToken("all")}>
            {t("切换到所有 Velk")}
          </Button>
        </Notice>
      ) : archived ? (
        <Notice title={t("这个 Velk 令牌已删除")}>
          <p>{t("正在显示这台设备上保留的历史日志。要清理它们，请在“设置”中清除已删除 Velk 的日志。")}</p>
          <Button size="xs" variant="outline" className="w-fit" onClick={onOpenClearLogs}>
            {t("去清除日志")}
          </Button>
        </Notice>
      ) : null}
      {feed.error ? (
        <Notice title={t("请检查日志存储")} error>
          <p>{feed.error}</p>
        </Notice>
      ) : null}
      <Card>
        <CardHeader>
          <div className="flex flex-col gap-1">
            <CardTitle>{t("日志")}</CardTitle>
            <CardDescription>{t("包括时间在内的筛选只作用于最新的 1,000 条访问日志和 1,000 条运行日志。")}</CardDescription>
          </div>
          <div className="flex gap-2">
            <Tooltip content={t("导出日志")}>
              <Button size="icon-sm" variant="outline" aria-label={t("导出日志")} onClick={() => setExportOpen(true)} data-testid="logs-export">
                <Download aria-hidden />
              </Button>
            </Tooltip>
            <Button
              size="sm"
              variant="outline"
              onClick={() => setPaused(paused ? undefined : { entries: feed.entries, at: Date.now() })}
              data-testid="logs-pause"
            >
              {paused ? <Play aria-hidden /> : <Pause aria-hidden />}
              {paused ? `${t("恢复同步")}${newer > 0 ? ` (${newer})` : ""}` : t("暂停同步")}
            </Button>
          </div>
        </CardHeader>
        <div className="grid grid-cols-2 gap-3 md:grid-cols-4">
          <Field label={t("时间范围")} id="logs-window">
            <FilterSelect id="logs-window" table={WINDOWS} value={window} onChange={reset(setWindow)} />
          </Field>
          <Field label={t("结果")} id="logs-result">
            <FilterSelect id="logs-result" table={RESULTS} value={result} onChange={reset(setResult)} data-testid="logs-result" />
          </Field>
          <Field label={t("显示")} id="logs-scope">
            <FilterSelect id="logs-scope" table={SCOPES} value={scope} onChange={reset(setScope)} data-testid="logs-scope" />
          </Field>
          {options.length > 0 || !tokenValid ? (
            <Field label={t("按 Velk 筛选")} id="logs-token">
              <TokenSelect id="logs-token" value={token} options={options} onChange={reset(setToken)} />
            </Field>
          ) : null}
          <Field label={t("搜索")} id="logs-search" wide>
            <Input id="logs-search" ref={searchRef} placeholder={t("搜索日志…")} value={search} onChange={(e) => reset(setSearch)(e.target.value)} data-testid="logs-search" />
          </Field>
        </div>
        {scope === "all" || scope === "audit" ? (
          <Button size="xs" variant="ghost" className="h-auto min-h-6 w-fit max-w-full whitespace-normal py-1 text-left" onClick={() => setFold(!fold)}>
            {fold ? t("已折叠连续的健康检查——点击展开") : t("正在显示所有健康检查——点击折叠")}
          </Button>
        ) : null}
        {visible.length === 0 ? (
          <div className="flex flex-col items-center gap-1 py-8 text-center" data-testid="logs-empty">
            <p className="font-medium">{t("没有匹配的记录")}</p>
            <p className="text-sm text-muted-foreground">{t("请求和状态变化会显示在这里。你也可以调整筛选条件。")}</p>
          </div>
        ) : (
          <div role="table" aria-label={t("日志")} className="flex flex-col text-sm">
            <div role="row" className="grid grid-cols-[5.5rem_1fr_5rem_4.5rem] gap-2 border-b border-border pb-2 text-caption text-muted-foreground">
              <span role="columnheader">{t("时间")}</span>
              <span role="columnheader">{t("事件")}</span>
              <span role="columnheader">{t("结果")}</span>
              <span role="columnheader">{t("操作")}</span>
            </div>
            <div ref={listRef} className="max-h-[60vh] overflow-y-auto" data-testid="logs-rows">
              <div style={{ height: virtual.getTotalSize(), position: "relative" }}>
                {virtual.getVirtualItems().map((item) => {
                  const row = visible[item.index];
                  const e = row.entry;
                  const tone = resultTone(e.code);
                  return (
                    <div
                      key={`${e.record.kind}-${e.record.seq}`}
                      role="row"
                      data-index={item.index}
                      ref={virtual.measureElement}
                      data-testid="log-row"
                      className="absolute left-0 right-0 grid cursor-pointer grid-cols-[5.5rem_1fr_5rem_4.5rem] items-center gap-2 border-b border-border py-2 hover:bg-accent/40"
                      style={{ transform: `translateY(${item.start}px)` }}
                      onClick={() => setDetails(row)}
                    >
                      <span role="cell" className="text-xs text-muted-foreground">
                        {timeText(e, language)}
                      </span>
                      <span role="cell" className="min-w-0 break-words">
                        {showTag || (e.record.kind === "runtime" && CATEGORY[str(e.object?.category)]) ? (
                          <Badge variant="outline" className="mr-1.5">
                            {t(entryTag(e))}
                          </Badge>
                        ) : null}
                        {eventText(row, t)}
                      </span>
                      <span role="cell" className="flex items-center gap-1">
                        <span className={cn(tone === "danger" && "text-[var(--status-error)]", tone === "warning" && "text-[var(--status-warning)]")}>
                          {t(resultText(e.code))}
                        </span>
                        {row.folded > 1 ? <Badge variant="status">×{row.folded}</Badge> : null}
                      </span>
                      <span role="cell">
                        <Button
                          size="xs"
                          variant="ghost"
                          id={`log-details-${e.record.kind}-${e.record.seq}`}
                          aria-label={t("查看日志 {0} 的详情", e.record.seq)}
                          onClick={(ev) => {
                            ev.stopPropagation();
                            setDetails(row);
                          }}
                        >
                          {t("详情")}
                        </Button>
                      </span>
                    </div>
                  );
                })}
              </div>
            </div>
          </div>
        )}
        <div className="flex flex-wrap items-center justify-between gap-2 text-sm">
          <span data-testid="logs-count">{t("{0} 条记录", rows.length)}</span>
          <div className="flex items-center gap-2">
            <NativeSelect className="w-28" aria-label={t("每页行数")} value={perPage} onChange={(e) => reset(setPerPage)(Number(e.target.value))}>
              {PAGE_SIZES.map((n) => (
                <option key={n} value={n}>
                  {t("{0} / 页", n)}
                </option>
              ))}
            </NativeSelect>
            <Button size="xs" variant="ghost" disabled={current <= 1} onClick={() => setPage(current - 1)}>
              {t("上一页")}
            </Button>
            <span>{t("第 {0}/{1} 页", current, pages)}</span>
            <Button size="xs" variant="ghost" disabled={current >= pages} onClick={() => setPage(current + 1)}>
              {t("下一页")}
            </Button>
          </div>
        </div>
      </Card>
      <LogDetails
        row={details}
        onClose={() => {
          const row = details;
          setDetails(undefined);
          setTimeout(() => {
            const button = row && document.getElementById(`log-details-${row.entry.record.kind}-${row.entry.record.seq}`);
            (button ?? searchRef.current)?.focus();
          }, 0);
        }}
        t={t}
        language={language}
        diagnostic={diagnostic}
      />
      <LogExportDialog open={exportOpen} onOpenChange={setExportOpen} bridge={bridge} initial={{ scope, result, window, query, token }} />
    </div>
  );
}

function Field({ label, id, wide, children }: { label: string; id: string; wide?: boolean; children: React.ReactNode }) {
  return (
    <div className={cn("flex flex-col gap-1", wide && "col-span-2")}>
      <Label htmlFor={id} className="text-caption text-muted-foreground">
        {label}
      </Label>
      {children}
    </div>
  );
}

function detailResult(code: string, t: Translate): string {
  if (/^\d+$/.test(code)) {
    const n = Number(code);
    if (n >= 200 && n < 300) return `${t("正常")} (${code})`;
    if (n >= 500 || n === 401 || n === 403) return `${t("错误")} (${code})`;
    if (n >= 400 && n < 500) return `${t("警告")} (${code})`;
    return code;
  }
  return t(resultText(code));
}

function LogDetails({
  row,
  onClose,
  t,
  language,
  diagnostic,
}: {
  row: LogRow | undefined;
  onClose: () => void;
  t: Translate;
  language: ReturnType<typeof useTexts>["language"];
  diagnostic: (m: string) => string;
}) {
  const [copied, mark] = useCopied();
  const closeRef = useRef<HTMLButtonElement>(null);
  if (!row) return null;
  const e = row.entry;
  const o = e.object;
  const endpoint = str(o?.endpoint);
  const path = str(o?.path);
  const body = o ? JSON.stringify(o, null, 2) : e.record.text;
  const items: Array<[string, string]> = [
    [t("类型"), t(entryTag(e))],
    [t("结果"), detailResult(e.code, t)],
    ["Velk", str(o?.token_name)],
    [t("操作者"), str(o?.actor)],
    [t("端点"), [str(o?.method), endpoint].filter(Boolean).join(" ")],
    [t("路径"), [str(o?.root), path && !endpoint.endsWith(path) ? path : ""].filter(Boolean).join(" / ")],
    [t("大小"), Number(o?.bytes) > 0 ? formatBytes(Number(o?.bytes)) : ""],
  ];
  return (
    <Dialog open onOpenChange={(open) => !open && onClose()}>
      <DialogContent data-testid="log-details" onOpenAutoFocus={(ev) => (ev.preventDefault(), closeRef.current?.focus())} className="max-w-xl">
        <DialogHeader>
          <DialogTitle>{t("日志详情")}</DialogTitle>
          <DialogDescription>
            {e.time ? formatTime(e.time, language) : t("暂无记录")} · {e.record.persisted ? t("已保存到日志文件") : t("等待写入。请检查存储。")}
          </DialogDescription>
        </DialogHeader>
        <p className="break-words font-medium">{str(o?.message).trim() || eventText(row, t)}</p>
        {o?.error ? (
          <p className="break-words text-sm text-[var(--status-error)]">
            {t("错误")}：{diagnostic(str(o.error))}
          </p>
        ) : null}
        <dl className="grid grid-cols-[6rem_1fr] gap-x-3 gap-y-1 text-sm">
          {items
            .filter(([, v]) => v)
            .map(([k, v]) => (
              <div key={k} className="contents">
                <dt className="text-muted-foreground">{k}</dt>
                <dd className="m-0 break-all">{v}</dd>
              </div>
            ))}
        </dl>
        <CodeBlock className="max-h-64 overflow-y-auto">{body}</CodeBlock>
        <DialogFooter>
          <Button
            variant="outline"
            onClick={async () => {
              if (await writeClipboard(body)) {
                toast.success(t("日志条目已复制"));
                mark();
              } else toast.error(t("无法复制日志。请选中文本后手动复制。"));
            }}
          >
            {copied ? t("已复制") : t("复制日志")}
          </Button>
          <Button ref={closeRef} onClick={onClose}>
            {t("关闭|action")}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
