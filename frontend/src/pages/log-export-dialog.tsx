import { useEffect, useMemo, useState } from "react";
import { toast } from "sonner";
import { Badge } from "../components/ui/badge";
import { Button } from "../components/ui/button";
import { Switch } from "../components/ui/switch";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../components/ui/dialog";
import { Input, Label } from "../components/ui/input";
import { Notice } from "../components/notice";
import { cn } from "../lib/utils";
import { useTexts } from "../lib/i18n";
import {
  buildLogExport,
  EXPORT_LIMIT_BYTES,
  exportFileName,
  filterLogEntries,
  logTokenOptions,
  mergeLogEntries,
  parseLogLine,
  type LogEntry,
  type LogLine,
  type LogResult,
  type LogScope,
  type LogWindow,
} from "../lib/log-model";
import type { Bridge, LogPage } from "../lib/use-bridge";
import { FilterSelect, TokenSelect, SCOPES, WINDOWS, RESULTS } from "./log-filters";

export interface ExportInitial {
  scope?: LogScope;
  result?: LogResult;
  window?: LogWindow;
  query?: string;
  token?: string;
}

type Kind = "audit" | "runtime";

interface KindState {
  entries: LogEntry[];
  cut: boolean;
  error: string | undefined;
}

export function linesOf(page: LogPage, kind: Kind): LogLine[] {
  const raw = (page.entries ?? page.lines ?? []) as Array<Partial<LogLine>>;
  return raw.map((l) => ({ text: String(l.text ?? ""), seq: Number(l.seq ?? 0), persisted: l.persisted !== false, kind }));
}

export function LogExportDialog({ open, onOpenChange, bridge, initial }: { open: boolean; onOpenChange: (o: boolean) => void; bridge: Bridge; initial?: ExportInitial }) {
  return open ? <ExportBody onOpenChange={onOpenChange} bridge={bridge} initial={initial ?? {}} /> : null;
}

function ExportBody({ onOpenChange, bridge, initial }: { onOpenChange: (o: boolean) => void; bridge: Bridge; initial: ExportInitial }) {
  const { t, diagnostic } = useTexts();
  const [kinds, setKinds] = useState<Record<Kind, KindState> | undefined>(undefined);
  const [history, setHistory] = useState(false);
  const [now, setNow] = useState(Date.now());
  const [scope, setScope] = useState<LogScope>(initial.scope ?? "all");
  const [result, setResult] = useState<LogResult>(initial.result ?? "all");
  const [window, setWindow] = useState<LogWindow>(initial.window ?? "all");
  const [token, setToken] = useState(initial.token ?? "all");
  const [typed, setTyped] = useState(initial.query ?? "");
  const [query, setQuery] = useState(initial.query ?? "");
  const [format, setFormat] = useState<"csv" | "jsonl">("jsonl");
  const [redact, setRedact] = useState(true);
  const [exporting, setExporting] = useState(false);
  const [tooLarge, setTooLarge] = useState(false);
  const [saveError, setSaveError] = useState<string | undefined>();
  const [reload, setReload] = useState<{ fresh: boolean; n: number }>({ fresh: false, n: 0 });

  useEffect(() => {
    const timer = setTimeout(() => setQuery(typed), 160);
    return () => clearTimeout(timer);
  }, [typed]);
  useEffect(() => {
    setTooLarge(false);
    setSaveError(undefined);
  }, [scope, result, window, query, token, format, history]);

  useEffect(() => {
    let alive = true;
    setKinds(undefined);
    setNow(Date.now());
    const load = async (kind: Kind): Promise<KindState> => {
      try {
        const page = reload.fresh
          ? await bridge.call("read_export_logs", { kind, history })
          : await bridge.call("get_logs", { kind, after: null });
        const lines = linesOf(page, kind);
        const kept = history && reload.fresh ? lines : lines.slice(-1000);
        return {
          entries: kept.map(parseLogLine),
          cut: Boolean(page.truncated) || lines.length > 1000,
          error: typeof page.error === "string" && page.error ? page.error : undefined,
        };
      } catch (e) {
        return { entries: [], cut: false, error: String(e) };
      }
    };
    void Promise.all([load("audit"), load("runtime")]).then(([audit, runtime]) => {
      if (alive) setKinds({ audit, runtime });
    });
    return () => {
      alive = false;
    };
  }, [reload, bridge, history]);

  const loading = kinds === undefined;
  const options = useMemo(() => logTokenOptions(bridge.snapshot?.agent_tokens ?? [], kinds?.audit.entries ?? []), [bridge.snapshot?.agent_tokens, kinds]);
  const tokenValid = token === "all" || options.some((o) => o.value === token);
  const inScope: Kind[] = scope === "all" && token === "all" ? ["audit", "runtime"] : scope === "runtime" ? ["runtime"] : ["audit"];
  const considered = !kinds
    ? []
    : inScope.length === 2
      ? mergeLogEntries(kinds.audit.entries, kinds.runtime.entries)
      : inScope[0] === "audit"
        ? mergeLogEntries(kinds.audit.entries, [])
        : mergeLogEntries([], kinds.runtime.entries);
  const matched = loading || !tokenValid ? [] : filterLogEntries(considered, scope, query, window, result, now, token);
  const matching = loading || typed !== query;
  const failed = inScope.some((k) => kinds?.[k].error);
  const partial = failed || matched.some((e) => !e.record.persisted) || (history && inScope.some((k) => kinds?.[k].cut));
  const runtimePerToken = scope === "runtime" && token !== "all";
  const canExport = !matching && !exporting && !runtimePerToken && tokenValid && matched.length > 0;
  const tokenLabel = token === "all" ? undefined : options.find((o) => o.value === token)?.label;
  const fileName = exportFileName(scope, format, tokenLabel);

  const doExport = async () => {
    if (!canExport) return;
    setTooLarge(false);
    setSaveError(undefined);
    setExporting(true);
    try {
      const content = buildLogExport(matched, format, scope === "all");
      if (new TextEncoder().encode(content).length > EXPORT_LIMIT_BYTES) {
        setTooLarge(true);
        return;
      }
      const saved = await bridge.call("export_logs", { defaultName: fileName, format, content, redactPrivate: redact });
      if (saved) {
        toast.success(tokenLabel ? t("已为 {0} 导出 {1} 条日志", tokenLabel, matched.length) : t("已导出 {0} 条日志", matched.length));
        onOpenChange(false);
      }
    } catch (e) {
      setSaveError(String(e));
    } finally {
      setExporting(false);
    }
  };

  const kindText = (k: Kind) => {
    const state = kinds?.[k];
    const label = k === "audit" ? t("访问日志") : t("运行日志");
    const word = state?.error && state.entries.length === 0 ? t("不可用") : state?.error || (history && state?.cut) ? t("部分可用") : t("已加载");
    return `${label}：${word}`;
  };

  let notice: React.ReactNode = null;
  if (!tokenValid)
    notice = (
      <Notice title={t("筛选的 Velk 已移除")} tone="warning">
        <p>{t("这个 Velk 令牌已被移除，在当前范围内没有日志。请切换到 {0} 后继续。", `"${t("所有 Velk")}"`)}</p>
        <Button size="xs" variant="outline" className="w-fit" onClick={() => setToken("all")}>
          {t("切换到所有 Velk")}
        </Button>
      </Notice>
    );
  else if (runtimePerToken)
    notice = (
      <Notice title={t("运行日志不按 Velk 区分")} tone="warning">
        <p>{t("运行日志是主机级事件，不属于某一个 Velk。要导出某个 Velk 的日志，请切换到“所有类型”或访问/命令范围。")}</p>
      </Notice>
    );
  else if (tooLarge)
    notice = (
      <Notice title={t("导出内容过大")} error>
        <p>{t("导出上限为 32 MiB。请缩短时间范围或增加筛选条件。")}</p>
      </Notice>
    );
  else if (saveError)
    notice = (
      <Notice title={t("无法保存日志")} error>
        <p>{t("请检查可用空间和文件夹权限，或选择其他位置。")}</p>
        <p>{diagnostic(saveError)}</p>
        <Button size="xs" variant="outline" className="w-fit" onClick={() => void doExport()}>
          {t("再次保存")}
        </Button>
      </Notice>
    );
  else if (!matching && partial)
    notice = (
      <Notice title={!failed && matched.some((e) => !e.record.persisted) ? t("部分日志仅在内存中") : matched.length > 0 ? t("部分日志不可用") : t("无法加载全部日志")} tone="warning">
        <p>{matched.length > 0 ? t("可以导出 {0} 条匹配的记录。", matched.length) : t("没有可导出的记录。请重试或调整筛选条件。")}</p>
        <p className="text-xs">{inScope.map(kindText).join("；")}</p>
        {inScope.some((k) => kinds?.[k].error) ? (
          <p className="text-xs">
            {inScope
              .filter((k) => kinds?.[k].error)
              .map((k) => `${k === "audit" ? t("访问日志") : t("运行日志")} · ${diagnostic(kinds![k].error!)}`)
              .join("；")}
          </p>
        ) : null}
        <div className="flex gap-2">
          <Button size="xs" variant="outline" onClick={() => setReload({ fresh: true, n: reload.n + 1 })}>
            {t("重试")}
          </Button>
          {canExport ? (
            <Button size="xs" onClick={() => void doExport()}>
              {t("导出可用的日志")}
            </Button>
          ) : null}
        </div>
      </Notice>
    );

  return (
    <Dialog open onOpenChange={(o) => !o && !exporting && onOpenChange(false)}>
      <DialogContent data-testid="log-export-dialog" closeLabel={exporting ? undefined : t("关闭|action")} className="max-w-xl">
        <DialogHeader>
          <DialogTitle>{t("导出日志")}</DialogTitle>
          <DialogDescription>{t("导出内容包含基本环境快照，并始终隐去令牌。")}</DialogDescription>
        </DialogHeader>
        <div className="grid grid-cols-2 gap-3">
          <div className="flex flex-col gap-1">
            <Label htmlFor="export-scope">{t("日志范围")}</Label>
            <FilterSelect id="export-scope" table={SCOPES} value={scope} onChange={setScope} />
          </div>
          {options.length > 0 || !tokenValid ? (
            <div className="flex flex-col gap-1">
              <Label htmlFor="export-token">{t("Velk 来源")}</Label>
              <TokenSelect id="export-token" value={token} options={options} onChange={setToken} />
            </div>
          ) : null}
          <div className="flex flex-col gap-1">
            <Label htmlFor="export-window">{t("时间范围")}</Label>
            <FilterSelect id="export-window" table={WINDOWS} value={window} onChange={setWindow} />
          </div>
          <div className="flex flex-col gap-1">
            <Label htmlFor="export-result">{t("结果")}</Label>
            <FilterSelect id="export-result" table={RESULTS} value={result} onChange={setResult} />
          </div>
          <div className="col-span-2 flex flex-col gap-1">
            <Label htmlFor="export-query">{t("关键词（可选）")}</Label>
            <div className="flex gap-2">
              <Input id="export-query" placeholder={t("搜索日志…")} value={typed} onChange={(e) => setTyped(e.target.value)} />
              {typed ? (
                <Button size="sm" variant="ghost" onClick={() => setTyped("")}>
                  {t("清除")}
                </Button>
              ) : null}
            </div>
          </div>
        </div>
        <div className="flex flex-col gap-1">
          <p className="text-sm font-medium">{t("导出格式")}</p>
          <div className="grid grid-cols-2 gap-2" role="radiogroup" aria-label={t("导出格式")}>
            {(
              [
                ["jsonl", "JSONL", "保留原始字段，便于排查问题"],
                ["csv", "CSV", "表格格式，适合电子表格"],
              ] as const
            ).map(([v, name, note]) => (
              <button
                key={v}
                type="button"
                role="radio"
                aria-checked={format === v}
                data-testid={`export-format-${v}`}
                onClick={() => setFormat(v)}
                className={cn("flex flex-col items-start rounded-md border p-3 text-left text-sm", format === v ? "border-[var(--link-accent)]" : "border-border")}
              >
                <span className="font-medium">{name}</span>
                <span className="text-xs text-muted-foreground">{t(note)}</span>
              </button>
            ))}
          </div>
        </div>
        <label className="flex items-start gap-2 text-sm">
          <Switch checked={history} disabled={exporting} onCheckedChange={(v) => (setHistory(v), setReload({ fresh: true, n: reload.n + 1 }))} />
          <span className="flex flex-col">
            {t("包含较早的归档日志")}
            <span className="text-xs text-muted-foreground">
              {history ? t("已加载全部保留的本地归档，包括轮转的日志文件。") : t("默认导出最新的 1,000 条记录。打开后会读取较早的归档日志文件。")}
            </span>
          </span>
        </label>
        <label className="flex items-start gap-2 text-sm">
          <Switch checked={redact} disabled={exporting} onCheckedChange={setRedact} data-testid="export-redact" />
          <span className="flex flex-col">
            {t("隐去本机路径和域名")}
            <span className="text-xs text-muted-foreground">{t("公开提交问题时建议打开。会自动隐去本机绝对路径、公网域名和隧道 ID。")}</span>
          </span>
        </label>
        {notice}
        <div className="flex flex-wrap items-center justify-between gap-2 text-xs text-muted-foreground" data-testid="export-status">
          <span className="flex items-center gap-2">
            {matching ? t("正在匹配日志…") : matched.length > 0 ? t("匹配完成 · {0} 条日志", matched.length) : t("匹配完成 · 没有匹配的日志")}
            {tokenLabel ? <Badge variant="outline">{tokenLabel}</Badge> : null}
          </span>
          {canExport ? <span className="font-mono">{fileName}</span> : null}
        </div>
        <DialogFooter>
          <Button variant="outline" disabled={exporting} onClick={() => onOpenChange(false)}>
            {t("取消")}
          </Button>
          {partial && !canExport && tokenValid && !runtimePerToken ? (
            <Button variant="outline" onClick={() => setReload({ fresh: true, n: reload.n + 1 })}>
              {t("重试")}
            </Button>
          ) : (
            <Button disabled={!canExport || partial} onClick={() => void doExport()} data-testid="export-confirm">
              {exporting ? t("正在导出…") : matching ? t("正在匹配…") : t("导出（{0}）", matched.length)}
            </Button>
          )}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
