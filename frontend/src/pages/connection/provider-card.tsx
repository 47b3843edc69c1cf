import { useRef, useState } from "react";
import { Badge } from "../../components/ui/badge";
import { Button } from "../../components/ui/button";
import { Card, CardDescription, CardFooter, CardHeader, CardTitle } from "../../components/ui/card";
import { Input, Label } from "../../components/ui/input";
import { NativeSelect } from "../../components/ui/select";
import { Notice } from "../../components/notice";
import { useTexts } from "../../lib/i18n";
import { formatTime, providerLabel } from "../../lib/format";
import { needsFunnelAccessControls, tailscaleLoginUrl } from "../../lib/instructions";
import { normalizeProviderForm, safeHttpsPort, validateProviderForm } from "../../lib/provider-form";
import type { Bridge, DesktopSnapshot, ProviderKind } from "../../lib/use-bridge";
import type { Confirm } from "../../shell/confirm";
import type { ProviderDraft } from "./draft";
import { openTool } from "./open-tool";

// The provider card: the saved connection's state and trouble, and the form
// that edits and applies the provider.
export function ProviderCard({
  bridge,
  confirm,
  draft,
  guiding,
}: {
  bridge: Bridge;
  confirm: Confirm;
  draft: ProviderDraft;
  guiding: boolean;
}) {
  const { t, diagnostic, language } = useTexts();
  const s = bridge.snapshot as DesktopSnapshot;
  const { savedForm, form, setForm, custom, setCustom, portText, setPortText, touched, setTouched, setBound, dirty, chooseKind, discard } = draft;
  const [checking, setChecking] = useState(false);
  const portRef = useRef<HTMLInputElement>(null);
  const tunnelRef = useRef<HTMLInputElement>(null);
  const hostRef = useRef<HTMLInputElement>(null);

  const dev = s.profile === "development";
  const tailscaleKind = form.kind !== "cloudflare_named";
  const toolPresent = dev || (form.kind === "cloudflare_named" ? Boolean(s.dependencies?.cloudflared) : Boolean(s.dependencies?.tailscale));
  const preflight = bridge.tailscalePreflight;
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
        if (r.ok) draft.reset(normalized);
        return r.ok;
      },
    });
  };

  const checkAgain = async () => {
    setChecking(true);
    await bridge.refresh();
    if (tailscaleKind && !dev) await bridge.checkTailscalePreflight(true);
    setChecking(false);
  };

  const effectivePort = st.effective_https_port ?? savedForm.https_port;
  const trouble = desired && (st.health === "Degraded" || st.health === "Down" || st.health === "Conflict");
  const note = st.note ?? "";
  const login = tailscaleLoginUrl(note);

  return (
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
            <Button size="xs" variant="outline" onClick={() => openTool(bridge, "tailscale_dns", "正在打开 Tailscale DNS 设置")}>
              {t("打开 Tailscale DNS 设置")}
            </Button>
          ) : null}
          {!login && needsFunnelAccessControls(note) ? (
            <Button size="xs" variant="outline" onClick={() => openTool(bridge, "tailscale_acls", "正在打开 Tailscale ACL 设置")}>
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
            <Button size="xs" variant="outline" onClick={() => openTool(bridge, "tailscale_dns", "正在打开 Tailscale DNS 设置")}>
              {t("打开 Tailscale DNS 设置")}
            </Button>
          ) : (
            <Button size="xs" variant="outline" onClick={() => openTool(bridge, "tailscale_login")}>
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
        {!guiding || dirty ? (
          <Button
            variant="outline"
            onClick={() =>
              openTool(
                bridge,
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
  );
}
