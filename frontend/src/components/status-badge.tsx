import { LoaderCircle } from "lucide-react";
import { cn } from "../lib/utils";
import { useTexts } from "../lib/i18n";
import type { Tone } from "../lib/use-bridge";

// A dot, or a spinning "Working" indicator while pending, then the label.
export function StatusBadge({
  tone,
  label,
  pending,
  className,
  ...props
}: { tone: Tone; label: string; pending?: boolean } & React.ComponentProps<"span">) {
  const { t } = useTexts();
  return (
    <span className={cn("status-badge", className)} data-tone={tone} data-testid="status-badge" {...props}>
      {pending ? (
        <LoaderCircle className="size-3.5 animate-spin" role="img" aria-label={t("处理中")} />
      ) : (
        <span className="inline-block size-2 rounded-full bg-current" aria-hidden />
      )}
      <span>{label}</span>
    </span>
  );
}
