import { useState } from "react";
import { ArrowRight } from "lucide-react";
import { Badge } from "../../components/ui/badge";
import { Button } from "../../components/ui/button";
import { Separator } from "../../components/ui/separator";
import { Dialog, DialogContent, focusDialogItself, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../../components/ui/dialog";
import { Notice } from "../../components/notice";
import { useTexts, type Translate } from "../../lib/i18n";
import { useNow } from "../../lib/use-copied";
import type { Bridge } from "../../lib/use-bridge";
import { Requester } from "./requester";
import { remainingSeconds } from "./approval-dialog";

export function switchProviderText(t: Translate, provider: string | undefined, port: number | null | undefined): string {
  const name =
    provider === "tailscale_serve" ? "Tailscale Serve" : provider === "cloudflare_named" ? t("Cloudflare 命名隧道") : "Tailscale Funnel";
  return provider !== "cloudflare_named" && typeof port === "number" && port !== 443 ? `${name} :${port}` : name;
}

// Opens by itself for a connection switch that the assistant asked for.
export function SwitchDialog({ bridge }: { bridge: Bridge }) {
  const { t } = useTexts();
  const item = bridge.snapshot?.pending_connection_switch ?? undefined;
  const now = useNow(item !== undefined, item?.id);
  const [sending, setSending] = useState(false);
  if (!item) return null;
  const remaining = remainingSeconds(item.expires_at_ms, now);
  const disabled = sending || Boolean(bridge.busy) || remaining === 0;
  const expanding = item.exposure_change === "expand_to_public";
  const narrowing = item.exposure_change === "narrow_to_tailnet";

  const decide = async (approve: boolean) => {
    if (disabled) return;
    setSending(true);
    try {
      await bridge.run(
        "正在处理连接切换决定",
        "resolve_connection_switch",
        { id: item.id, approve },
        approve ? t("已确认，即将切换连接方式") : t("已拒绝连接切换请求"),
      );
    } finally {
      setSending(false);
    }
  };

  return (
    <Dialog open>
      <DialogContent
        data-testid="switch-dialog"
        onOpenAutoFocus={focusDialogItself}
        onPointerDownOutside={(e) => e.preventDefault()}
        onInteractOutside={(e) => e.preventDefault()}
        onEscapeKeyDown={(e) => {
          e.preventDefault();
          void decide(false);
        }}
      >
        <DialogHeader>
          <DialogTitle>{t("确认切换连接方式？")}</DialogTitle>
          <DialogDescription>
            {t("隧道切换必须在这台电脑上本地确认，AI 无法静默执行。请先核对目标方式和暴露范围的变化再决定。")}
          </DialogDescription>
        </DialogHeader>
        <div className="flex flex-wrap gap-2">
          <Badge variant={expanding ? "danger" : "warning"}>
            {expanding ? t("暴露范围扩大：Tailnet -> 公网") : narrowing ? t("暴露范围缩小：公网 -> 仅 Tailnet") : t("公网隧道切换")}
          </Badge>
          <Badge variant="status">{t("剩余 {0} 秒", remaining)}</Badge>
        </div>
        <Requester item={item} />
        <div className="flex flex-col gap-1">
          <p className="text-caption text-muted-foreground">{t("请求的变更")}</p>
          <p className="flex flex-wrap items-center gap-2 text-sm">
            <span>{switchProviderText(t, item.from_provider, item.from_https_port)}</span>
            <ArrowRight className="size-4" aria-hidden />
            <span>{switchProviderText(t, item.to_provider, item.to_https_port)}</span>
          </p>
        </div>
        <Notice
          title={
            expanding
              ? t("这会通过公网 HTTPS 端点暴露你的连接器（仍需令牌认证）。如果启用了远程审批，请保持独立 PIN 有效。")
              : narrowing
                ? t("这会关闭公网访问，只有同一 Tailnet 中的设备可以连接。Tailnet 之外的 Velk 云端电脑会断开。")
                : t("切换到新隧道时，当前连接会短暂中断。")
          }
          tone="warning"
          error={expanding}
        >
          <p>
            {item.address_will_change
              ? t("连接器地址会改变；切换后请从“连接”页复制新地址给 Velk。")
              : t("连接器地址保持不变，切换时只会短暂中断。")}
          </p>
        </Notice>
        {item.reason?.trim() ? (
          <>
            <Separator />
            <div className="flex flex-col gap-1">
              <p className="text-caption text-muted-foreground">{t("Velk 给出的原因")}</p>
              <p className="whitespace-pre-wrap break-words text-sm">{item.reason}</p>
            </div>
          </>
        ) : null}
        <DialogFooter>
          <Button variant="outline" disabled={disabled} onClick={() => void decide(false)}>
            {t("拒绝")}
          </Button>
          <Button variant={expanding ? "danger" : "warning"} disabled={disabled} onClick={() => void decide(true)}>
            {t("确认并切换")}
          </Button>
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
