import { useCallback, useEffect, useMemo, useState } from "react";
import type { DesktopSnapshot } from "../lib/use-bridge";
import { doneByUse, readVerification, safeStore, setupStorageKey, storedInProgress, writeProgress } from "../lib/setup-guide-model";

// How the setup guide shows: the user's choice in this page session, else
// collapsed while a set-up is stored as in progress, else hidden.
export function useGuideDisplay(s: DesktopSnapshot | undefined) {
  const store = useMemo(() => safeStore(), []);
  const storageKey = s ? setupStorageKey(s) : "";
  const [choice, setChoice] = useState<"hidden" | "collapsed" | "expanded" | undefined>(undefined);
  const [hiddenByUser, setHiddenByUser] = useState(false);
  const [activation, setActivation] = useState(0);
  const [height, setHeight] = useState(0);
  const [dialogOpen, setDialogOpen] = useState(false);
  const usedDone = s ? doneByUse(s) : false;
  const display = choice ?? (s && storedInProgress(s, store) ? "collapsed" : "hidden");
  const shown = Boolean(s) && display !== "hidden";
  const expanded = Boolean(s) && display === "expanded";
  const storedRecord = s ? readVerification(store, storageKey) : undefined;
  const done = Boolean(storedRecord?.read) || usedDone;
  const canContinue = !done && (hiddenByUser || Boolean(s?.access_configured) || Boolean(s?.agent_ready) || Boolean(s?.connection_configured));
  const start = useCallback(() => {
    setChoice("expanded");
    setActivation((n) => n + 1);
  }, []);
  const dismiss = useCallback(() => {
    setChoice("hidden");
    setHiddenByUser(true);
    if (s) writeProgress(s, store, false);
  }, [s, store]);
  const collapse = useCallback(() => setChoice("collapsed"), []);
  useEffect(() => {
    if (s && usedDone) writeProgress(s, store, false);
  }, [s, usedDone, store]);
  // Any dialog of the page suspends the guide while it is open.
  useEffect(() => {
    if (!shown) return;
    const check = () => setDialogOpen(document.querySelector('[role="dialog"], [role="alertdialog"]') !== null);
    check();
    const observer = new MutationObserver(check);
    observer.observe(document.body, { subtree: true, childList: true });
    return () => observer.disconnect();
  }, [shown]);
  return { store, storageKey, shown, expanded, canContinue, activation, height, setHeight, dialogOpen, start, dismiss, collapse };
}

export type GuideDisplay = ReturnType<typeof useGuideDisplay>;
