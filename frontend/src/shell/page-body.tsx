import { lazy, type ReactNode } from "react";
import type { Bridge } from "../lib/use-bridge";
import type { DeviceNameState } from "../lib/device-name";
import type { Updater } from "../lib/use-updater";
import { policyHasAccess } from "../lib/policy";
import { Loading } from "../components/loading";
import { OverviewPage } from "../pages/overview";
import type { Confirm, Navigate, PageKey } from "./confirm";
import type { GuideDisplay } from "./use-guide-display";

const ConnectionPage = lazy(() => import("../pages/connection"));
const RootsPage = lazy(() => import("../pages/roots"));
const LogsPage = lazy(() => import("../pages/logs"));
const SettingsPage = lazy(() => import("../pages/settings"));
const AboutPage = lazy(() => import("../pages/about"));

// What every page is given by the window.
export interface PageContext {
  bridge: Bridge;
  current: PageKey;
  confirm: Confirm;
  navigate: Navigate;
  guide: GuideDisplay;
  guideOwnClose: boolean;
  deviceName: DeviceNameState;
  testPublicConnection: () => void;
  onConnectionDirty: (dirty: boolean) => void;
  onOpenGrants: (ids?: string[]) => void;
  clearLogsRequest: { nonce: number; defaultScope: "deleted_velks" } | undefined;
  onOpenClearLogs: () => void;
  onConsumeClearLogsRequest: () => void;
  updater: Updater;
  onOpenChangelog: () => void;
  onTriggerUpdate: () => void;
}

export function PageBody({ page: key, c }: { page: PageKey; c: PageContext }): ReactNode {
  const s = c.bridge.snapshot;
  if (!s) return <Loading />;
  switch (key) {
    case "overview":
      return (
        <OverviewPage
          bridge={c.bridge}
          confirm={c.confirm}
          guideVisible={c.guide.shown}
          guiding={c.guide.expanded}
          guideCanContinue={c.guide.canContinue}
          onStartGuide={c.guide.start}
          onOpenConnection={() => c.navigate("connection", "velk-agent-connection")}
          onOpenFileAccess={() => c.navigate("roots", "setup-file-access")}
          onOpenRemoteApproval={() => c.navigate("roots", "exec-and-remote-approval")}
          onTestPublicConnection={() => c.testPublicConnection()}
        />
      );
    case "connection":
      return (
        <ConnectionPage
          bridge={c.bridge}
          deviceName={c.deviceName}
          confirm={c.confirm}
          guideVisible={c.guide.shown}
          guiding={c.guide.expanded}
          guideCanContinue={c.guide.canContinue}
          onStartGuide={c.guide.start}
          onCollapseGuide={c.guide.dismiss}
          guideOwnClose={c.guideOwnClose}
          onDirtyChange={c.onConnectionDirty}
          onOpenRemoteApproval={() => c.navigate("roots", "remote-approval-card")}
        />
      );
    case "roots":
      return (
        <RootsPage
          bridge={c.bridge}
          confirm={c.confirm}
          guided={c.guide.shown && !policyHasAccess(s.file_access)}
          guiding={c.guide.expanded}
          onAccessSaved={c.guide.start}
          onOpenGrants={c.onOpenGrants}
          onManageTokens={() => c.navigate("connection", "velk-agent-connection")}
          onOpenConnection={() => c.navigate("connection", "connection-provider-card")}
        />
      );
    case "logs":
      return (
        <LogsPage
          key={s.run_id}
          bridge={c.bridge}
          selected={c.current === "logs"}
          onOpenClearLogs={c.onOpenClearLogs}
        />
      );
    case "settings":
      return (
        <SettingsPage
          bridge={c.bridge}
          confirm={c.confirm}
          onManageTokens={() => c.navigate("connection", "velk-agent-connection")}
          clearLogsRequest={c.clearLogsRequest}
          onConsumeClearLogsRequest={c.onConsumeClearLogsRequest}
        />
      );
    case "about":
      return (
        <AboutPage
          bridge={c.bridge}
          version={s.version}
          updater={c.updater}
          onOpenChangelog={c.onOpenChangelog}
          onTriggerUpdate={c.onTriggerUpdate}
          onError={(message) => c.bridge.setError(message)}
        />
      );
  }
}
