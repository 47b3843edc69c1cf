import { LoaderCircle } from "lucide-react";
import { cn } from "../lib/utils";
import type { Tone } from "../lib/use-bridge";

export function StatusBadge({ tone, label, pending }: { tone: Tone; label: string; pending?: boolean }) {
  return (
    <span className="status-badge" data-tone={tone} data-testid="status-badge">
      {pending ? (
        <LoaderCircle className="size-3.5 animate-spin" aria-label="Working" />
      ) : (
        <span className={cn("inline-block size-2 rounded-full bg-current")} aria-hidden />
      )}
      <span>{label}</span>
    </span>
  );
}
