import { useEffect, useRef, useState } from "react";
import { toast } from "sonner";
import { Copy, Laptop, Pencil, RefreshCw, Smartphone, Trash2 } from "lucide-react";
import { Badge } from "../components/ui/badge";
import { Button } from "../components/ui/button";
import { Card, CardDescription, CardHeader, CardTitle } from "../components/ui/card";
import { CodeBlock } from "../components/ui/code-block";
import { Switch } from "../components/ui/switch";
import { Dialog, DialogContent, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../components/ui/dialog";
import { Input, Label } from "../components/ui/input";
import { NativeSelect, RadioGroup, RadioItem } from "../components/ui/select";
import { Notice } from "../components/notice";
import { cn } from "../lib/utils";
import { useTexts } from "../lib/i18n";
import { formatTime } from "../lib/format";
import { useCopied, useNow } from "../lib/use-copied";
import { writeClipboard } from "../lib/clipboard";
import { OPEN_URL, type Bridge, type RemoteApprovalDevice } from "../lib/use-bridge";
import type { Confirm } from "../shell/confirm";
import { approvalAddress } from "./overview";

const MODES = [
  ["remote_preferred", "优先远程（推荐）", "有远程浏览器在线时不弹出本机窗口（已打开时仍可见）；离线时回到本机。"],
  ["remote_only", "仅远程网页", "仅远程网页——从不在本机弹出，并停用本机批准按钮（没有远程设备批准时会过期）。"],
  ["both", "本机和远程", "同时触发本机弹窗和远程提醒；以先做出的决定为准。"],
] as const;

export function looksLikePhone(d: Pick<RemoteApprovalDevice, "platform" | "label">): boolean {
  return /iphone|ipad|android|ios|phone|mobile/i.test(`${d.platform ?? ""} ${d.label}`);
}

export function pinProblem(pin: string, again: string): "short" | "mismatch" | undefined {
  if (pin.trim().length < 4) return "short";
  return pin !== again ? "mismatch" : undefined;
}

export function RemoteApprovalCard({ bridge, confirm, onOpenConnection }: { bridge: Bridge; confirm: Confirm; onOpenConnection?: () => void }) {
  const { t, language } = useTexts();
  const s = bridge.snapshot!;
  const ra = s.remote_approval;
  const busy = Boolean(bridge.busy);
  const execOn = Boolean(s.exec_enabled);
  const [pinOpen, setPinOpen] = useState(false);
  const [pin, setPin] = useState(["", ""]);
  const [editing, setEditing] = useState<{ device: RemoteApprovalDevice; note: string; icon: string } | undefined>();
  const [refreshing, setRefreshing] = useState(false);
  const [copied, markCopied] = useCopied();
  if (!ra) return null;
  const mode = ra.mode ?? "remote_preferred";
  const address = approvalAddress(s);
  const kind = s.desktop?.provider?.kind;
  const devices = ra.devices ?? [];

  const setConfig = (enabled: boolean, nextMode: string) =>
    bridge.run(
      "正在更新远程审批设置",
      "set_remote_approval_config",
      { enabled, mode: nextMode },
      enabled ? t("远程审批设置已更新") : t("远程审批已停用"),
    );

  const savePin = async () => {
    const problem = pinProblem(pin[0], pin[1]);
    if (problem === "short") return void toast.error(t("高风险确认密码至少需要 4 个字符。"));
    if (problem === "mismatch") return void toast.error(t("两次输入的密码不一致。"));
    const r = await bridge.run("正在保存高风险确认密码", "set_remote_approval_pin", { pin: pin[0] }, t("远程高风险确认密码已保存"));
    if (r.ok) {
      setPin(["", ""]);
      setPinOpen(false);
    }
  };

  const copyAddress = async () => {
    if (!address) return;
    if (await writeClipboard(address)) {
      toast.success(t("远程审批地址已复制"));
      markCopied();
    } else toast.error(t("复制失败，请手动选择复制。"));
  };

  return (
    <Card id="remote-approval-card" tabIndex={-1} className="outline-none" data-testid="remote-approval-card">
      <CardHeader>
        <CardTitle>{t("跨设备")}</CardTitle>
      </CardHeader>
      <div className="flex flex-wrap items-center gap-3">
        <Switch
          id="remote-approval-switch"
          checked={Boolean(ra.enabled)}
          disabled={busy || !execOn}
          onCheckedChange={(on) => void setConfig(on, mode)}
          aria-label={t("远程审批")}
        />
        <label htmlFor="remote-approval-switch" className="text-sm font-medium">
          {t("远程审批")}
        </label>
      </div>
      <CardDescription>{t("可选。开启后，也可以在其他设备的浏览器中通过审批网页控制台批准等待中的命令；不开启时，在这个窗口中审批。不允许远程扩大授权文件夹。")}</CardDescription>
      {!execOn ? <p className="text-sm text-[var(--warning-foreground)]">{t("请先打开上面的“允许 Velk 运行本机命令”，再启用远程审批。")}</p> : null}
      {execOn && ra.enabled ? (
        <>
          {s.profile !== "development" && kind !== "tailscale_serve" && !ra.has_pin ? (
            <Notice title={t("公网暴露下未设置高风险确认密码")} tone="warning">
              <p>
                {t(
                  "你的隧道可通过 HTTPS 公网访问，/approval 配对页面因此在公网上可访问。强烈建议设置独立的高风险 PIN，或切换到 Tailscale Serve（仅 Tailnet）。",
                )}
              </p>
              <div className="flex gap-2">
                <Button size="xs" variant="outline" onClick={() => setPinOpen(true)}>
                  {t("设置 PIN")}
                </Button>
                {onOpenConnection ? (
                  <Button size="xs" variant="outline" onClick={onOpenConnection}>
                    {t("切换到 Serve")}
                  </Button>
                ) : null}
              </div>
            </Notice>
          ) : null}
          <div className="flex flex-col gap-2">
            <p className="text-sm font-medium">{t("审批通知模式")}</p>
            <RadioGroup value={mode} onValueChange={(v) => void setConfig(true, v)} aria-label={t("审批通知模式")}>
              {MODES.map(([value, label]) => (
                <RadioItem key={value} value={value} disabled={busy}>
                  {t(label)}
                </RadioItem>
              ))}
            </RadioGroup>
            <p className="text-xs text-muted-foreground">{t(MODES.find(([v]) => v === mode)![2])}</p>
          </div>
          <div className="flex flex-wrap items-center justify-between gap-2 rounded-md border border-border p-3">
            <div>
              <p className="text-sm font-medium">{t("高风险确认密码")}</p>
              <p className="text-xs text-muted-foreground">{t("为远程审批高风险操作或启用完全自动批准单独加一道密码锁")}</p>
            </div>
            <div className="flex gap-2">
              {ra.has_pin ? (
                <Button
                  size="sm"
                  variant="ghost"
                  disabled={busy}
                  onClick={() =>
                    confirm({
                      title: t("移除远程高风险确认密码？"),
                      description: t("移除后，已配对的远程浏览器在审批高风险命令或启用完全自动批准时将不再要求输入密码。"),
                      action: t("移除"),
                      variant: "danger",
                      execute: async () =>
                        (await bridge.run("正在移除高风险确认密码", "clear_remote_approval_pin", {}, t("远程高风险确认密码已移除"))).ok,
                    })
                  }
                >
                  {t("移除")}
                </Button>
              ) : null}
              <Button size="sm" variant="outline" disabled={busy} onClick={() => (setPin(["", ""]), setPinOpen(true))}>
                {ra.has_pin ? t("修改密码") : t("设置密码")}
              </Button>
            </div>
          </div>
          <div className="flex flex-col gap-2">
            <div className="flex flex-wrap items-center gap-2">
              <p className="text-sm font-medium">{t("我的远程审批地址")}</p>
              <Badge variant="outline">
                {s.profile === "development" ? t("本地开发预览") : kind === "tailscale_serve" ? t("仅 Tailnet 私有") : t("公网 HTTPS")}
              </Badge>
            </div>
            {address ? (
              <div className="flex flex-wrap items-center gap-2">
                <Button
                  variant="link"
                  className="h-auto min-w-0 flex-1 justify-start break-all p-0 font-mono text-xs"
                  onClick={() =>
                    void bridge.call(OPEN_URL, { url: address }).catch(() =>
                      toast.error(t("无法自动打开浏览器。请复制地址后手动打开。")),
                    )
                  }
                >
                  {address}
                </Button>
                <Button size="sm" variant="outline" aria-label={t("复制远程审批地址")} onClick={() => void copyAddress()}>
                  <Copy aria-hidden />
                  {copied ? t("已复制") : t("复制")}
                </Button>
              </div>
            ) : (
              <p className="text-sm text-muted-foreground">{t("启动连接后才会显示远程审批地址。")}</p>
            )}
          </div>
          <div className="flex flex-col gap-2">
            <div className="flex flex-wrap items-center justify-between gap-2">
              <p className="text-sm font-medium">{t("我的远程设备（{0}）", devices.length)}</p>
              <div className="flex gap-2">
                <Button
                  size="icon-sm"
                  variant="ghost"
                  aria-label={t("刷新设备列表")}
                  onClick={async () => {
                    setRefreshing(true);
                    await bridge.refresh();
                    setTimeout(() => setRefreshing(false), 300);
                  }}
                >
                  <RefreshCw className={cn(refreshing && "animate-spin")} aria-hidden />
                </Button>
                {devices.length > 0 ? (
                  <Button
                    size="sm"
                    variant="ghost"
                    disabled={busy}
                    onClick={() =>
                      confirm({
                        title: t("解绑所有远程审批设备？"),
                        description: t("所有已绑定的远程浏览器会立即失去访问权限，需要重新配对。"),
                        action: t("全部解绑"),
                        variant: "danger",
                        execute: async () =>
                          (await bridge.run("正在解绑所有设备", "revoke_all_remote_approval_devices", {}, t("所有远程审批设备已解绑"))).ok,
                      })
                    }
                  >
                    {t("全部解绑")}
                  </Button>
                ) : null}
                <PairingButton bridge={bridge} address={address} />
              </div>
            </div>
            {devices.length === 0 ? (
              <p className="text-sm text-muted-foreground">
                {t("还没有配对远程审批设备。点击上方的“添加设备”，在手机或另一台电脑上打开审批地址并输入配对码。")}
              </p>
            ) : (
              <ul className="flex flex-col gap-2" data-testid="device-list">
                {devices.map((d) => {
                  const phone = d.icon ? d.icon === "phone" : looksLikePhone(d);
                  const Icon = phone ? Smartphone : Laptop;
                  return (
                    <li key={d.id} className="flex flex-wrap items-center gap-2 rounded-md border border-border p-2 text-sm">
                      <Icon className="size-4" aria-hidden />
                      <span className="font-medium">{d.label}</span>
                      <Badge variant={d.online ? "secondary" : "outline"}>{d.online ? t("在线") : t("离线")}</Badge>
                      {d.note ? <span className="text-muted-foreground">{d.note}</span> : null}
                      {(d.platform ?? "")
                        .split("·")
                        .map((p) => p.trim())
                        .filter(Boolean)
                        .map((p) => (
                          <Badge key={p} variant="status">
                            {p}
                          </Badge>
                        ))}
                      <span className="text-xs text-muted-foreground">
                        {d.last_seen_at ? t("最近活动：{0}", formatTime(d.last_seen_at, language)) : t("绑定时间：{0}", formatTime(d.created_at, language))}
                      </span>
                      <span className="ml-auto flex gap-1">
                        <Button
                          size="icon-sm"
                          variant="ghost"
                          aria-label={t("编辑设备 {0}", d.label)}
                          onClick={() => setEditing({ device: d, note: d.note ?? "", icon: phone ? "phone" : "computer" })}
                        >
                          <Pencil aria-hidden />
                        </Button>
                        <Button
                          size="icon-sm"
                          variant="ghost"
                          aria-label={t("解绑设备 {0}", d.label)}
                          disabled={busy}
                          onClick={() =>
                            void bridge.run("正在解绑远程审批设备", "revoke_remote_approval_device", { deviceId: d.id }, t("远程审批设备已解绑"))
                          }
                        >
                          <Trash2 aria-hidden />
                        </Button>
                      </span>
                    </li>
                  );
                })}
              </ul>
            )}
          </div>
        </>
      ) : null}
      <Dialog open={pinOpen} onOpenChange={setPinOpen}>
        {pinOpen ? (
          <DialogContent closeLabel={t("关闭|action")} data-testid="pin-dialog">
            <DialogHeader>
              <DialogTitle>{ra.has_pin ? t("修改高风险确认密码") : t("设置高风险确认密码")}</DialogTitle>
              <DialogDescription>
                {t("远程审批高风险命令或启用完全自动批准时需要输入（4–32 个字符；拒绝和紧急停止不需要密码）。")}
              </DialogDescription>
            </DialogHeader>
            <Input type="password" maxLength={32} aria-label={t("新密码（4–32 个字符）")} placeholder={t("新密码（4–32 个字符）")} value={pin[0]} onChange={(e) => setPin([e.target.value, pin[1]])} />
            <Input type="password" maxLength={32} aria-label={t("确认密码")} placeholder={t("确认密码")} value={pin[1]} onChange={(e) => setPin([pin[0], e.target.value])} />
            <DialogFooter>
              <Button variant="outline" onClick={() => setPinOpen(false)}>
                {t("取消")}
              </Button>
              <Button disabled={busy || pin[0].trim().length < 4} onClick={() => void savePin()}>
                {t("保存密码")}
              </Button>
            </DialogFooter>
          </DialogContent>
        ) : null}
      </Dialog>
      <Dialog open={editing !== undefined} onOpenChange={(o) => !o && setEditing(undefined)}>
        {editing ? (
          <DialogContent closeLabel={t("关闭|action")}>
            <DialogHeader>
              <DialogTitle>{t("编辑设备")}</DialogTitle>
              <DialogDescription>{t("自定义这个远程审批设备的显示图标和本地备注。远程浏览器无法覆盖它们。")}</DialogDescription>
            </DialogHeader>
            <Label>{t("设备类型")}</Label>
            <NativeSelect value={editing.icon} onChange={(e) => setEditing({ ...editing, icon: e.target.value })}>
              <option value="phone">{t("手机")}</option>
              <option value="computer">{t("电脑")}</option>
            </NativeSelect>
            <Label>{t("设备备注")}</Label>
            <Input maxLength={32} placeholder={t("例如：个人手机 / 办公笔记本")} value={editing.note} onChange={(e) => setEditing({ ...editing, note: e.target.value })} />
            <DialogFooter>
              <Button variant="outline" onClick={() => setEditing(undefined)}>
                {t("取消")}
              </Button>
              <Button
                disabled={busy}
                onClick={async () => {
                  const r = await bridge.run(
                    "正在保存设备信息",
                    "update_remote_approval_device_note",
                    { deviceId: editing.device.id, note: editing.note.trim(), icon: editing.icon },
                    t("审批设备信息已保存"),
                  );
                  if (r.ok) setEditing(undefined);
                }}
              >
                {t("保存")}
              </Button>
            </DialogFooter>
          </DialogContent>
        ) : null}
      </Dialog>
    </Card>
  );
}

function PairingButton({ bridge, address }: { bridge: Bridge; address: string | undefined }) {
  const { t } = useTexts();
  const s = bridge.snapshot!;
  const devices = s.remote_approval?.devices?.length ?? 0;
  const [open, setOpen] = useState(false);
  const [code, setCode] = useState<{ code: string; expires_at_ms: number } | undefined>();
  const [generating, setGenerating] = useState(false);
  const cancelled = useRef(false);
  const pairedAtOpen = useRef(0);
  const now = useNow(open || Boolean(s.remote_approval?.pending_pairing));
  const expired = code !== undefined && now >= code.expires_at_ms;

  const request = async () => {
    setGenerating(true);
    cancelled.current = false;
    const r = await bridge.run("正在生成一次性配对码", "create_remote_pairing_code", { label: "" });
    setGenerating(false);
    if (r.ok) setCode({ code: r.data.code, expires_at_ms: r.data.expires_at_ms });
    else setOpen(false);
  };
  useEffect(() => {
    if (expired && !cancelled.current) {
      cancelled.current = true;
      void bridge.run("正在取消配对码", "cancel_remote_pairing_code", {}, undefined, false);
    }
  }, [expired, bridge]);
  useEffect(() => {
    if (open && devices > pairedAtOpen.current) {
      setOpen(false);
      setCode(undefined);
      toast.success(t("新的审批设备已配对"));
    }
  }, [open, devices, t]);

  const close = () => {
    const had = code !== undefined || Boolean(s.remote_approval?.pending_pairing);
    setOpen(false);
    setCode(undefined);
    if (had) void bridge.run("正在取消配对码", "cancel_remote_pairing_code", {}, undefined, false);
  };
  const remaining = code ? Math.max(0, Math.ceil((code.expires_at_ms - now) / 1000)) : 0;
  const mmss = `${String(Math.floor(remaining / 60)).padStart(2, "0")}:${String(remaining % 60).padStart(2, "0")}`;
  const target = s.desktop?.device_name?.trim() || s.suggested_device_name?.trim() || "Quorvane";
  return (
    <>
      <Button
        size="sm"
        disabled={Boolean(bridge.busy)}
        data-testid="add-device"
        onClick={() => {
          pairedAtOpen.current = devices;
          setCode(undefined);
          setOpen(true);
          void request();
        }}
      >
        {t("添加设备")}
      </Button>
      <Dialog open={open} onOpenChange={(o) => !o && close()}>
        {open ? (
          <DialogContent closeLabel={t("关闭|action")} data-testid="pairing-dialog">
            <DialogHeader>
              <DialogTitle>
                {t("主机配对码")} <span className="text-sm font-normal text-muted-foreground">{t("（目标电脑：{0}）", target)}</span>
              </DialogTitle>
              <DialogDescription>{t("在任意其他设备的浏览器中打开上面的审批网页，输入这个配对码即可完成绑定。")}</DialogDescription>
            </DialogHeader>
            {address ? <CodeBlock>{address}</CodeBlock> : null}
            {code ? (
              <div className="flex flex-col items-center gap-2">
                <button
                  type="button"
                  title={t("点击复制配对码")}
                  data-testid="pairing-code"
                  className={cn("font-mono text-4xl tracking-widest", expired && "line-through opacity-60")}
                  onClick={async () => {
                    if (await writeClipboard(code.code)) toast.success(t("配对码已复制"));
                  }}
                >
                  {code.code}
                </button>
                {expired ? (
                  <div className="flex items-center gap-2 text-sm">
                    <span>{t("配对码已过期")}</span>
                    <Button size="xs" variant="outline" disabled={generating} onClick={() => void request()}>
                      {t("刷新")}
                    </Button>
                  </div>
                ) : (
                  <span className="text-sm text-muted-foreground">{t("{0} 后过期", mmss)}</span>
                )}
              </div>
            ) : (
              <p className="text-sm text-muted-foreground">{t("正在生成配对码…")}</p>
            )}
          </DialogContent>
        ) : null}
      </Dialog>
    </>
  );
}
