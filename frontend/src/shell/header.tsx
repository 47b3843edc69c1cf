import { toast } from "sonner";
import { Button } from "../components/ui/button";
import { Badge } from "../components/ui/badge";
import { StatusBadge } from "../components/status-badge";
import { useTexts } from "../lib/i18n";
import type { Bridge } from "../lib/use-bridge";
import { toolMissing } from "../lib/use-bridge/snapshot";
import { headerStatus, PAUSE_CONNECTION, START_CONNECTION } from "./status";
import appImage from "../assets/128x128.png";

// The window's header: the product, its version, the connection's state and
// the switch that starts or pauses it.
export function AppHeader({ bridge, connectionDirty, guideExpanded }: { bridge: Bridge; connectionDirty: boolean; guideExpanded: boolean }) {
  const { t, diagnostic } = useTexts();
  const s = bridge.snapshot;
  const status = headerStatus(s, bridge.busy);
  const health = s?.status?.health;
  const desired = Boolean(s?.desktop?.desired_enabled);
  const switching = bridge.busy === START_CONNECTION || bridge.busy === PAUSE_CONNECTION || health === "Starting" || health === "Stopping";
  const pausing = bridge.busy === PAUSE_CONNECTION || health === "Stopping";
  const showSwitch = Boolean(s) && (desired || (Boolean(s?.connection_configured) && !guideExpanded));
  const startBlocked = !desired && (Boolean(s?.setup_error) || Boolean(bridge.busy) || toolMissing(s));

  const toggleConnection = async () => {
    const result = await bridge.run(desired ? PAUSE_CONNECTION : START_CONNECTION, "toggle_connection", { enable: !desired });
    if (result.ok && desired && result.data?.note) toast.success(diagnostic(result.data.note));
  };

  return (
    <header className="app-header flex flex-wrap items-center justify-between gap-3">
      <div className="flex min-w-0 items-center gap-3">
        <img src={appImage} alt="" className="size-8 rounded-md" />
        <h1 className="text-lg font-semibold leading-tight" data-testid="product-name">
          Quorvane
        </h1>
        {s ? (
          <Badge variant="outline" data-testid="version">
            {s.profile === "development" ? t("开发版") : `v${s.version ?? ""}`}
          </Badge>
        ) : null}
      </div>
      <div className="flex flex-wrap items-center gap-3">
        <StatusBadge tone={status.tone} label={t(status.label)} pending={status.spinner} />
        {connectionDirty ? <span className="text-xs text-[var(--warning-foreground)]">{t("连接草稿未应用")}</span> : null}
        {showSwitch ? (
          <Button
            size="sm"
            variant={desired ? "outline" : "default"}
            data-testid="connection-switch"
            disabled={switching || startBlocked}
            onClick={() => void toggleConnection()}
          >
            {switching ? (pausing ? t("正在暂停…") : t("正在启动…")) : desired ? t("暂停连接") : t("启动连接")}
          </Button>
        ) : null}
      </div>
    </header>
  );
}
