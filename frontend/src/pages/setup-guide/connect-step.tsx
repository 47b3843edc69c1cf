import { Button } from "../../components/ui/button";
import { providerLabel } from "../../lib/format";
import { providerToolInstalled } from "../../lib/use-bridge";
import { START_CONNECTION } from "../../shell/status";
import type { Guide, StepView } from "./use-guide";

export function connectStep(g: Guide): StepView {
  const { t, diagnostic, s, busy, rechecking, setRechecking, helpOpen, setHelpOpen, m, kind, tailnet, dev, tailscale, tool, stepRun, st, preflight, errorOfStep, httpsMissing, login, acls, switching, showSettings, p } = g;
  const lines: string[] = [];
  if (m.readConfirmed && !s.desktop?.desired_enabled) lines.push(t("你的首次测试已完成。连接已暂停。"));
  if (kind === "tailscale")
    lines.push(tool ? t("登录 Tailscale，确认管理后台已启用 MagicDNS、HTTPS Certificates 以及 Access controls 中的 Funnel 权限，然后启动连接。") : t("请安装 Tailscale，然后重新检查。"));
  else if (kind === "tailscale_serve")
    lines.push(tool ? t("登录 Tailscale，确认管理后台已启用 MagicDNS 和 HTTPS Certificates，并确认 Velk 云端电脑在同一个 tailnet 中。") : t("请安装 Tailscale，然后重新检查。"));
  else lines.push(tool ? t("正在使用 {0}。请在“连接”页配置域名和命名隧道。", providerLabel(kind, t)) : t("请安装 Cloudflare 的 cloudflared 工具，然后重新检查。"));
  if (preflight?.state === "logged_out") lines.push(t("Tailscale 已安装，但尚未登录或未运行。请先在 Tailscale 客户端中登录。"));
  if (preflight?.state === "out_of_sync") lines.push(t("Tailscale 似乎与协调服务器不同步。请先检查 Tailscale 状态以及本机代理/VPN 的路由规则。"));
  if (preflight?.state === "https_disabled") lines.push(t("你的 tailnet 尚未启用 HTTPS Certificates。请先在 Tailscale 管理后台的 DNS 页面启用。"));
  if (s.desktop?.desired_enabled && st.note && st.note !== errorOfStep) lines.push(diagnostic(st.note));
  if (st.relocated_from && st.effective_https_port) lines.push(t("HTTPS 端口 {0} 不可用，已自动切换到端口 {1} 以保持运行。", st.relocated_from, st.effective_https_port));
  const checking = rechecking || p.bridge.preflightChecking;
  const content = (
    <>
      {lines.map((l, i) => (
        <p key={i}>{l}</p>
      ))}
      <div className="flex flex-wrap gap-2">
        {!tool || ["logged_out", "out_of_sync", "https_disabled"].includes(preflight?.state ?? "") ? (
          <Button
            size="xs"
            variant="outline"
            disabled={checking || busy}
            onClick={async () => {
              setRechecking(true);
              await p.bridge.refresh();
              if (tailscale && !dev) await p.bridge.checkTailscalePreflight(true);
              setRechecking(false);
            }}
          >
            {checking ? t("正在检查…") : t("重新检查")}
          </Button>
        ) : null}
        {login ? (
          <Button size="xs" variant="outline" onClick={() => void stepRun("正在打开 Tailscale 授权页面", "open_tailscale_auth_url", { url: login } as never)}>
            {tailnet ? t("打开 Tailscale 授权") : t("打开 Funnel 授权")}
          </Button>
        ) : null}
        {httpsMissing ? (
          <Button size="xs" variant="outline" onClick={() => void stepRun("正在打开设置说明", "open_tool_setup", { tool: "tailscale_dns" } as never)}>
            {t("打开 Tailscale DNS 设置")}
          </Button>
        ) : null}
        {acls ? (
          <Button size="xs" variant="outline" onClick={() => void stepRun("正在打开设置说明", "open_tool_setup", { tool: "tailscale_acls" } as never)}>
            {t("打开 Tailscale ACL 设置")}
          </Button>
        ) : null}
        {showSettings ? (
          <Button size="xs" variant="outline" onClick={() => p.onNavigate("connection", "provider")}>
            {tailscale ? t("切换连接方式") : t("查看连接设置")}
          </Button>
        ) : null}
      </div>
      {tailscale && providerToolInstalled(s) ? (
        <>
          <Button size="xs" variant="link" className="w-fit p-0" onClick={() => setHelpOpen(!helpOpen)} aria-expanded={helpOpen} aria-controls="setup-tailscale-help">
            {tailnet ? t("登录与 Tailscale Serve 指南") : t("登录与 Funnel 授权")}
          </Button>
          {helpOpen ? (
            <div id="setup-tailscale-help" className="flex flex-wrap gap-2">
              {(
                [
                  ["tailscale_login", "本系统的登录说明"],
                  ["tailscale_dns", "Tailscale DNS 设置"],
                  ...(kind === "tailscale" ? [["tailscale_acls", "Tailscale ACL 设置"]] : []),
                  tailnet ? ["tailscale_serve", "Serve 指南"] : ["tailscale_funnel", "Funnel 授权指南"],
                ] as Array<[string, string]>
              ).map(([toolName, label]) => (
                <Button key={toolName} size="xs" variant="outline" onClick={() => void stepRun("正在打开设置说明", "open_tool_setup", { tool: toolName } as never)}>
                  {t(label)}
                </Button>
              ))}
            </div>
          ) : null}
        </>
      ) : null}
    </>
  );
  const foot = tool ? (
    <Button disabled={busy || switching} onClick={() => void stepRun(START_CONNECTION, "toggle_connection", { enable: true } as never)}>
      {switching ? t("正在启动…") : s.desktop?.desired_enabled ? t("重试连接") : t("启动连接")}
    </Button>
  ) : (
    <Button onClick={() => void stepRun("正在打开设置说明", "open_tool_setup", { tool: kind === "cloudflare_named" ? "cloudflared" : "tailscale" } as never)}>
      {kind === "cloudflare_named" ? t("下载 cloudflared") : t("下载 Tailscale")}
    </Button>
  );
  return { content, foot };
}
