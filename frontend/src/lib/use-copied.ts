import { useCallback, useEffect, useRef, useState } from "react";

// A "copied" mark that clears itself 2 s after each successful copy; the
// timer goes with the component.
export function useCopied(ms = 2000): [boolean, () => void, () => void] {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  const mark = useCallback(() => {
    setCopied(true);
    clearTimeout(timer.current);
    timer.current = setTimeout(() => setCopied(false), ms);
  }, [ms]);
  const reset = useCallback(() => {
    clearTimeout(timer.current);
    setCopied(false);
  }, []);
  useEffect(() => () => clearTimeout(timer.current), []);
  return [copied, mark, reset];
}

// The current time, ticking once a second while `active`.
export function useNow(active: boolean, resetKey?: unknown): number {
  const [now, setNow] = useState(() => Date.now());
  useEffect(() => {
    setNow(Date.now());
    if (!active) return;
    const timer = setInterval(() => setNow(Date.now()), 1000);
    return () => clearInterval(timer);
  }, [active, resetKey]);
  return now;
}
