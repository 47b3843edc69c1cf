import { lazy, Suspense, useCallback, useEffect, useMemo, useRef, useState, type ReactNode } from "react";
import { Toaster, toast } from "sonner";
import { Tabs } from "radix-ui";
import { Button } from "./components/ui/button";
import { Badge } from "./components/ui/badge";
import { TooltipProvider } from "./components/ui/controls";
import { StatusBadge } from "./components/status-badge";
import { Notice } from "./components/notice";
import { cn, detectLanguage, isLanguage, LanguageProvider, useTexts, type Language } from "./lib/utils";
import { useBridge, type Bridge, type QvShell } from "./lib/use-bridge";
import { useNow } from "./lib/use-copied";
import { useDeviceNameState } from "./lib/device-name";
import { headerStatus, PAUSE_CONNECTION, START_CONNECTION } from "./shell/status";
import type { ConfirmRequest, Navigate, PageKey } from "./shell/confirm";
import { ConfirmDialog } from "./shell/dialogs/confirm-dialog";
import { ApprovalDialog } from "./shell/dialogs/approval-dialog";
import { SwitchDialog } from "./shell/dialogs/switch-dialog";
import { RevokeDialog } from "./shell/dialogs/revoke-dialog";
import { GrantBanners } from "./shell/grant-banners";
import { useFocusTarget } from "./shell/focus-target";
import { OverviewPage } from "./pages/overview";
import { useTestPublicConnection } from "./shell/public-test";
import { toolMissing } from "./lib/use-bridge/snapshot";
import { policyHasAccess } from "./lib/policy";
import { doneByUse, readVerification, safeStore, setupStorageKey, storedInProgress, writeProgress, type Verification } from "./lib/setup-guide-model";
import { SetupGuide } from "./setup-guide";
import appImage from "./assets/128x128.png";
import { isInstallingPhase, useUpdater } from "./lib/use-updater";
import { UpdateNotice } from "./pages/update-parts";
import { ChangelogDialog } from "./pages/changelog-dialog";
import type { ChangelogMode } from "./lib/changelog-model";

const ConnectionPage = lazy(() => import("./pages/connection"));
const RootsPage = lazy(() => import("./pages/roots"));
const LogsPage = lazy(() => import("./pages/logs"));
const SettingsPage = lazy(() => import("./pages/settings"));
const AboutPage = lazy(() => import("./pages/about"));

export const PAGES: ReadonlyArray<{ key: PageKey; tab: string }> = [
  { key: "overview", tab: "概览" },
  { key: "connection", tab: "连接" },
  { key: "roots", tab: "文件权限" },
  { key: "logs", tab: "日志" },
  { key: "settings", tab: "设置" },
  { key: "about", tab: "关于" },
];

export function App({ shell }: { shell?: QvShell }) {
  const bridge = useBridge(shell);
  const detected = useMemo(() => detectLanguage(), []);
  const saved = bridge.snapshot?.desktop?.language;
  const language: Language = isLanguage(saved) ? saved : detected;
  return (
    <LanguageProvider language={language}>
      <TooltipProvider delayDuration={300}>
        <Shell bridge={bridge} />
      </TooltipProvider>
    </LanguageProvider>
  );
}

export function Loading() {
  const { t } = useTexts();
  return (
    <div aria-label={t("加载中")} role="status" className="flex flex-col gap-3" data-testid="loading">
      <div className="h-24 animate-pulse rounded-xl bg-muted" />
      <div className="h-40 animate-pulse rounded-xl bg-muted" />
    </div>
  );
}

function Shell({ bridge }: { bridge: Bridge }) {
  const { t, diagnostic } = useTexts();
  const s = bridge.snapshot;
  const [page, setPage] = useState<PageKey>("overview");
  const [visited, setVisited] = useState<Set<PageKey>>(() => new Set(["overview"]));
  const [connectionDirty, setConnectionDirty] = useState(false);
  const [confirmRequest, setConfirmRequest] = useState<ConfirmRequest | undefined>(undefined);
  const [revoke, setRevoke] = useState<{ open: boolean; ids?: string[] }>({ open: false });
  const [clearLogsRequest, setClearLogsRequest] = useState<{ nonce: number; defaultScope: "deleted_velks" } | undefined>();
  const pageArea = useRef<HTMLElement>(null);
  const focusBeforeConfirm = useRef<HTMLElement | null>(null);
  const grants = s?.timed_grants ?? [];
  const now = useNow(grants.length > 0);
  // The setup guide: the user's choice in this page session, else collapsed
  // while a set-up is stored as in progress, else hidden.
  const store = useMemo(() => safeStore(), []);
  const storageKey = s ? setupStorageKey(s) : "";
  const [guideChoice, setGuideChoice] = useState<"hidden" | "collapsed" | "expanded" | undefined>(undefined);
  const [guideHiddenByUser, setGuideHiddenByUser] = useState(false);
  const [activation, setActivation] = useState(0);
  const [guideHeight, setGuideHeight] = useState(0);
  const [verification, setVerification] = useState<Verification | undefined>(undefined);
  const [dialogOpen, setDialogOpen] = useState(false);
  const usedDone = s ? doneByUse(s) : false;
  const display = guideChoice ?? (s && storedInProgress(s, store) ? "collapsed" : "hidden");
  const guideShown = Boolean(s) && display !== "hidden";
  const guideExpanded = Boolean(s) && display === "expanded";
  const storedRecord = s ? readVerification(store, storageKey) : undefined;
  const guideDone = Boolean(storedRecord?.read) || usedDone;
  const guideCanContinue =
    !guideDone && (guideHiddenByUser || Boolean(s?.access_configured) || Boolean(s?.agent_ready) || Boolean(s?.connection_configured));
  const startGuide = useCallback(() => {
    setGuideChoice("expanded");
    setActivation((n) => n + 1);
  }, []);
  const dismissGuide = useCallback(() => {
    setGuideChoice("hidden");
    setGuideHiddenByUser(true);
    if (s) writeProgress(s, store, false);
  }, [s, store]);
  useEffect(() => {
    if (s && usedDone) writeProgress(s, store, false);
  }, [s, usedDone, store]);
  // Any dialog of the page suspends the guide while it is open.
  useEffect(() => {
    if (!guideShown) return;
    const check = () => setDialogOpen(document.querySelector('[role="dialog"], [role="alertdialog"]') !== null);
    check();
    const observer = new MutationObserver(check);
    observer.observe(document.body, { subtree: true, childList: true });
    return () => observer.disconnect();
  }, [guideShown]);

  const focus = useFocusTarget(pageArea, page, confirmRequest !== undefined);

  // The updater, its notice and the change-log dialog.
  const [changelog, setChangelog] = useState<{ open: boolean; mode: ChangelogMode }>({ open: false, mode: "all" });
  const showUpdateRef = useRef<() => void>(() => {});
  const updater = useUpdater(bridge, () => showUpdateRef.current());

  const confirm = useCallback((request: ConfirmRequest) => {
    focusBeforeConfirm.current = document.activeElement as HTMLElement | null;
    bridge.setError(undefined);
    setConfirmRequest(request);
  }, [bridge]);

  const closeConfirm = useCallback(() => {
    setConfirmRequest(undefined);
    if (focus.pending()) return;
    const el = focusBeforeConfirm.current;
    setTimeout(() => {
      if (el && el.isConnected && el.getClientRects().length > 0 && !(el as HTMLButtonElement).disabled) el.focus();
      else document.querySelector<HTMLElement>('[role="tab"][data-state="active"]')?.focus();
    }, 0);
  }, [focus]);

  const switchTo = useCallback(
    (next: PageKey, target?: string) => {
      setVisited((v) => (v.has(next) ? v : new Set(v).add(next)));
      setPage(next);
      focus.set(target ? { page: next, target } : undefined);
    },
    [focus],
  );

  const navigate: Navigate = useCallback(
    (next, target) => {
      if (next === page) {
        if (target) focus.set({ page: next, target });
        return;
      }
      if (page === "connection" && connectionDirty) {
        confirm({
          title: t("连接设置尚未应用"),
          description: t("你的草稿会保留。当前连接会继续使用已应用的设置。回到“连接”页可以继续编辑。"),
          action: t("保留草稿并离开"),
          execute: async () => {
            switchTo(next, target);
            return true;
          },
        });
        return;
      }
      switchTo(next, target);
    },
    [page, connectionDirty, confirm, switchTo, focus, t],
  );

  useEffect(() => {
    pageArea.current?.scrollTo?.({ top: 0 });
  }, [page]);

  const testPublicConnection = useTestPublicConnection(bridge, confirm);

  const deviceName = useDeviceNameState(
    bridge,
    Boolean(verification?.read) || (page === "connection" && !guideExpanded && Boolean(s?.agent_ready) && Boolean(s?.desktop?.device_name)),
    useCallback(
      (name: string, copy: (() => Promise<boolean>) | undefined, pending: boolean) => {
        if (!pending) {
          toast.success(t("设备名称已保存"));
          return;
        }
        toast(t("这台设备现在名为“{0}”", name), {
          id: "device-name-update",
          description: t("请在 Velk 中更新这台设备的名称。"),
          duration: Infinity,
          action: {
            label: copy ? t("复制重命名说明") : t("查看重命名状态"),
            onClick: async () => {
              if (copy && (await copy())) toast.success(t("重命名说明已复制。请粘贴到 Velk。"));
              else navigate("connection", "connection-device-name");
            },
          },
        });
      },
      [t, navigate],
    ),
  );
  useEffect(() => {
    if (!deviceName.pending) toast.dismiss("device-name-update");
  }, [deviceName.pending]);

  const status = headerStatus(s, bridge.busy);
  const health = s?.status?.health;
  const desired = Boolean(s?.desktop?.desired_enabled);
  const switching = bridge.busy === START_CONNECTION || bridge.busy === PAUSE_CONNECTION || health === "Starting" || health === "Stopping";
  const pausing = bridge.busy === PAUSE_CONNECTION || health === "Stopping";
  const showSwitch = Boolean(s) && (desired || (Boolean(s?.connection_configured) && !guideExpanded));
  const startBlocked = !desired && (Boolean(s?.setup_error) || Boolean(bridge.busy) || toolMissing(s));

  const toggleConnection = async () => {
    const result = await bridge.run(desired ? PAUSE_CONNECTION : START_CONNECTION, "toggle_connection", { enable: !desired });
    if (result.ok && desired && result.data?.note) toast.success(diagnostic(result.data.note));
  };

  const connectionNotice = s?.connection_configured && !s.setup_error && (status.tone === "warning" || status.tone === "error") && !guideExpanded;
  const notices: ReactNode[] = [];
  if (bridge.error && !confirmRequest && !(connectionNotice && bridge.error === s?.status?.note))
    notices.push(
      <Notice key="error" title={t("操作失败")} error>
        <div className="flex flex-wrap items-start justify-between gap-2">
          <p data-testid="bridge-error" className="whitespace-pre-wrap break-words">
            {diagnostic(bridge.error)}
          </p>
          <Button size="xs" variant="outline" onClick={() => bridge.setError(undefined)}>
            {t("关闭")}
          </Button>
        </div>
      </Notice>,
    );
  if (s?.setup_error && !s.fresh_setup)
    notices.push(
      <Notice key="setup" title={t("配置需要处理")} tone="warning">
        <p>{diagnostic(s.setup_error)}</p>
      </Notice>,
    );
  if (s && connectionNotice) {
    const st = s.status ?? {};
    const outOfSync = st.tailscale_out_of_sync && health === "Up";
    const title =
      health === "Conflict" && !st.api_up ? t("本地端口冲突") : outOfSync ? t("Tailscale 同步异常") : t("连接需要注意");
    let body = diagnostic(st.note ?? "");
    if (outOfSync)
      body = t("这台电脑的 Tailscale 客户端可能无法连到协调服务器，连接可能因此中断。请检查 Tailscale 同步状态以及本机代理/VPN 的路由规则。");
    else if (s.agent_ready && health === "Up" && st.agent_public_verified === false && !st.agent_probe_inconclusive && !st.agent_peer_verified_at)
      body =
        s.desktop?.provider?.kind === "tailscale_serve"
          ? t("Velk 令牌未通过 Tailnet 验证。请重试。")
          : t("Velk 令牌未通过公网验证。请重试。");
    notices.push(
      <Notice key="connection" title={title} tone={status.tone === "error" ? "error" : "warning"} data-testid="connection-notice">
        <p className="whitespace-pre-wrap break-words">{body}</p>
        {st.note?.includes("HTTPS Certificates") ? (
          <Button
            size="xs"
            variant="outline"
            className="w-fit"
            onClick={() => void bridge.run("正在打开 Tailscale DNS 设置", "open_tool_setup", { tool: "tailscale_dns" })}
          >
            {t("打开 Tailscale DNS 设置")}
          </Button>
        ) : null}
      </Notice>,
    );
  }
  if (s?.log_errors && s.log_errors.length > 0)
    notices.push(
      <Notice key="logs" title={t("部分日志未能保存")} error>
        <p>{s.log_errors.map((e) => diagnostic(e)).join(" · ")}</p>
      </Notice>,
    );

  const pageBody = (key: PageKey): ReactNode => {
    if (!s) return <Loading />;
    switch (key) {
      case "overview":
        return (
          <OverviewPage
            bridge={bridge}
            confirm={confirm}
            guideVisible={guideShown}
            guiding={guideExpanded}
            guideCanContinue={guideCanContinue}
            onStartGuide={startGuide}
            onOpenConnection={() => navigate("connection", "velk-agent-connection")}
            onOpenRemoteApproval={() => navigate("roots", "exec-and-remote-approval")}
            onTestPublicConnection={() => testPublicConnection(false)}
          />
        );
      case "connection":
        return (
          <ConnectionPage
            bridge={bridge}
            deviceName={deviceName}
            confirm={confirm}
            guideVisible={guideShown}
            guiding={guideExpanded}
            guideCanContinue={guideCanContinue}
            onStartGuide={startGuide}
            onCollapseGuide={dismissGuide}
            onDirtyChange={setConnectionDirty}
            onOpenRemoteApproval={() => navigate("roots", "remote-approval-card")}
          />
        );
      case "roots":
        return (
          <RootsPage
            bridge={bridge}
            confirm={confirm}
            guided={guideShown && !policyHasAccess(s.file_access)}
            guiding={guideExpanded}
            onAccessSaved={startGuide}
            onOpenGrants={(ids) => setRevoke({ open: true, ids })}
            onManageTokens={() => navigate("connection", "velk-agent-connection")}
            onOpenConnection={() => navigate("connection", "connection-provider-card")}
          />
        );
      case "logs":
        return (
          <LogsPage
            key={s.run_id}
            bridge={bridge}
            selected={page === "logs"}
            onOpenClearLogs={() => {
              setClearLogsRequest({ nonce: Date.now(), defaultScope: "deleted_velks" });
              navigate("settings", "settings-logs-row");
            }}
          />
        );
      case "settings":
        return (
          <SettingsPage
            bridge={bridge}
            confirm={confirm}
            onManageTokens={() => navigate("connection", "velk-agent-connection")}
            clearLogsRequest={clearLogsRequest}
            onConsumeClearLogsRequest={() => setClearLogsRequest(undefined)}
          />
        );
      case "about":
        return (
          <AboutPage
            bridge={bridge}
            version={s.version}
            updater={updater}
            onOpenChangelog={() => setChangelog({ open: true, mode: "all" })}
            onTriggerUpdate={triggerUpdate}
            onError={(message) => bridge.setError(message)}
          />
        );
    }
  };

  // Shows the update: the About page and, unless an installation runs, the
  // release notes.
  showUpdateRef.current = () => {
    navigate("about");
    if (!isInstallingPhase(updater.phase)) setChangelog({ open: true, mode: "release" });
  };
  const triggerUpdate = () => {
    const version = updater.result?.version;
    if (!version || !updater.result?.can_install_in_app || updater.busy) return;
    const start = () => {
      navigate("about");
      void updater.installUpdate();
    };
    const active =
      Boolean(s?.desktop?.desired_enabled) || Boolean(s?.status?.api_up) || Boolean(s?.status?.funnel_up) || (s?.pending_approvals?.length ?? 0) > 0;
    if (!active) return start();
    confirm({
      title: t("安装更新 v{0}？", version),
      description: t("下载并校验签名后，Quorvane 将暂停当前连接、停止本地索引服务并自动重启。"),
      action: t("开始更新"),
      execute: async () => {
        start();
        return true;
      },
    });
  };
  const noticeHidden = confirmRequest !== undefined || changelog.open || guideExpanded || page === "about" || (guideShown && dialogOpen);

  const kept = (key: PageKey) => key === "overview" || ((key === "connection" || key === "logs" || key === "settings") && visited.has(key));

  return (
    <div
      className="flex h-screen min-h-[400px] min-w-[480px] flex-col overflow-hidden"
      style={{ "--setup-guide-space": `${guideShown ? guideHeight : 0}px` } as React.CSSProperties}
    >
      <GrantBanners
        grants={grants}
        now={now}
        busy={Boolean(bridge.busy)}
        onOpenGrants={() => navigate("roots", "auto-exec-section")}
        onRevoke={(ids) => setRevoke({ open: true, ids })}
      />
      <div className="app-shell flex min-h-0 flex-1 flex-col">
        <header className="app-header flex flex-wrap items-center justify-between gap-3">
          <div className="flex min-w-0 items-center gap-3">
            <img src={appImage} alt="" className="size-8 rounded-md" />
            <h1 className="text-lg font-semibold leading-tight" data-testid="product-name">
              Quorvane
            </h1>
            {s ? (
              <Badge variant="outline" data-testid="version">
                {s.profile === "development" ? t("开发版") : `v${s.version ?? ""}`}
              </Badge>
            ) : null}
          </div>
          <div className="flex flex-wrap items-center gap-3">
            <StatusBadge tone={status.tone} label={t(status.label)} pending={status.spinner} />
            {connectionDirty ? <span className="text-xs text-[var(--warning-foreground)]">{t("连接草稿未应用")}</span> : null}
            {showSwitch ? (
              <Button
                size="sm"
                variant={desired ? "outline" : "default"}
                data-testid="connection-switch"
                disabled={switching || startBlocked}
                onClick={() => void toggleConnection()}
              >
                {switching ? (pausing ? t("正在暂停…") : t("正在启动…")) : desired ? t("暂停连接") : t("启动连接")}
              </Button>
            ) : null}
          </div>
        </header>
        <Tabs.Root value={page} onValueChange={(v) => navigate(v as PageKey)} className="flex min-h-0 flex-1 flex-col">
          <Tabs.List aria-label={t("主导航")} className="app-navigation flex gap-1 overflow-x-auto border-b border-border">
            {PAGES.map(({ key, tab }) => (
              <Tabs.Trigger
                key={key}
                value={key}
                data-testid={`tab-${key}`}
                title={key === "about" && updater.hasUpdate ? `${t(tab)} · ${t("新版本 v{0} 可用", updater.result?.version)}` : undefined}
                className="-mb-px cursor-pointer whitespace-nowrap border-b-2 border-transparent px-3 pb-2 text-sm text-muted-foreground outline-none hover:text-foreground focus-visible:ring-2 focus-visible:ring-ring data-[state=active]:border-[var(--link-accent)] data-[state=active]:font-medium data-[state=active]:text-foreground"
              >
                {t(tab)}
                {key === "about" && updater.hasUpdate ? (
                  <span
                    className="ml-1 inline-block size-1.5 rounded-full bg-[var(--link-accent)] align-middle"
                    data-testid="about-update-dot"
                    aria-hidden
                  />
                ) : null}
              </Tabs.Trigger>
            ))}
          </Tabs.List>
          <main ref={pageArea} className="app-page min-h-0 flex-1 overflow-y-auto" data-testid="page-area">
            <div className="page-stack">
              {notices}
              {PAGES.map(({ key }) =>
                key === page || kept(key) ? (
                  <div key={key} hidden={key !== page} className={cn(key !== page && "hidden")} data-page={key}>
                    <Suspense fallback={<Loading />}>{pageBody(key)}</Suspense>
                  </div>
                ) : null,
              )}
            </div>
          </main>
        </Tabs.Root>
      </div>
      <ConfirmDialog request={confirmRequest} busy={bridge.busy} error={bridge.error} onClose={closeConfirm} />
      <ApprovalDialog bridge={bridge} />
      <SwitchDialog bridge={bridge} />
      {noticeHidden ? null : (
        <UpdateNotice
          updater={updater}
          raise={guideShown ? guideHeight : 0}
          onReleaseNotes={() => setChangelog({ open: true, mode: "release" })}
          onInstall={triggerUpdate}
        />
      )}
      <ChangelogDialog
        bridge={bridge}
        open={changelog.open}
        mode={changelog.mode}
        currentVersion={s?.version}
        latestVersion={updater.result?.available ? updater.result.version : null}
        notes={updater.result?.notes}
        date={updater.result?.date}
        canInstallInApp={Boolean(updater.result?.can_install_in_app)}
        installing={isInstallingPhase(updater.phase)}
        onClose={() => setChangelog((c) => ({ ...c, open: false }))}
        onInstall={triggerUpdate}
        onReleases={updater.openReleases}
        onError={(message) => bridge.setError(message)}
      />
      <RevokeDialog
        bridge={bridge}
        open={revoke.open}
        preselected={revoke.ids}
        onOpenChange={(open) => setRevoke((r) => ({ ...r, open }))}
      />
      {s && guideShown ? (
        <SetupGuide
          key={storageKey}
          bridge={bridge}
          deviceName={deviceName}
          store={store}
          storageKey={storageKey}
          page={page}
          expanded={guideExpanded}
          suspended={confirmRequest !== undefined || dialogOpen}
          activation={activation}
          confirm={confirm}
          onExpand={startGuide}
          onCollapse={() => setGuideChoice("collapsed")}
          onDismiss={dismissGuide}
          onNavigate={navigate}
          onHeightChange={setGuideHeight}
          onProgressChange={(unfinished) => writeProgress(s, store, unfinished && !doneByUse(s))}
          onVerification={setVerification}
          onTestPublicConnection={() => testPublicConnection(true, () => bridge.setError(undefined))}
        />
      ) : null}
      <Toaster
        theme="dark"
        position={guideShown ? "top-left" : "bottom-right"}
        closeButton
        containerAriaLabel={t("通知")}
        toastOptions={{ closeButtonAriaLabel: t("关闭") }}
      />
    </div>
  );
}
