import { Button } from "../../components/ui/button";
import { Card, CardDescription, CardHeader, CardTitle } from "../../components/ui/card";
import { Tooltip } from "../../components/ui/tooltip";
import { useTexts } from "../../lib/i18n";
import type { Bridge, ProviderKind } from "../../lib/use-bridge";

export function TailscaleGuide({ bridge, kind, port }: { bridge: Bridge; kind: ProviderKind; port: number }) {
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
    <Card data-testid="tailscale-guide">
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

