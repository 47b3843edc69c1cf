import { useEffect, useMemo, useState } from "react";
import { toast } from "sonner";
import { Badge } from "../../components/ui/badge";
import { Button } from "../../components/ui/button";
import { Checkbox } from "../../components/ui/checkbox";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../../components/ui/dialog";
import { useTexts, type Translate } from "../../lib/i18n";
import { useNow } from "../../lib/use-copied";
import { formatRemaining } from "../../lib/format";
import type { Bridge, RevokeSummary } from "../../lib/use-bridge";

// One toast that sums up a revocation.
export function revokeSummaryText(t: Translate, r: RevokeSummary): { text: string; warning: boolean } {
  const parts: string[] = [];
  if ((r.revoked_grants ?? 0) > 0) parts.push(t("已撤销授权：{0}", r.revoked_grants));
  if ((r.skipped_grants ?? 0) > 0) parts.push(t("已跳过变更或过期的授权：{0}", r.skipped_grants));
  if ((r.aborted_jobs ?? 0) > 0) parts.push(t("已中止 {0} 条运行中的命令", r.aborted_jobs));
  if ((r.cleared_sessions ?? 0) > 0) parts.push(t("已清除会话：{0}", r.cleared_sessions));
  return { text: parts.length > 0 ? parts.join(" · ") : t("没有可撤销的授权"), warning: (r.skipped_grants ?? 0) > 0 };
}

export function showRevokeSummary(t: Translate, r: RevokeSummary) {
  const { text, warning } = revokeSummaryText(t, r);
  if (warning) toast.warning(text);
  else toast.success(text);
}

export function RevokeDialog({
  bridge,
  open,
  onOpenChange,
  preselected,
}: {
  bridge: Bridge;
  open: boolean;
  onOpenChange: (open: boolean) => void;
  preselected?: string[];
}) {
  const { t } = useTexts();
  const grants = useMemo(() => bridge.snapshot?.timed_grants ?? [], [bridge.snapshot?.timed_grants]);
  const [selected, setSelected] = useState<string[]>([]);
  const [abortOption, setAbortOption] = useState(true);
  const [clearSessions, setClearSessions] = useState(false);
  const [sending, setSending] = useState(false);
  const now = useNow(open);
  const preselectKey = (preselected ?? []).join("\n");

  useEffect(() => {
    if (!open) return;
    setAbortOption(true);
    setClearSessions(false);
    const ids = grants.map((g) => g.grant_id);
    const pre = (preselected ?? []).filter((id) => ids.includes(id));
    setSelected(preselected && preselected.length > 0 ? pre : ids);
    // Only on opening and when the preselection changes.
  }, [open, preselectKey]);

  useEffect(() => {
    if (!open) return;
    if (grants.length === 0) onOpenChange(false);
    else setSelected((current) => current.filter((id) => grants.some((g) => g.grant_id === id)));
  }, [open, grants, onOpenChange]);

  const chosen = grants.filter((g) => selected.includes(g.grant_id));
  const several = grants.length > 1;
  const allSelected = chosen.length === grants.length;
  const running = grants.filter((g) => (g.running_jobs ?? 0) > 0);
  const runningJobs = chosen.reduce((n, g) => n + (g.running_jobs ?? 0), 0);
  const sessions = chosen.reduce((n, g) => n + (g.active_sessions ?? 0), 0);
  const abort = abortOption && runningJobs > 0;

  const submit = async () => {
    if (chosen.length === 0 || sending) return;
    setSending(true);
    try {
      const result = await bridge.run("正在撤销定时自动批准", "revoke_timed_auto_approve_batch", {
        grantIds: chosen.map((g) => g.grant_id),
        abortRunning: abort,
        clearSessions: sessions > 0 && clearSessions,
      });
      if (result.ok) {
        showRevokeSummary(t, result.data);
        onOpenChange(false);
      }
    } finally {
      setSending(false);
    }
  };

  return (
    <Dialog open={open && grants.length > 0} onOpenChange={onOpenChange}>
      <DialogContent data-testid="revoke-dialog" closeLabel={t("关闭|action")}>
        <DialogHeader>
          <DialogTitle>{t("撤销定时自动批准")}</DialogTitle>
          <DialogDescription>
            {several
              ? t("选择要撤销的 Velk 令牌。运行中的命令可以一并中止。")
              : t("确认撤销这个 Velk 的定时自动批准；运行中的命令也可以一并中止。")}
          </DialogDescription>
        </DialogHeader>
        <div className="flex flex-wrap items-center gap-2 text-sm">
          <span className="font-medium">{t("生效中的定时授权")}</span>
          {several ? (
            <>
              <Button size="xs" variant="outline" onClick={() => setSelected(allSelected ? [] : grants.map((g) => g.grant_id))}>
                {allSelected ? t("取消全选") : t("全选")}
              </Button>
              {running.length > 0 && running.length < grants.length ? (
                <Button size="xs" variant="outline" onClick={() => setSelected(running.map((g) => g.grant_id))}>
                  {t("仅运行中")}
                </Button>
              ) : null}
              <span className="text-muted-foreground">{t("已选 {0}/{1}", chosen.length, grants.length)}</span>
            </>
          ) : null}
        </div>
        <ul className="flex max-h-[350px] flex-col gap-2 overflow-y-auto">
          {grants.map((g) => (
            <li key={g.grant_id}>
              <label className="flex items-center gap-3 rounded-md border border-border p-2 text-sm">
                <Checkbox
                  checked={selected.includes(g.grant_id)}
                  onCheckedChange={(on) =>
                    setSelected((cur) => (on === true ? [...cur, g.grant_id] : cur.filter((id) => id !== g.grant_id)))
                  }
                />
                <span className="min-w-0 flex-1 truncate">{g.token_label}</span>
                <Badge variant={g.tier === "full" ? "danger" : "secondary"}>{g.tier === "full" ? t("完全访问") : t("沙盒自动")}</Badge>
                <span className="text-xs text-muted-foreground">
                  {(g.running_jobs ?? 0) > 0 ? t("{0} 条命令运行中", g.running_jobs) : t("空闲")}
                </span>
                <span className="text-xs text-muted-foreground">{t("剩余 {0}", formatRemaining(g.expires_at_ms - now, t))}</span>
              </label>
            </li>
          ))}
        </ul>
        {runningJobs > 0 ? (
          <label className="flex items-center gap-2 text-sm">
            <Checkbox checked={abortOption} onCheckedChange={(on) => setAbortOption(on === true)} />
            {t("同时中止所选 Velk 的所有运行中命令（{0}）", runningJobs)}
          </label>
        ) : null}
        {sessions > 0 ? (
          <label className="flex items-center gap-2 text-sm">
            <Checkbox checked={clearSessions} onCheckedChange={(on) => setClearSessions(on === true)} />
            {t("同时清除 4 小时临时项目会话授权（{0}）", sessions)}
          </label>
        ) : null}
        <DialogFooter>
          <Button variant="outline" onClick={() => onOpenChange(false)}>
            {t("取消")}
          </Button>
          <Button variant={abort ? "danger" : "warning"} disabled={chosen.length === 0 || sending} onClick={() => void submit()}>
            {chosen.length === 0
              ? t("撤销")
              : abort
                ? t("撤销并中止 {0} 条命令", runningJobs)
                : t("撤销 {0} 项授权", chosen.length)}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
