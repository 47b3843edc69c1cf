import type { ReactNode } from "react";
import { Info, TriangleAlert } from "lucide-react";
import { cn } from "../lib/utils";

export type NoticeTone = "default" | "warning" | "error";

export function Notice({ title, tone = "default", children }: { title: string; tone?: NoticeTone; children?: ReactNode }) {
  const Icon = tone === "default" ? Info : TriangleAlert;
  return (
    <div
      role={tone === "default" ? "status" : "alert"}
      className={cn(
        "flex gap-3 rounded-lg border p-4 text-sm",
        tone === "error" && "border-[var(--danger-border)] bg-[var(--danger-surface)] text-[var(--danger-foreground)]",
        tone === "warning" && "border-[var(--border)] text-[var(--warning-foreground)]",
        tone === "default" && "border-[var(--border)] bg-card",
      )}
    >
      <Icon className="mt-0.5 size-4 shrink-0" aria-hidden />
      <div className="flex min-w-0 flex-col gap-1">
        <p className="font-medium">{title}</p>
        {children}
      </div>
    </div>
  );
}
