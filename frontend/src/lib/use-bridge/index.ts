import { useCallback, useEffect, useRef, useState } from "react";
import { desktopShell, errorText, WINDOW_IS_VISIBLE, type QvShell } from "./shell";
import { FAST_POLL_MS, inProgress, mergeSnapshotEvent, SLOW_POLL_MS, type DesktopSnapshot } from "./snapshot";

export * from "./shell";
export * from "./snapshot";

export interface CommandResult {
  ok: boolean;
  data?: unknown;
  error?: string;
}

// The error is kept as a zh-CN key (or a back-end message) plus its
// arguments, so it is shown in whatever the display language is then.
export interface BridgeError {
  key: string;
  args?: unknown[];
}

export interface Bridge {
  snapshot: DesktopSnapshot | undefined;
  error: BridgeError | undefined;
  setError(error: BridgeError | undefined): void;
  busy: string | undefined;
  windowVisible: boolean;
  run(label: string, command: string, args?: Record<string, unknown>, showError?: boolean): Promise<CommandResult>;
  refresh(): Promise<void>;
}

export const NOT_IN_DESKTOP = "请打开 Quorvane 桌面应用以连接本地服务。";
export const SNAPSHOT_FAILED = "无法读取连接器状态：{0}";
export const LIVE_UPDATES_FAILED = "实时状态更新失败。已改为轮询。重启 Quorvane 以恢复实时更新。";

// Only the answer of the newest call counts: answers can come back out of
// order, and an older one must not replace a newer copy.
export class LatestOnly {
  private counter = 0;
  begin(): number {
    return ++this.counter;
  }
  isLatest(ticket: number): boolean {
    return ticket === this.counter;
  }
}

function documentVisible(): boolean {
  return typeof document === "undefined" || document.visibilityState !== "hidden";
}

export function useBridge(shellOverride?: QvShell): Bridge {
  const shell = shellOverride ?? desktopShell();
  const [snapshot, setSnapshot] = useState<DesktopSnapshot | undefined>(undefined);
  const [error, setError] = useState<BridgeError | undefined>(shell ? undefined : { key: NOT_IN_DESKTOP });
  const [busy, setBusy] = useState<string | undefined>(undefined);
  const [windowPart, setWindowPart] = useState(false);
  const [documentPart, setDocumentPart] = useState(documentVisible());
  const fetches = useRef(new LatestOnly());
  const calls = useRef(new Map<number, string>());
  const callCounter = useRef(0);

  const fetchSnapshot = useCallback(
    async (refreshDependencies: boolean) => {
      if (!shell) return;
      const ticket = fetches.current.begin();
      try {
        const answer = (await shell.invoke("get_snapshot", { refreshDependencies })) as DesktopSnapshot;
        if (fetches.current.isLatest(ticket)) setSnapshot(answer);
      } catch (e) {
        if (fetches.current.isLatest(ticket)) setError({ key: SNAPSHOT_FAILED, args: [errorText(e)] });
      }
    },
    [shell],
  );

  // Document visibility.
  useEffect(() => {
    const update = () => setDocumentPart(documentVisible());
    document.addEventListener("visibilitychange", update);
    return () => document.removeEventListener("visibilitychange", update);
  }, []);

  // Events, then the window's own visibility once the subscription stands.
  useEffect(() => {
    if (!shell) return;
    let alive = true;
    let eventSeen = false;
    const unlisten: Array<() => void> = [];
    (async () => {
      try {
        unlisten.push(
          await shell.listen("desktop-visibility", (payload) => {
            eventSeen = true;
            if (alive) setWindowPart(payload === true);
          }),
        );
        unlisten.push(
          await shell.listen("bridge-snapshot", (payload) => {
            if (alive) setSnapshot((current) => mergeSnapshotEvent(current, payload));
          }),
        );
      } catch {
        if (alive) setError({ key: LIVE_UPDATES_FAILED });
      }
      let visible: boolean;
      try {
        visible = (await shell.invoke(WINDOW_IS_VISIBLE)) === true;
      } catch {
        visible = documentVisible();
      }
      if (alive && !eventSeen) setWindowPart(visible);
    })();
    return () => {
      alive = false;
      for (const u of unlisten) u();
    };
  }, [shell]);

  const windowVisible = windowPart && documentPart;
  const fast = inProgress(snapshot);

  // Polling while the window is visible: at once, then by the period.
  useEffect(() => {
    if (!shell || !windowVisible) return;
    void fetchSnapshot(false);
    const timer = setInterval(() => void fetchSnapshot(false), fast ? FAST_POLL_MS : SLOW_POLL_MS);
    return () => clearInterval(timer);
  }, [shell, windowVisible, fast, fetchSnapshot]);

  const run = useCallback(
    async (label: string, command: string, args: Record<string, unknown> = {}, showError = true) => {
      if (!shell) return { ok: false, error: NOT_IN_DESKTOP };
      const id = ++callCounter.current;
      calls.current.set(id, label);
      setBusy(label);
      setError(undefined);
      const newestLabel = () => {
        let newest: string | undefined;
        for (const [, l] of calls.current) newest = l;
        return newest;
      };
      try {
        const data = await shell.invoke(command, args);
        await fetchSnapshot(false);
        return { ok: true, data };
      } catch (e) {
        const text = errorText(e);
        if (showError) setError({ key: text });
        return { ok: false, error: text };
      } finally {
        calls.current.delete(id);
        setBusy(newestLabel());
      }
    },
    [shell, fetchSnapshot],
  );

  const refresh = useCallback(() => fetchSnapshot(true), [fetchSnapshot]);

  return { snapshot, error, setError, busy, windowVisible, run, refresh };
}
