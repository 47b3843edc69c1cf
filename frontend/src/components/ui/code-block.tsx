import type { ComponentProps } from "react";
import { cn } from "../../lib/utils";

// A bordered block of code text (addresses, commands); always text, never markup.
export function CodeBlock({ className, ...props }: ComponentProps<"pre">) {
  return (
    <pre
      data-slot="code-block"
      className={cn("overflow-x-auto whitespace-pre-wrap break-all rounded-md border border-border bg-muted px-3 py-2 font-mono text-xs", className)}
      {...props}
    />
  );
}
