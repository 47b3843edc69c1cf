import { Badge } from "../../components/ui/badge";
import { useTexts } from "../../lib/i18n";

// Who asks: the assistant's reported name (the user's note for the token
// until the assistant reports one), the note beside a reported name, the
// token's hint, and a warning when the token carried another name before.
// All plain text.
export function Requester({
  item,
}: {
  item: { velk_name?: string | null; previous_velk_name?: string | null; token_note?: string; token_hint?: string };
}) {
  const { t } = useTexts();
  return (
    <div className="flex flex-col gap-1">
      <p className="text-caption text-muted-foreground">{t("发起请求的 Velk")}</p>
      <div className="flex flex-wrap items-center gap-2 text-sm">
        <span className="font-medium" data-testid="requester-name">
          {item.velk_name || item.token_note?.trim() || t("尚未报告名称")}
        </span>
        {item.velk_name && item.token_note ? <Badge variant="outline">{item.token_note}</Badge> : null}
        {item.token_hint ? <code className="text-xs text-muted-foreground">{item.token_hint}</code> : null}
      </div>
      {item.previous_velk_name ? (
        <p className="text-xs text-[var(--warning-foreground)]">
          {t("注意：这个令牌之前名为“{0}”。请对照你的 Velk 备注核实。", item.previous_velk_name)}
        </p>
      ) : null}
    </div>
  );
}
