import { useEffect, useRef, useState } from "react";
import { Badge } from "../components/ui/badge";
import { Button } from "../components/ui/button";
import { Card, CardDescription, CardFooter, CardHeader, CardTitle } from "../components/ui/card";
import { Tooltip } from "../components/ui/controls";
import { Input, Label } from "../components/ui/input";
import { NativeSelect } from "../components/ui/select";
import { Notice } from "../components/notice";
import { useTexts } from "../lib/utils";
import { formatTime, providerLabel } from "../lib/format";
import { needsFunnelAccessControls, tailscaleLoginUrl } from "../lib/instructions";
import {
  FUNNEL_PORTS,
  isValidTunnelName,
  normalizeProviderForm,
  providerFingerprint,
  safeHttpsPort,
  validateProviderForm,
  type ProviderForm,
} from "../lib/provider-form";
import type { Bridge, ProviderKind } from "../lib/use-bridge";
import type { DeviceNameState } from "../lib/device-name";
import type { Confirm } from "../shell/confirm";
import { DeviceNameField, PendingRename } from "./device-name-field";
import { AgentTokensCard } from "./agent-tokens";

export interface ConnectionProps {
  bridge: Bridge;
  deviceName: DeviceNameState;
  confirm: Confirm;
  guideVisible: boolean;
  guiding: boolean;
  guideCanContinue: boolean;
  onDirtyChange: (dirty: boolean) => void;
  onStartGuide: () => void;
  onCollapseGuide: () => void;
  onOpenRemoteApproval: () => void;
}

const isFunnelPort = (p: number) => (FUNNEL_PORTS as readonly number[]).includes(p);

export default function ConnectionPage(p: ConnectionProps) {
  const { t, diagnostic, language } = useTexts();
  const { bridge, confirm } = p;
  const s = bridge.snapshot;
  const savedForm = normalizeProviderForm(s?.desktop?.provider);
  const savedPrint = providerFingerprint(savedForm);
  const [form, setForm] = useState<ProviderForm>(savedForm);
  const [custom, setCustom] = useState(savedForm.kind === "tailscale_serve" && !isFunnelPort(savedForm.https_port));
  const [portText, setPortText] = useState(String(savedForm.https_port));
  const [touched, setTouched] = useState<Record<string, boolean>>({});
  const [tunnels, setTunnels] = useState<Array<{ id: string; name: string }>>([]);
  const [newTunnel, setNewTunnel] = useState("");
  const [authorized, setAuthorized] = useState(false);
  const [bound, setBound] = useState(false);
  const [checking, setChecking] = useState(false);
  const previousSaved = useRef(savedPrint);
  const portRef = useRef<HTMLInputElement>(null);
  const tunnelRef = useRef<HTMLInputElement>(null);
  const hostRef = useRef<HTMLInputElement>(null);

  // The form follows the saved provider unless the user edited it.
  useEffect(() => {
    if (previousSaved.current === savedPrint) return;
    setForm((current) => {
      if (providerFingerprint(current) !== previousSaved.current) return current;
      setPortText(String(savedForm.https_port));
      setCustom(savedForm.kind === "tailscale_serve" && !isFunnelPort(savedForm.https_port));
      return savedForm;
    });
    previousSaved.current = savedPrint;
  }, [savedPrint]);

  const dirty = providerFingerprint(form) !== savedPrint;
  useEffect(() => p.onDirtyChange(dirty), [dirty]);
  useEffect(() => () => p.onDirtyChange(false), []);

  const dev = s?.profile === "development";
  const tailscaleKind = form.kind !== "cloudflare_named";
  const toolPresent = dev || (form.kind === "cloudflare_named" ? Boolean(s?.dependencies?.cloudflared) : Boolean(s?.dependencies?.tailscale));
  const preflight = bridge.tailscalePreflight;

  useEffect(() => {
    if (s && !dev && tailscaleKind && s.dependencies?.tailscale) void bridge.checkTailscalePreflight(false);
  }, [Boolean(s), dev, tailscaleKind, s?.dependencies?.tailscale]);

  if (!s) return null;
  const busy = Boolean(bridge.busy);
  const st = s.status ?? {};
  const desired = Boolean(s.desktop?.desired_enabled);
  const errors = validateProviderForm(form);
  const valid = Object.keys(errors).length === 0;
  const switchingText = desired ? t("切换会短暂中断连接。") : t("更改会在下次启动连接时生效。");

  const statusLine = dirty
    ? !toolPresent
      ? form.kind === "cloudflare_named"
        ? t("应用更改前，请先安装 cloudflared。")
        : t("应用更改前，请先安装并登录 Tailscale。")
      : valid
        ? switchingText
        : form.kind === "cloudflare_named"
          ? t("请输入有效的隧道和主机名后再应用更改。")
          : t("应用前请输入有效的 HTTPS 端口。")
    : !toolPresent
      ? form.kind === "cloudflare_named"
        ? t("未检测到 cloudflared。启动连接前请先安装。")
        : t("未检测到 Tailscale。请先安装并登录。")
      : "";

  const chooseKind = (kind: ProviderKind) => {
    const port = kind === "tailscale" && !isFunnelPort(form.https_port) ? 443 : form.https_port;
    const saved = s.desktop?.saved_cloudflare;
    setForm({
      kind,
      https_port: port,
      tunnel_id: form.tunnel_id.trim() || saved?.tunnel_id || "",
      hostname: form.hostname.trim() || saved?.hostname || "",
    });
    setCustom(kind === "tailscale_serve" && !isFunnelPort(port));
    setPortText(String(port));
    setBound(false);
  };

  const apply = () => {
    if (!dirty || busy || !toolPresent) return;
    if (!valid) {
      setTouched({ https_port: true, tunnel_id: true, hostname: true });
      (errors.https_port ? portRef : errors.tunnel_id ? tunnelRef : hostRef).current?.focus();
      return;
    }
    const normalized = normalizeProviderForm(form);
    const label = providerLabel(normalized.kind, t) + (normalized.kind !== "cloudflare_named" && normalized.https_port !== 443 ? ` (:${normalized.https_port})` : "");
    confirm({
      title: t("应用连接更改？"),
      description: t("连接将使用 {0}。{1} 如果公网地址改变，请在 Velk 中更新。", label, switchingText),
      action: t("应用更改"),
      execute: async () => {
        const r = await bridge.run("正在应用连接设置", "save_provider", { provider: normalized }, t("连接设置已应用"));
        if (r.ok) {
          setForm(normalized);
          setPortText(String(normalized.https_port));
          setCustom(normalized.kind === "tailscale_serve" && !isFunnelPort(normalized.https_port));
        }
        return r.ok;
      },
    });
  };

  const discard = () => {
    setForm(savedForm);
    setPortText(String(savedForm.https_port));
    setCustom(savedForm.kind === "tailscale_serve" && !isFunnelPort(savedForm.https_port));
    setTouched({});
    setBound(false);
  };

  const checkAgain = async () => {
    setChecking(true);
    await bridge.refresh();
    if (tailscaleKind && !dev) await bridge.checkTailscalePreflight(true);
    setChecking(false);
  };

  const cf = async (action: "login" | "list" | "create" | "route", extra: { name?: string; hostname?: string } = {}) =>
    bridge.run("正在执行 Cloudflare 操作", "cloudflare_action", { action, name: extra.name ?? null, hostname: extra.hostname ?? null });
  const listTunnels = async () => {
    const r = await cf("list");
    if (r.ok) {
      setTunnels(r.data.tunnels ?? []);
      setAuthorized(true);
    }
  };

  const effectivePort = st.effective_https_port ?? savedForm.https_port;
  const trouble = desired && (st.health === "Degraded" || st.health === "Down" || st.health === "Conflict");
  const note = st.note ?? "";
  const login = tailscaleLoginUrl(note);
  const openTool = (tool: string, label = "正在打开设置说明") => void bridge.run(label, "open_tool_setup", { tool });
  const cfDisabled = busy || dev || !s.dependencies?.cloudflared;

  return (
    <div className="page-stack" data-testid="connection-page">
      {dev ? (
        <Notice title={t("开发模式")}>
          <p>{t("更改提供方只会更新这个开发配置。登录、创建隧道、DNS 更改和公网测试都已停用。")}</p>
        </Notice>
      ) : null}
      {!dev && s.exec_enabled && s.remote_approval?.enabled && !s.remote_approval.has_pin && savedForm.kind !== "tailscale_serve" ? (
        <Notice title={t("公网暴露下未设置高风险确认密码")} tone="warning">
          <p>
            {t("你的隧道可通过 HTTPS 公网访问，/approval 配对页面因此在公网上可访问。强烈建议设置独立的高风险 PIN，或切换到 Tailscale Serve（仅 Tailnet）。")}
          </p>
          <div className="flex gap-2">
            <Button size="xs" variant="outline" onClick={p.onOpenRemoteApproval}>
              {t("设置 PIN")}
            </Button>
            <Button
              size="xs"
              variant="outline"
              onClick={() => {
                setForm({ ...form, kind: "tailscale_serve", https_port: 443 });
                setPortText("443");
                setCustom(false);
                document.getElementById("connection-provider-card")?.scrollIntoView({ behavior: "smooth" });
              }}
            >
              {t("切换到 Serve")}
            </Button>
          </div>
        </Notice>
      ) : null}
      <Card>
        <CardHeader>
          <CardTitle>{t("设置引导")}</CardTitle>
          <Button size="sm" variant="outline" onClick={p.guideVisible ? p.onCollapseGuide : p.onStartGuide}>
            {p.guideVisible ? t("关闭引导") : p.guideCanContinue ? t("继续引导") : t("开始引导")}
          </Button>
        </CardHeader>
      </Card>
      {!p.guiding && (!s.fresh_setup || s.access_configured) ? (
        <Card data-testid="device-card">
          <CardHeader>
            <CardTitle>{t("设备")}</CardTitle>
          </CardHeader>
          <DeviceNameField id="connection-device-name" state={p.deviceName} layout="inline" />
          <PendingRename state={p.deviceName} busy={busy} />
        </Card>
      ) : null}
      <Card id="connection-provider-card" tabIndex={-1} className="outline-none" data-testid="provider-card">
        <CardHeader>
          <div className="flex flex-col gap-1">
            <div className="flex items-center gap-2">
              <CardTitle>{t("连接方式")}</CardTitle>
              {dirty ? <Badge variant="warning">{t("有未应用的更改")}</Badge> : null}
            </div>
            <CardDescription data-testid="active-provider">
              {t("当前连接：{0}", providerLabel(savedForm.kind, t))}
              {savedForm.kind === "cloudflare_named" && savedForm.hostname ? ` · ${savedForm.hostname}` : ""}
              {savedForm.kind !== "cloudflare_named" && effectivePort !== 443 ? ` · HTTPS :${effectivePort}` : ""}
            </CardDescription>
          </div>
        </CardHeader>
        {st.relocated_from && st.effective_https_port ? (
          <p className="text-sm text-[var(--warning-foreground)]">
            {t("HTTPS 端口 {0} 不可用，已自动切换到端口 {1} 以保持运行。", st.relocated_from, st.effective_https_port)}
          </p>
        ) : null}
        {trouble ? (
          <Notice title={diagnostic(note)} error={st.health !== "Degraded"} tone="warning">
            <div className="flex flex-wrap gap-2">
              {login ? (
                <Button size="xs" variant="outline" onClick={() => void bridge.run("正在打开 Tailscale 授权页面", "open_tailscale_auth_url", { url: login })}>
                  {savedForm.kind === "tailscale_serve" ? t("打开 Tailscale 授权") : t("打开 Funnel 授权")}
                </Button>
              ) : null}
              {note.includes("HTTPS Certificates") ? (
                <Button size="xs" variant="outline" onClick={() => openTool("tailscale_dns", "正在打开 Tailscale DNS 设置")}>
                  {t("打开 Tailscale DNS 设置")}
                </Button>
              ) : null}
              {!login && needsFunnelAccessControls(note) ? (
                <Button size="xs" variant="outline" onClick={() => openTool("tailscale_acls", "正在打开 Tailscale ACL 设置")}>
                  {t("打开 Tailscale ACL 设置")}
                </Button>
              ) : null}
              <Button size="xs" variant="outline" disabled={busy} onClick={() => void bridge.run("立即重试", "toggle_connection", { enable: true })}>
                {t("立即重试")}
              </Button>
            </div>
          </Notice>
        ) : null}
        {tailscaleKind && !dev && s.dependencies?.tailscale && (st.tailscale_out_of_sync || preflight?.state === "out_of_sync") ? (
          <Notice title={t("Tailscale 同步异常")} tone="warning">
            <p>
              {t(
                "客户端可能无法连到协调服务器，这会让自检和连接失败。请检查本机代理或 VPN（TUN 模式、节点可达性、分流规则），让 Tailscale 进程、100.64.0.0/10 网段和 Tailscale 服务自身的域名直连。",
              )}
            </p>
            <p className="text-xs">{(st.tailscale_health?.length ? st.tailscale_health : (preflight?.health_warnings ?? [])).join(" · ")}</p>
            <Button size="xs" variant="outline" className="w-fit" disabled={checking || bridge.preflightChecking} onClick={() => void checkAgain()}>
              {checking || bridge.preflightChecking ? t("正在检查…") : t("重新检查")}
            </Button>
          </Notice>
        ) : null}
        {tailscaleKind &&
        !dev &&
        s.dependencies?.tailscale &&
        !st.funnel_up &&
        (preflight?.state === "logged_out" || preflight?.state === "https_disabled") &&
        !(desired && note.includes("HTTPS Certificates")) ? (
          <Notice title={preflight.state === "https_disabled" ? t("Tailscale HTTPS Certificates 尚未启用") : t("Tailscale 未登录或未运行")} tone="warning">
            <p>
              {preflight.state === "https_disabled"
                ? t("证书启用之前，Funnel 和 Serve 都无法创建 HTTPS 隧道。请先在 Tailscale 管理后台的 DNS 页面打开 MagicDNS 和 HTTPS Certificates。")
                : t("启动连接前，请从系统托盘打开 Tailscale 客户端并登录。")}
            </p>
            <div className="flex gap-2">
              {preflight.state === "https_disabled" ? (
                <Button size="xs" variant="outline" onClick={() => openTool("tailscale_dns", "正在打开 Tailscale DNS 设置")}>
                  {t("打开 Tailscale DNS 设置")}
                </Button>
              ) : (
                <Button size="xs" variant="outline" onClick={() => openTool("tailscale_login")}>
                  {t("登录帮助")}
                </Button>
              )}
              <Button size="xs" variant="outline" disabled={checking} onClick={() => void checkAgain()}>
                {t("重新检查")}
              </Button>
            </div>
          </Notice>
        ) : null}
        {savedForm.kind === "cloudflare_named" ? (
          <div className="flex flex-col gap-1 text-xs text-muted-foreground">
            <div className="flex flex-wrap gap-2">
              <Badge variant="status">
                {t("进程")} · {st.cloudflared_running ? t("运行中") : t("已停止")}
              </Badge>
              <Badge variant="status">
                {t("边缘连接")} · {st.funnel_up ? t("就绪") : t("未就绪")}
              </Badge>
              <Badge variant="status">
                {st.agent_peer_verified_at ? t("已由 Velk 验证") : t("从本设备检查端点")} ·{" "}
                {st.agent_peer_verified_at
                  ? formatTime(st.agent_peer_verified_at, language)
                  : st.agent_probe_at
                    ? formatTime(st.agent_probe_at, language)
                    : "—"}
                {st.agent_peer_verified_at || st.agent_public_verified === true
                  ? " ✓"
                  : st.agent_public_verified === false
                    ? st.agent_probe_inconclusive
                      ? " ?"
                      : " ✗"
                    : ""}
              </Badge>
            </div>
            {st.cloudflare_diagnostic ? (
              <p>
                {formatTime(st.cloudflare_diagnostic.time, language)} · {diagnostic(st.cloudflare_diagnostic.message)}
              </p>
            ) : null}
          </div>
        ) : null}
        <form
          className="flex flex-col gap-3"
          onSubmit={(e) => {
            e.preventDefault();
            apply();
          }}
        >
          <Label htmlFor="provider">{t("提供方")}</Label>
          <NativeSelect id="provider" value={form.kind} onChange={(e) => chooseKind(e.target.value as ProviderKind)} data-testid="provider-select">
            <option value="tailscale">{providerLabel("tailscale", t)}</option>
            <option value="tailscale_serve">{providerLabel("tailscale_serve", t)}</option>
            <option value="cloudflare_named">{providerLabel("cloudflare_named", t)}</option>
          </NativeSelect>
          <p className="text-xs text-muted-foreground">
            {form.kind === "tailscale"
              ? t("端点可通过公网访问，并受令牌认证保护。请登录 Tailscale 并确认 Funnel 已授权。")
              : form.kind === "tailscale_serve"
                ? t("仅 Tailnet 内网访问，不暴露到公网；需要 Velk 云端电脑在同一个 Tailscale 网络中。")
                : t("需要你的 Cloudflare 账户中有一个域名和一个命名隧道。")}
          </p>
          {tailscaleKind ? (
            <>
              <Label htmlFor="https-port">{t("HTTPS 端口")}</Label>
              <NativeSelect
                id="https-port"
                value={custom ? "custom" : String(form.https_port)}
                onChange={(e) => {
                  if (e.target.value === "custom") {
                    setCustom(true);
                    setPortText(String(safeHttpsPort(form.https_port)));
                    setTimeout(() => portRef.current?.focus(), 0);
                  } else {
                    setCustom(false);
                    setForm({ ...form, https_port: Number(e.target.value) });
                  }
                }}
              >
                <option value="443">{t("443（默认）")}</option>
                <option value="8443">8443</option>
                <option value="10000">10000</option>
                {form.kind === "tailscale_serve" ? <option value="custom">{t("自定义端口")}</option> : null}
              </NativeSelect>
              {custom ? (
                <Input
                  ref={portRef}
                  inputMode="numeric"
                  placeholder={t("例如 8443 或 18443")}
                  value={portText}
                  aria-invalid={Boolean(touched.https_port && errors.https_port) || undefined}
                  onBlur={() => setTouched({ ...touched, https_port: true })}
                  onChange={(e) => {
                    const digits = e.target.value.replace(/\D/g, "").slice(0, 5);
                    setPortText(digits);
                    setForm({ ...form, https_port: digits === "" ? 0 : Number(digits) });
                  }}
                />
              ) : null}
              {touched.https_port && errors.https_port ? <p className="text-xs text-[var(--status-error)]">{t(errors.https_port)}</p> : null}
              <p className="text-xs text-muted-foreground">
                {form.kind === "tailscale"
                  ? t("如果 443 端口已被其他 Tailscale 服务占用，请改用 8443 或 10000。")
                  : t("默认 443。如果 443 端口已被占用，可选择其他端口（1–65535），不影响其他端口上的服务。")}
              </p>
            </>
          ) : (
            <>
              <Label htmlFor="tunnel-id">{t("隧道 ID 或名称")}</Label>
              <Input
                id="tunnel-id"
                ref={tunnelRef}
                placeholder={t("输入隧道，或从已授权的列表中选择")}
                value={form.tunnel_id}
                onBlur={() => setTouched({ ...touched, tunnel_id: true })}
                onChange={(e) => {
                  setForm({ ...form, tunnel_id: e.target.value });
                  setBound(false);
                }}
              />
              {touched.tunnel_id && errors.tunnel_id ? <p className="text-xs text-[var(--status-error)]">{t(errors.tunnel_id)}</p> : null}
              <Label htmlFor="hostname">{t("主机名")}</Label>
              <Input
                id="hostname"
                ref={hostRef}
                placeholder="files.example.com"
                value={form.hostname}
                onBlur={() => setTouched({ ...touched, hostname: true })}
                onChange={(e) => {
                  setForm({ ...form, hostname: e.target.value });
                  setBound(false);
                }}
              />
              {touched.hostname && errors.hostname ? <p className="text-xs text-[var(--status-error)]">{t(errors.hostname)}</p> : null}
              <p className="text-xs text-muted-foreground">{t("只填域名，不要带 https://、端口或路径。")}</p>
            </>
          )}
          {statusLine ? <p className="text-sm text-muted-foreground" data-testid="provider-status">{statusLine}</p> : null}
          <CardFooter>
            <Button type="submit" disabled={!dirty || busy || !toolPresent} data-testid="apply-provider">
              {desired ? t("应用并切换") : t("应用更改")}
            </Button>
            {dirty ? (
              <Button variant="ghost" onClick={discard}>
                {t("放弃更改")}
              </Button>
            ) : null}
            {!p.guiding || dirty ? (
              <Button
                variant="outline"
                onClick={() =>
                  openTool(
                    form.kind === "cloudflare_named" ? "cloudflared" : !toolPresent ? "tailscale" : form.kind === "tailscale_serve" ? "tailscale_serve" : "tailscale_login",
                  )
                }
              >
                {toolPresent
                  ? form.kind === "tailscale_serve"
                    ? t("Serve 指南")
                    : t("登录帮助")
                  : form.kind === "cloudflare_named"
                    ? t("下载 cloudflared")
                    : t("下载 Tailscale")}
              </Button>
            ) : null}
            {!toolPresent && !dev ? (
              <Button variant="ghost" disabled={checking} onClick={() => void checkAgain()}>
                {t("重新检查")}
              </Button>
            ) : null}
          </CardFooter>
        </form>
      </Card>
      {form.kind === "cloudflare_named" ? (
        <Card data-testid="cloudflare-wizard">
          <CardHeader>
            <div className="flex flex-col gap-1">
              <CardTitle>{t("命名隧道设置")}</CardTitle>
              <CardDescription>{t("授权账户、选择隧道并绑定主机名。如果没有域名，可以继续使用 Tailscale。")}</CardDescription>
            </div>
          </CardHeader>
          <div
            role="progressbar"
            aria-label={t("域名设置进度")}
            aria-valuenow={Math.round(((Number(authorized) + Number(form.tunnel_id.trim() !== "") + Number(bound)) / 3) * 100)}
            className="h-1.5 w-full overflow-hidden rounded-full bg-muted"
          >
            <div
              className="h-full bg-[var(--link-accent)]"
              style={{ width: `${((Number(authorized) + Number(form.tunnel_id.trim() !== "") + Number(bound)) / 3) * 100}%` }}
            />
          </div>
          <section className="flex flex-col gap-2">
            <p className="text-sm font-medium">{t("账户授权")}</p>
            <p className="text-xs text-muted-foreground">{t("选择一个可用的域名并在浏览器中授权。凭据保存在本机。")}</p>
            <div className="flex flex-wrap gap-2">
              <Button
                size="sm"
                variant="outline"
                disabled={cfDisabled}
                onClick={async () => {
                  if ((await cf("login")).ok) {
                    setAuthorized(true);
                    await listTunnels();
                  }
                }}
              >
                {t("在浏览器中授权")}
              </Button>
              <Button size="sm" variant="ghost" disabled={busy || dev} onClick={() => openTool("domains", "正在打开域名控制台")}>
                {t("查看账户域名")}
              </Button>
            </div>
          </section>
          <section className="flex flex-col gap-2">
            <p className="text-sm font-medium">{t("已有隧道")}</p>
            <div className="flex flex-wrap gap-2">
              <NativeSelect
                className="max-w-sm"
                disabled={cfDisabled}
                value={tunnels.some((x) => x.id === form.tunnel_id) ? form.tunnel_id : ""}
                onChange={(e) => {
                  setForm({ ...form, tunnel_id: e.target.value });
                  setBound(false);
                }}
              >
                <option value="">{t("授权后刷新列表")}</option>
                {tunnels.map((x) => (
                  <option key={x.id} value={x.id}>
                    {x.name} · {x.id.slice(0, 8)}
                  </option>
                ))}
              </NativeSelect>
              <Button size="sm" variant="outline" disabled={cfDisabled} onClick={() => void listTunnels()}>
                {t("刷新隧道")}
              </Button>
            </div>
          </section>
          <section className="flex flex-col gap-2">
            <p className="text-sm font-medium">{t("新建隧道")}</p>
            <div className="flex flex-wrap gap-2">
              <Input className="max-w-sm" placeholder={t("例如 velk-files")} value={newTunnel} onChange={(e) => setNewTunnel(e.target.value)} />
              <Button
                size="sm"
                variant="outline"
                disabled={cfDisabled || !isValidTunnelName(newTunnel)}
                onClick={() =>
                  confirm({
                    title: t("创建 Cloudflare 隧道？"),
                    description: t("将在已授权的账户中创建 {0}，不会覆盖已有隧道。", newTunnel.trim()),
                    action: t("创建隧道"),
                    execute: async () => {
                      const r = await cf("create", { name: newTunnel.trim() });
                      if (r.ok) await listTunnels();
                      return r.ok;
                    },
                  })
                }
              >
                {t("确认创建隧道")}
              </Button>
            </div>
          </section>
          <section className="flex flex-col gap-2">
            <p className="text-sm font-medium">{t("绑定主机名")}</p>
            <p className="text-xs text-muted-foreground">{t("把上面的主机名绑定到所选隧道。已有冲突记录时会报错。")}</p>
            <Button
              size="sm"
              variant="outline"
              className="w-fit"
              disabled={cfDisabled || !valid}
              onClick={() =>
                confirm({
                  title: t("绑定这个主机名？"),
                  description: t("Cloudflare 会把 {0} 绑定到隧道 {1}。成功后请应用连接更改。", form.hostname.trim(), form.tunnel_id.trim()),
                  action: t("确认绑定"),
                  execute: async () => {
                    const r = await cf("route", { name: form.tunnel_id.trim(), hostname: form.hostname.trim() });
                    if (r.ok) setBound(true);
                    return r.ok;
                  },
                })
              }
            >
              {bound ? t("主机名已绑定") : t("确认绑定主机名")}
            </Button>
          </section>
        </Card>
      ) : (
        <TailscaleGuide bridge={bridge} kind={form.kind} port={form.https_port} />
      )}
      {!p.guiding ? (
        <AgentTokensCard
          bridge={bridge}
          deviceName={p.deviceName}
          confirm={confirm}
          onEditDeviceName={() => {
            const el = document.getElementById("connection-device-name");
            el?.scrollIntoView({ block: "center" });
            el?.focus();
          }}
        />
      ) : null}
    </div>
  );
}

function TailscaleGuide({ bridge, kind, port }: { bridge: Bridge; kind: ProviderKind; port: number }) {
  const { t } = useTexts();
  const shown = port >= 1 && port <= 65535 ? port : 443;
  const serve = kind === "tailscale_serve";
  const second = serve
    ? t("在 Tailscale 管理后台启用 {magicdns} 和 {https}，并确认 Velk 云端电脑在同一个 Tailscale 网络中；否则请使用 Tailscale Funnel 或 Cloudflare 命名隧道。")
    : t("在这台电脑上登录 Tailscale，并在 Tailscale 管理后台的 DNS 页面启用 {magicdns} 和 {https}。第一次打开公网端点时，请完成 Funnel 授权提示。");
  const dnsButton = (label: string, tip: string) => (
    <Tooltip content={tip}>
      <Button
        size="xs"
        variant="link"
        className="h-auto p-0"
        onClick={() => void bridge.run("正在打开 Tailscale DNS 设置", "open_tool_setup", { tool: "tailscale_dns" })}
      >
        {label}
      </Button>
    </Tooltip>
  );
  // The translated sentence is cut at its named slots so the terms sit where each language puts them.
  const pieces = second.split(/(\{magicdns\}|\{https\})/);
  return (
    <Card>
      <CardHeader>
        <div className="flex flex-col gap-1">
          <CardTitle>{serve ? t("仅 Tailnet 连接指南") : t("Tailscale Funnel 公网连接指南")}</CardTitle>
          <CardDescription>
            {serve
              ? t("无需手动执行 tailscale serve 命令——Quorvane 会自动管理私有 HTTPS :{0} 转发。", shown)
              : t("自动管理公网 HTTPS :{0} 转发，供 Velk 云端电脑跨网络访问。", shown)}
          </CardDescription>
        </div>
      </CardHeader>
      <ul className="flex list-disc flex-col gap-2 pl-5 text-sm">
        <li>
          {serve
            ? t("自动管理与复用：启动连接时会把 HTTPS :{0} 转发到本地文件服务，不暴露到公网。同一端口上已有的匹配 tailscale serve 规则会被自动识别并复用。", shown)
            : t("如果 Velk 云端电脑与这台电脑在同一个 Tailscale 网络中，可以使用 Tailscale Serve（仅 Tailnet），无需 Funnel 授权；否则请使用 Funnel。")}
        </li>
        <li>
          {pieces.map((piece, i) =>
            piece === "{magicdns}"
              ? <span key={i}>{dnsButton("MagicDNS", t("MagicDNS 让同一 tailnet 中的助手电脑无需私有地址即可解析这台电脑的 tailnet 主机名。"))}</span>
              : piece === "{https}"
                ? <span key={i}>{dnsButton("HTTPS Certificates", t("让这台电脑自动签发受信任的 HTTPS 证书，连接和检查不会因 TLS 错误而被拦截。"))}</span>
                : <span key={i}>{piece}</span>,
          )}
        </li>
      </ul>
    </Card>
  );
}

