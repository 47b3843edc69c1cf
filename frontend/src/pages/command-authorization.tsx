import { useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { Popover } from "radix-ui";
import { Copy } from "lucide-react";
import { Badge } from "../components/ui/badge";
import { Button } from "../components/ui/button";
import { Card, CardDescription, CardHeader, CardTitle } from "../components/ui/card";
import { Checkbox } from "../components/ui/checkbox";
import { Switch } from "../components/ui/switch";
import { Tooltip } from "../components/ui/tooltip";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../components/ui/dialog";
import { Input } from "../components/ui/input";
import { NativeSelect, RadioGroup, RadioItem } from "../components/ui/select";
import { Notice } from "../components/notice";
import { cn } from "../lib/utils";
import { useTexts, type Translate } from "../lib/i18n";
import { formatRemaining } from "../lib/format";
import { tokenDisplayLabel } from "../lib/instructions";
import { useNow } from "../lib/use-copied";
import { writeClipboard } from "../lib/clipboard";
import type { AgentTokenView, Bridge, TimedGrant } from "../lib/use-bridge";
import type { Confirm } from "../shell/confirm";
import { showRevokeSummary } from "../shell/dialogs/revoke-dialog";
import { useExecSwitch } from "./exec-switch";

export interface ExecCardProps {
  bridge: Bridge;
  confirm: Confirm;
  onOpenGrants: (ids?: string[]) => void;
  onOpenConnection: () => void;
}

const SESSIONS_PER_PAGE = 6;

export function eligibleTokens(tokens: readonly AgentTokenView[] | undefined): AgentTokenView[] {
  return (tokens ?? []).filter((t) => t.enabled && t.effective_exec);
}

export function CommandAuthorizationCard({ bridge, confirm, onOpenGrants, onOpenConnection }: ExecCardProps) {
  const { t } = useTexts();
  const s = bridge.snapshot!;
  const busy = Boolean(bridge.busy);
  const { on, paused, unsupported, toggle: toggleExec } = useExecSwitch(bridge, confirm);
  const grants = s.timed_grants ?? [];
  const now = useNow(grants.length > 0);
  const eligible = eligibleTokens(s.agent_tokens);
  const [grantOpen, setGrantOpen] = useState(false);
  const [sessionPage, setSessionPage] = useState(1);
  const sessions = s.exec_sessions ?? [];
  const pages = Math.max(1, Math.ceil(sessions.length / SESSIONS_PER_PAGE));
  const page = Math.min(sessionPage, pages);

  const recheck = async () => {
    const r = await bridge.run("正在检查沙盒", "recheck_sandbox", {});
    if (!r.ok) return;
    if (r.data) toast.success(t("沙盒可用"));
    else toast.warning(t("沙盒仍不可用。请检查系统沙盒环境。"));
  };

  const revokeOne = async (g: TimedGrant) => {
    if ((g.running_jobs ?? 0) > 0 || (g.active_sessions ?? 0) > 0) return onOpenGrants([g.grant_id]);
    const r = await bridge.run("正在撤销定时自动批准", "revoke_timed_auto_approve_batch", {
      grantIds: [g.grant_id],
      abortRunning: false,
      clearSessions: false,
    });
    if (r.ok) showRevokeSummary(t, r.data);
  };

  const platformHint =
    s.platform === "macos"
      ? t("请检查 Seatbelt 工具 /usr/bin/sandbox-exec 是否可用。")
      : s.platform === "linux"
        ? t("请安装 bubblewrap 或启用 Landlock。")
        : t("请检查系统沙盒是否可用。");

  return (
    <Card id="exec-and-remote-approval" tabIndex={-1} className="outline-none" data-testid="exec-card">
      <CardHeader>
        <CardTitle>{t("命令授权")}</CardTitle>
      </CardHeader>
      <div className="flex flex-wrap items-center gap-3">
        <Switch
          id="exec-enabled-switch"
          checked={on}
          disabled={busy || (!on && !paused && (!s.agent_enabled || unsupported))}
          onCheckedChange={toggleExec}
          aria-label={t("允许 Velk 运行本机命令")}
        />
        <label htmlFor="exec-enabled-switch" className="text-sm font-medium">
          {t("允许 Velk 运行本机命令")}
        </label>
        <Badge variant={on && !paused ? "secondary" : "outline"}>
          {paused ? t("已暂停") : on ? t("写入受限沙盒") : unsupported ? t("沙盒不可用") : t("关闭|state")}
        </Badge>
      </div>
      <CardDescription>
        {t(
          "启用后，Velk 可以在授权的非敏感项目文件夹内运行常用开发工具（git、cargo、pnpm、python）和受控的 shell 命令。命令默认在写入受限沙盒中运行；首次使用 shell、安装依赖或请求非沙盒运行时会提示审批。",
        )}
      </CardDescription>
      {s.file_access?.mode === "full" && on ? (
        <p className="text-sm text-muted-foreground">{t("在全盘访问下，命令沙盒只在具体的子文件夹内运行，绝不直接在磁盘根目录运行。")}</p>
      ) : null}
      {!s.agent_enabled ? (
        <div className="flex flex-wrap items-center gap-2 text-sm">
          <span>{t("还没有创建 Velk 令牌。请先在“连接”页创建。")}</span>
          <Button size="xs" variant="outline" onClick={onOpenConnection}>
            {t("打开连接页")}
          </Button>
        </div>
      ) : on && !s.exec_available ? (
        <p className="text-sm text-[var(--warning-foreground)]">{t("请授权一个可读写的项目文件夹")}</p>
      ) : null}
      {unsupported ? (
        <Notice title={paused ? t("系统沙盒不可用——命令执行已暂停") : t("系统沙盒不可用")} tone="warning">
          <p>
            {paused
              ? t("修复系统沙盒后点击 {0}，或重启应用以自动恢复。如果不再需要，请关闭上面的开关。", `"${t("重新检查")}"`)
              : t("系统写入受限沙盒目前无法启动，因此无法启用命令执行。")}
          </p>
          <p>{platformHint}</p>
          <Button size="xs" variant="outline" className="w-fit" disabled={busy} onClick={() => void recheck()}>
            {t("重新检查")}
          </Button>
        </Notice>
      ) : null}
      {on && sessions.length > 0 ? (
        <div className="flex flex-col gap-2" data-testid="exec-sessions">
          <div className="flex flex-wrap items-center justify-between gap-2">
            <p className="text-sm font-medium">{t("{0} 个会话授权生效中（按 Velk 令牌隔离）", sessions.length)}</p>
            <Button
              size="xs"
              variant="outline"
              disabled={busy}
              onClick={() => void bridge.run("正在撤销会话审批", "revoke_exec_sessions", {}, t("会话命令审批已撤销"))}
            >
              {t("撤销会话审批")}
            </Button>
          </div>
          <ul className="flex flex-col gap-1 text-sm">
            {sessions.slice((page - 1) * SESSIONS_PER_PAGE, page * SESSIONS_PER_PAGE).map((x, i) => (
              <li key={`${x.token_id}-${x.workspace_path}-${i}`} className={cn("break-all", x.expired && "opacity-50")}>
                {x.token_label} · {x.workspace_path}
                {x.expired ? ` · ${t("已过期")}` : ""}
              </li>
            ))}
          </ul>
          {pages > 1 ? (
            <div className="flex items-center gap-2 text-xs">
              <Button size="xs" variant="ghost" disabled={page <= 1} onClick={() => setSessionPage(page - 1)}>
                {t("上一页")}
              </Button>
              <span>{t("第 {0}/{1} 页", page, pages)}</span>
              <Button size="xs" variant="ghost" disabled={page >= pages} onClick={() => setSessionPage(page + 1)}>
                {t("下一页")}
              </Button>
            </div>
          ) : null}
        </div>
      ) : null}
      {on ? (
        <div id="auto-exec-section" tabIndex={-1} className="flex flex-col gap-3 rounded-lg border border-border p-4 outline-none">
          <div className="flex flex-wrap items-center gap-3">
            <Switch
              id="auto-exec-switch"
              checked={grants.length > 0}
              disabled={busy || (grants.length === 0 && (!s.exec_available || eligible.length === 0))}
              onCheckedChange={(v) => (v ? setGrantOpen(true) : onOpenGrants(grants.map((g) => g.grant_id)))}
              aria-label={t("允许 Velk 自动执行")}
            />
            <label htmlFor="auto-exec-switch" className="text-sm font-medium">
              {t("允许 Velk 自动执行")}
            </label>
            <Badge variant="warning">{t("无需审批")}</Badge>
          </div>
          <p className="text-sm text-muted-foreground">
            {t("允许所选 Velk 令牌在限定时间内按级别自动运行命令，无需逐条确认（到期自动撤销）。")}
          </p>
          {grants.length === 0 && !s.exec_available ? (
            <p className="text-sm text-[var(--warning-foreground)]">
              {t("“文件权限”中目前没有同时具有读取和写入权限的文件夹。请先在上方启用搜索、读取和写入权限。")}
            </p>
          ) : grants.length === 0 && eligible.length === 0 ? (
            <Notice title={t("还没有 Velk 令牌启用命令权限")} tone="warning">
              <p>{t("打开“连接”页，编辑你的 Velk 令牌，勾选“命令执行”并保存，然后回到这里启用。")}</p>
              <Button size="xs" variant="outline" className="w-fit" onClick={onOpenConnection}>
                {t("打开连接页")}
              </Button>
            </Notice>
          ) : null}
          <ul className="flex flex-col gap-2" data-testid="grant-list">
            {grants.map((g) => (
              <li key={g.grant_id} className="flex flex-wrap items-center gap-2 text-sm">
                <span className="min-w-0 flex-1 truncate">{g.token_label}</span>
                <Badge variant={g.tier === "full" ? "danger" : "secondary"}>{g.tier === "full" ? t("完全访问") : t("沙盒自动")}</Badge>
                <span className="text-xs text-muted-foreground">{t("剩余 {0}", formatRemaining(g.expires_at_ms - now, t))}</span>
                {(g.running_jobs ?? 0) > 0 ? <RunningCommands bridge={bridge} grant={g} now={now} /> : null}
                <Button size="xs" variant="outline" disabled={busy} onClick={() => void revokeOne(g)}>
                  {t("撤销")}
                </Button>
              </li>
            ))}
          </ul>
          {grants.length > 0 && eligible.some((tk) => !grants.some((g) => g.token_id === tk.id)) ? (
            <Button size="xs" variant="outline" className="w-fit" disabled={busy} onClick={() => setGrantOpen(true)}>
              {t("+ 添加另一个 Velk")}
            </Button>
          ) : null}
        </div>
      ) : null}
      <TimedGrantDialog bridge={bridge} open={grantOpen} onOpenChange={setGrantOpen} />
    </Card>
  );
}

function elapsed(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const two = (n: number) => String(n).padStart(2, "0");
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  return h > 0 ? `${two(h)}:${two(m)}:${two(total % 60)}` : `${two(m)}:${two(total % 60)}`;
}

function RunningCommands({ bridge, grant, now }: { bridge: Bridge; grant: TimedGrant; now: number }) {
  const { t } = useTexts();
  const [open, setOpen] = useState(false);
  const closeTimer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const items =
    grant.running_job_items && grant.running_job_items.length > 0
      ? grant.running_job_items
      : grant.running_preview
        ? [{ job_id: "", command: grant.running_preview, workspace_path: "", started_at_ms: 0 }]
        : [];
  const hover = (inside: boolean) => {
    clearTimeout(closeTimer.current);
    if (inside) setOpen(true);
    else closeTimer.current = setTimeout(() => setOpen(false), 180);
  };
  useEffect(() => () => clearTimeout(closeTimer.current), []);
  return (
    <Popover.Root open={open} onOpenChange={setOpen}>
      <Popover.Trigger asChild>
        <Button size="xs" variant="ghost" onPointerEnter={() => hover(true)} onPointerLeave={() => hover(false)}>
          {t("{0} 条命令运行中", grant.running_jobs)}
        </Button>
      </Popover.Trigger>
      <Popover.Portal>
        <Popover.Content
          onPointerEnter={() => hover(true)}
          onPointerLeave={() => hover(false)}
          className="z-50 flex w-96 max-w-[calc(100vw-32px)] flex-col gap-2 rounded-lg border border-border bg-popover p-3 text-sm text-popover-foreground"
        >
          <div className="flex items-center justify-between gap-2">
            <p className="font-medium">{t("运行中的命令")}</p>
            <Button
              size="xs"
              variant="danger"
              disabled={Boolean(bridge.busy)}
              onClick={async () => {
                const r = await bridge.run("正在中止命令", "abort_running_exec_jobs", { tokenId: grant.token_id ?? "" });
                if (r.ok) {
                  toast.success(t("已中止 {0} 条运行中的命令", r.data));
                  setOpen(false);
                }
              }}
            >
              {t("全部中止（{0}）", items.length)}
            </Button>
          </div>
          {items.map((item, i) => (
            <div key={item.job_id || i} className="flex flex-col gap-1 border-t border-border pt-2">
              <code className="whitespace-pre-wrap break-all text-xs">{item.command}</code>
              <div className="flex flex-wrap items-center gap-2 text-xs text-muted-foreground">
                <Button
                  size="icon-xs"
                  variant="ghost"
                  aria-label={t("复制命令")}
                  onClick={async () => {
                    if (await writeClipboard(item.command)) toast.success(t("命令已复制"));
                    else toast.error(t("复制失败，请手动选择复制。"));
                  }}
                >
                  <Copy aria-hidden />
                </Button>
                {item.job_id ? (
                  <Button
                    size="xs"
                    variant="outline"
                    onClick={async () => {
                      const r = await bridge.run("正在中止命令", "abort_exec_job", { jobId: item.job_id });
                      if (r.ok && r.data) toast.success(t("已中止运行中的命令"));
                    }}
                  >
                    {t("中止")}
                  </Button>
                ) : null}
                {item.workspace_path ? <span className="break-all">{item.workspace_path}</span> : null}
                {item.started_at_ms ? <span>{t("已运行 {0}", elapsed(now - item.started_at_ms))}</span> : null}
              </div>
            </div>
          ))}
        </Popover.Content>
      </Popover.Portal>
    </Popover.Root>
  );
}

type DurationChoice = "900" | "1800" | "3600" | "hours" | "days";

// The seconds of a duration choice; 0 when a custom value is out of range.
export function grantDuration(choice: DurationChoice, hours: string, days: string, tier: "sandbox" | "full"): number {
  if (choice === "hours") return /^\d+$/.test(hours) && +hours >= 1 && +hours <= 24 ? +hours * 3600 : 0;
  if (choice === "days") return tier !== "full" && /^\d+$/.test(days) && +days >= 1 && +days <= 7 ? +days * 86400 : 0;
  return Number(choice);
}

export function grantWaitSeconds(tier: "sandbox" | "full", seconds: number): number {
  if (tier === "full" || seconds > 86400) return 5;
  return seconds > 3600 ? 3 : 0;
}

// The number to type before a long grant, or undefined when none is asked.
export function grantTypedConfirmation(tier: "sandbox" | "full", seconds: number): string | undefined {
  if (tier === "full" && seconds > 14400) return String(Math.round(seconds / 3600));
  if (tier === "sandbox" && seconds > 86400) return String(Math.round(seconds / 86400));
  return undefined;
}

function TimedGrantDialog({ bridge, open, onOpenChange }: { bridge: Bridge; open: boolean; onOpenChange: (o: boolean) => void }) {
  const { t } = useTexts();
  const s = bridge.snapshot!;
  const eligible = eligibleTokens(s.agent_tokens);
  const grants = s.timed_grants ?? [];
  const granted = (id: string) => grants.find((g) => g.token_id === id);
  const [tier, setTier] = useState<"sandbox" | "full">("sandbox");
  const [choice, setChoice] = useState<DurationChoice>("1800");
  const [hours, setHours] = useState("2");
  const [days, setDays] = useState("3");
  const [selected, setSelected] = useState<string[]>([]);
  const [ack, setAck] = useState(false);
  const [typed, setTyped] = useState("");
  const [wait, setWait] = useState(0);
  const [sending, setSending] = useState(false);
  const seconds = grantDuration(choice, hours, days, tier);
  const typedNeeded = grantTypedConfirmation(tier, seconds);
  const eligibleKey = eligible.map((e) => e.id).join(",");

  useEffect(() => {
    if (!open) return;
    setTier("sandbox");
    setChoice("1800");
    setHours("2");
    setDays("3");
    const first = eligible.find((e) => !granted(e.id)) ?? eligible[0];
    setSelected(first ? [first.id] : []);
    // Opening only.
  }, [open]);
  useEffect(() => {
    setSelected((cur) => cur.filter((id) => eligible.some((e) => e.id === id)));
  }, [eligibleKey]);
  const restartKey = `${open}|${selected.join(",")}|${tier}|${choice}|${hours}|${days}`;
  useEffect(() => {
    setAck(false);
    setTyped("");
    const w = grantWaitSeconds(tier, seconds);
    setWait(w);
    if (w === 0) return;
    const timer = setInterval(() => setWait((x) => (x <= 1 ? (clearInterval(timer), 0) : x - 1)), 1000);
    return () => clearInterval(timer);
  }, [restartKey]);

  const chooseTier = (next: "sandbox" | "full") => {
    setTier(next);
    if (next === "full") {
      if (choice === "days") setChoice("1800");
      if (selected.length > 1) setSelected([]);
    }
  };
  const toggle = (id: string, on: boolean) =>
    setSelected((cur) => (tier === "full" ? (on ? [id] : []) : on ? [...new Set([...cur, id])] : cur.filter((x) => x !== id)));

  const canConfirm =
    seconds > 0 && selected.length > 0 && ack && (typedNeeded === undefined || typed.trim() === typedNeeded) && wait === 0 && !sending;
  const submit = async () => {
    if (!canConfirm) return;
    setSending(true);
    try {
      const r = await bridge.run(
        "正在启用定时自动批准",
        "grant_timed_auto_approve_batch",
        { tokenIds: selected, tier, durationSec: seconds },
        selected.length > 1 ? t("已为 {0} 个 Velk 启用定时自动批准", selected.length) : t("已启用定时自动批准"),
      );
      if (r.ok) onOpenChange(false);
    } finally {
      setSending(false);
    }
  };

  const rows =
    tier === "sandbox"
      ? [
          ["保持在写入受限沙盒内", "写入仍限定在授权的项目文件夹和临时目录；非沙盒或敏感路径的请求仍会提示"],
          ["开发工具与只读诊断", "自动批准沙盒内的脚本、软件包安装和只读诊断（事件日志、驱动、服务）；高风险更改仍会提示"],
          ["网络请求与高风险检查", "常规的软件包下载和网络请求在沙盒内运行，远程下载并执行的链条仍会提示"],
        ]
      : [
          ["离开写入受限沙盒", "命令可能离开项目文件夹，修改或删除系统账户可写的任何文件"],
          ["高风险命令与系统更改", "无需逐条确认即可运行 shell 脚本、修改系统配置/服务、强制删除文件或推送代码"],
          ["网络访问与读取本机文件", "命令可以访问外部网络、下载并运行远程脚本，并读取系统账户可访问的任何本机文件"],
        ];
  const alreadyGranted = selected.filter((id) => granted(id)).length;
  const allUngrantedSelected = eligible.filter((e) => !granted(e.id)).every((e) => selected.includes(e.id));

  return (
    <Dialog open={open} onOpenChange={(o) => !sending && onOpenChange(o)}>
      {open ? (
        <DialogContent data-testid="timed-grant-dialog" closeLabel={t("关闭|action")}>
          <DialogHeader>
            <DialogTitle>{tier === "full" ? t("启用完全自动批准？") : t("启用沙盒定时自动批准？")}</DialogTitle>
            <DialogDescription>
              {tier === "full"
                ? t("所选 Velk 令牌将在所选时长内直接运行高风险和非沙盒命令。")
                : selected.length > 1
                  ? t("所选的 {0} 个 Velk 令牌将在所选时长内自动批准沙盒内的低、中风险命令。高风险和非沙盒命令仍需手动审批。", selected.length)
                  : t("所选 Velk 令牌将在所选时长内自动批准沙盒内的低、中风险命令。高风险和非沙盒命令仍需手动审批。")}
            </DialogDescription>
          </DialogHeader>
          <div className="flex flex-col gap-1">
            <p className="text-sm font-medium">{t("Velk 令牌")}</p>
            {eligible.length === 0 ? (
              <p className="text-sm text-muted-foreground">{t("没有启用了命令执行权限的 Velk 令牌")}</p>
            ) : eligible.length === 1 ? (
              <NativeSelect value={selected[0] ?? ""} onChange={(e) => setSelected(e.target.value ? [e.target.value] : [])}>
                <option value="">{t("选择一个 Velk")}</option>
                {eligible.map((e) => (
                  <option key={e.id} value={e.id}>
                    {tokenDisplayLabel(e)} ({e.token_hint})
                  </option>
                ))}
              </NativeSelect>
            ) : (
              <div className="flex flex-col gap-1.5">
                {eligible.map((e) => {
                  const g = granted(e.id);
                  return (
                    <label key={e.id} className="flex items-center gap-2 text-sm">
                      {tier === "full" ? (
                        <input type="radio" name="grant-token" checked={selected.includes(e.id)} onChange={() => toggle(e.id, true)} />
                      ) : (
                        <Checkbox checked={selected.includes(e.id)} onCheckedChange={(on) => toggle(e.id, on === true)} />
                      )}
                      <span className="min-w-0 flex-1 truncate">
                        {tokenDisplayLabel(e)} ({e.token_hint})
                      </span>
                      {g ? <Badge variant={g.tier === "full" ? "danger" : "secondary"}>{g.tier === "full" ? t("完全访问") : t("沙盒自动")}</Badge> : null}
                    </label>
                  );
                })}
                <div className="flex items-center gap-2 text-xs text-muted-foreground">
                  <span>{t("已选 {0}/{1}", selected.length, eligible.length)}</span>
                  {tier === "sandbox" ? (
                    <Button
                      size="xs"
                      variant="ghost"
                      onClick={() =>
                        setSelected(
                          !allUngrantedSelected
                            ? [...new Set([...selected, ...eligible.filter((e) => !granted(e.id)).map((e) => e.id)])]
                            : selected.length < eligible.length
                              ? eligible.map((e) => e.id)
                              : [],
                        )
                      }
                    >
                      {!allUngrantedSelected ? t("选择未授权的") : selected.length < eligible.length ? t("全选") : t("清除")}
                    </Button>
                  ) : (
                    <span>{selected.length === 0 ? t("请为完全自动批准选择一个 Velk。") : t("完全自动批准一次只能为一个 Velk 令牌启用。")}</span>
                  )}
                </div>
              </div>
            )}
            {alreadyGranted > 0 ? (
              <p className="text-xs text-[var(--warning-foreground)]">{t("所选的 {0} 个 Velk 已有生效的授权，将被更新。", alreadyGranted)}</p>
            ) : null}
          </div>
          <div className="flex flex-col gap-1">
            <p className="text-sm font-medium">{t("自动执行级别")}</p>
            <div className="flex gap-2">
              <Button size="sm" variant={tier === "sandbox" ? "default" : "outline"} onClick={() => chooseTier("sandbox")}>
                {t("沙盒自动")}
              </Button>
              <Button size="sm" variant={tier === "full" ? "danger" : "outline"} onClick={() => chooseTier("full")}>
                {t("完全访问")}
              </Button>
            </div>
          </div>
          <ul className="flex flex-col gap-1.5 text-xs">
            {rows.map(([title, body]) => (
              <li key={title}>
                <span className="font-medium">{t(title)}</span>
                <span className="text-muted-foreground">：{t(body)}</span>
              </li>
            ))}
          </ul>
          <div className="flex flex-col gap-2">
            <p className="text-sm font-medium">{t("时长")}</p>
            <RadioGroup value={choice} onValueChange={(v) => setChoice(v as DurationChoice)} className="flex-row flex-wrap gap-3">
              <RadioItem value="900">{t("15 分钟")}</RadioItem>
              <RadioItem value="1800">{t("30 分钟")}</RadioItem>
              <RadioItem value="3600">{t("60 分钟")}</RadioItem>
              <RadioItem value="hours">{t("自定义小时")}</RadioItem>
              {tier !== "full" ? <RadioItem value="days">{t("自定义天数")}</RadioItem> : null}
            </RadioGroup>
            {choice === "hours" ? (
              <label className="flex items-center gap-2 text-sm">
                <Input className="w-20" inputMode="numeric" value={hours} onChange={(e) => setHours(e.target.value)} />
                {t("小时（最多 1–24）")}
              </label>
            ) : null}
            {choice === "days" ? (
              <label className="flex items-center gap-2 text-sm">
                <Input className="w-20" inputMode="numeric" value={days} onChange={(e) => setDays(e.target.value)} />
                {t("天（最多 1–7）")}
              </label>
            ) : null}
            {seconds === 0 ? <p className="text-xs text-[var(--status-error)]">{t("请输入允许范围内的整数。")}</p> : null}
          </div>
          {typedNeeded ? (
            <label className="flex flex-col gap-1 text-sm">
              {tier === "full"
                ? `${t("超过 4 小时的完全自动批准需要确认：请输入 ")}"${typedNeeded}"`
                : `${t("超过 24 小时的沙盒自动批准需要确认：请输入 ")}"${typedNeeded}"`}
              <Input value={typed} placeholder={t("输入 {0}", typedNeeded)} onChange={(e) => setTyped(e.target.value)} />
            </label>
          ) : null}
          <label className="flex items-start gap-2 text-sm">
            <Checkbox checked={ack} onCheckedChange={(v) => setAck(v === true)} data-testid="grant-ack" />
            <span>{tier === "sandbox" ? t("我了解沙盒自动批准的范围并确认") : <FullAck t={t} />}</span>
          </label>
          <DialogFooter>
            <Button variant="outline" disabled={sending} onClick={() => onOpenChange(false)}>
              {t("取消")}
            </Button>
            <Button variant={tier === "full" ? "danger" : "warning"} disabled={!canConfirm} onClick={() => void submit()} data-testid="grant-confirm">
              {wait > 0 ? t("确认（{0} 秒）", wait) : t("启用")}
            </Button>
          </DialogFooter>
        </DialogContent>
      ) : null}
    </Dialog>
  );
}

function FullAck({ t }: { t: Translate }) {
  const text = t("我完全了解{0}并接受所有后果");
  const at = text.indexOf("{0}");
  return (
    <>
      {text.slice(0, at)}
      <Tooltip
        content={t(
          "风险与免责声明：这会带来严重风险，包括敏感数据丢失/泄露和提示词注入滥用。强烈不建议长时间无人值守地自动批准；授权只保存在内存中，可随时撤销，你需要为所有后果承担全部责任。",
        )}
      >
        <span className="underline">{t("风险与免责声明")}</span>
      </Tooltip>
      {text.slice(at + 3)}
    </>
  );
}

