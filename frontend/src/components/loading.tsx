import { useTexts } from "../lib/i18n";

export function Loading() {
  const { t } = useTexts();
  return (
    <div aria-label={t("加载中")} role="status" className="flex flex-col gap-3" data-testid="loading">
      <div className="h-24 animate-pulse rounded-xl bg-muted" />
      <div className="h-40 animate-pulse rounded-xl bg-muted" />
    </div>
  );
}
