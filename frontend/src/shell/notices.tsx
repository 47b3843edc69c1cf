import type { ReactNode } from "react";
import { Button } from "../components/ui/button";
import { Notice } from "../components/notice";
import { useTexts } from "../lib/i18n";
import type { Bridge } from "../lib/use-bridge";
import { headerStatus } from "./status";

// The notices above every page: a failed command, a configuration to fix,
// the connection's trouble and logs that could not be saved.
export function ShellNotices({ bridge, confirmOpen, guideExpanded }: { bridge: Bridge; confirmOpen: boolean; guideExpanded: boolean }) {
  const { t, diagnostic } = useTexts();
  const s = bridge.snapshot;
  const status = headerStatus(s, bridge.busy);
  const health = s?.status?.health;
  const connectionNotice = s?.connection_configured && !s.setup_error && (status.tone === "warning" || status.tone === "error") && !guideExpanded;
  const notices: ReactNode[] = [];
  if (bridge.error && !confirmOpen && !(connectionNotice && bridge.error === s?.status?.note))
    notices.push(
      <Notice key="error" title={t("操作失败")} error>
        <div className="flex flex-wrap items-start justify-between gap-2">
          <p data-testid="bridge-error" className="whitespace-pre-wrap break-words">
            {diagnostic(bridge.error)}
          </p>
          <Button size="xs" variant="outline" onClick={() => bridge.setError(undefined)}>
            {t("关闭|action")}
          </Button>
        </div>
      </Notice>,
    );
  if (s?.setup_error && !s.fresh_setup)
    notices.push(
      <Notice key="setup" title={t("配置需要处理")} tone="warning">
        <p>{diagnostic(s.setup_error)}</p>
      </Notice>,
    );
  if (s && connectionNotice) {
    const st = s.status ?? {};
    const outOfSync = st.tailscale_out_of_sync && health === "Up";
    const title =
      health === "Conflict" && !st.api_up ? t("本地端口冲突") : outOfSync ? t("Tailscale 同步异常") : t("连接需要注意");
    let body = diagnostic(st.note ?? "");
    if (outOfSync)
      body = t("这台电脑的 Tailscale 客户端可能无法连到协调服务器，连接可能因此中断。请检查 Tailscale 同步状态以及本机代理/VPN 的路由规则。");
    else if (s.agent_ready && health === "Up" && st.agent_public_verified === false && !st.agent_probe_inconclusive && !st.agent_peer_verified_at)
      body =
        s.desktop?.provider?.kind === "tailscale_serve"
          ? t("Velk 令牌未通过 Tailnet 验证。请重试。")
          : t("Velk 令牌未通过公网验证。请重试。");
    notices.push(
      <Notice key="connection" title={title} tone={status.tone === "error" ? "error" : "warning"} data-testid="connection-notice">
        <p className="whitespace-pre-wrap break-words">{body}</p>
        {st.note?.includes("HTTPS Certificates") ? (
          <Button
            size="xs"
            variant="outline"
            className="w-fit"
            onClick={() => void bridge.run("正在打开 Tailscale DNS 设置", "open_tool_setup", { tool: "tailscale_dns" })}
          >
            {t("打开 Tailscale DNS 设置")}
          </Button>
        ) : null}
      </Notice>,
    );
  }
  if (s?.log_errors && s.log_errors.length > 0)
    notices.push(
      <Notice key="logs" title={t("部分日志未能保存")} error>
        <p>{s.log_errors.map((e) => diagnostic(e)).join(" · ")}</p>
      </Notice>,
    );

  return <>{notices}</>;
}
