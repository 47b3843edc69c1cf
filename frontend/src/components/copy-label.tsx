import type { ReactNode } from "react";
import { Check } from "lucide-react";

// A button face that keeps its width: the icon and label, or while `copied`
// a check mark and the copied label in the same place.
export function CopyLabel({ icon, label, copied, copiedLabel }: { icon: ReactNode; label: string; copied: boolean; copiedLabel: string }) {
  return (
    <span className="inline-grid">
      <span className={copied ? "invisible col-start-1 row-start-1 inline-flex items-center gap-2" : "col-start-1 row-start-1 inline-flex items-center gap-2"}>
        {icon}
        {label}
      </span>
      <span
        className={copied ? "col-start-1 row-start-1 inline-flex items-center gap-2" : "invisible col-start-1 row-start-1 inline-flex items-center gap-2"}
        aria-hidden={!copied}
      >
        <Check aria-hidden />
        {copiedLabel}
      </span>
    </span>
  );
}
