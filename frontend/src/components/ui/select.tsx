import type { ComponentProps } from "react";
import { RadioGroup as RadioPrimitive } from "radix-ui";
import { cn } from "../../lib/utils";

// A native select: keyboard and screen-reader behaviour come with it.
export function NativeSelect({ className, ...props }: ComponentProps<"select">) {
  return (
    <select
      data-slot="select"
      className={cn(
        "h-9 w-full min-w-0 rounded-md border border-input bg-card px-2 text-sm outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50",
        className,
      )}
      {...props}
    />
  );
}

export function RadioGroup({ className, ...props }: ComponentProps<typeof RadioPrimitive.Root>) {
  return <RadioPrimitive.Root data-slot="radio-group" className={cn("flex flex-col gap-2", className)} {...props} />;
}

export function RadioItem({ className, children, ...props }: ComponentProps<typeof RadioPrimitive.Item>) {
  return (
    <label className="flex cursor-pointer items-start gap-2 text-sm">
      <RadioPrimitive.Item
        className={cn(
          "mt-0.5 flex size-4 shrink-0 items-center justify-center rounded-full border border-input outline-none focus-visible:ring-2 focus-visible:ring-ring disabled:opacity-50 data-[state=checked]:border-[var(--checkbox-info)]",
          className,
        )}
        {...props}
      >
        <RadioPrimitive.Indicator className="size-2 rounded-full bg-[var(--checkbox-info)]" />
      </RadioPrimitive.Item>
      <span className="flex flex-col gap-0.5">{children}</span>
    </label>
  );
}
