import { useCallback } from "react";
import { toast } from "sonner";
import { useTexts } from "../lib/i18n";
import type { Bridge } from "../lib/use-bridge";
import type { Confirm } from "./confirm";

// The endpoint test: only against a running production connection, with
// the agent token when agent mode is on or a usable token exists.
export function useTestPublicConnection(bridge: Bridge, confirm: Confirm) {
  const { t, diagnostic } = useTexts();
  return useCallback(
    (agentMode: boolean, onClose?: () => void) => {
      const s = bridge.snapshot;
      const st = s?.status;
      if (!s || !st?.url || s.profile !== "production" || !st.api_up || !st.funnel_up || bridge.busy) return;
      const agent = agentMode || Boolean(s.agent_ready);
      if (agent ? !s.agent_ready : !(s.legacy_api_enabled && s.initialized)) return;
      const tailnet = s.desktop?.provider?.kind === "tailscale_serve";
      confirm({
        title: tailnet ? t("测试这个 Tailnet 端点？") : t("测试这个公网端点？"),
        description: agent
          ? t(
              "Quorvane 会从这台设备探测 {0} 的健康检查端点作为参考。本机代理/VPN 或不支持 NAT 回环的路由器可能让自检无法得出结论；你仍可以直接在 Velk 中验证。",
              st.url,
            )
          : t("将使用文件令牌检查 {0} 的 File Bridge 健康检查端点。", st.url),
        action: tailnet ? t("测试 Tailnet 端点") : t("测试公网端点"),
        execute: async () => {
          const result = await bridge.run(tailnet ? "正在测试 Tailnet 端点" : "正在测试公网端点", "test_public_connection", { agent });
          if (!result.ok) return false;
          if (result.data?.inconclusive)
            toast.warning(result.data.message ? diagnostic(result.data.message) : t("本机自检无法得出结论；请直接在 Velk 中验证。"));
          else
            toast.success(
              result.data?.message ? diagnostic(result.data.message) : tailnet ? t("Tailnet 健康检查已通过") : t("公网健康检查已通过"),
            );
          onClose?.();
          return true;
        },
      });
    },
    [bridge, confirm, t, diagnostic],
  );
}
