import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { toast } from "sonner";
import { desktopShell, errorText, WINDOW_IS_VISIBLE, type QvShell } from "./shell";
import { FAST_POLL_MS, inProgress, mergeSnapshotEvent, SLOW_POLL_MS, toolMissing, type DesktopSnapshot } from "./snapshot";
import type { CommandArgs, CommandName, CommandResult, LegacyState, PreflightState } from "./commands";

export * from "./shell";
export * from "./snapshot";
export * from "./commands";

export type RunResult<T = unknown> = { ok: true; data: T } | { ok: false; error: string };

export interface Bridge {
  snapshot: DesktopSnapshot | undefined;
  // A zh-CN key of the page or a back-end message; always shown through the
  // message mapper, so it follows the display language.
  error: string | undefined;
  setError(error: string | undefined): void;
  busy: string | undefined;
  windowVisible: boolean;
  // Inside the desktop window (a command channel exists).
  inDesktop: boolean;
  legacy: LegacyState | undefined;
  tailscalePreflight: PreflightState | undefined;
  preflightChecking: boolean;
  // `label` is the busy marker while the command runs: never shown as
  // text, so it needs no translation (controls disable on any marker; the
  // header compares it with START_CONNECTION and PAUSE_CONNECTION).
  run<K extends CommandName>(
    label: string,
    command: K,
    args: CommandArgs<K>,
    successToast?: string,
    showError?: boolean,
  ): Promise<RunResult<CommandResult<K>>>;
  // A read-only call outside the runner: no busy marker, no error, no refresh.
  call<K extends CommandName>(command: K, args: CommandArgs<K>): Promise<CommandResult<K>>;
  refresh(): Promise<void>;
  checkTailscalePreflight(force: boolean): Promise<PreflightState | undefined>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
}

export const NOT_IN_DESKTOP = "请打开 Quorvane 桌面应用以连接本地服务。";
export const SNAPSHOT_FAILED = "读取连接器状态失败：{0}";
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
  const [error, setError] = useState<string | undefined>(shell ? undefined : NOT_IN_DESKTOP);
  const [busy, setBusy] = useState<string | undefined>(undefined);
  const [legacy, setLegacy] = useState<LegacyState | undefined>(undefined);
  const [preflight, setPreflight] = useState<PreflightState | undefined>(undefined);
  const [preflightChecking, setPreflightChecking] = useState(false);
  const [windowPart, setWindowPart] = useState(false);
  const [documentPart, setDocumentPart] = useState(documentVisible());
  const fetches = useRef(new LatestOnly());
  const legacyCalls = useRef(new LatestOnly());
  const preflightCalls = useRef(new LatestOnly());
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
        if (fetches.current.isLatest(ticket)) setError(`读取连接器状态失败：${errorText(e)}`);
      }
    },
    [shell],
  );

  const checkLegacy = useCallback(async () => {
    if (!shell) return;
    const ticket = legacyCalls.current.begin();
    try {
      const answer = (await shell.invoke("check_legacy", {})) as LegacyState;
      if (legacyCalls.current.isLatest(ticket)) setLegacy(answer);
    } catch {
      // The old value stays.
    }
  }, [shell]);

  const checkTailscalePreflight = useCallback(
    async (force: boolean) => {
      if (!shell) return undefined;
      const ticket = preflightCalls.current.begin();
      setPreflightChecking(true);
      try {
        const answer = (await shell.invoke("check_tailscale_preflight", { force })) as PreflightState;
        if (preflightCalls.current.isLatest(ticket)) setPreflight(answer);
        return answer;
      } catch {
        return undefined;
      } finally {
        if (preflightCalls.current.isLatest(ticket)) setPreflightChecking(false);
      }
    },
    [shell],
  );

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
        if (alive) setError(LIVE_UPDATES_FAILED);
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
  const missing = toolMissing(snapshot);
  const preflightNotReady =
    snapshot?.profile === "production" &&
    snapshot?.dependencies?.tailscale === true &&
    preflight !== undefined &&
    preflight.state !== "ready";

  const legacyChecked = useRef(false);
  useEffect(() => {
    if (!windowVisible || legacyChecked.current) return;
    legacyChecked.current = true;
    void checkLegacy();
  }, [windowVisible, checkLegacy]);

  // Polling while the window is visible: at once, then by the period.
  useEffect(() => {
    if (!shell || !windowVisible) return;
    void fetchSnapshot(missing);
    if (preflightNotReady) void checkTailscalePreflight(true);
    const timer = setInterval(() => void fetchSnapshot(missing), fast ? FAST_POLL_MS : SLOW_POLL_MS);
    return () => clearInterval(timer);
  }, [shell, windowVisible, fast, missing, preflightNotReady, fetchSnapshot, checkTailscalePreflight]);

  const run = useCallback(
    async <K extends CommandName>(
      label: string,
      command: K,
      args: CommandArgs<K>,
      successToast?: string,
      showError = true,
    ): Promise<RunResult<CommandResult<K>>> => {
      if (!shell) return { ok: false, error: NOT_IN_DESKTOP };
      const id = ++callCounter.current;
      calls.current.set(id, label);
      setBusy(label);
      setError(undefined);
      try {
        const data = (await shell.invoke(command, args as Record<string, unknown>)) as CommandResult<K>;
        if (successToast) toast.success(successToast);
        await fetchSnapshot(false);
        if (command === "takeover_legacy" || command === "restore_legacy") await checkLegacy();
        return { ok: true, data };
      } catch (e) {
        const text = errorText(e);
        if (showError) setError(text);
        return { ok: false, error: text };
      } finally {
        calls.current.delete(id);
        let newest: string | undefined;
        for (const [, l] of calls.current) newest = l;
        setBusy(newest);
      }
    },
    [shell, fetchSnapshot, checkLegacy],
  );

  const call = useCallback(
    async <K extends CommandName>(command: K, args: CommandArgs<K>): Promise<CommandResult<K>> => {
      if (!shell) throw NOT_IN_DESKTOP;
      return (await shell.invoke(command, args as Record<string, unknown>)) as CommandResult<K>;
    },
    [shell],
  );

  const listen = useCallback(
    async (event: string, handler: (payload: unknown) => void) => (shell ? shell.listen(event, handler) : () => {}),
    [shell],
  );

  const refresh = useCallback(() => fetchSnapshot(true), [fetchSnapshot]);

  return useMemo(
    () => ({
      snapshot,
      error,
      setError,
      busy,
      windowVisible,
      inDesktop: Boolean(shell),
      legacy,
      tailscalePreflight: preflight,
      preflightChecking,
      run,
      call,
      refresh,
      checkTailscalePreflight,
      listen,
    }),
    [snapshot, error, busy, windowVisible, shell, legacy, preflight, preflightChecking, run, call, refresh, checkTailscalePreflight, listen],
  );
}
