import { useEffect } from "react";
import { Button } from "../../components/ui/button";
import { Card, CardHeader, CardTitle } from "../../components/ui/card";
import { Notice } from "../../components/notice";
import { useTexts } from "../../lib/i18n";
import type { Bridge } from "../../lib/use-bridge";
import type { DeviceNameState } from "../../lib/device-name";
import type { Confirm } from "../../shell/confirm";
import { DeviceNameField, PendingRename } from "../device-name-field";
import { AgentTokensCard } from "../agent-tokens";
import { useProviderDraft } from "./draft";
import { ProviderCard } from "./provider-card";
import { CloudflareWizard, useCloudflareSession } from "./cloudflare-wizard";
import { TailscaleGuide } from "./tailscale-guide";

export interface ConnectionProps {
  bridge: Bridge;
  deviceName: DeviceNameState;
  confirm: Confirm;
  guideVisible: boolean;
  guiding: boolean;
  guideCanContinue: boolean;
  guideOwnClose: boolean;
  onDirtyChange: (dirty: boolean) => void;
  onStartGuide: () => void;
  onCollapseGuide: () => void;
  onOpenRemoteApproval: () => void;
}

export default function ConnectionPage(p: ConnectionProps) {
  const { t } = useTexts();
  const { bridge, confirm } = p;
  const s = bridge.snapshot;
  const draft = useProviderDraft(s);
  const cloudflare = useCloudflareSession();
  const dirty = draft.dirty;
  useEffect(() => p.onDirtyChange(dirty), [dirty]);
  useEffect(() => () => p.onDirtyChange(false), []);

  const dev = s?.profile === "development";
  const tailscaleKind = draft.form.kind !== "cloudflare_named";

  useEffect(() => {
    if (s && !dev && tailscaleKind && s.dependencies?.tailscale) void bridge.checkTailscalePreflight(false);
  }, [Boolean(s), dev, tailscaleKind, s?.dependencies?.tailscale]);

  if (!s) return null;
  const busy = Boolean(bridge.busy);
  const tunnelGuide =
    draft.form.kind === "cloudflare_named" ? (
      <CloudflareWizard bridge={bridge} confirm={confirm} draft={draft} session={cloudflare} />
    ) : (
      <TailscaleGuide bridge={bridge} kind={draft.form.kind} port={draft.form.https_port} />
    );

  return (
    <div className="page-stack" data-testid="connection-page">
      {dev ? (
        <Notice title={t("开发模式")}>
          <p>{t("更改提供方只会更新这个开发配置。登录、创建隧道、DNS 更改和公网测试都已停用。")}</p>
        </Notice>
      ) : null}
      {!dev && s.exec_enabled && s.remote_approval?.enabled && !s.remote_approval.has_pin && draft.savedForm.kind !== "tailscale_serve" ? (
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
                draft.reset({ ...draft.form, kind: "tailscale_serve", https_port: 443 });
                document.getElementById("connection-provider-card")?.scrollIntoView({ behavior: "smooth" });
              }}
            >
              {t("切换到 Serve")}
            </Button>
          </div>
        </Notice>
      ) : null}
      {/* One "Close guide" on screen: none here while the open guide shows its own. */}
      {!(p.guideVisible && p.guideOwnClose) ? (
        <Card data-testid="guide-card">
          <CardHeader>
            <CardTitle>{t("设置引导")}</CardTitle>
            <Button size="sm" variant="outline" onClick={p.guideVisible ? p.onCollapseGuide : p.onStartGuide}>
              {p.guideVisible ? t("关闭引导") : p.guideCanContinue ? t("继续引导") : t("开始引导")}
            </Button>
          </CardHeader>
        </Card>
      ) : null}
      {!p.guiding && (!s.fresh_setup || s.access_configured) ? (
        <Card data-testid="device-card">
          <CardHeader>
            <CardTitle>{t("设备")}</CardTitle>
          </CardHeader>
          <DeviceNameField id="connection-device-name" state={p.deviceName} layout="inline" />
          <PendingRename state={p.deviceName} busy={busy} />
        </Card>
      ) : null}
      <ProviderCard bridge={bridge} confirm={confirm} draft={draft} guiding={p.guiding} />
      {/* In development no tunnel starts, so its long guide comes after the tokens, which are used there. */}
      {dev ? null : tunnelGuide}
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
      {dev ? tunnelGuide : null}
    </div>
  );
}
