import { useCallback, useEffect, useMemo, useRef, useState } from "react";
import { toast } from "sonner";
import { errorText, OPEN_URL, type Bridge, type UpdateStatus } from "./use-bridge";
import { useTexts } from "./i18n";

// The page side of the updater: one holder follows the back end's update
// status and drives the About page, the update notice and the change-log
// dialog.
export interface UpdateProgress {
  stage: "downloading" | "verifying" | "installing";
  downloaded: number;
  total: number | null;
}

export type UpdaterPhase = "idle" | "checking" | "available" | "up-to-date" | "downloading" | "verifying" | "installing" | "error";

export interface Updater {
  phase: UpdaterPhase;
  result: UpdateStatus | undefined;
  progress: UpdateProgress | undefined;
  errorMessage: string | undefined;
  busy: boolean;
  hasUpdate: boolean;
  noticeVisible: boolean;
  checkForUpdates(manual: boolean): Promise<void>;
  installUpdate(): Promise<boolean>;
  openReleases(): void;
  dismissNotice(): void;
}

export const LATEST_RELEASE_PAGE = "https://github.com/Osrek/Quorvane/releases/latest";

export function isInstallingPhase(phase: UpdaterPhase): boolean {
  return phase === "downloading" || phase === "verifying" || phase === "installing";
}

interface InFlight {
  promise: Promise<void>;
  manual: boolean;
}

export function useUpdater(bridge: Bridge, onShowUpdate: () => void): Updater {
  const { t, diagnostic } = useTexts();
  const [phase, setPhase] = useState<UpdaterPhase>("idle");
  const [result, setResult] = useState<UpdateStatus>();
  const [progress, setProgress] = useState<UpdateProgress>();
  const [errorMessage, setErrorMessage] = useState<string>();
  const [dismissed, setDismissed] = useState<string>();
  const alive = useRef(true);
  const installLock = useRef(false);
  const inFlight = useRef<InFlight | undefined>(undefined);
  const lastHadUpdate = useRef(false);
  const anyResult = useRef(false);
  const phaseRef = useRef<UpdaterPhase>("idle");
  phaseRef.current = phase;
  const showUpdate = useRef(onShowUpdate);
  showUpdate.current = onShowUpdate;
  const { call, listen, inDesktop, windowVisible, snapshot } = bridge;

  useEffect(() => {
    alive.current = true;
    return () => {
      alive.current = false;
    };
  }, []);

  const apply = useCallback(
    (status: UpdateStatus, manual: boolean) => {
      if (!alive.current || installLock.current) return;
      setResult(status);
      const has = Boolean(status.available && status.version);
      lastHadUpdate.current = has;
      anyResult.current = true;
      setErrorMessage(undefined);
      if (has) {
        setPhase("available");
        if (manual) setDismissed(undefined);
      } else {
        setPhase("up-to-date");
        if (manual) toast.success(t("当前已是最新版本。"));
      }
    },
    [t],
  );

  const queryState = useCallback(async () => {
    if (!inDesktop) return;
    try {
      const state = await call("get_update_state", { consumePrompt: true });
      if (state.result) apply(state.result, false);
      if (state.open_prompt && alive.current) {
        setDismissed(undefined);
        showUpdate.current();
      }
    } catch {
      // The state is asked for again on the next occasion.
    }
  }, [inDesktop, call, apply]);

  useEffect(() => {
    if (windowVisible) void queryState();
  }, [windowVisible, queryState]);

  useEffect(() => {
    const subscriptions = [
      listen("update-progress", (payload) => {
        if (!alive.current) return;
        const p = payload as UpdateProgress;
        setProgress(p);
        setPhase(p.stage === "verifying" ? "verifying" : p.stage === "installing" ? "installing" : "downloading");
      }),
      listen("update-status-changed", (payload) => apply(payload as UpdateStatus, false)),
      listen("update-open-prompt", () => void queryState()),
    ];
    return () => {
      for (const s of subscriptions) void s.then((stop) => stop());
    };
  }, [listen, apply, queryState]);

  const checkForUpdates = useCallback(
    async (manual: boolean) => {
      if (!inDesktop || installLock.current) return;
      const running = inFlight.current;
      if (running) {
        if (manual) {
          running.manual = true;
          setPhase("checking");
          setErrorMessage(undefined);
        }
        return running.promise.catch(() => undefined);
      }
      const flight: InFlight = { manual, promise: Promise.resolve() };
      if (manual) {
        setPhase("checking");
        setErrorMessage(undefined);
      }
      flight.promise = (async () => {
        try {
          const status = await call("check_updates", {});
          apply(status, flight.manual);
        } catch (error) {
          if (!alive.current || installLock.current) return;
          if (flight.manual) {
            setPhase("error");
            setErrorMessage(diagnostic(errorText(error)));
          } else {
            setPhase(lastHadUpdate.current ? "available" : phaseRef.current === "up-to-date" ? "up-to-date" : "idle");
          }
        } finally {
          inFlight.current = undefined;
        }
      })();
      inFlight.current = flight;
      return flight.promise;
    },
    [inDesktop, call, apply, diagnostic],
  );

  // Automatic checks when the browser comes back online.
  const autoChecks =
    snapshot?.profile === "production" || Boolean(snapshot?.in_app_update_supported) || Boolean(snapshot?.auto_update_check_enabled);
  useEffect(() => {
    if (!autoChecks || !windowVisible) return;
    const online = () => {
      if (!anyResult.current && !inFlight.current && !installLock.current) void checkForUpdates(false);
    };
    window.addEventListener("online", online);
    return () => window.removeEventListener("online", online);
  }, [autoChecks, windowVisible, checkForUpdates]);

  const installUpdate = useCallback(async () => {
    if (!inDesktop || installLock.current) return false;
    installLock.current = true;
    setErrorMessage(undefined);
    setProgress({ stage: "downloading", downloaded: 0, total: null });
    setPhase("downloading");
    await inFlight.current?.promise.catch(() => undefined);
    if (!alive.current) {
      installLock.current = false;
      return false;
    }
    try {
      await call("install_update", {});
      setPhase("installing");
      return true;
    } catch (error) {
      installLock.current = false;
      setPhase("error");
      setErrorMessage(diagnostic(errorText(error)));
      return false;
    }
  }, [inDesktop, call, diagnostic]);

  const openReleases = useCallback(() => {
    const url = result?.releases_url || LATEST_RELEASE_PAGE;
    void call(OPEN_URL, { url }).catch(() => toast.error(t("无法打开发布页面，请重试。")));
  }, [result, call, t]);

  const dismissNotice = useCallback(() => {
    if (result?.version) setDismissed(result.version);
  }, [result]);

  return useMemo(() => {
    const hasUpdate = Boolean(result?.available && result.version);
    const busy = phase === "checking" || isInstallingPhase(phase);
    const noticeVisible = hasUpdate && result?.version !== dismissed && (phase === "available" || isInstallingPhase(phase));
    return { phase, result, progress, errorMessage, busy, hasUpdate, noticeVisible, checkForUpdates, installUpdate, openReleases, dismissNotice };
  }, [phase, result, progress, errorMessage, dismissed, checkForUpdates, installUpdate, openReleases, dismissNotice]);
}

// Percent of a known total, rounded, at most 100.
export function progressPercent(p: UpdateProgress | undefined): number | undefined {
  if (!p || !p.total || p.total <= 0) return undefined;
  return Math.min(100, Math.round((p.downloaded / p.total) * 100));
}

export function progressBarValue(phase: UpdaterPhase, p: UpdateProgress | undefined): number {
  if (phase === "verifying" || phase === "installing") return 100;
  return progressPercent(p) ?? 15;
}
