import { useState } from "react";
import { toast } from "sonner";
import { Copy, Check } from "lucide-react";
import { Badge } from "../../components/ui/badge";
import { Button } from "../../components/ui/button";
import { CodeBlock } from "../../components/ui/code-block";
import { Separator } from "../../components/ui/separator";
import { Tooltip } from "../../components/ui/tooltip";
import { Dialog, DialogContent, focusDialogItself, DialogDescription, DialogFooter, DialogHeader, DialogTitle } from "../../components/ui/dialog";
import { useTexts } from "../../lib/i18n";
import { useCopied, useNow } from "../../lib/use-copied";
import { writeClipboard } from "../../lib/clipboard";
import type { Bridge } from "../../lib/use-bridge";
import { Requester } from "./requester";
import { isHighRisk, MODE_TEXTS, riskLevel, riskTagText, type RiskLevel, writableFolderName } from "../../lib/approval-labels";

export function remainingSeconds(expiresAtMs: number, now: number): number {
  return Math.max(0, Math.ceil((expiresAtMs - now) / 1000));
}

// The risk level's badge, in the colours the console uses for it.
const LEVEL_BADGE: Record<RiskLevel, "danger" | "warning" | "secondary"> = { high: "danger", medium: "warning", low: "secondary" };

// Opens by itself while a command waits for approval; the first one is shown.
export function ApprovalDialog({ bridge }: { bridge: Bridge }) {
  const { t } = useTexts();
  const list = bridge.snapshot?.pending_approvals ?? [];
  const item = list[0];
  const now = useNow(item !== undefined, item?.id);
  const [sending, setSending] = useState(false);
  const [copied, markCopied] = useCopied();
  if (!item) return null;
  const remaining = remainingSeconds(item.expires_at_ms, now);
  const expired = remaining === 0;
  const highRisk = isHighRisk(item);
  const level = riskLevel(item);
  const ra = bridge.snapshot?.remote_approval;
  const remoteOnly = Boolean(ra?.enabled && ra.mode === "remote_only");
  const disabled = sending || Boolean(bridge.busy) || expired;
  const isMac = typeof navigator !== "undefined" && /Mac/.test(navigator.platform);

  const decide = async (decision: "allow_once" | "allow_session" | "deny") => {
    if (disabled) return;
    setSending(true);
    const toastText =
      decision === "deny" ? t("已拒绝执行命令") : decision === "allow_session" ? t("已临时允许此项目") : t("已允许一次");
    try {
      await bridge.run("正在提交命令决定", "resolve_exec_approval", { id: item.id, decision }, toastText);
    } finally {
      setSending(false);
    }
  };

  return (
    <Dialog open>
      <DialogContent
        data-testid="approval-dialog"
        onOpenAutoFocus={focusDialogItself}
        onPointerDownOutside={(e) => e.preventDefault()}
        onInteractOutside={(e) => e.preventDefault()}
        onEscapeKeyDown={(e) => {
          e.preventDefault();
          if (!remoteOnly) void decide("deny");
        }}
      >
        <DialogHeader>
          <DialogTitle>
            {remoteOnly ? t("等待远程审批") : highRisk ? t("允许高风险命令？") : t("允许 Velk 运行这条命令？")}
            {list.length > 1 ? <Badge variant="outline">{`1 / ${list.length}`}</Badge> : null}
          </DialogTitle>
          <DialogDescription>
            {remoteOnly
              ? t("已启用“仅远程网页”模式，本机的批准按钮已停用。请在远程控制台批准，或在这里拒绝。")
              : t("下面的文件夹、命令和风险标签均在本机解析。请核对后再批准。")}
          </DialogDescription>
        </DialogHeader>
        <div className="flex flex-wrap gap-2">
          <Badge variant={LEVEL_BADGE[level.level]} data-testid="approval-risk-level">
            {t(level.text)}
          </Badge>
          <Badge variant={highRisk ? "danger" : "secondary"}>
            {item.sandboxed ? t("写入受限沙盒") : t("非沙盒（高风险）")}
          </Badge>
          {item.mode ? <Badge variant="outline">{t(MODE_TEXTS[item.mode] ?? item.mode)}</Badge> : null}
          <Badge variant="status" data-testid="approval-countdown">
            {t("剩余 {0} 秒", remaining)}
          </Badge>
        </div>
        <Requester item={item} />
        {item.workspace_path ? (
          <div className="flex flex-col gap-1">
            <p className="text-caption text-muted-foreground">{t("目标项目文件夹")}</p>
            <Tooltip content={isMac ? t("点击在 Finder 中显示") : t("点击在文件管理器中打开")}>
              <Button
                variant="link"
                className="h-auto justify-start whitespace-normal break-all p-0 text-left font-mono text-xs"
                onClick={() =>
                  void bridge.run("正在打开项目文件夹", "open_authorized_folder", { path: item.workspace_path! }, undefined, false)
                }
              >
                {item.workspace_path}
              </Button>
            </Tooltip>
            {item.sandboxed ? (
              <p className="text-caption text-muted-foreground" data-testid="approval-writes-only">
                {t("只在 {0} 内写入", writableFolderName(item.workspace_path))}
              </p>
            ) : null}
          </div>
        ) : null}
        <div className="flex flex-col gap-1">
          <div className="flex items-center justify-between gap-2">
            <p className="text-caption text-muted-foreground">{t("要执行的命令")}</p>
            <Tooltip content={copied ? t("命令已复制") : t("复制命令")}>
              <Button
                variant="ghost"
                size="icon-sm"
                aria-label={t("复制命令")}
                onClick={async () => {
                  if (await writeClipboard(item.command)) {
                    toast.success(t("命令已复制"));
                    markCopied();
                  } else toast.error(t("复制命令失败"));
                }}
              >
                {copied ? <Check aria-hidden /> : <Copy aria-hidden />}
              </Button>
            </Tooltip>
          </div>
          <CodeBlock data-testid="approval-command">{item.command}</CodeBlock>
        </div>
        {item.risk_tags && item.risk_tags.length > 0 ? (
          <div className="flex flex-wrap gap-1.5">
            {item.risk_tags.map((tag) => (
              <Badge key={tag} variant="warning">
                {riskTagText(tag) ? t(riskTagText(tag)!) : tag}
              </Badge>
            ))}
          </div>
        ) : null}
        {item.reason ? (
          <>
            <Separator />
            <div className="flex flex-col gap-1">
              <p className="text-caption text-muted-foreground">{t("Velk 的说明（仅供参考）")}</p>
              <p className="whitespace-pre-wrap break-words text-sm">{item.reason}</p>
            </div>
          </>
        ) : null}
        <DialogFooter>
          <Button variant="outline" disabled={disabled} onClick={() => void decide("deny")}>
            {t("拒绝")}
          </Button>
          {!remoteOnly && item.allow_session ? (
            <Tooltip content={t("4 小时内，这个 Velk 可以在此项目中运行类似的中风险命令而无需再次询问。高风险命令始终需要确认。")}>
              <Button variant="secondary" disabled={disabled} onClick={() => void decide("allow_session")}>
                {t("临时允许此项目")}
              </Button>
            </Tooltip>
          ) : null}
          {!remoteOnly ? (
            <Button variant={highRisk ? "danger" : "default"} disabled={disabled} onClick={() => void decide("allow_once")}>
              {t("允许一次")}
            </Button>
          ) : null}
        </DialogFooter>
      </DialogContent>
    </Dialog>
  );
}
