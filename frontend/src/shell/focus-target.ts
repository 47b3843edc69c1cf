import { useCallback, useEffect, useMemo, useRef, useState, type RefObject } from "react";
import type { PageKey } from "./confirm";

export interface FocusTarget {
  page: PageKey;
  target: string;
}

function ready(el: HTMLElement | null): el is HTMLElement {
  return el !== null && el.getClientRects().length > 0 && !(el as HTMLButtonElement).disabled && !el.closest("[hidden]");
}

// A pending focus target is served once its page is current and no dialog
// is open: as soon as the element exists, has a box and is enabled, it is
// scrolled to the top and focused. Until then the page area is watched.
export function useFocusTarget(area: RefObject<HTMLElement | null>, page: PageKey, dialogOpen: boolean) {
  const [target, setTarget] = useState<FocusTarget | undefined>(undefined);
  const pendingRef = useRef<FocusTarget | undefined>(undefined);
  pendingRef.current = target;

  useEffect(() => {
    const root = area.current;
    if (!target || !root || target.page !== page || dialogOpen) return;
    const attempt = () => {
      const found = document.getElementById(target.target);
      const el = found && root.contains(found) ? found : null;
      if (!ready(el)) return false;
      el.scrollIntoView?.({ block: "start" });
      el.focus({ preventScroll: true });
      setTarget(undefined);
      return true;
    };
    if (attempt()) return;
    const observer = new MutationObserver(() => {
      if (attempt()) observer.disconnect();
    });
    observer.observe(root, { subtree: true, childList: true, attributes: true, attributeFilter: ["hidden", "disabled"] });
    return () => observer.disconnect();
  }, [area, target, page, dialogOpen]);

  const pending = useCallback(() => pendingRef.current !== undefined, []);
  return useMemo(() => ({ set: setTarget, pending }), [pending]);
}
