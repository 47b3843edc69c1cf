import { Suspense, useCallback, useEffect, useRef, useState } from "react";
import { Toaster, toast } from "sonner";
import { Tabs } from "radix-ui";
import { cn } from "../lib/utils";
import { useTexts } from "../lib/i18n";
import { type Bridge } from "../lib/use-bridge";
import { useNow } from "../lib/use-copied";
import { useDeviceNameState } from "../lib/device-name";
import type { ConfirmRequest, Navigate, PageKey } from "./confirm";
import { ConfirmDialog } from "./dialogs/confirm-dialog";
import { ApprovalDialog } from "./dialogs/approval-dialog";
import { SwitchDialog } from "./dialogs/switch-dialog";
import { RevokeDialog } from "./dialogs/revoke-dialog";
import { GrantBanners } from "./grant-banners";
import { useFocusTarget } from "./focus-target";
import { useTestPublicConnection } from "./public-test";
import { doneByUse, writeProgress, type Verification } from "../lib/setup-guide-model";
import { SetupGuide } from "../pages/setup-guide";
import { isInstallingPhase, useUpdater } from "../lib/use-updater";
import { UpdateNotice } from "../pages/update-parts";
import { ChangelogDialog } from "../pages/changelog-dialog";
import type { ChangelogMode } from "../lib/changelog-model";
import { useGuideDisplay } from "./use-guide-display";
import { ShellNotices } from "./notices";
import { AppHeader } from "./header";
import { Loading } from "../components/loading";
import { focusAfterClose } from "../components/ui/dialog";
import { PageBody, type PageContext } from "./page-body";

export const PAGES: ReadonlyArray<{ key: PageKey; tab: string }> = [
  { key: "overview", tab: "概览" },
  { key: "connection", tab: "连接" },
  { key: "roots", tab: "文件权限" },
  { key: "logs", tab: "日志" },
  { key: "settings", tab: "设置" },
  { key: "about", tab: "关于" },
];

// The window: header, tabs and pages, the notices above them, the dialogs
// and the setup guide over them.
export function Shell({ bridge }: { bridge: Bridge }) {
  const { t } = useTexts();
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
  const guide = useGuideDisplay(s);
  const [verification, setVerification] = useState<Verification | undefined>(undefined);
  const [guideOwnClose, setGuideOwnClose] = useState(false);

  const focus = useFocusTarget(pageArea, page, confirmRequest !== undefined);

  // The updater, its notice and the change-log dialog.
  const [noticeSpace, setNoticeSpace] = useState(0);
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
    setTimeout(() => focusAfterClose(el)?.focus(), 0);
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
    Boolean(verification?.read) || (page === "connection" && !guide.expanded && Boolean(s?.agent_ready) && Boolean(s?.desktop?.device_name)),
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
  const pageContext: PageContext = {
    bridge,
    current: page,
    confirm,
    navigate,
    guide,
    guideOwnClose,
    deviceName,
    testPublicConnection: () => testPublicConnection(false),
    onConnectionDirty: setConnectionDirty,
    onOpenGrants: (ids) => setRevoke({ open: true, ids }),
    clearLogsRequest,
    onOpenClearLogs: () => {
      setClearLogsRequest({ nonce: Date.now(), defaultScope: "deleted_velks" });
      navigate("settings", "settings-logs-row");
    },
    onConsumeClearLogsRequest: () => setClearLogsRequest(undefined),
    updater,
    onOpenChangelog: () => setChangelog({ open: true, mode: "all" }),
    onTriggerUpdate: () => triggerUpdate(),
  };

  const noticeHidden = confirmRequest !== undefined || changelog.open || guide.expanded || page === "about" || (guide.shown && guide.dialogOpen);

  const kept = (key: PageKey) => key === "overview" || ((key === "connection" || key === "logs" || key === "settings") && visited.has(key));

  // The floating update notice keeps a strip at the bottom of the window
  // free (above the guide when both are shown), so it covers no control.
  const guideSpace = guide.shown ? guide.height : 0;
  const reserved = noticeSpace > 0 ? noticeSpace + guideSpace : 0;

  return (
    <div
      className="flex h-screen min-h-[400px] flex-col overflow-hidden"
      style={{ "--setup-guide-space": `${reserved > 0 ? 0 : guideSpace}px`, paddingBottom: reserved } as React.CSSProperties}
    >
      <GrantBanners
        grants={grants}
        now={now}
        busy={Boolean(bridge.busy)}
        onOpenGrants={() => navigate("roots", "auto-exec-section")}
        onRevoke={(ids) => setRevoke({ open: true, ids })}
      />
      <div className="app-shell flex min-h-0 flex-1 flex-col">
        <AppHeader bridge={bridge} connectionDirty={connectionDirty} guideExpanded={guide.expanded} />
        <Tabs.Root value={page} onValueChange={(v) => navigate(v as PageKey)} className="flex min-h-0 flex-1 flex-col">
          <nav aria-label={t("主导航")}>
            <Tabs.List className="app-navigation flex gap-1 overflow-x-auto border-b border-border">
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
          </nav>
          <main ref={pageArea} className="app-page min-h-0 flex-1 overflow-y-auto" data-testid="page-area">
            <div className="page-stack">
              <ShellNotices bridge={bridge} confirmOpen={confirmRequest !== undefined} guideExpanded={guide.expanded} />
              {/* Every tab has its panel, so that its aria-controls names an element; a page not opened yet has an empty one.
                  A panel is no Tab stop of its own: every page holds controls, and Tab goes from the tabs to the first of them. */}
              {PAGES.map(({ key }) => (
                <Tabs.Content
                  key={key}
                  value={key}
                  forceMount
                  tabIndex={-1}
                  hidden={key !== page}
                  className={cn("outline-none", key !== page && "hidden")}
                  data-page={key}
                >
                  {key === page || kept(key) ? (
                    <Suspense fallback={<Loading />}>
                      <PageBody page={key} c={pageContext} />
                    </Suspense>
                  ) : null}
                </Tabs.Content>
              ))}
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
          raise={guideSpace}
          onHeightChange={setNoticeSpace}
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
      {s && guide.shown ? (
        <SetupGuide
          key={guide.storageKey}
          bridge={bridge}
          deviceName={deviceName}
          store={guide.store}
          storageKey={guide.storageKey}
          page={page}
          expanded={guide.expanded}
          suspended={confirmRequest !== undefined || guide.dialogOpen}
          activation={guide.activation}
          confirm={confirm}
          onExpand={guide.start}
          onCollapse={guide.collapse}
          onDismiss={guide.dismiss}
          onNavigate={navigate}
          onHeightChange={guide.setHeight}
          onProgressChange={(unfinished) => writeProgress(s, guide.store, unfinished && !doneByUse(s))}
          onVerification={setVerification}
          onOwnCloseChange={setGuideOwnClose}
          onTestPublicConnection={() => testPublicConnection(true, () => bridge.setError(undefined))}
        />
      ) : null}
      <Toaster
        theme="dark"
        position={guide.shown ? "top-left" : "bottom-right"}
        closeButton
        containerAriaLabel={t("通知")}
        toastOptions={{ closeButtonAriaLabel: t("关闭|action") }}
      />
    </div>
  );
}
