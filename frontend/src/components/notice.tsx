import type { ReactNode } from "react";
import { Info, TriangleAlert } from "lucide-react";
import { cn } from "../lib/utils";

export type NoticeTone = "default" | "warning" | "error";

// A boxed message; `error` selects the error tone.
export function Notice({
  title,
  tone = "default",
  error,
  children,
  className,
  ...props
}: { title: string; tone?: NoticeTone; error?: boolean; children?: ReactNode } & Omit<React.ComponentProps<"div">, "title">) {
  const effective = error ? "error" : tone;
  const Icon = effective === "default" ? Info : TriangleAlert;
  return (
    <div
      role={effective === "default" ? "status" : "alert"}
      className={cn(
        "flex gap-3 rounded-lg border p-4 text-sm",
        effective === "error" && "border-[var(--danger-border)] bg-[var(--danger-surface)] text-[var(--danger-foreground)]",
        effective === "warning" && "border-border text-[var(--warning-foreground)]",
        effective === "default" && "border-border bg-card",
        className,
      )}
      {...props}
    >
      <Icon className="mt-0.5 size-4 shrink-0" aria-hidden />
      <div className="flex min-w-0 flex-1 flex-col gap-1">
        <p className="font-medium">{title}</p>
        {children}
      </div>
    </div>
  );
}
